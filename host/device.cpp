// The device's clock, and the state of its link.
#include "host/device.h"
#include "platform/platform.h"

uint64_t DeviceNowUs(PlcDevice* pDev) {
    const DriverHead* pHead = DeviceHead(pDev);
    if (pHead && pHead->ext.clock.pfnNowUs)
        return pHead->ext.clock.pfnNowUs(pHead->ext.clock.pCtx);
    return PlatNowUs();
}

void DeviceSleepMs(PlcDevice* pDev, uint32_t nMs) {
    const DriverHead* pHead = DeviceHead(pDev);
    if (pHead && pHead->ext.clock.pfnSleepMs)
        pHead->ext.clock.pfnSleepMs(pHead->ext.clock.pCtx, nMs);
    else
        PlatSleepMs(nMs);
}

void ResetLinkState(PlcDevice* pDev) {
    if (LinkState* pSt = DeviceLinkState(pDev)) {
        pSt->nHeld = 0;
        pSt->nWindowsOff = kWindowsOn;
        pSt->nSlowWindows = 0;
        pSt->eCause = MbCause::None;
        pSt->nException = 0;
        pSt->bProtocolMaxima = 0;
    }
}

void AwaitRequestGap(DriverHead* pHead, PlcDevice* pDev) {
    if (!pHead->ext.bEnded)
        return; // no exchange yet
    const uint64_t nLast = pHead->ext.nLastEndUs;
    const uint64_t nGapUs = uint64_t(pHead->ext.opts.nRequestGapMs) * 1000;
    const uint64_t nNow = DeviceNowUs(pDev);
    const uint64_t nPassed = nNow > nLast ? nNow - nLast : 0;
    if (nPassed >= nGapUs)
        return;
    // whole milliseconds, rounded up: the pause is at least the gap
    DeviceSleepMs(pDev, uint32_t((nGapUs - nPassed + 999) / 1000));
}

void NoteExchangeEnd(DriverHead* pHead, PlcDevice* pDev) {
    pHead->ext.nLastEndUs = DeviceNowUs(pDev);
    pHead->ext.bEnded = 1;
}

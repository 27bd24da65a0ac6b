// The device's clock, and the state of its link.
#include "driver/driver.h"
#include "platform/platform.h"

// Time and sleep come from the device's own clock hooks, each tested separately, with the platform
// as fallback, also for a null device or one without a private block.
uint64_t DeviceNowUs(PlcDevice* pDev) {
    if (pDev && pDev->pPrivate) {
        const DeviceClock& c = reinterpret_cast<DriverBlock*>(pDev->pPrivate)->ext.clock;
        if (c.pfnNowUs)
            return c.pfnNowUs(c.pCtx);
    }
    return PlatNowUs();
}

void DeviceSleepMs(PlcDevice* pDev, uint32_t nMs) {
    if (pDev && pDev->pPrivate) {
        const DeviceClock& c = reinterpret_cast<DriverBlock*>(pDev->pPrivate)->ext.clock;
        if (c.pfnSleepMs) {
            c.pfnSleepMs(c.pCtx, nMs);
            return;
        }
    }
    PlatSleepMs(nMs);
}

// MB_Open and MB_Close both run this, so stopped read windows get another try on the next
// connection; bProtocolMaxima is left alone and keeps its value across a reconnect.
void ResetLinkState(PlcDevice* pDev) {
    if (LinkState* pSt = DeviceLinkState(pDev)) {
        pSt->nHeld = 0;
        pSt->nWindowsOff = kWindowsOn;
        pSt->nSlowWindows = 0;
        pSt->eCause = MbCause::None;
        pSt->nException = 0;
    }
}

// The data input/output dispatcher: MB_DataIO cuts a host block into chunks that one request
// can carry and hands them to the read and write operations.
#include <cstdio>

#include "driver/driver.h"
#include "modbus/modbus.h"

namespace {

inline void Signal(LinkPort* pLink, PFN_LinkSignal pfn, int32_t nValue) {
    if (pLink && pfn)
        pfn(pLink, nValue);
}

} // namespace

int32_t ReadRegs(PlcDevice* pDev, const MbAddr* pAddr, uint16_t* pValues, int32_t nCount) {
    if (pAddr->cAccess == 'X')
        return ReadBitAccess(pDev, pAddr, pValues, nCount);
    return ReadWordAccess(pDev, pAddr, pValues, nCount);
}

int32_t WriteRegs(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues, int32_t nCount) {
    if (pAddr->cAccess == 'X')
        return WriteBitAccess(pDev, pAddr, pValues, nCount);
    return WriteWordAccess(pDev, pAddr, pValues, nCount);
}

int32_t GetChunkLen(PlcDevice* pDev, const MbAddr* pAddr, int32_t nRemaining) {
    int32_t nLimit;
    if (pAddr->cAccess == 'X') {
        nLimit = kMaxBitChunk;
    } else {
        // Station 255 has no entry of its own: the limit of station 254 applies.
        uint32_t nStation = pAddr->nStation;
        if (nStation >= kMaxReadLenStations)
            nStation = kMaxReadLenStations - 1;
        const RegMap* pMap = DeviceRegMap(pDev);
        nLimit = pMap ? pMap->MaxReadLen[nStation] : kDefaultMaxReadLen;
        // In the exchanged forms a chunk holds whole register pairs, so that every chunk starts
        // on a pair boundary of the block.
        if (IsPairedArea(*pAddr))
            nLimit = nLimit < 2 ? 2 : (nLimit & ~1);
    }
    if (nLimit < 1)
        nLimit = 1; // a limit of 0 still moves one unit per chunk: the loop always ends
    return nRemaining < nLimit ? nRemaining : nLimit;
}

int32_t MB_STDCALL MB_DataIO(PlcDevice* pDev, uint32_t nAddrLo, uint32_t nAddrHi, int32_t nDir,
                             uint16_t* pValues, int32_t nCount, uint32_t) {
    if (!pDev || !pDev->bInited || !pValues)
        return 0;
    if (MbAddrFromWords(nAddrLo, nAddrHi) == kNoMbAddr)
        return 0;
    MbAddr a = MbAddrFromU64(MbAddrFromWords(nAddrLo, nAddrHi));
    uint32_t nAddr = MbAddrGet24(a);
    if (nCount <= 0)
        return 1;

    LinkPort* pLink = pDev->pLink;
    Signal(pLink, pLink ? pLink->pfnPrepare : nullptr, 0);
    Signal(pLink, pLink ? pLink->pfnBusy : nullptr, 1);

    int32_t nResult = 1;
    if (nDir == kDirRead || nDir == kDirWrite) {
        for (int32_t nDone = 0; nDone < nCount;) {
            const int32_t n = GetChunkLen(pDev, &a, nCount - nDone);
            if (nDir == kDirRead) {
                if (!ReadRegs(pDev, &a, pValues + nDone, n)) {
                    nResult = 0;
                    std::printf("[%d] [%s] ReadRegs Err", 1095, "MB_DataIO");
                    break;
                }
            } else if (!WriteRegs(pDev, &a, pValues + nDone, n)) {
                nResult = 0;
                break;
            }
            nDone += n;
            nAddr = (nAddr + uint32_t(n)) & kAddr24Mask;
            MbAddrSet24(a, nAddr);
        }
    } else {
        nResult = 0;
    }

    Signal(pLink, pLink ? pLink->pfnBusy : nullptr, 0);
    return nResult;
}

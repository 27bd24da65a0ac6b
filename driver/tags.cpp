// The host operations on tags: MB_ParseAddr translates a host tag into the 8-byte Modbus
// address through the device's register map; MB_CanMerge tells the host whether a second tag
// can join a block that begins with a first one, comparing the tags as the host describes them
// without consulting the map.
#include <cstring>

#include "driver/driver.h"
#include "modbus/modbus.h"
#include "regmap/regmap.h"

static bool AllFF(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (uint8_t(p[i]) != 0xFF)
            return false;
    return true;
}

uint64_t MB_STDCALL MB_ParseAddr(PlcDevice* pDev, const TagAddr* pTag) {
    // 1, 2: untranslatable without a device, a tag or a loaded map
    RegMap* pMap = DeviceRegMap(pDev);
    if (!pTag || !pMap)
        return kNoMbAddr;
    // 3: no area name, or no address number
    if (AllFF(pTag->szArea, kTagAreaNameSize) || pTag->nAddr == kNoTagAddr)
        return kNoMbAddr;
    // 4: name, bit index, station
    char szName[kTagAreaNameSize + 1];
    const size_t nNameLen = strnlen(pTag->szArea, kTagAreaNameSize);
    std::memcpy(szName, pTag->szArea, nNameLen);
    szName[nNameLen] = '\0';
    uint8_t nBit = pTag->nBit;
    const uint32_t nStation =
        pTag->nStation >= 1 && pTag->nStation <= 254 ? pTag->nStation : pDev->nDefStation;
    // 5: the area, under the tag's own access letter
    const RegArea* pArea = FindRegArea(pMap, pTag->cAccess, szName, DeviceAreaIndex(pDev));
    if (!pArea)
        return kNoMbAddr;
    // 6: the station must fit its byte
    if (nStation >= 256)
        return kNoMbAddr;
    // 7: the range
    RegRange* pRange = const_cast<RegRange*>(FindRegRange(pArea, pTag->nAddr));
    if (!pRange)
        return kNoMbAddr;
    // 8: a second area name makes the tag a word tag
    const char cAccess = AllFF(pTag->szArea2, kTagAreaNameSize) ? pTag->cAccess : 'W';
    // 9: the Modbus address
    const uint32_t nAddr =
        TranslateAddress(pMap->AddrCalcuMode, *pRange, cAccess, &nBit, pTag->nAddr);
    // 10: the Delta AS300 double-word area; the rewrite stays in the map
    if (g_bDeltaAS300 && std::strcmp(szName, "HC") == 0 && cAccess == 'D')
        pRange->RelReg = 'H';
    // 11: the result
    MbAddr a;
    a.nStation = uint8_t(nStation);
    a.cAccess = cAccess;
    a.nAreaType = pRange->AreaType;
    a.nBit = nBit;
    a.cMbArea = pRange->RelReg;
    MbAddrSet24(a, nAddr & kAddr24Mask);
    return MbAddrToU64(a);
}

int32_t MB_STDCALL MB_CanMerge(const TagAddr* pFirst, uint32_t nLength, const TagAddr* pSecond,
                               uint32_t nGap, int32_t* pDistance) {
    if (!pFirst || !pSecond)
        return 0;
    if (pFirst->nStation != pSecond->nStation || pFirst->cAccess != pSecond->cAccess ||
        std::memcmp(pFirst->szArea, pSecond->szArea, kTagAreaNameSize) != 0)
        return 0; // the eight name bytes are compared whole, bytes after a NUL included
    if (pFirst->nAddr > pSecond->nAddr)
        return 0;
    const uint32_t nEnd = pFirst->nAddr + nLength; // modulo 2 to the 32nd
    if (pSecond->nAddr >= nEnd + nGap)
        return 0;
    if (pDistance)
        *pDistance = int32_t(pSecond->nAddr - nEnd);
    return 1;
}

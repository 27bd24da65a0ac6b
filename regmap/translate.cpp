// Tag address translation through the register map: the area of a name, the range of a host
// address number, and the Modbus address by the map's calculation mode. The host operation
// that uses them is MB_ParseAddr (driver/tags.cpp).
#include <cstring>

#include "regmap/regmap.h"

const RegArea* FindRegArea(const RegMap* pMap, char cAccess, const char* pszName,
                           const RegAreaIndex* pIndex) {
    if (!pMap || !pszName)
        return nullptr;
    bool bIndexed = false;
    const RegArea* pFound = LookupRegArea(pIndex, pMap, cAccess, pszName, &bIndexed);
    if (bIndexed)
        return pFound;
    RegArea** ppArray = nullptr;
    uint8_t* pCount = nullptr;
    if (!RegMapAreaKind(const_cast<RegMap*>(pMap), cAccess, &ppArray, &pCount) || !*ppArray)
        return nullptr;
    // a Reg that fills all 20 bytes is compared as those 20 bytes
    const size_t nNameLen = strnlen(pszName, kRegAreaNameSize + 1);
    for (uint32_t i = 0; i < *pCount; ++i) {
        const RegArea& area = (*ppArray)[i];
        const size_t nRegLen = strnlen(area.Reg, kRegAreaNameSize);
        if (nRegLen == nNameLen && std::memcmp(area.Reg, pszName, nRegLen) == 0)
            return &area;
    }
    return nullptr;
}

const RegRange* FindRegRange(const RegArea* pArea, uint32_t nAddr) {
    if (!pArea)
        return nullptr;
    for (const RegRange& r : pArea->aRange)
        if (r.RangeLo <= nAddr && nAddr <= r.RangeHi)
            return &r;
    return nullptr;
}

uint32_t TranslateAddress(uint32_t nMode, const RegRange& range, char cAccess, uint8_t* pBit,
                          uint32_t nAddr) {
    const uint32_t nDiff = nAddr - range.RangeLo;
    const uint8_t nBit = *pBit;
    const bool bHasBit = nBit != kNoBit;
    switch (nMode) {
        case 0:
            // A bit tag counts bits: word × 16 + bit. A word, double-word or byte tag with a bit
            // index names its register as it does without one; the bit index stays in byte 3
            // and the operations change that bit of that register.
            if (bHasBit && cAccess == 'X')
                return range.BaseAddr + nDiff * 16u + nBit;
            return range.BaseAddr + (range.dword == 1 ? nDiff * 2u : nDiff);
        case 1:
            // Host numbers count bytes: two make a word, eight bits a byte, an even byte number
            // being the low byte of its register.
            if (cAccess == 'W')
                return range.BaseAddr + nDiff / 2u;
            if (bHasBit && cAccess == 'X')
                return range.BaseAddr + nDiff * 8u + nBit;
            if (bHasBit && nBit <= kMaxBitIndex) {
                // A double-word or byte tag with a bit: the register that holds that bit of
                // the byte, the bit index counted within the register.
                const uint32_t nPos = 8u * (nDiff & 1u) + nBit;
                *pBit = uint8_t(nPos % 16u);
                return range.BaseAddr + nDiff / 2u + nPos / 16u;
            }
            // without a bit index (or with one that no register has): 'X' is bit 0 of the
            // byte, 'D' and 'B' count bytes as 'W' does; the marker 255 never enters an address
            if (cAccess == 'X')
                return range.BaseAddr + nDiff * 8u;
            return range.BaseAddr + nDiff / 2u;
        default:
            return nAddr;
    }
}

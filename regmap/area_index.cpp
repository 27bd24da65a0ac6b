#include "regmap/area_index.h"

#include <cstring>

#include "regmap/regmap.h"

namespace {

int32_t KindOf(char cAccess) {
    switch (cAccess) {
        case 'W':
            return 0;
        case 'X':
            return 1;
        case 'D':
            return 2;
        case 'B':
            return 3;
        default:
            return -1;
    }
}

constexpr uint32_t kHashSeed = 2166136261u; // FNV-1a
constexpr uint32_t kHashPrime = 16777619u;
inline uint32_t HashStep(uint32_t h, char c) {
    return (h ^ uint8_t(c)) * kHashPrime;
}
inline uint32_t SlotOf(uint32_t h) {
    return (h ^ (h >> 16)) & (kAreaIndexSlots - 1);
}
inline uint32_t NextSlot(uint32_t s) {
    return (s + 1) & (kAreaIndexSlots - 1);
}

// An entry's name equals the n bytes at p (which hold no NUL) when it starts with them and ends
// there: a NUL follows, or the name fills all 20 bytes.
inline bool NameIs(const RegArea& area, const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (area.Reg[i] != p[i])
            return false;
    return n == kRegAreaNameSize || area.Reg[n] == '\0';
}

} // namespace

void BuildRegAreaIndex(RegAreaIndex* pIndex, const RegMap* pMap) {
    std::memset(pIndex, 0, sizeof(*pIndex));
    static const char kLetters[kAreaIndexKinds] = {'W', 'X', 'D', 'B'};
    for (int32_t k = 0; k < kAreaIndexKinds; ++k) {
        RegArea** ppArray = nullptr;
        uint8_t* pCount = nullptr;
        RegMapAreaKind(const_cast<RegMap*>(pMap), kLetters[k], &ppArray, &pCount);
        RegAreaIndex::Kind& kind = pIndex->aKind[k];
        kind.ppArray = ppArray;
        kind.pCount = pCount;
        kind.pAreas = *ppArray;
        kind.nCount = kind.pAreas ? *pCount : 0;
        static_assert(kAreaIndexSlots >= 2 * 255, "an 8-bit count fills at most half the slots");
        for (uint32_t i = 0; i < kind.nCount; ++i) {
            const RegArea& area = kind.pAreas[i];
            uint32_t h = kHashSeed;
            size_t n = 0;
            for (; n < kRegAreaNameSize && area.Reg[n] != '\0'; ++n)
                h = HashStep(h, area.Reg[n]);
            for (uint32_t s = SlotOf(h);; s = NextSlot(s)) {
                const uint8_t e = kind.aSlot[s];
                if (e == 0) {
                    kind.aSlot[s] = uint8_t(i + 1);
                    break;
                }
                if (NameIs(kind.pAreas[e - 1], area.Reg, n))
                    break; // an earlier entry of the same name stays the one found
            }
        }
    }
    pIndex->pMap = pMap;
}

const RegArea* LookupRegArea(const RegAreaIndex* pIndex, const RegMap* pMap, char cAccess,
                             const char* pszName, bool* pbUsed) {
    *pbUsed = false;
    const int32_t k = KindOf(cAccess);
    if (!pIndex || !pMap || pIndex->pMap != pMap || k < 0)
        return nullptr;
    const RegAreaIndex::Kind& kind = pIndex->aKind[k];
    const RegArea* pAreas = *kind.ppArray;
    if (pAreas != kind.pAreas || (pAreas ? *kind.pCount : 0u) != kind.nCount)
        return nullptr; // changed since the index was built
    *pbUsed = true;
    if (!pszName)
        return nullptr;
    uint32_t h = kHashSeed;
    size_t n = 0;
    for (; pszName[n] != '\0'; ++n) {
        if (n == kRegAreaNameSize)
            return nullptr; // longer than any stored name
        h = HashStep(h, pszName[n]);
    }
    for (uint32_t s = SlotOf(h);; s = NextSlot(s)) {
        const uint8_t e = kind.aSlot[s];
        if (e == 0)
            return nullptr;
        if (NameIs(pAreas[e - 1], pszName, n))
            return &pAreas[e - 1];
    }
}

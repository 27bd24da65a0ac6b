/*
 * Ties each access letter to the map's own array pointer and count, so that making, searching and
 * releasing an area array share one switch.
 */
#include <cstdlib>

#include "regmap/regmap.h"

// Hands out the addresses of the fields, so a caller can replace the array in place; on false both
// outputs stay untouched.
bool RegMapAreaKind(RegMap* pMap, char cAccess, RegArea*** pppArray, uint8_t** ppCount) {
    if (!pMap)
        return false;
    RegArea** ppArray;
    uint8_t* pCount;
    switch (cAccess) {
        case 'W':
            ppArray = &pMap->pAreaW;
            pCount = &pMap->nAreaW;
            break;
        case 'X':
            ppArray = &pMap->pAreaX;
            pCount = &pMap->nAreaX;
            break;
        case 'D':
            ppArray = &pMap->pAreaD;
            pCount = &pMap->nAreaD;
            break;
        case 'B':
            ppArray = &pMap->pAreaB;
            pCount = &pMap->nAreaB;
            break;
        default:
            return false;
    }
    if (pppArray)
        *pppArray = ppArray;
    if (ppCount)
        *ppCount = pCount;
    return true;
}

int32_t ReleaseRegMap(RegMap* pMap) {
    if (!pMap)
        return 0;
    static const char kAccessLetters[] = {'W', 'X', 'D', 'B'};
    for (char c : kAccessLetters) {
        RegArea** ppArray = nullptr;
        uint8_t* pCount = nullptr;
        // The result needs no check: pMap is not null and each listed letter has a case.
        RegMapAreaKind(pMap, c, &ppArray, &pCount);
        // free accepts null, so a kind without an array needs no test.
        std::free(*ppArray);
        *ppArray = nullptr; // a second release finds nothing, a search finds no area
        *pCount = 0;
    }
    return 1;
}

// An index of a register map's areas by access letter and name, built once after the load, so
// that the translation finds a tag's area without a scan. A lookup through it gives exactly what
// the scan of FindRegArea gives: the first matching entry among the first count entries, names
// compared over their whole stored length (all 20 bytes of a name that fills them).
#pragma once

#include <cstdint>

#include "host/regmap_layout.h"

constexpr uint32_t kAreaIndexSlots = 512; // a power of two, at least twice the 255 entries
constexpr int32_t kAreaIndexKinds = 4;    // 'W', 'X', 'D', 'B'

struct RegAreaIndex {
    struct Kind {
        RegArea* const* ppArray; // the map's array and count fields of the kind
        const uint8_t* pCount;
        const RegArea* pAreas; // the array and count the kind was built from: a map whose
        uint32_t nCount;       // array or count has changed since is scanned instead
        // Entry number + 1 of the first entry of each name, by the name's hash with linear
        // probing; 0 for an empty slot.
        uint8_t aSlot[kAreaIndexSlots];
    };
    const RegMap* pMap; // the map indexed; null: no index (a zeroed index is none)
    Kind aKind[kAreaIndexKinds];
};

// Builds the index of the map's four area kinds (as they stand: array and count).
void BuildRegAreaIndex(RegAreaIndex* pIndex, const RegMap* pMap);

// The first of the first count entries of the access letter's areas whose name equals the
// NUL-terminated name. *pbUsed says whether the index could answer: false when it is not built,
// is another map's, or the map's array or count for the letter has changed since, and the
// caller scans.
const RegArea* LookupRegArea(const RegAreaIndex* pIndex, const RegMap* pMap, char cAccess,
                             const char* pszName, bool* pbUsed);

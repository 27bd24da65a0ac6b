// A large generated register map: several "plc" elements, each with the four area kinds, many
// areas per kind and ten ranges per area, the selected type last so that the loader walks past
// the others. It measures the loader and serves tests that need a map of realistic bulk.
#pragma once

#include <cstdint>
#include <string>

struct LargeMapShape {
    int nPlc = 2;            // "plc" elements; the last one has the selected type
    int nAreasPerKind = 100; // "res" per container, at most 255
    int nRangesPerArea = 10; // "Area" per "res", at most 10
};

// The file text. Area i of every kind is named "A<i>"; its range j covers host numbers
// 1000 j to 1000 j + 999 and maps them to Modbus addresses from 1000 j (area '4' registers
// for 'W', 'D' and 'B', coils '0' for 'X').
std::string LargeMapXml(const char* pszPlcType, const LargeMapShape& shape = LargeMapShape());

// Areas and ranges of the selected type.
inline int LargeMapAreas(const LargeMapShape& s) {
    return 4 * s.nAreasPerKind;
}
inline int LargeMapRanges(const LargeMapShape& s) {
    return LargeMapAreas(s) * s.nRangesPerArea;
}

// Maps of one shape at a given size, for the growth of the load with the file: each holds a
// "plc" element of the selected type that loads (PLC_Init succeeds) and grows in one way until
// it reaches nBytes (at most the reader's file size limit).
enum class MapGrowth {
    kRealistic, // more "plc" elements of other types, each like LargeMapXml's of 40 areas
    kFlat,      // more "res" children of one container
    kWide,      // more attributes on the selected "plc" element, every name distinct
    kDeep,      // more chains of elements nested down to the reader's nesting bound
    kEmpty,     // more empty elements of one letter ("<a/>") below the root, 64 to a line
};
std::string GrowthMapXml(const char* pszPlcType, MapGrowth shape, size_t nBytes);

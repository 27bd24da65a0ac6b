// Register map records: one map per device, embedded in the device's private block.
//
// The layout is fixed because the map fills the tail of the 680-byte private block that the
// host can reach through the device record.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kRegMapPathSize = 260;     // szRegMapFile, NUL included
constexpr size_t kRegMapTypeSize = 128;     // szPlcType, NUL included
constexpr size_t kRegAreaNameSize = 20;     // Reg, not terminated when full
constexpr size_t kRegAreaRanges = 10;       // aRange entries of one area
constexpr size_t kMaxReadLenStations = 255; // MaxReadLen covers stations 0 to 254
constexpr uint8_t kDefaultMaxReadLen = 127;
constexpr uint8_t kDefaultMaxSpacing = 5;

// One range of host address numbers within an area.
struct RegRange {
    uint8_t AreaType;  // copied into byte 2 of every address made through this range
    char RelReg;       // Modbus area letter: '0', '1', '3', '4', '5', '6', 'F', 'G', 'H', 'R'
    uint8_t dword;     // 1: one host unit spans two Modbus units (calculation mode 0)
    uint8_t BInW;      // stored, consulted by nothing
    uint32_t BaseAddr; // Modbus address of RangeLo
    uint32_t RangeLo;  // first host address number, inclusive
    uint32_t RangeHi;  // last host address number, inclusive
};
static_assert(sizeof(RegRange) == 16);
static_assert(offsetof(RegRange, AreaType) == 0);
static_assert(offsetof(RegRange, RelReg) == 1);
static_assert(offsetof(RegRange, dword) == 2);
static_assert(offsetof(RegRange, BInW) == 3);
static_assert(offsetof(RegRange, BaseAddr) == 4);
static_assert(offsetof(RegRange, RangeLo) == 8);
static_assert(offsetof(RegRange, RangeHi) == 12);

// A "res" of the double-word group with WordOrder="HighFirst" takes the double words of its
// input and holding register ranges ('3', '4') high word first: the loader gives those ranges
// the register area's letter with the high bit set, a letter of the driver's own that no RelReg
// of a UTF-8 map begins with (a continuation byte). The layout of the range stays as it is.
constexpr uint8_t kRelRegHighFirst = 0x80;
constexpr char HighFirstRelReg(char cRelReg) {
    return char(uint8_t(cRelReg) | kRelRegHighFirst);
}

// One named area with up to ten ranges.
struct RegArea {
    char Reg[kRegAreaNameSize]; // area name
    uint8_t Jinzhi;             // radix letter of "Jinzhi" (10, 16, 8 or 0)
    uint8_t BJinzhi;            // radix letter of "BJinzhi"
    RegRange aRange[kRegAreaRanges];
};
static_assert(offsetof(RegArea, Reg) == 0);
static_assert(offsetof(RegArea, Jinzhi) == 20);
static_assert(offsetof(RegArea, BJinzhi) == 21);
static_assert(offsetof(RegArea, aRange) == 24);
static_assert(sizeof(RegArea) == 24 + 16 * kRegAreaRanges);

// The register map of one device.
struct RegMap {
    char szRegMapFile[kRegMapPathSize]; // path in the ANSI code page
    char szPlcType[kRegMapTypeSize];    // PLC type that selects the "plc" element
    uint32_t AddrCalcuMode;             // address calculation mode: 0, 1 or other
    uint8_t nAreaW;                     // entries of pAreaW that the search looks at
    uint8_t nAreaX;
    uint8_t nAreaD;
    uint8_t nAreaB;
    uint8_t MaxSpacing;                      // stored; the merge test takes its gap from the host
    uint8_t MaxReadLen[kMaxReadLenStations]; // per-station word limit of one request
    RegArea* pAreaW;                         // 'W' areas, from "wordaddr"
    RegArea* pAreaX;                         // 'X' areas, from "bitaddr"
    RegArea* pAreaD;                         // 'D' areas, from "dwordaddr"
    RegArea* pAreaB;                         // 'B' areas, from "byteaddr"
};
static_assert(offsetof(RegMap, szRegMapFile) == 0);
static_assert(offsetof(RegMap, szPlcType) == 260);
static_assert(offsetof(RegMap, AddrCalcuMode) == 388);
static_assert(offsetof(RegMap, nAreaW) == 392);
static_assert(offsetof(RegMap, nAreaX) == 393);
static_assert(offsetof(RegMap, nAreaD) == 394);
static_assert(offsetof(RegMap, nAreaB) == 395);
static_assert(offsetof(RegMap, MaxSpacing) == 396);
static_assert(offsetof(RegMap, MaxReadLen) == 397);
static_assert(offsetof(RegMap, pAreaW) == 652);
static_assert(offsetof(RegMap, pAreaX) == 656);
static_assert(offsetof(RegMap, pAreaD) == 660);
static_assert(offsetof(RegMap, pAreaB) == 664);
static_assert(sizeof(RegMap) == 668);

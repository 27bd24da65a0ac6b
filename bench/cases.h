// The operations that the speed and instruction benchmarks measure, in one place: the block
// transfers through MB_DataIO and the tags of the address translation.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/driver.h"
#include "tests/support/temp_dir.h"

struct DataIoCase {
    const char* pszName; // the case's name in mb_instr and bench/instr.sh
    const char* pszWhat; // what it moves
    MbAddr addr;
    int32_t nDir;
    int32_t nCount;
    uint8_t nMaxPending; // the PLC type's MaxPending (1: one request at a time)
};

// Register reads of 1, 10 and 125 words, a read of 2000 coils, the largest single writes of
// registers (123) and coils (1968), and the two read-modify-writes of bits in registers; the
// reads of 1 and 125 words again with MaxPending 8, each of which one request carries.
const std::vector<DataIoCase>& DataIoCases();
// The case of that name, or null.
const DataIoCase* FindDataIoCase(const char* pszName);

// A device initialised with the large generated map (4 x 100 areas, 10 ranges each).
struct LargeMapDevice {
    LargeMapDevice();
    ~LargeMapDevice();
    LargeMapDevice(const LargeMapDevice&) = delete;
    LargeMapDevice& operator=(const LargeMapDevice&) = delete;
    TempDir dir;
    PlcDevice dev;
    PlcInitArgs args;
    bool bOk = false;
};

// Tags of the first, a middle and the last area of each kind of the large map, in its first and
// last range: the translation cycles through them.
std::vector<TagAddr> ParseAddrTags();

// The two tags of the merge test.
TagAddr MergeFirstTag();
TagAddr MergeSecondTag();

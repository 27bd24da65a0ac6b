/*
 * Supplies the inputs that benchmarks share: a table of read and write cases, a device loaded from
 * the large generated map, and tags for address work. The table is built once and handed out by
 * reference, so a pointer found in it by name stays valid. The device loads in its constructor and
 * records the outcome in bOk, which also decides whether the destructor releases it.
 */
#include "bench/cases.h"

#include <cstring>

#include "tests/support/large_map.h"
#include "tests/support/quiet_stdout.h"
#include "tests/support/regmap_fixtures.h"

namespace {

MbAddr Addr(char cAccess, char cArea, uint32_t nAddr, uint8_t nBit = kNoBit) {
    MbAddr a;
    std::memset(&a, 0, sizeof(a));
    a.nStation = 1;
    a.cAccess = cAccess;
    a.nBit = nBit;
    a.cMbArea = cArea;
    MbAddrSet24(a, nAddr);
    return a;
}

} // namespace

const std::vector<DataIoCase>& DataIoCases() {
    // 125, 2000, 123 and 1968 are the most Modbus allows in one request of their kinds. Bit tags
    // on registers count in bits: 300 * 16 + 4 = 4804 is bit 4 of register 300, and 16 bits from
    // there run into the first four of register 301.
    static const std::vector<DataIoCase> kCases = {
        {"read_regs_1", "read 1 holding register", Addr('W', '4', 100), kDirRead, 1, 1},
        {"read_regs_1_mp8", "read 1 holding register, MaxPending 8", Addr('W', '4', 100), kDirRead,
         1, 8},
        {"read_regs_10", "read 10 holding registers", Addr('W', '4', 100), kDirRead, 10, 1},
        {"read_regs_125", "read 125 holding registers", Addr('W', '4', 100), kDirRead, 125, 1},
        {"read_regs_125_mp8", "read 125 holding registers, MaxPending 8", Addr('W', '4', 100),
         kDirRead, 125, 8},
        {"read_coils_2000", "read 2000 coils", Addr('X', '0', 1000), kDirRead, 2000, 1},
        {"write_regs_123", "write 123 holding registers", Addr('W', '4', 1000), kDirWrite, 123, 1},
        {"write_coils_1968", "write 1968 coils", Addr('X', '0', 5000), kDirWrite, 1968, 1},
        {"bit_rmw", "one bit of a 16-bit register (word tag with bit index)",
         Addr('W', '4', 200, 3), kDirWrite, 1, 1},
        {"bits16_rmw", "16 bits from bit 4 of a register (bit tag)", Addr('X', '4', 300 * 16 + 4),
         kDirWrite, 16, 1},
    };
    return kCases;
}

// The match is exact, and an unknown name gives null.
const DataIoCase* FindDataIoCase(const char* pszName) {
    for (const DataIoCase& c : DataIoCases())
        if (std::strcmp(c.pszName, pszName) == 0)
            return &c;
    return nullptr;
}

LargeMapDevice::LargeMapDevice() {
    std::memset(&dev, 0, sizeof(dev));
    std::memset(&args, 0, sizeof(args));
    dev.nDefStation = 1;
    dev.nOpTableSize = kDriverOpTableSize;
    std::strcpy(dev.szPlcType, "Bench_TCP");
    args.pszConfigDir = dir.Dir().c_str();
    QuietStdout quiet;
    // The map must be on disk before PLC_Init runs, and a failed write skips it.
    bOk = dir.WriteRegMap(LargeMapXml("Bench_TCP")) && PLC_Init(&dev, &args) == 1;
}

LargeMapDevice::~LargeMapDevice() {
    if (bOk)
        MB_Release(&dev, 0);
}

// Four access letters, three areas and two addresses give 24 tags; only the X tags carry a bit
// index.
std::vector<TagAddr> ParseAddrTags() {
    std::vector<TagAddr> tags;
    for (char c : {'W', 'X', 'D', 'B'})
        for (const char* pszArea : {"A0", "A50", "A99"})
            for (uint32_t nAddr : {5u, 9500u})
                tags.push_back(MakeTag(c, pszArea, nAddr, c == 'X' ? 3 : kNoBit));
    return tags;
}

// Differs from the second tag only in its address, 100 against 112.
TagAddr MergeFirstTag() {
    return MakeTag('W', "D", 100);
}
TagAddr MergeSecondTag() {
    return MakeTag('W', "D", 112);
}

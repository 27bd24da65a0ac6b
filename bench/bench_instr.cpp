// mb_instr: runs one measured operation a given number of times, for an instruction count of
// its calls under callgrind (bench/instr.sh, make bench-instr). Every call is checked; a read
// must deliver what the in-memory device holds.
//
//   mb_instr CASE CALLS [mem|null]
//   mb_instr map_load SHAPE KIB CALLS
//
// CASE is a block transfer of bench/cases.cpp (through MB_DataIO, on the MemDevice or on the
// NullDevice that learned the case's exchanges from it), parse_addr (MB_ParseAddr on the large
// map, cycling through its tags) or can_merge. "list" prints the case names. map_load loads a
// generated map of the shape (Realistic, Flat, Wide, Deep) and size (KiB) with PLC_Init and
// releases it with MB_Release, CALLS times, for the growth of the load with the file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/cases.h"
#include "tests/support/large_map.h"
#include "bench/mem_device.h"
#include "tests/support/quiet_stdout.h"
#include "tests/support/temp_dir.h"

namespace {

int Fail(const char* pszWhat) {
    std::fprintf(stderr, "mb_instr: %s\n", pszWhat);
    return 1;
}

int RunDataIo(const DataIoCase& c, long nCalls, bool bNull) {
    std::unique_ptr<MemDevice> mem(new MemDevice);
    std::unique_ptr<NullDevice> null(new NullDevice);
    BenchDevice d(&mem->port, kDefaultMaxReadLen, c.nMaxPending);
    std::vector<uint16_t> values(size_t(c.nCount), 1);
    const uint64_t v = MbAddrToU64(c.addr);
    auto call = [&] {
        return MB_DataIO(&d.dev, MbAddrLowWord(v), MbAddrHighWord(v), c.nDir, values.data(),
                         c.nCount, 0) == 1;
    };
    // what a read delivers from the device's image
    if (!call())
        return Fail("MB_DataIO failed");
    const std::vector<uint16_t> expected = values;
    if (bNull) {
        d.dev.pLink = &null->port;
        if (!null->Learn(*mem, call))
            return Fail("the null device did not learn the exchanges");
    }
    for (long i = 0; i < nCalls; ++i) {
        if (c.nDir == kDirRead)
            std::fill(values.begin(), values.end(), uint16_t(0xAAAA));
        if (!call())
            return Fail("MB_DataIO failed");
        if (c.nDir == kDirRead && values != expected)
            return Fail("a read delivered other values");
    }
    return 0;
}

int RunParseAddr(long nCalls) {
    LargeMapDevice m;
    if (!m.bOk)
        return Fail("the large map did not load");
    const std::vector<TagAddr> tags = ParseAddrTags();
    size_t k = 0;
    for (long i = 0; i < nCalls; ++i) {
        if (MB_ParseAddr(&m.dev, &tags[k]) == kNoMbAddr)
            return Fail("a tag did not translate");
        if (++k == tags.size())
            k = 0;
    }
    return 0;
}

int RunCanMerge(long nCalls) {
    const TagAddr first = MergeFirstTag();
    const TagAddr second = MergeSecondTag();
    int32_t nDistance = 0;
    for (long i = 0; i < nCalls; ++i)
        if (MB_CanMerge(&first, 10, &second, 5, &nDistance) != 1)
            return Fail("MB_CanMerge refused the tags");
    return 0;
}

int RunMapLoad(const char* pszShape, long nKiB, long nCalls) {
    static const struct {
        const char* pszName;
        MapGrowth shape;
    } kShapes[] = {{"Realistic", MapGrowth::kRealistic},
                   {"Flat", MapGrowth::kFlat},
                   {"Wide", MapGrowth::kWide},
                   {"Deep", MapGrowth::kDeep}};
    const MapGrowth* pShape = nullptr;
    for (const auto& k : kShapes)
        if (std::strcmp(k.pszName, pszShape) == 0)
            pShape = &k.shape;
    if (!pShape || nKiB < 1)
        return Fail("map_load: a shape (Realistic, Flat, Wide, Deep) and a size in KiB");
    const char* pszType = "Bench_TCP";
    TempDir dir;
    if (!dir.WriteRegMap(GrowthMapXml(pszType, *pShape, size_t(nKiB) * 1024)))
        return Fail("the generated map could not be written");
    PlcDevice dev;
    PlcInitArgs args;
    std::memset(&dev, 0, sizeof(dev));
    std::memset(&args, 0, sizeof(args));
    dev.nOpTableSize = kDriverOpTableSize;
    std::strcpy(dev.szPlcType, pszType);
    args.pszConfigDir = dir.Dir().c_str();
    QuietStdout quiet;
    for (long i = 0; i < nCalls; ++i) {
        if (PLC_Init(&dev, &args) != 1)
            return Fail("the generated map did not load");
        MB_Release(&dev, 0);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
        for (const DataIoCase& c : DataIoCases())
            std::printf("%s\t%s\n", c.pszName, c.pszWhat);
        std::printf("parse_addr\tMB_ParseAddr, map of 400 areas\n");
        std::printf("can_merge\tMB_CanMerge\n");
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "map_load") == 0)
        return RunMapLoad(argv[2], std::strtol(argv[3], nullptr, 10),
                          std::strtol(argv[4], nullptr, 10));
    if (argc < 3 || argc > 4)
        return Fail("usage: mb_instr CASE CALLS [mem|null] | mb_instr map_load SHAPE KIB CALLS | "
                    "mb_instr list");
    const long nCalls = std::strtol(argv[2], nullptr, 10);
    const bool bNull = argc == 4 && std::strcmp(argv[3], "null") == 0;
    if (argc == 4 && !bNull && std::strcmp(argv[3], "mem") != 0)
        return Fail("the device is mem or null");
    if (std::strcmp(argv[1], "parse_addr") == 0)
        return RunParseAddr(nCalls);
    if (std::strcmp(argv[1], "can_merge") == 0)
        return RunCanMerge(nCalls);
    const DataIoCase* c = FindDataIoCase(argv[1]);
    if (!c)
        return Fail("no such case");
    return RunDataIo(*c, nCalls, bNull);
}

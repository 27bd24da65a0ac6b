// The driver's own cost, with the device in memory: block reads through MB_DataIO, bit writes
// that read, modify and write registers back, the address translation and the merge test.
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench.h"
#include "bench/cases.h"
#include "bench/large_map.h"
#include "bench/mem_device.h"
#include "driver/driver.h"
#include "tests/support/regmap_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

MemDevice& Device() {
    static std::unique_ptr<MemDevice> d(new MemDevice);
    return *d;
}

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

// One MB_DataIO call per iteration, as the host makes it; fails the run on a failed call.
void RunDataIO(benchmark::State& state, const MbAddr& a, int32_t nDir, int32_t nCount) {
    BenchDevice d(&Device().port);
    std::vector<uint16_t> values(size_t(nCount), 1);
    const uint64_t v = MbAddrToU64(a);
    auto call = [&] {
        return MB_DataIO(&d.dev, MbAddrLowWord(v), MbAddrHighWord(v), nDir, values.data(), nCount,
                         0);
    };
    const uint64_t nRequests = Device().nRequests;
    for (auto _ : state) {
        if (call() != 1) {
            state.SkipWithError("MB_DataIO failed");
            return;
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["requests/call"] =
        double(Device().nRequests - nRequests) / double(state.iterations());
    CheckNoAllocations(state, call);
}

// Holding registers from 100.
void BM_DataIO_ReadRegisters(benchmark::State& state) {
    RunDataIO(state, Addr('W', '4', 100), kDirRead, int32_t(state.range(0)));
}
BENCHMARK(BM_DataIO_ReadRegisters)->Arg(1)->Arg(10)->Arg(125);

// One bit of a 16-bit holding register (word access with a bit index): the register is read,
// the bit changed, the register written back.
void BM_DataIO_BitReadModifyWrite(benchmark::State& state) {
    RunDataIO(state, Addr('W', '4', 200, 3), kDirWrite, 1);
}
BENCHMARK(BM_DataIO_BitReadModifyWrite);

// Sixteen bits inside holding registers from bit 4 of register 300 (bit access): the bits before
// and after are read from the two registers they span, and both registers are written back.
void BM_DataIO_Bits16ReadModifyWrite(benchmark::State& state) {
    RunDataIO(state, Addr('X', '4', 300 * 16 + 4), kDirWrite, 16);
}
BENCHMARK(BM_DataIO_Bits16ReadModifyWrite);

// Tags of the first, a middle and the last area of each kind, in the first and the last range.
void BM_ParseAddr(benchmark::State& state) {
    static LargeMapDevice m;
    if (!m.bOk) {
        state.SkipWithError("the generated map did not load");
        return;
    }
    const std::vector<TagAddr> tags = ParseAddrTags();
    size_t i = 0;
    for (auto _ : state) {
        const uint64_t v = MB_ParseAddr(&m.dev, &tags[i]);
        if (v == kNoMbAddr) {
            state.SkipWithError("a tag did not translate");
            return;
        }
        benchmark::DoNotOptimize(v);
        if (++i == tags.size())
            i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    CheckNoAllocations(state, [&] { return MB_ParseAddr(&m.dev, &tags[0]); });
}
BENCHMARK(BM_ParseAddr);

void BM_CanMerge(benchmark::State& state) {
    const TagAddr first = MergeFirstTag();
    const TagAddr second = MergeSecondTag();
    int32_t nDistance = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(MB_CanMerge(&first, 10, &second, 5, &nDistance));
        benchmark::DoNotOptimize(nDistance);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    CheckNoAllocations(state, [&] { return MB_CanMerge(&first, 10, &second, 5, &nDistance); });
}
BENCHMARK(BM_CanMerge);

} // namespace

// The driver's own cost, with the device in memory: the block transfers of bench/cases.cpp
// through MB_DataIO (reads, writes, and bit writes that read, modify and write registers back),
// the address translation and the merge test.
//
// Each transfer runs against two devices: the MemDevice, which carries out every request on its
// register image, and the NullDevice, which replays the answers it learned and so costs almost
// nothing. BM_Device_* runs a device alone over the same exchanges (send and receive of the
// recorded requests, no driver): the transfer's time minus its device's time is the driver's.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/cases.h"
#include "bench/mem_device.h"
#include "driver/driver.h"
#include "tests/support/quiet_stdout.h"
#include "tests/support/temp_dir.h"

namespace {

MemDevice& Device() {
    static std::unique_ptr<MemDevice> d(new MemDevice);
    return *d;
}

// One MB_DataIO call per iteration, as the host makes it; fails the run on a failed call. With
// bNull the NullDevice answers, after learning the case's exchanges from the MemDevice.
void RunDataIO(benchmark::State& state, const DataIoCase& c, bool bNull) {
    BenchDevice d(&Device().port, kDefaultMaxReadLen, c.nMaxPending);
    std::unique_ptr<NullDevice> null(new NullDevice);
    std::vector<uint16_t> values(size_t(c.nCount), 1);
    const uint64_t v = MbAddrToU64(c.addr);
    auto call = [&] {
        return MB_DataIO(&d.dev, MbAddrLowWord(v), MbAddrHighWord(v), c.nDir, values.data(),
                         c.nCount, 0);
    };
    if (bNull) {
        d.dev.pLink = &null->port;
        if (!null->Learn(Device(), [&] { return call() == 1; })) {
            state.SkipWithError("the null device did not learn the exchanges");
            return;
        }
    }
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
    if (!bNull)
        state.counters["requests/call"] =
            double(Device().nRequests - nRequests) / double(state.iterations());
    CheckNoAllocations(state, call);
}

// The device alone: the case's exchanges, as the driver made them, sent and received directly.
void RunDevice(benchmark::State& state, const DataIoCase& c, bool bNull) {
    BenchDevice d(&Device().port, kDefaultMaxReadLen, c.nMaxPending);
    std::unique_ptr<NullDevice> null(new NullDevice);
    std::vector<uint16_t> values(size_t(c.nCount), 1);
    const uint64_t v = MbAddrToU64(c.addr);
    d.dev.pLink = &null->port;
    if (!null->Learn(Device(), [&] {
            return MB_DataIO(&d.dev, MbAddrLowWord(v), MbAddrHighWord(v), c.nDir, values.data(),
                             c.nCount, 0) == 1;
        })) {
        state.SkipWithError("the exchanges could not be recorded");
        return;
    }
    LinkPort& port = bNull ? null->port : Device().port;
    for (auto _ : state) {
        ReplayExchanges(port, null->rec);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// BM_DataIO/<case>/<device> and BM_Device/<case>/<device> for every case and both devices.
struct Registration {
    Registration() {
        for (const DataIoCase& c : DataIoCases())
            for (bool bNull : {false, true}) {
                const std::string tail = std::string(c.pszName) + (bNull ? "/null" : "/mem");
                benchmark::RegisterBenchmark(
                    ("BM_DataIO/" + tail).c_str(),
                    [&c, bNull](benchmark::State& s) { RunDataIO(s, c, bNull); });
                benchmark::RegisterBenchmark(
                    ("BM_Device/" + tail).c_str(),
                    [&c, bNull](benchmark::State& s) { RunDevice(s, c, bNull); });
            }
    }
} g_registration;

// The read of 10 holding registers with the device's diagnostic log on, at "errors" (0: a good
// read writes no line) and at "exchanges" (1: two lines a read, into a file of 1 MB that turns
// over on the way): the log's cost beside BM_DataIO/read_regs_10/mem, and no allocation.
void BM_DataIO_Log(benchmark::State& state) {
    TempDir dir;
    BenchDevice d(&Device().port);
    RegMapOptions o = kDefaultRegMapOptions;
    std::strcpy(o.szLog, "bench.log");
    o.nLogLevel = uint8_t(state.range(0));
    {
        QuietStdout quiet; // where the log goes
        if (!LogOpen(&d.block.log, &d.dev, dir.Dir().c_str(), o)) {
            state.SkipWithError("the log did not open");
            return;
        }
    }
    d.block.ext.pLog = &d.block.log;
    std::vector<uint16_t> values(10, 1);
    const DataIoCase* pCase = nullptr;
    for (const DataIoCase& c : DataIoCases())
        if (std::strcmp(c.pszName, "read_regs_10") == 0)
            pCase = &c;
    const uint64_t v = pCase ? MbAddrToU64(pCase->addr) : kNoMbAddr;
    auto call = [&] {
        return MB_DataIO(&d.dev, MbAddrLowWord(v), MbAddrHighWord(v), kDirRead, values.data(), 10,
                         0);
    };
    for (auto _ : state) {
        if (call() != 1) {
            state.SkipWithError("MB_DataIO failed");
            break;
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    CheckNoAllocations(state, call);
    LogClose(&d.block.log);
}
BENCHMARK(BM_DataIO_Log)->Arg(kLogErrors)->Arg(kLogExchanges);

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

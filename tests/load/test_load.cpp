// Load: ten devices, each on a host thread and a connection of its own, run mixed reads and
// writes against one server, every value checked against what the device last wrote: the
// libmodbus test server in this process, and the simulator plcsim as a process of its own when
// it is built. And PLC_Init / MB_Release cycled thousands of times with the heap in use staying
// flat.
//
// The short version runs under ctest; with MB_LOAD_FULL=1 in the environment (make load) the
// same tests run at full size. Both print their figures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <modbus.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/large_map.h"
#include "tests/support/quiet_stdout.h"
#include "driver/driver.h"
#include "tests/faults/host_device.h"
#include "tests/support/mb_server.h"
#include "tests/support/plcsim_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_bound.h"
#include "tests/support/xorshift.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define MB_LOAD_ASAN 1
#else
#define MB_LOAD_ASAN 0
#endif

namespace {

using Values = std::vector<uint16_t>;

bool Full() {
    const char* p = std::getenv("MB_LOAD_FULL");
    return p && *p && *p != '0';
}

long PeakRssKb() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// The server's initial contents, which every device also starts its own copy from.
uint16_t InitialRegister(uint32_t k) {
    return uint16_t(k * 31 + 7);
}
uint16_t InitialCoil(uint32_t k) {
    return uint16_t(k % 5 == 0);
}
uint16_t InputRegister(uint32_t k) {
    return uint16_t(k ^ 0x5A5A);
}
uint16_t DiscreteInput(uint32_t k) {
    return uint16_t(k % 3 == 1);
}

constexpr int kDevices = 10;
constexpr uint32_t kRegion = 5000; // registers and coils of each device, from index × kRegion

struct Tally {
    uint64_t nOps = 0;
    uint64_t nFailures = 0;
    uint64_t nWrongValues = 0;
    uint64_t nValuesMoved = 0;
};

// Small, fast, reproducible.
using Rng = XorShift32;

// The server the devices run against, and its memory as the truth the checks compare with.
class Server {
  public:
    virtual ~Server() = default;
    virtual uint16_t Port() const = 0;
    // The holding registers and coils from nBase as the server holds them now.
    virtual bool Region(uint32_t nBase, uint32_t n, Values& regs, Values& coils) = 0;
    // The read-only tables, which the server never changes.
    virtual uint16_t InputRegister(uint32_t k) const = 0;
    virtual uint16_t DiscreteInput(uint32_t k) const = 0;
};

// The libmodbus test server on a thread of this process, preloaded with patterns.
class InProcessServer : public Server {
  public:
    bool Start() {
        {
            auto lock = server_.Lock();
            for (uint32_t k = 0; k < 0x10000; ++k) {
                server_.Map()->tab_registers[k] = InitialRegister(k);
                server_.Map()->tab_bits[k] = uint8_t(InitialCoil(k));
                server_.Map()->tab_input_registers[k] = ::InputRegister(k);
                server_.Map()->tab_input_bits[k] = uint8_t(::DiscreteInput(k));
            }
        }
        return server_.Start();
    }
    uint16_t Port() const override { return server_.Port(); }
    bool Region(uint32_t nBase, uint32_t n, Values& regs, Values& coils) override {
        auto lock = server_.Lock();
        regs.assign(server_.Map()->tab_registers + nBase, server_.Map()->tab_registers + nBase + n);
        coils.assign(server_.Map()->tab_bits + nBase, server_.Map()->tab_bits + nBase + n);
        return true;
    }
    uint16_t InputRegister(uint32_t k) const override { return ::InputRegister(k); }
    uint16_t DiscreteInput(uint32_t k) const override { return ::DiscreteInput(k); }
    int Requests() const { return server_.Requests(); }
    int Connections() const { return server_.Connections(); }

  private:
    MbServer server_;
};

// One device's run: its own registers and coils are written and read back, the shared input
// areas read; its copy of what it wrote is the expectation.
void RunDevice(HostDevice& d, int nIndex, int nOps, Server& server, Tally& t) {
    const uint32_t nBase = uint32_t(nIndex) * kRegion;
    Values regs, coils;
    if (!server.Region(nBase, kRegion, regs, coils)) {
        t.nFailures += uint64_t(nOps);
        return;
    }
    Rng rng{uint32_t(0x9E3779B9u * uint32_t(nIndex + 1))};
    if (d.Open() != 1 || !d.Connected()) {
        t.nFailures += uint64_t(nOps);
        return;
    }
    Values v;
    // After a failed write the device no longer knows what the server holds: it takes the
    // server's memory again (a test's privilege), so later checks stay exact.
    auto resync = [&] { server.Region(nBase, kRegion, regs, coils); };
    auto count = [&](const Values& got, const Values& want) {
        for (size_t i = 0; i < got.size(); ++i)
            t.nWrongValues += got[i] != want[i];
    };
    for (int op = 0; op < nOps; ++op) {
        const uint32_t nKind = rng.Below(8);
        // Blocks of up to 300 units cross the chunk limit of 125 registers now and then.
        const uint32_t n = 1 + (rng.Below(4) == 0 ? rng.Below(300) : rng.Below(40));
        const uint32_t a = rng.Below(kRegion - n);
        int32_t r = 0;
        Values want;
        switch (nKind) {
            case 0: // holding registers written
                v.resize(n);
                for (uint32_t i = 0; i < n; ++i)
                    v[i] = uint16_t(rng.Next());
                r = d.Write(d.Tag('W', "4X", nBase + a), v.data(), int32_t(n));
                if (r == 1)
                    std::copy(v.begin(), v.end(), regs.begin() + a);
                break;
            case 1: // holding registers read
                v.assign(n, 0);
                r = d.Read(d.Tag('W', "4X", nBase + a), v.data(), int32_t(n));
                want.assign(regs.begin() + a, regs.begin() + a + n);
                break;
            case 2: { // coils written
                const uint32_t m = n * 4 < kRegion - a ? n * 4 : kRegion - a;
                v.resize(m);
                for (uint32_t i = 0; i < m; ++i)
                    v[i] = uint16_t(rng.Next() & 1);
                r = d.Write(d.Tag('X', "0X", nBase + a), v.data(), int32_t(m));
                if (r == 1)
                    std::copy(v.begin(), v.end(), coils.begin() + a);
                break;
            }
            case 3: { // coils read
                const uint32_t m = n * 4 < kRegion - a ? n * 4 : kRegion - a;
                v.assign(m, 0xFF);
                r = d.Read(d.Tag('X', "0X", nBase + a), v.data(), int32_t(m));
                want.assign(coils.begin() + a, coils.begin() + a + m);
                break;
            }
            case 4: { // bits inside holding registers written (read-modify-write)
                const uint8_t nBit = uint8_t(rng.Below(16));
                const uint32_t m = 1 + rng.Below(40);
                const uint32_t nReg = rng.Below(kRegion - 4);
                v.resize(m);
                for (uint32_t i = 0; i < m; ++i)
                    v[i] = uint16_t(rng.Next() & 1);
                r = d.Write(d.Tag('X', "4X", nBase + nReg, nBit), v.data(), int32_t(m));
                if (r == 1)
                    for (uint32_t i = 0; i < m; ++i) {
                        const uint32_t b = nReg * 16 + nBit + i;
                        regs[b / 16] = uint16_t((regs[b / 16] & ~(1u << (b % 16))) |
                                                (uint32_t(v[i]) << (b % 16)));
                    }
                break;
            }
            case 5: { // bits inside holding registers read
                const uint8_t nBit = uint8_t(rng.Below(16));
                const uint32_t m = 1 + rng.Below(200);
                const uint32_t nReg = rng.Below(kRegion - 20);
                v.assign(m, 0xFF);
                r = d.Read(d.Tag('X', "4X", nBase + nReg, nBit), v.data(), int32_t(m));
                for (uint32_t i = 0; i < m; ++i) {
                    const uint32_t b = nReg * 16 + nBit + i;
                    want.push_back(uint16_t(regs[b / 16] >> (b % 16) & 1));
                }
                break;
            }
            case 6: // input registers of the whole server
                v.assign(n, 0);
                r = d.Read(d.Tag('W', "3X", nBase + a), v.data(), int32_t(n));
                for (uint32_t i = 0; i < n; ++i)
                    want.push_back(server.InputRegister(nBase + a + i));
                break;
            default: { // discrete inputs
                const uint32_t m = n * 4 < kRegion - a ? n * 4 : kRegion - a;
                v.assign(m, 0xFF);
                r = d.Read(d.Tag('X', "1X", nBase + a), v.data(), int32_t(m));
                for (uint32_t i = 0; i < m; ++i)
                    want.push_back(server.DiscreteInput(nBase + a + i));
                break;
            }
        }
        ++t.nOps;
        t.nValuesMoved += v.size();
        if (r != 1) {
            ++t.nFailures;
            if (nKind % 2 == 0 && nKind != 6)
                resync();
            continue;
        }
        if (!want.empty())
            count(v, want);
    }
    // Nothing lost: the server holds exactly what the device believes it wrote.
    Values finalRegs, finalCoils;
    if (!server.Region(nBase, kRegion, finalRegs, finalCoils)) {
        ++t.nFailures;
        return;
    }
    count(finalRegs, regs);
    count(finalCoils, coils);
}

// The simulator plcsim as a process of its own on an ephemeral port (zero tables at the start),
// read through a libmodbus client of its own for the checks; stopped with SIGTERM at the end.
class SimulatorServer : public Server {
  public:
    bool Start(const char* pszPath) { return process_.Start(pszPath, 0); }
    void Stop() { process_.Stop(); }
    uint16_t Port() const override { return process_.Port(); }
    bool Region(uint32_t nBase, uint32_t n, Values& regs, Values& coils) override {
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", process_.Port());
        if (!ctx)
            return false;
        // libmodbus gives an answer half a second by default; a loaded machine needs more.
        modbus_set_response_timeout(ctx, uint32_t(kWaitBoundMs / 1000), 0);
        bool bOk = modbus_connect(ctx) == 0;
        regs.assign(n, 0);
        coils.assign(n, 0);
        std::vector<uint8_t> bits(n);
        for (uint32_t i = 0; bOk && i < n; i += 125) {
            const int m = int(n - i < 125 ? n - i : 125);
            bOk = modbus_read_registers(ctx, int(nBase + i), m, regs.data() + i) == m;
        }
        for (uint32_t i = 0; bOk && i < n; i += 2000) {
            const int m = int(n - i < 2000 ? n - i : 2000);
            bOk = modbus_read_bits(ctx, int(nBase + i), m, bits.data() + i) == m;
        }
        for (uint32_t i = 0; i < n; ++i)
            coils[i] = bits[i];
        modbus_close(ctx);
        modbus_free(ctx);
        return bOk;
    }
    uint16_t InputRegister(uint32_t) const override { return 0; }
    uint16_t DiscreteInput(uint32_t) const override { return 0; }

  private:
    PlcsimProcess process_;
};

// Ten devices against the server: initialised one after the other, as a host does, then each
// run on its own thread. Prints the figures; returns the sums.
Tally RunLoad(Server& server, const char* pszWhat, int nOps) {
    TempDir dir;
    EXPECT_TRUE(dir.WriteRegMap(EvidenceMapXml()));
    std::vector<std::unique_ptr<HostDevice>> devs;
    for (int i = 0; i < kDevices; ++i) {
        devs.emplace_back(new HostDevice(dir.Dir(), server.Port(), 1, kWaitBoundMs, i));
        EXPECT_EQ(1, devs.back()->Init());
    }
    std::vector<Tally> tallies(kDevices);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < kDevices; ++i)
        threads.emplace_back(RunDevice, std::ref(*devs[size_t(i)]), i, nOps, std::ref(server),
                             std::ref(tallies[size_t(i)]));
    for (std::thread& th : threads)
        th.join();
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    devs.clear();

    Tally sum;
    for (const Tally& t : tallies) {
        sum.nOps += t.nOps;
        sum.nFailures += t.nFailures;
        sum.nWrongValues += t.nWrongValues;
        sum.nValuesMoved += t.nValuesMoved;
    }
    std::printf("load against %s: %d devices, %llu operations (%llu values), %llu failures, "
                "%llu wrong values, %.2f s, %.0f operations/s, peak RSS %ld KiB\n",
                pszWhat, kDevices, (unsigned long long)sum.nOps,
                (unsigned long long)sum.nValuesMoved, (unsigned long long)sum.nFailures,
                (unsigned long long)sum.nWrongValues, dSeconds, double(sum.nOps) / dSeconds,
                PeakRssKb());
    return sum;
}

int LoadOps() {
    return Full() ? 20000 : 1000;
}

TEST(Load, TenDevicesOnTheirOwnThreadsAndConnections) {
    InProcessServer server;
    ASSERT_TRUE(server.Start());
    const Tally sum = RunLoad(server, "the libmodbus test server", LoadOps());
    std::printf("  %d server requests\n", server.Requests());
    EXPECT_EQ(uint64_t(kDevices) * uint64_t(LoadOps()), sum.nOps);
    EXPECT_EQ(0u, sum.nFailures);
    EXPECT_EQ(0u, sum.nWrongValues);
    EXPECT_EQ(kDevices, server.Connections());
}

#if defined(MB_PLCSIM_PATH)
TEST(Load, TenDevicesAgainstTheSimulator) {
    SimulatorServer server;
    ASSERT_TRUE(server.Start(MB_PLCSIM_PATH)) << MB_PLCSIM_PATH;
    const Tally sum = RunLoad(server, "plcsim", LoadOps());
    EXPECT_EQ(uint64_t(kDevices) * uint64_t(LoadOps()), sum.nOps);
    EXPECT_EQ(0u, sum.nFailures);
    EXPECT_EQ(0u, sum.nWrongValues);
}
#endif

// One initialisation and release; the result of PLC_Init.
int32_t Cycle(const TempDir& dir, const char* pszType) {
    SocketHost h;
    h.Config(dir.Dir(), pszType);
    const int32_t r = PLC_Init(&h.dev, &h.args);
    if (h.dev.aOps.pfnRelease)
        h.dev.aOps.pfnRelease(&h.dev, 0);
    return r;
}

size_t HeapInUse() {
    return mallinfo2().uordblks;
}

TEST(Load, InitAndReleaseCycledWithFlatMemory) {
    const int nCycles = Full() ? 20000 : 1000;
    const int nLargeCycles = Full() ? 200 : 10;
    TempDir small, large, broken;
    ASSERT_TRUE(small.WriteRegMap(EvidenceMapXml()));
    ASSERT_TRUE(large.WriteRegMap(LargeMapXml(kEvidencePlcType)));
    // Cut in the middle of an element: the load fails after the reader built half a tree.
    const std::string text = EvidenceMapXml();
    ASSERT_TRUE(broken.WriteRegMap(text.substr(0, text.size() * 2 / 3)));

    // The loader prints a line per load; the figures below are what this test is about. No
    // check may fail while standard output is away (its message would go too): results are
    // counted and checked afterwards.
    std::unique_ptr<QuietStdout> quiet(new QuietStdout);
    // Warm-up: the first loads set up the C library's locale and stdio buffers.
    int nWarmGood = 0;
    for (int i = 0; i < 20; ++i)
        nWarmGood += Cycle(small, kEvidencePlcType) + Cycle(broken, kEvidencePlcType);
    const size_t nHeapBefore = HeapInUse();
    const long nRssBefore = PeakRssKb();
    int nGood = 0, nRefused = 0;
    for (int i = 0; i < nCycles; ++i) {
        nGood += Cycle(small, kEvidencePlcType);
        nRefused += 1 - Cycle(broken, kEvidencePlcType);
        nRefused += 1 - Cycle(small, "No_Such_Type");
    }
    for (int i = 0; i < nLargeCycles; ++i)
        nGood += Cycle(large, kEvidencePlcType);
    const size_t nHeapAfter = HeapInUse();
    quiet.reset();
#if MB_LOAD_ASAN
    // The sanitizer's allocator keeps freed memory in quarantine: heap and RSS figures say
    // nothing here, the leak check says it all.
    (void)nHeapBefore, (void)nHeapAfter, (void)nRssBefore;
    const int nLeaks = __lsan_do_recoverable_leak_check();
    std::printf("init/release: %d good and %d refused initialisations (%d of a map of %d areas "
                "and %d ranges), LeakSanitizer: %s\n",
                nGood, nRefused, nLargeCycles, LargeMapAreas(LargeMapShape()),
                LargeMapRanges(LargeMapShape()), nLeaks ? "leaks" : "no leaks");
    // Nothing of the cycles is left unreachable.
    EXPECT_EQ(0, nLeaks);
#else
    std::printf("init/release: %d good and %d refused initialisations (%d of a map of %d areas "
                "and %d ranges), heap in use %zu -> %zu bytes, peak RSS %ld -> %ld KiB\n",
                nGood, nRefused, nLargeCycles, LargeMapAreas(LargeMapShape()),
                LargeMapRanges(LargeMapShape()), nHeapBefore, nHeapAfter, nRssBefore, PeakRssKb());
    // Thousands of cycles leave the heap as it was; a leak of a byte a cycle would show.
    EXPECT_LE(nHeapAfter, nHeapBefore + 1024);
#endif
    EXPECT_EQ(20, nWarmGood);
    EXPECT_EQ(nCycles + nLargeCycles, nGood);
    EXPECT_EQ(2 * nCycles, nRefused);
}

} // namespace

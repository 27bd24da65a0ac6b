// The soak over real TCP: ten devices, each on a host thread, a connection and a fault proxy of
// its own, against the simulator plcsim (a process of its own on an ephemeral port, its tables
// in an image file that outlives its restarts, with the Delta counters), with mixed reads and
// writes of every kind of tag into registers, register pairs, counters, bits inside registers
// and coils. Faults are injected at random (a close in the middle of an answer, late answers of
// every length up to the largest frame, garbage, exceptions, silence) and the simulator is
// killed and started again now and then, after which the hosts close and open their links.
//
// Every value delivered is judged against the shadow; after a write that failed, each unit it
// named must hold either its old or its new value (read from the simulator's image once the
// proxy is done with the request), and the shadow takes what it holds; at the end the whole
// memory is read back with libmodbus and compared with the shadow word by word. Each call's
// receives that ran out of time are counted against the most that its requests and attempts
// allow, and its duration is held against ten times that many receive time-outs (a bound that a
// hang crosses and a slow machine does not); the resident memory (or, under the sanitizers, the
// leak check) shows that nothing grows.
//
// It runs in two halves: the Delta type with MaxReadLen 8, MaskWrite and MaxPending 4, then
// another type with MaxReadLen 125, one request at a time and without function 22 (area 'H' then
// holds plain and exchanged pairs), each half for half of SOAK_SECONDS (4 s without it, as under
// ctest) from its own start; SOAK_SEED chooses the sequence.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/quiet_stdout.h"
#include "driver/driver.h"
#include "tests/faults/fault_proxy.h"
#include "tests/faults/host_device.h"
#include "tests/oracle/shadow.h"
#include "tests/support/plcsim_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_bound.h"
#include "tests/support/xorshift.h"
#include "tools/plcsim/plcsim_image.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define MB_SOAK_ASAN 1
#else
#define MB_SOAK_ASAN 0
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDevices = 10;
constexpr int32_t kAttempts = 2;
constexpr int32_t kRecvTimeoutMs = 150;
constexpr int32_t kMaxCount = 300;
// What each device works on: holding registers, coils and counters of its own.
constexpr uint32_t kHoldingBase = 0x0400;
constexpr uint32_t kHoldingPer = 0x1400;
constexpr uint32_t kCoilsPer = 0x1000; // coil words: a sixteenth of it
constexpr uint32_t kCountersPer = 100;
static_assert(kHoldingBase + kDevices * kHoldingPer <= kCounterBase, "below the counters");
static_assert(kDevices * kCoilsPer <= kTableUnits, "within the coils");
static_assert(kDevices * kCountersPer <= kCounters, "within the counters");

const char* const kDeltaType = kDeltaAS300Type;
constexpr int kDeltaHalfPending = 4; // MaxPending of the Delta type's half
constexpr const char* kPlainType = "Soak_TCP";

using Rng = XorShift32;

double EnvSeconds() {
    const char* p = std::getenv("SOAK_SECONDS");
    return p && *p ? std::atof(p) : 4.0;
}

uint32_t EnvSeed() {
    const char* p = std::getenv("SOAK_SEED");
    return p && *p ? uint32_t(std::strtoul(p, nullptr, 0)) : 1;
}

long RssKb() {
    long nPages = 0, nResident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &nPages, &nResident) != 2)
            nResident = 0;
        std::fclose(f);
    }
    return nResident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The map of both types: for every access letter an area per Modbus area letter, named "A"
// and the letter, host numbers equal to Modbus addresses (bit tags: bit addresses, or register
// × 16 + bit with a bit index).
std::string SoakMapXml() {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ModbusRegMap>\n";
    const char* const kLetters = "013456FGHR";
    for (const char* pszType : {kDeltaType, kPlainType}) {
        const bool bDelta = pszType == kDeltaType;
        s += std::string("  <plc plctype=\"") + pszType + "\" AddrCalcuMode=\"0\" MaxReadLen=\"" +
             (bDelta ? "8\" MaskWrite=\"1\" MaxPending=\"" + std::to_string(kDeltaHalfPending)
                     : std::string("125\" MaxPending=\"1")) +
             "\">\n";
        for (const char* pszKind : {"wordaddr", "bitaddr", "dwordaddr", "byteaddr"}) {
            s += std::string("    <") + pszKind + " ResCount=\"10\">\n";
            for (const char* p = kLetters; *p; ++p)
                s += std::string("      <res Reg=\"A") + *p + "\"><Area AreaType=\"4\" RelReg=\"" +
                     *p + "\" BaseAddr=\"0\" Range=\"0 16777215\"/></res>\n";
            s += std::string("    </") + pszKind + ">\n";
        }
        s += "  </plc>\n";
    }
    return s + "</ModbusRegMap>\n";
}

// The simulator as a process of its own, its tables in an image file, restartable on its port.
class Simulator {
  public:
    explicit Simulator(std::string image) : image_(std::move(image)) {}
    ~Simulator() { Stop(SIGTERM); }
    // Starts it on nPort (0: an ephemeral one, kept for the restarts) with its image and the
    // Delta counters; false if it does not say within kWaitBoundMs that it listens.
    bool Start(const char* pszPath, uint16_t nPort) {
        return process_.Start(pszPath, nPort, {"--image", image_, "--delta"});
    }
    // Ends it: SIGKILL for a crash, SIGTERM for a clean stop.
    void Stop(int nSignal) { process_.Stop(nSignal); }
    uint16_t Port() const { return process_.Port(); }

  private:
    std::string image_;
    PlcsimProcess process_;
};

// The image file mapped into the test: the simulator's memory as it is, for the check after a
// failed write and for the seed.
class ImageView {
  public:
    bool Map(const std::string& path) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0)
            return false;
        const bool bSized = ftruncate(fd, sizeof(PlcsimImage)) == 0;
        void* p =
            bSized ? mmap(nullptr, sizeof(PlcsimImage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                   : MAP_FAILED;
        close(fd);
        if (p == MAP_FAILED)
            return false;
        p_ = static_cast<PlcsimImage*>(p);
        return true;
    }
    ~ImageView() {
        if (p_)
            munmap(p_, sizeof(PlcsimImage));
    }
    DeviceView View() const {
        return {p_->coils, p_->discrete_inputs, p_->holding, p_->input, p_->counters};
    }

  private:
    PlcsimImage* p_ = nullptr;
};

struct Tally {
    uint64_t nOps = 0;
    uint64_t nFailed = 0;
    uint64_t nReconnects = 0;
    uint64_t nValuesMoved = 0;
    uint64_t nWrongDelivered = 0;
    uint64_t nWrongInMemory = 0;
    uint64_t nOverReceives = 0; // calls with more receives out of time than they allow
    int nMostTimeouts = 0;      // the most receives out of time in a call
    int nAllowedOfMost = 0;     // and what that call allowed
    uint64_t nOverBound = 0;    // calls longer than their bound
    double dMaxCallMs = 0;
    double dBoundOfMaxMs = 0;
    double dMaxShare = 0;        // the largest share of its bound that a call took
    uint64_t nProxyBehind = 0;   // failed writes after which the proxy did not finish in time
    uint64_t nOpsOfHalf[2] = {}; // operations in each half
    std::string firstWrong;
};

// One device's half of the run.
struct Worker {
    int nIndex;
    HostDevice* pDev;
    FaultProxy* pProxy;
    DeviceImage* pShadow;
    const ImageView* pImage;
    bool bDelta;
    uint32_t nSeed;
    Clock::time_point tEnd;
    Tally* pTally;
    std::atomic<int>* pStarted;     // devices that have made their first operation
    std::atomic<uint64_t>* pQueued; // faults queued, by kind
    std::vector<DevUnit> units;     // of the operation under way
    std::vector<uint16_t> old;

    void Run();
    void OneOp(Rng& rng, std::vector<uint16_t>& v);
    void Wrong(uint64_t& nCounter, const std::string& what) {
        ++nCounter;
        if (pTally->firstWrong.empty())
            pTally->firstWrong = "device " + std::to_string(nIndex) + ": " + what;
    }
};

struct OpShape {
    char cAccess;
    char cArea;
    uint8_t nBit;
    int32_t nDir;
};

// The kinds of transfer each device makes, with their weights.
const OpShape kShapes[] = {
    {'W', '4', kNoBit, kDirWrite}, {'W', '4', kNoBit, kDirRead},  {'D', 'R', kNoBit, kDirWrite},
    {'W', 'R', kNoBit, kDirRead},  {'B', '6', kNoBit, kDirWrite}, {'B', 'G', kNoBit, kDirRead},
    {'W', 'G', kNoBit, kDirWrite}, {'D', 'H', kNoBit, kDirWrite}, {'W', 'H', kNoBit, kDirWrite},
    {'D', 'H', kNoBit, kDirRead},  {'W', 'H', kNoBit, kDirRead},  {'W', '3', kNoBit, kDirRead},
    {'W', '4', 0, kDirWrite},      {'D', '6', 0, kDirWrite},      {'W', 'R', 0, kDirWrite},
    {'B', 'H', 0, kDirWrite},      {'W', 'G', 0, kDirWrite},      {'X', '4', 0, kDirWrite},
    {'X', '4', 0, kDirRead},       {'X', 'R', 0, kDirRead},       {'X', '3', 0, kDirRead},
    {'X', '0', kNoBit, kDirWrite}, {'X', '5', kNoBit, kDirWrite}, {'X', 'F', kNoBit, kDirWrite},
    {'X', '0', kNoBit, kDirRead},  {'X', '1', kNoBit, kDirRead},  {'W', '0', kNoBit, kDirWrite},
    {'W', '0', kNoBit, kDirRead},  {'W', '1', kNoBit, kDirRead},
};
constexpr size_t kShapeCount = sizeof(kShapes) / sizeof(kShapes[0]);

// The faults drawn for the next request now and then, with the lengths that go with them.
Fault DrawFault(Rng& rng) {
    static const Fault::Kind kKinds[] = {Fault::CloseMidAnswer, Fault::Late,      Fault::Stale,
                                         Fault::Garbage,        Fault::Exception, Fault::Silent};
    static const uint8_t kCodes[] = {1, 2, 3, 4, 6};
    Fault f;
    f.kind = kKinds[rng.Below(6)];
    switch (f.kind) {
        case Fault::CloseMidAnswer:
            f.nBytes = int(rng.Below(12));
            break;
        case Fault::Stale:
            f.nBytes = int(9 + rng.Below(260 - 9 + 1));
            break;
        case Fault::Garbage:
            f.nBytes = int(1 + rng.Below(260));
            break;
        case Fault::Exception:
            f.nCode = kCodes[rng.Below(5)];
            break;
        default:
            break;
    }
    return f;
}

void Worker::Run() {
    Rng rng{nSeed};
    std::vector<uint16_t> v;
    if (pDev->Open() != 1 || !pDev->Connected())
        ++pTally->nReconnects; // the first operation's failure reopens it
    const uint64_t nOps0 = pTally->nOps;
    bool bStarted = false;
    while (Clock::now() < tEnd) {
        OneOp(rng, v);
        if (!bStarted && pTally->nOps > nOps0) {
            bStarted = true;
            ++*pStarted;
        }
    }
    pTally->nOpsOfHalf[bDelta ? 0 : 1] += pTally->nOps - nOps0;
}

void Worker::OneOp(Rng& rng, std::vector<uint16_t>& v) {
    const OpShape s = kShapes[rng.Below(kShapeCount)];
    const uint8_t nBit = s.nBit == kNoBit ? kNoBit : uint8_t(rng.Below(16));
    int32_t nCount = int32_t(1 + (rng.Below(2) ? rng.Below(24) : rng.Below(kMaxCount)));
    // The start in the host's numbering, within the device's own units.
    const bool bCounters = s.cArea == 'H' && bDelta;
    const bool bCoilWords = s.cAccess != 'X' && (s.cArea == '0' || s.cArea == '1');
    const bool bCoils = s.cAccess == 'X' && std::strchr("015F", s.cArea);
    const bool bBitIndex = s.cAccess != 'X' && nBit != kNoBit;
    uint32_t nAddr; // the tag's address number
    if (bCoils) {
        nAddr = uint32_t(nIndex) * kCoilsPer + rng.Below(kCoilsPer - uint32_t(nCount));
    } else if (bCoilWords) {
        const uint32_t nWords = kCoilsPer / 16;
        nCount = nCount > int32_t(nWords) / 2 ? int32_t(nWords) / 2 : nCount;
        nAddr = uint32_t(nIndex) * nWords + rng.Below(nWords - uint32_t(nCount));
    } else if (bCounters) {
        const uint32_t nWords = 2 * kCountersPer;
        if (!bBitIndex && uint32_t(nCount) + 2 > nWords)
            nCount = int32_t(nWords) - 2;
        const uint32_t nUsed = bBitIndex ? uint32_t(nBit + nCount + 15) / 16 : uint32_t(nCount);
        nAddr = kCounterBase + uint32_t(nIndex) * nWords + rng.Below(nWords - nUsed);
    } else {
        const uint32_t nFirst = kHoldingBase + uint32_t(nIndex) * kHoldingPer;
        const uint32_t nSpan =
            s.cAccess == 'X' || bBitIndex ? uint32_t(nBit + nCount) / 16 + 2 : uint32_t(nCount) + 2;
        nAddr = nFirst + 1 + rng.Below(kHoldingPer - nSpan - 2);
        if (s.cAccess == 'X' && nBit == kNoBit)
            nAddr *= 16; // a bit address
    }
    HostTag tag = {s.cAccess, s.cArea, nBit, 0, 0, 0, 0, nAddr};
    const Transfer x = {s.cAccess, s.cArea, nBit, bDelta, TranslateTag(tag), nCount, s.nDir};
    if (!Accepts(x) || !NamedUnits(x, units))
        return; // no such transfer in the shapes above
    DeviceView shadow = pShadow->View();

    if (rng.Below(10) == 0) {
        const Fault f = DrawFault(rng);
        pProxy->Then(f);
        ++pQueued[f.kind];
    }
    const char szArea[3] = {'A', s.cArea, 0};
    const uint64_t nMb = pDev->Tag(s.cAccess, szArea, nAddr, nBit);
    const uint16_t nCanary = 0xA5A5;
    v.assign(size_t(nCount), nCanary);
    old.resize(units.size());
    for (size_t i = 0; i < units.size(); ++i)
        old[i] = shadow.Value(units[i]);
    if (s.nDir == kDirWrite)
        for (uint16_t& w : v)
            w = s.cAccess == 'X' || bBitIndex ? uint16_t(rng.Below(2)) : uint16_t(rng.Next());

    const int32_t nSends0 = pDev->Sends();
    const int32_t nTimeouts0 = pDev->RecvTimeouts();
    const Clock::time_point t0 = Clock::now();
    const int32_t r = s.nDir == kDirWrite ? pDev->Write(nMb, v.data(), nCount)
                                          : pDev->Read(nMb, v.data(), nCount);
    const double dMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // The most receives of the call that may run out of time: for every request it sent (each
    // attempt sends its own; one at least) the first receive and, per frame of another exchange
    // it may pass over (one per attempt, and one per further request under way), a receive and
    // a drain. The count holds on any machine; the call's duration is held against ten times as
    // many receive time-outs, which only a hang crosses.
    const int nSends = pDev->Sends() - nSends0;
    const int nTimeouts = pDev->RecvTimeouts() - nTimeouts0;
    const int nSkips = kAttempts + (bDelta ? kDeltaHalfPending - 1 : 0);
    const int nAllowed = (nSends > 1 ? nSends : 1) * (1 + 2 * nSkips);
    if (nTimeouts > nAllowed)
        ++pTally->nOverReceives;
    if (nTimeouts > pTally->nMostTimeouts) {
        pTally->nMostTimeouts = nTimeouts;
        pTally->nAllowedOfMost = nAllowed;
    }
    const double dBound = 10.0 * nAllowed * kRecvTimeoutMs;
    if (dMs > pTally->dMaxCallMs) {
        pTally->dMaxCallMs = dMs;
        pTally->dBoundOfMaxMs = dBound;
    }
    if (dMs > dBound)
        ++pTally->nOverBound;
    if (dMs / dBound > pTally->dMaxShare)
        pTally->dMaxShare = dMs / dBound;
    ++pTally->nOps;
    pTally->nValuesMoved += uint64_t(nCount);

    char b[200];
    if (s.nDir == kDirRead) {
        for (size_t i = 0; i < units.size(); ++i) {
            const uint16_t nWant = shadow.Value(units[i]);
            if (v[i] == nWant || (r != 1 && v[i] == nCanary))
                continue;
            std::snprintf(b, sizeof(b),
                          "read '%c' %s %u bit %u, value %zu: %s holds 0x%04X, got 0x%04X",
                          s.cAccess, szArea, unsigned(nAddr), unsigned(nBit), i,
                          DescribeUnit(units[i]).c_str(), unsigned(nWant), unsigned(v[i]));
            Wrong(pTally->nWrongDelivered, b);
        }
    } else if (r == 1) {
        for (size_t i = 0; i < units.size(); ++i)
            shadow.Store(units[i], v[i]);
    } else {
        // A request sent is a request sent: the device may still carry out one that the driver
        // gave up on. The host closes the link, the proxy carries what came before the close to
        // the end, and then each named unit holds its old value or the one given.
        pDev->Close();
        if (!pProxy->WaitClientsDone(2 * kWaitBoundMs)) // beyond the proxy's own longest wait
            ++pTally->nProxyBehind;
        const DeviceView device = pImage->View();
        for (size_t i = 0; i < units.size(); ++i) {
            const DevUnit& u = units[i];
            const uint16_t nNew =
                u.kind == DevUnit::Bit || u.kind == DevUnit::Coil ? uint16_t(v[i] ? 1 : 0) : v[i];
            const uint16_t nHas = device.Value(u);
            // a word of coils is sixteen units: each coil as it was or as given
            const uint16_t nDiffers = u.kind == DevUnit::CoilWord
                                          ? uint16_t((nHas ^ old[i]) & (nHas ^ nNew))
                                          : uint16_t(nHas != old[i] && nHas != nNew);
            if (nDiffers) {
                std::snprintf(b, sizeof(b),
                              "failed write '%c' %s %u, value %zu: %s holds 0x%04X, neither "
                              "0x%04X nor 0x%04X",
                              s.cAccess, szArea, unsigned(nAddr), i, DescribeUnit(u).c_str(),
                              unsigned(nHas), unsigned(old[i]), unsigned(nNew));
                Wrong(pTally->nWrongInMemory, b);
            }
            shadow.Store(u, nHas);
        }
    }
    if (r != 1) {
        // the host's recovery: a moment's pause, then close and open
        ++pTally->nFailed;
        ++pTally->nReconnects;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pDev->Reconnect();
    }
}

// The whole memory read back with libmodbus, compared with the shadow word by word and coil by
// coil; the counters through raw requests of their own form. Returns the differences; the first
// in pWhere.
uint64_t CompareWithDevice(uint16_t nPort, const DeviceImage& shadow, const DeviceView& image,
                           std::string* pWhere) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", nPort);
    if (ctx) // the connect and every answer: libmodbus's half a second is short on a busy machine
        modbus_set_response_timeout(ctx, uint32_t(kWaitBoundMs / 1000), 0);
    if (!ctx || modbus_connect(ctx) != 0) {
        if (ctx)
            modbus_free(ctx);
        *pWhere = "cannot connect to the simulator";
        return 1;
    }
    uint64_t nDiff = 0;
    char b[160];
    auto differ = [&](const char* pszWhat, uint32_t i, uint32_t nHas, uint32_t nWant) {
        if (nDiff++ == 0) {
            std::snprintf(b, sizeof(b), "%s 0x%04X holds 0x%X, the shadow 0x%X", pszWhat,
                          unsigned(i), unsigned(nHas), unsigned(nWant));
            *pWhere = b;
        }
    };
    std::vector<uint16_t> regs(125);
    std::vector<uint8_t> bits(2000);
    for (uint32_t a = 0; a < kTableUnits; a += 125) {
        const int n = int(kTableUnits - a < 125 ? kTableUnits - a : 125);
        // Function 3 from 0xFC00 reads the counters: the holding registers there, which no
        // device names, are read from the image.
        const int nHolding = a >= kCounterBase           ? 0
                             : int(kCounterBase - a) < n ? int(kCounterBase - a)
                                                         : n;
        if (nHolding && modbus_read_registers(ctx, int(a), nHolding, regs.data()) != nHolding)
            differ("holding register read failed at", a, 0, 0);
        else
            for (int i = 0; i < n; ++i) {
                const uint16_t nHas =
                    i < nHolding ? regs[size_t(i)] : image.pHolding[a + uint32_t(i)];
                if (nHas != shadow.holding[a + uint32_t(i)])
                    differ("holding register", a + uint32_t(i), nHas,
                           shadow.holding[a + uint32_t(i)]);
            }
        if (modbus_read_input_registers(ctx, int(a), n, regs.data()) != n)
            differ("input register read failed at", a, 0, 0);
        else
            for (int i = 0; i < n; ++i)
                if (regs[size_t(i)] != shadow.inputRegs[a + uint32_t(i)])
                    differ("input register", a + uint32_t(i), regs[size_t(i)],
                           shadow.inputRegs[a + uint32_t(i)]);
    }
    for (uint32_t a = 0; a < kTableUnits; a += 2000) {
        const int n = int(kTableUnits - a < 2000 ? kTableUnits - a : 2000);
        if (modbus_read_bits(ctx, int(a), n, bits.data()) != n)
            differ("coil read failed at", a, 0, 0);
        else
            for (int i = 0; i < n; ++i)
                if (bits[size_t(i)] != shadow.coils[a + uint32_t(i)])
                    differ("coil", a + uint32_t(i), bits[size_t(i)], shadow.coils[a + uint32_t(i)]);
        if (modbus_read_input_bits(ctx, int(a), n, bits.data()) != n)
            differ("discrete input read failed at", a, 0, 0);
        else
            for (int i = 0; i < n; ++i)
                if (bits[size_t(i)] != shadow.inputs[a + uint32_t(i)])
                    differ("discrete input", a + uint32_t(i), bits[size_t(i)],
                           shadow.inputs[a + uint32_t(i)]);
    }
    // Counters: function 3 from 0xFC00, the quantity in counters, each high word first.
    for (uint32_t c = 0; c < kCounters; c += 31) {
        const uint32_t n = kCounters - c < 31 ? kCounters - c : 31;
        const uint32_t a = kCounterBase + c;
        uint8_t req[] = {1, 3, uint8_t(a >> 8), uint8_t(a), 0, uint8_t(n)};
        uint8_t ans[MODBUS_TCP_MAX_ADU_LENGTH];
        if (modbus_send_raw_request(ctx, req, sizeof(req)) < 0 ||
            modbus_receive_confirmation(ctx, ans) != int(7 + 2 + 4 * n) || ans[8] != 4 * n) {
            differ("counter read failed at", a, 0, 0);
            continue;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* p = ans + 9 + 4 * i;
            const uint32_t nHas = uint32_t(p[0] << 8 | p[1]) << 16 | uint32_t(p[2] << 8 | p[3]);
            if (nHas != shadow.counters[c + i])
                differ("counter", a + i, nHas, shadow.counters[c + i]);
        }
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return nDiff;
}

TEST(Soak, TenDevicesThroughFaultsAndRestarts) {
#if !defined(MB_PLCSIM_PATH)
    GTEST_SKIP() << "plcsim is not built";
#else
    const double dSeconds = EnvSeconds();
    const uint32_t nSeed = EnvSeed();
    std::printf("soak: seed %u, %.0f s, %d devices\n", unsigned(nSeed), dSeconds, kDevices);
    std::fflush(stdout);

    TempDir dir;
    ASSERT_TRUE(dir.WriteRegMap(SoakMapXml()));
    const std::string image = dir.Path("plcsim.image");
    ImageView view;
    ASSERT_TRUE(view.Map(image));

    // The device's memory seeded at random, the shadow equal to it.
    auto shadow = std::make_unique<DeviceImage>();
    {
        Rng rng{nSeed * 2654435761u + 7};
        DeviceView d = view.View();
        for (uint32_t i = 0; i < kTableUnits; ++i) {
            const uint32_t r = rng.Next();
            d.pHolding[i] = uint16_t(r);
            d.pInputRegs[i] = uint16_t(r >> 16);
            d.pCoils[i] = uint8_t(r >> 5 & 1);
            d.pInputs[i] = uint8_t(r >> 9 & 1);
        }
        for (uint32_t i = 0; i < kCounters; ++i)
            d.pCounters[i] = rng.Next();
        shadow->CopyFrom(d);
    }

    Simulator sim(image);
    ASSERT_TRUE(sim.Start(MB_PLCSIM_PATH, 0)) << MB_PLCSIM_PATH;
    std::vector<std::unique_ptr<FaultProxy>> proxies;
    for (int i = 0; i < kDevices; ++i) {
        proxies.emplace_back(new FaultProxy(sim.Port()));
        ASSERT_TRUE(proxies.back()->Start());
    }

    std::vector<Tally> tallies(kDevices);
    std::atomic<uint64_t> aQueued[Fault::kKinds] = {};
    std::atomic<int> nRestarts{0};
    std::atomic<bool> bRestartFailed{false};
    int nInitFailed = 0;
    std::unique_ptr<QuietStdout> quiet(new QuietStdout);
    const Clock::time_point tStart = Clock::now();

    // The simulator killed and started again on its port, about eight times a half.
    const double dInterval = dSeconds / 16 < 0.5 ? 0.5 : (dSeconds / 16 > 20 ? 20 : dSeconds / 16);
    std::atomic<bool> bChaos{true};
    std::atomic<long> nRssWarm{0};
    std::atomic<int> nStarted{0};
    std::thread chaos([&] {
        Rng rng{nSeed ^ 0xC4A05u};
        while (bChaos) {
            // Once every device works and a tenth of the run has warmed everything up.
            if (!nRssWarm && nStarted >= kDevices &&
                Clock::now() - tStart > std::chrono::milliseconds(long(dSeconds * 100)))
                nRssWarm = RssKb();
            const auto tNext =
                Clock::now() + std::chrono::milliseconds(long(dInterval * (500 + rng.Below(1000))));
            while (bChaos && Clock::now() < tNext)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!bChaos)
                break;
            sim.Stop(SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng.Below(200)));
            if (!sim.Start(MB_PLCSIM_PATH, sim.Port()))
                bRestartFailed = true;
            ++nRestarts;
        }
    });

    for (int nHalf = 0; nHalf < 2; ++nHalf) {
        const bool bDelta = nHalf == 0;
        std::vector<std::unique_ptr<HostDevice>> devs;
        for (int i = 0; i < kDevices; ++i) {
            devs.emplace_back(new HostDevice(dir.Dir(), proxies[size_t(i)]->Port(), kAttempts,
                                             kRecvTimeoutMs, i));
            HostDevice& d = *devs.back();
            std::memset(d.Dev().szPlcType, 0, sizeof(d.Dev().szPlcType));
            std::strncpy(d.Dev().szPlcType, bDelta ? kDeltaType : kPlainType,
                         sizeof(d.Dev().szPlcType) - 1);
            if (d.Init() != 1)
                ++nInitFailed;
        }
        // Each half has its time from its own start: a first half that ran over on a slow
        // machine takes nothing from the second.
        const Clock::time_point tEnd =
            Clock::now() + std::chrono::milliseconds(long(dSeconds * 1000 / 2));
        std::vector<Worker> workers;
        for (int i = 0; i < kDevices; ++i)
            workers.push_back({i,
                               devs[size_t(i)].get(),
                               proxies[size_t(i)].get(),
                               shadow.get(),
                               &view,
                               bDelta,
                               nSeed * 7919u + uint32_t(i) * 104729u + uint32_t(nHalf),
                               tEnd,
                               &tallies[size_t(i)],
                               &nStarted,
                               aQueued,
                               {},
                               {}});
        std::vector<std::thread> threads;
        for (Worker& w : workers)
            threads.emplace_back(&Worker::Run, &w);
        for (std::thread& t : threads)
            t.join();
        devs.clear(); // close and release
    }
    bChaos = false;
    chaos.join();
    for (auto& p : proxies)
        p->Stop();
    const long nRssEnd = RssKb();
    const long nRssStart = nRssWarm ? nRssWarm.load() : nRssEnd;
    quiet.reset();

    // The memory at the end, read back directly.
    std::string where;
    uint64_t nDiff = 1;
    for (int i = 0; i < 3 && nDiff; ++i) // the simulator may only just have been started again
        nDiff = CompareWithDevice(sim.Port(), *shadow, view.View(), &where);
    sim.Stop(SIGTERM);

    Tally sum;
    std::string firstWrong;
    std::printf("soak: %.1f s, %d restarts of the simulator\n",
                std::chrono::duration<double>(Clock::now() - tStart).count(), nRestarts.load());
    for (int i = 0; i < kDevices; ++i) {
        const Tally& t = tallies[size_t(i)];
        std::printf(
            "  device %d: %llu + %llu operations (%llu values), %llu failed, %llu reopened, "
            "max call %.0f ms of %.0f ms, at most %d receives out of time of %d, %d "
            "requests, %d connections\n",
            i, (unsigned long long)t.nOpsOfHalf[0], (unsigned long long)t.nOpsOfHalf[1],
            (unsigned long long)t.nValuesMoved, (unsigned long long)t.nFailed,
            (unsigned long long)t.nReconnects, t.dMaxCallMs, t.dBoundOfMaxMs, t.nMostTimeouts,
            t.nAllowedOfMost, proxies[size_t(i)]->Requests(), proxies[size_t(i)]->Connections());
        sum.nOps += t.nOps;
        sum.nFailed += t.nFailed;
        sum.nWrongDelivered += t.nWrongDelivered;
        sum.nWrongInMemory += t.nWrongInMemory;
        sum.nOverBound += t.nOverBound;
        sum.nOverReceives += t.nOverReceives;
        sum.nProxyBehind += t.nProxyBehind;
        if (t.dMaxCallMs > sum.dMaxCallMs) {
            sum.dMaxCallMs = t.dMaxCallMs;
            sum.dBoundOfMaxMs = t.dBoundOfMaxMs;
        }
        sum.dMaxShare = t.dMaxShare > sum.dMaxShare ? t.dMaxShare : sum.dMaxShare;
        if (firstWrong.empty())
            firstWrong = t.firstWrong;
    }
    static const char* const kFaultNames[Fault::kKinds] = {
        "pass",    "exception", "close mid-answer",     "close at request",
        "late",    "garbage",   "wrong transaction id", "wrong protocol",
        "silence", "dribble",   "stale of any length"};
    std::printf("  faults injected (queued / met by a request):");
    for (int k = 1; k < Fault::kKinds; ++k) {
        int nApplied = 0;
        for (auto& p : proxies)
            nApplied += p->Applied(Fault::Kind(k));
        if (aQueued[k] || nApplied)
            std::printf(" %s %llu/%d,", kFaultNames[k], (unsigned long long)aQueued[k].load(),
                        nApplied);
    }
    std::printf(" restarts %d\n", nRestarts.load());
    std::printf("  wrong values delivered %llu, wrong in memory %llu (after failed writes) + %llu "
                "(at the end)\n  calls with more receives out of time than they allow %llu, "
                "calls over their bound %llu, longest call %.0f ms (its bound %.0f ms), the most "
                "of its bound a call took %.0f %%\n",
                (unsigned long long)sum.nWrongDelivered, (unsigned long long)sum.nWrongInMemory,
                (unsigned long long)nDiff, (unsigned long long)sum.nOverReceives,
                (unsigned long long)sum.nOverBound, sum.dMaxCallMs, sum.dBoundOfMaxMs,
                100 * sum.dMaxShare);
#if MB_SOAK_ASAN
    (void)nRssStart, (void)nRssEnd;
    const int nLeaks = __lsan_do_recoverable_leak_check();
    std::printf("  LeakSanitizer: %s\n", nLeaks ? "leaks" : "no leaks");
    EXPECT_EQ(0, nLeaks);
#else
    std::printf("  resident memory %ld KiB once every device worked and a tenth of the run had "
                "passed, %ld KiB at the end\n",
                nRssStart, nRssEnd);
    // Nothing grows with the operations: the devices' memory is all taken at their start.
    EXPECT_LE(nRssEnd, nRssStart + 4096);
#endif
    EXPECT_EQ(0, nInitFailed);
    EXPECT_FALSE(bRestartFailed);
    EXPECT_EQ(0u, sum.nWrongDelivered) << firstWrong;
    EXPECT_EQ(0u, sum.nWrongInMemory) << firstWrong;
    EXPECT_EQ(0u, nDiff) << where;
    EXPECT_EQ(0u, sum.nProxyBehind) << "failed writes judged before the proxy had carried them";
    EXPECT_EQ(0u, sum.nOverReceives);
    EXPECT_EQ(0u, sum.nOverBound);
    for (int i = 0; i < kDevices; ++i) {
        EXPECT_GT(tallies[size_t(i)].nOpsOfHalf[0], 0u) << "device " << i << ", first half";
        EXPECT_GT(tallies[size_t(i)].nOpsOfHalf[1], 0u) << "device " << i << ", second half";
    }
#endif
}

} // namespace

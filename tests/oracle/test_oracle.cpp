// The oracle of the data path: the walk over the matrix of access letters, area letters, bit
// indexes, the Delta flag, even and odd starts, counts, MaxReadLen and calculation modes, each
// transfer judged against the shadow, in full on the stream link and a sample of it on each other
// host link model; the fault menu on each link model; the cases of the faults that the oracle was
// built to find; and its randomized form, which make soak runs for longer (SOAK_SECONDS,
// SOAK_SEED, SOAK_TWO_FAULTS).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "tests/oracle/oracle.h"

namespace {

constexpr char kAccessLetters[] = {'W', 'X', 'D', 'B'};
// the map's letters, the high-first register areas (WordOrder) among them, then one that no
// operation knows
constexpr char kAreaLetters[] = {
    '0', '1', '3', '4', '5', '6', 'F', 'G', 'H', 'R', kHighFirstInput, kHighFirstHolding, 'Z'};
constexpr uint32_t kKnownAreaLetters = sizeof(kAreaLetters) - 1;
constexpr uint8_t kBitIndexes[] = {kNoBit, 0, 7, 15};
constexpr uint8_t kMaxReadLens[] = {0, 1, 2, 7, 8, 50, 125, 127};
constexpr uint8_t kMaxPendings[] = {1, 2, 8, 16};
constexpr int32_t kMaxCount = 300;
// Reproductions printed in full; further findings are only counted.
constexpr size_t kReproductions = 24;

// Counts dense around the chunk and pair boundaries of a MaxReadLen, the 16-bit words, the
// protocol's quantities and the largest frames; every count of the walk comes from it or from
// the sweep over 1 to 300.
std::vector<int32_t> CountMenu(uint8_t nMaxReadLen) {
    const int32_t l = nMaxReadLen > 1 ? nMaxReadLen : 1;
    const int32_t p = nMaxReadLen > 2 ? nMaxReadLen & ~1 : 2;
    std::vector<int32_t> v = {1,         2,     3,         4,     5,   l - 1, l,         l + 1,
                              2 * l - 1, 2 * l, 2 * l + 1, p - 1, p,   p + 1, 2 * p - 1, 2 * p + 1,
                              15,        16,    17,        31,    32,  33,    122,       123,
                              124,       125,   126,       127,   128, 129,   200,       253,
                              254,       255,   256,       257,   299, 300};
    v.erase(std::remove_if(v.begin(), v.end(), [](int32_t n) { return n < 1 || n > kMaxCount; }),
            v.end());
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// Bit-index writes below a MaxReadLen of 7 go out a few bits a request, each a read and a
// write: every boundary of their chunks and registers shows within 48 bits, so larger counts are
// folded into 1 to 48 but in one cell of eight, which keeps the walk to seconds.
int32_t FoldedCount(const OracleCase& c, int32_t nCount, uint32_t nCell) {
    OracleCase w = c;
    w.nDir = kDirWrite;
    w.nCount = nCount;
    if (c.nMaxReadLen >= 7 || nCount <= 48 || nCell % 8 == 0 || !IsBitIndexWrite(ShapeOf(w)))
        return nCount;
    return 1 + (nCount - 1) % 48;
}

// Findings of a run: counted by kind and by the features of their cell; the first of each
// feature set kept with its reproduction, shrunk to the smallest count that still shows it.
class Findings {
  public:
    void Add(Oracle& o, const OracleCase& c, const Finding& f, const std::string& repro) {
        ++nTotal_;
        ++aByKind_[f.kind];
        char b[240];
        std::snprintf(b, sizeof(b), "%-32s %s '%c' area '%c' bit %-4s Delta %d mode %u %s %s %s",
                      FindingName(f.kind), c.nDir == kDirWrite ? "write" : "read ", c.cAccess,
                      c.cArea, c.nBit == kNoBit ? "none" : std::to_string(c.nBit).c_str(),
                      c.bDelta ? 1 : 0, unsigned(c.nMode), c.nStart & 1 ? "odd" : "even",
                      LinkModelName(c.model), FaultName(c.fault.kind));
        int& n = bySignature_[b];
        if (n++ == 0 && repros_.size() < kReproductions)
            repros_.push_back(Shrink(o, c, f, repro));
    }
    size_t Total() const { return nTotal_; }
    void Print() const {
        if (!nTotal_)
            return;
        std::printf("oracle findings: %zu\n", nTotal_);
        for (int k = 0; k < Finding::kKinds; ++k)
            if (aByKind_[k])
                std::printf("  %6zu %s\n", aByKind_[k], FindingName(Finding::Kind(k)));
        std::printf("by cell (%zu kinds of cell):\n", bySignature_.size());
        std::vector<std::pair<int, std::string>> v;
        for (const auto& e : bySignature_)
            v.push_back({e.second, e.first});
        std::sort(v.begin(), v.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        for (size_t i = 0; i < v.size() && i < 80; ++i)
            std::printf("  %6d %s\n", v[i].first, v[i].second.c_str());
        if (v.size() > 80)
            std::printf("  ... %zu more kinds of cell\n", v.size() - 80);
        for (const std::string& r : repros_)
            std::printf("reproduction: %s", r.c_str());
    }

  private:
    // The same case with the smallest count that fails in the same way.
    static std::string Shrink(Oracle& o, const OracleCase& c, const Finding& f,
                              const std::string& repro) {
        for (int32_t n = 1; n < c.nCount; ++n) {
            OracleCase s = c;
            s.nCount = n;
            if (s.nDir == kDirWrite)
                s.values.resize(size_t(n));
            Finding g;
            std::string r;
            if (!o.Step(s, &g, &r) && g.kind == f.kind)
                return r;
        }
        return repro;
    }
    size_t nTotal_ = 0;
    size_t aByKind_[Finding::kKinds] = {};
    std::map<std::string, int> bySignature_;
    std::vector<std::string> repros_;
};

// The write of the case and the read of what it wrote; a read of its own where the area takes
// no write, and after a bit-index write a read of as many words as the count.
void RunCase(Oracle& o, OracleCase& c, bool bOdd, bool bTableEnd, OracleRng& rng, Findings& found) {
    RunCaseSteps(o, c, bOdd, bTableEnd, rng,
                 [&](const OracleCase& s, const Finding& f, const std::string& repro) {
                     found.Add(o, s, f, repro);
                 });
}

// The driver prints a line for every failed read; the oracle's own figures come afterwards.
class QuietDriver {
  public:
    QuietDriver() { testing::internal::CaptureStdout(); }
    ~QuietDriver() { Release(); }
    void Release() {
        if (bQuiet_)
            testing::internal::GetCapturedStdout();
        bQuiet_ = false;
    }

  private:
    bool bQuiet_ = true;
};

double SecondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The walk over the matrix of every access letter, area letter, bit index, Delta flag, start
// parity, MaxReadLen and calculation mode (11264 cells), with the options MaskWrite and
// MaxPending (1, 2, 8, 16) spread over them, each cell with three counts: two in turn from the
// count menu of its MaxReadLen (per area letter, so that each area meets every count of the
// menu), one from a sweep over 1 to 300. Of the starts one in six lies just below the end of
// the table where that fits. On the link model given, with one cell in nEvery: in each block of
// the cells of one access and area letter the cell taken moves on by one, so that the sample
// meets every letter pair at every bit index and parity; the attempts (1 to 3) are spread over
// the cells with the options.
uint32_t Walk(Oracle& o, Findings& found, LinkModel model, uint32_t nEvery) {
    OracleRng rng{0x5EED0001u + uint32_t(model)};
    std::map<int, size_t> menuAt; // next menu entry per MaxReadLen and area letter
    uint32_t nSweep = 0, nCells = 0, nTaken = 0;
    for (const uint32_t nMode : {0u, 1u})
        for (const uint8_t nMaxReadLen : kMaxReadLens) {
            const std::vector<int32_t> menu = CountMenu(nMaxReadLen);
            for (const bool bDelta : {false, true})
                for (const char cAccess : kAccessLetters)
                    for (const char cArea : kAreaLetters)
                        for (const uint8_t nBit : kBitIndexes)
                            for (const bool bOdd : {false, true}) {
                                ++nCells;
                                if ((nCells + nCells / 8) % nEvery != 0)
                                    continue;
                                ++nTaken;
                                OracleCase c = {};
                                c.cAccess = cAccess;
                                c.cArea = cArea;
                                c.nBit = nBit;
                                c.bDelta = bDelta;
                                c.nMode = nMode;
                                c.nMaxReadLen = nMaxReadLen;
                                c.bDwordRange = cAccess == 'D' && (nCells & 2);
                                c.bHighByte = (nCells >> 2) & 1;
                                c.model = model;
                                // the PLC type's options, spread over the cells by a hash
                                const uint32_t h = nCells * 2654435761u;
                                c.bMaskWrite = (h >> 28) & 1;
                                c.nMaxPending = kMaxPendings[(h >> 24) % 4];
                                c.nAttempts = model == LinkModel::Stream ? 1 : 1 + (h >> 16) % 3;
                                size_t& at = menuAt[nMaxReadLen * 256 + cArea];
                                const int32_t aCounts[3] = {
                                    menu[at++ % menu.size()], menu[at++ % menu.size()],
                                    int32_t(1 + (nSweep++ * 7) % kMaxCount)};
                                for (const int32_t nCount : aCounts) {
                                    c.nCount = FoldedCount(c, nCount, nCells);
                                    RunCase(o, c, bOdd, rng.Below(6) == 0, rng, found);
                                }
                            }
        }
    return nTaken;
}

void ExpectWalkClean(LinkModel model, uint32_t nEvery) {
    const auto t0 = std::chrono::steady_clock::now();
    Oracle o(0x0A11CE5u);
    Findings found;
    QuietDriver quiet;
    const uint32_t nCells = Walk(o, found, model, nEvery);
    quiet.Release();
    std::string where;
    const bool bSame = o.DeviceMatchesShadow(&where);
    std::printf("oracle walk on the %s model: %u cells, %llu transfers, %llu requests, %.2f s\n",
                LinkModelName(model), nCells, (unsigned long long)o.Transfers(),
                (unsigned long long)o.Requests(), SecondsSince(t0));
    found.Print();
    EXPECT_EQ(0u, found.Total()) << LinkModelName(model);
    EXPECT_TRUE(bSame) << "the device differs from the shadow at " << where;
}

// Every cell on the stream model, a sample of one in eight on each of the others.
TEST(Oracle, TheMatrix) {
    ExpectWalkClean(LinkModel::Stream, 1);
}

TEST(Oracle, TheMatrixOnEachLinkModel) {
    for (const LinkModel m : kAllLinkModels)
        if (m != LinkModel::Stream)
            ExpectWalkClean(m, 8);
}

// A fault of the menu, drawn: its place among the transfer's requests (the first, the second,
// the last of the first window and the first of the next, the last of the transfer and the one
// before it), with bTwo one time in four a second fault on the request after it, how many
// sendings it hits
// (the first, or every one), its exception code (mostly the answer's own byte count, which an
// exception's two bytes can pass for) and its size.
OracleFault DrawFault(OracleFault::Kind k, const OracleCase& c, OracleRng& rng, bool bTwo = false) {
    OracleFault f;
    f.kind = k;
    const int16_t aChunks[6] = {0, 1, int16_t(c.nMaxPending - 1), int16_t(c.nMaxPending), -1, -2};
    f.nChunk = aChunks[rng.Below(6)];
    f.nTimes = rng.Below(3) ? 1 : OracleFault::kEvery;
    if (bTwo && rng.Below(4) == 0)
        f.after = OracleFault::Kind(1 + rng.Below(OracleFault::kKinds - 1));
    static const uint8_t kCodes[] = {1, 2, 3, 4, 6, 10, 11};
    f.nCode = rng.Below(2) ? 0 : kCodes[rng.Below(sizeof(kCodes))];
    switch (k) {
        case OracleFault::Short:
            f.nArg = uint8_t(1 + rng.Below(rng.Below(2) ? 4 : 12));
            break;
        case OracleFault::Garbage:
            f.nArg = uint8_t(1 + rng.Below(18));
            break;
        case OracleFault::ExceptionThenBytes:
            f.nArg = uint8_t(1 + rng.Below(30));
            break;
        case OracleFault::SendShort:
            f.nArg = uint8_t(rng.Below(8));
            break;
        default:
            break;
    }
    return f;
}

// A case for the fault menu: reads of several chunks (a small MaxReadLen, two to six chunks),
// mostly without a bit index, and sometimes of one chunk.
OracleCase DrawFaultCase(LinkModel model, OracleRng& rng) {
    static const uint8_t kLens[] = {1, 2, 3, 7, 8, 50, 125};
    static const uint8_t kPendings[] = {1, 2, 3, 4, 8};
    OracleCase c = {};
    c.cAccess = kAccessLetters[rng.Below(4)];
    c.cArea = kAreaLetters[rng.Below(kKnownAreaLetters)]; // every letter the map knows
    c.nBit = rng.Below(4) ? kNoBit : kBitIndexes[1 + rng.Below(3)];
    c.bDelta = rng.Below(4) == 0;
    c.nMode = rng.Below(2);
    c.nMaxReadLen = kLens[rng.Below(sizeof(kLens))];
    c.bDwordRange = rng.Below(2);
    c.bHighByte = rng.Below(2);
    c.bMaskWrite = rng.Below(2);
    c.nMaxPending = kPendings[rng.Below(sizeof(kPendings))];
    c.model = model;
    c.nAttempts = int32_t(1 + rng.Below(3));
    const int32_t nChunks = rng.Below(5) ? int32_t(2 + rng.Below(5)) : 1;
    c.nCount = nChunks * c.nMaxReadLen - int32_t(rng.Below(c.nMaxReadLen));
    if (c.cAccess == 'X')
        c.nCount = int32_t(1 + rng.Below(rng.Below(2) ? 40 : 300));
    if (c.nCount > kMaxCount)
        c.nCount = kMaxCount;
    if (c.nCount < 1)
        c.nCount = 1;
    return c;
}

// The fault menu on each link model: every kind of fault on reads and writes of every access
// and area letter, aimed at chosen requests of the transfer. Each read is judged against the
// same read one request at a time under the same fault on the same request, each transfer on
// its own rules, and the transfer after it on the same device must succeed.
TEST(Oracle, TheFaultMenuOnEachLinkModel) {
    constexpr int kCasesPerKind = 200;
    const auto t0 = std::chrono::steady_clock::now();
    for (const LinkModel m : kAllLinkModels) {
        Oracle o(0xFA017u + uint32_t(m));
        Findings found;
        OracleRng rng{0xFA0170u + uint32_t(m)};
        QuietDriver quiet;
        for (int k = 1; k < OracleFault::kKinds; ++k)
            for (int i = 0; i < kCasesPerKind; ++i) {
                OracleCase c = DrawFaultCase(m, rng);
                c.fault = DrawFault(OracleFault::Kind(k), c, rng);
                c.fault.nSkip = KnownToFail(c);
                RunFaultSteps(o, c, rng.Below(2), rng,
                              [&](const OracleCase& s, const Finding& f, const std::string& repro) {
                                  found.Add(o, s, f, repro);
                              });
            }
        quiet.Release();
        std::string where;
        const bool bSame = o.DeviceMatchesShadow(&where);
        std::printf("oracle fault menu on the %s model: %llu transfers, %llu requests, %.2f s\n",
                    LinkModelName(m), (unsigned long long)o.Transfers(),
                    (unsigned long long)o.Requests(), SecondsSince(t0));
        found.Print();
        EXPECT_EQ(0u, found.Total()) << LinkModelName(m);
        EXPECT_TRUE(bSame) << "the device differs from the shadow at " << where;
    }
}

// One case for each way in which transfers were found to touch other registers than the host
// named, as the host met them.
struct KnownCase {
    const char* pszWhat;
    char cAccess;
    char cArea;
    uint8_t nBit;
    bool bDelta;
    uint8_t nMaxReadLen;
    uint32_t nStart;
    int32_t nDir;
    std::vector<uint16_t> values; // a write; else a read of nCount
    int32_t nCount;
};

const std::vector<uint16_t> kSixteenOnes(16, 1);

std::vector<uint16_t> Alternating(size_t n) {
    std::vector<uint16_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint16_t(i % 3 == 0);
    return v;
}

TEST(Oracle, TheCasesFound) {
    const KnownCase kCases[] = {
        {"bit-index write of 16 bits in chunks of 8 words", 'W', '4', 0, false, 8, 0x164, kDirWrite,
         kSixteenOnes, 16},
        {"bit-index write of 200 bits from bit 3 at the default limit", 'W', '4', 3, false, 127,
         0x164, kDirWrite, Alternating(200), 200},
        {"mode 0, bit 3 of a 'D' tag", 'D', '4', 3, false, 127, 0x105, kDirWrite, {1}, 1},
        {"mode 0, bit 15 of a 'B' tag", 'B', '6', 15, false, 127, 0x105, kDirWrite, {0}, 1},
        {"area 'R', a one-word read", 'W', 'R', kNoBit, false, 127, 0x110, kDirRead, {}, 1},
        {"area 'R', a read of an odd count", 'W', 'R', kNoBit, false, 127, 0x110, kDirRead, {}, 3},
        {"area 'R', a read at an odd start", 'W', 'R', kNoBit, false, 127, 0x111, kDirRead, {}, 2},
        {"area 'R', bit 3 of an odd register", 'W', 'R', 3, false, 127, 0x111, kDirWrite, {1}, 1},
        {"area 'R', the bits of an odd register read alone",
         'X',
         'R',
         kNoBit,
         false,
         127,
         16 * 0x111,
         kDirRead,
         {},
         16},
        {"Delta form, a write at an odd address read back",
         'D',
         'H',
         kNoBit,
         true,
         127,
         0xFC05,
         kDirWrite,
         {0x1111, 0x2222},
         2},
        {"Delta form, a read of an odd count",
         'D',
         'H',
         kNoBit,
         true,
         127,
         0xFC00,
         kDirRead,
         {},
         3},
        {"Delta form, a one-word read", 'D', 'H', kNoBit, true, 127, 0xFC04, kDirRead, {}, 1},
        {"area 'H' without the flag, a 'D' write read back",
         'D',
         'H',
         kNoBit,
         false,
         127,
         0x120,
         kDirWrite,
         {0xAAAA, 0x5555},
         2},
        {"area 'H' with the flag, a 'W' write read back",
         'W',
         'H',
         kNoBit,
         true,
         127,
         0xFC08,
         kDirWrite,
         {0x1234, 0x5678},
         2},
    };
    for (const LinkModel m : kAllLinkModels) {
        Oracle o(0xC0FFEEu);
        // the first case as the host met it: sixteen 1s into a clear register, the register that
        // follows the first chunk's eight holding 0x1234
        o.Preset({DevUnit::Word, DevTable::Holding, 0, 0x164}, 0x0000);
        o.Preset({DevUnit::Word, DevTable::Holding, 0, 0x16C}, 0x1234);
        for (const KnownCase& k : kCases) {
            OracleCase c = {};
            c.cAccess = k.cAccess;
            c.cArea = k.cArea;
            c.nBit = k.nBit;
            c.bDelta = k.bDelta;
            c.nMaxReadLen = k.nMaxReadLen;
            c.nStart = k.nStart;
            c.nDir = k.nDir;
            c.values = k.values;
            c.nCount = k.nCount;
            c.model = m;
            o.Complement(c);
            Finding f;
            std::string repro;
            QuietDriver quiet;
            const bool bHolds = o.Step(c, &f, &repro);
            quiet.Release();
            EXPECT_TRUE(bHolds) << k.pszWhat << " (" << LinkModelName(m) << ")\n" << repro;
        }
    }
}

// One case for each way in which faults on the link were found to get values delivered that
// the device never sent, or a read refused though every value arrived, as they were met.
struct KnownFaultCase {
    const char* pszWhat;
    char cAccess;
    char cArea;
    uint8_t nBit;
    uint8_t nMaxReadLen;
    uint8_t nMaxPending;
    int32_t nAttempts;
    uint32_t nStart;
    int32_t nCount; // a read of this many units; a write of one value when negative
    OracleFault::Kind kind;
    int16_t nChunk; // the request the fault hits, counted from the last when negative
    uint8_t nArg;
    OracleFault::Kind after; // on the request after it
};

TEST(Oracle, TheFaultCasesFound) {
    using F = OracleFault;
    constexpr int32_t kWrite = -1;
    // clang-format off
    const KnownFaultCase kCases[] = {
        {"an exception of code 02 sent twice, to a read of one register",
         'W', '4', kNoBit, 127, 1, 1, 0x164, 1, F::ExceptionTwice, 0, 1, F::None},
        {"an exception of code 04 sent twice, to a read of two registers",
         'W', '4', kNoBit, 127, 1, 1, 0x164, 2, F::ExceptionTwice, 0, 1, F::None},
        {"an exception of code 02 and another transaction's frame, to a read of nine coils",
         'X', '0', kNoBit, 127, 1, 1, 0x1640, 9, F::ExceptionThenFrame, 0, 1, F::None},
        {"an exception sent twice to the read of a bit write",
         'W', '4', 3, 127, 1, 1, 0x164, kWrite, F::ExceptionTwice, 0, 1, F::None},
        {"a window's first answer 4 bytes short, an exception behind it",
         'W', '4', kNoBit, 8, 2, 1, 0x164, 20, F::Short, 0, 4, F::Exception},
        {"a window's first answer 4 bytes short, the next answer behind it",
         'W', '4', kNoBit, 8, 2, 1, 0x164, 20, F::Short, 0, 4, F::None},
        {"... with a second attempt",
         'W', '4', kNoBit, 8, 2, 2, 0x164, 20, F::Short, 0, 4, F::None},
        {"the last request of a window silent once, a second attempt",
         'W', '4', kNoBit, 8, 3, 2, 0x164, 20, F::Silent, -1, 1, F::None},
        {"the last request of a window answered short once",
         'W', '4', kNoBit, 8, 3, 2, 0x164, 20, F::Short, -1, 3, F::None},
        {"the last request of a window answered by an exception once",
         'W', '4', kNoBit, 8, 3, 2, 0x164, 20, F::Exception, -1, 1, F::None},
        {"the last request of a window answered late once",
         'W', '4', kNoBit, 8, 3, 2, 0x164, 20, F::Late, -1, 1, F::None},
        {"the last request of a window sent short once",
         'W', '4', kNoBit, 8, 3, 2, 0x164, 20, F::SendShort, -1, 4, F::None},
        {"one attempt, the third answer of a window no frame",
         'W', '4', kNoBit, 8, 3, 1, 0x164, 24, F::Garbage, 2, 12, F::None},
        {"one attempt, the second answer of a window an exception",
         'W', '4', kNoBit, 8, 3, 1, 0x164, 24, F::Exception, 1, 1, F::None},
    };
    // clang-format on
    for (const LinkModel m : kAllLinkModels) {
        Oracle o(0xC0FFEEu);
        for (const KnownFaultCase& k : kCases) {
            OracleCase c = {};
            c.cAccess = k.cAccess;
            c.cArea = k.cArea;
            c.nBit = k.nBit;
            c.nMaxReadLen = k.nMaxReadLen;
            c.nMaxPending = k.nMaxPending;
            c.nAttempts = k.nAttempts;
            c.model = m;
            c.nStart = k.nStart;
            c.nDir = k.nCount < 0 ? kDirWrite : kDirRead;
            c.nCount = k.nCount < 0 ? 1 : k.nCount;
            if (k.nCount < 0)
                c.values = {1};
            c.fault.kind = k.kind;
            c.fault.nChunk = k.nChunk;
            c.fault.nArg = k.nArg;
            c.fault.after = k.after;
            c.fault.nSkip = KnownToFail(c);
            o.Complement(c);
            Finding f;
            std::string repro;
            QuietDriver quiet;
            const bool bHolds = o.Step(c, &f, &repro);
            quiet.Release();
            EXPECT_TRUE(bHolds) << k.pszWhat << " (" << LinkModelName(m) << ")\n" << repro;
        }
    }
}

// The randomized form: every dimension drawn at random (the link model and the attempts too),
// counts half from the menus and half from 1 to 300, half of the cases under a fault of the
// menu (with SOAK_TWO_FAULTS=1 some of them with a second fault on the request after), until
// SOAK_SECONDS have passed (1 without it); SOAK_SEED chooses the sequence.
TEST(Oracle, RandomWalk) {
    const char* pszSeconds = std::getenv("SOAK_SECONDS");
    const char* pszSeed = std::getenv("SOAK_SEED");
    const double dSeconds = pszSeconds && *pszSeconds ? std::atof(pszSeconds) : 1.0;
    const uint32_t nSeed = pszSeed && *pszSeed ? uint32_t(std::strtoul(pszSeed, nullptr, 0)) : 1;
    const char* pszTwo = std::getenv("SOAK_TWO_FAULTS");
    const bool bTwo = pszTwo && *pszTwo == '1';
    std::printf("oracle random walk: seed %u, %.0f s\n", unsigned(nSeed), dSeconds);
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    Oracle o(nSeed * 2654435761u + 1);
    Findings found;
    OracleRng rng{nSeed ? nSeed : 1};
    uint64_t nCases = 0;
    QuietDriver quiet;
    while (SecondsSince(t0) < dSeconds) {
        for (int i = 0; i < 64; ++i, ++nCases) {
            OracleCase c = {};
            c.cAccess = kAccessLetters[rng.Below(4)];
            c.cArea = kAreaLetters[rng.Below(sizeof(kAreaLetters))];
            c.nBit = kBitIndexes[rng.Below(4)];
            c.bDelta = rng.Below(2);
            c.nMode = rng.Below(2);
            c.nMaxReadLen = rng.Below(4) ? kMaxReadLens[rng.Below(8)] : uint8_t(rng.Below(256));
            c.bDwordRange = rng.Below(2);
            c.bHighByte = rng.Below(2);
            c.bMaskWrite = rng.Below(2);
            c.nMaxPending = uint8_t(1 + rng.Below(16));
            c.model = kAllLinkModels[rng.Below(5)];
            c.nAttempts = int32_t(1 + rng.Below(3));
            const std::vector<int32_t> menu = CountMenu(c.nMaxReadLen);
            c.nCount = rng.Below(2) ? menu[rng.Below(uint32_t(menu.size()))]
                                    : int32_t(1 + rng.Below(kMaxCount));
            if (rng.Below(2)) {
                RunCase(o, c, rng.Below(2), rng.Below(6) == 0, rng, found);
                continue;
            }
            c.fault =
                DrawFault(OracleFault::Kind(1 + rng.Below(OracleFault::kKinds - 1)), c, rng, bTwo);
            c.fault.nSkip = KnownToFail(c);
            RunFaultSteps(o, c, rng.Below(2), rng,
                          [&](const OracleCase& s, const Finding& f, const std::string& repro) {
                              found.Add(o, s, f, repro);
                          });
        }
    }
    quiet.Release();
    std::string where;
    const bool bSame = o.DeviceMatchesShadow(&where);
    std::printf("oracle random walk: seed %u, %llu cases, %llu transfers, %llu requests, %.2f s\n",
                unsigned(nSeed), (unsigned long long)nCases, (unsigned long long)o.Transfers(),
                (unsigned long long)o.Requests(), SecondsSince(t0));
    found.Print();
    EXPECT_EQ(0u, found.Total()) << "seed " << nSeed;
    EXPECT_TRUE(bSame) << "the device differs from the shadow at " << where;
}

} // namespace

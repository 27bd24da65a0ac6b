// Fuzz target for the oracle of the data path: each input is one case of the oracle's walk or
// of its fault menu, on one of the host link models, with every choice taken from the input,
// judged against the shadow of the device (what a write may change, what a read must deliver,
// what the frames may be) and, under a fault, against the same read one request at a time and
// by the transfer after it. The device and its shadow live for the whole run, so that each
// input starts from what the ones before it left.
//
// Input layout:
//   0      bits 0-1: access letter (W, X, D, B); bits 2-7: area letter (of 11, one unknown)
//   1      bit 4: no bit index, else bits 0-3: the bit index
//   2      bit 0: Delta flag; 1: calculation mode 1; 2: mode 0 'D' tags through a dword range;
//          3: mode 1 tags name the high byte; 4: MaskWrite; 5: odd start; 6: start just below
//          the end of the device's table (where every chunking crosses it inside a request)
//   3      MaxReadLen of every station
//   4      bits 0-3: MaxPending - 1
//   5..6   count - 1 (little-endian, folded into 1 to 300)
//   7..10  the seed of the walk's other choices: the start within its region and the values
//   11     bits 0-2: the host link model (of five, folded); bits 3-4: attempts - 1 (1 to 3, a
//          flush link with MaxPending above 1 gets at least 2); bit 5: every sending of the
//          request the fault hits, else the first
//   12     the fault (of the menu, folded; 0 none): with one, the case is the read of the tag
//          under the fault, then the write (RunFaultSteps), else the walk's write and read
//   13     the request the fault hits (signed: counted from the last when negative)
//   14     the exception code (0: the answer's byte count)
//   15     the fault's size: bytes cut off a short answer, bytes of garbage, the eighths of a
//          frame a short send reports
// Inputs of 11 bytes are cases of the walk on the stream link, with one attempt.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "tests/oracle/oracle.h"

namespace {

constexpr char kAccessLetters[] = {'W', 'X', 'D', 'B'};
constexpr char kAreaLetters[] = {'0', '1', '3', '4', '5', '6', 'F', 'G', 'H', 'R', 'Z'};
constexpr size_t kHeader = 11;
constexpr int32_t kMaxCount = 300;

[[noreturn]] void Fail(const Finding& f, const std::string& repro) {
    std::fprintf(stderr, "oracle finding: %s %s\n%s", FindingName(f.kind), f.what.c_str(),
                 repro.c_str());
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader)
        return 0;
    static Oracle o(0x0F022u);
    OracleCase c = {};
    c.cAccess = kAccessLetters[data[0] & 3];
    c.cArea = kAreaLetters[(data[0] >> 2) % sizeof(kAreaLetters)];
    c.nBit = (data[1] & 0x10) ? kNoBit : uint8_t(data[1] & 15);
    c.bDelta = data[2] & 1;
    c.nMode = (data[2] >> 1) & 1;
    c.bDwordRange = (data[2] >> 2) & 1;
    c.bHighByte = (data[2] >> 3) & 1;
    c.bMaskWrite = (data[2] >> 4) & 1;
    const bool bOdd = (data[2] >> 5) & 1;
    const bool bTableEnd = (data[2] >> 6) & 1;
    c.nMaxReadLen = data[3];
    c.nMaxPending = uint8_t(1 + (data[4] & 15));
    c.nCount = 1 + int32_t(uint16_t(data[5] | data[6] << 8) % kMaxCount);
    uint32_t nSeed;
    std::memcpy(&nSeed, data + 7, sizeof(nSeed));
    OracleRng rng{nSeed ? nSeed : 1};
    auto onFinding = [](const OracleCase&, const Finding& f, const std::string& repro) {
        Fail(f, repro);
    };
    auto at = [&](size_t i) { return i < size ? data[i] : uint8_t(0); };
    c.model = kAllLinkModels[(at(11) & 7) % 5];
    c.nAttempts = 1 + ((at(11) >> 3) & 3) % 3;
    c.fault.kind = OracleFault::Kind(at(12) % OracleFault::kKinds);
    if (c.fault.kind == OracleFault::None) {
        RunCaseSteps(o, c, bOdd, bTableEnd, rng, onFinding);
        return 0;
    }
    c.fault.nTimes = (at(11) & 0x20) ? OracleFault::kEvery : 1;
    c.fault.nChunk = int8_t(at(13));
    c.fault.nCode = at(14);
    c.fault.nArg = at(15);
    c.fault.nSkip = KnownToFail(c);
    RunFaultSteps(o, c, bOdd, rng, onFinding);
    return 0;
}

#include "tests/oracle/oracle.h"

#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "tests/support/regmap_fixtures.h"
#include "tests/support/xorshift.h"

namespace {

// The protocol's function codes and quantities, stated here on their own so that the oracle
// does not take them from the code it judges.
constexpr uint8_t kFnReadCoils = 1;
constexpr uint8_t kFnReadInputs = 2;
constexpr uint8_t kFnReadHolding = 3;
constexpr uint8_t kFnReadInputRegs = 4;
constexpr uint8_t kFnWriteCoil = 5;
constexpr uint8_t kFnWriteRegister = 6;
constexpr uint8_t kFnWriteCoils = 15;
constexpr uint8_t kFnWriteRegisters = 16;
constexpr uint8_t kFnMaskWrite = 22;
constexpr uint32_t kMaxReadBits = 2000;
constexpr uint32_t kMaxReadRegs = 125;
constexpr uint32_t kMaxWriteCoils = 1968;
constexpr uint32_t kMaxWriteRegs = 123;
// The most an answer's one-byte byte count can announce, in bits and registers.
constexpr uint32_t kMaxAnswerBits = 8 * 255;
constexpr uint32_t kMaxAnswerRegs = 255 / 2;

// A value no read delivers for a bit, and unlikely for a word.
constexpr uint16_t kCanary = 0xA5A5;
// What bCommErr holds before a transfer, so that a change shows.
constexpr uint8_t kCommErrUntouched = 0x5A;

// The oracle's map: every area from RangeLo kLo, register areas from BaseAddr kWordBase, bit
// areas from bit address kBitBase; the dword ranges of 'D' tags start at an even and an odd
// register, the odd one above kOddDwordLo.
constexpr uint32_t kLo = 1000;
constexpr uint32_t kHi = 0x7FFFFFF;
constexpr uint32_t kOddDwordLo = 0x4000000;
constexpr uint32_t kWordBase = 0x100;
constexpr uint32_t kBitBase = 0x1000;
constexpr char kMapLetters[] = "013456FGHR\xB3\xB4Z";

uint16_t Be16(const std::vector<uint8_t>& f, size_t i) {
    return uint16_t(f[i] << 8 | f[i + 1]);
}

using Rng = XorShift32;

// What the requests of one transfer must keep to.
struct FrameRules {
    int32_t nDir;
    uint8_t nStation;
    uint32_t nMaxReadLen;
    bool bDeltaDevice; // functions 3 and 16 from 0xFC00 address the counters
    bool bWordRead;    // a word-access read: each request within MaxReadLen
    bool bPaired;      // ... in whole pairs
    bool bCoilWords;   // ... of 16 coils a word
};

// Empty when the frame is a well-formed request within the limits, else what is wrong.
std::string CheckFrame(const std::vector<uint8_t>& f, const FrameRules& r) {
    char s[128];
    if (f.size() < 8)
        return "a frame of " + std::to_string(f.size()) + " bytes";
    if (f[2] != 0 || f[3] != 0)
        return "protocol identifier not 0";
    if (Be16(f, 4) != f.size() - 6)
        return "MBAP length " + std::to_string(Be16(f, 4)) + " for " + std::to_string(f.size()) +
               " bytes";
    if (f[6] != r.nStation)
        return "unit identifier " + std::to_string(f[6]);
    const uint8_t fc = f[7];
    const size_t nPdu = f.size() - 7;
    if (r.nDir == kDirRead && (fc < kFnReadCoils || fc > kFnReadInputRegs)) {
        std::snprintf(s, sizeof(s), "a read sent function %u", unsigned(fc));
        return s;
    }
    const uint32_t nL = r.nMaxReadLen;
    const uint32_t nAddr = nPdu >= 5 ? Be16(f, 8) : 0;
    const uint32_t nQty = nPdu >= 5 ? Be16(f, 10) : 0;
    auto bad = [&](const char* pszWhat) {
        std::snprintf(s, sizeof(s), "function %u at 0x%04X, quantity %u: %s", unsigned(fc),
                      unsigned(nAddr), unsigned(nQty), pszWhat);
        return std::string(s);
    };
    switch (fc) {
        case kFnReadCoils:
        case kFnReadInputs: {
            if (nPdu != 5)
                return bad("PDU not 5 bytes");
            const uint32_t nHonoured = (nL > 1 ? nL : 1) * 16;
            if (nQty < 1 || nQty > kMaxAnswerBits ||
                (nQty > kMaxReadBits && !(r.bCoilWords && nQty <= nHonoured)))
                return bad("quantity beyond the limits");
            if (r.bWordRead && r.bCoilWords && (nQty % 16 != 0 || nQty > nHonoured))
                return bad("not whole words within MaxReadLen");
            return "";
        }
        case kFnReadHolding:
        case kFnReadInputRegs: {
            if (nPdu != 5)
                return bad("PDU not 5 bytes");
            const bool bCounters = r.bDeltaDevice && fc == kFnReadHolding && nAddr >= kCounterBase;
            const uint32_t nRegs = bCounters ? 2 * nQty : nQty;
            if (nQty < 1 || nRegs > kMaxAnswerRegs ||
                (nRegs > kMaxReadRegs && !(r.nDir == kDirRead && nRegs <= nL)))
                return bad("quantity beyond the limits");
            if (r.bWordRead) {
                const uint32_t nLimit = r.bPaired ? (nL > 2 ? nL & ~1u : 2) : (nL > 1 ? nL : 1);
                if (nRegs > nLimit)
                    return bad("more registers than MaxReadLen allows");
            }
            return "";
        }
        case kFnWriteCoil:
            if (nPdu != 5)
                return bad("PDU not 5 bytes");
            if (nQty != 0xFF00 && nQty != 0)
                return bad("coil value neither FF00 nor 0000");
            return "";
        case kFnWriteRegister:
            return nPdu == 5 ? "" : bad("PDU not 5 bytes");
        case kFnWriteCoils: {
            if (nPdu < 6)
                return bad("PDU too short");
            const uint32_t n = f[12];
            if (nQty < 1 || nQty > kMaxWriteCoils)
                return bad("quantity beyond the limits");
            if (n != (nQty + 7) / 8 || nPdu != 6 + n)
                return bad("byte count not that of the quantity");
            if (nQty % 8 && (f[12 + n] >> (nQty % 8)) != 0)
                return bad("bits beyond the quantity set");
            return "";
        }
        case kFnWriteRegisters: {
            if (nPdu < 6)
                return bad("PDU too short");
            const uint32_t n = f[12];
            const bool bCounters = r.bDeltaDevice && nAddr >= kCounterBase;
            const uint32_t nRegs = bCounters ? 2 * nQty : nQty;
            if (nQty < 1 || nRegs > kMaxWriteRegs)
                return bad("quantity beyond the limits");
            if (n != 2 * nRegs || nPdu != 6 + n)
                return bad("byte count not that of the quantity");
            return "";
        }
        case kFnMaskWrite:
            return nPdu == 7 ? "" : bad("PDU not 7 bytes");
        default:
            std::snprintf(s, sizeof(s), "function %u", unsigned(fc));
            return s;
    }
}

// Whether a word read may be refused because its first chunk, as MaxReadLen cuts it, needs
// more registers (or words of coils) than one answer carries.
bool TooLongToRead(const Transfer& x, const OracleCase& c) {
    if (x.nDir != kDirRead || x.cAccess == 'X' || c.nMaxReadLen <= kMaxAnswerRegs)
        return false;
    // the paired forms read the partners of the first and the last word too
    const bool bPaired = IsPairedForm(x.cArea, x.cAccess, x.bDelta);
    return uint32_t(x.nCount) + (bPaired ? 2u : 0u) > kMaxAnswerRegs;
}

bool IsBitValue(const DevUnit& u) {
    return u.kind == DevUnit::Bit || u.kind == DevUnit::Coil;
}

// What a unit holds after a write of v to it.
uint16_t Written(const DevUnit& u, uint16_t v) {
    return IsBitValue(u) ? (v ? 1 : 0) : v;
}

std::string Hex16(uint32_t v) {
    char s[8];
    std::snprintf(s, sizeof(s), "0x%04X", unsigned(v & 0xFFFF));
    return s;
}

constexpr uint8_t kExceptionFlag = 0x80;
constexpr size_t kMbap = 7;

// The PDU length of the answer a device gives to request f when it carries it out.
size_t AnswerPduLen(const std::vector<uint8_t>& f, bool bDeltaDevice) {
    const uint8_t fc = f[7];
    const uint32_t nAddr = Be16(f, 8);
    const uint32_t nQty = Be16(f, 10);
    switch (fc) {
        case kFnReadCoils:
        case kFnReadInputs:
            return 2 + (nQty + 7) / 8;
        case kFnReadHolding:
            return 2 + (bDeltaDevice && nAddr >= kCounterBase ? 4 : 2) * nQty;
        case kFnReadInputRegs:
            return 2 + 2 * nQty;
        case kFnMaskWrite:
            return 7;
        default:
            return 5;
    }
}

// A frame with the MBAP header of request f, transaction id nId, around pdu.
std::vector<uint8_t> FrameAround(const std::vector<uint8_t>& f, uint16_t nId,
                                 const std::vector<uint8_t>& pdu) {
    std::vector<uint8_t> v(kMbap + pdu.size());
    v[0] = uint8_t(nId >> 8);
    v[1] = uint8_t(nId);
    v[4] = uint8_t((pdu.size() + 1) >> 8);
    v[5] = uint8_t(pdu.size() + 1);
    v[6] = f[6];
    for (size_t i = 0; i < pdu.size(); ++i)
        v[kMbap + i] = pdu[i];
    return v;
}

std::vector<uint8_t> ExceptionOf(const std::vector<uint8_t>& f, uint8_t nCode) {
    return FrameAround(f, Be16(f, 0), {uint8_t(f[7] | kExceptionFlag), nCode});
}

// An answer of the same shape as the one request f asks for, of a transaction long past, with
// data no device holds there by chance: what a stale frame on the link looks like.
std::vector<uint8_t> ForeignFrame(const std::vector<uint8_t>& f, bool bDeltaDevice) {
    const size_t nPdu = AnswerPduLen(f, bDeltaDevice);
    std::vector<uint8_t> pdu;
    const uint8_t fc = f[7];
    if (fc >= kFnReadCoils && fc <= kFnReadInputRegs) {
        pdu = {fc, uint8_t(nPdu - 2)};
        for (size_t i = 2; i < nPdu; ++i)
            pdu.push_back(i & 1 ? 0x3C : 0xC3);
    } else {
        pdu.assign(f.begin() + long(kMbap), f.begin() + long(kMbap + nPdu));
    }
    return FrameAround(f, uint16_t(Be16(f, 0) - 0x100), pdu);
}

// n bytes that are no Modbus TCP frame: the protocol identifier they would carry is not 0.
std::vector<uint8_t> Garbage(size_t n) {
    static const char kText[] = "GARBAGE ON THE LINE ";
    std::vector<uint8_t> v;
    for (size_t i = 0; i < n; ++i)
        v.push_back(uint8_t(kText[i % (sizeof(kText) - 1)]));
    return v;
}

bool AllCanary(const std::vector<uint16_t>& v) {
    for (const uint16_t x : v)
        if (x != kCanary)
            return false;
    return true;
}

// Models on which the host's receives lose no byte the device sent.
bool LosesNoBytes(LinkModel m) {
    return m == LinkModel::Stream || m == LinkModel::Exact || m == LinkModel::Partial;
}

} // namespace

const char* FindingName(Finding::Kind k) {
    static const char* const kNames[Finding::kKinds] = {
        "untranslated tag",       "bad request frame",          "refused transfer acted",
        "refusal changed state",  "0 without a device refusal", "bCommErr wrong",
        "1 beyond the device",    "wrong value delivered",      "failed read wrote a wrong value",
        "named unit not written", "unnamed unit changed",       "host array changed by a write",
        "read-back differs",      "pipelined differs",          "fault not recovered",
        "next transfer failed"};
    return k < Finding::kKinds ? kNames[k] : "?";
}

const char* FaultName(OracleFault::Kind k) {
    static const char* const kNames[OracleFault::kKinds] = {
        "none",
        "silence",
        "short answer",
        "late answer",
        "exception",
        "exception twice",
        "exception and a frame of another transaction",
        "exception and bytes that are no frame",
        "garbage",
        "stale frame ahead",
        "short send, no answer",
        "short send, answered"};
    return k < OracleFault::kKinds ? kNames[k] : "?";
}

Oracle::Oracle(uint32_t nSeed)
    : namedHolding_(kTableUnits), namedCoils_(kTableUnits), namedCounters_(2 * kCounters) {
    t_.link.bEnforceLimits = true;
    t_.link.bLogStores = true;
    t_.link.chooseAction = [this](const std::vector<uint8_t>& f, LinkAction* pA) {
        return ChooseAction(f, pA);
    };
    RegMap& map = t_.Map();
    for (const char cAccess : {'W', 'X', 'D', 'B'}) {
        for (const char* p = kMapLetters; *p; ++p) {
            OracleCase c = {};
            c.cAccess = cAccess;
            c.cArea = *p;
            RegArea& area = AddRegArea(map, cAccess, AreaName(c).c_str());
            MapDevice::SetRange(area, 0, *p, kLo, kHi, cAccess == 'X' ? kBitBase : kWordBase);
            if (cAccess == 'D') {
                c.bDwordRange = true;
                RegArea& dw = AddRegArea(map, cAccess, AreaName(c).c_str());
                MapDevice::SetRange(dw, 0, *p, kLo, kOddDwordLo - 1, kWordBase, 1);
                MapDevice::SetRange(dw, 1, *p, kOddDwordLo, kHi, kWordBase + 1, 1);
            }
        }
    }
    Rng rng{nSeed ? nSeed : 1};
    for (uint32_t i = 0; i < kTableUnits; ++i) {
        const uint32_t v = rng.Next();
        t_.link.holding[i] = uint16_t(v);
        t_.link.input[i] = uint16_t(v >> 16);
        t_.link.coils[i] = uint8_t(v >> 7 & 1);
        t_.link.discreteInputs[i] = uint8_t(v >> 11 & 1);
    }
    for (uint32_t& c : t_.link.deltaHC)
        c = rng.Next();
    Resync();
}

Oracle::~Oracle() {
    ReleaseRegMap(&t_.Map());
    g_bDeltaAS300 = 0;
}

std::string Oracle::AreaName(const OracleCase& c) {
    return std::string(c.bDwordRange && c.cAccess == 'D' ? "E" : "A") + c.cArea;
}

DeviceView Oracle::Device() {
    ScriptedLink& l = t_.link;
    return {l.coils.data(), l.discreteInputs.data(), l.holding.data(), l.input.data(),
            l.deltaHC.data()};
}

void Oracle::Preset(const DevUnit& u, uint16_t v) {
    Device().Store(u, v);
    shadow_.View().Store(u, v);
}

uint8_t& Oracle::NamedMark(const DevUnit& u, uint32_t nCoil) {
    static uint8_t nNone = 0;
    if (u.kind == DevUnit::Coil || u.kind == DevUnit::CoilWord)
        return u.table == DevTable::Coils ? namedCoils_[u.nIndex + nCoil] : nNone;
    if (u.table == DevTable::Holding)
        return namedHolding_[u.nIndex];
    if (u.table == DevTable::Counters)
        return namedCounters_[u.nIndex];
    return nNone;
}

void Oracle::Resync() {
    shadow_.CopyFrom(Device());
}

bool Oracle::DeviceMatchesShadow(std::string* pWhere) {
    return SameImage(Device(), shadow_.View(), pWhere);
}

HostTag Oracle::TagOf(const OracleCase& c) const {
    HostTag tag = {};
    tag.cAccess = c.cAccess;
    tag.cArea = c.cArea;
    tag.nBit = c.nBit;
    tag.nMode = c.nMode;
    tag.nLo = kLo;
    tag.nBase = c.cAccess == 'X' ? kBitBase : kWordBase;
    if (c.bDwordRange && c.cAccess == 'D' && c.nMode == 0) {
        tag.nDword = 1;
        if (c.nStart & 1) {
            tag.nLo = kOddDwordLo;
            tag.nBase = kWordBase + 1;
        }
    }
    tag.nAddr = TagAddrFor(tag, c.nStart, c.bHighByte);
    return tag;
}

void Oracle::Complement(OracleCase& c) {
    OracleCase named = c;
    named.bDwordRange = c.bDwordRange && c.nMode == 0;
    const HostTag tag = TagOf(named);
    const Transfer x = {c.cAccess, c.cArea, c.nBit, c.bDelta, TranslateTag(tag), c.nCount, c.nDir};
    if (!Accepts(x))
        return;
    NamedUnits(x, units_);
    const DeviceView shadow = shadow_.View();
    for (size_t i = 0; i < units_.size() && i < c.values.size(); ++i)
        if (IsBitValue(units_[i]) && (c.values[i] != 0) == (shadow.Value(units_[i]) != 0))
            c.values[i] = c.values[i] ? 0 : 1;
}

bool Oracle::ChooseAction(const std::vector<uint8_t>& f, LinkAction* pA) {
    if (f.size() < 12) {
        faulted_.push_back(0);
        return false;
    }
    // The request's function code, address and quantity (or value) name its chunk.
    uint64_t nKey = 0;
    for (size_t i = 7; i < 12; ++i)
        nKey = nKey << 8 | f[i];
    size_t k = 0;
    while (k < keys_.size() && keys_[k] != nKey)
        ++k;
    if (k == keys_.size()) {
        keys_.push_back(nKey);
        sendings_.push_back(0);
    }
    if (sendings_[k] < 0xFF)
        ++sendings_[k];
    OracleFault::Kind kind = OracleFault::None;
    if (fault_.nTimes == OracleFault::kEvery || sendings_[k] <= fault_.nTimes) {
        if (bFaultByKey_ ? nKey == nFaultKey_ : int32_t(k) == nFaultChunk_)
            kind = fault_.kind;
        else if (bFaultByKey_ ? bAfterKey_ && nKey == nAfterKey_ : int32_t(k) == nFaultChunk_ + 1)
            kind = fault_.after;
    }
    faulted_.push_back(kind != OracleFault::None ? 1 : 0);
    if (kind == OracleFault::None)
        return false;
    const bool bDelta = t_.link.bDeltaHC;
    const size_t nAnswer = kMbap + AnswerPduLen(f, bDelta);
    const uint8_t nCode = fault_.nCode ? fault_.nCode : uint8_t(AnswerPduLen(f, bDelta) - 2);
    LinkAction a;
    switch (kind) {
        case OracleFault::None:
        case OracleFault::kKinds:
            return false;
        case OracleFault::Silent:
            a.kind = LinkAction::Silent;
            break;
        case OracleFault::Short:
            a.kind = LinkAction::Short;
            a.nBytes = int32_t(nAnswer) - (fault_.nArg < nAnswer ? fault_.nArg : int32_t(nAnswer));
            break;
        case OracleFault::Late:
            a.kind = LinkAction::Overdue;
            break;
        case OracleFault::Exception:
        case OracleFault::ExceptionTwice:
        case OracleFault::ExceptionThenFrame:
        case OracleFault::ExceptionThenBytes:
            a.kind = LinkAction::Raw;
            a.raw = ExceptionOf(f, nCode);
            if (kind == OracleFault::ExceptionTwice)
                a.tail = a.raw;
            else if (kind == OracleFault::ExceptionThenFrame)
                a.tail = ForeignFrame(f, bDelta);
            else if (kind == OracleFault::ExceptionThenBytes)
                a.tail = Garbage(fault_.nArg ? fault_.nArg : 1);
            break;
        case OracleFault::Garbage:
            a.kind = LinkAction::Raw;
            a.raw = Garbage(fault_.nArg ? fault_.nArg : 1);
            break;
        case OracleFault::Stale:
            a.lead = ForeignFrame(f, bDelta);
            break;
        case OracleFault::SendShort:
            a.kind = LinkAction::Silent;
            a.nSendResult = int32_t(f.size() * fault_.nArg / 8 % f.size());
            break;
        case OracleFault::SendShortServed:
            a.nSendResult = int32_t(f.size()) - 1;
            break;
    }
    *pA = a;
    return true;
}

bool Oracle::Step(const OracleCase& c, Finding* pFinding, std::string* pRepro) {
    RegMap& map = t_.Map();
    map.AddrCalcuMode = c.nMode;
    std::memset(map.MaxReadLen, c.nMaxReadLen, sizeof(map.MaxReadLen));
    g_bDeltaAS300 = c.bDelta ? 1 : 0;
    t_.link.bDeltaHC = c.bDelta;
    t_.link.model = c.model;
    t_.dev.nAttempts = c.nAttempts;
    t_.Options().bMaskWrite = c.bMaskWrite ? 1 : 0;
    const uint8_t nPending = c.nMaxPending ? c.nMaxPending : 1;

    OracleCase named = c;
    named.bDwordRange = c.bDwordRange && c.nMode == 0;
    const HostTag tag = TagOf(named);
    const TagAddr rec = MakeTag(c.cAccess, AreaName(named).c_str(), tag.nAddr, c.nBit);
    const uint64_t nMbAddr = MB_ParseAddr(&t_.dev, &rec);
    Transfer x = {c.cAccess, c.cArea, c.nBit, c.bDelta, TranslateTag(tag), c.nCount, c.nDir};

    Finding f;
    int32_t nResult = 0;
    std::vector<uint16_t> io =
        c.nDir == kDirWrite ? c.values : std::vector<uint16_t>(size_t(c.nCount), kCanary);
    runName_.clear();
    bool bHolds = false;
    if (nMbAddr == kNoMbAddr) {
        f.kind = Finding::Untranslated;
        f.what = "MB_ParseAddr gave no address";
    } else if (c.fault.kind != OracleFault::None && Accepts(x)) {
        bHolds = FaultSteps(c, tag, nMbAddr, x, io, &f, &nResult, &runName_);
    } else {
        Run run;
        run.nMaxPending = nPending;
        run.bMayFail = c.nDir == kDirRead && nPending > 1;
        bHolds = Judge(c, tag, nMbAddr, x, io, &f, &nResult, run) &&
                 FailedWindowHolds(c, tag, nMbAddr, x, io, &f, nResult, run);
    }
    if (bHolds) {
        if (c.nDir != kDirWrite || nResult != 1)
            return true;
        // The read of what was written: the registers a bit-index write spans, else the same.
        const bool bBits = IsBitIndexWrite(x);
        Transfer rb = x;
        rb.nDir = kDirRead;
        if (bBits)
            rb.nCount = (x.start.nBit + x.nCount + 15) / 16;
        std::vector<uint16_t> back(size_t(rb.nCount), kCanary);
        x = rb;
        Run run;
        run.nMaxPending = nPending;
        run.bMayFail = nPending > 1;
        runName_ = "the read of what was written";
        if (Judge(c, tag, nMbAddr, rb, back, &f, &nResult, run) &&
            FailedWindowHolds(c, tag, nMbAddr, rb, back, &f, nResult, run)) {
            if (nResult != 1)
                return true; // the device refused (MaxReadLen above its limits), or a window
                             // failed cleanly
            for (int32_t k = 0; k < c.nCount; ++k) {
                uint16_t nGot;
                uint16_t nWant = c.values[size_t(k)];
                if (bBits) {
                    const int32_t p = rb.start.nBit + k;
                    nGot = uint16_t(back[size_t(p / 16)] >> (p % 16) & 1);
                    nWant = nWant ? 1 : 0;
                } else {
                    nGot = back[size_t(k)];
                    if (c.cAccess == 'X')
                        nWant = nWant ? 1 : 0;
                }
                if (nGot != nWant) {
                    f.kind = Finding::ReadBackDiffers;
                    f.what = "value " + std::to_string(k) + " written as " + Hex16(nWant) +
                             ", read back as " + Hex16(nGot);
                    break;
                }
            }
            if (f.kind != Finding::ReadBackDiffers)
                return true;
        }
        io = back;
    }
    if (pFinding)
        *pFinding = f;
    if (pRepro)
        *pRepro = Reproduce(c, tag, nMbAddr, x, io, nResult, f);
    Resync();
    return false;
}

// A pipelined read may fail where the link cannot carry a window: cleanly (nothing delivered,
// or what the same read one request at a time delivers), with the next transfer succeeding and
// the same read one request at a time too.
bool Oracle::FailedWindowHolds(const OracleCase& c, const HostTag& tag, uint64_t nMbAddr,
                               const Transfer& x, std::vector<uint16_t>& io, Finding* pF,
                               int32_t nResult, const Run& run) {
    if (!run.bMayFail || nResult == 1 || bRefused_ || !Accepts(x) || t_.link.sent.empty())
        return true;
    const std::vector<uint16_t> given(io.size(), kCanary);
    const std::vector<uint16_t> failed = io;
    const uint8_t nCommErr = t_.priv.bCommErr;
    Run next = run;
    next.bFresh = false;
    io = given;
    const std::string why = runName_;
    runName_ = "the next transfer after a failed pipelined read";
    if (!why.empty())
        runName_ += " (" + why + ")";
    int32_t r = 0;
    if (!Judge(c, tag, nMbAddr, x, io, pF, &r, next))
        return false;
    if (r != 1 && !bRefused_) {
        pF->kind = Finding::NextFailed;
        pF->what = "result " + std::to_string(r) + " after a pipelined read that failed";
        return false;
    }
    Run single;
    single.bMayFail = true;
    io = given;
    runName_ = "one request at a time, after a failed pipelined read";
    if (!Judge(c, tag, nMbAddr, x, io, pF, &r, single))
        return false;
    if (r != 1 && !bRefused_) {
        pF->kind = Finding::NotPerformed;
        pF->what = "one request at a time: result " + std::to_string(r) +
                   ", no request refused by the device";
        return false;
    }
    if (!AllCanary(failed) && (r != nResult || io != failed || t_.priv.bCommErr != nCommErr)) {
        pF->kind = Finding::PipelinedDiffers;
        pF->what = "a pipelined read that failed delivered values, and the read one request at "
                   "a time gave result " +
                   std::to_string(r);
        io = failed;
        return false;
    }
    return true;
}

bool Oracle::FaultSteps(const OracleCase& c, const HostTag& tag, uint64_t nMbAddr,
                        const Transfer& x, std::vector<uint16_t>& io, Finding* pF, int32_t* pResult,
                        std::string* pRun) {
    const std::vector<uint16_t> given = io;
    const uint8_t nPending = c.nMaxPending ? c.nMaxPending : 1;
    const bool bRead = x.nDir == kDirRead;
    int32_t r = 0;
    auto fail = [&](Finding::Kind k, const std::string& what) {
        pF->kind = k;
        pF->what = what;
        return false;
    };
    auto judge = [&](const char* pszRun, const Run& run) {
        *pRun = pszRun;
        io = given;
        const bool b = Judge(c, tag, nMbAddr, x, io, pF, &r, run);
        *pResult = r;
        return b;
    };
    Run clean;
    clean.bMayFail = bRead;
    Run faulted;
    faulted.bFault = true;
    faulted.bMayFail = true;
    Run next;
    next.bFresh = false;
    next.bMayFail = true;
    const bool bRecovers = LosesNoBytes(c.model) && c.fault.nTimes < c.nAttempts &&
                           !(c.fault.nSkip & OracleFault::kSkipRecovery);
    const bool bNext = !(c.fault.nSkip & OracleFault::kSkipNext);
    const bool bCompare = !(c.fault.nSkip & OracleFault::kSkipCompare);

    int32_t nClean = 1;
    if (bRead) {
        // The same read without the fault, one request at a time: its result, and the number
        // of distinct requests the fault's place is counted in.
        if (!judge("without the fault, one request at a time", clean))
            return false;
        nClean = r;
        if (t_.link.sent.empty()) {
            *pResult = r; // refused before anything was sent: no request for a fault
            return true;
        }
        if (r != 1 && !bRefused_)
            return fail(Finding::NotPerformed,
                        "result " + std::to_string(r) + ", none refused by the device");
        const int32_t n = int32_t(keys_.size());
        nFaultChunk_ = c.fault.nChunk >= 0 ? c.fault.nChunk : n + c.fault.nChunk;
        if (nFaultChunk_ >= n)
            nFaultChunk_ = n - 1;
        if (nFaultChunk_ < 0)
            nFaultChunk_ = 0;
        // A read's fault hits its request by content, as the read one request at a time sends
        // it: a window that a device refused beyond the protocol's maxima sends other requests
        // before the driver cuts the read anew, and the fault must still meet the same chunk.
        bFaultByKey_ = true;
        nFaultKey_ = keys_[size_t(nFaultChunk_)];
        bAfterKey_ = nFaultChunk_ + 1 < n;
        nAfterKey_ = bAfterKey_ ? keys_[size_t(nFaultChunk_ + 1)] : 0;
    } else {
        nFaultChunk_ = c.fault.nChunk >= 0 ? c.fault.nChunk : 0;
        bFaultByKey_ = false;
    }

    // One request at a time under the fault, then the next transfer.
    if (!judge("under the fault, one request at a time", faulted))
        return false;
    const int32_t rOne = r;
    const std::vector<uint16_t> ioOne = io;
    const uint8_t nCommErrOne = t_.priv.bCommErr;
    if (bRecovers && ((bRead && r != nClean) || (!bRead && r != 1 && !bRefused_)))
        return fail(Finding::NotRecovered,
                    "result " + std::to_string(r) + " with " + std::to_string(c.nAttempts) +
                        " attempts for a fault on " + std::to_string(c.fault.nTimes) +
                        " sending(s), without the fault " + std::to_string(nClean));
    if (!judge("the next transfer after the fault, one request at a time", next))
        return false;
    if (bNext && r != nClean && !bRefused_)
        return fail(Finding::NextFailed, "result " + std::to_string(r));
    if (!bRead || nPending < 2) {
        *pResult = r;
        return true;
    }

    // Pipelined under the same fault on the same request: what one request at a time gave,
    // or a clean failure; then the next transfer.
    faulted.nMaxPending = nPending;
    next.nMaxPending = nPending;
    if (!judge("under the fault, pipelined", faulted))
        return false;
    if (bCompare && (r != rOne || io != ioOne || t_.priv.bCommErr != nCommErrOne)) {
        if (r == 1)
            return fail(Finding::PipelinedDiffers,
                        "result 1 where one request at a time gave " + std::to_string(rOne));
        if (!AllCanary(io)) {
            size_t i = 0;
            while (i < io.size() && io[i] == ioOne[i])
                ++i;
            return fail(Finding::PipelinedDiffers,
                        "failed, yet delivered values unlike one request at a time (result " +
                            std::to_string(rOne) + "): value " + std::to_string(i) + " " +
                            Hex16(io[i]) + ", one request at a time " + Hex16(ioOne[i]));
        }
    }
    const LinkState& st = t_.block.ext.link;
    const bool bWindowsOn = st.nWindowsOff == kWindowsOn;
    if (!judge("the next transfer after the fault, pipelined", next))
        return false;
    if (bNext && r != nClean && !bRefused_ && bWindowsOn && st.nWindowsOff != kWindowsOn) {
        // The next transfer was the link's first window (a read that the fault's own run sent
        // as one request, then cut anew once the device refused it beyond the protocol's
        // maxima), and it lost an answer on the way: it failed cleanly (judged so above), and
        // windows are off for the link; the transfer after it must succeed.
        if (!judge("the transfer after a window that lost an answer, one request at a time", next))
            return false;
    }
    if (bNext && r != nClean && !bRefused_)
        return fail(Finding::NextFailed, "result " + std::to_string(r));
    *pResult = r;
    return true;
}

bool Oracle::Judge(const OracleCase& c, const HostTag& tag, uint64_t nMbAddr, const Transfer& x,
                   std::vector<uint16_t>& io, Finding* pF, int32_t* pResult, const Run& run) {
    (void)tag;
    ScriptedLink& l = t_.link;
    const bool bAccepted = Accepts(x);
    bool bInTables = true;
    if (bAccepted)
        bInTables = NamedUnits(x, units_);
    else
        units_.clear();
    const std::vector<uint16_t> given = io;
    DeviceView shadow = shadow_.View();
    DeviceView device = Device();
    bRefused_ = false;

    // Each transfer on a stream of its own (nothing left over from an earlier one), unless it
    // is the one after a fault, which meets whatever the fault left: the link's log of that
    // one is kept for the reproduction.
    before_.clear();
    if (!run.bFresh)
        before_ = "  the transfer before it: " + LinkLog();
    l.ClearLog();
    if (run.bFresh) {
        l.DropPending();
        ResetLinkState(&t_.dev);
    }
    t_.Options().nMaxPending = run.nMaxPending;
    fault_ = run.bFault ? c.fault : OracleFault();
    keys_.clear();
    sendings_.clear();
    faulted_.clear();
    t_.priv.bCommErr = kCommErrUntouched;
    const int32_t r = MB_DataIO(&t_.dev, MbAddrLowWord(nMbAddr), MbAddrHighWord(nMbAddr), x.nDir,
                                io.data(), x.nCount, 0);
    *pResult = r;
    ++nTransfers_;
    nRequests_ += l.sent.size();
    const uint8_t nCommErr = t_.priv.bCommErr;

    auto fail = [&](Finding::Kind k, const std::string& what) {
        pF->kind = k;
        pF->what = what;
        return false;
    };

    // Every request, whatever the outcome.
    FrameRules rules = {x.nDir, 1, c.nMaxReadLen, c.bDelta, false, false, false};
    rules.bWordRead = x.nDir == kDirRead && x.cAccess != 'X';
    rules.bPaired = IsPairedForm(x.cArea, x.cAccess, x.bDelta);
    rules.bCoilWords = x.cAccess != 'X' && IsCoilWordArea(x.cArea);
    for (size_t i = 0; i < l.sent.size(); ++i) {
        const std::string why = CheckFrame(l.sent[i], rules);
        if (!why.empty())
            return fail(Finding::BadFrame, "request " + std::to_string(i + 1) + ": " + why);
    }

    if (!bAccepted) {
        if (r != 0 || !l.sent.empty())
            return fail(Finding::RefusalSent,
                        "result " + std::to_string(r) + " after " + std::to_string(l.sent.size()) +
                            " requests, for an operation the area does not take");
        if (nCommErr != kCommErrUntouched)
            return fail(Finding::RefusalChanged, "bCommErr written by a refusal");
        if (io != given)
            return fail(Finding::RefusalChanged, "the host's array changed by a refusal");
        return true;
    }

    // Exceptions the device gave of its own, not those of the fault.
    bool bDeviceRefused = false;
    for (size_t i = 0; i < l.answerExceptions.size(); ++i)
        bDeviceRefused =
            bDeviceRefused || (l.answerExceptions[i] != 0 && !(i < faulted_.size() && faulted_[i]));
    bRefused_ = bDeviceRefused;
    if (r == 1 && nCommErr != 0)
        return fail(Finding::CommErr, "result 1 with bCommErr " + std::to_string(nCommErr));
    if (r != 1 && l.sent.empty() && nCommErr == kCommErrUntouched && TooLongToRead(x, c)) {
        // A MaxReadLen above what one answer carries: a chunk whose answer could never pass its
        // checks is refused before anything is sent.
        if (io != given)
            return fail(Finding::RefusalChanged, "the host's array changed by a refusal");
        return true;
    }
    if (r != 1) {
        if (!bDeviceRefused && !run.bMayFail)
            return fail(Finding::NotPerformed, "result " + std::to_string(r) + " after " +
                                                   std::to_string(l.sent.size()) +
                                                   " requests, none refused by the device");
        if (nCommErr != 1)
            return fail(Finding::CommErr, "result 0 with bCommErr " + std::to_string(nCommErr));
    }
    if (r == 1 && !bInTables)
        return fail(Finding::SuccessBeyond, "result 1 for host values beyond the device's tables");

    if (x.nDir == kDirRead) {
        for (size_t i = 0; i < units_.size(); ++i) {
            const DevUnit& u = units_[i];
            const bool bKnown = u.kind != DevUnit::None;
            const uint16_t nWant = bKnown ? shadow.Value(u) : 0;
            if (bKnown && io[i] == nWant)
                continue;
            if (r != 1 && io[i] == kCanary)
                continue;
            return fail(r == 1 ? Finding::WrongValueRead : Finding::CanaryOverwritten,
                        "value " + std::to_string(i) + ": " + DescribeUnit(u) + " holds " +
                            (bKnown ? Hex16(nWant) : std::string("nothing")) + ", delivered " +
                            Hex16(io[i]));
        }
        if (!l.stores.empty())
            return fail(Finding::WrongUnitWritten, "a read stored into the device");
        return true;
    }

    // A write: the named units, then everything the device stored.
    if (io != given)
        return fail(Finding::ValuesChanged, "the host's array changed by the write");
    old_.resize(units_.size());
    for (size_t i = 0; i < units_.size(); ++i)
        old_[i] = shadow.Value(units_[i]);
    for (size_t i = 0; i < units_.size(); ++i) {
        const DevUnit& u = units_[i];
        if (u.kind == DevUnit::None)
            continue;
        const uint16_t nNew = Written(u, given[i]);
        if (r == 1) {
            shadow.Store(u, nNew);
            continue;
        }
        // Failed on the device: each named unit as it was or as given.
        const uint16_t nHas = device.Value(u);
        if (nHas != old_[i] && nHas != nNew)
            return fail(Finding::UnitNotWritten, "value " + std::to_string(i) + ": " +
                                                     DescribeUnit(u) + " holds " + Hex16(nHas) +
                                                     ", neither " + Hex16(old_[i]) +
                                                     " as before nor " + Hex16(nNew) + " as given");
        shadow.Store(u, nHas);
    }
    std::string notWritten;
    for (size_t i = 0; i < units_.size() && notWritten.empty(); ++i) {
        const DevUnit& u = units_[i];
        if (u.kind == DevUnit::None)
            continue;
        const uint16_t nHas = device.Value(u);
        const uint16_t nWant = shadow.Value(u);
        if (nHas != nWant)
            notWritten = "value " + std::to_string(i) + ": " + DescribeUnit(u) + " holds " +
                         Hex16(nHas) + ", written " + Hex16(nWant) + " (before " + Hex16(old_[i]) +
                         ")";
    }
    // The first unit changed that was not named, said alongside a named one not written; with
    // one of those, only the words and coils that nothing names are looked at.
    for (const DevUnit& u : units_)
        for (uint32_t j = 0; j < (u.kind == DevUnit::CoilWord ? 16u : 1u); ++j)
            NamedMark(u, j) = 1;
    auto changed = [&](const std::string& what) {
        if (!notWritten.empty())
            return fail(Finding::UnitNotWritten, notWritten + "; and " + what);
        return fail(Finding::WrongUnitWritten, what);
    };
    const bool bHolds = [&] {
        for (const ScriptedLink::Store& s : l.stores) {
            DevUnit u = {DevUnit::Word, DevTable::Holding, 0, s.nIndex};
            uint32_t nWords = 1;
            if (s.table == ScriptedLink::kStoreCoil) {
                u.kind = DevUnit::Coil;
                u.table = DevTable::Coils;
            } else if (s.table == ScriptedLink::kStoreCounter) {
                u.table = DevTable::Counters;
                u.nIndex = 2 * s.nIndex;
                nWords = 2;
            }
            for (uint32_t j = 0; j < nWords; ++j, ++u.nIndex)
                if ((notWritten.empty() || !NamedMark(u)) && device.Value(u) != shadow.Value(u))
                    return changed(DescribeUnit(u) + " holds " + Hex16(device.Value(u)) +
                                   ", should hold " + Hex16(shadow.Value(u)));
        }
        if (!notWritten.empty())
            return fail(Finding::UnitNotWritten, notWritten);
        return true;
    }();
    for (const DevUnit& u : units_)
        for (uint32_t j = 0; j < (u.kind == DevUnit::CoilWord ? 16u : 1u); ++j)
            NamedMark(u, j) = 0;
    return bHolds;
}

// The link's events and what each receive returned, frames and all.
std::string Oracle::LinkLog() const {
    const ScriptedLink& l = t_.link;
    std::string s = "link: " + l.EventString().substr(0, 200) + "\n";
    const size_t nRecv = l.recvd.size();
    s += "  receives (asked: bytes returned): " + std::to_string(nRecv) + "\n";
    for (size_t i = 0; i < nRecv && i < 24; ++i) {
        std::string got = Hex(l.recvd[i]);
        if (got.size() > 90)
            got = got.substr(0, 87) + "...";
        s += "    " + std::to_string(i < l.recvAsked.size() ? l.recvAsked[i] : 0) + ": " + got +
             "\n";
    }
    for (size_t i = 0; i < l.sent.size() && i < 24; ++i)
        s += "    sent: " + Hex(l.sent[i]).substr(0, 90) + "\n";
    return s;
}

std::string Oracle::Reproduce(const OracleCase& c, const HostTag& tag, uint64_t nMbAddr,
                              const Transfer& x, const std::vector<uint16_t>& io, int32_t nResult,
                              const Finding& f) const {
    const ScriptedLink& l = t_.link;
    std::string s;
    char b[256];
    std::snprintf(b, sizeof(b), "%s: %s\n", FindingName(f.kind), f.what.c_str());
    s += b;
    const std::string bit = c.nBit == kNoBit ? "none" : std::to_string(c.nBit);
    std::snprintf(b, sizeof(b),
                  "  tag: access '%c', area \"%s\" (letter '%c'), address number %u, bit %s; "
                  "mode %u, range RangeLo %u BaseAddr 0x%X dword %u\n",
                  c.cAccess, AreaName(c).c_str(), c.cArea, unsigned(tag.nAddr), bit.c_str(),
                  unsigned(c.nMode), unsigned(tag.nLo), unsigned(tag.nBase), unsigned(tag.nDword));
    s += b;
    const MbAddr a = MbAddrFromU64(nMbAddr);
    std::snprintf(
        b, sizeof(b),
        "  MbAddr %02X %02X %02X %02X %02X %02X %02X %02X (station %u, '%c', bit %u, area "
        "'%c', address 0x%06X); the shadow's start: %s 0x%X%s\n",
        unsigned(uint8_t(nMbAddr)), unsigned(uint8_t(nMbAddr >> 8)),
        unsigned(uint8_t(nMbAddr >> 16)), unsigned(uint8_t(nMbAddr >> 24)),
        unsigned(uint8_t(nMbAddr >> 32)), unsigned(uint8_t(nMbAddr >> 40)),
        unsigned(uint8_t(nMbAddr >> 48)), unsigned(uint8_t(nMbAddr >> 56)), unsigned(a.nStation),
        a.cAccess ? a.cAccess : '?', unsigned(a.nBit), a.cMbArea ? a.cMbArea : '?',
        unsigned(MbAddrGet24(a)), x.cAccess == 'X' ? "bit address" : "word",
        unsigned(x.start.nAddr),
        x.start.nBit == kNoBit || x.cAccess == 'X'
            ? ""
            : (" bit " + std::to_string(x.start.nBit)).c_str());
    s += b;
    std::snprintf(b, sizeof(b),
                  "  %s of %d %s, Delta flag %d, MaxReadLen %u, MaskWrite %d, MaxPending %u: "
                  "result %d\n",
                  x.nDir == kDirWrite ? "write" : "read", int(x.nCount),
                  x.cAccess == 'X' || IsBitIndexWrite(x) ? "bits" : "words", c.bDelta ? 1 : 0,
                  unsigned(c.nMaxReadLen), c.bMaskWrite ? 1 : 0, unsigned(c.nMaxPending),
                  int(nResult));
    s += b;
    std::snprintf(b, sizeof(b), "  link model %s, attempts %d", LinkModelName(c.model),
                  int(c.nAttempts));
    s += b;
    if (c.fault.kind != OracleFault::None) {
        std::snprintf(b, sizeof(b),
                      "; fault: %s on distinct request %d (%d), its first %u sending(s), "
                      "code %u, argument %u",
                      FaultName(c.fault.kind), int(nFaultChunk_), int(c.fault.nChunk),
                      unsigned(c.fault.nTimes), unsigned(c.fault.nCode), unsigned(c.fault.nArg));
        s += b;
        if (c.fault.after != OracleFault::None)
            s += std::string("; then ") + FaultName(c.fault.after) + " on the request after it";
    }
    s += "\n";
    if (!runName_.empty())
        s += "  the run that failed: " + runName_ + "\n";
    if (x.nDir == kDirWrite || f.kind == Finding::WrongValueRead ||
        f.kind == Finding::ReadBackDiffers) {
        const std::vector<uint16_t>& v = x.nDir == kDirWrite ? c.values : io;
        s += x.nDir == kDirWrite ? "  values given:" : "  values delivered:";
        for (size_t i = 0; i < v.size() && i < 16; ++i)
            s += " " + Hex16(v[i]);
        s += v.size() > 16 ? " ...\n" : "\n";
    }
    const size_t nFrames = l.sent.size();
    s += "  requests (PDU, then the device's exception if any): " + std::to_string(nFrames) + "\n";
    for (size_t i = 0; i < nFrames; ++i) {
        if (nFrames > 16 && i == 12) {
            s += "    ... " + std::to_string(nFrames - 16) + " more\n";
            i = nFrames - 4;
        }
        std::string pdu = Hex(l.PduOf(i));
        if (pdu.size() > 60)
            pdu = pdu.substr(0, 57) + "...";
        s += "    " + pdu;
        if (i < l.answerExceptions.size() && l.answerExceptions[i])
            s += "  -> exception " + std::to_string(l.answerExceptions[i]);
        if (i < faulted_.size() && faulted_[i])
            s += "  (the fault)";
        s += "\n";
    }
    return s + "  " + LinkLog() + before_;
}

// ---- Cases as the walk makes them -------------------------------------------------------------

namespace {

Transfer Shape(const OracleCase& c) {
    return {c.cAccess, c.cArea, c.nBit, c.bDelta, {0, c.nBit}, c.nCount, c.nDir};
}

bool InSet(char c, const char* p) {
    for (; *p; ++p)
        if (*p == c)
            return true;
    return false;
}

// A start for the case: a region of the area's kind, the parity asked (of the word for bits
// inside registers), or one just below the end of the device's table, so that a request crosses
// it. The walk asks for the end only where every chunking puts the crossing inside one request:
// no bit index, and not the paired forms, whose requests all end on the even end.
uint32_t StartFor(const OracleCase& c, bool bOdd, bool bTableEnd, OracleRng& rng) {
    const uint32_t n = uint32_t(c.nCount);
    // units beyond the end (a table-end start comes only with a count above 1)
    const uint32_t k = bTableEnd ? 1 + rng.Below(n - 1 < 40 ? n - 1 : 40) : 0;
    if (c.cAccess == 'X') {
        if (InSet(c.cArea, "3R4\xB3\xB4")) {
            if (bTableEnd)
                return 0x100000 - k;
            const uint32_t w = 0x200 + rng.Below(0xE000);
            return 16 * ((w & ~1u) | (bOdd ? 1 : 0)) + rng.Below(16);
        }
        if (bTableEnd)
            return 0x10000 - k;
        return ((0x1000 + rng.Below(0xE000)) & ~1u) | (bOdd ? 1 : 0);
    }
    uint32_t s;
    if (c.cArea == '0' || c.cArea == '1') {
        if (bTableEnd)
            return 0x1000 - k; // coil words: 16 coils a word
        s = 0x100 + rng.Below(0xD00);
    } else if (c.cArea == 'H' && c.bDelta) {
        s = kCounterBase + rng.Below(2 * kCounters - n - 2);
    } else {
        if (bTableEnd)
            return 0x10000 - k;
        s = 0x100 + rng.Below(0xEE00); // below the counters' window of the Delta device
    }
    return (s & ~1u) | (bOdd ? 1 : 0);
}

void FillValues(OracleCase& c, OracleRng& rng) {
    static const uint16_t kBitValues[] = {0, 1, 0, 2, 0, 0x8000, 0, 0xFFFF};
    const bool bBits = c.cAccess == 'X' || (c.nBit != kNoBit && c.cArea != '0');
    c.values.resize(size_t(c.nCount));
    for (uint16_t& v : c.values)
        v = bBits ? kBitValues[rng.Below(8)] : uint16_t(rng.Next());
}

// Whether a start just below the end of the device's table can be asked for: only where every
// chunking puts the crossing inside one request (no bit index; not the paired forms, whose
// requests all end on the even end; not the registers below the Delta device's counters).
bool TableEndFits(const OracleCase& c) {
    return c.nMaxReadLen >= 50 && c.nCount > 1 && c.nBit == kNoBit &&
           !IsPairedForm(c.cArea, c.cAccess, c.bDelta) && !(c.bDelta && c.cArea != 'H');
}

} // namespace

Transfer ShapeOf(const OracleCase& c) {
    return Shape(c);
}

void RunCaseSteps(
    Oracle& o, OracleCase& c, bool bOdd, bool bTableEnd, OracleRng& rng,
    const std::function<void(const OracleCase&, const Finding&, const std::string&)>& onFinding) {
    auto step = [&]() {
        Finding f;
        std::string repro;
        if (!o.Step(c, &f, &repro))
            onFinding(c, f, repro);
    };
    c.nDir = kDirWrite;
    c.nStart = StartFor(c, bOdd, bTableEnd && TableEndFits(c), rng);
    FillValues(c, rng);
    if (rng.Below(4))
        o.Complement(c);
    step();
    const Transfer x = Shape(c);
    if (!Accepts(x) || IsBitIndexWrite(x)) {
        c.nDir = kDirRead;
        step();
    }
}

void RunFaultSteps(
    Oracle& o, OracleCase& c, bool bOdd, OracleRng& rng,
    const std::function<void(const OracleCase&, const Finding&, const std::string&)>& onFinding) {
    auto step = [&]() {
        Finding f;
        std::string repro;
        if (!o.Step(c, &f, &repro))
            onFinding(c, f, repro);
    };
    c.nStart = StartFor(c, bOdd, false, rng);
    c.nDir = kDirRead;
    c.values.clear();
    step();
    c.nDir = kDirWrite;
    if (!Accepts(Shape(c)))
        return;
    FillValues(c, rng);
    if (rng.Below(4))
        o.Complement(c);
    step();
}

// Checks of the fault menu left out where the host's link itself loses what follows a fault;
// what each fault does to the values, results and frames is judged all the same.
uint8_t KnownToFail(const OracleCase& c, OracleFault::Kind k) {
    if (c.model != LinkModel::Frame)
        return 0;
    // A host that reads frame by frame takes the length of its next frame from the bytes that
    // follow: bytes that are no frame behind an exception, or an answer cut short before the
    // next one, put its own framing out of step, and it hands the driver pieces of the frames
    // after them, the next exchange's answer among them. The driver cannot frame the host's
    // stream again; the host is back in step once its stream has run dry.
    if (k == OracleFault::ExceptionThenBytes || k == OracleFault::Short)
        return OracleFault::kSkipNext | OracleFault::kSkipCompare;
    return 0;
}

// ... for both faults of a case.
uint8_t KnownToFail(const OracleCase& c) {
    return KnownToFail(c, c.fault.kind) | KnownToFail(c, c.fault.after);
}

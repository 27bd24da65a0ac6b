// What the commands share, and the commands read, write, explain and map.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "host/messages.h"
#include "modbus/modbus.h"
#include "tools/mbhost/accept.h"
#include "tools/mbhost/commands.h"
#include "tools/mbhost/drvmsg.h"
#include "tools/mbhost/format.h"
#include "tools/mbhost/interrupt.h"
#include "tools/mbhost/trace.h"

namespace {

// ---- The register map as the driver holds it -------------------------------------------------

struct AreaList {
    // Points into the register map and owns nothing, so a list must not be used after its map is
    // gone. The defaults make an empty list.
    const RegArea* p = nullptr;
    uint8_t n = 0;
};

// Picks the map's area table for an access letter. A null map or an unknown letter gives an empty
// list, so callers can loop without testing for either.
AreaList Areas(const RegMap* map, char cAccess) {
    AreaList a;
    if (!map)
        return a;
    switch (cAccess) {
        case 'W':
            a = {map->pAreaW, map->nAreaW};
            break;
        case 'X':
            a = {map->pAreaX, map->nAreaX};
            break;
        case 'D':
            a = {map->pAreaD, map->nAreaD};
            break;
        case 'B':
            a = {map->pAreaB, map->nAreaB};
            break;
        default:
            break;
    }
    // A count without a table is set to 0, so that no loop over n reads through a null pointer.
    if (!a.p)
        a.n = 0;
    return a;
}

std::string AreaName(const RegArea& area) {
    // The name may fill its whole field with no terminating zero, so the length is bounded by the
    // field size.
    return std::string(area.Reg, strnlen(area.Reg, kRegAreaNameSize));
}

bool RangeFilled(const RegRange& r) {
    // One byte that is not zero makes a range filled. A range from 0 to 0 therefore still counts
    // when another of its fields is set.
    static const RegRange kZero = {};
    return std::memcmp(&r, &kZero, sizeof(r)) != 0;
}

// The area and range through which the driver translates the tag: the first area of the
// letter with the tag's name, its first range that holds the number.
const RegArea* TagArea(const RegMap* map, const HostTag& tag) {
    // The comparison is exact, with case. Where two areas share a name the later one is not
    // reached, even if it alone holds the number.
    const AreaList areas = Areas(map, tag.cAccess);
    for (uint8_t i = 0; i < areas.n; ++i)
        if (AreaName(areas.p[i]) == tag.area)
            return &areas.p[i];
    return nullptr;
}

const RegRange* TagRange(const RegMap* map, const HostTag& tag) {
    const RegArea* area = TagArea(map, tag);
    if (!area)
        return nullptr;
    // Unfilled ranges are not skipped here: their limits are 0 and 0, so they match number 0.
    // CheckTransferBeforeOpen relies on getting such a range back, to refuse the transfer.
    for (const RegRange& r : area->aRange)
        if (r.RangeLo <= tag.nAddr && tag.nAddr <= r.RangeHi)
            return &r;
    return nullptr;
}

// Lists the filled ranges in map order, for example "0 to 99, 200 to 299", or "none" when the area
// has no filled range.
std::string RangesOf(const RegArea& area) {
    std::string ranges;
    for (const RegRange& r : area.aRange)
        if (RangeFilled(r))
            ranges += (ranges.empty() ? "" : ", ") + std::to_string(r.RangeLo) + " to " +
                      std::to_string(r.RangeHi);
    return ranges.empty() ? "none" : ranges;
}

const char* AccessName(char c) {
    switch (c) {
        case 'W':
            return "word";
        case 'X':
            return "bit";
        case 'D':
            return "double word";
        case 'B':
            return "byte";
        default:
            return "?";
    }
}

std::string Lower(std::string s) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char ch) { return char(std::tolower(ch)); });
    return s;
}

// Why the driver could not translate a tag, found in the map it loaded, in the order in which
// the translation tests: the area, then the range. (A station above 255 cannot be given.)
std::string Diagnose(const Host& host, const HostTag& tag) {
    const RegMap* map = host.Map();
    const AreaList areas = Areas(map, tag.cAccess);
    std::string names;
    std::string twin;
    for (uint8_t i = 0; i < areas.n; ++i) {
        const std::string name = AreaName(areas.p[i]);
        // The search is for the name with its quotes, so that "D" is not taken as listed already
        // when the list holds "DX".
        if (names.find(Quote(name)) == std::string::npos)
            names += (names.empty() ? "" : ", ") + Quote(name);
        // Remembers an area that differs from the tag's in case alone, for the hint below; with
        // several, the last one is kept.
        if (Lower(name) == Lower(tag.area) && name != tag.area)
            twin = name;
    }
    const std::string what = "cannot translate " + FormatTag(tag) + ": ";
    // The same lookup that TagRange uses decides which message is due: no area means the name is
    // wrong, an area means that the number lies outside its ranges.
    const RegArea* found = TagArea(map, tag);
    if (!found) {
        std::string s = what + "unknown area " + Quote(tag.area) + " for access letter " +
                        std::string(1, tag.cAccess) + " (" + AccessName(tag.cAccess) + ")";
        if (areas.n == 0)
            return s + "; the map has no " + std::string(1, tag.cAccess) + " areas";
        s += "; the map's " + std::string(1, tag.cAccess) + " areas: " + names;
        if (!twin.empty())
            s += "; did you mean " + Quote(twin) + "? (area names are case-sensitive)";
        return s;
    }
    return what + "no range of area " + Quote(tag.area) + " holds the number " +
           std::to_string(tag.nAddr) + "; its ranges: " + RangesOf(*found);
}

bool IsDeltaDevice(const Ctx& c) {
    return c.opt.host.plcType == kDeltaAS300Type;
}

// Where value i of a transfer from t lies, and whether mb (the translation of a candidate tag
// for it) is that place: the bit address for X tags, the register and bit for word tags with
// a bit index, the word address otherwise.
bool IsPlaceOf(const Translated& t, int32_t nUnits, int32_t i, const MbAddr& mb) {
    // Area, station and access are compared first, since equal address numbers mean the same place
    // only within one of each.
    if (Untranslated(mb) || mb.cMbArea != t.mb.cMbArea || mb.nStation != t.mb.nStation ||
        mb.cAccess != t.mb.cAccess)
        return false;
    const uint32_t a0 = MbAddrGet24(t.mb);
    const uint32_t a = MbAddrGet24(mb);
    // A bit address counts single bits, so each value is one further and nUnits plays no part.
    if (t.mb.cAccess == 'X')
        return a == a0 + uint32_t(i);
    if (t.tag.nBit != kTagNoBit) {
        // Bits run on into the next register: from bit 14, value 3 gives b = 17, which is register
        // a0 + 1, bit 1.
        const uint32_t b = uint32_t(t.tag.nBit + i);
        return a == a0 + b / kBitsPerWord && mb.nBit == b % kBitsPerWord;
    }
    // Word values lie nUnits registers apart: with 2 units, value 3 is at a0 + 6.
    return a == a0 + uint32_t(i * nUnits);
}

// Bits per host number of a bit tag: 8 where the host counts bytes (address calculation mode
// 1), else 16.
int32_t BitsPerNumber(const Ctx& c, const HostTag& tag) {
    const RegMap* map = c.host.Map();
    return map && map->AddrCalcuMode == 1 && tag.cAccess == 'X' ? 8 : kBitsPerWord;
}

// The tags that may name the value after the one named by prev, most likely first.
std::vector<HostTag> NextCandidates(const Ctx& c, const HostTag& prev) {
    std::vector<HostTag> v;
    constexpr uint32_t kMaxStep = 4; // host numbers per value: 1, 2 (dword, bytes), up to 4
    // A later host number starts again at bit 0, while a tag without a bit index stays without
    // one.
    auto next = [&](uint32_t k) {
        HostTag t = prev;
        t.nAddr += k;
        if (t.nBit != kTagNoBit)
            t.nBit = 0;
        return t;
    };
    HostTag sameNumber = prev;
    // False for a tag without a bit index, and also where one more would pass the largest index a
    // tag may have. sameNumber is computed in either case but must be used only under bBit.
    const bool bBit = prev.nBit != kTagNoBit && prev.nBit + 1 <= kTagMaxBit;
    sameNumber.nBit = prev.nBit + 1;
    // While the next bit still belongs to the same host number it is the likeliest successor and
    // is tried first.
    if (bBit && sameNumber.nBit < BitsPerNumber(c, prev))
        v.push_back(sameNumber);
    // The second condition ends the loop where the sum wraps round to a smaller number, so no
    // candidate lies before prev.
    for (uint32_t k = 1; k <= kMaxStep && prev.nAddr + k > prev.nAddr; ++k)
        v.push_back(next(k));
    // Past the usual bits of a number the next index is still offered, but last. For an X tag in
    // calculation mode 1, bit 7 is followed by bit 0 of the next numbers, and bit 8 of the same
    // number comes after them.
    if (bBit && sameNumber.nBit >= BitsPerNumber(c, prev))
        v.push_back(sameNumber);
    return v;
}

} // namespace

void Error(const std::string& msg) {
    // Goes to stderr, which keeps messages out of the tables and the JSON on stdout.
    std::fprintf(stderr, "mbhost: %s\n", msg.c_str());
}

std::string Quote(const std::string& s) {
    // Characters inside s are not escaped; for JSON output JsonString is used instead.
    return "\"" + s + "\"";
}

bool Untranslated(const MbAddr& a) {
    // A failed translation is one reserved value of the whole address, so all of its fields are
    // compared at once as a single 64-bit number.
    return MbAddrToU64(a) == kNoMbAddr;
}

MbAddr TranslateTag(Ctx& c, const HostTag& tag) {
    return c.host.Parse(MakeTagRecord(tag), TagDefaultStation(tag, c.opt.host.nDefStation));
}

bool TranslateAll(Ctx& c, const std::vector<HostTag>& tags, std::vector<Translated>* pOut) {
    bool bOk = true;
    // Goes on after a failure, so that one run reports all tags that cannot be translated. Failed
    // ones are appended too, which keeps the entries in the order of tags; the caller must look at
    // the result before using any of them.
    for (const HostTag& t : tags) {
        Translated tr{t, MakeTagRecord(t), {}};
        tr.mb = TranslateTag(c, t);
        if (Untranslated(tr.mb)) {
            Error(Diagnose(c.host, t));
            bOk = false;
        }
        pOut->push_back(tr);
    }
    return bOk;
}

std::string ModbusWhere(const MbAddr& a) {
    const uint32_t nAddr = MbAddrGet24(a);
    const std::string area(1, a.cMbArea ? a.cMbArea : '?');
    // For bit access to a register area the address counts bits: 35 is shown as register 2, bit 3,
    // that is "2.3".
    if (a.cAccess == 'X' && IsRegisterArea(a.cMbArea))
        return area + ":" + std::to_string(nAddr / kBitsPerWord) + "." +
               std::to_string(nAddr % kBitsPerWord);
    if (a.cAccess != 'X' && a.nBit != kNoBit)
        return area + ":" + std::to_string(nAddr) + "." + std::to_string(a.nBit);
    return area + ":" + std::to_string(nAddr);
}

int32_t TransferUnits(const Ctx& c, const HostTag& tag, int32_t nValues) {
    // Rounds up to whole words, counting from bit 0 of the first: 3 values from bit 14 need (14 +
    // 3 + 15) / 16 = 2 words, 2 values need 1.
    if (tag.cAccess != 'X' && tag.nBit != kTagNoBit)
        return (tag.nBit + nValues + kBitsPerWord - 1) / kBitsPerWord; // the words of the bits
    return nValues * ValueUnits(tag, c.opt.valueType);
}

namespace {

// Whether the driver would move the transfer at all, and move it where the tag says; reports
// the reason and returns false when not.
bool CheckTransferBeforeOpen(Ctx& c, const Translated& t, int32_t nDir, int32_t nValues,
                             const std::string& what) {
    // The tests run from the map to the wire, and the first that fails gives the one message. All
    // of them work on the translated address alone, so a refusal comes before any connection.
    const bool bWrite = nDir == kDirWrite;
    const MbAddr& mb = t.mb;
    // the number of a tag that no range holds: the driver takes number 0 through an unfilled
    // range, which has no RelReg
    const RegRange* range = TagRange(c.host.Map(), t.tag);
    // A range that was found implies that its area exists, so the result of TagArea can be
    // dereferenced in the message. A null range is let through to the tests that follow.
    if (range && !RangeFilled(*range)) {
        Error(what + "no range of area " + Quote(t.tag.area) + " holds the number " +
              std::to_string(t.tag.nAddr) +
              " (the driver takes it through an unfilled range, which has no RelReg); its "
              "ranges: " +
              RangesOf(*TagArea(c.host.Map(), t.tag)));
        return false;
    }
    const Refusal r = CheckTransfer(nDir, mb.cAccess, mb.cMbArea, mb.nBit);
    if (r != Refusal::None) {
        Error(what + RefusalText(r, nDir, mb.cAccess, mb.cMbArea, mb.nBit, t.tag.area));
        return false;
    }
    // True for word access that carries a bit index. Reads and writes count such transfers
    // differently, which matters for the span below.
    const bool bBitsFromIndex = mb.cAccess != 'X' && mb.nBit != kNoBit;
    if (bWrite) {
        // Asked for writes alone; an empty text means that there is nothing to object to.
        const std::string hazard = WriteHazard(mb);
        if (!hazard.empty()) {
            Error(what + hazard);
            return false;
        }
    }
    // a word write from a bit index counts bits; every other transfer its host words
    const int32_t nSpanUnits =
        bWrite && bBitsFromIndex ? nValues : TransferUnits(c, t.tag, nValues);
    // For 3 values from bit 14 a write passes 3 units, one per bit, but a read passes the 2 words
    // that hold them.
    const WireSpan span = TransferSpan(mb, nDir, nSpanUnits, IsDeltaDevice(c));
    // nLast is the last address the transfer reaches, so one that ends exactly on the limit is
    // still accepted.
    if (span.nLast > kMaxWireAddress) {
        Error(what + "the transfer runs past Modbus address 65535 (to " +
              std::to_string(span.nLast) + (span.bCoils ? ", counted in coils" : "") +
              "); the driver sends only the low 16 bits of an address, so it would reach "
              "address 0 and on");
        return false;
    }
    return true;
}

// The tag of every value, each found with the driver's own translation as the tag after the
// previous one that lies where the value lies; false, with the range named, when a value has
// none.
bool FindValuePlaces(Ctx& c, const Translated& t, int32_t nDir, int32_t nValues,
                     std::vector<ValuePlace>* pPlaces) {
    std::vector<ValuePlace>& places = *pPlaces;
    // Value 0 lies at the tag itself. The assignment also drops whatever the caller's vector held,
    // so that places[i] belongs to value i.
    places.assign(1, {t.tag, t.mb});
    const int32_t nValueUnits = ValueUnits(t.tag, c.opt.valueType);
    for (int32_t i = 1; i < nValues; ++i) {
        const HostTag& prev = places.back().tag;
        bool bFound = false;
        // The candidates are tried in order and the first that translates to the right place wins.
        // If a map gives each number one register, a two-word value at number 10 rejects 11, one
        // register too near, and takes 12.
        for (const HostTag& cand : NextCandidates(c, prev)) {
            const MbAddr m = TranslateTag(c, cand);
            if (IsPlaceOf(t, nValueUnits, i, m)) {
                // Adding to places may move its elements and leave prev dangling, so the loop must
                // be left without another use of prev; the next round fetches it anew.
                places.push_back({cand, m});
                bFound = true;
                break;
            }
        }
        if (bFound)
            continue;
        // the tag that would follow by the steps so far, to name in the message
        HostTag next = prev;
        // This tag serves the message alone: the next bit if the host number has one left, else a
        // later number.
        if (prev.nBit != kTagNoBit && prev.nBit + 1 < BitsPerNumber(c, prev)) {
            ++next.nBit;
        } else {
            const size_t n = places.size();
            // Repeats the last step: after numbers 0 and 2 the guess is 4. With a single place
            // there is no step yet and 1 is assumed.
            const uint32_t nStep = n >= 2 ? prev.nAddr - places[n - 2].tag.nAddr : 1;
            // Two bits of the same number give a step of 0, which is raised to 1: after 5.14 and
            // 5.15 the guess is 6.0.
            next.nAddr += std::max<uint32_t>(nStep, 1);
            if (next.nBit != kTagNoBit)
                next.nBit = 0;
        }
        const std::string values =
            nDir == kDirWrite
                ? std::to_string(nValues) + " values from " + FormatTag(t.tag) + " run"
                : "COUNT " + std::to_string(nValues) + " from " + FormatTag(t.tag) + " runs";
        const RegRange* range = TagRange(c.host.Map(), t.tag);
        // The second comparison catches a number that wrapped round. With a range of 0 to 99,
        // single steps and COUNT 3 from number 98, value 3 would be number 100, so the range is
        // named; a guess still inside the range gets the other message.
        if (range && (next.nAddr > range->RangeHi || next.nAddr < prev.nAddr))
            Error(values + " past the range " + std::to_string(range->RangeLo) + " to " +
                  std::to_string(range->RangeHi) + " of area " + Quote(t.tag.area) + ": value " +
                  std::to_string(i + 1) + " would be " + FormatTag(next));
        else
            Error(FormatTag(t.tag) + ": value " + std::to_string(i + 1) + " of " +
                  std::to_string(nValues) + " is named by no tag of area " + Quote(t.tag.area) +
                  " (no tag after " + FormatTag(prev) + " translates to the next Modbus address)");
        return false;
    }
    return true;
}

} // namespace

bool PlanTransfer(Ctx& c, const Translated& t, int32_t nDir, int32_t nValues,
                  std::vector<ValuePlace>* pPlaces) {
    const std::string what =
        std::string("cannot ") + (nDir == kDirWrite ? "write " : "read ") + FormatTag(t.tag) + ": ";
    // Comes before the search for places because it needs no translation of further tags and gives
    // the more direct reason. Either step reports its own error, so the caller adds none.
    if (!CheckTransferBeforeOpen(c, t, nDir, nValues, what))
        return false;
    // Collected in a local vector, so the caller's is left as it was when the plan fails.
    std::vector<ValuePlace> places;
    if (!FindValuePlaces(c, t, nDir, nValues, &places))
        return false;
    // A caller that needs the checks but not the places, such as CmdWrite, passes null.
    if (pPlaces)
        *pPlaces = places;
    return true;
}

std::string LinkAddress(const Ctx& c) {
    const std::string port = std::to_string(c.opt.host.nPort);
    // The name the user gave is shown with the address it stands for, unless there is no name or
    // it is that address already.
    if (!c.opt.host.host.empty() && c.opt.host.host != c.opt.host.ip)
        return c.opt.host.host + ":" + port + " (" + c.opt.host.ip + ")";
    return c.opt.host.ip + ":" + port;
}

bool OpenLink(Ctx& c) {
    if (c.host.Open())
        return true;
    // Tested before the failure is reported, so that an interrupt during connecting is not told as
    // a connection error.
    if (Interrupted())
        ExitInterrupted();
    // Open gives only success or failure; the cause is taken from the lines the driver logged
    // meanwhile.
    const ConnectReport r = ParseConnectMessages(c.host.DriverLines());
    Error("cannot connect to " + LinkAddress(c) + ": " +
          ConnectFailureText(r, c.opt.host.nTimeoutMs));
    return false;
}

std::function<void(const std::string&)> DriverSink(bool bVerbose) {
    // bVerbose is captured by value because the returned function outlives this call. Without it
    // the one line equal to kMsgLoadStart is dropped, and the others still appear.
    return [bVerbose](const std::string& line) {
        if (!bVerbose && line == kMsgLoadStart)
            return;
        std::fprintf(stderr, "driver: %s\n", line.c_str());
    };
}

// ---- read, write -------------------------------------------------------------------------------

int CmdRead(Ctx& c, const HostTag& tag, int32_t nCount) {
    std::vector<Translated> tr;
    if (!TranslateAll(c, {tag}, &tr))
        return kExitMap;
    const Translated& t = tr[0];
    std::vector<ValuePlace> places;
    // Planning ends before the link is opened, so a tag or count that does not fit the map returns
    // kExitMap without contacting the device; from OpenLink on, failures return kExitComm.
    if (!PlanTransfer(c, t, kDirRead, nCount, &places))
        return kExitMap;
    const int32_t nUnits = TransferUnits(c, tag, nCount);
    if (!OpenLink(c))
        return kExitComm;
    // Must hold nUnits words, the length handed to DataIO. For a tag with a bit index that is the
    // number of words around the bits, not the number of values.
    std::vector<uint16_t> words(size_t(nUnits), 0);
    const bool bOk = c.host.DataIO(t.mb, kDirRead, words.data(), nUnits);
    // Tested before bOk, so that a transfer broken off by the user is not reported as a failed
    // read.
    if (Interrupted())
        ExitInterrupted();
    c.host.Close();
    if (!bOk) {
        // Asked after Close, so LastFailure has to keep its text beyond the life of the link.
        Error("read of " + FormatTag(tag) + " failed: " + c.host.LastFailure());
        return kExitComm;
    }
    Table table;
    table.columns = {"tag", "modbus", "value", "hex"};
    const int32_t u = ValueUnits(tag, c.opt.valueType);
    for (int32_t i = 0; i < nCount; ++i) {
        uint32_t v;
        if (tag.cAccess != 'X' && tag.nBit != kTagNoBit) {
            // Bit index 14 and i = 3 give b = 17, which is bit 1 of words[1].
            const uint32_t b = uint32_t(tag.nBit + i);
            v = (words[b / kBitsPerWord] >> (b % kBitsPerWord)) & 1;
        } else {
            // Each value starts u words after the one before: with u = 2, value 3 begins at
            // words[6].
            v = RawValue(tag, c.opt.valueType, &words[size_t(i * u)]);
        }
        const ValueText vt = FormatTypedValue(tag, c.opt.valueType, v);
        // where the value came from: in the exchanged pairs host word A is register A XOR 1
        MbAddr where = places[size_t(i)].mb;
        // XOR 1 swaps the two registers of a pair, 100 with 101 and back. A value of two words
        // covers the whole pair and keeps its address. The change is made on a copy, so places
        // stays as planned.
        if (IsExchangedPair(t.mb, IsDeltaDevice(c)) && u == 1)
            MbAddrSet24(where, MbAddrGet24(where) ^ 1);
        // A number goes out unquoted only if FormatTypedValue says that JSON can hold it, and an
        // empty hex text becomes an absent cell.
        table.rows.push_back({Text(FormatTag(places[size_t(i)].tag)), Text(ModbusWhere(where)),
                              vt.bJsonNumber ? Raw(vt.text) : Text(vt.text),
                              vt.hex.empty() ? Absent() : Text(vt.hex)});
    }
    PrintTable(stdout, table, c.opt.format);
    return kExitOk;
}

int CmdWrite(Ctx& c, const HostTag& tag, const std::vector<uint32_t>& values) {
    std::vector<Translated> tr;
    if (!TranslateAll(c, {tag}, &tr))
        return kExitMap;
    if (!PlanTransfer(c, tr[0], kDirWrite, int32_t(values.size()), nullptr))
        return kExitMap;
    std::vector<uint16_t> words;
    const int32_t u = ValueUnits(tag, c.opt.valueType);
    for (uint32_t v : values) {
        // The low word comes first: 0x12345678 becomes 0x5678, then 0x1234. With u = 1 the cast
        // keeps just the low 16 bits, so larger values must have been ruled out by the caller.
        words.push_back(uint16_t(v));
        if (u == 2)
            words.push_back(uint16_t(v >> 16));
    }
    if (!OpenLink(c))
        return kExitComm;
    // The length is the number of entries built above, not TransferUnits: a write from a bit index
    // has one entry per bit, which is also how CheckTransferBeforeOpen counts it.
    const bool bOk = c.host.DataIO(tr[0].mb, kDirWrite, words.data(), int32_t(words.size()));
    if (Interrupted())
        ExitInterrupted();
    c.host.Close();
    if (!bOk) {
        Error("write to " + FormatTag(tag) + " failed: " + c.host.LastFailure());
        return kExitComm;
    }
    Table table;
    table.columns = {"tag", "modbus", "written"};
    // One row stands for the whole write: the first tag, its Modbus place and the number of
    // values, not of words.
    table.rows.push_back(
        {Text(FormatTag(tag)), Text(ModbusWhere(tr[0].mb)), Raw(std::to_string(values.size()))});
    PrintTable(stdout, table, c.opt.format);
    return kExitOk;
}

// ---- explain -----------------------------------------------------------------------------------

int CmdExplain(Ctx& c, const std::vector<HostTag>& tags) {
    Table table;
    table.columns = {"tag", "mbaddr", "station", "access",  "areatype",
                     "bit", "mbarea", "address", "request", "decoding"};
    bool bAllOk = true;
    c.host.Open(); // a host-managed link: nothing to connect
    for (const HostTag& tag : tags) {
        const MbAddr mb = TranslateTag(c, tag);
        if (Untranslated(mb)) {
            // A tag that fails is reported and skipped, the rest are still explained, and the exit
            // code tells of it at the end.
            Error(Diagnose(c.host, tag));
            bAllOk = false;
            continue;
        }
        // The link collects the frames it is given, so the list is emptied first; otherwise this
        // tag would also show the requests of earlier ones.
        c.host.link.sent.clear();
        const int32_t nUnits = TransferUnits(c, tag, 1);
        std::vector<uint16_t> words(size_t(nUnits), 0);
        // Run for its side effect: the driver builds the real request and the link records it in
        // sent. The result and the words are not used, since the frames alone are shown.
        c.host.DataIO(mb, kDirRead, words.data(), nUnits);
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&mb);
        std::string request, decoding;
        // One read may take several frames; they are joined with " | " into one cell for the
        // formats that print rows.
        for (const auto& f : c.host.link.sent) {
            request += (request.empty() ? "" : " | ") + HexBytes(f.data(), int32_t(f.size()));
            decoding +=
                (decoding.empty() ? "" : " | ") + DecodeFrame(f.data(), int32_t(f.size()), true);
        }
        // The table format prints a block per tag at once and skips the row below, so table stays
        // empty and is not printed at the end.
        if (c.opt.format == OutFormat::Table) {
            std::printf("%s\n", FormatTag(tag).c_str());
            std::printf("  MbAddr   %s\n", HexBytes(raw, 8).c_str());
            // The text from std::to_string is a temporary, but it lives until the whole printf
            // call is done, so its c_str() may be passed here.
            std::printf("           station %u, access %c (%s), area type %u, bit %s,\n",
                        mb.nStation, mb.cAccess, AccessName(mb.cAccess), mb.nAreaType,
                        mb.nBit == kNoBit ? "none" : std::to_string(mb.nBit).c_str());
            const uint32_t nAddr = MbAddrGet24(mb);
            std::string where = std::to_string(nAddr);
            if (mb.cAccess == 'X' && IsRegisterArea(mb.cMbArea))
                where += " (register " + std::to_string(nAddr / kBitsPerWord) + ", bit " +
                         std::to_string(nAddr % kBitsPerWord) + ")";
            std::printf("           Modbus area %c (%s), address %s\n",
                        mb.cMbArea ? mb.cMbArea : '?', MbAreaName(mb.cMbArea), where.c_str());
            // No frame means that the driver refused the read. CheckTransfer is asked for the
            // reason, and where it knows none a general sentence is printed instead.
            if (c.host.link.sent.empty()) {
                const Refusal r = CheckTransfer(kDirRead, mb.cAccess, mb.cMbArea, mb.nBit);
                std::printf(
                    "  read     nothing is sent: %s\n",
                    r != Refusal::None
                        ? RefusalText(r, kDirRead, mb.cAccess, mb.cMbArea, mb.nBit, tag.area)
                              .c_str()
                        : "the driver refuses a read of this area with this access "
                          "letter");
            } else {
                for (const auto& f : c.host.link.sent) {
                    std::printf("  read     %s\n", HexBytes(f.data(), int32_t(f.size())).c_str());
                    std::printf("           %s\n",
                                DecodeFrame(f.data(), int32_t(f.size()), true).c_str());
                }
            }
            continue;
        }
        // A missing bit index is null in JSON, where an empty raw cell would be invalid, and empty
        // in the other row formats.
        table.rows.push_back(
            {Text(FormatTag(tag)), Text(HexBytes(raw, 8)), Raw(std::to_string(mb.nStation)),
             Text(std::string(1, mb.cAccess)), Raw(std::to_string(mb.nAreaType)),
             Raw(mb.nBit == kNoBit ? (c.opt.format == OutFormat::Json ? "null" : "")
                                   : std::to_string(mb.nBit)),
             Text(std::string(1, mb.cMbArea)), Raw(std::to_string(MbAddrGet24(mb))), Text(request),
             Text(decoding)});
    }
    if (c.opt.format != OutFormat::Table)
        PrintTable(stdout, table, c.opt.format);
    return bAllOk ? kExitOk : kExitMap;
}

// ---- map
// -----------------------------------------------------------------------------------------

int CmdMap(Ctx& c, const std::string& file, const MapLint& lint) {
    // A map must be loaded before this is called: Areas accepts null, but the settings further
    // down are read straight through this pointer.
    const RegMap* map = c.host.Map();
    Table table;
    table.columns = {"access", "area", "first", "last", "mbarea", "base", "dword", "areatype"};
    const char* kLetters = "WXDB";
    for (const char* l = kLetters; *l; ++l) {
        const AreaList areas = Areas(map, *l);
        for (uint8_t i = 0; i < areas.n; ++i) {
            const RegArea& a = areas.p[i];
            bool bAny = false;
            for (const RegRange& r : a.aRange) {
                // Unfilled entries are left out of the listing, although TagRange does look at
                // them.
                if (!RangeFilled(r))
                    continue;
                bAny = true;
                table.rows.push_back(
                    {Text(std::string(1, *l)), Text(AreaName(a)), Raw(std::to_string(r.RangeLo)),
                     Raw(std::to_string(r.RangeHi)),
                     Text(std::string(1, r.RelReg ? r.RelReg : '?') + " " + MbAreaName(r.RelReg)),
                     Raw(std::to_string(r.BaseAddr)), Raw(std::to_string(r.dword)),
                     Raw(std::to_string(r.AreaType))});
            }
            // An area without a filled range still gets a row, so that its name does not vanish
            // from the listing.
            if (!bAny)
                table.rows.push_back({Text(std::string(1, *l)), Text(AreaName(a)), Raw("0"),
                                      Raw("0"), Text("(no ranges)"), Raw("0"), Raw("0"), Raw("0")});
        }
    }
    bool bUniform = true;
    // Station 0 is the yardstick, so the loop starts at 1; one station that differs makes bUniform
    // false for good.
    for (size_t s = 1; s < kMaxReadLenStations; ++s)
        bUniform = bUniform && map->MaxReadLen[s] == map->MaxReadLen[0];
    if (c.opt.format == OutFormat::Json) {
        // The outer object is written by hand because PrintTable's output becomes the value of
        // "ranges" inside it. maxreadlen gives the value of station 0, without a sign of whether
        // others differ.
        std::printf("{\"file\": %s, \"plctype\": %s, \"addrcalcumode\": %u, \"maxspacing\": %u, "
                    "\"maxreadlen\": %u,\n\"ranges\": ",
                    JsonString(file).c_str(), JsonString(c.opt.host.plcType).c_str(),
                    unsigned(map->AddrCalcuMode), unsigned(map->MaxSpacing),
                    unsigned(map->MaxReadLen[0]));
        PrintTable(stdout, table, c.opt.format);
        std::printf(",\n\"warnings\": [");
        // The comma goes before each entry but the first, so that none trails; with no warnings
        // the list closes as [].
        for (size_t i = 0; i < lint.warnings.size(); ++i)
            std::printf("%s\n  {\"line\": %d, \"text\": %s}", i ? "," : "",
                        int(lint.warnings[i].nLine), JsonString(lint.warnings[i].text).c_str());
        std::printf("%s]}\n", lint.warnings.empty() ? "" : "\n");
    } else {
        // The two heading lines belong to the table format alone; the remaining formats get
        // nothing but the rows.
        if (c.opt.format == OutFormat::Table) {
            std::printf("Register map %s, PLC type \"%s\"\n", file.c_str(),
                        c.opt.host.plcType.c_str());
            std::printf("AddrCalcuMode %u, MaxSpacing %u, MaxReadLen %u%s\n\n",
                        unsigned(map->AddrCalcuMode), unsigned(map->MaxSpacing),
                        unsigned(map->MaxReadLen[0]),
                        bUniform ? " for every station" : " for station 0 (varies)");
        }
        PrintTable(stdout, table, c.opt.format);
    }
    // stdout may be buffered while stderr is not, so it is flushed here to keep the warnings after
    // the listing when both go to the same place.
    std::fflush(stdout);
    for (const MapWarning& w : lint.warnings)
        std::fprintf(stderr, "%s:%d: warning: %s\n", file.c_str(), int(w.nLine), w.text.c_str());
    // Warnings do not hold back the listing, but they make the command return kExitMap, so a
    // script can tell such a map by the exit code.
    if (!lint.warnings.empty()) {
        Error(std::to_string(lint.warnings.size()) + " warning(s) in " + file);
        return kExitMap;
    }
    return kExitOk;
}

// mbhost: the substitute host. See HelpText() in cli.cpp for the commands and tag syntax.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>

#include "modbus/modbus.h"
#include "tools/mbhost/cli.h"
#include "tools/mbhost/format.h"
#include "tools/mbhost/host.h"
#include "tools/mbhost/lint.h"
#include "tools/mbhost/net.h"
#include "tools/mbhost/tag.h"
#include "tools/mbhost/trace.h"

#ifndef MBTCP_VERSION
#define MBTCP_VERSION "0"
#endif

namespace {

volatile std::sig_atomic_t g_bStop = 0;
void OnSignal(int) {
    g_bStop = 1;
}

int Usage(const std::string& why) {
    std::fprintf(stderr, "mbhost: %s\nTry 'mbhost --help'.\n", why.c_str());
    return kExitUsage;
}

void Error(const std::string& msg) {
    std::fprintf(stderr, "mbhost: %s\n", msg.c_str());
}

std::string Quote(const std::string& s) {
    return "\"" + s + "\"";
}

// ---- The register map as the driver holds it -------------------------------------------------

struct AreaList {
    const RegArea* p = nullptr;
    uint8_t n = 0;
};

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
    if (!a.p)
        a.n = 0;
    return a;
}

std::string AreaName(const RegArea& area) {
    return std::string(area.Reg, strnlen(area.Reg, kRegAreaNameSize));
}

bool RangeFilled(const RegRange& r) {
    static const RegRange kZero = {};
    return std::memcmp(&r, &kZero, sizeof(r)) != 0;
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

const char* MbAreaName(char c) {
    switch (c) {
        case '0':
            return "coils";
        case '1':
            return "discrete inputs";
        case '3':
            return "input registers";
        case '4':
            return "holding registers";
        case '5':
        case 'F':
            return "coils (further area)";
        case '6':
        case 'G':
        case 'H':
            return "holding registers (further area)";
        case 'R':
            return "holding register pairs, words exchanged";
        default:
            return "unknown area";
    }
}

// Areas whose bit addresses count register × 16 + bit.
bool IsRegisterArea(char c) {
    return std::strchr("346GHR", c) && c;
}

std::string ModbusWhere(const MbAddr& a, uint32_t nOffset) {
    const uint32_t nAddr = (MbAddrGet24(a) + nOffset) & kAddr24Mask;
    const std::string area(1, a.cMbArea ? a.cMbArea : '?');
    if (a.cAccess == 'X' && IsRegisterArea(a.cMbArea))
        return area + ":" + std::to_string(nAddr / 16) + "." + std::to_string(nAddr % 16);
    if (a.cAccess != 'X' && a.nBit != kNoBit) {
        const uint32_t b = a.nBit + nOffset;
        return area + ":" + std::to_string(MbAddrGet24(a) + b / 16) + "." + std::to_string(b % 16);
    }
    return area + ":" + std::to_string(nAddr);
}

bool Untranslated(const MbAddr& a) {
    return MbAddrToU64(a) == kNoMbAddr;
}

// Why the driver could not translate a tag, found in the map it loaded, in the order in which
// the translation tests: the area, the station, the range.
std::string Diagnose(const Host& host, const HostTag& tag) {
    const RegMap* map = host.Map();
    const AreaList areas = Areas(map, tag.cAccess);
    const RegArea* found = nullptr;
    std::string names;
    std::string twin;
    for (uint8_t i = 0; i < areas.n; ++i) {
        const std::string name = AreaName(areas.p[i]);
        if (!found && name == tag.area)
            found = &areas.p[i];
        if (names.find(Quote(name)) == std::string::npos)
            names += (names.empty() ? "" : ", ") + Quote(name);
        std::string a = name, b = tag.area;
        std::transform(a.begin(), a.end(), a.begin(), ::tolower);
        std::transform(b.begin(), b.end(), b.begin(), ::tolower);
        if (a == b && name != tag.area)
            twin = name;
    }
    const std::string what = "cannot translate " + FormatTag(tag) + ": ";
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
    const uint32_t nStation = tag.nStation ? uint32_t(tag.nStation) : host.dev.nDefStation;
    if (nStation > 255)
        return what + "station " + std::to_string(nStation) +
               " out of range (the default station must be 0 to 255; see --station)";
    std::string ranges;
    for (const RegRange& r : found->aRange)
        if (RangeFilled(r))
            ranges += (ranges.empty() ? "" : ", ") + std::to_string(r.RangeLo) + " to " +
                      std::to_string(r.RangeHi);
    return what + "no range of area " + Quote(tag.area) + " holds the number " +
           std::to_string(tag.nAddr) + "; its ranges: " + (ranges.empty() ? "none" : ranges);
}

// ---- Values ------------------------------------------------------------------------------------

bool IsBitTag(const HostTag& t) {
    return t.cAccess == 'X' || t.nBit != kTagNoBit;
}

bool ParseValue(const HostTag& tag, const std::string& s, uint32_t* pValue, std::string* pErr) {
    if (IsBitTag(tag)) {
        static const struct {
            const char* text;
            uint32_t v;
        } kWords[] = {{"0", 0}, {"1", 1}, {"off", 0}, {"on", 1}, {"false", 0}, {"true", 1}};
        for (const auto& w : kWords)
            if (s == w.text) {
                *pValue = w.v;
                return true;
            }
        *pErr = "value " + Quote(s) + " for the bit tag " + FormatTag(tag) + " is not 0 or 1";
        return false;
    }
    const bool bDouble = tag.cAccess == 'D';
    const long long nMin = bDouble ? -2147483648LL : -32768;
    const long long nMax = bDouble ? 4294967295LL : 65535;
    char* end = nullptr;
    const long long v = s.empty() ? 0 : std::strtoll(s.c_str(), &end, 0);
    if (s.empty() || *end || v < nMin || v > nMax) {
        *pErr = "value " + Quote(s) + " for " + FormatTag(tag) + " is not a number from " +
                std::to_string(nMin) + " to " + std::to_string(nMax);
        return false;
    }
    *pValue = bDouble ? uint32_t(v) : uint32_t(uint16_t(v));
    return true;
}

// The value of a tag whose data start at words[nOffset] of a read.
uint32_t TagValue(const HostTag& tag, const uint16_t* words, uint32_t nOffset) {
    if (tag.cAccess == 'X')
        return words[nOffset];
    if (tag.nBit != kTagNoBit)
        return (words[nOffset] >> tag.nBit) & 1;
    if (tag.cAccess == 'D')
        return uint32_t(words[nOffset]) | uint32_t(words[nOffset + 1]) << 16;
    return words[nOffset];
}

std::string Hex(const HostTag& tag, uint32_t v) {
    if (IsBitTag(tag))
        return "";
    char buf[16];
    std::snprintf(buf, sizeof(buf), tag.cAccess == 'D' ? "0x%08X" : "0x%04X", unsigned(v));
    return buf;
}

// ---- Commands ----------------------------------------------------------------------------------

struct Ctx {
    CliOptions& opt;
    Host& host;
};

struct Translated {
    HostTag tag;
    TagAddr rec;
    MbAddr mb;
};

// Translates every tag; a tag the driver cannot translate is reported and makes it false.
bool TranslateAll(Ctx& c, const std::vector<HostTag>& tags, std::vector<Translated>* pOut) {
    bool bOk = true;
    for (const HostTag& t : tags) {
        Translated tr{t, MakeTagRecord(t), {}};
        tr.mb = c.host.Parse(tr.rec);
        if (Untranslated(tr.mb)) {
            Error(Diagnose(c.host, t));
            bOk = false;
        }
        pOut->push_back(tr);
    }
    return bOk;
}

bool OpenLink(Ctx& c) {
    if (c.host.Open())
        return true;
    Error("cannot connect to " + c.opt.host.ip + ":" + std::to_string(c.opt.host.nPort) +
          " within " + std::to_string(c.opt.host.nTimeoutMs) + " ms");
    return false;
}

// How the values after the first are labelled in host terms, found with the driver's own
// translation: the host address step k for which the tag at NUMBER + k translates to the next
// value's Modbus address, and for a tag with a bit index the number of bits per host unit (the
// Modbus distance between the same bit of NUMBER and NUMBER + 1). 0 when no such step exists;
// the values are then labelled TAG+i.
struct HostSteps {
    uint32_t nStep = 0;
    uint32_t nBitsPerUnit = 0;
};

HostSteps FindHostSteps(Ctx& c, const Translated& t) {
    HostSteps h;
    auto translate = [&](uint32_t k) {
        HostTag s = t.tag;
        s.nAddr += k;
        return c.host.Parse(MakeTagRecord(s));
    };
    const uint32_t a0 = MbAddrGet24(t.mb);
    if (t.tag.nBit != kTagNoBit) {
        const MbAddr m = translate(1);
        if (Untranslated(m) || m.cMbArea != t.mb.cMbArea)
            return h;
        const uint32_t d = MbAddrGet24(m) - a0;
        if (t.tag.cAccess == 'X' && (d == 8 || d == 16))
            h = {1, d};
        else if (t.tag.cAccess != 'X' && d == 1)
            h = {1, 16};
        return h;
    }
    const uint32_t nNext = a0 + uint32_t(TagValueUnits(t.tag));
    for (uint32_t k = 1; k <= 4; ++k) {
        const MbAddr m = translate(k);
        if (!Untranslated(m) && MbAddrGet24(m) == nNext && m.cMbArea == t.mb.cMbArea) {
            h.nStep = k;
            break;
        }
    }
    return h;
}

std::string ValueLabel(const HostTag& tag, const HostSteps& h, int32_t i) {
    if (i == 0)
        return FormatTag(tag);
    HostTag s = tag;
    if (tag.nBit != kTagNoBit && h.nBitsPerUnit) {
        const uint32_t b = uint32_t(tag.nBit + i);
        s.nAddr += b / h.nBitsPerUnit * h.nStep;
        s.nBit = int32_t(b % h.nBitsPerUnit);
        return FormatTag(s);
    }
    if (tag.nBit == kTagNoBit && h.nStep) {
        s.nAddr += uint32_t(i) * h.nStep;
        return FormatTag(s);
    }
    return FormatTag(tag) + "+" + std::to_string(i);
}

int CmdRead(Ctx& c, const HostTag& tag, int32_t nCount) {
    std::vector<Translated> tr;
    if (!TranslateAll(c, {tag}, &tr))
        return kExitMap;
    const Translated& t = tr[0];
    // words (or bits) to move: bits of a bit index span whole words
    int32_t nUnits = nCount * TagValueUnits(tag);
    if (tag.cAccess != 'X' && tag.nBit != kTagNoBit)
        nUnits = (tag.nBit + nCount + 15) / 16;
    const HostSteps steps = nCount > 1 ? FindHostSteps(c, t) : HostSteps();
    if (!OpenLink(c))
        return kExitComm;
    std::vector<uint16_t> words(size_t(nUnits), 0);
    const bool bOk = c.host.DataIO(t.mb, kDirRead, words.data(), nUnits);
    c.host.Close();
    if (!bOk) {
        Error("read of " + FormatTag(tag) + " failed: " + c.host.LastFailure());
        return kExitComm;
    }
    Table table;
    table.columns = {"tag", "modbus", "value", "hex"};
    for (int32_t i = 0; i < nCount; ++i) {
        uint32_t v;
        uint32_t nOffset = uint32_t(i * TagValueUnits(tag));
        if (tag.cAccess != 'X' && tag.nBit != kTagNoBit) {
            const uint32_t b = uint32_t(tag.nBit + i);
            v = (words[b / 16] >> (b % 16)) & 1;
            nOffset = uint32_t(i);
        } else {
            v = TagValue(tag, words.data(), nOffset);
        }
        table.rows.push_back({Text(ValueLabel(tag, steps, i)), Text(ModbusWhere(t.mb, nOffset)),
                              Raw(std::to_string(v)), Text(Hex(tag, v))});
    }
    PrintTable(stdout, table, c.opt.format);
    return kExitOk;
}

int CmdWrite(Ctx& c, const HostTag& tag, const std::vector<uint32_t>& values) {
    std::vector<Translated> tr;
    if (!TranslateAll(c, {tag}, &tr))
        return kExitMap;
    std::vector<uint16_t> words;
    for (uint32_t v : values) {
        words.push_back(uint16_t(v));
        if (tag.cAccess == 'D')
            words.push_back(uint16_t(v >> 16));
    }
    if (!OpenLink(c))
        return kExitComm;
    const bool bOk = c.host.DataIO(tr[0].mb, kDirWrite, words.data(), int32_t(words.size()));
    c.host.Close();
    if (!bOk) {
        Error("write to " + FormatTag(tag) + " failed: " + c.host.LastFailure());
        return kExitComm;
    }
    Table table;
    table.columns = {"tag", "modbus", "written"};
    table.rows.push_back(
        {Text(FormatTag(tag)), Text(ModbusWhere(tr[0].mb, 0)), Raw(std::to_string(values.size()))});
    PrintTable(stdout, table, c.opt.format);
    return kExitOk;
}

// One block of a poll: tags read with one transfer from the first tag's Modbus address.
struct Block {
    size_t nFirst; // index into the translated tags
    uint32_t nHostLen = 1;
    int32_t nUnits = 0;
    std::vector<std::pair<size_t, uint32_t>> members; // tag index, offset in units
};

int32_t TagUnitsInBlock(const HostTag& t) {
    return t.cAccess == 'D' ? 2 : 1;
}

int CmdPoll(Ctx& c, const std::vector<HostTag>& tags) {
    std::vector<Translated> tr;
    if (!TranslateAll(c, tags, &tr))
        return kExitMap;
    const RegMap* map = c.host.Map();
    const uint32_t nGap = c.opt.nGap >= 0
                              ? uint32_t(c.opt.nGap)
                              : (map && map->MaxSpacing ? map->MaxSpacing : kDefaultMaxSpacing);
    // as the host does: tags in address order, each block grown while the merge test lets
    // the next tag join it and its Modbus address falls inside one request of the block
    std::vector<size_t> order(tr.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const TagAddr& x = tr[a].rec;
        const TagAddr& y = tr[b].rec;
        return std::make_tuple(x.nStation, x.cAccess, std::string(x.szArea, 8), x.nAddr) <
               std::make_tuple(y.nStation, y.cAccess, std::string(y.szArea, 8), y.nAddr);
    });
    std::vector<Block> blocks;
    for (size_t idx : order) {
        const Translated& t = tr[idx];
        const int32_t nUnits = TagUnitsInBlock(t.tag);
        if (!blocks.empty()) {
            Block& b = blocks.back();
            const Translated& f = tr[b.nFirst];
            int32_t nDistance = 0;
            const uint32_t a0 = MbAddrGet24(f.mb), a1 = MbAddrGet24(t.mb);
            const int32_t nCap = f.mb.cAccess == 'X'
                                     ? 2000
                                     : std::min<int32_t>(kMaxDeviceReadRegisters,
                                                         map && f.mb.nStation < kMaxReadLenStations
                                                             ? map->MaxReadLen[f.mb.nStation]
                                                             : kDefaultMaxReadLen);
            if (c.host.CanMerge(f.rec, b.nHostLen, t.rec, nGap, &nDistance) == 1 &&
                t.mb.cMbArea == f.mb.cMbArea && t.mb.nStation == f.mb.nStation && a1 >= a0 &&
                int64_t(a1 - a0) + nUnits <= nCap) {
                b.members.push_back({idx, a1 - a0});
                b.nUnits = std::max<int32_t>(b.nUnits, int32_t(a1 - a0) + nUnits);
                b.nHostLen = std::max(b.nHostLen, t.rec.nAddr - f.rec.nAddr + 1);
                continue;
            }
        }
        Block b;
        b.nFirst = idx;
        b.nUnits = nUnits;
        b.members.push_back({idx, 0});
        blocks.push_back(b);
    }
    std::fprintf(stderr, "mbhost: poll of %zu tag%s in %zu block%s (merge gap %u):\n", tr.size(),
                 tr.size() == 1 ? "" : "s", blocks.size(), blocks.size() == 1 ? "" : "s",
                 unsigned(nGap));
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        const Translated& f = tr[b.nFirst];
        std::string names;
        for (const auto& m : b.members)
            names += " " + FormatTag(tr[m.first].tag);
        std::fprintf(stderr, "  block %zu: %d %s from %s:%s\n", i + 1, int(b.nUnits),
                     f.mb.cAccess == 'X' ? "bits" : "words", ModbusWhere(f.mb, 0).c_str(),
                     names.c_str());
    }
    std::fflush(stderr);

    if (!OpenLink(c))
        return kExitComm;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    Table table;
    table.columns = {"time", "tag", "value"};
    std::vector<size_t> widths = {8, 4, 5};
    for (const auto& t : tr)
        widths[1] = std::max(widths[1], FormatTag(t.tag).size());
    if (c.opt.format == OutFormat::Table) {
        table.rows.push_back({Text("TIME"), Text("TAG"), Text("VALUE")});
        PrintRow(stdout, table, 0, c.opt.format, widths);
    } else if (c.opt.format == OutFormat::Csv) {
        std::printf("time,tag,value\n");
    }
    std::fflush(stdout);

    std::vector<int64_t> last(tr.size(), -2); // -2 never read, -1 failed
    bool bAnyFailed = false;
    const int64_t nStart = NetNowMs();
    for (int64_t round = 0; !g_bStop && (c.opt.nPollCount == 0 || round < c.opt.nPollCount);
         ++round) {
        const int64_t nRoundStart = NetNowMs();
        for (const Block& b : blocks) {
            std::vector<uint16_t> words(size_t(b.nUnits), 0);
            const bool bOk = c.host.DataIO(tr[b.nFirst].mb, kDirRead, words.data(), b.nUnits);
            if (!bOk) {
                bAnyFailed = true;
                bool bNew = false;
                for (const auto& m : b.members)
                    bNew = bNew || last[m.first] != -1;
                if (bNew)
                    Error("read of block from " + FormatTag(tr[b.nFirst].tag) +
                          " failed: " + c.host.LastFailure());
            }
            for (const auto& m : b.members) {
                const int64_t v =
                    bOk ? int64_t(TagValue(tr[m.first].tag, words.data(), m.second)) : -1;
                if (v == last[m.first])
                    continue;
                last[m.first] = v;
                char t[32];
                std::snprintf(t, sizeof(t), "%.3f", double(NetNowMs() - nStart) / 1000.0);
                table.rows.clear();
                table.rows.push_back({Raw(t), Text(FormatTag(tr[m.first].tag)),
                                      v < 0
                                          ? Raw(c.opt.format == OutFormat::Json ? "null" : "error")
                                          : Raw(std::to_string(v))});
                PrintRow(stdout, table, 0, c.opt.format, widths);
            }
        }
        std::fflush(stdout);
        if (c.opt.nPollCount && round + 1 >= c.opt.nPollCount)
            break;
        const int64_t nNext = nRoundStart + c.opt.nIntervalMs;
        while (!g_bStop && NetNowMs() < nNext)
            NetSleepMs(int32_t(std::min<int64_t>(50, nNext - NetNowMs())));
    }
    c.host.Close();
    return bAnyFailed ? kExitComm : kExitOk;
}

int CmdExplain(Ctx& c, const std::vector<HostTag>& tags) {
    Table table;
    table.columns = {"tag", "mbaddr", "station", "access",  "areatype",
                     "bit", "mbarea", "address", "request", "decoding"};
    bool bAllOk = true;
    c.host.Open(); // a host-managed link: nothing to connect
    for (const HostTag& tag : tags) {
        const TagAddr rec = MakeTagRecord(tag);
        const MbAddr mb = c.host.Parse(rec);
        if (Untranslated(mb)) {
            Error(Diagnose(c.host, tag));
            bAllOk = false;
            continue;
        }
        c.host.link.sent.clear();
        int32_t nUnits = TagValueUnits(tag);
        std::vector<uint16_t> words(size_t(nUnits), 0);
        c.host.DataIO(mb, kDirRead, words.data(), nUnits);
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&mb);
        std::string request, decoding;
        for (const auto& f : c.host.link.sent) {
            request += (request.empty() ? "" : " | ") + HexBytes(f.data(), int32_t(f.size()));
            decoding +=
                (decoding.empty() ? "" : " | ") + DecodeFrame(f.data(), int32_t(f.size()), true);
        }
        if (c.opt.format == OutFormat::Table) {
            std::printf("%s\n", FormatTag(tag).c_str());
            std::printf("  MbAddr   %s\n", HexBytes(raw, 8).c_str());
            std::printf("           station %u, access %c (%s), area type %u, bit %s,\n",
                        mb.nStation, mb.cAccess, AccessName(mb.cAccess), mb.nAreaType,
                        mb.nBit == kNoBit ? "none" : std::to_string(mb.nBit).c_str());
            const uint32_t nAddr = MbAddrGet24(mb);
            std::string where = std::to_string(nAddr);
            if (mb.cAccess == 'X' && IsRegisterArea(mb.cMbArea))
                where += " (register " + std::to_string(nAddr / 16) + ", bit " +
                         std::to_string(nAddr % 16) + ")";
            std::printf("           Modbus area %c (%s), address %s\n", mb.cMbArea,
                        MbAreaName(mb.cMbArea), where.c_str());
            if (c.host.link.sent.empty()) {
                std::printf("  read     nothing is sent: the driver refuses a read of this "
                            "area with this access letter\n");
            } else {
                for (const auto& f : c.host.link.sent) {
                    std::printf("  read     %s\n", HexBytes(f.data(), int32_t(f.size())).c_str());
                    std::printf("           %s\n",
                                DecodeFrame(f.data(), int32_t(f.size()), true).c_str());
                }
            }
            continue;
        }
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

bool ReadFile(const std::string& path, std::string* pText) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    *pText = ss.str();
    return true;
}

void PrintWarnings(const std::string& file, const MapLint& lint) {
    for (const MapWarning& w : lint.warnings)
        std::fprintf(stderr, "%s:%d: warning: %s\n", file.c_str(), int(w.nLine), w.text.c_str());
}

int CmdMap(Ctx& c, const std::string& file, const MapLint& lint) {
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
            if (!bAny)
                table.rows.push_back({Text(std::string(1, *l)), Text(AreaName(a)), Raw("0"),
                                      Raw("0"), Text("(no ranges)"), Raw("0"), Raw("0"), Raw("0")});
        }
    }
    bool bUniform = true;
    for (size_t s = 1; s < kMaxReadLenStations; ++s)
        bUniform = bUniform && map->MaxReadLen[s] == map->MaxReadLen[0];
    if (c.opt.format == OutFormat::Json) {
        std::printf("{\"file\": %s, \"plctype\": %s, \"addrcalcumode\": %u, \"maxspacing\": %u, "
                    "\"maxreadlen\": %u,\n\"ranges\": ",
                    JsonString(file).c_str(), JsonString(c.opt.host.plcType).c_str(),
                    unsigned(map->AddrCalcuMode), unsigned(map->MaxSpacing),
                    unsigned(map->MaxReadLen[0]));
        PrintTable(stdout, table, c.opt.format);
        std::printf(",\n\"warnings\": [");
        for (size_t i = 0; i < lint.warnings.size(); ++i)
            std::printf("%s\n  {\"line\": %d, \"text\": %s}", i ? "," : "",
                        int(lint.warnings[i].nLine), JsonString(lint.warnings[i].text).c_str());
        std::printf("%s]}\n", lint.warnings.empty() ? "" : "\n");
    } else {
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
    std::fflush(stdout);
    PrintWarnings(file, lint);
    if (!lint.warnings.empty()) {
        Error(std::to_string(lint.warnings.size()) + " warning(s) in " + file);
        return kExitMap;
    }
    return kExitOk;
}

// Why PLC_Init did not load the map, as far as the file itself tells.
void ExplainMapFailure(const std::string& file, const std::string& type, bool bRead,
                       const MapLint& lint) {
    Error("the driver did not load the register map " + file + " for PLC type " + Quote(type));
    if (!bRead) {
        Error("the file cannot be read (see --map-dir)");
        return;
    }
    if (!lint.bParsed) {
        Error(file + ":" + std::to_string(lint.nErrorLine) + ": not well-formed: " + lint.error);
        return;
    }
    if (std::find(lint.plcTypes.begin(), lint.plcTypes.end(), type) == lint.plcTypes.end()) {
        std::string types;
        for (const auto& t : lint.plcTypes)
            types += (types.empty() ? "" : ", ") + Quote(t);
        Error("no \"plc\" element has plctype " + Quote(type) +
              (types.empty() ? "; the file has none" : "; the file has: " + types));
        return;
    }
    PrintWarnings(file, lint);
}

} // namespace

int main(int argc, char** argv) {
    CliOptions opt;
    std::string err;
    if (!ParseCommandLine(argc, argv, &opt, &err))
        return Usage(err);
    if (opt.bHelp) {
        std::fputs(HelpText(), stdout);
        return kExitOk;
    }
    if (opt.bVersion) {
        std::printf("mbhost %s\n", MBTCP_VERSION);
        return kExitOk;
    }
    const std::string& cmd = opt.command;
    if (cmd.empty())
        return Usage("no command given (read, write, poll, explain or map)");

    // Everything that can be checked without the driver is checked first.
    std::vector<HostTag> tags;
    std::vector<uint32_t> values;
    int32_t nCount = 1;
    auto parseTag = [&](const std::string& s) {
        HostTag t;
        if (!ParseTag(s, &t, &err))
            return false;
        tags.push_back(t);
        return true;
    };
    if (cmd == "read") {
        if (opt.args.empty() || opt.args.size() > 2)
            return Usage("read takes TAG [COUNT]");
        if (!parseTag(opt.args[0]))
            return Usage("tag " + Quote(opt.args[0]) + ": " + err);
        if (opt.args.size() == 2) {
            char* end = nullptr;
            const long n = std::strtol(opt.args[1].c_str(), &end, 10);
            if (*end || n < 1 || n > 2000)
                return Usage("COUNT " + Quote(opt.args[1]) + " is not a number from 1 to 2000");
            nCount = int32_t(n);
        }
    } else if (cmd == "write") {
        if (opt.args.size() < 2)
            return Usage("write takes TAG VALUE...");
        if (!parseTag(opt.args[0]))
            return Usage("tag " + Quote(opt.args[0]) + ": " + err);
        if (opt.args.size() - 1 > 2000)
            return Usage("at most 2000 values in one write");
        for (size_t i = 1; i < opt.args.size(); ++i) {
            uint32_t v = 0;
            if (!ParseValue(tags[0], opt.args[i], &v, &err))
                return Usage(err);
            values.push_back(v);
        }
    } else if (cmd == "poll" || cmd == "explain") {
        if (opt.args.empty())
            return Usage(cmd + " takes TAG...");
        for (const auto& a : opt.args)
            if (!parseTag(a))
                return Usage("tag " + Quote(a) + ": " + err);
    } else if (cmd == "map") {
        if (!opt.args.empty())
            return Usage("map takes no arguments");
    } else {
        return Usage("unknown command " + Quote(cmd));
    }

    // The map file, read by the linter for map's warnings, for the default PLC type and for
    // the reasons of a failed load.
    const std::string file = MapFilePath(opt.host.mapDir);
    std::string text;
    const bool bRead = ReadFile(file, &text);
    const MapLint lint = bRead ? LintMapText(text) : MapLint();
    if (!opt.bTypeGiven) {
        if (lint.plcTypes.empty()) {
            Error("no PLC type given (--type) and none found in " + file);
            return kExitMap;
        }
        opt.host.plcType = lint.plcTypes[0];
    }

    Host host;
    if (!host.LoadDriver(opt.host.driverPath, &err)) {
        Error(err);
        return kExitDriver;
    }
    const bool bOffline = cmd == "explain" || cmd == "map";
    if (!host.Init(opt.host, bOffline)) {
        ExplainMapFailure(file, opt.host.plcType, bRead, lint);
        return kExitMap;
    }
    Ctx c{opt, host};
    if (cmd == "read")
        return CmdRead(c, tags[0], nCount);
    if (cmd == "write")
        return CmdWrite(c, tags[0], values);
    if (cmd == "poll")
        return CmdPoll(c, tags);
    if (cmd == "explain")
        return CmdExplain(c, tags);
    return CmdMap(c, file, lint);
}

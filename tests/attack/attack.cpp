// Differential tester of the driver from outside: loads the library, lays out the host's
// records, and drives MB_ParseAddr and MB_DataIO against an in-process device model through
// links of five kinds, with scripted and random faults of the device.
//
//   attack LIB MAPDIR diff SEED SCENARIOS      pipelined against one-at-a-time reads
//   attack LIB MAPDIR seq SEED TRANSFERS       random reads and writes on one link
//   attack LIB MAPDIR time SEED CASES          the time bound, on the system's clock
//   attack LIB MAPDIR cases                    the targeted cases
//
// Every finding is printed with its reproduction: the map, the options, the link kind, the
// frames on the wire, what came out and what should have.

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <set>

#include "host.h"

using namespace attack;

namespace {

// ---- The register map file ----------------------------------------------------------------

const int kLens[] = {1, 2, 3, 4, 5, 7, 8, 10, 16, 33, 50, 100, 120, 125};

// Builds the name that ties the map file to the test: WriteMap writes it as plctype and the modes
// pass it to DevRec::init, so both sides must use this function. Length 16, pending 4 and mask
// true give "L16P4M"; without the mask flag it is "L16P4".
std::string PlcType(int nLen, int nPending, bool bMask) {
    return "L" + std::to_string(nLen) + "P" + std::to_string(nPending) + (bMask ? "M" : "");
}

// Writes one plc entry for each combination of the 14 lengths in kLens, 16 pending counts and 2
// mask settings, 448 in all, so that a mode can pick any of them by name without rewriting the
// map. An existing ModbusRegMap.xml in the directory is overwritten. dir must end in a slash,
// because the file name is simply appended; main sees to that.
void WriteMap(const std::string& dir) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ModbusRegMap>\n";
    auto area = [](const char* reg, const char* rel, const char* extra = "") {
        return std::string("      <res Reg=\"") + reg + "\" Jinzhi=\"d\" BJinzhi=\"d\">\n" +
               "        <Area AreaType=\"4\" RelReg=\"" + rel +
               "\" BaseAddr=\"0\" Range=\"0 65535\"" + extra + "/>\n      </res>\n";
    };
    for (int nLen : kLens)
        for (int p = 1; p <= 16; ++p)
            for (int m = 0; m < 2; ++m) {
                // The options in the entry repeat what its name says: L16P4M carries MaxReadLen
                // 16, MaxPending 4 and MaskWrite 1. Describe relies on this when it prints only
                // the name.
                s += "  <plc plctype=\"" + PlcType(nLen, p, m) +
                     "\" AddrCalcuMode=\"0\" MaxReadLen=\"" + std::to_string(nLen) +
                     "\" MaxSpacing=\"8\" MaxPending=\"" + std::to_string(p) + "\" MaskWrite=\"" +
                     std::to_string(m) + "\">\n";
                s += "    <bitaddr ResCount=\"5\">\n" + area("0X", "0") + area("1X", "1") +
                     area("4X", "4") + area("3X", "3") + area("RX", "R") + "    </bitaddr>\n";
                s += "    <wordaddr ResCount=\"5\">\n" + area("4X", "4") + area("3X", "3") +
                     area("0X", "0") + area("1X", "1") + area("RX", "R") + "    </wordaddr>\n";
                // Double words exist only over the two register areas, and the areas carry their
                // own names here, D4 and DR, which Expect and NamedOf test for.
                s += "    <dwordaddr ResCount=\"2\">\n" + area("D4", "4", " dword=\"1\"") +
                     area("DR", "R", " dword=\"1\"") + "    </dwordaddr>\n";
                s += "  </plc>\n";
            }
    s += "</ModbusRegMap>\n";
    FILE* f = std::fopen((dir + "ModbusRegMap.xml").c_str(), "wb");
    if (!f) {
        // Without the map no record can be set up, so the run ends at once with 2, the code main
        // also uses when it cannot start.
        std::perror("map");
        std::exit(2);
    }
    std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
}

// ---- The driver's messages on standard output --------------------------------------------

int g_msgPipe = -1;
std::string g_msgs;

// Puts a pipe in place of standard output so that the messages of each transfer can be picked up
// by TakeMsgs. The tester's own reports go to standard error and are not touched. If no pipe can
// be made, standard output stays as it was and g_msgPipe stays -1.
void CaptureStdout() {
    int fd[2];
    if (pipe(fd) != 0)
        return;
    // Both ends are non-blocking because one process writes and reads the pipe. A blocking read
    // would hang once the pipe is empty, and a blocking write would hang once it is full; as it
    // is, text that does not fit is lost.
    fcntl(fd[0], F_SETFL, O_NONBLOCK);
    fcntl(fd[1], F_SETFL, O_NONBLOCK);
    // Text already buffered must leave through the old descriptor before dup2 replaces it, or it
    // would turn up as a driver message.
    std::fflush(stdout);
    dup2(fd[1], 1);
    g_msgPipe = fd[0];
}
// The messages printed since the last call.
std::string TakeMsgs() {
    // Printed text may still sit in the buffer of stdio; the flush moves it into the pipe, so that
    // it is counted with the transfer that caused it.
    std::fflush(stdout);
    std::string s;
    char b[4096];
    // Reads until the pipe is empty, when the non-blocking read returns -1. With no pipe the loop
    // does not run and the result is an empty string.
    for (ssize_t n; g_msgPipe >= 0 && (n = read(g_msgPipe, b, sizeof b)) > 0;)
        s.append(b, size_t(n));
    return s;
}

// ---- Transfers and their oracle -----------------------------------------------------------

struct Xfer {
    // The access: 'W' for words, 'X' for bits, 'D' for double words. It decides, together with
    // area, what unit addr counts.
    char acc = 'W';
    std::string area = "4X";
    uint32_t addr = 0;
    // Start bit inside the first register, or kNoBit. A 'W' write with a bit set here is a bit run
    // as well: see NamedOf.
    uint8_t bit = kNoBit;
    int dir = kDirRead;
    // Number of 16-bit host values, not of addressed units: a double word takes two of them, and
    // in a bit transfer each value holds one bit.
    int count = 1;
    // The short form used in logs and reports: five bits read from bit 3 of register 10 come out
    // as "X:4X:10.3 read 5".
    std::string str() const {
        char s[96];
        std::snprintf(s, sizeof s, "%c:%s:%u%s%s %s %d", acc, area.c_str(), addr,
                      bit == kNoBit ? "" : ".", bit == kNoBit ? "" : std::to_string(bit).c_str(),
                      dir == kDirRead ? "read" : "write", count);
        return s;
    }
};

// Bit address of host value i of a bit run over registers.
uint32_t BitAddr(const Xfer& x, int i) {
    // The run goes on across register borders: address 10, bit 14, value 3 gives 10 * 16 + 14 + 3
    // = 177, which callers split into register 11 and bit 1.
    return x.addr * 16 + (x.bit == kNoBit ? 0 : x.bit) + uint32_t(i);
}

// What host value i of a read must be.
uint16_t Expect(const Device& d, const Xfer& x, int i) {
    // Computes the value from the device's image alone, without the driver, so it can serve as the
    // oracle. It reads the image as it is at the time of the call; a caller has to make sure that
    // the image is the one the transfer saw. Addresses wrap at 65536.
    const uint32_t a = x.addr + uint32_t(i);
    if (x.acc == 'X') {
        if (x.area == "0X")
            return d.co[a & 0xFFFF];
        if (x.area == "1X")
            return d.di[a & 0xFFFF];
        const uint32_t b = BitAddr(x, i);
        uint32_t reg = (b / 16) & 0xFFFF;
        // RX swaps the two registers of each even and odd pair: 4 becomes 5 and 5 becomes 4. The
        // bit position inside the register stays.
        if (x.area == "RX")
            reg ^= 1;
        const uint16_t* src = x.area == "3X" ? d.ir : d.hr;
        return uint16_t((src[reg] >> (b % 16)) & 1);
    }
    if (x.acc == 'D') {
        // A double word address covers two registers, so address 3 starts at register 6 and its
        // value 1 comes from register 7. In DR the pair is swapped and the same value comes from
        // register 6.
        uint32_t reg = (2 * x.addr + uint32_t(i)) & 0xFFFF;
        if (x.area == "DR")
            reg ^= 1;
        return d.hr[reg];
    }
    if (x.area == "4X")
        return d.hr[a & 0xFFFF];
    if (x.area == "3X")
        return d.ir[a & 0xFFFF];
    if (x.area == "RX")
        return d.hr[(a ^ 1) & 0xFFFF];
    // A word over coils or discrete inputs packs 16 of them, the lowest address in bit 0: word 2
    // is made of units 32 to 47, with unit 32 in bit 0.
    const uint8_t* src = x.area == "0X" ? d.co : d.di;
    uint16_t w = 0;
    for (int j = 0; j < 16; ++j)
        w = uint16_t(w | (src[(a * 16 + uint32_t(j)) & 0xFFFF] << j));
    return w;
}

// The units a write names, and what they must become.
struct Named {
    // Only the bits in the mask are claimed by the write; the rest of the register must keep what
    // it held. A whole-register write has the mask FFFF.
    std::map<uint16_t, std::pair<uint16_t, uint16_t>> hr; // register: mask, value
    std::map<uint16_t, uint8_t> co;
};

// The counterpart of Expect for writes: turns the host values into the final state of each unit
// the transfer names. SeqMode uses it both to check the named units and to find changes to units
// that are not in it.
Named NamedOf(const Xfer& x, const uint16_t* v) {
    Named n;
    // Collects single bits of one register over several calls. A bit that is to be cleared enters
    // the mask but not the value. For 4X, register 10, bit 15, values 1 and 0, the result is
    // register 10 with mask 8000 and value 8000, and register 11 with mask 0001 and value 0000.
    auto setBit = [&](uint32_t reg, uint32_t bit, bool on) {
        auto& e = n.hr[uint16_t(reg)];
        e.first = uint16_t(e.first | (1u << bit));
        if (on)
            e.second = uint16_t(e.second | (1u << bit));
    };
    for (int i = 0; i < x.count; ++i) {
        const uint32_t a = x.addr + uint32_t(i);
        if (x.acc == 'X' && x.area == "0X") {
            n.co[uint16_t(a)] = v[i] ? 1 : 0;
        } else if (x.acc == 'W' && x.area == "0X") {
            // One host word names 16 coils, bit 0 going to the lowest address, the same order
            // Expect uses for reads.
            for (int j = 0; j < 16; ++j)
                n.co[uint16_t(a * 16 + uint32_t(j))] = (v[i] >> j) & 1;
        } else if (x.acc == 'X' || (x.acc == 'W' && x.bit != kNoBit)) {
            // Bit accesses to registers and word accesses with a start bit both end here: each
            // host value, zero or not, stands for one bit.
            const uint32_t b = BitAddr(x, i);
            uint32_t reg = b / 16;
            if (x.area == "RX")
                reg ^= 1;
            setBit(reg, b % 16, v[i] != 0);
        } else if (x.acc == 'D') {
            uint32_t reg = 2 * x.addr + uint32_t(i);
            if (x.area == "DR")
                reg ^= 1;
            n.hr[uint16_t(reg)] = {0xFFFF, v[i]};
        } else {
            uint32_t reg = a;
            if (x.area == "RX")
                reg ^= 1;
            n.hr[uint16_t(reg)] = {0xFFFF, v[i]};
        }
    }
    return n;
}

// ---- One transfer -----------------------------------------------------------------------

constexpr int kGuard = 8;
// Pattern of the kGuard words placed on each side of the values handed to the driver; Run checks
// afterwards that they still hold it.
constexpr uint16_t kGuardWord = 0xBEEF;

// What a read buffer holds before the call, by which an untouched value is recognised afterwards.
// The factor is odd, so the pattern differs for each index of a transfer: index 0 gives A5C3 and
// index 1 gives 3BF4.
uint16_t FillWord(int i) {
    return uint16_t(0xA5C3 ^ (i * 0x9E37));
}

struct Outcome {
    // The result of MB_DataIO as it came: the judges take 1 as success and 0 as failure and report
    // other numbers. It stays -1 when the address did not parse.
    int32_t res = -1;
    uint8_t err = 0;
    std::vector<uint16_t> vals;
    // False when a guard word changed or, in a write, when the driver altered the host's own
    // values.
    bool bGuards = true;
    int nSend = 0, nRecv = 0;
    uint64_t nReqs = 0;
    // Two durations of the same call: one on the system's clock, one on the clock of the host
    // model.
    uint64_t realUs = 0, virtUs = 0;
    std::string msgs;
    bool bParsed = true;
    bool bBusyOk = true;
    // Filled in by RunScenario, not by Run: how often each chunk was requested.
    std::map<ChunkKey, int> sentPerKey;
    // Stays 1 unless a second exchange was run, so only a real second failure shows here.
    int next2 = 1; // the exchange after a failed next exchange
};

// Does one transfer from parsing the address to collecting everything the judges need; it judges
// nothing itself. wvals must hold x.count values for a write and is not looked at for a read,
// where it may be null.
Outcome Run(DevRec& d, Device& dev, const Xfer& x, const uint16_t* wvals) {
    Outcome o;
    const uint64_t a = d.parse(x.acc, x.area.c_str(), x.addr, x.bit);
    // An address that does not parse never reaches dataIO; the caller must look at bParsed before
    // it judges the rest.
    if (a == kNoMbAddr) {
        o.bParsed = false;
        return o;
    }
    std::vector<uint16_t> buf(size_t(x.count) + 2 * kGuard);
    for (int i = 0; i < kGuard; ++i)
        buf[size_t(i)] = buf[buf.size() - 1 - size_t(i)] = kGuardWord;
    // Reads start from the fill pattern and writes from the values to send, so in both directions
    // any change the driver makes in the buffer can be seen.
    for (int i = 0; i < x.count; ++i)
        buf[size_t(kGuard + i)] = x.dir == kDirRead ? FillWord(i) : wvals[i];
    d.host.resetCounters();
    // The device counts requests over its whole life, so the number for this transfer is the
    // difference.
    const uint64_t nReq0 = dev.nReqs;
    const uint64_t v0 = d.host.clk->now();
    const auto t0 = std::chrono::steady_clock::now();
    o.res = d.dataIO(a, x.dir, buf.data() + kGuard, x.count);
    o.realUs = uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count());
    o.virtUs = d.host.clk->now() - v0;
    o.err = d.commErr();
    o.vals.assign(buf.begin() + kGuard, buf.begin() + kGuard + x.count);
    for (int i = 0; i < kGuard; ++i)
        if (buf[size_t(i)] != kGuardWord || buf[buf.size() - 1 - size_t(i)] != kGuardWord)
            o.bGuards = false;
    if (x.dir == kDirWrite)
        for (int i = 0; i < x.count; ++i)
            if (buf[size_t(kGuard + i)] != wvals[i])
                o.bGuards = false; // a write changed the host's values
    o.nSend = d.host.nSend;
    o.nRecv = d.host.nRecv;
    o.nReqs = dev.nReqs - nReq0;
    // Each transfer must prepare once, raise busy once and lower it once, whether it succeeds or
    // fails. The counters were reset just before the call.
    o.bBusyOk = d.host.nPrepare == 1 && d.host.nBusy1 == 1 && d.host.nBusy0 == 1;
    // Taken right after the transfer so that its messages do not run into those of the next one.
    o.msgs = TakeMsgs();
    return o;
}

// ---- Findings ----------------------------------------------------------------------------

struct Stats {
    uint64_t nTransfers = 0, nOk = 0, nFail = 0, nFindings = 0, nKnown = 0;
    std::map<std::string, uint64_t> kinds;
    uint64_t nMsg1096 = 0, nMsg1097 = 0;
};
Stats g_stats;
int g_nPrinted = 0;
int g_nPrintMax = 40;
int g_nPerKind = 3;
std::map<std::string, int> g_printedKinds;

// Counts every finding but prints only within two limits, one for the whole run and one for each
// kind, so that a frequent kind cannot crowd out the others. Returns whether the text was printed.
// The totals in the summary therefore can exceed what was shown.
bool Report(const std::string& kind, const std::string& text) {
    ++g_stats.nFindings;
    ++g_stats.kinds[kind];
    if (g_nPrinted >= g_nPrintMax || g_printedKinds[kind]++ >= g_nPerKind)
        return false;
    ++g_nPrinted;
    std::fprintf(stderr, "\n==== FINDING [%s]\n%s\n", kind.c_str(), text.c_str());
    return true;
}

std::string ValsDiff(const std::vector<uint16_t>& got, const std::vector<uint16_t>& want,
                     size_t nMax = 6) {
    std::string s;
    size_t n = 0;
    for (size_t i = 0; i < got.size() && i < want.size(); ++i)
        if (got[i] != want[i]) {
            char b[64];
            std::snprintf(b, sizeof b, " [%zu] got %04X want %04X;", i, got[i], want[i]);
            s += b;
            if (++n >= nMax) {
                s += " ...";
                break;
            }
        }
    return s;
}

// Judges a read against the image: a wrong value with success, or a value written outside
// the chunks read.
std::string JudgeRead(const Device& dev, const Xfer& x, const Outcome& o, bool& bWrong) {
    bWrong = false;
    std::string why;
    if (!o.bGuards)
        why += " values written outside the request;";
    if (!o.bBusyOk)
        why += " prepare/busy calls not once each;";
    std::vector<uint16_t> want(size_t(x.count));
    for (int i = 0; i < x.count; ++i)
        want[size_t(i)] = Expect(dev, x, i);
    if (o.res == 1) {
        if (o.vals != want) {
            bWrong = true;
            why += " wrong value with success:" + ValsDiff(o.vals, want) + ";";
        }
        if (o.err != 0)
            why += " bCommErr " + std::to_string(o.err) + " after success;";
    } else if (o.res == 0) {
        if (o.err != 1)
            why += " bCommErr " + std::to_string(o.err) + " after failure;";
        // a value is the right one (an earlier chunk) or untouched, and untouched from the
        // first untouched one on
        bool bTail = false;
        // A failed read may leave the first values right and the rest untouched: right, right,
        // fill, fill passes, while right, fill, right is reported, because something was delivered
        // behind a gap.
        for (int i = 0; i < x.count; ++i) {
            const bool bUntouched = o.vals[size_t(i)] == FillWord(i);
            const bool bRight = o.vals[size_t(i)] == want[size_t(i)];
            if (!bUntouched && !bRight) {
                bWrong = true;
                why += " failed read delivered a wrong value at " + std::to_string(i) + ";";
                break;
            }
            if (bTail && !bUntouched) {
                why += " failed read delivered value " + std::to_string(i) +
                       " after an untouched one;";
                break;
            }
            // A fill word that happens to equal the right value cannot be told from a delivered
            // one, so it does not start the untouched tail.
            if (bUntouched && !bRight)
                bTail = true;
        }
    } else {
        why += " result " + std::to_string(o.res) + ";";
    }
    return why;
}

std::string Describe(const DevRec& d, const Xfer& x, int kind) {
    char s[256];
    std::snprintf(s, sizeof s,
                  "map plc %s (MaxReadLen/MaxPending/MaskWrite in the name), link %s, "
                  "attempts %d, time-out %d ms, receive time-out returns %d; %s",
                  d.type.c_str(), KindName(kind), d.rec.nAttempts, d.rec.Conn.nTimeoutMs,
                  d.host.nTimeoutRet, x.str().c_str());
    return s;
}

std::string OutStr(const Outcome& o) {
    char s[160];
    std::snprintf(s, sizeof s, "result %d bCommErr %d, %llu requests, %d sends, %d receives", o.res,
                  o.err, o.nReqs, o.nSend, o.nRecv);
    return s;
}

// ---- Random transfers -----------------------------------------------------------------------

struct AreaChoice {
    char acc;
    const char* area;
    bool bWritable;
};
// Bits of RX are drawn for reads only; their writes come from the 'W' entry of RX when RandomXfer
// gives it a start bit.
const AreaChoice kAreas[] = {
    {'W', "4X", true},  {'W', "3X", false}, {'W', "0X", true},  {'W', "1X", false},
    {'W', "RX", true},  {'X', "0X", true},  {'X', "1X", false}, {'X', "4X", true},
    {'X', "3X", false}, {'X', "RX", false}, {'D', "D4", true},  {'D', "DR", true},
};

// Draws a transfer that fits into its area, starting over whenever the draw is not usable. All
// randomness comes from g, and the order of the draws is part of what a seed means: moving one
// changes the transfers of existing seeds.
Xfer RandomXfer(Rng& g, bool bWrite, int nLen) {
    for (;;) {
        const AreaChoice& c = kAreas[g.below(sizeof kAreas / sizeof kAreas[0])];
        if (bWrite && !c.bWritable)
            continue;
        Xfer x;
        x.acc = c.acc;
        x.area = c.area;
        x.dir = bWrite ? kDirWrite : kDirRead;
        const bool bBitsInRegs =
            c.acc == 'X' && (x.area == "4X" || x.area == "3X" || x.area == "RX");
        // lengths around the chunk size, and a few long ones
        int n;
        // Three in ten are very short, three in ten lie within one of a multiple of the chunk
        // size, three in ten fall anywhere up to just over three chunks, and one in ten goes up to
        // 300. With a chunk of 10 the second group can give 19, 20 or 21, where a split into
        // chunks is most easily off by one. The lower bound matters for length 1, where 1 * 1 - 1
        // would be 0.
        const int r = int(g.below(10));
        if (r < 3)
            n = g.range(1, 4);
        else if (r < 6)
            n = std::max(1, nLen * g.range(1, 3) + g.range(-1, 1));
        else if (r < 9)
            n = g.range(1, 3 * nLen + 3);
        else
            n = g.range(1, 300);
        // For bits the length drawn above is dropped and replaced, since a chunk length in
        // registers says little about a count of bits.
        if (c.acc == 'X')
            n = g.chance(0.3) ? g.range(1, 2100) : g.range(1, 40);
        if (x.area == "0X" && c.acc == 'W')
            n = std::min(n, 120); // 16 coils a word
        if (bBitsInRegs && bWrite)
            n = std::min(n, 200);
        if (c.acc == 'W' && bWrite && g.chance(0.15) && (x.area == "4X" || x.area == "RX")) {
            x.bit = uint8_t(g.below(16));
            n = std::min(n, 40);
        }
        if (bBitsInRegs)
            x.bit = uint8_t(g.below(16));
        if (bWrite && x.acc == 'X' && x.area == "0X")
            n = std::min(n, 1960);
        x.count = n;
        // addresses: mostly low, some near the top; the forbidden block of the device now
        // and then
        uint32_t maxUnits = 65536;
        // Top of the address range in the units of this access: a double word takes two registers,
        // so there are 32768, and a word over coils takes 16, so there are 4096.
        if (c.acc == 'D')
            maxUnits = 32768;
        if (x.area == "0X" && c.acc == 'W')
            maxUnits = 4096;
        if (x.area == "1X" && c.acc == 'W')
            maxUnits = 4096;
        // How many addressed units the transfer covers at most. The additional one for bits allows
        // for a start in mid-register: 18 bits from bit 15 touch 3 registers, and (18 + 15) / 16 +
        // 1 is 3.
        uint32_t span = uint32_t(n);
        if (bBitsInRegs)
            span = (uint32_t(n) + 15) / 16 + 1;
        if (c.acc == 'D')
            span = (uint32_t(n) + 1) / 2 + 1;
        // Keeps the unsigned subtraction below from reaching zero or wrapping.
        if (span + 2 >= maxUnits)
            continue;
        // Low addresses are preferred so that transfers overlap and meet the units that SeqMode
        // changes between them. In both branches the run ends below maxUnits, so a random transfer
        // does not wrap round.
        if (g.chance(0.85))
            x.addr = g.below(std::min<uint32_t>(2000, maxUnits - span - 1));
        else
            x.addr = g.below(maxUnits - span - 1);
        return x;
    }
}

// Builds a set of faults with one bit for each: fault number t is bit t, the form allowMask and
// the environment masks in main use.
uint32_t MaskOf(std::initializer_list<int> l) {
    uint32_t m = 0;
    for (int t : l)
        m |= 1u << t;
    return m;
}

// Faults that a client can tell from a good answer. Left out: the cut answer that another
// frame completes, and a host send that lies.
const uint32_t kDetectable =
    MaskOf({F_SILENCE, F_SHORT, F_LATE_TIME, F_LATE_NEXT, F_EXC, F_EXC_TWICE, F_EXC_THEN,
            F_OTHER_BEFORE, F_OTHER_AFTER, F_GARB_BEFORE, F_GARB_AFTER, F_WRONG_LEN, F_WRONG_PROTO,
            F_WRONG_FC, F_SPLIT, F_SHORT_SEND, F_WRONG_COUNT, F_WRONG_UNIT, F_DUP});

// ---- The differential: pipelined against one at a time ---------------------------------

// A late answer that waits for the next request is not the same fault for a read window,
// whose next request comes at once: left out of the differential.
uint32_t g_diffMask = kDetectable & ~MaskOf({F_LATE_NEXT});
// Late answers that wait for the next request are kept here, as SeqMode judges each transfer on
// its own and compares no two drivers. Both masks can be replaced from the environment.
uint32_t g_seqMask = kDetectable;

struct Ctx {
    Driver drv;
    std::string dir;
    Clock clk;
    Device* dev = nullptr;
    DevRec* a = nullptr; // MaxPending 1
    DevRec* b = nullptr; // MaxPending > 1
};

// Everything that a run of the differential depends on besides the record and the image. Running
// the same scenario again must give the same faults, which is what the replay with the log rests
// on.
struct Scenario {
    uint64_t seed;
    Xfer x;
    int kind, attempts, timeoutMs, timeoutRet;
    uint64_t maxLat;
    double p;
    uint32_t mask;
    // Either 1 or so large that it sets no limit.
    int maxOcc;
};

// Sets host and device from the scenario alone, overwriting what the run before left. The two
// records share one Device, so without this the second run would start from other state than the
// first and the comparison would mean nothing.
void SetupRun(Ctx& c, DevRec& d, const Scenario& s, bool bFaults, std::vector<std::string>* log) {
    Device& dev = *c.dev;
    d.host.kind = s.kind;
    d.host.nTimeoutRet = s.timeoutRet;
    // The host and the latencies get generators of their own, both derived from the seed, so that
    // draws in one do not shift the other.
    d.host.rng = Rng(s.seed ^ 0x55);
    d.host.pLog = log;
    d.host.wire.pLog = log;
    d.rec.nAttempts = s.attempts;
    d.rec.Conn.nTimeoutMs = s.timeoutMs;
    dev.pLog = log;
    dev.T = uint64_t(s.timeoutMs) * 1000;
    dev.maxLat = s.maxLat;
    dev.lrng = Rng(s.seed ^ 0xABCDEF);
    // Faults come from the plan that planSeed defines and not from the running generator SeqMode
    // uses, where each draw would depend on the traffic before it.
    dev.bRandom = false;
    dev.plan.clear();
    dev.bPlanFn = bFaults;
    dev.planSeed = s.seed;
    dev.planP = s.p;
    dev.allowMask = s.mask;
    dev.planMaxOcc = s.maxOcc;
    // What the previous run left in the device is dropped, so that the second record meets the
    // plan from its beginning.
    dev.occ.clear();
    dev.nBadFrames = 0;
    dev.badWhy.clear();
}

// Runs the scenario on a freshly opened link and, if pNext is given, a plain read after it on the
// same link. The link is not reopened in between: the point is whether leftovers of the faulty
// transfer spoil the next one. log may be null.
Outcome RunScenario(Ctx& c, DevRec& d, const Scenario& s, std::vector<std::string>* log,
                    Outcome* pNext) {
    d.reopen();
    d.host.resetConn();
    d.host.sentPerKey.clear();
    SetupRun(c, d, s, true, log);
    if (log)
        log->push_back("-- transfer " + s.x.str() + " on " + d.type);
    Outcome o = Run(d, *c.dev, s.x, nullptr);
    // Copied now, before the next exchange can add its own requests to the counts.
    o.sentPerKey = d.host.sentPerKey;
    if (pNext) {
        // the next exchange, on the same link, with no fault
        c.dev->bPlanFn = false;
        Xfer nx;
        nx.acc = 'W';
        nx.area = "4X";
        // Somewhere from 3000 to 3999: seed 12345 gives 3345. DiffMode builds the same address and
        // count again to judge the result, so the two places must agree.
        nx.addr = uint32_t(s.seed % 1000) + 3000;
        nx.count = 3;
        if (log)
            log->push_back("-- next exchange " + nx.str());
        *pNext = Run(d, *c.dev, nx, nullptr);
        if (pNext->res != 1) {
            // a link kind that makes an exchange impossible fails it cleanly once; the one
            // after must succeed
            nx.addr += 7;
            // The second try reads 7 registers further on. Only its result is kept, in next2; its
            // values are not judged.
            if (log)
                log->push_back("-- second next exchange " + nx.str());
            Outcome n2 = Run(d, *c.dev, nx, nullptr);
            pNext->next2 = n2.res;
        }
    }
    return o;
}

std::string LogText(const std::vector<std::string>& log, size_t nMax = 120) {
    std::string s;
    for (size_t i = 0; i < log.size() && i < nMax; ++i)
        s += log[i] + "\n";
    if (log.size() > nMax)
        s += "  ... (" + std::to_string(log.size() - nMax) + " more lines)\n";
    return s;
}

// Searches for the words the log uses for a cut answer, so it depends on their exact wording. A
// cut in the very last line does not count, since nothing came after it. The answer changes only
// how a finding is labelled, not whether it is one.
bool CutFollowedInLog(const std::vector<std::string>& log) {
    // a cut answer that other bytes followed: the fault no client can see
    for (size_t i = 0; i + 1 < log.size(); ++i)
        if (log[i].find(" short: ") != std::string::npos ||
            log[i].find(" cut: ") != std::string::npos)
            return true;
    return false;
}

// Depends only on the generator, the length and g_diffMask. That is why OneMode can rebuild a
// reported scenario from its seed and length, provided the masks are set as they were. The order
// of the draws must stay for old seeds to keep their meaning.
Scenario RandomScenario(Rng& g, uint64_t seed, int nLen) {
    Scenario s;
    s.seed = seed;
    s.x = RandomXfer(g, false, nLen);
    s.kind = int(g.below(K_KINDS));
    const int att[] = {1, 1, 2, 2, 3, 3, 0, -1, 4};
    // One, two and three attempts are drawn two times in nine each; 0, -1 and 4 once in nine each.
    s.attempts = att[g.below(9)];
    s.timeoutMs = 100;
    s.timeoutRet = g.chance(0.5) ? 0 : -1;
    // When latency is on, its limit is below 30000, well under the 100000 that SetupRun sets as T
    // for the 100 ms time-out.
    s.maxLat = g.chance(0.5) ? 0 : g.below(30000);
    s.p = g.chance(0.2) ? 0.6 : 0.15;
    s.mask = g_diffMask;
    // Draws until it hits a fault the mask allows, so g_diffMask must keep at least one bit from 1
    // to F_COUNT - 1.
    if (g.chance(0.3)) {
        // one fault kind only, for clearer reproductions
        uint32_t m;
        do
            m = 1u << g.range(1, F_COUNT - 1);
        while (!(m & g_diffMask));
        s.mask = m;
    }
    s.maxOcc = g.chance(0.5) ? 1 : 1 << 30;
    return s;
}

// Runs each scenario twice, on a record with MaxPending 1 and on one with 2 to 16, both with the
// same chunk length and the same faults. Each result is judged against the image, then the two
// against each other. This mode only reads, so the image stays the same for both runs and for a
// replay.
void DiffMode(Ctx& c, uint64_t seed, uint64_t nScenarios) {
    Rng g(seed);
    std::fprintf(stderr, "diff: seed %" PRIu64 ", %" PRIu64 " scenarios\n", seed, nScenarios);
    uint64_t done = 0;
    int nBatch = 0;
    while (done < nScenarios) {
        const int nLen = kLens[g.below(sizeof kLens / sizeof kLens[0])];
        const int nPend = g.range(2, 16);
        DevRec* a = new DevRec;
        DevRec* b = new DevRec;
        if (!a->init(c.drv, 0, PlcType(nLen, 1, false), c.dir.c_str(), &c.clk, c.dev) ||
            !b->init(c.drv, 1, PlcType(nLen, nPend, false), c.dir.c_str(), &c.clk, c.dev)) {
            std::fprintf(stderr, "PLC_Init failed for %d/%d\n", nLen, nPend);
            std::exit(2);
        }
        // Drops what setting up the records printed, so that it is not counted with the first
        // transfer.
        TakeMsgs();
        ++nBatch;
        for (int k = 0; k < 2000 && done < nScenarios; ++k, ++done) {
            // Each scenario gets a generator of its own from a seed drawn here. The seed printed
            // with a finding is then enough to repeat it, without going through the scenarios
            // before it.
            const uint64_t sseed = g.next();
            Rng sg(sseed);
            const Scenario s = RandomScenario(sg, sseed, nLen);
            Outcome na, nb;
            const Outcome oa = RunScenario(c, *a, s, nullptr, &na);
            const Outcome ob = RunScenario(c, *b, s, nullptr, &nb);
            // Two records, each with the transfer and its next exchange; a second next exchange is
            // not counted.
            g_stats.nTransfers += 4;
            g_stats.nMsg1096 += ob.msgs.find("[1096]") != std::string::npos;
            g_stats.nMsg1097 += ob.msgs.find("[1097]") != std::string::npos;
            (oa.res == 1 ? g_stats.nOk : g_stats.nFail)++;
            bool bWa = false, bWb = false, bWn = false;
            std::string wa = oa.bParsed ? JudgeRead(*c.dev, s.x, oa, bWa) : " not parsed;";
            std::string wb = ob.bParsed ? JudgeRead(*c.dev, s.x, ob, bWb) : " not parsed;";
            std::string wn;
            // Must be the same read that RunScenario makes as its next exchange, or the values
            // would be judged against the wrong registers.
            Xfer nx;
            nx.addr = uint32_t(s.seed % 1000) + 3000;
            nx.count = 3;
            for (const Outcome* n : {&na, &nb}) {
                std::string w = JudgeRead(*c.dev, nx, *n, bWn);
                if (!w.empty())
                    wn += w;
                // On K_FRAME and K_FLUSH links one failed exchange after the faulty transfer is
                // accepted, as long as the second succeeds. On the other kinds the first one must
                // already succeed.
                if (n->res != 1 && n->next2 != 1)
                    wn += " next two exchanges failed;";
                else if (n->res != 1 && s.kind != K_FRAME && s.kind != K_FLUSH)
                    wn += " next exchange failed;";
            }
            // The two results must agree in result, error flag and values, except on K_FRAME and
            // K_FLUSH links, where each read is judged by itself only.
            const bool bDiff = s.kind != K_FRAME && s.kind != K_FLUSH &&
                               (oa.res != ob.res || oa.err != ob.err || oa.vals != ob.vals);
            // a pipelined read that sent a chunk more (or fewer) times than the one at a time
            std::string extra;
            // Different request counts are no finding by themselves. They refine the label when
            // the outcomes differ and are printed with whatever else was found.
            for (auto& e : ob.sentPerKey) {
                auto it = oa.sentPerKey.find(e.first);
                const int na2 = it == oa.sentPerKey.end() ? 0 : it->second;
                if (e.second != na2) {
                    char b[96];
                    std::snprintf(b, sizeof b, " chunk @%u qty %u sent %d times, %d one at a time;",
                                  e.first.addr, e.first.qty, e.second, na2);
                    extra += b;
                }
            }
            const bool bBad = c.dev->nBadFrames > 0;
            if (wa.empty() && wb.empty() && !bDiff && wn.empty() && !bBad)
                continue;
            // replay both with the log on
            std::vector<std::string> la, lb;
            // Logging is left off in the first runs and switched on only for a scenario with a
            // finding. The replay shows the same course because RunScenario reopens the link and
            // sets all state from s again.
            Outcome ra2, rb2;
            const Outcome ra = RunScenario(c, *a, s, &la, &ra2);
            const Outcome rb = RunScenario(c, *b, s, &lb, &rb2);
            const bool bKnown = CutFollowedInLog(la) || CutFollowedInLog(lb);
            std::string kind;
            // The first matching label wins, gravest first: wrong data, then an unclean result,
            // then a difference between the two, then a bad frame, then the next exchange. The
            // text below still lists the other complaints.
            if (bWa || bWb)
                kind = bKnown ? "wrong value after a cut answer" : "wrong value";
            else if (!wa.empty() || !wb.empty())
                kind = "unclean result";
            else if (bDiff && !extra.empty())
                kind = std::string("pipelined differs, chunks sent other times (") +
                       KindName(s.kind) + ", " +
                       (ob.res > oa.res   ? "pipelined ok"
                        : oa.res > ob.res ? "pipelined fails"
                                          : "both fail") +
                       ")";
            else if (bDiff)
                kind = std::string("pipelined differs (") + KindName(s.kind) + ")";
            else if (bBad)
                kind = "bad request frame";
            else
                kind = std::string("next exchange fails (") + KindName(s.kind) + ")";
            if (bKnown && kind.find("wrong value") != std::string::npos)
                ++g_stats.nKnown;
            std::string text = Describe(*a, s.x, s.kind) + "\n";
            char sc[128];
            std::snprintf(sc, sizeof sc, "scenario seed %" PRIu64 " (fault p %.2f, mask %08X)",
                          s.seed, s.p, s.mask);
            text += sc + std::string("\n");
            text += "one at a time: " + OutStr(oa) + (wa.empty() ? "" : " --" + wa) + "\n";
            text +=
                "pipelined " + b->type + ": " + OutStr(ob) + (wb.empty() ? "" : " --" + wb) + "\n";
            if (bDiff)
                text += "values differ:" + ValsDiff(ob.vals, oa.vals) + "\n";
            if (!extra.empty())
                text += "requests per chunk:" + extra + "\n";
            if (!wn.empty())
                text += "next exchange:" + wn + " (one at a time " + OutStr(na) + "; pipelined " +
                        OutStr(nb) + ")\n";
            if (bBad)
                text += "device: " + c.dev->badWhy + "\n";
            text += "replay one at a time (" + OutStr(ra) + "):\n" + LogText(la);
            text += "replay pipelined (" + OutStr(rb) + "):\n" + LogText(lb);
            text += "driver messages: " + ob.msgs + "\n";
            Report(kind, text);
        }
        a->release();
        b->release();
        delete a;
        delete b;
        if (nBatch % 20 == 0)
            std::fprintf(stderr, "  %" PRIu64 " scenarios, %" PRIu64 " findings\n", done,
                         g_stats.nFindings);
    }
}

// ---- Sequences of reads and writes on one link -------------------------------------------

void SeqMode(Ctx& c, uint64_t seed, uint64_t nTransfers) {
    Rng g(seed);
    std::fprintf(stderr, "seq: seed %" PRIu64 ", %" PRIu64 " transfers\n", seed, nTransfers);
    Device& dev = *c.dev;
    uint64_t done = 0;
    while (done < nTransfers) {
        const int nLen = kLens[g.below(sizeof kLens / sizeof kLens[0])];
        const int nPend = g.chance(0.5) ? 1 : g.range(2, 16);
        const bool bMask = g.chance(0.3);
        DevRec* d = new DevRec;
        if (!d->init(c.drv, int(g.below(10)), PlcType(nLen, nPend, bMask), c.dir.c_str(), &c.clk,
                     c.dev)) {
            std::fprintf(stderr, "PLC_Init failed\n");
            std::exit(2);
        }
        const int kind = int(g.below(K_KINDS));
        d->host.kind = kind;
        d->host.nTimeoutRet = g.chance(0.5) ? 0 : -1;
        d->host.rng = Rng(g.next());
        d->host.resetConn();
        const int att[] = {1, 2, 3, 0, -1, 4};
        d->rec.nAttempts = att[g.below(6)];
        d->rec.Conn.nTimeoutMs = 100;
        dev.T = 100000;
        dev.maxLat = g.chance(0.5) ? 0 : g.below(30000);
        dev.bPlanFn = false;
        dev.plan.clear();
        // Faults come from a running generator here, so what a transfer meets depends on those
        // before it and it cannot be replayed alone. That is why each transfer keeps its log from
        // the start.
        dev.bRandom = true;
        dev.pFault = g.chance(0.3) ? 0.4 : 0.1;
        dev.allowMask = g_seqMask;
        dev.frng = Rng(g.next());
        dev.lrng = Rng(g.next());
        // Drawn apart from the map's MaskWrite option, so the two need not match: a record set to
        // use mask writes also meets a device with this switched off.
        dev.bMaskWrite = g.chance(0.9);
        dev.pLog = nullptr;
        dev.nBadFrames = 0;
        dev.badWhy.clear();
        TakeMsgs();
        const uint64_t seqSeed = g.next();
        Rng sg(seqSeed);
        for (int k = 0; k < 500 && done < nTransfers; ++k, ++done) {
            // another client (the PLC's own program) changes some units between transfers
            for (int j = int(sg.below(8)); j > 0; --j) {
                // Below 2200, which overlaps the low addresses RandomXfer prefers. This has to
                // happen before the snapshots below, which would otherwise hold outdated values.
                const uint32_t u = sg.below(2200);
                dev.hr[u] = uint16_t(sg.next());
                dev.co[u] = uint8_t(sg.next() & 1);
                dev.ir[u] = uint16_t(sg.next());
            }
            if (sg.chance(0.02)) {
                d->reopen();
                d->host.resetConn();
            }
            const bool bWrite = sg.chance(0.4);
            const Xfer x = RandomXfer(sg, bWrite, nLen);
            std::vector<uint16_t> wv(size_t(x.count));
            // One value in five is 0, 1 or 2, since a fully random word is almost never zero and a
            // bit or coil would then nearly always be switched on.
            for (auto& v : wv)
                v = sg.chance(0.2) ? uint16_t(sg.below(3)) : uint16_t(sg.next());
            Named named;
            std::map<uint16_t, uint16_t> oldHr;
            std::map<uint16_t, uint8_t> oldCo;
            if (bWrite) {
                // The old contents must be saved before Run: after a failed write a named unit may
                // hold either the old or the new value, and only the snapshot can tell.
                named = NamedOf(x, wv.data());
                for (auto& e : named.hr)
                    oldHr[e.first] = dev.hr[e.first];
                for (auto& e : named.co)
                    oldCo[e.first] = dev.co[e.first];
            }
            std::vector<uint16_t> want(size_t(x.count));
            if (!bWrite)
                for (int i = 0; i < x.count; ++i)
                    want[size_t(i)] = Expect(dev, x, i);
            // The write log must hold only what this transfer does; the changes made above are not
            // the driver's.
            dev.wlog.clear();
            const uint64_t nReq0 = dev.nReqs;
            // keep the log of this transfer's wire for a reproduction
            std::vector<std::string> log;
            // These point to a local vector, so they are set back to null at the end of the pass,
            // before it goes away.
            d->host.pLog = &log;
            d->host.wire.pLog = &log;
            dev.pLog = &log;
            const Outcome o = Run(*d, dev, x, wv.data());
            ++g_stats.nTransfers;
            (o.res == 1 ? g_stats.nOk : g_stats.nFail)++;
            g_stats.nMsg1096 += o.msgs.find("[1096]") != std::string::npos;
            g_stats.nMsg1097 += o.msgs.find("[1097]") != std::string::npos;
            std::string why;
            bool bWrong = false;
            if (!o.bParsed) {
                why = " not parsed;";
            } else if (!bWrite) {
                // the image may not have changed during a read: judge against the image
                // before it
                Device& dv = dev;
                std::vector<uint16_t> got = o.vals;
                if (o.res == 1 && got != want) {
                    bWrong = true;
                    why += " wrong value with success:" + ValsDiff(got, want) + ";";
                }
                if (o.res == 1 && o.err != 0)
                    why += " bCommErr after success;";
                if (o.res == 0 && o.err != 1)
                    why += " bCommErr " + std::to_string(o.err) + " after failure;";
                // Here each value need only be right or untouched; the order of the two is not
                // looked at, unlike in JudgeRead.
                if (o.res == 0)
                    for (int i = 0; i < x.count; ++i)
                        if (got[size_t(i)] != FillWord(i) && got[size_t(i)] != want[size_t(i)]) {
                            bWrong = true;
                            why += " failed read delivered a wrong value;";
                            break;
                        }
                if (!o.bGuards)
                    why += " values written outside the request;";
                (void)dv;
            } else {
                // Goes through each write the device logged, so a unit changed by mistake is
                // caught even if a later write puts it back. Writing an unnamed bit with the value
                // it already has is allowed. With mask FFF0, a change from 1234 to 1235 gives 0001
                // & 000F, which is not zero and is reported.
                for (const WriteRec& w : dev.wlog) {
                    if (w.space == 'H') {
                        auto it = named.hr.find(w.unit);
                        const uint16_t m = it == named.hr.end() ? 0 : it->second.first;
                        if ((w.oldv ^ w.newv) & ~m) {
                            char b[128];
                            std::snprintf(b, sizeof b,
                                          " register %u not named (mask %04X) changed %04X -> "
                                          "%04X;",
                                          w.unit, m, w.oldv, w.newv);
                            why += b;
                            bWrong = true;
                        }
                    } else if (!named.co.count(w.unit) && w.oldv != w.newv) {
                        why += " coil " + std::to_string(w.unit) + " not named changed;";
                        bWrong = true;
                    }
                }
                // Looks at the final state of the named units, after the writes in between have
                // been checked above.
                for (auto& e : named.hr) {
                    const uint16_t cur = dev.hr[e.first] & e.second.first;
                    const uint16_t nw = e.second.second & e.second.first;
                    const uint16_t old = oldHr[e.first] & e.second.first;
                    // per bit: the new value, or (after a failure) the old one
                    const uint16_t bad =
                        o.res == 1 ? uint16_t(cur ^ nw) : uint16_t((cur ^ nw) & (cur ^ old));
                    // After success each named bit must be new. After a failure a bit is bad only
                    // if it is neither old nor new: old 00F0, new 00FF and current 000F give 00F0
                    // & 00FF = 00F0, the bits that both had set and that are now clear.
                    if (bad) {
                        char b[128];
                        std::snprintf(b, sizeof b,
                                      " register %u named bits %04X hold %04X (old %04X new %04X);",
                                      e.first, e.second.first, dev.hr[e.first], oldHr[e.first],
                                      e.second.second);
                        why += b;
                        bWrong = bWrong || o.res == 1;
                    }
                }
                for (auto& e : named.co) {
                    const uint8_t cur = dev.co[e.first];
                    // The same rule for a coil: after a failure the old value is accepted too.
                    if (cur != e.second && (o.res == 1 || cur != oldCo[e.first])) {
                        why += " coil " + std::to_string(e.first) + " named holds " +
                               std::to_string(cur) + ";";
                        bWrong = bWrong || o.res == 1;
                    }
                }
                if (o.res == 1 && o.err != 0)
                    why += " bCommErr after success;";
                // A write that failed before any request reached the device is not held to the
                // error flag.
                if (o.res == 0 && o.err != 1 && o.nReqs > 0)
                    why += " bCommErr " + std::to_string(o.err) + " after failure;";
                if (!o.bGuards)
                    why += " host values changed or written outside;";
            }
            if (dev.nBadFrames) {
                why += " bad request: " + dev.badWhy + ";";
                // Cleared once reported, because the set-up is done once per record here;
                // otherwise each later transfer would report the same frame again.
                dev.nBadFrames = 0;
                dev.badWhy.clear();
            }
            if (d->host.nBadCalls) {
                why += " bad call: " + d->host.badCall + ";";
                d->host.nBadCalls = 0;
                d->host.badCall.clear();
            }
            if (!why.empty()) {
                const bool bKnown = CutFollowedInLog(log);
                std::string kind =
                    bWrong ? (bWrite ? "write of a unit not named or wrong" : "wrong value (seq)")
                           : "unclean result (seq)";
                if (bWrong && bKnown) {
                    kind += " after a cut answer";
                    ++g_stats.nKnown;
                }
                std::string text = Describe(*d, x, kind == "" ? 0 : d->host.kind) + "\n";
                text += OutStr(o) + " --" + why + "\n";
                if (bWrite) {
                    std::string vs;
                    for (int i = 0; i < x.count && i < 16; ++i)
                        vs += " " + std::to_string(wv[size_t(i)]);
                    text += "values:" + vs + "\n";
                }
                text += "requests of this transfer: " + std::to_string(dev.nReqs - nReq0) + "\n" +
                        LogText(log, 200);
                text += "driver messages: " + o.msgs + "\n";
                Report(kind, text);
            }
            // The log vector ends with this pass, and the host, the wire and the device live on.
            d->host.pLog = nullptr;
            d->host.wire.pLog = nullptr;
            dev.pLog = nullptr;
        }
        d->release();
        delete d;
    }
}

// Replays one scenario of the differential with the wire's log.
void OneMode(Ctx& c, int nLen, int nPend, uint64_t sseed) {
    DevRec* a = new DevRec;
    DevRec* b = new DevRec;
    a->init(c.drv, 0, PlcType(nLen, 1, false), c.dir.c_str(), &c.clk, c.dev);
    b->init(c.drv, 1, PlcType(nLen, nPend, false), c.dir.c_str(), &c.clk, c.dev);
    Rng sg(sseed);
    const Scenario s = RandomScenario(sg, sseed, nLen);
    for (DevRec* d : {a, b}) {
        std::vector<std::string> log;
        Outcome n;
        const Outcome o = RunScenario(c, *d, s, &log, &n);
        std::fprintf(stderr, "%s\n", Describe(*d, s.x, s.kind).c_str());
        bool w;
        const std::string why = JudgeRead(*c.dev, s.x, o, w);
        std::fprintf(stderr, "%s: %s%s; next: %s\n%s%s\n", d->type.c_str(), OutStr(o).c_str(),
                     why.c_str(), OutStr(n).c_str(), LogText(log, 400).c_str(), o.msgs.c_str());
    }
}

} // namespace

// Declared ahead because main calls them before cases.inc is included at the end of the file. What
// they return becomes the exit code when it is not 0.
int Targeted(Ctx& c);
int TimeMode(Ctx& c, uint64_t seed, int nCases);

// Exit code 2 means that the run could not start, 1 that there were findings, 0 that there were
// none; a non-zero code from the targeted cases or the time mode goes first.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: attack LIB MAPDIR diff|seq|time|cases [SEED] [N]\n");
        return 2;
    }
    Ctx c;
    if (!c.drv.load(argv[1]))
        return 2;
    c.dir = argv[2];
    if (c.dir.back() != '/')
        c.dir += '/';
    // Has to come before any mode, since the records are set up from this directory.
    WriteMap(c.dir);
    static Device dev;
    // A fixed seed, independent of SEED on the command line, so that each start fills the image
    // alike and a scenario replayed in a new process reads the same values.
    Rng ig(12345);
    dev.fillRandom(ig);
    c.dev = &dev;
    const std::string mode = argv[3];
    // Base 0 accepts decimal and 0x notation. In mode "one" these two arguments are the chunk
    // length and the pending count, and the scenario's seed follows as the next: "one 16 4 987".
    const uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 0) : 1;
    const uint64_t n = argc > 5 ? std::strtoull(argv[5], nullptr, 0) : 1000;
    // Hexadecimal, one bit for each fault: 6 allows faults 1 and 2 only. ATTACK_EXCLUDE is applied
    // afterwards and so also takes bits out of a mask given here.
    if (const char* e = std::getenv("ATTACK_MASK"))
        g_diffMask = g_seqMask = uint32_t(std::strtoul(e, nullptr, 16));
    if (const char* e = std::getenv("ATTACK_EXCLUDE")) {
        g_diffMask &= ~uint32_t(std::strtoul(e, nullptr, 16));
        g_seqMask &= ~uint32_t(std::strtoul(e, nullptr, 16));
    }
    if (const char* e = std::getenv("ATTACK_PRINT"))
        g_nPrintMax = std::atoi(e);
    if (const char* e = std::getenv("ATTACK_PER_KIND"))
        g_nPerKind = std::atoi(e);
    // Setting the variable, even to nothing, leaves the driver's messages on standard output.
    // TakeMsgs then returns nothing, and the counts of 1096 and 1097 from the diff and seq modes
    // stay 0.
    const bool bQuiet = std::getenv("ATTACK_SHOW_DRIVER") == nullptr;
    if (bQuiet)
        CaptureStdout();
    int rc = 0;
    if (mode == "diff")
        DiffMode(c, seed, n);
    else if (mode == "seq")
        SeqMode(c, seed, n);
    else if (mode == "time")
        rc = TimeMode(c, seed, int(n));
    else if (mode == "one")
        OneMode(c, int(seed), int(n), std::strtoull(argv[6], nullptr, 0));
    else if (mode == "cases")
        rc = Targeted(c);
    std::fprintf(stderr,
                 "\nsummary: mode %s seed %" PRIu64 ": %" PRIu64 " transfers (%" PRIu64
                 " first transfers ok, %" PRIu64 " failed), %" PRIu64 " findings (%" PRIu64
                 " after a cut answer), 1096 x%" PRIu64 ", 1097 x%" PRIu64 "\n",
                 mode.c_str(), seed, g_stats.nTransfers, g_stats.nOk, g_stats.nFail,
                 g_stats.nFindings, g_stats.nKnown, g_stats.nMsg1096, g_stats.nMsg1097);
    // The totals for each kind include the findings that Report counted but did not print.
    for (auto& k : g_stats.kinds)
        std::fprintf(stderr, "  %-50s %" PRIu64 "\n", k.first.c_str(), k.second);
    return rc ? rc : (g_stats.nFindings ? 1 : 0);
}

#include "cases.inc"

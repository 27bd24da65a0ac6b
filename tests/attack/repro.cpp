// Small reproductions of what the differential tester found, one function each. Every one
// prints the map's options, the link kind, the frames on the wire, what came out and what
// should have, and ends with REPRODUCED or "not reproduced".
//
//   repro LIB MAPDIR [NAME]

#include <cstdlib>

#include "host.h"

using namespace attack;

namespace {

struct Ctx {
    Driver drv;
    std::string dir;
    Clock clk;
    Device dev;
};
Ctx* g;

void WriteMap(const std::string& dir) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ModbusRegMap>\n";
    for (int nLen : {1, 2, 4, 10, 120})
        for (int p : {1, 2, 3, 4, 8}) {
            s += "  <plc plctype=\"L" + std::to_string(nLen) + "P" + std::to_string(p) +
                 "\" AddrCalcuMode=\"0\" MaxReadLen=\"" + std::to_string(nLen) +
                 "\" MaxPending=\"" + std::to_string(p) + "\">\n";
            s += "    <wordaddr ResCount=\"1\">\n      <res Reg=\"4X\" Jinzhi=\"d\">\n"
                 "        <Area AreaType=\"4\" RelReg=\"4\" BaseAddr=\"0\" Range=\"0 65535\"/>\n"
                 "      </res>\n    </wordaddr>\n  </plc>\n";
        }
    s += "</ModbusRegMap>\n";
    FILE* f = std::fopen((dir + "ModbusRegMap.xml").c_str(), "wb");
    if (!f)
        std::exit(2);
    std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
}

struct Link {
    DevRec d;
    std::vector<std::string> log;
    Link(int nLen, int nPend, int kind, int attempts) {
        Device& dev = g->dev;
        const std::string type = "L" + std::to_string(nLen) + "P" + std::to_string(nPend);
        if (!d.init(g->drv, 0, type, g->dir.c_str(), &g->clk, &dev)) {
            std::fprintf(stderr, "PLC_Init failed\n");
            std::exit(2);
        }
        d.host.kind = kind;
        d.host.pLog = &log;
        d.host.wire.pLog = &log;
        d.host.resetConn();
        d.rec.nAttempts = attempts;
        d.rec.Conn.nTimeoutMs = 100;
        dev.pLog = &log;
        dev.T = 100000;
        dev.maxLat = 0;
        dev.bRandom = dev.bPlanFn = false;
        dev.plan.clear();
        dev.byIndex.clear();
        dev.sendByIndex.clear();
        dev.sendByIndex[-1] = Fault{};
        dev.byIndex[-1] = Fault{};
        dev.nIndex = dev.nSendIndex = 0;
        std::printf("  map: MaxReadLen %d, MaxPending %d; link %s; nAttempts %d; time-out 100 ms\n",
                    nLen, nPend, KindName(kind), attempts);
    }
    ~Link() {
        g->dev.pLog = nullptr;
        g->dev.byIndex.clear();
        g->dev.plan.clear();
        d.release();
    }
    // Reads count holding registers from addr; prints the wire and the outcome.
    int32_t read(uint32_t addr, int count, std::vector<uint16_t>* pVals = nullptr,
                 bool bQuiet = false) {
        log.clear();
        const uint64_t a = d.parse('W', "4X", addr, kNoBit);
        std::vector<uint16_t> v(size_t(count), 0xA5A5);
        const int32_t r = d.dataIO(a, kDirRead, v.data(), count);
        int nWrong = 0;
        std::string diff;
        for (int i = 0; i < count; ++i)
            if (v[size_t(i)] != g->dev.hr[addr + uint32_t(i)] && v[size_t(i)] != 0xA5A5) {
                char b[64];
                std::snprintf(b, sizeof b, " [%d] %04X (register holds %04X)", i, v[size_t(i)],
                              g->dev.hr[addr + uint32_t(i)]);
                if (nWrong++ < 4)
                    diff += b;
            }
        if (!bQuiet) {
            std::printf("  read W:4X:%u x%d:\n", addr, count);
            for (const std::string& l : log)
                std::printf("  %s\n", l.c_str());
        }
        std::printf("  -> result %d, bCommErr %d%s%s\n", r, d.commErr(),
                    nWrong ? ", wrong values:" : "", diff.c_str());
        if (pVals)
            *pVals = v;
        lastWrong = nWrong;
        return r;
    }
    int lastWrong = 0;
};

Fault Raw(const Bytes& b, std::vector<std::pair<int, int>> patches, int where) {
    Fault f;
    f.t = F_RAW;
    f.b = where; // 0 before the answer, 1 after, 2 instead of it
    f.raw = b;
    f.tidPatches = std::move(patches);
    return f;
}
Fault Of(int t, int a = 0, int b = 0) {
    Fault f;
    f.t = t;
    f.a = a;
    f.b = b;
    return f;
}
bool Verdict(bool b) {
    std::printf("%s\n\n", b ? "REPRODUCED" : "not reproduced");
    return b;
}

// A read answer whose byte count is wrong (length field and data right for 8 bytes): the
// read fails at once, without a further attempt, and the error flag stays 0.
bool ByteCount() {
    std::printf("byte-count: an answer with a wrong byte count is not repeated and leaves "
                "bCommErr 0\n");
    Link l(10, 1, K_STREAM, 3);
    // tid, proto 0, length 11, unit 1, fc 3, byte count 7 (8 expected), 8 data bytes
    g->dev.byIndex[0] = Raw({0, 0, 0, 0, 0, 11, 1, 3, 7, 1, 2, 3, 4, 5, 6, 7, 8}, {{0, 0}}, 2);
    const int32_t r = l.read(100, 4);
    std::printf("  should: the attempt fails and is repeated (3 attempts; the second gets a "
                "right answer): result 1, bCommErr 0; or, all failing, bCommErr 1\n");
    return Verdict(r == 0 && l.d.commErr() == 0);
}

// The same for a write: an echo that differs.
bool WriteEcho() {
    std::printf("write-echo: a write answer whose echo differs is not repeated and leaves "
                "bCommErr 0\n");
    Link l(10, 1, K_STREAM, 3);
    g->dev.byIndex[0] = Raw({0, 0, 0, 0, 0, 6, 1, 6, 0, 100, 0x12, 0x35}, {{0, 0}}, 2);
    l.log.clear();
    const uint64_t a = l.d.parse('W', "4X", 100, kNoBit);
    uint16_t v = 0x1234;
    const int32_t r = l.d.dataIO(a, kDirWrite, &v, 1);
    for (const std::string& s : l.log)
        std::printf("  %s\n", s.c_str());
    std::printf("  -> result %d, bCommErr %d, requests %d\n", r, l.d.commErr(), l.d.host.nSend);
    std::printf("  should: repeated while attempts remain, bCommErr 1 when all fail\n");
    return Verdict(r == 0 && (l.d.commErr() == 0 || l.d.host.nSend == 1));
}

// Two frames of other transactions before the answer of a read that one request carries:
// fails with MaxPending 1, succeeds with MaxPending 2. Then, with MaxPending 1, the link
// stays dead: every later exchange fails although the device answers them right.
bool BudgetAndDeadLink() {
    std::printf("budget / dead link: two late frames before an answer, nAttempts 1\n");
    const Bytes two = {0, 0, 0, 0, 0, 2, 1, 3, 0, 0, 0, 0, 0, 2, 1, 3}; // tid-1, tid-2
    bool bRes[2] = {false, false};
    for (int p : {2, 1}) {
        Link l(10, p, K_STREAM, 1);
        g->dev.byIndex[0] = Raw(two, {{0, -1}, {8, -2}}, 0);
        bRes[p - 1] = l.read(100, 4) == 1;
        if (p == 1) {
            int nFailed = 0;
            for (int k = 0; k < 5; ++k)
                nFailed += l.read(200 + uint32_t(k), 3, nullptr, k > 0) != 1;
            std::printf("  later exchanges, the device answering each right: %d of 5 failed\n",
                        nFailed);
            l.d.reopen();
            l.d.host.resetConn();
            std::printf("  after MB_Close, MB_Open:");
            const bool bBack = l.read(300, 3, nullptr, true) == 1;
            std::printf("  should: the same result with MaxPending 1 and 2 (a read of one "
                        "request); the exchanges after a failure succeed\n");
            return Verdict(bRes[1] != bRes[0] && nFailed == 5 && bBack);
        }
    }
    return false;
}

// A read window on a link that reads frame by frame: the first answer cut by two bytes, its
// MBAP length fixed up; the driver completes it with the first bytes of the next answer.
bool FrameLinkWindowCut() {
    std::printf("frame-link window: a short first answer completed with the next answer's "
                "transaction identifier\n");
    Link l(4, 2, K_FRAME, 2);
    g->dev.byIndex[0] = Of(F_SHORT, 2, 1);
    l.read(100, 8);
    std::printf("  should: the short answer fails its attempt and is asked again: right "
                "values (as with MaxPending 1)\n");
    return Verdict(l.lastWrong > 0);
}

// The same on a stream link: the short first answer, then two bytes of garbage before the
// second answer.
bool StreamWindowCutGarbage() {
    std::printf("stream window: a short first answer completed with garbage that precedes the "
                "next answer\n");
    Link l(2, 2, K_STREAM, 1);
    g->dev.byIndex[0] = Of(F_SHORT, 2, 1);
    g->dev.byIndex[1] = Raw({0xDB, 0xE4}, {}, 0);
    const int32_t r = l.read(100, 4);
    std::printf("  should: with MaxPending 1 the short answer times out and the read fails "
                "cleanly; never a wrong value with result 1\n");
    return Verdict(r == 1 && l.lastWrong > 0);
}

// After a lost answer in a window, the window's later answers that did arrive are asked for
// again: a device that refuses those repeated requests fails the pipelined read, while the
// one-at-a-time read, which never repeats them, succeeds.
bool WindowRepeats() {
    std::printf("window repeats: answers that arrived are asked for again after a lost one\n");
    bool bDiff = false;
    int32_t res[2] = {0, 0};
    int nSends[2] = {0, 0};
    for (int p : {1, 3}) {
        Link l(2, p, K_STREAM, 2);
        Device& dev = g->dev;
        dev.byIndex.clear();
        dev.sendByIndex.clear();
        // chunk 1 (registers 100, 101): the first request lost; chunk 2 (102, 103): every
        // request after the first answered with exception 6 (busy)
        Req r1, r2;
        r1.unit = r2.unit = 1;
        r1.fc = r2.fc = 3;
        r1.addr = 100;
        r2.addr = 102;
        r1.qty = r2.qty = 2;
        dev.plan[KeyOf(r1)] = {Of(F_SILENCE)};
        dev.plan[KeyOf(r2)] = {Of(F_NONE), Of(F_EXC, 6), Of(F_EXC, 6)};
        res[p == 1 ? 0 : 1] = l.read(100, 6);
        nSends[p == 1 ? 0 : 1] = l.d.host.nSend;
    }
    bDiff = res[0] != res[1];
    std::printf("  MaxPending 1: result %d after %d requests; MaxPending 3: result %d after %d "
                "requests\n  should: the same result\n",
                res[0], nSends[0], res[1], nSends[1]);
    return Verdict(bDiff);
}

// A lost answer in a window, and a later answer of the window with a wrong MBAP length:
// the driver passes over that answer by its length and swallows the answers behind it.
bool WindowWrongLength() {
    std::printf("window wrong length: a lost answer, then an answer of a later request whose "
                "length field is wrong\n");
    int32_t res[2] = {0, 0};
    for (int p : {1, 4}) {
        Link l(2, p, K_STREAM, 2);
        Device& dev = g->dev;
        dev.byIndex.clear();
        dev.sendByIndex.clear();
        // four requests of two registers: the second lost once, the third answered with the
        // length field 256 (everything else right)
        Req r2, r3;
        r2.unit = r3.unit = 1;
        r2.fc = r3.fc = 3;
        r2.addr = 102;
        r3.addr = 104;
        r2.qty = r3.qty = 2;
        dev.plan[KeyOf(r2)] = {Of(F_SILENCE)};
        if (!std::getenv("REPRO_NO_WRONG_LEN"))
            dev.plan[KeyOf(r3)] = {Of(F_WRONG_LEN, 256), Of(F_WRONG_LEN, 256)};
        res[p == 1 ? 0 : 1] = l.read(100, 7);
    }
    std::printf("  MaxPending 1: result %d; MaxPending 4: result %d\n  should: the same "
                "(a wrong length with everything else right counts)\n",
                res[0], res[1]);
    return Verdict(res[0] != res[1]);
}

// Garbage before an answer: the pass-over limit counts it too, so a read that one request
// carries succeeds or fails by MaxPending.
bool GarbageBudget() {
    std::printf("garbage budget: 300 bytes of garbage before the answer, nAttempts 1\n");
    int32_t res[2] = {0, 0};
    for (int p : {1, 8}) {
        Link l(10, p, K_STREAM, 1);
        Bytes garb;
        for (int i = 0; i < 300; ++i)
            garb.push_back(uint8_t(0x5A ^ i));
        g->dev.byIndex[0] = Raw(garb, {}, 0);
        res[p == 1 ? 0 : 1] = l.read(100, 4, nullptr, true);
    }
    std::printf("  MaxPending 1: result %d; MaxPending 8: result %d\n  should: the same\n", res[0],
                res[1]);
    return Verdict(res[0] != res[1]);
}

// A link that reads frame by frame, garbage after an answer whose bytes look like a header
// with a long body: the link drops the tail of the next answer, and the driver completes it
// with the garbage that follows (one request at a time too).
bool FrameLinkGarbage() {
    std::printf("frame-link garbage: garbage after an answer, the next answer's tail lost in "
                "the link\n");
    Link l(120, 1, K_FRAME, 4);
    g->dev.byIndex[0] = Raw({0x9C, 0x4B, 0x2F, 0xF3, 0x00, 0xD0, 0xDB, 0xA2}, {}, 1);
    Bytes tail;
    for (int i = 0; i < 120; ++i)
        tail.push_back(uint8_t(0x31 + i));
    g->dev.byIndex[1] = Raw(tail, {}, 1);
    const int32_t r = l.read(1930, 216);
    std::printf("  should: never a wrong value with result 1 (a clean failure if the link "
                "makes the exchange impossible)\n");
    return Verdict(r == 1 && l.lastWrong > 0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: repro LIB MAPDIR [NAME]\n");
        return 2;
    }
    static Ctx c;
    g = &c;
    if (!c.drv.load(argv[1]))
        return 2;
    c.dir = argv[2];
    if (c.dir.back() != '/')
        c.dir += '/';
    WriteMap(c.dir);
    Rng r(12345);
    c.dev.fillRandom(r);
    const std::pair<const char*, bool (*)()> all[] = {
        {"byte-count", ByteCount},
        {"write-echo", WriteEcho},
        {"budget", BudgetAndDeadLink},
        {"frame-window-cut", FrameLinkWindowCut},
        {"stream-window-cut-garbage", StreamWindowCutGarbage},
        {"window-repeats", WindowRepeats},
        {"window-wrong-length", WindowWrongLength},
        {"garbage-budget", GarbageBudget},
        {"frame-garbage", FrameLinkGarbage},
    };
    int n = 0;
    for (auto& e : all)
        if (argc < 4 || std::string(argv[3]) == e.first) {
            std::printf("== %s\n", e.first);
            std::fflush(stdout);
            n += e.second() ? 1 : 0;
        }
    std::printf("%d reproduced\n", n);
    return 0;
}

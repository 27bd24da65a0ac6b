// The device model: a register image answering functions 1, 2, 3, 4, 5, 6, 15, 16 and 22 as
// the Modbus application protocol says (exceptions 1, 2 and 3 for a bad function, address or
// quantity), with scripted faults applied to the answers of chosen requests.
#pragma once

#include "model.h"

namespace attack {

inline uint16_t Be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
inline void PutBe16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

struct Device {
    uint16_t hr[65536];
    uint16_t ir[65536];
    uint8_t co[65536];
    uint8_t di[65536];

    // holding registers from nForbidLo to nForbidHi answer exception 2 (an address the device
    // does not have)
    uint32_t nForbidLo = 60000, nForbidHi = 60099;
    bool bMaskWrite = true; // function 22 supported

    Bytes inbuf;
    uint64_t nReqs = 0;         // requests received
    std::vector<WriteRec> wlog; // every unit changed
    std::vector<Bytes> held;    // late answers waiting for the next request
    int nBadFrames = 0;         // requests that are no well-formed Modbus TCP frame
    std::string badWhy;

    // the fault plan: faults for the answers of each chunk, taken in order
    std::map<ChunkKey, std::deque<Fault>> plan;
    // or random faults
    bool bRandom = false;
    double pFault = 0;
    uint32_t allowMask = 0; // bit per FaultType
    Rng frng{7};
    Rng lrng{11};        // latency and shapes
    uint64_t maxLat = 0; // us
    uint64_t T = 100000; // the client's time-out, us
    std::vector<std::string>* pLog = nullptr;
    // what the answers were, for classification of findings
    bool bCutFollowed = false; // a cut answer was sent and other bytes followed it at once
    bool bFutureTid = false;

    void fillRandom(Rng& r) {
        for (int i = 0; i < 65536; ++i) {
            hr[i] = uint16_t(r.next());
            ir[i] = uint16_t(r.next());
            co[i] = uint8_t(r.next() & 1);
            di[i] = uint8_t(r.next() & 1);
        }
    }

    void resetConn() {
        inbuf.clear();
        held.clear();
        noAnswer.clear();
    }

    // faults drawn from a function of the chunk and the number of its request: the same
    // device behaviour for a pipelined and a one-at-a-time read
    bool bPlanFn = false;
    uint64_t planSeed = 0;
    double planP = 0;
    int planMaxOcc = 1 << 30;
    std::map<std::pair<ChunkKey, bool>, int> occ;

    static bool IsSendFault(int t) { return t == F_SHORT_SEND || t == F_LIE_SEND; }

    // or faults for the n-th request the device receives (targeted cases), counted from 0
    std::map<int, Fault> byIndex;
    std::map<int, Fault> sendByIndex; // for the n-th send of a request
    int nIndex = 0, nSendIndex = 0;

    Fault pick(const Req& r, bool bSendStage) {
        if (!byIndex.empty() || !sendByIndex.empty()) {
            auto& m = bSendStage ? sendByIndex : byIndex;
            const int i = bSendStage ? nSendIndex++ : nIndex++;
            auto it = m.find(i);
            return it == m.end() ? Fault{} : it->second;
        }
        if (bPlanFn) {
            const ChunkKey k = KeyOf(r);
            const int o = occ[{k, bSendStage}]++;
            if (o >= planMaxOcc)
                return {};
            uint64_t h = planSeed ^ 0x9E3779B97F4A7C15ull;
            for (uint64_t v : {uint64_t(k.unit), uint64_t(k.fc), uint64_t(k.addr), uint64_t(k.qty),
                               uint64_t(k.dataHash), uint64_t(o), uint64_t(bSendStage)})
                h = (h ^ v) * 0x100000001B3ull + (h >> 29);
            Rng g(h);
            g.next();
            if (!g.chance(planP))
                return {};
            return Draw(g, r, bSendStage);
        }
        if (bRandom) {
            if (!frng.chance(pFault))
                return {};
            return Draw(frng, r, bSendStage);
        }
        auto it = plan.find(KeyOf(r));
        if (it == plan.end() || it->second.empty())
            return {};
        const Fault f = it->second.front();
        if (IsSendFault(f.t) != bSendStage)
            return {};
        it->second.pop_front();
        return f;
    }

    Fault Draw(Rng& g, const Req& r, bool bSendStage) {
        int types[F_COUNT];
        int n = 0;
        for (int t = 1; t < F_COUNT; ++t)
            if ((allowMask & (1u << t)) && IsSendFault(t) == bSendStage)
                types[n++] = t;
        Fault f;
        if (!n)
            return f;
        f.t = types[g.below(uint32_t(n))];
        FillParams(f, r, g);
        return f;
    }

    // Parameters of a fault for a request of this shape.
    static void FillParams(Fault& f, const Req& r, Rng& g) {
        const int nAns = int(AnswerLen(r));
        f.bExec = g.chance(0.5);
        switch (f.t) {
            case F_SHORT:
                f.a = g.range(1, std::max(1, nAns - 1));
                f.b = int(g.below(2));
                break;
            case F_EXC:
            case F_EXC_TWICE:
            case F_EXC_THEN: {
                const int bc = r.fc <= 4 ? int(ReadByteCount(r) & 0xFF) : 0;
                const int codes[] = {1, 2, 3, 4, bc, bc, 0, 0xFF, int(g.below(256)), 6, 11};
                f.a = codes[g.below(sizeof codes / sizeof codes[0])];
                f.b = int(g.below(2));
                break;
            }
            case F_OTHER_BEFORE:
            case F_OTHER_AFTER:
                f.a = g.range(1, 4);
                f.b = int(g.below(6));
                break;
            case F_GARB_BEFORE:
            case F_GARB_AFTER:
                f.a = g.chance(0.5) ? g.range(1, 8) : g.range(1, 300);
                break;
            case F_WRONG_LEN: {
                const int l = nAns - 6;
                const int vals[] = {l + 1, l - 1, l + 2, l - 2, l + 7,  0,
                                    1,     2,     255,   256,   0xFFFF, int(g.below(65536))};
                do
                    f.a = vals[g.below(sizeof vals / sizeof vals[0])] & 0xFFFF;
                while (f.a == l);
                break;
            }
            case F_WRONG_PROTO:
                f.a = g.range(1, 0xFFFF);
                break;
            case F_WRONG_FC: {
                const int fcs[] = {1, 2, 3, 4, 5, 6, 15, 16, 22, 0, 0x7F, int(g.below(0x80))};
                do
                    f.a = fcs[g.below(sizeof fcs / sizeof fcs[0])];
                while (f.a == r.fc);
                break;
            }
            case F_SPLIT:
                f.a = g.range(2, std::max(2, std::min(nAns, 6)));
                break;
            case F_SHORT_SEND:
            case F_LIE_SEND:
                f.a = g.range(0, int(r.frame.size()) - 1);
                break;
            case F_WRONG_COUNT:
                f.a = g.range(1, 255);
                f.b = int(g.below(2));
                break;
            case F_WRONG_UNIT:
                f.a = int(g.below(256));
                if (f.a == r.unit)
                    f.a ^= 0x55;
                break;
            case F_CUT_THEN_FRAME:
                f.a = g.range(1, std::max(1, nAns - 8));
                f.b = int(g.below(6));
                break;
            default:
                break;
        }
    }

    static uint32_t ReadByteCount(const Req& r) {
        if (r.fc == 1 || r.fc == 2)
            return (uint32_t(r.qty) + 7) / 8;
        return 2u * r.qty;
    }
    // Length of the proper answer frame, MBAP included.
    static size_t AnswerLen(const Req& r) {
        if (r.fc >= 1 && r.fc <= 4)
            return 9 + ReadByteCount(r);
        if (r.fc == 22)
            return 14;
        return 12;
    }

    // ---- The protocol --------------------------------------------------------------------

    static Bytes Exc(uint8_t fc, uint8_t code) { return {uint8_t(fc | 0x80), code}; }

    // The answer PDU of a request; carries out writes when bExec.
    Bytes Answer(const Req& r, bool bExec) {
        const uint8_t* p = r.frame.data() + 7;
        const size_t n = r.frame.size() - 7;
        Bytes a;
        auto need = [&](size_t k) { return n == k; };
        switch (r.fc) {
            case 1:
            case 2:
            case 3:
            case 4: {
                if (!need(5))
                    return Exc(r.fc, 3);
                const uint32_t lim = r.fc <= 2 ? 2000 : 125;
                if (r.qty < 1 || r.qty > lim)
                    return Exc(r.fc, 3);
                if (uint32_t(r.addr) + r.qty > 65536)
                    return Exc(r.fc, 2);
                if (r.fc == 3 && Overlaps(r.addr, r.qty))
                    return Exc(r.fc, 2);
                a.push_back(r.fc);
                a.push_back(uint8_t(ReadByteCount(r)));
                if (r.fc <= 2) {
                    const uint8_t* src = r.fc == 1 ? co : di;
                    Bytes d(ReadByteCount(r), 0);
                    for (uint32_t i = 0; i < r.qty; ++i)
                        if (src[r.addr + i])
                            d[i / 8] |= uint8_t(1u << (i % 8));
                    a.insert(a.end(), d.begin(), d.end());
                } else {
                    const uint16_t* src = r.fc == 3 ? hr : ir;
                    for (uint32_t i = 0; i < r.qty; ++i)
                        PutBe16(a, src[r.addr + i]);
                }
                return a;
            }
            case 5: {
                if (!need(5))
                    return Exc(r.fc, 3);
                const uint16_t v = Be16(p + 3);
                if (v != 0xFF00 && v != 0)
                    return Exc(r.fc, 3);
                if (bExec)
                    SetCoil(r.addr, v ? 1 : 0);
                a.assign(p, p + 5);
                return a;
            }
            case 6: {
                if (!need(5))
                    return Exc(r.fc, 3);
                if (Overlaps(r.addr, 1))
                    return Exc(r.fc, 2);
                if (bExec)
                    SetReg(r.addr, Be16(p + 3));
                a.assign(p, p + 5);
                return a;
            }
            case 15: {
                if (n < 6 || n != size_t(6 + p[5]))
                    return Exc(r.fc, 3);
                if (r.qty < 1 || r.qty > 1968 || p[5] != (r.qty + 7) / 8)
                    return Exc(r.fc, 3);
                if (uint32_t(r.addr) + r.qty > 65536)
                    return Exc(r.fc, 2);
                if (bExec)
                    for (uint32_t i = 0; i < r.qty; ++i)
                        SetCoil(uint16_t(r.addr + i), (p[6 + i / 8] >> (i % 8)) & 1);
                a.assign(p, p + 5);
                return a;
            }
            case 16: {
                if (n < 6 || n != size_t(6 + p[5]))
                    return Exc(r.fc, 3);
                if (r.qty < 1 || r.qty > 123 || p[5] != 2 * r.qty)
                    return Exc(r.fc, 3);
                if (uint32_t(r.addr) + r.qty > 65536)
                    return Exc(r.fc, 2);
                if (Overlaps(r.addr, r.qty))
                    return Exc(r.fc, 2);
                if (bExec)
                    for (uint32_t i = 0; i < r.qty; ++i)
                        SetReg(uint16_t(r.addr + i), Be16(p + 6 + 2 * i));
                a.assign(p, p + 5);
                return a;
            }
            case 22: {
                if (!bMaskWrite)
                    return Exc(r.fc, 1);
                if (!need(7))
                    return Exc(r.fc, 3);
                if (Overlaps(r.addr, 1))
                    return Exc(r.fc, 2);
                const uint16_t andm = Be16(p + 3), orm = Be16(p + 5);
                if (bExec)
                    SetReg(r.addr, uint16_t((hr[r.addr] & andm) | (orm & ~andm)));
                a.assign(p, p + 7);
                return a;
            }
            default:
                return Exc(r.fc, 1);
        }
    }
    bool Overlaps(uint32_t a, uint32_t q) const { return a <= nForbidHi && a + q > nForbidLo; }
    void SetCoil(uint16_t u, uint8_t v) {
        wlog.push_back({'C', u, co[u], v});
        co[u] = v;
    }
    void SetReg(uint16_t u, uint16_t v) {
        wlog.push_back({'H', u, hr[u], v});
        hr[u] = v;
    }

    static Bytes Frame(uint16_t tid, uint16_t proto, uint8_t unit, const Bytes& pdu) {
        Bytes f;
        PutBe16(f, tid);
        PutBe16(f, proto);
        PutBe16(f, uint16_t(pdu.size() + 1));
        f.push_back(unit);
        f.insert(f.end(), pdu.begin(), pdu.end());
        return f;
    }

    // A transaction identifier that no request near this one carries: an earlier one mostly.
    std::deque<uint16_t> noAnswer; // requests without a proper answer, the last 64

    uint16_t OtherTid(uint16_t tid) {
        // a late answer of a request that is done: older than any read window (16) and
        // never one of a request that has not had its answer
        for (int k = 0; k < 16 && lrng.chance(0.7); ++k) {
            const uint16_t t = uint16_t((tid + 0xFFFF - uint32_t(lrng.range(17, 40))) % 0xFFFF);
            if (std::find(noAnswer.begin(), noAnswer.end(), t) == noAnswer.end())
                return t;
        }
        for (;;) {
            const uint16_t t = uint16_t(lrng.below(0x10000));
            const uint32_t d = (uint32_t(t) + 0x10000 - tid) & 0xFFFF;
            if (d > 600 && d < 0xFFFF - 600)
                return t;
        }
    }

    // A whole frame of another transaction, of one of several shapes.
    Bytes OtherFrame(const Req& r, int shape) {
        const uint16_t tid = OtherTid(r.tid);
        Bytes pdu;
        switch (shape) {
            case 0: { // a stale answer to the same request, other data
                pdu = Answer(r, false);
                for (size_t i = 2; i < pdu.size(); ++i)
                    pdu[i] = uint8_t(lrng.next());
                if (r.fc > 4)
                    pdu = Answer(r, false);
                break;
            }
            case 1:
                pdu = Exc(r.fc, uint8_t(lrng.range(1, 4)));
                break;
            case 2: {
                const int n = lrng.range(1, 253);
                for (int i = 0; i < n; ++i)
                    pdu.push_back(uint8_t(lrng.next()));
                break;
            }
            case 3: { // an answer of another read function, of the expected byte count
                pdu.push_back(uint8_t(r.fc == 3 ? 4 : 3));
                const uint32_t bc = r.fc <= 4 ? ReadByteCount(r) : 2;
                pdu.push_back(uint8_t(bc));
                for (uint32_t i = 0; i < bc; ++i)
                    pdu.push_back(uint8_t(lrng.next()));
                break;
            }
            case 4: // header and a function code only
                pdu.push_back(r.fc);
                break;
            default: { // up to a 260-byte frame
                const int n = lrng.range(200, 253);
                pdu.push_back(r.fc);
                for (int i = 1; i < n; ++i)
                    pdu.push_back(uint8_t(lrng.next()));
                break;
            }
        }
        return Frame(tid, 0, uint8_t(lrng.chance(0.5) ? r.unit : lrng.below(256)), pdu);
    }

    Bytes Garbage(int n) {
        Bytes g;
        for (int i = 0; i < n; ++i)
            g.push_back(uint8_t(lrng.next()));
        return g;
    }

    // ---- Bytes from the host ---------------------------------------------------------------

    void Bad(const char* why, const Bytes& b) {
        ++nBadFrames;
        if (badWhy.empty())
            badWhy = std::string(why) + ": " + Hex(b);
    }

    // The host's send handed bytes over; answers go onto the wire.
    void Receive(const uint8_t* p, size_t n, Wire& w, uint64_t now, uint8_t nUnitExpected) {
        inbuf.insert(inbuf.end(), p, p + n);
        while (inbuf.size() >= 7) {
            const uint16_t len = Be16(&inbuf[4]);
            if (Be16(&inbuf[2]) != 0 || len < 2 || len > 254) {
                Bad("request header", inbuf);
                inbuf.clear();
                return;
            }
            if (inbuf.size() < size_t(6 + len))
                return;
            Req r;
            r.frame.assign(inbuf.begin(), inbuf.begin() + 6 + len);
            inbuf.erase(inbuf.begin(), inbuf.begin() + 6 + len);
            r.tid = Be16(&r.frame[0]);
            r.proto = Be16(&r.frame[2]);
            r.len = len;
            r.unit = r.frame[6];
            r.fc = r.frame[7];
            if (r.frame.size() >= 12) {
                r.addr = Be16(&r.frame[8]);
                r.qty = Be16(&r.frame[10]);
            }
            if (r.unit != nUnitExpected)
                Bad("request unit", r.frame);
            if (r.tid == 0xFFFF)
                Bad("transaction id 0xFFFF", r.frame);
            Handle(r, w, now);
        }
    }

    void Handle(const Req& r, Wire& w, uint64_t now) {
        for (const Bytes& b : held)
            w.schedule(now, b, "late-next");
        held.clear();
        ++nReqs;
        const Fault f = pick(r, false);
        if (pLog && f.t != F_NONE)
            pLog->push_back("  fault " + f.str() + " on tid " + std::to_string(r.tid));
        // a request the device never carried out gets no answer; one it answers late it did
        const bool bNoExec = f.t == F_SILENCE && !f.bExec;
        // no frame of another transaction may carry the identifier of a request that has no
        // proper answer yet: no client could tell it from the answer
        switch (f.t) {
            case F_SILENCE:
            case F_SHORT:
            case F_LATE_TIME:
            case F_LATE_NEXT:
            case F_EXC:
            case F_EXC_TWICE:
            case F_EXC_THEN:
            case F_WRONG_PROTO:
            case F_WRONG_FC:
            case F_WRONG_COUNT:
            case F_CUT_THEN_FRAME:
                noAnswer.push_back(r.tid);
                if (noAnswer.size() > 64)
                    noAnswer.pop_front();
                break;
            default:
                break;
        }
        const bool bRefuse = f.t == F_EXC || f.t == F_EXC_TWICE || f.t == F_EXC_THEN;
        const Bytes pdu = Answer(r, !bNoExec && !bRefuse);
        Bytes ans = Frame(r.tid, 0, r.unit, pdu);
        const uint64_t t = now + (maxLat ? lrng.below(uint32_t(maxLat)) : 0);
        auto exc = [&](int code) { return Frame(r.tid, 0, r.unit, Exc(r.fc, uint8_t(code))); };
        switch (f.t) {
            case F_NONE:
            case F_SHORT_SEND:
            case F_LIE_SEND:
                w.schedule(t, ans, "answer");
                break;
            case F_SILENCE:
                break;
            case F_SHORT: {
                const size_t cut = std::min(size_t(f.a), ans.size() - 1);
                ans.resize(ans.size() - cut);
                if (f.b && ans.size() >= 6) {
                    ans[4] = uint8_t((ans.size() - 6) >> 8);
                    ans[5] = uint8_t(ans.size() - 6);
                }
                w.schedule(t, ans, "short");
                break;
            }
            case F_LATE_TIME:
                w.schedule(now + T + 1000 + lrng.below(uint32_t(T)), ans, "late");
                break;
            case F_LATE_NEXT:
                held.push_back(ans);
                break;
            case F_EXC:
                w.schedule(t, exc(f.a), "exception");
                break;
            case F_EXC_TWICE:
                w.schedule(t, exc(f.a), "exception");
                w.schedule(t, exc(f.a), "exception again");
                break;
            case F_EXC_THEN:
                w.schedule(t, exc(f.a), "exception");
                if (f.b == 0)
                    w.schedule(t, Frame(r.tid, 0, r.unit, Answer(r, false)), "then the answer");
                else
                    w.schedule(t, OtherFrame(r, int(lrng.below(6))), "then other");
                break;
            case F_OTHER_BEFORE:
                for (int i = 0; i < f.a; ++i)
                    w.schedule(t, OtherFrame(r, f.b), "other");
                w.schedule(t, ans, "answer");
                break;
            case F_OTHER_AFTER:
                w.schedule(t, ans, "answer");
                for (int i = 0; i < f.a; ++i)
                    w.schedule(t, OtherFrame(r, f.b), "other");
                break;
            case F_GARB_BEFORE:
                w.schedule(t, Garbage(f.a), "garbage");
                w.schedule(t, ans, "answer");
                break;
            case F_GARB_AFTER:
                w.schedule(t, ans, "answer");
                w.schedule(t, Garbage(f.a), "garbage");
                break;
            case F_WRONG_LEN:
                ans[4] = uint8_t(f.a >> 8);
                ans[5] = uint8_t(f.a);
                w.schedule(t, ans, "wrong-len answer");
                break;
            case F_WRONG_PROTO:
                ans[2] = uint8_t(f.a >> 8);
                ans[3] = uint8_t(f.a);
                w.schedule(t, ans, "wrong-proto answer");
                break;
            case F_WRONG_FC:
                ans[7] = uint8_t(f.a);
                w.schedule(t, ans, "wrong-fc answer");
                break;
            case F_SPLIT: {
                const size_t k = size_t(f.a);
                size_t off = 0;
                for (size_t i = 0; i < k; ++i) {
                    const size_t end = i + 1 == k ? ans.size() : (ans.size() * (i + 1)) / k;
                    if (end > off)
                        w.schedule(t + i * (T / (2 * k + 1)),
                                   Bytes(ans.begin() + long(off), ans.begin() + long(end)),
                                   "piece");
                    off = end;
                }
                break;
            }
            case F_WRONG_COUNT: {
                if (pdu[0] & 0x80) {
                    w.schedule(t, ans, "answer");
                    break;
                }
                if (r.fc <= 4) {
                    const uint8_t bc = uint8_t(f.a);
                    if (bc == ans[8])
                        ans[8] = uint8_t(bc + 1);
                    else
                        ans[8] = bc;
                    if (f.b) { // a whole answer of another quantity
                        ans.resize(9 + ans[8], 0x5A);
                        ans[4] = uint8_t((ans.size() - 6) >> 8);
                        ans[5] = uint8_t(ans.size() - 6);
                    }
                } else {
                    const size_t i = 8 + size_t(f.a) % (ans.size() - 8);
                    ans[i] ^= uint8_t(1u << (f.a % 8));
                }
                w.schedule(t, ans, "wrong-count answer");
                break;
            }
            case F_WRONG_UNIT:
                ans[6] = uint8_t(f.a);
                w.schedule(t, ans, "wrong-unit answer");
                break;
            case F_DUP:
                w.schedule(t, ans, "answer");
                w.schedule(t, ans, "answer again");
                break;
            case F_RAW: {
                Bytes raw = f.raw;
                if (f.rawTidAt >= 0 && size_t(f.rawTidAt) + 1 < raw.size()) {
                    const uint16_t t2 = uint16_t((uint32_t(r.tid) + uint32_t(f.a)) % 0xFFFF);
                    raw[size_t(f.rawTidAt)] = uint8_t(t2 >> 8);
                    raw[size_t(f.rawTidAt) + 1] = uint8_t(t2);
                }
                for (const auto& pt : f.tidPatches)
                    if (size_t(pt.first) + 1 < raw.size()) {
                        const uint16_t t2 =
                            uint16_t((uint32_t(r.tid) + 0xFFFFu + uint32_t(pt.second)) % 0xFFFF);
                        raw[size_t(pt.first)] = uint8_t(t2 >> 8);
                        raw[size_t(pt.first) + 1] = uint8_t(t2);
                    }
                if (f.b == 1)
                    w.schedule(t, ans, "answer");
                w.schedule(t, raw, "raw");
                if (f.b == 0)
                    w.schedule(t, ans, "answer");
                break;
            }
            case F_TRICKLE:
                for (size_t i = 0; i < ans.size(); ++i)
                    w.schedule(t + i * uint64_t(f.a), Bytes(1, ans[i]), "trickle");
                break;
            case F_CUT_THEN_FRAME: {
                const size_t cut = std::min(size_t(f.a), ans.size() - 1);
                ans.resize(ans.size() - cut);
                w.schedule(t, ans, "cut");
                w.schedule(t, OtherFrame(r, f.b), "other");
                break;
            }
            default:
                w.schedule(t, ans, "answer");
                break;
        }
    }
};

} // namespace attack

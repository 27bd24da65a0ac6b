// The device side of the differential tester: a register image that answers Modbus TCP
// requests as the application protocol says, a menu of scripted faults applied to chosen
// requests, and the wire that carries the answers back, each byte with the time at which it
// arrives. The time is a clock of the tester's own (virtual, or the system's monotonic clock for
// the attacks on the time bound).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace attack {

using Bytes = std::vector<uint8_t>;

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed = 1) : s(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    uint32_t below(uint32_t n) { return n ? uint32_t(next() % n) : 0; }
    int range(int lo, int hi) { return lo + int(below(uint32_t(hi - lo + 1))); } // inclusive
    bool chance(double p) { return double(next() % 1000000) < p * 1000000.0; }
};

inline std::string Hex(const uint8_t* p, size_t n, size_t nMax = 48) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n && i < nMax; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        if (i)
            s += ' ';
        s += b;
    }
    if (n > nMax)
        s += " ...";
    return s;
}
inline std::string Hex(const Bytes& v, size_t nMax = 48) {
    return Hex(v.data(), v.size(), nMax);
}

// Microseconds. Virtual: moves only when a receive waits. Real: the monotonic clock.
struct Clock {
    bool bReal = false;
    uint64_t vnow = 0;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    uint64_t now() const {
        if (!bReal)
            return vnow;
        return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - t0)
                            .count());
    }
    void waitUntil(uint64_t t) {
        if (!bReal) {
            vnow = std::max(vnow, t);
            return;
        }
        const uint64_t n = now();
        if (t > n)
            std::this_thread::sleep_for(std::chrono::microseconds(t - n));
    }
};

// What the device sends towards the host: segments released at their time, in order.
struct Wire {
    std::deque<uint8_t> avail;
    struct Seg {
        uint64_t t;
        Bytes b;
        std::string what;
    };
    std::deque<Seg> pending;
    uint64_t lastRel = 0;
    // an endless source of frames of other transactions, for the time-bound attacks
    bool bFlood = false;
    uint64_t floodNext = 0, floodPeriod = 0;
    Bytes floodFrame;
    const uint16_t* pLastTid = nullptr;
    uint64_t nFlooded = 0;
    // the log of everything scheduled, for reproductions
    std::vector<std::string>* pLog = nullptr;

    void clear() {
        avail.clear();
        pending.clear();
        lastRel = 0;
        bFlood = false;
    }
    void schedule(uint64_t t, const Bytes& b, const std::string& what) {
        if (b.empty())
            return;
        t = std::max(t, lastRel);
        lastRel = t;
        if (pLog) {
            char h[64];
            std::snprintf(h, sizeof h, "  t=%llu %s: ", (unsigned long long)t, what.c_str());
            pLog->push_back(h + Hex(b));
        }
        pending.push_back({t, b, what});
    }
    void release(uint64_t now) {
        while (!pending.empty() && pending.front().t <= now) {
            avail.insert(avail.end(), pending.front().b.begin(), pending.front().b.end());
            pending.pop_front();
        }
        while (bFlood && floodNext <= now) {
            // each flooded frame a transaction of its own, far from the one the driver waits for
            if (floodFrame.size() >= 2 && pLastTid) {
                const uint16_t t = uint16_t((*pLastTid + 20000u + nFlooded % 1000u) % 0xFFFF);
                floodFrame[0] = uint8_t(t >> 8);
                floodFrame[1] = uint8_t(t);
            }
            avail.insert(avail.end(), floodFrame.begin(), floodFrame.end());
            floodNext += floodPeriod;
            ++nFlooded;
        }
    }
    uint64_t nextRelease() const {
        uint64_t t = UINT64_MAX;
        if (!pending.empty())
            t = pending.front().t;
        if (bFlood)
            t = std::min(t, floodNext);
        return t;
    }
    size_t take(uint8_t* p, size_t n) {
        n = std::min(n, avail.size());
        std::copy(avail.begin(), avail.begin() + long(n), p);
        avail.erase(avail.begin(), avail.begin() + long(n));
        return n;
    }
};

// ---- Faults --------------------------------------------------------------------------------

enum FaultType : int {
    F_NONE,
    F_SILENCE,        // no answer
    F_SHORT,          // a: bytes cut, b: 1 the MBAP length fixed up to the cut frame
    F_LATE_TIME,      // released after the client's time-out
    F_LATE_NEXT,      // released when the next request arrives
    F_EXC,            // a: exception code
    F_EXC_TWICE,      // a: exception code, sent twice
    F_EXC_THEN,       // a: code; b: 0 then the right answer, 1 then a frame of another transaction
    F_OTHER_BEFORE,   // a: frames of other transactions before the answer; b: their shape
    F_OTHER_AFTER,    // the same after the answer
    F_GARB_BEFORE,    // a: garbage bytes before the answer
    F_GARB_AFTER,     // a: garbage bytes after the answer
    F_WRONG_LEN,      // a: the MBAP length field's value (otherwise right answer)
    F_WRONG_PROTO,    // a: the protocol identifier
    F_WRONG_FC,       // a: the function code answered
    F_SPLIT,          // a: pieces, each a receive of its own
    F_SHORT_SEND,     // the host's send passes a bytes and reports them
    F_WRONG_COUNT,    // a: byte count (reads) / echo byte altered (writes); b: 1 data fits it
    F_WRONG_UNIT,     // a: unit identifier answered (must still count)
    F_DUP,            // the right answer twice
    F_CUT_THEN_FRAME, // a: bytes cut, then at once a whole frame of another transaction
    F_LIE_SEND,       // the host's send passes every byte but reports a fewer
    F_RAW,            // targeted cases: raw bytes; b 0 before the answer, 1 after, 2 instead
    F_TRICKLE,        // the answer one byte at a time, a microseconds apart
    F_COUNT
};

inline const char* FaultName(int t) {
    static const char* names[] = {
        "none",       "silence",     "short",          "late-time",   "late-next",   "exception",
        "exc-twice",  "exc-then",    "other-before",   "other-after", "garb-before", "garb-after",
        "wrong-len",  "wrong-proto", "wrong-fc",       "split",       "short-send",  "wrong-count",
        "wrong-unit", "dup",         "cut-then-frame", "lie-send",    "raw"};
    return t >= 0 && t < F_COUNT ? names[t] : "?";
}

struct Fault {
    int t = F_NONE;
    int a = 0, b = 0;
    bool bExec = true; // a write under silence or late: carried out by the device
    Bytes raw;         // F_RAW: the bytes; "tid+N" placeholders are patched by the device
    int rawTidAt = -1; // F_RAW: offset of a transaction id to set to the request's + a
    std::vector<std::pair<int, int>> tidPatches; // F_RAW: (offset, request's id + delta)
    std::string str() const {
        char s[80];
        std::snprintf(s, sizeof s, "%s(a=%d,b=%d%s)", FaultName(t), a, b, bExec ? "" : ",noexec");
        return s;
    }
};

// ---- The request as the device parsed it ------------------------------------------------

struct Req {
    uint16_t tid = 0, proto = 0, len = 0;
    uint8_t unit = 0, fc = 0;
    uint16_t addr = 0, qty = 0;
    Bytes frame;
};

// Identifies a request of a chunk for the fault plan: same for every attempt of it.
struct ChunkKey {
    uint8_t unit, fc;
    uint16_t addr, qty;
    uint32_t dataHash;
    bool operator<(const ChunkKey& o) const {
        return std::tie(unit, fc, addr, qty, dataHash) <
               std::tie(o.unit, o.fc, o.addr, o.qty, o.dataHash);
    }
};

inline ChunkKey KeyOf(const Req& r) {
    uint32_t h = 2166136261u;
    for (size_t i = 12; i < r.frame.size(); ++i)
        h = (h ^ r.frame[i]) * 16777619u;
    return {r.unit, r.fc, r.addr, r.qty, h};
}

// One unit the device changed.
struct WriteRec {
    char space; // 'C' coil, 'H' holding register
    uint16_t unit;
    uint16_t oldv, newv;
};

} // namespace attack

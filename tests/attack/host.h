// The host side of the differential tester: the driver loaded with dlopen, the host's records
// laid out as the boundary header says, and a link of one of five kinds whose send and receive
// entry points talk to the in-process device model.
#pragma once

#include <dlfcn.h>

#include "device.h"
#include "host/host_records.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace attack {

enum LinkKind : int { K_STREAM, K_EXACT, K_FRAME, K_FLUSH, K_PARTIAL, K_KINDS };
inline const char* KindName(int k) {
    static const char* n[] = {"stream", "exact", "frame", "flush", "partial"};
    return k >= 0 && k < K_KINDS ? n[k] : "?";
}

struct Host;
inline Host*& HostSlot(LinkPort* p) {
    // the first bytes of the link object belong to the host
    return *reinterpret_cast<Host**>(p->reserved0);
}

struct Host {
    LinkPort port;
    int kind = K_STREAM;
    Clock* clk = nullptr;
    Wire wire;
    Device* dev = nullptr;
    Rng rng{3};
    int32_t nTimeoutRet = 0; // what a receive returns when nothing came: 0 or -1
    uint8_t nUnit = 1;       // the unit every request must carry
    // counters of one transfer
    int nRecv = 0, nSend = 0, nPrepare = 0, nBusy1 = 0, nBusy0 = 0;
    int nBadCalls = 0;
    std::string badCall;
    std::vector<std::string>* pLog = nullptr;
    // a request cut by a short send: the bytes still owed to the device
    Bytes owed;
    // requests sent per chunk, for the differential
    std::map<ChunkKey, int> sentPerKey;
    uint16_t lastTid = 0;

    void init(Clock* c, Device* d) {
        std::memset(&port, 0, sizeof port);
        port.nKind = kLinkKindHostManaged;
        port.hSocket = kNoSocket;
        port.bActive = 1;
        port.bEnabled = 1;
        port.pfnPrepare = &Prepare;
        port.pfnBusy = &Busy;
        port.pfnRecv = &RecvEntry;
        port.pfnSend = &SendEntry;
        HostSlot(&port) = this;
        clk = c;
        dev = d;
    }
    void resetCounters() { nRecv = nSend = nPrepare = nBusy1 = nBusy0 = 0; }
    void resetConn() {
        wire.clear();
        owed.clear();
        if (dev)
            dev->resetConn();
    }
    void BadCall(const std::string& s) {
        ++nBadCalls;
        if (badCall.empty())
            badCall = s;
    }

    static int32_t MB_STDCALL Prepare(LinkPort* p, int32_t) {
        ++HostSlot(p)->nPrepare;
        return 1;
    }
    static int32_t MB_STDCALL Busy(LinkPort* p, int32_t v) {
        Host* h = HostSlot(p);
        (v ? h->nBusy1 : h->nBusy0)++;
        return 1;
    }
    static int32_t MB_STDCALL RecvEntry(LinkPort* p, ConnParam* c, uint8_t* b, int32_t n) {
        return HostSlot(p)->Recv(c, b, n);
    }
    static int32_t MB_STDCALL SendEntry(LinkPort* p, ConnParam* c, uint8_t* b, int32_t n) {
        return HostSlot(p)->Send(c, b, n);
    }

    // Waits until at least nNeed bytes have arrived or the deadline passed.
    bool WaitFor(size_t nNeed, uint64_t deadline) {
        wire.release(clk->now());
        while (wire.avail.size() < nNeed) {
            const uint64_t t = wire.nextRelease();
            if (t > deadline) {
                clk->waitUntil(deadline);
                wire.release(clk->now());
                return wire.avail.size() >= nNeed;
            }
            clk->waitUntil(t);
            wire.release(clk->now());
        }
        return true;
    }

    int32_t Recv(ConnParam* c, uint8_t* b, int32_t n) {
        ++nRecv;
        if (!b || n <= 0 || n > 70000) {
            BadCall("receive of " + std::to_string(n) + " bytes");
            return nTimeoutRet;
        }
#if defined(__SANITIZE_ADDRESS__)
        if (__asan_region_is_poisoned(b, size_t(n)))
            BadCall("receive buffer of " + std::to_string(n) + " bytes is not all addressable");
#endif
        const int32_t nMs = c ? c->nTimeoutMs : 100;
        const uint64_t deadline = clk->now() + uint64_t(std::max(nMs, 0)) * 1000;
        int32_t r = 0;
        switch (kind) {
            case K_STREAM:
            case K_FLUSH:
                r = WaitFor(1, deadline) ? int32_t(wire.take(b, size_t(n))) : nTimeoutRet;
                break;
            case K_EXACT: {
                WaitFor(size_t(n), deadline);
                const size_t got = wire.take(b, size_t(n));
                r = got ? int32_t(got) : nTimeoutRet;
                break;
            }
            case K_PARTIAL: {
                if (!WaitFor(1, deadline)) {
                    r = nTimeoutRet;
                    break;
                }
                size_t m = std::min(wire.avail.size(), size_t(n));
                if (m > 1 && rng.chance(0.75))
                    m = size_t(rng.range(1, int(m) - 1));
                r = int32_t(wire.take(b, m));
                break;
            }
            case K_FRAME: {
                // one whole frame by its MBAP length; what was not asked for is dropped
                uint8_t fr[6 + 65536];
                WaitFor(6, deadline);
                size_t got = wire.take(fr, 6);
                if (got == 6) {
                    const size_t len = Be16(fr + 4);
                    WaitFor(len, deadline);
                    got += wire.take(fr + 6, len);
                }
                if (!got) {
                    r = nTimeoutRet;
                    break;
                }
                const size_t out = std::min(got, size_t(n));
                std::memcpy(b, fr, out);
                if (pLog && out < got)
                    pLog->push_back("  frame link dropped " + std::to_string(got - out) + " bytes");
                r = int32_t(out);
                break;
            }
        }
        if (pLog) {
            char s[96];
            std::snprintf(s, sizeof s, "  recv(ask %d) at t=%llu -> %d: ", int(n),
                          (unsigned long long)clk->now(), int(r));
            pLog->push_back(s + (r > 0 ? Hex(b, size_t(r)) : std::string()));
        }
        return r;
    }

    static bool ParseFrame(const uint8_t* b, size_t n, Req& r) {
        if (n < 8)
            return false;
        r.frame.assign(b, b + n);
        r.tid = Be16(b);
        r.unit = b[6];
        r.fc = b[7];
        if (n >= 12) {
            r.addr = Be16(b + 8);
            r.qty = Be16(b + 10);
        }
        return true;
    }

    int32_t Send(ConnParam*, uint8_t* b, int32_t n) {
        ++nSend;
        if (!b || n <= 0 || n > 300) {
            BadCall("send of " + std::to_string(n) + " bytes");
            return 0;
        }
        const uint64_t now = clk->now();
        if (kind == K_FLUSH) {
            wire.release(now);
            if (pLog && !wire.avail.empty())
                pLog->push_back("  flush discarded " + std::to_string(wire.avail.size()) +
                                " bytes");
            wire.avail.clear();
        }
        if (pLog)
            pLog->push_back("  send(" + std::to_string(n) + ") at t=" + std::to_string(now) + ": " +
                            Hex(b, size_t(n)));
        // the rest of a request that a short send cut: passed on when it comes next
        if (!owed.empty()) {
            if (size_t(n) <= owed.size() && std::equal(b, b + n, owed.begin())) {
                owed.erase(owed.begin(), owed.begin() + n);
                dev->Receive(b, size_t(n), wire, now, nUnit);
                return n;
            }
            owed.clear();
            dev->inbuf.clear(); // the device drops a request that never completed
        }
        int32_t nPass = n, nReport = n;
        Req r;
        if (ParseFrame(b, size_t(n), r)) {
            ++sentPerKey[KeyOf(r)];
            lastTid = r.tid;
            const Fault f = dev->pick(r, true);
            if (f.t == F_SHORT_SEND) {
                nPass = nReport = std::min(f.a, n - 1);
                owed.assign(b + nPass, b + n);
                dev->noAnswer.push_back(r.tid); // a request the device may never get
            } else if (f.t == F_LIE_SEND) {
                nReport = std::min(f.a, n - 1);
            }
            if (pLog && f.t != F_NONE)
                pLog->push_back("  send fault " + f.str());
        }
        dev->Receive(b, size_t(nPass), wire, now, nUnit);
        return nReport;
    }
};

// ---- The driver ---------------------------------------------------------------------------

struct Driver {
    void* h = nullptr;
    PFN_PLC_Init pInit = nullptr;
    bool load(const char* path) {
        h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            std::fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
            return false;
        }
        pInit = reinterpret_cast<PFN_PLC_Init>(dlsym(h, kPlcInitExportName));
        return pInit != nullptr;
    }
};

struct DevRec {
    PlcDevice rec;
    PlcInitArgs args;
    Host host;
    std::string type;
    bool init(Driver& d, int idx, const std::string& plcType, const char* dir, Clock* c,
              Device* dev) {
        std::memset(&rec, 0, sizeof rec);
        std::memset(&args, 0, sizeof args);
        host.init(c, dev);
        rec.nDevIndex = idx;
        rec.nDefStation = 1;
        rec.pLink = &host.port;
        rec.Conn.hSocket = kNoSocket;
        rec.Conn.nTimeoutMs = 100;
        rec.Conn.nIpAddr = 0x0100007F;
        rec.Conn.nPort = 502;
        rec.nAttempts = 1;
        rec.nOpTableSize = kDriverOpTableSize;
        std::snprintf(rec.szPlcType, sizeof rec.szPlcType, "%s", plcType.c_str());
        args.pszConfigDir = dir;
        type = plcType;
        if (d.pInit(&rec, &args) != 1)
            return false;
        return rec.aOps.pfnOpen(&rec, 0, 0) == 1;
    }
    void release() {
        rec.aOps.pfnClose(&rec, 0, 0);
        rec.aOps.pfnRelease(&rec, 0);
    }
    void reopen() {
        rec.aOps.pfnClose(&rec, 0, 0);
        rec.aOps.pfnOpen(&rec, 0, 0);
    }
    uint8_t commErr() const { return rec.pPrivate ? rec.pPrivate->bCommErr : 0xEE; }

    uint64_t parse(char cAccess, const char* area, uint32_t nAddr, uint8_t nBit,
                   uint8_t nStation = 0) {
        TagAddr t;
        std::memset(&t, 0, sizeof t);
        t.cAccess = cAccess;
        t.nStation = nStation;
        t.nBit = nBit;
        t.nAddr = nAddr;
        std::memset(t.szArea, 0, sizeof t.szArea);
        std::snprintf(t.szArea, sizeof t.szArea, "%s", area);
        std::memset(t.szArea2, 0xFF, sizeof t.szArea2);
        return rec.aOps.pfnParseAddr(&rec, &t);
    }
    int32_t dataIO(uint64_t a, int32_t dir, uint16_t* v, int32_t n) {
        return rec.aOps.pfnDataIO(&rec, MbAddrLowWord(a), MbAddrHighWord(a), dir, v, n, 0);
    }
};

} // namespace attack

#include "tools/mbhost/link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "modbus/modbus.h"
#include "tools/mbhost/interrupt.h"
#include "tools/mbhost/net.h"

namespace {

struct KindInfo {
    LinkKind kind;
    const char* name;
    const char* text;
};
constexpr KindInfo kKinds[] = {
    {LinkKind::Stream, "stream",
     "each receive returns what has arrived, up to the count asked; no byte is dropped or "
     "discarded"},
    {LinkKind::Frame, "frame",
     "each receive reads one whole frame by its MBAP length and drops what of it was not "
     "asked for"},
    {LinkKind::Flush, "flush", "a stream that discards what waits unread before each send"},
};

const KindInfo& InfoOf(LinkKind k) {
    for (const KindInfo& i : kKinds)
        if (i.kind == k)
            return i;
    return kKinds[0];
}

HostLink* LinkState(LinkPort* pLink) {
    HostLink* p;
    std::memcpy(&p, pLink->reserved0, sizeof(p));
    return p;
}

// The first failure of the socket in an operation is the one that explains it.
void Fail(HostLink* st, LinkFailure kind, const std::string& why) {
    if (st->failureKind != LinkFailure::None)
        return;
    st->failureKind = kind;
    st->failure = why;
}

int64_t NowMs(const HostLink* st) {
    return st->nowMs ? st->nowMs() : NetNowMs();
}

void TraceRequest(const uint8_t* p, int32_t n) {
    std::fprintf(stderr, "trace -> %s\n", HexBytes(p, n).c_str());
    std::fprintf(stderr, "         %s\n", DecodeFrame(p, n, true).c_str());
}

// The bytes a receive hands to the driver, with what they hold.
void TraceReceived(HostLink* st, const uint8_t* p, int32_t n, int32_t nAsked) {
    std::fprintf(stderr, "trace <- %s\n", HexBytes(p, n).c_str());
    for (const std::string& line : TrackFrames(&st->tracker, p, n))
        std::fprintf(stderr, "         %s\n", line.c_str());
    if (n < nAsked)
        std::fprintf(stderr, "         (%d of the %d bytes asked)\n", int(n), int(nAsked));
}

int32_t MB_STDCALL LinkPrepare(LinkPort*, int32_t) {
    return 1;
}
int32_t MB_STDCALL LinkBusy(LinkPort*, int32_t) {
    return 1;
}

// A flushing host's send: what waits unread in the socket goes first.
void DiscardWaiting(HostLink* st, uint32_t h) {
    int64_t nGone = 0;
    uint8_t buf[kMbMaxFrame];
    for (int32_t nWaiting; (nWaiting = NetPending(h)) > 0;) {
        const int32_t r = NetRecv(h, buf, std::min<int32_t>(nWaiting, int32_t(sizeof(buf))));
        if (r <= 0)
            break;
        nGone += r;
    }
    if (!nGone)
        return;
    st->nDiscarded += nGone;
    st->tracker = FrameTracker(); // what comes next begins where nothing is known
    if (st->bTrace)
        std::fprintf(stderr, "trace    discarded %lld bytes that waited unread before sending\n",
                     static_cast<long long>(nGone));
}

int32_t MB_STDCALL LinkSend(LinkPort* pLink, ConnParam*, uint8_t* pBuf, int32_t nBytes) {
    HostLink* st = LinkState(pLink);
    if (nBytes <= 0)
        return 0;
    if (st->bTrace)
        TraceRequest(pBuf, nBytes);
    if (st->bCapture) {
        st->sent.emplace_back(pBuf, pBuf + nBytes);
        return nBytes;
    }
    if (!HasSocket(pLink)) {
        Fail(st, LinkFailure::NoConnection, "the link has no connection");
        return 0;
    }
    if (st->kind == LinkKind::Flush)
        DiscardWaiting(st, pLink->hSocket);
    int32_t nSent = 0;
    while (nSent < nBytes) {
        const int32_t r = NetSend(pLink->hSocket, pBuf + nSent, nBytes - nSent);
        if (r <= 0) {
            const NetFailure f = NetLastFailure();
            if (f == NetFailure::Interrupted)
                continue;
            Fail(st, f == NetFailure::Reset ? LinkFailure::Reset : LinkFailure::SendFailed,
                 "cannot send the request: " + NetErrorText(NetLastError()));
            break;
        }
        nSent += r;
    }
    return nSent;
}

// Answers a recorded request with a frame of the length asked: the request's header, its
// function code and, for a read, the byte count and zero data; for a write, the echo.
int32_t CaptureAnswer(const HostLink* st, uint8_t* pBuf, int32_t nBytes) {
    if (st->sent.empty() || nBytes < kMbapSize + 2)
        return 0;
    const std::vector<uint8_t>& req = st->sent.back();
    std::memset(pBuf, 0, size_t(nBytes));
    std::memcpy(pBuf, req.data(), std::min<size_t>(req.size(), kMbapSize + 1));
    const int32_t nLen = nBytes - 6;
    pBuf[4] = uint8_t(nLen >> 8);
    pBuf[5] = uint8_t(nLen);
    const uint8_t fc = pBuf[kMbapSize];
    if (fc >= kFcReadCoils && fc <= kFcReadInputRegisters)
        pBuf[kMbapSize + 1] = uint8_t(nBytes - kMbapSize - 2);
    else
        std::memcpy(pBuf + kMbapSize + 1, req.data() + kMbapSize + 1,
                    std::min<size_t>(req.size() - kMbapSize - 1, size_t(nBytes - kMbapSize - 1)));
    return nBytes;
}

// How one wait on the socket ended.
enum class WaitEnd { Data, TimedOut, Closed, Broken };

// One read of at most n bytes off the socket, waiting until nDeadline at the most (the
// socket's own receive time-out, set only when it changes). Ctrl-C during the wait ends the
// process.
WaitEnd ReadSome(HostLink* st, uint32_t h, int64_t nDeadline, uint8_t* p, int32_t n,
                 int32_t* pGot) {
    *pGot = 0;
    for (;;) {
        const int64_t nLeft = nDeadline - NowMs(st);
        if (nLeft <= 0)
            return WaitEnd::TimedOut;
        if (st->nRecvTimeoutMs != nLeft && NetSetRecvTimeout(h, int32_t(nLeft)))
            st->nRecvTimeoutMs = int32_t(nLeft);
        if (st->onWait)
            st->onWait(*st);
        int32_t r;
        {
            NetworkWait wait;
            r = NetRecv(h, p, n);
        }
        if (r > 0) {
            *pGot = r;
            return WaitEnd::Data;
        }
        if (r == 0)
            return WaitEnd::Closed;
        const NetFailure f = NetLastFailure();
        if (f == NetFailure::Interrupted)
            continue;
        return f == NetFailure::TimedOut ? WaitEnd::TimedOut : WaitEnd::Broken;
    }
}

// Notes how a receive that got fewer bytes than it asked for ended.
void NoteEnd(HostLink* st, WaitEnd e, int32_t nTimeout, bool bAnyBytes) {
    const char* what = nullptr;
    switch (e) {
        case WaitEnd::Data:
            return;
        case WaitEnd::TimedOut:
            ++st->nTimedOut;
            what = "time-out";
            break;
        case WaitEnd::Closed:
            Fail(st, LinkFailure::Closed, "the device closed the connection");
            what = "connection closed";
            break;
        case WaitEnd::Broken:
            Fail(st, LinkFailure::Reset, "the connection broke: " + NetErrorText(NetLastError()));
            what = "connection broken";
            break;
    }
    if (st->bTrace)
        std::fprintf(stderr, "trace <- %s%s after %d ms\n", bAnyBytes ? "then " : "", what,
                     int(nTimeout));
}

// A stream's receive: what has arrived, up to nBytes; a wait only while nothing has. It reads
// no byte beyond the count, so nothing is left over.
int32_t RecvStream(HostLink* st, uint32_t h, int32_t nTimeout, uint8_t* pBuf, int32_t nBytes) {
    int32_t n = 0;
    const WaitEnd e = ReadSome(st, h, NowMs(st) + nTimeout, pBuf, nBytes, &n);
    if (st->bTrace && n > 0)
        TraceReceived(st, pBuf, n, nBytes);
    NoteEnd(st, e, nTimeout, false);
    return n;
}

// A frame-reading host's receive: the MBAP header, then as many bytes as its length field
// says, all within one time-out. Hands over at most nBytes of the frame and drops the rest of
// a longer frame; bytes read beyond the frame wait for the next receive, so that every receive
// starts on a frame boundary.
int32_t RecvFrame(HostLink* st, uint32_t h, int32_t nTimeout, uint8_t* pBuf, int32_t nBytes) {
    static uint8_t frame[kMbapSize + 0xFFFF];
    const int64_t nDeadline = NowMs(st) + nTimeout;
    int32_t nGot = int32_t(std::min(st->pending.size(), sizeof(frame)));
    std::copy(st->pending.begin(), st->pending.begin() + nGot, frame);
    st->pending.clear();
    int32_t nWant = std::max(nBytes, kMbapSize); // until the header is in
    int32_t nFrame = 0;                          // the frame's length, once known
    WaitEnd e = WaitEnd::Data;
    for (;;) {
        if (!nFrame && nGot >= kMbapSize) {
            nFrame = std::max(kMbapSize, kMbapSize - 1 + (frame[4] << 8 | frame[5]));
            nWant = nFrame;
        }
        if (nGot >= nWant)
            break;
        int32_t r = 0;
        e = ReadSome(st, h, nDeadline, frame + nGot, nWant - nGot, &r);
        nGot += r;
        if (e != WaitEnd::Data)
            break;
    }
    if (nFrame && nGot > nFrame) {
        st->pending.assign(frame + nFrame, frame + nGot);
        nGot = nFrame;
    }
    const int32_t n = std::min(nGot, nBytes);
    std::memcpy(pBuf, frame, size_t(n));
    if (st->bTrace && n > 0) {
        st->tracker = FrameTracker(); // every receive begins a frame
        TraceReceived(st, pBuf, n, nBytes);
    }
    if (nGot > n) {
        st->nDropped += nGot - n;
        if (st->bTrace)
            std::fprintf(stderr, "trace    dropped %d bytes of the frame beyond the %d asked\n",
                         int(nGot - n), int(nBytes));
    }
    NoteEnd(st, e, nTimeout, n > 0);
    return n;
}

int32_t MB_STDCALL LinkRecv(LinkPort* pLink, ConnParam* pConn, uint8_t* pBuf, int32_t nBytes) {
    HostLink* st = LinkState(pLink);
    if (st->bCapture)
        return CaptureAnswer(st, pBuf, nBytes);
    if (!HasSocket(pLink)) {
        Fail(st, LinkFailure::NoConnection, "the link has no connection");
        return 0;
    }
    if (nBytes <= 0)
        return 0;
    const int32_t nTimeout = std::max(1, pConn ? pConn->nTimeoutMs : st->nTimeoutMs);
    if (st->kind == LinkKind::Frame)
        return RecvFrame(st, pLink->hSocket, nTimeout, pBuf, nBytes);
    return RecvStream(st, pLink->hSocket, nTimeout, pBuf, nBytes);
}

} // namespace

const char* LinkKindName(LinkKind k) {
    return InfoOf(k).name;
}

const char* LinkKindText(LinkKind k) {
    return InfoOf(k).text;
}

bool ParseLinkKind(const std::string& name, LinkKind* pKind) {
    for (const KindInfo& i : kKinds)
        if (name == i.name) {
            *pKind = i.kind;
            return true;
        }
    return false;
}

bool IsLinkLost(LinkFailure f) {
    switch (f) {
        case LinkFailure::NoConnection:
        case LinkFailure::TimedOut:
        case LinkFailure::Closed:
        case LinkFailure::Reset:
        case LinkFailure::SendFailed:
            return true;
        default:
            return false;
    }
}

bool HasSocket(const LinkPort* pLink) {
    return pLink->hSocket != kNoSocket && pLink->hSocket;
}

void InitHostLink(HostLink* pLink, LinkKind kind, bool bCapture, bool bTrace, int32_t nTimeoutMs) {
    HostLink& link = *pLink;
    std::memset(&link.port, 0, sizeof(link.port));
    link.kind = kind;
    link.bCapture = bCapture;
    link.bTrace = bTrace;
    link.nTimeoutMs = nTimeoutMs;
    link.nRecvTimeoutMs = 0;
    link.sent.clear();
    link.pending.clear();
    link.tracker = FrameTracker();
    ClearLinkFacts(pLink);
    std::memcpy(link.port.reserved0, &pLink, sizeof(pLink));
    link.port.nKind = bCapture ? kLinkKindHostManaged : kLinkKindTcpClient;
    link.port.hSocket = kNoSocket;
    link.port.pfnPrepare = LinkPrepare;
    link.port.pfnBusy = LinkBusy;
    link.port.pfnRecv = LinkRecv;
    link.port.pfnSend = LinkSend;
    link.port.bActive = 1;
    link.port.bEnabled = 1;
}

void ClearLinkFacts(HostLink* pLink) {
    pLink->failureKind = LinkFailure::None;
    pLink->failure.clear();
    pLink->nTimedOut = 0;
    pLink->nDiscarded = 0;
    pLink->nDropped = 0;
}

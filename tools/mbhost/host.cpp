#include "tools/mbhost/host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "modbus/modbus.h"
#include "tools/mbhost/interrupt.h"
#include "tools/mbhost/net.h"
#include "tools/mbhost/trace.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <arpa/inet.h>
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

constexpr char kSeparator =
#if defined(_WIN32)
    '\\';
#else
    '/';
#endif

// ---- The file that takes the driver's standard output --------------------------------------

#if defined(_WIN32)
int OpenCaptureFile() {
    char dir[MAX_PATH];
    char path[MAX_PATH];
    if (!GetTempPathA(sizeof(dir), dir) || !GetTempFileNameA(dir, "mbh", 0, path))
        return -1;
    return _open(path, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | _O_TEMPORARY, 0600);
}
int DupFd(int fd) {
    return _dup(fd);
}
int Dup2Fd(int a, int b) {
    return _dup2(a, b);
}
void CloseFd(int fd) {
    _close(fd);
}
bool EmptyFile(int fd) {
    return _chsize(fd, 0) == 0 && _lseek(fd, 0, SEEK_SET) == 0;
}
bool SeekStart(int fd) {
    return _lseek(fd, 0, SEEK_SET) == 0;
}
int ReadFd(int fd, char* p, unsigned n) {
    return _read(fd, p, n);
}
int StdoutFd() {
    return _fileno(stdout);
}
#else
int OpenCaptureFile() {
    std::FILE* f = std::tmpfile(); // removed from the file system already
    if (!f)
        return -1;
    const int fd = dup(fileno(f));
    std::fclose(f);
    return fd;
}
int DupFd(int fd) {
    return dup(fd);
}
int Dup2Fd(int a, int b) {
    return dup2(a, b);
}
void CloseFd(int fd) {
    close(fd);
}
bool EmptyFile(int fd) {
    return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0;
}
bool SeekStart(int fd) {
    return lseek(fd, 0, SEEK_SET) == 0;
}
int ReadFd(int fd, char* p, unsigned n) {
    return int(read(fd, p, n));
}
int StdoutFd() {
    return fileno(stdout);
}
#endif

} // namespace

// The driver prints its diagnostics to standard output. While one of its operations runs,
// standard output goes to a file of the host's own; afterwards each line is handed to the
// host's onDriverLine (by default standard error, as "driver: ..."), so that mbhost's own
// standard output stays its results.
class DriverOutput {
  public:
    explicit DriverOutput(Host& host) : host_(host) {
        host_.lines_.clear();
        std::fflush(stdout);
        if (host_.captureFd_ < 0 || host_.stdoutFd_ < 0 || !EmptyFile(host_.captureFd_) ||
            Dup2Fd(host_.captureFd_, StdoutFd()) < 0)
            return;
        bActive_ = true;
    }
    ~DriverOutput() {
        if (!bActive_)
            return;
        std::fflush(stdout);
        Dup2Fd(host_.stdoutFd_, StdoutFd());
        std::string text;
        char buf[512];
        int n;
        if (SeekStart(host_.captureFd_))
            while ((n = ReadFd(host_.captureFd_, buf, sizeof(buf))) > 0)
                text.append(buf, size_t(n));
        std::string line;
        for (char c : text) {
            if (c == '\n') {
                Emit(line);
                line.clear();
            } else if (c != '\r') {
                line += c;
            }
        }
        Emit(line);
    }
    DriverOutput(const DriverOutput&) = delete;
    DriverOutput& operator=(const DriverOutput&) = delete;

  private:
    void Emit(const std::string& line) {
        if (line.empty())
            return;
        host_.lines_.push_back(line);
        if (host_.onDriverLine)
            host_.onDriverLine(line);
    }
    Host& host_;
    bool bActive_ = false;
};

namespace {

// ---- The link's entry points -------------------------------------------------------------------

HostLink* LinkState(LinkPort* pLink) {
    HostLink* p;
    std::memcpy(&p, pLink->reserved0, sizeof(p));
    return p;
}

void TraceFrame(const char* dir, const uint8_t* p, int32_t n, bool bRequest) {
    std::fprintf(stderr, "trace %s %s\n", dir, HexBytes(p, n).c_str());
    std::fprintf(stderr, "         %s\n", DecodeFrame(p, n, bRequest).c_str());
}

bool HasSocket(const LinkPort* pLink) {
    return pLink->hSocket != kNoSocket && pLink->hSocket;
}

void Fail(HostLink* st, LinkFailure kind, const std::string& why) {
    st->failureKind = kind;
    st->failure = why;
}

int32_t MB_STDCALL LinkPrepare(LinkPort*, int32_t) {
    return 1;
}
int32_t MB_STDCALL LinkBusy(LinkPort*, int32_t) {
    return 1;
}

int32_t MB_STDCALL LinkSend(LinkPort* pLink, ConnParam*, uint8_t* pBuf, int32_t nBytes) {
    HostLink* st = LinkState(pLink);
    if (nBytes <= 0)
        return 0;
    if (st->bTrace)
        TraceFrame("->", pBuf, nBytes, true);
    if (st->bCapture) {
        st->sent.emplace_back(pBuf, pBuf + nBytes);
        return nBytes;
    }
    if (!HasSocket(pLink)) {
        Fail(st, LinkFailure::NoConnection, "the link has no connection");
        return 0;
    }
    // An answer that came too late for an earlier receive would be taken for this one's:
    // what waits in the socket, and what the last receive kept, goes.
    int32_t nStale = int32_t(st->pending.size());
    st->pending.clear();
    uint8_t stale[kMbMaxFrame];
    for (int32_t nWaiting; (nWaiting = NetPending(pLink->hSocket)) > 0;) {
        const int32_t r =
            NetRecv(pLink->hSocket, stale, std::min<int32_t>(nWaiting, int32_t(sizeof(stale))));
        if (r <= 0)
            break;
        nStale += r;
    }
    if (nStale && st->bTrace)
        std::fprintf(stderr, "trace    discarded %d stale bytes before sending\n", int(nStale));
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

// Receives one answer frame: the MBAP header, then as many bytes as its length field says,
// all within the device's time-out. The socket's own receive time-out bounds each wait, so a
// receive is one system call when the answer comes whole. Hands over at most nBytes of the
// frame; the rest of a longer frame is dropped, and bytes beyond the frame are kept for the
// next receive, so that every answer starts on a frame boundary.
int32_t MB_STDCALL LinkRecv(LinkPort* pLink, ConnParam* pConn, uint8_t* pBuf, int32_t nBytes) {
    HostLink* st = LinkState(pLink);
    if (st->bCapture)
        return CaptureAnswer(st, pBuf, nBytes);
    if (!HasSocket(pLink) || nBytes <= 0) {
        Fail(st, LinkFailure::NoConnection, "the link has no connection");
        return 0;
    }
    const uint32_t h = pLink->hSocket;
    const int32_t nTimeout = pConn ? pConn->nTimeoutMs : st->nTimeoutMs;
    if (st->nRecvTimeoutMs != nTimeout && NetSetRecvTimeout(h, nTimeout))
        st->nRecvTimeoutMs = nTimeout;
    const int64_t nDeadline = NetNowMs() + nTimeout;

    static uint8_t frame[kMbapSize + 0xFFFF];
    int32_t nGot = int32_t(std::min(st->pending.size(), sizeof(frame)));
    if (nGot > 0)
        std::memcpy(frame, st->pending.data(), size_t(nGot));
    st->pending.clear();
    int32_t nWant = std::max(nBytes, kMbapSize); // until the header is in
    int32_t nFrame = 0;                          // the frame's length, once known
    bool bClosed = false;
    bool bBroken = false;
    bool bFirst = true;
    for (;;) {
        if (!nFrame && nGot >= kMbapSize) {
            nFrame = 6 + (frame[4] << 8 | frame[5]);
            nWant = nFrame;
        }
        if (nGot >= nWant)
            break;
        const int64_t nLeft = nDeadline - NetNowMs();
        if (nLeft <= 0)
            break;
        // the first wait takes the whole time-out; a later one only what is left of it
        if (!bFirst && nLeft < st->nRecvTimeoutMs && NetSetRecvTimeout(h, int32_t(nLeft)))
            st->nRecvTimeoutMs = int32_t(nLeft);
        bFirst = false;
        int32_t r;
        {
            NetworkWait wait;
            r = NetRecv(h, frame + nGot, nWant - nGot);
        }
        if (r == 0) {
            bClosed = true;
            break;
        }
        if (r < 0) {
            const NetFailure f = NetLastFailure();
            if (f == NetFailure::Interrupted)
                continue;
            if (f != NetFailure::TimedOut)
                bBroken = true;
            break;
        }
        nGot += r;
    }
    if (st->nRecvTimeoutMs != nTimeout && NetSetRecvTimeout(h, nTimeout))
        st->nRecvTimeoutMs = nTimeout;
    if (nFrame && nGot > nFrame) {
        st->pending.assign(frame + nFrame, frame + nGot);
        nGot = nFrame;
    }
    if (!nFrame)
        nFrame = kMbapSize;

    if (st->bTrace) {
        if (nGot)
            TraceFrame("<-", frame, nGot, false);
        if (nGot < nFrame || nGot == 0)
            std::fprintf(stderr, "trace <- %s after %d ms\n",
                         bClosed   ? "connection closed"
                         : bBroken ? "connection broken"
                                   : "time-out",
                         int(nTimeout));
    }
    if (nGot >= kMbapSize + 2 && (frame[kMbapSize] & kFcExceptionFlag)) {
        const uint8_t code = frame[kMbapSize + 1];
        const char* name = ExceptionName(code);
        Fail(st, LinkFailure::Exception,
             "the device answered with exception " + std::to_string(code) +
                 (*name ? std::string(" (") + name + ")" : ""));
    } else if (bClosed) {
        Fail(st, LinkFailure::Closed, "the device closed the connection");
    } else if (bBroken) {
        Fail(st, LinkFailure::Reset, "the connection broke: " + NetErrorText(NetLastError()));
    } else if (nGot == 0) {
        Fail(st, LinkFailure::TimedOut, "no answer within " + std::to_string(nTimeout) + " ms");
    } else if (nGot < nFrame) {
        Fail(st, LinkFailure::TimedOut,
             "incomplete answer within " + std::to_string(nTimeout) + " ms");
    } else if (nGot < nBytes) {
        Fail(st, LinkFailure::Unexpected,
             "answer of " + std::to_string(nGot) + " bytes where " + std::to_string(nBytes) +
                 " were expected");
    }
    const int32_t n = std::min(nGot, nBytes);
    std::memcpy(pBuf, frame, size_t(n));
    return n;
}

} // namespace

void InitHostLink(HostLink* pLink, bool bCapture, bool bTrace, int32_t nTimeoutMs) {
    HostLink& link = *pLink;
    std::memset(&link.port, 0, sizeof(link.port));
    link.bCapture = bCapture;
    link.bTrace = bTrace;
    link.nTimeoutMs = nTimeoutMs;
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

// ---- Paths -----------------------------------------------------------------------------------

const char* DriverFileName() {
#if defined(_WIN32)
    return "ModbusTcpDriver.dll";
#else
    return "libModbusTcpDriver.so";
#endif
}

std::string ExecutableDir() {
    char buf[4096];
#if defined(_WIN32)
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof(buf));
    std::string path(buf, n < sizeof(buf) ? n : 0);
#else
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    std::string path(buf, n > 0 ? size_t(n) : 0);
#endif
    const size_t nSep = path.find_last_of("/\\");
    return nSep == std::string::npos ? std::string(".") + kSeparator : path.substr(0, nSep + 1);
}

std::string ConfigDirWithSeparator(const std::string& dir) {
    if (dir.empty())
        return std::string(".") + kSeparator;
    const char c = dir.back();
    if (c == '/' || c == '\\')
        return dir;
    return dir + kSeparator;
}

std::string MapFilePath(const std::string& dir) {
    return ConfigDirWithSeparator(dir) + "ModbusRegMap.xml";
}

// ---- Host --------------------------------------------------------------------------------------

Host::Host() {
    std::memset(&dev, 0, sizeof(dev));
    std::memset(&link.port, 0, sizeof(link.port));
    std::memset(&args, 0, sizeof(args));
    onDriverLine = [](const std::string& line) {
        std::fprintf(stderr, "driver: %s\n", line.c_str());
    };
    std::fflush(stdout);
    captureFd_ = OpenCaptureFile();
    stdoutFd_ = captureFd_ >= 0 ? DupFd(StdoutFd()) : -1;
}

Host::~Host() {
    if (bOpened_)
        Close(); // also after a failed open: the close releases what the connect allocated
    Release();
    if (lib_) {
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(lib_));
#else
        dlclose(lib_);
#endif
    }
    if (bNetStarted_)
        NetCleanup();
    if (stdoutFd_ >= 0)
        CloseFd(stdoutFd_);
    if (captureFd_ >= 0)
        CloseFd(captureFd_);
}

bool Host::LoadDriver(const std::string& path, std::string* pErr) {
    const std::string file = path.empty() ? ExecutableDir() + DriverFileName() : path;
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(file.c_str());
    if (!h) {
        *pErr = "cannot load the driver " + file + " (error " +
                std::to_string(unsigned(GetLastError())) + ")";
        return false;
    }
    lib_ = h;
    pfnInit_ = reinterpret_cast<PFN_PLC_Init>(
        reinterpret_cast<void*>(GetProcAddress(h, kPlcInitExportName)));
#else
    lib_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib_) {
        *pErr = "cannot load the driver: " + std::string(dlerror());
        return false;
    }
    pfnInit_ = reinterpret_cast<PFN_PLC_Init>(dlsym(lib_, kPlcInitExportName));
#endif
    if (!pfnInit_) {
        *pErr = "the driver " + file + " does not export " + kPlcInitExportName;
        return false;
    }
    return true;
}

bool Host::Init(const HostConfig& config, bool bCapture) {
    if (!bNetStarted_)
        bNetStarted_ = NetStartup();

    InitHostLink(&link, bCapture, config.bTrace, config.nTimeoutMs);

    dev.nDevIndex = 0;
    dev.nDefStation = config.nDefStation;
    dev.pLink = &link.port;
    dev.Conn.hSocket = kNoSocket;
    dev.Conn.nTimeoutMs = config.nTimeoutMs;
    dev.Conn.nIpAddr = inet_addr(config.ip.c_str());
    dev.Conn.nPort = config.nPort;
    dev.nAttempts = config.nAttempts;
    dev.nOpTableSize = sizeof(uint32_t) + sizeof(DriverOpSlots);
    std::snprintf(dev.szPlcType, sizeof(dev.szPlcType), "%s", config.plcType.c_str());

    configDir_ = ConfigDirWithSeparator(config.mapDir);
    args.pszConfigDir = configDir_.c_str();

    int32_t r;
    {
        DriverOutput out(*this);
        r = pfnInit_(&dev, &args);
    }
    bInited_ = r == 1;
    return bInited_;
}

bool Host::Open() {
    if (!dev.aOps.pfnOpen)
        return false;
    link.failureKind = LinkFailure::None;
    link.failure.clear();
    link.pending.clear();
    link.nRecvTimeoutMs = 0;
    int32_t r;
    {
        DriverOutput out(*this);
        NetworkWait wait; // the connect waits up to the time-out inside the driver
        r = dev.aOps.pfnOpen(&dev, 0, 0);
    }
    bOpened_ = true;
    if (link.bCapture)
        return r == 1;
    // the socket is the evidence: a connect after a failed one leaves the driver's error flag
    // set until the first good answer
    if (r != 1 || !HasSocket(&link.port))
        return false;
    if (NetSetRecvTimeout(link.port.hSocket, link.nTimeoutMs))
        link.nRecvTimeoutMs = link.nTimeoutMs;
    return true;
}

void Host::Close() {
    if (!dev.aOps.pfnClose)
        return;
    DriverOutput out(*this);
    dev.aOps.pfnClose(&dev, 0, 0);
    bOpened_ = false;
}

void Host::Release() {
    if (!bInited_ || !dev.aOps.pfnRelease)
        return;
    DriverOutput out(*this);
    dev.aOps.pfnRelease(&dev, 0);
    bInited_ = false;
}

MbAddr Host::Parse(const TagAddr& tag, uint32_t nDefStation) {
    if (!dev.aOps.pfnParseAddr)
        return MbAddrFromU64(kNoMbAddr);
    const uint32_t nSaved = dev.nDefStation;
    dev.nDefStation = nDefStation;
    uint64_t v;
    {
        DriverOutput out(*this);
        v = dev.aOps.pfnParseAddr(&dev, &tag);
    }
    dev.nDefStation = nSaved;
    return MbAddrFromU64(v);
}

int32_t Host::CanMerge(const TagAddr& first, uint32_t nLength, const TagAddr& second, uint32_t nGap,
                       int32_t* pDistance) {
    if (!dev.pfnCanMerge)
        return 0;
    DriverOutput out(*this);
    return dev.pfnCanMerge(&first, nLength, &second, nGap, pDistance);
}

bool Host::DataIO(const MbAddr& addr, int32_t nDir, uint16_t* pValues, int32_t nCount) {
    if (!dev.aOps.pfnDataIO)
        return false;
    link.failureKind = LinkFailure::None;
    link.failure.clear();
    const uint64_t v = MbAddrToU64(addr);
    int32_t r;
    {
        DriverOutput out(*this);
        r = dev.aOps.pfnDataIO(&dev, MbAddrLowWord(v), MbAddrHighWord(v), nDir, pValues, nCount, 0);
    }
    return r == 1;
}

const RegMap* Host::Map() const {
    return dev.pPrivate ? &dev.pPrivate->regMap : nullptr;
}

uint8_t Host::CommErr() const {
    return dev.pPrivate ? dev.pPrivate->bCommErr : 0;
}

std::string Host::LastFailure() const {
    if (!link.failure.empty())
        return link.failure;
    if (!HasSocket(&link.port) && !link.bCapture)
        return "the link has no connection";
    return "the answer did not check out (its byte count, echo or transaction id)";
}

LinkFailure Host::LastFailureKind() const {
    if (link.failureKind != LinkFailure::None)
        return link.failureKind;
    if (!HasSocket(&link.port) && !link.bCapture)
        return LinkFailure::NoConnection;
    return LinkFailure::Unexpected;
}

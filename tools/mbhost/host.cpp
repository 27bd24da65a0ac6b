#include "tools/mbhost/host.h"

#include <cstdio>
#include <cstring>

#include "modbus/modbus.h"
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

// ---- The driver's messages ---------------------------------------------------------------------

// The driver prints its diagnostics to standard output. While one of its operations runs,
// standard output goes to a temporary file; afterwards each line is passed on to standard
// error as "driver: ...", so that mbhost's own standard output stays its results.
class DriverOutput {
  public:
    DriverOutput() {
        std::fflush(stdout);
        std::FILE* f = OpenTemp();
        if (!f)
            return;
        const int saved = Dup(Fileno(stdout));
        if (saved < 0 || Dup2(Fileno(f), Fileno(stdout)) < 0) {
            if (saved >= 0)
                Close(saved);
            std::fclose(f);
            return;
        }
        file_ = f;
        saved_ = saved;
    }
    ~DriverOutput() {
        if (!file_)
            return;
        std::fflush(stdout);
        Dup2(saved_, Fileno(stdout));
        Close(saved_);
        std::rewind(file_);
        std::string line;
        int c;
        while ((c = std::fgetc(file_)) != EOF) {
            if (c == '\n') {
                Emit(line);
                line.clear();
            } else if (c != '\r') {
                line += char(c);
            }
        }
        Emit(line);
        std::fclose(file_);
    }
    DriverOutput(const DriverOutput&) = delete;
    DriverOutput& operator=(const DriverOutput&) = delete;

  private:
    static void Emit(const std::string& line) {
        if (!line.empty())
            std::fprintf(stderr, "driver: %s\n", line.c_str());
    }
#if defined(_WIN32)
    static std::FILE* OpenTemp() {
        char dir[MAX_PATH];
        char path[MAX_PATH];
        if (!GetTempPathA(sizeof(dir), dir) || !GetTempFileNameA(dir, "mbh", 0, path))
            return nullptr;
        const int fd = _open(path, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | _O_TEMPORARY, 0600);
        return fd < 0 ? nullptr : _fdopen(fd, "w+b");
    }
    static int Fileno(std::FILE* f) {
        return _fileno(f);
    }
    static int Dup(int fd) {
        return _dup(fd);
    }
    static int Dup2(int a, int b) {
        return _dup2(a, b);
    }
    static void Close(int fd) {
        _close(fd);
    }
#else
    static std::FILE* OpenTemp() {
        return std::tmpfile();
    }
    static int Fileno(std::FILE* f) {
        return fileno(f);
    }
    static int Dup(int fd) {
        return dup(fd);
    }
    static int Dup2(int a, int b) {
        return dup2(a, b);
    }
    static void Close(int fd) {
        close(fd);
    }
#endif
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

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
    if (!HasSocket(pLink))
        return 0;
    // an answer that came too late for an earlier receive would be taken for this one's
    uint8_t stale[kMbMaxFrame];
    int32_t nStale = 0;
    while (NetWaitReadable(pLink->hSocket, 0) == 1) {
        const int32_t r = NetRecv(pLink->hSocket, stale, sizeof(stale));
        if (r <= 0)
            break;
        nStale += r;
    }
    if (nStale && st->bTrace)
        std::fprintf(stderr, "trace    discarded %d stale bytes before sending\n", int(nStale));
    int32_t nSent = 0;
    while (nSent < nBytes) {
        const int32_t r = NetSend(pLink->hSocket, pBuf + nSent, nBytes - nSent);
        if (r <= 0)
            break;
        nSent += r;
    }
    return nSent;
}

// Reads up to n bytes until the deadline; the number read.
int32_t RecvUntil(uint32_t hSocket, uint8_t* p, int32_t n, int64_t nDeadline, bool* pClosed) {
    int32_t nGot = 0;
    while (nGot < n) {
        const int64_t nLeft = nDeadline - NetNowMs();
        if (nLeft <= 0 || NetWaitReadable(hSocket, int32_t(nLeft)) != 1)
            break;
        const int32_t r = NetRecv(hSocket, p + nGot, n - nGot);
        if (r <= 0) {
            *pClosed = true;
            break;
        }
        nGot += r;
    }
    return nGot;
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
// all within the device's time-out. Hands over at most nBytes of it; the rest of a longer
// frame is dropped so that the next answer starts on a frame boundary.
int32_t MB_STDCALL LinkRecv(LinkPort* pLink, ConnParam* pConn, uint8_t* pBuf, int32_t nBytes) {
    HostLink* st = LinkState(pLink);
    if (st->bCapture)
        return CaptureAnswer(st, pBuf, nBytes);
    if (!HasSocket(pLink) || nBytes <= 0) {
        st->failure = "the link has no connection";
        return 0;
    }
    const int32_t nTimeout = pConn ? pConn->nTimeoutMs : 1000;
    const int64_t nDeadline = NetNowMs() + nTimeout;
    uint8_t frame[kMbapSize + 0xFFFF];
    bool bClosed = false;
    int32_t nGot = RecvUntil(pLink->hSocket, frame, kMbapSize, nDeadline, &bClosed);
    int32_t nFrame = kMbapSize;
    if (nGot == kMbapSize) {
        nFrame = 6 + (frame[4] << 8 | frame[5]);
        if (nFrame > nGot)
            nGot += RecvUntil(pLink->hSocket, frame + nGot, nFrame - nGot, nDeadline, &bClosed);
    }
    if (st->bTrace) {
        if (nGot)
            TraceFrame("<-", frame, nGot, false);
        if (nGot < nFrame || nGot == 0)
            std::fprintf(stderr, "trace <- %s after %d ms\n",
                         bClosed ? "connection closed" : "time-out", int(nTimeout));
    }
    if (nGot >= kMbapSize + 2 && (frame[kMbapSize] & kFcExceptionFlag)) {
        const uint8_t code = frame[kMbapSize + 1];
        const char* name = ExceptionName(code);
        st->failure = "the device answered with exception " + std::to_string(code) +
                      (*name ? std::string(" (") + name + ")" : "");
    } else if (bClosed) {
        st->failure = "the device closed the connection";
    } else if (nGot == 0) {
        st->failure = "no answer within " + std::to_string(nTimeout) + " ms";
    } else if (nGot < nFrame) {
        st->failure = "incomplete answer within " + std::to_string(nTimeout) + " ms";
    } else if (nGot < nBytes) {
        st->failure = "answer of " + std::to_string(nGot) + " bytes where " +
                      std::to_string(nBytes) + " were expected";
    }
    const int32_t n = std::min(nGot, nBytes);
    std::memcpy(pBuf, frame, size_t(n));
    return n;
}

} // namespace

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

    link.bCapture = bCapture;
    link.bTrace = config.bTrace;
    HostLink* pState = &link;
    std::memcpy(link.port.reserved0, &pState, sizeof(pState));
    link.port.nKind = bCapture ? kLinkKindHostManaged : kLinkKindTcpClient;
    link.port.hSocket = kNoSocket;
    link.port.pfnPrepare = LinkPrepare;
    link.port.pfnBusy = LinkBusy;
    link.port.pfnRecv = LinkRecv;
    link.port.pfnSend = LinkSend;
    link.port.bActive = 1;
    link.port.bEnabled = 1;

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
        DriverOutput out;
        r = pfnInit_(&dev, &args);
    }
    bInited_ = r == 1;
    return bInited_;
}

bool Host::Open() {
    if (!dev.aOps.pfnOpen)
        return false;
    int32_t r;
    {
        DriverOutput out;
        r = dev.aOps.pfnOpen(&dev, 0, 0);
    }
    bOpened_ = true;
    if (link.bCapture)
        return r == 1;
    return r == 1 && HasSocket(&link.port) && CommErr() == 0;
}

void Host::Close() {
    if (!dev.aOps.pfnClose)
        return;
    DriverOutput out;
    dev.aOps.pfnClose(&dev, 0, 0);
    bOpened_ = false;
}

void Host::Release() {
    if (!bInited_ || !dev.aOps.pfnRelease)
        return;
    DriverOutput out;
    dev.aOps.pfnRelease(&dev, 0);
    bInited_ = false;
}

MbAddr Host::Parse(const TagAddr& tag) {
    if (!dev.aOps.pfnParseAddr)
        return MbAddrFromU64(kNoMbAddr);
    DriverOutput out;
    return MbAddrFromU64(dev.aOps.pfnParseAddr(&dev, &tag));
}

int32_t Host::CanMerge(const TagAddr& first, uint32_t nLength, const TagAddr& second, uint32_t nGap,
                       int32_t* pDistance) {
    if (!dev.pfnCanMerge)
        return 0;
    DriverOutput out;
    return dev.pfnCanMerge(&first, nLength, &second, nGap, pDistance);
}

bool Host::DataIO(const MbAddr& addr, int32_t nDir, uint16_t* pValues, int32_t nCount) {
    if (!dev.aOps.pfnDataIO)
        return false;
    link.failure.clear();
    const uint64_t v = MbAddrToU64(addr);
    int32_t r;
    {
        DriverOutput out;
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
    return "the driver refused the request or the answer did not check out";
}

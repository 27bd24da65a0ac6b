#include "tools/mbhost/host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "modbus/modbus.h"
#include "tools/mbhost/interrupt.h"
#include "tools/mbhost/net.h"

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

    InitHostLink(&link, config.link, bCapture, config.bTrace, config.nTimeoutMs);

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
    ClearLinkFacts(&link);
    link.pending.clear();
    link.tracker = FrameTracker();
    link.nRecvTimeoutMs = 0;
    if (link.bTrace && !link.bCapture)
        std::fprintf(stderr, "trace    link %s: %s\n", LinkKindName(link.kind),
                     LinkKindText(link.kind));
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
    ClearLinkFacts(&link);
    failure_ = FailureReason();
    const uint64_t v = MbAddrToU64(addr);
    const int64_t nStartMs = NetNowMs();
    int32_t r;
    {
        DriverOutput out(*this);
        r = dev.aOps.pfnDataIO(&dev, MbAddrLowWord(v), MbAddrHighWord(v), nDir, pValues, nCount, 0);
    }
    if (r == 1)
        return true;
    // The driver's reason lives in its state of the link, which the close clears: it is read
    // now.
    FailureFacts f;
    if (const LinkState* pSt = DeviceLinkState(&dev)) {
        f.cause = pSt->eCause;
        f.nException = pSt->nException;
    }
    f.bWrite = nDir == kDirWrite;
    f.nTimeoutMs = dev.Conn.nTimeoutMs;
    f.bLastedTimeOut = NetNowMs() - nStartMs >= dev.Conn.nTimeoutMs;
    failure_ = ExplainFailure(f, link);
    return false;
}

const RegMap* Host::Map() const {
    return dev.pPrivate ? &dev.pPrivate->regMap : nullptr;
}

uint8_t Host::CommErr() const {
    return dev.pPrivate ? dev.pPrivate->bCommErr : 0;
}

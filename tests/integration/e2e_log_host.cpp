// A host program that loads the real driver library by its path (LoadLibrary under Windows and
// Wine, dlopen on Linux) for a device whose map asks for the diagnostic log, and meets three
// faults of the field: a connect that is refused, a read that the device refuses with an
// exception, and a read whose answer comes after the time-out. run_e2e_log.sh then finds the
// line of each in the log.
//
//   e2e_log_host LIBRARY CONFIGDIR PLCTYPE EXCEPTION_PORT LATE_PORT
//
// CONFIGDIR holds a map whose PLCTYPE element has "Log". EXCEPTION_PORT: a server that answers
// function 3 with exception 2; LATE_PORT: a server that answers later than 500 ms. Exit code 0
// when every operation gave what the host expects of it, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/host_records.h"
#include "tests/support/socket_host.h"

namespace {

int g_nFailures = 0;

void Check(bool bOk, const char* pszWhat) {
    if (!bOk) {
        ++g_nFailures;
        std::printf("FAIL: %s\n", pszWhat);
    }
}

PFN_PLC_Init LoadPlcInit(const char* pszLibrary) {
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(pszLibrary);
    if (!h)
        return nullptr;
    return reinterpret_cast<PFN_PLC_Init>(reinterpret_cast<void*>(GetProcAddress(h, "PLC_Init")));
#else
    void* h = dlopen(pszLibrary, RTLD_NOW | RTLD_LOCAL);
    return h ? reinterpret_cast<PFN_PLC_Init>(dlsym(h, "PLC_Init")) : nullptr;
#endif
}

// The read of holding registers 100 to 109 through the installed operations (the map's area
// "4X" is holding registers from 0).
int32_t ReadTen(SocketHost& h) {
    TagAddr t;
    std::memset(&t, 0, sizeof(t));
    t.cAccess = 'W';
    t.nBit = kNoBit;
    t.nAddr = 100;
    std::memcpy(t.szArea, "4X", 2);
    std::memset(t.szArea2, 0xFF, sizeof(t.szArea2));
    const uint64_t a = h.dev.aOps.pfnParseAddr(&h.dev, &t);
    uint16_t v[10];
    return h.dev.aOps.pfnDataIO(&h.dev, uint32_t(a), uint32_t(a >> 32), kDirRead, v, 10, 0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::printf("usage: %s LIBRARY CONFIGDIR PLCTYPE EXCEPTION_PORT LATE_PORT\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const PFN_PLC_Init pfnInit = LoadPlcInit(argv[1]);
    if (!pfnInit) {
        std::printf("FAIL: no export PLC_Init in %s\n", argv[1]);
        return 1;
    }
    SocketHost h;
    h.Config(argv[2], argv[3]);
    h.dev.nDevIndex = 2;
    h.dev.nAttempts = 1;
    Check(pfnInit(&h.dev, &h.args) == 1, "PLC_Init");
    if (!h.dev.pPrivate)
        return 1;

    // refused: nothing listens
    h.Target(ClosedLoopbackPort(), 2000);
    Check(h.dev.aOps.pfnOpen(&h.dev, 0, 0) == 1 && h.dev.pPrivate->bCommErr == 1,
          "a refused connect sets the error flag");
    h.dev.aOps.pfnClose(&h.dev, 0, 0);

    // exception 2 to function 3 (the host's receive waits for the whole answer asked for: its
    // time-out is short)
    h.Target(uint16_t(std::atoi(argv[4])), 500);
    h.nRecvTimeoutMs = 500;
    Check(h.dev.aOps.pfnOpen(&h.dev, 0, 0) == 1 && h.link.hSocket != kNoSocket,
          "connect to the refusing server");
    Check(ReadTen(h) == 0, "the read that the server refuses fails");
    h.dev.aOps.pfnClose(&h.dev, 0, 0);

    // an answer later than the time-out of 500 ms
    h.Target(uint16_t(std::atoi(argv[5])), 500);
    Check(h.dev.aOps.pfnOpen(&h.dev, 0, 0) == 1 && h.link.hSocket != kNoSocket,
          "connect to the late server");
    Check(ReadTen(h) == 0, "the read whose answer comes late fails");
    h.dev.aOps.pfnClose(&h.dev, 0, 0);

    Check(h.dev.aOps.pfnRelease(&h.dev, 0) == 1, "MB_Release");
    return g_nFailures ? 1 : 0;
}

/*
 * Brings the driver up against a server on the loopback and takes it down again, with the calls
 * after PLC_Init going through the device's aOps table. Open notes each stage it completes, and
 * the destructor undoes just those, the connection before the driver's state.
 */
#include "bench/bench_link.h"

BenchLink::~BenchLink() {
    PlcDevice* pDev = &host.dev;
    if (bOpen_)
        pDev->aOps.pfnClose(pDev, 0, 0);
    if (bInited_)
        pDev->aOps.pfnRelease(pDev, 0);
}

bool BenchLink::Open(benchmark::State& state, uint16_t nPort, const std::string& map,
                     const char* pszType) {
    SocketHostStartup();
    host.Target(nPort);
    host.Config(dir_.Dir(), pszType);
    QuietStdout quiet;
    if (!dir_.WriteRegMap(map) || PLC_Init(&host.dev, &host.args) != 1) {
        state.SkipWithError("PLC_Init failed");
        return false;
    }
    // Set before the open is tried, so that a failed open still gets its release.
    bInited_ = true;
    PlcDevice* pDev = &host.dev;
    if (pDev->aOps.pfnOpen(pDev, 0, 0) != 1 || pDev->pPrivate->bCommErr) {
        state.SkipWithError("MB_Open failed");
        return false;
    }
    bOpen_ = true;
    return true;
}

uint64_t BenchLink::Addr(const TagAddr& tag) {
    return host.dev.aOps.pfnParseAddr(&host.dev, &tag);
}

int32_t BenchLink::DataIO(uint64_t nAddr, int32_t nDir, uint16_t* pValues, int32_t nCount) {
    return host.dev.aOps.pfnDataIO(&host.dev, MbAddrLowWord(nAddr), MbAddrHighWord(nAddr), nDir,
                                   pValues, nCount, 0);
}

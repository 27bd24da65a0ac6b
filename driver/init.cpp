// Driver initialisation and release: the export PLC_Init, which installs the
// operation table and loads the device's register map, and MB_Release, slot 1 of the table.
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "modbus/diag.h"
#include "regmap/regmap.h"

const DriverOpTable g_DriverOpTable = {
    kDriverOpTableSize,
    {MB_Release, MB_Open, MB_Close, MB_DataIO, MB_ParseAddr, {nullptr, nullptr, nullptr, nullptr}},
};

// The characters of the file name and the terminating NUL must fit behind the directory.
constexpr size_t kFileNameLen = sizeof(kRegMapFileName) - 1;
constexpr size_t kMaxConfigDirLen = kRegMapPathSize - kFileNameLen - 1; // 243

// Refusals decided for the fixed buffers: a directory that does not leave room for the file
// name in the 260-byte path, a PLC type that does not fit the map's 128-byte field with its
// NUL, or no directory at all. Checked before anything is changed.
static bool InitArgsFit(const PlcDevice* pDev, const PlcInitArgs* pArgs) {
    if (!pArgs || !pArgs->pszConfigDir)
        return false;
    if (strnlen(pArgs->pszConfigDir, kMaxConfigDirLen + 1) > kMaxConfigDirLen)
        return false;
    static_assert(kPlcTypeSize == kRegMapTypeSize);
    return strnlen(pDev->szPlcType, kPlcTypeSize) < kPlcTypeSize;
}

extern "C" MB_EXPORT int32_t MB_STDCALL PLC_Init(PlcDevice* pDev, const PlcInitArgs* pArgs) {
    // 1. Refused at once: nothing is changed.
    if (!pDev || pDev->bInited != 0)
        return 0;
    if (!InitArgsFit(pDev, pArgs))
        return 0;

    // 2. The operation slots, as many bytes as the host's table has room for.
    const uint32_t nTableSize = pDev->nOpTableSize;
    if (nTableSize >= kDriverOpTableSize)
        std::memcpy(&pDev->aOps, &g_DriverOpTable.slots, sizeof(DriverOpSlots));
    else if (nTableSize >= sizeof(uint32_t))
        std::memcpy(&pDev->aOps, &g_DriverOpTable.slots, nTableSize - sizeof(uint32_t));
    // below 4 bytes the table has no room for a slot: nothing is copied

    // 3. The process-wide device table; an index outside it leaves the table alone.
    if (pDev->nDevIndex >= 0 && pDev->nDevIndex < kMaxDevices)
        g_DevTable[pDev->nDevIndex] = pDev;

    // 4. The merge-test callback.
    pDev->pfnCanMerge = MB_CanMerge;

    // 5. The private block, zeroed, with the driver's own part after it.
    DriverBlock* pBlock = static_cast<DriverBlock*>(std::malloc(sizeof(DriverBlock)));
    if (!pBlock)
        return 0;
    std::memset(pBlock, 0, sizeof(DriverBlock));
    DriverPrivate* pPriv = &pBlock->priv;
    RegMap* pMap = &pPriv->regMap;

    // 6. The Delta AS300 variant, decided by the device initialised last.
    g_bDeltaAS300 = std::strcmp(pDev->szPlcType, kDeltaAS300Type) == 0 ? 1 : 0;

    // 7. Every station's request limit starts at 127.
    std::memset(pMap->MaxReadLen, kDefaultMaxReadLen, sizeof(pMap->MaxReadLen));

    // 8. The path: the directory followed directly by the file name (no separator added).
    char szPath[kRegMapPathSize];
    const size_t nDirLen = std::strlen(pArgs->pszConfigDir);
    std::memcpy(szPath, pArgs->pszConfigDir, nDirLen);
    std::memcpy(szPath + nDirLen, kRegMapFileName, kFileNameLen + 1);

    // 9. Into the ANSI code page; a failed conversion leaves the path empty and the load fails.
    Utf8ToAnsi(szPath, pMap->szRegMapFile, int32_t(kRegMapPathSize));

    // 10. The PLC type that selects the "plc" element (it fits, see InitArgsFit).
    std::memcpy(pMap->szPlcType, pDev->szPlcType, kRegMapTypeSize);

    // 11. The load.
    if (LoadRegMapFile(pMap, &pBlock->ext.opts) == 0) {
        ReleaseRegMap(pMap);
        std::free(pBlock);
        return 0;
    }

    // The areas indexed by letter and name, so that the translation need not scan them.
    BuildRegAreaIndex(&pBlock->areaIndex, pMap);

    // The diagnostic log, where the PLC type's options ask for one.
    if (LogOpen(&pBlock->log, pDev, pArgs->pszConfigDir, pBlock->ext.opts))
        pBlock->ext.pLog = &pBlock->log;

    // 12. Initialised.
    pDev->pPrivate = pPriv;
    pDev->bDriverLoaded = 1;
    pDev->bInited = 1;
    return 1;
}

int32_t MB_STDCALL MB_Release(PlcDevice* pDev, uint32_t nUnused) {
    (void)nUnused;
    if (!pDev)
        return 0;
    pDev->bInited = 0;
    if (DeviceLog* pLog = DeviceLogOf(pDev)) {
        MB_LogSummary(pLog, DeviceNowUs(pDev));
        LogClose(pLog);
    }
    if (pDev->pPrivate) {
        ReleaseRegMap(&pDev->pPrivate->regMap);
        std::free(pDev->pPrivate);
    }
    pDev->pPrivate = nullptr;
    return 1;
}

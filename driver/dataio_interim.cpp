// INTERIM ONLY: a stand-in for MB_DataIO (Part 1.3, built in parallel on the data-path
// branch), so that the operation table links before the real dispatcher lands.
// driver/CMakeLists.txt leaves it out as soon as another source defines MB_DataIO; it is to be
// deleted once that has landed.
#include "driver/driver.h"

int32_t MB_STDCALL MB_DataIO(PlcDevice* pDev, uint32_t nAddrLo, uint32_t nAddrHi, int32_t nDir,
                             uint16_t* pValues, int32_t nCount, uint32_t nUnused) {
    (void)pDev, (void)nAddrLo, (void)nAddrHi, (void)nDir, (void)pValues, (void)nCount,
        (void)nUnused;
    return 0;
}

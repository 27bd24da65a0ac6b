// The library's entry point. Compiled into the shared library only: on Windows the loader
// calls DllMain for the process and thread notifications; on Linux the same attach logic
// runs when the library is loaded.
#include "driver/driver.h"

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE hModule, DWORD nReason, LPVOID pReserved) {
    (void)hModule;
    (void)pReserved;
    return DriverNotify(nReason);
}
#else
__attribute__((constructor)) static void DriverOnLoad() {
    DriverNotify(kNotifyProcessAttach);
}
#endif

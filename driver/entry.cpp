// The library's entry point and its process-wide state. On Windows the loader calls DllMain for
// the process and thread notifications; on Linux the same attach logic runs when the library is
// loaded.
#include <clocale>

#include "driver/driver.h"

#if defined(_WIN32)
#include <windows.h>
#endif

PlcDevice* g_DevTable[kMaxDevices];

int32_t DriverNotify(uint32_t nReason) {
    switch (nReason) {
        case kNotifyProcessAttach:
        case kNotifyThreadAttach:
            // the path conversion counts on the "C" locale being in force when it starts
            std::setlocale(LC_ALL, "C");
            return 1;
        case kNotifyProcessDetach:
        case kNotifyThreadDetach:
            return 1;
        default:
            return 0;
    }
}

#if defined(_WIN32)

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

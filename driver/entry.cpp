#include <clocale>

#include "driver/driver.h"

PlcDevice* g_DevTable[kMaxDevices];
int32_t g_bDeltaAS300;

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

// The library entry point's notifications and the process-wide state at load.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "driver/driver.h"

TEST(Entry, NotificationResults) {
    EXPECT_EQ(1, DriverNotify(kNotifyProcessDetach));
    EXPECT_EQ(1, DriverNotify(kNotifyProcessAttach));
    EXPECT_EQ(1, DriverNotify(kNotifyThreadAttach));
    EXPECT_EQ(1, DriverNotify(kNotifyThreadDetach));
    EXPECT_EQ(0, DriverNotify(4));
    EXPECT_EQ(0, DriverNotify(0xFFFFFFFF));
}

TEST(Entry, AttachSetsTheCLocale) {
    for (uint32_t reason : {kNotifyProcessAttach, kNotifyThreadAttach}) {
        std::setlocale(LC_ALL, ""); // the user's default, whatever it is here
        DriverNotify(reason);
        EXPECT_EQ(std::string("C"), std::setlocale(LC_ALL, nullptr)) << "reason " << reason;
    }
}

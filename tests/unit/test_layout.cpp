// The host records at the host's byte offsets: the driver reads and writes the listed fields and
// no other byte of the host's records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/host_records.h"
#include "modbus/modbus.h"
#include "tests/support/scripted_link.h"

namespace {

constexpr uint8_t kMarker = 0xA5;

TEST(Layout, MbAddrTravelsLowByteFirst) {
    MbAddr a = MakeAddr(0x11, 'W', '4', 0x334455, 0x07);
    a.nAreaType = 0x22;
    const uint64_t v = MbAddrToU64(a);
    EXPECT_EQ(0x3344553407225711ull, v);
    EXPECT_EQ(0x07225711u, MbAddrLowWord(v)); // bytes 0 to 3 in the first argument word
    EXPECT_EQ(0x33445534u, MbAddrHighWord(v));
    const MbAddr b = MbAddrFromU64(MbAddrFromWords(MbAddrLowWord(v), MbAddrHighWord(v)));
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
    EXPECT_EQ(0x334455u, MbAddrGet24(b));
    EXPECT_EQ(kNoMbAddr, MbAddrFromWords(0xFFFFFFFF, 0xFFFFFFFF));
}

// A device record laid out by a host inside marker-filled memory: every byte not set by the
// host keeps the marker through an exchange, and of the private block only bCommErr changes.
TEST(Layout, ExchangeTouchesOnlyItsFields) {
    TestDevice t(2);
    std::vector<uint8_t> devBytes(sizeof(PlcDevice) + 64, kMarker);
    PlcDevice* dev = reinterpret_cast<PlcDevice*>(devBytes.data());
    dev->pLink = &t.link.port;
    dev->nAttempts = 2;
    dev->pPrivate = &t.priv;
    const std::vector<uint8_t> devBefore = devBytes;
    std::vector<uint8_t> privBefore(sizeof(DriverPrivate));
    std::memcpy(privBefore.data(), &t.priv, sizeof(DriverPrivate));

    uint8_t buf[kMbIoBufSize] = {0x03, 0x00, 0x00, 0x00, 0x01};
    t.link.ThenSilent();
    ASSERT_EQ(1, MB_Transact(dev, buf, 5, buf, 4, 1));
    EXPECT_EQ(devBefore, devBytes);

    std::vector<uint8_t> privAfter(sizeof(DriverPrivate));
    std::memcpy(privAfter.data(), &t.priv, sizeof(DriverPrivate));
    for (size_t i = 0; i < privAfter.size(); ++i) {
        if (i != offsetof(DriverPrivate, bCommErr)) {
            EXPECT_EQ(privBefore[i], privAfter[i]) << "private byte " << i;
        }
    }
    // the connection block handed to the link is the device's own, at +152
    t.link.ClearLog();
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&dev->Conn), devBytes.data() + 152);
}

TEST(Layout, CommErrIsTheSingleByteAtEight) {
    TestDevice t(1);
    std::memset(&t.priv, 0, sizeof(t.priv));
    uint8_t buf[kMbIoBufSize] = {0x03, 0x00, 0x00, 0x00, 0x01};
    t.link.ThenSilent();
    ASSERT_EQ(0, MB_Transact(&t.dev, buf, 5, buf, 4, 1));
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&t.priv);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(i == 8 ? 1 : 0, p[i]) << "byte " << i;
}

} // namespace

// Integration over real TCP on 127.0.0.1: a libmodbus server plays the PLC; the substitute host
// lays out PlcDevice and LinkPort with real blocking socket entry points, calls PLC_Init with a
// register map file, MB_Open, MB_ParseAddr, MB_DataIO reads and writes of every area kind,
// MB_Close and MB_Release, and checks the server's memory and the values delivered. Also the
// connect failures against real sockets and a reconnect after the server comes back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "regmap/regmap.h"
#include "tests/support/mb_server.h"
#include "tests/support/regmap_fixtures.h"
#include "tests/support/socket_host.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_bound.h"

namespace {

// The expectation does not end the test, because a function that returns a value cannot use a
// fatal assertion; an empty map then shows up in the result of PLC_Init.
std::string SampleMap() {
    const std::string xml = ReadTextFile(MBTCP_SOURCE_DIR "/examples/ModbusRegMap.xml");
    EXPECT_FALSE(xml.empty());
    return xml;
}

// A device initialised with the sample map, pointed at a server.
struct E2eDevice {
    // The map file has to be written before PLC_Init reads it. A constructor cannot return the
    // result, so it is left in nInit and each test asserts it before going on.
    explicit E2eDevice(uint16_t nPort, int32_t nDevIndex = 0, const std::string& map = SampleMap(),
                       const char* pszType = "Modbus_TCP") {
        dir.WriteRegMap(map);
        host.Config(dir.Dir(), pszType);
        host.Target(nPort);
        host.dev.nDevIndex = nDevIndex;
        // What the driver prints during initialisation is caught and dropped. The capture ends
        // here because Open starts one of its own and captures cannot be nested.
        testing::internal::CaptureStdout();
        nInit = PLC_Init(&host.dev, &host.args);
        testing::internal::GetCapturedStdout();
    }
    // Runs also when a test has already closed and released the device, or stopped at a failed
    // assertion, so both calls must accept a device with nothing left to give back.
    ~E2eDevice() {
        MB_Close(&host.dev, 0, 0);
        MB_Release(&host.dev, 0);
    }
    // A result of 1 does not prove a connection, since a failed connect on an initialised device
    // gives 1 as well. The tests therefore look at the socket, the flag and the text kept in
    // output, which is empty after a good connect.
    int32_t Open() {
        testing::internal::CaptureStdout();
        const int32_t n = MB_Open(&host.dev, 0, 0);
        output = testing::internal::GetCapturedStdout();
        return n;
    }
    // The value 0xEE stands for a missing private block and equals neither state of the flag.
    uint8_t CommErr() const { return host.dev.pPrivate ? host.dev.pPrivate->bCommErr : 0xEE; }
    uint64_t Parse(const TagAddr& t) { return MB_ParseAddr(&host.dev, &t); }
    // Translation and transfer are separate driver calls, joined here as a host would do it. The
    // buffer must hold n values, one per bit for an 'X' tag and one per register for the others.
    int32_t Io(const TagAddr& t, int32_t nDir, uint16_t* p, int32_t n) {
        const uint64_t a = Parse(t);
        return MB_DataIO(&host.dev, MbAddrLowWord(a), MbAddrHighWord(a), nDir, p, n, 0);
    }
    // Without pResult the read is expected to succeed. A test that wants a failure passes a
    // pointer and judges the result itself. The filler 0xEEEE makes values that were not delivered
    // visible.
    std::vector<uint16_t> Read(const TagAddr& t, size_t n, int32_t* pResult = nullptr) {
        std::vector<uint16_t> v(n, 0xEEEE);
        const int32_t r = Io(t, kDirRead, v.data(), int32_t(n));
        if (pResult)
            *pResult = r;
        else
            EXPECT_EQ(1, r);
        return v;
    }
    // The result is returned unchecked, unlike that of Read, so the caller has to compare it.
    int32_t Write(const TagAddr& t, std::vector<uint16_t> v) {
        return Io(t, kDirWrite, v.data(), int32_t(v.size()));
    }
    // Declared before the host and so destroyed after it: the directory with the map outlives the
    // device that was configured from it.
    TempDir dir;
    SocketHost host;
    int32_t nInit = 0;
    std::string output;
};

// GoogleTest builds a new fixture for each test, so every test starts from a fresh pattern and its
// own server, and no write carries over. The tables are filled before Start, while no server
// thread is using them yet.
struct Integration : testing::Test {
    void SetUp() override {
        modbus_mapping_t* m = server.Map();
        ASSERT_NE(nullptr, m);
        for (int i = 0; i < m->nb_bits; ++i)
            m->tab_bits[i] = uint8_t(i % 3 == 0);
        for (int i = 0; i < m->nb_input_bits; ++i)
            m->tab_input_bits[i] = uint8_t(i % 5 == 0);
        for (int i = 0; i < m->nb_registers; ++i)
            m->tab_registers[i] = uint16_t(0x1000 + i);
        for (int i = 0; i < m->nb_input_registers; ++i)
            m->tab_input_registers[i] = uint16_t(0x2000 + 3 * i);
        ASSERT_TRUE(server.Start());
    }
    MbServer server;
    // Reads the server's own memory, past the driver, so a write is checked independently of the
    // driver's read path. The lock is needed because the server thread works on the same tables.
    uint16_t Holding(int i) {
        auto lock = server.Lock();
        return server.Map()->tab_registers[i];
    }
    uint8_t Coil(int i) {
        auto lock = server.Lock();
        return server.Map()->tab_bits[i];
    }
};

TEST_F(Integration, InitOpenCloseRelease) {
    E2eDevice d(server.Port(), 3);
    ASSERT_EQ(1, d.nInit);
    // The device index selects the slot, which holds the address of the host's own record, not a
    // copy.
    EXPECT_EQ(&d.host.dev, g_DevTable[3]);
    ASSERT_EQ(1, d.Open());
    EXPECT_EQ("", d.output);
    EXPECT_NE(kNoSocket, d.host.link.hSocket);
    EXPECT_EQ(d.host.link.hSocket, d.host.dev.Conn.hSocket);
    EXPECT_EQ(0, d.CommErr());
    // The server thread takes the connection in its own time.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitBoundMs);
    // A TCP connect can complete before the server program accepts it, so the count may lag behind
    // a successful open. The wait polls up to a deadline instead of trusting one fixed sleep.
    while (server.Connections() < 1 && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(1, server.Connections());
    EXPECT_EQ(1, MB_Close(&d.host.dev, 0, 0));
    EXPECT_EQ(kNoSocket, d.host.link.hSocket);
    EXPECT_EQ(1, MB_Release(&d.host.dev, 0));
    EXPECT_EQ(nullptr, d.host.dev.pPrivate);
    EXPECT_EQ(0, server.Requests()) << "open and close exchange no Modbus request";
}

TEST_F(Integration, ReadsOfEveryAreaKind) {
    E2eDevice d(server.Port());
    ASSERT_EQ(1, d.nInit);
    ASSERT_EQ(1, d.Open());
    std::vector<uint16_t> v = d.Read(MakeTag('W', "4X", 100), 10); // holding registers
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(0x1000 + 100 + i, v[i]) << i;
    v = d.Read(MakeTag('W', "3X", 200), 5); // input registers
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(uint16_t(0x2000 + 3 * (200 + i)), v[i]) << i;
    v = d.Read(MakeTag('X', "0X", 30), 20); // coils
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ((30 + i) % 3 == 0, v[i]) << i;
    v = d.Read(MakeTag('X', "1X", 50), 20); // discrete inputs
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ((50 + i) % 5 == 0, v[i]) << i;
    // Bit addresses 190 to 193: bits 14 and 15 of register 11, then bits 0 and 1 of register 12.
    v = d.Read(MakeTag('X', "4X", 11, 14), 4); // bits in holding registers, across a boundary
    for (int i = 0; i < 4; ++i) {
        const int b = 11 * 16 + 14 + i;
        EXPECT_EQ((0x1000 + b / 16) >> (b % 16) & 1, v[i]) << i;
    }
    // Register 20 holds 0x2000 + 60 = 0x203C, so bits 2 to 5 and bit 13 are 1 and the others 0.
    v = d.Read(MakeTag('X', "3X", 20, 0), 16); // bits in an input register
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(uint16_t(0x2000 + 60) >> i & 1, v[i]) << i;
    // Four values are two double words, numbers 5 and 6, in registers 1010 to 1013.
    v = d.Read(MakeTag('D', "DW", 5), 4); // the double-word area: registers 1010 on
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(0x1000 + 1010 + i, v[i]) << i;
    // The numbering starts at 40001 for register 0, so 40101 is register 100.
    v = d.Read(MakeTag('W', "HR", 40101), 3); // a range with its own numbering
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0x1000 + 100 + i, v[i]) << i;
    v = d.Read(MakeTag('B', "4X", 7), 2);
    EXPECT_EQ(0x1007, v[0]);
    // The earlier reads have already raised the server's count, so the cost of the long read is
    // taken as a difference.
    const int nBefore = server.Requests();
    v = d.Read(MakeTag('W', "4X", 1000), 300); // MaxReadLen 100: three requests
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(0x1000 + 1000 + i, v[i]) << i;
    EXPECT_EQ(3, server.Requests() - nBefore);
    EXPECT_EQ(0, d.CommErr());
    // There are two busy calls for each prepare call, and the last one must have reported 0, so
    // the host is not left marked busy after the reads.
    EXPECT_EQ(d.host.nPrepareCalls, d.host.nBusyCalls / 2);
    EXPECT_EQ(0, d.host.nLastBusy);
}

// The results are checked in the server's memory. The neighbours 303, 601 and coil 404 are checked
// too, because a write that is one item too long would otherwise pass unseen.
TEST_F(Integration, WritesOfEveryAreaKind) {
    E2eDevice d(server.Port());
    ASSERT_EQ(1, d.nInit);
    ASSERT_EQ(1, d.Open());
    EXPECT_EQ(1, d.Write(MakeTag('W', "4X", 300), {0xA1, 0xA2, 0xA3})); // function 16
    EXPECT_EQ(0xA1, Holding(300));
    EXPECT_EQ(0xA3, Holding(302));
    EXPECT_EQ(0x1000 + 303, Holding(303));
    EXPECT_EQ(1, d.Write(MakeTag('W', "4X", 600), {0xBEEF})); // function 6
    EXPECT_EQ(0xBEEF, Holding(600));
    EXPECT_EQ(0x1000 + 601, Holding(601));
    // The value 5 must arrive as 1, since a coil holds one bit. Coil 400 starts at 0, as 400 is
    // not a multiple of 3, so its 1 comes from this write.
    EXPECT_EQ(1, d.Write(MakeTag('X', "0X", 400), {1, 0, 5, 0})); // function 15
    EXPECT_EQ(1, Coil(400));
    EXPECT_EQ(0, Coil(401));
    EXPECT_EQ(1, Coil(402));
    EXPECT_EQ(0, Coil(403));
    EXPECT_EQ(0, Coil(404)) << "404 % 3 != 0: untouched";
    EXPECT_EQ(1, d.Write(MakeTag('X', "0X", 700), {1})); // function 5
    EXPECT_EQ(1, Coil(700));
    // Coil 699 starts at 1, being a multiple of 3, and coil 700 at 0, so both single writes
    // reverse the state they find.
    EXPECT_EQ(1, d.Write(MakeTag('X', "0X", 699), {0}));
    EXPECT_EQ(0, Coil(699));
    // Register 500 goes from 0x11F4 to 0x11FC with bit 3 set. The next write clears bit 2 and
    // gives 0x11F8, so it must keep the bit set just before.
    EXPECT_EQ(1, d.Write(MakeTag('X', "4X", 500, 3), {1})); // a bit in a register
    EXPECT_EQ((0x1000 + 500) | 0x8, Holding(500));
    EXPECT_EQ(1, d.Write(MakeTag('X', "4X", 500, 2), {0}));
    EXPECT_EQ(((0x1000 + 500) | 0x8) & ~0x4, Holding(500));
    EXPECT_EQ(1, d.Write(MakeTag('D', "DW", 20), {0x1111, 0x2222})); // registers 1040, 1041
    EXPECT_EQ(0x1111, Holding(1040));
    EXPECT_EQ(0x2222, Holding(1041));
    EXPECT_EQ(1, d.Write(MakeTag('W', "HR", 40801), {0xC800})); // register 800
    EXPECT_EQ(0xC800, Holding(800));
    EXPECT_EQ(0, d.CommErr());
}

TEST_F(Integration, BitWriteThroughARangeWithABaseAddr) {
    // decided: mode 0, a word tag with a bit index changes the register that the map names
    const std::string map =
        "<m><plc plctype=\"B\"><wordaddr ResCount=\"1\"><res Reg=\"D\">"
        "<Area RelReg=\"4\" BaseAddr=\"2000\" Range=\"100 199\"/></res></wordaddr></plc></m>";
    E2eDevice d(server.Port(), 0, map, "B");
    ASSERT_EQ(1, d.nInit);
    ASSERT_EQ(1, d.Open());
    // The range starts at 100 and maps to base 2000, so number 105 becomes 2000 + (105 - 100) =
    // 2005. In this mode the address stays a register number, with the bit index beside it.
    const MbAddr a = MbAddrFromU64(d.Parse(MakeTag('W', "D", 105, 9)));
    EXPECT_EQ(2005u, MbAddrGet24(a));
    EXPECT_EQ(9, a.nBit);
    EXPECT_EQ(1, d.Write(MakeTag('W', "D", 105, 9), {1}));
    EXPECT_EQ((0x1000 + 2005) | 0x200, Holding(2005));
    EXPECT_EQ(0x1000 + 105, Holding(105)) << "not the host's address number";
}

TEST_F(Integration, TenDevicesOnOneServer) {
    // Held by pointer because the device table keeps the address of each device record: growing a
    // vector of plain objects would move them and leave the table pointing at old memory.
    std::vector<std::unique_ptr<E2eDevice>> devs;
    for (int i = 0; i < kMaxDevices; ++i) {
        devs.push_back(std::make_unique<E2eDevice>(server.Port(), i));
        ASSERT_EQ(1, devs.back()->nInit) << i;
        ASSERT_EQ(1, devs.back()->Open()) << i;
        // Set after the open, yet in time for the transfers: a tag without a station takes the
        // default when it is translated, so each device addresses a different station.
        devs.back()->host.dev.nDefStation = uint32_t(i + 1);
    }
    for (int i = 0; i < kMaxDevices; ++i) {
        EXPECT_EQ(&devs[i]->host.dev, g_DevTable[i]);
        EXPECT_EQ(1, devs[i]->Write(MakeTag('W', "4X", 3000 + i), {uint16_t(0x7000 + i)}));
    }
    // Reading starts after all devices have written, so a value sent to another device's register
    // would show. Each value is read back through the next device, the last one wrapping round to
    // device 0, so it has to come from the server.
    for (int i = 0; i < kMaxDevices; ++i) {
        EXPECT_EQ(0x7000 + i, Holding(3000 + i));
        const std::vector<uint16_t> v =
            devs[(i + 1) % kMaxDevices]->Read(MakeTag('W', "4X", 3000 + i), 1);
        EXPECT_EQ(0x7000 + i, v[0]);
    }
}

TEST_F(Integration, ServerGoneSetsTheFlagAndReconnectClearsIt) {
    E2eDevice d(server.Port());
    ASSERT_EQ(1, d.nInit);
    ASSERT_EQ(1, d.Open());
    d.host.nRecvTimeoutMs = 300; // the closed link fails at once; a bug waits no longer than this
    server.Stop();
    int32_t r = 1;
    // Passing &r keeps Read from reporting the failure that is wanted here.
    d.Read(MakeTag('W', "4X", 1), 1, &r);
    EXPECT_EQ(0, r);
    EXPECT_EQ(1, d.CommErr());
    // The short time-out was meant for the dead link alone; the reads after the reconnect get the
    // normal bound again.
    d.host.nRecvTimeoutMs = kWaitBoundMs;
    EXPECT_EQ(1, MB_Close(&d.host.dev, 0, 0));
    // Restarting on the port that the device already targets lets the next open work without a new
    // call of Target.
    ASSERT_TRUE(server.Start(d.host.dev.Conn.nPort));
    ASSERT_EQ(1, d.Open());
    EXPECT_EQ("", d.output);
    EXPECT_EQ(1, d.CommErr()) << "a good open leaves the flag to the first good answer";
    const std::vector<uint16_t> v = d.Read(MakeTag('W', "4X", 1), 1);
    EXPECT_EQ(0x1001, v[0]);
    EXPECT_EQ(0, d.CommErr());
}

// ---- connect failures with the real map and server ----------------------------------------

std::string Msg(int n, const char* text) {
    // Builds the fixed start of a driver message. The tests search for it within the output,
    // because an error number that differs between systems may follow.
    return "[" + std::to_string(n) + "] [TCP_OneConnect_NoBlock] " + text;
}

TEST_F(Integration, ClosedPortThenTheServerComesBack) {
    // Taken before the server stops, since the device is aimed at this port and the server later
    // returns to it.
    const uint16_t nPort = server.Port();
    server.Stop();
    E2eDevice d(nPort);
    // Initialisation succeeds with no server running, because the connection is made by the open.
    ASSERT_EQ(1, d.nInit);
    EXPECT_EQ(1, d.Open());
    EXPECT_EQ(1, d.CommErr());
    EXPECT_EQ(kNoSocket, d.host.link.hSocket);
    EXPECT_EQ(kNoSocket, d.host.dev.Conn.hSocket);
    // For a refused connect the error is found by the socket's error query after the wait, hence
    // message 136, followed by the general failure message 155.
    EXPECT_NE(std::string::npos, d.output.find(Msg(136, "the getsockopt FALSE  error is ")))
        << d.output;
    EXPECT_NE(std::string::npos, d.output.find(Msg(155, "the bRet FALSE errno is "))) << d.output;

    // the server comes back on the same port: the next open connects
    ASSERT_TRUE(server.Start(nPort));
    // No close is needed between the two opens, as the failed one left no socket behind.
    ASSERT_EQ(1, d.Open());
    EXPECT_EQ("", d.output);
    EXPECT_NE(kNoSocket, d.host.link.hSocket);
    EXPECT_EQ(d.host.link.hSocket, d.host.dev.Conn.hSocket);
    EXPECT_EQ(1, d.CommErr()) << "cleared only by the first good answer";
    EXPECT_EQ(0x1000 + 42, d.Read(MakeTag('W', "4X", 42), 1)[0]);
    EXPECT_EQ(0, d.CommErr());
}

TEST_F(Integration, ListenerThatNeverAcceptsWithinTheTimeOut) {
    StalledListener l;
    ASSERT_TRUE(l.Ok());
    E2eDevice d(l.Port());
    ASSERT_EQ(1, d.nInit);
    // Replaces the target set by the constructor with one that has a 500 ms limit. The change
    // counts although PLC_Init has already run, because the open uses the current target.
    d.host.Target(l.Port(), 500);
    EXPECT_EQ(1, d.Open()); // the select runs out of time: message 143
    EXPECT_EQ(1, d.CommErr());
    EXPECT_EQ(kNoSocket, d.host.link.hSocket);
    EXPECT_EQ(kNoSocket, d.host.dev.Conn.hSocket);
    EXPECT_NE(std::string::npos, d.output.find(Msg(143, "the select FALSE  errno is ")))
        << d.output;
    EXPECT_NE(std::string::npos, d.output.find(Msg(155, "the bRet FALSE errno is "))) << d.output;

    // and then a real server at another port: the same device reconnects
    d.host.Target(server.Port());
    // The open takes the new port without another PLC_Init.
    ASSERT_EQ(1, d.Open());
    EXPECT_NE(kNoSocket, d.host.link.hSocket);
}

TEST_F(Integration, OpenWithoutInitReportsNoFlag) {
    SocketHost h;
    h.Target(ClosedLoopbackPort(), 500);
    testing::internal::CaptureStdout();
    // MB_Open is called directly because no operation table is installed. With no private block to
    // carry the error flag, the failure has to show in the result: 0 here, where an initialised
    // device gives 1.
    EXPECT_EQ(0, MB_Open(&h.dev, 0, 0)) << "no private block: 0";
    testing::internal::GetCapturedStdout();
    h.Target(server.Port());
    EXPECT_EQ(1, MB_Open(&h.dev, 0, 0)) << "a connect works without PLC_Init";
    // This test uses a bare SocketHost without the clean-up of E2eDevice, so it closes the
    // connection itself.
    EXPECT_EQ(1, MB_Close(&h.dev, 0, 0));
}

} // namespace

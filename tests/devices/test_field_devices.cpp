// The devices of the field over real TCP on 127.0.0.1, against two servers the test starts on
// ephemeral ports and stops: plcsim, and an independent pymodbus server. Each keeps to the
// protocol's read limits, can refuse functions 5 and 6, answer busy a number of times, and hold
// a float high word first in input registers. The driver is driven as a host drives it
// (PLC_Init with a map file, MB_Open, MB_ParseAddr, MB_DataIO), and mbpoll, an independent
// client, reads the float as the driver should.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "host/messages.h"
#include "regmap/regmap.h"
#include "tests/support/plcsim_process.h"
#include "tests/support/regmap_fixtures.h"
#include "tests/support/socket_host.h"
#include "tests/support/temp_dir.h"

namespace {

std::string SampleMap() {
    const std::string xml = ReadTextFile(MBTCP_SOURCE_DIR "/examples/ModbusRegMap.xml");
    EXPECT_FALSE(xml.empty());
    return xml;
}

// The sample map with a plc attribute taken out or put in (after plctype).
std::string WithoutAttr(std::string xml, const std::string& attr) {
    const size_t at = xml.find(" " + attr + "=\"");
    if (at != std::string::npos)
        xml.erase(at, xml.find('"', xml.find('"', at) + 1) - at + 1);
    return xml;
}
std::string WithPlcAttrs(std::string xml, const std::string& attrs) {
    const std::string key = "plctype=\"Modbus_TCP\"";
    xml.insert(xml.find(key) + key.size(), " " + attrs);
    return xml;
}
// The sample map with a double-word area over input registers, high word first: DF n is input
// registers 2n and 2n + 1.
std::string WithHighFirstFloats(std::string xml) {
    const std::string key = "<dwordaddr ResCount=\"1\">";
    const size_t at = xml.find(key);
    xml.replace(at, key.size(),
                "<dwordaddr ResCount=\"2\">\n      <res Reg=\"DF\" WordOrder=\"HighFirst\">"
                "<Area AreaType=\"3\" RelReg=\"3\" BaseAddr=\"0\" Range=\"0 999\" dword=\"1\"/>"
                "</res>");
    return xml;
}

// A device initialised with a map, pointed at a server.
struct Device {
    Device(uint16_t nPort, const std::string& map) {
        dir.WriteRegMap(map);
        host.Config(dir.Dir(), "Modbus_TCP");
        host.Target(nPort);
        // This host's receive waits for the whole answer asked for: an exception answer, shorter,
        // lasts the receive's time-out. A second bounds each of them; a late answer would still
        // be judged by its transaction identifier.
        host.nRecvTimeoutMs = 1000;
        testing::internal::CaptureStdout();
        nInit = PLC_Init(&host.dev, &host.args);
        testing::internal::GetCapturedStdout();
    }
    ~Device() {
        MB_Close(&host.dev, 0, 0);
        MB_Release(&host.dev, 0);
    }
    int32_t Open() { return MB_Open(&host.dev, 0, 0); }
    // A transfer through a tag, with what the driver printed.
    int32_t Io(const TagAddr& t, int32_t nDir, std::vector<uint16_t>& v) {
        const uint64_t a = MB_ParseAddr(&host.dev, &t);
        testing::internal::CaptureStdout();
        const int32_t r = MB_DataIO(&host.dev, MbAddrLowWord(a), MbAddrHighWord(a), nDir, v.data(),
                                    int32_t(v.size()), 0);
        output = testing::internal::GetCapturedStdout();
        return r;
    }
    TempDir dir;
    SocketHost host;
    int32_t nInit = 0;
    std::string output;
};

// How the two servers are started for the same behaviour.
enum class Peer { Plcsim, Pymodbus };
struct PeerOptions {
    bool bRefuseSingleWrites = false;
    int nBusy = 0;
    bool bFloat = false; // 21.5 at input registers 40-41, -3.25 at 42-43, high word first
};

std::unique_ptr<PlcsimProcess> StartPeer(Peer p, const PeerOptions& o) {
    std::vector<std::string> args;
    if (o.bRefuseSingleWrites)
        args = p == Peer::Plcsim
                   ? std::vector<std::string>{"--exception", "5:1", "--exception", "6:1"}
                   : std::vector<std::string>{"--refuse", "5", "--refuse", "6"};
    if (o.nBusy > 0) {
        args.push_back("--busy");
        args.push_back(std::to_string(o.nBusy));
    }
    if (o.bFloat)
        for (const char* f : {"40:21.5", "42:-3.25"}) {
            args.push_back("--input-float");
            args.push_back(f);
        }
    auto proc = std::make_unique<PlcsimProcess>();
    const char* pszPath =
        p == Peer::Plcsim ? MBTCP_PLCSIM : MBTCP_SOURCE_DIR "/tests/devices/pymodbus_server.py";
    if (!proc->Start(pszPath, 0, args))
        return nullptr;
    return proc;
}

const char* PeerName(Peer p) {
    return p == Peer::Plcsim ? "plcsim" : "pymodbus";
}

float FloatOf(uint16_t nLow, uint16_t nHigh) {
    const uint32_t n = uint32_t(nHigh) << 16 | nLow;
    float f;
    std::memcpy(&f, &n, sizeof(f));
    return f;
}

class FieldDevices : public testing::TestWithParam<Peer> {};

// The sample map without MaxReadLen reads 300 registers from a device that keeps to the
// protocol: the request of 127 is refused, and the same registers come in requests of 125.
TEST_P(FieldDevices, TheSampleMapWithoutMaxReadLenReads300Registers) {
    auto peer = StartPeer(GetParam(), {});
    ASSERT_TRUE(peer) << PeerName(GetParam());
    Device d(peer->Port(), WithoutAttr(SampleMap(), "MaxReadLen"));
    ASSERT_EQ(1, d.nInit);
    ASSERT_EQ(1, d.Open());
    if (GetParam() == Peer::Plcsim) {
        // plcsim starts at zero: write a pattern first, in requests within the write limit
        std::vector<uint16_t> w(300);
        for (size_t i = 0; i < w.size(); ++i)
            w[i] = uint16_t(0x1000 + i);
        ASSERT_EQ(1, d.Io(MakeTag('W', "4X", 0), kDirWrite, w));
    }
    std::vector<uint16_t> v(300, 0xEEEE);
    ASSERT_EQ(1, d.Io(MakeTag('W', "4X", 0), kDirRead, v)) << d.output;
    for (size_t i = 0; i < v.size(); ++i)
        ASSERT_EQ(0x1000 + i, v[i]) << i;
    EXPECT_NE(std::string::npos, d.output.find("[1098]")) << d.output;
    EXPECT_EQ(0, d.host.dev.pPrivate->bCommErr);
    // the next read goes straight to requests within the maxima: nothing said again
    ASSERT_EQ(1, d.Io(MakeTag('W', "4X", 0), kDirRead, v));
    EXPECT_EQ("", d.output);
}

// A device that implements only the multiple writes: every write of the sample map's areas
// succeeds with MultipleWrites="1", and reads back; without it a single write is refused.
TEST_P(FieldDevices, ADeviceWithoutTheSingleWritesIsWrittenCompletely) {
    PeerOptions o;
    o.bRefuseSingleWrites = true;
    auto peer = StartPeer(GetParam(), o);
    ASSERT_TRUE(peer) << PeerName(GetParam());
    {
        Device d(peer->Port(), SampleMap());
        ASSERT_EQ(1, d.nInit);
        ASSERT_EQ(1, d.Open());
        std::vector<uint16_t> v = {0xBEEF};
        EXPECT_EQ(0, d.Io(MakeTag('W', "4X", 600), kDirWrite, v));
        std::vector<uint16_t> c = {1};
        EXPECT_EQ(0, d.Io(MakeTag('X', "0X", 700), kDirWrite, c));
    }
    Device d(peer->Port(), WithPlcAttrs(SampleMap(), "MultipleWrites=\"1\""));
    ASSERT_EQ(1, d.nInit);
    ASSERT_EQ(1, d.Open());
    const struct {
        const char* what;
        TagAddr tag;
        std::vector<uint16_t> values, expected;
    } cases[] = {
        {"one register", MakeTag('W', "4X", 600), {0xBEEF}, {0xBEEF}},
        {"three registers", MakeTag('W', "4X", 610), {1, 2, 3}, {1, 2, 3}},
        {"one coil", MakeTag('X', "0X", 700), {1}, {1}},
        {"one coil off", MakeTag('X', "0X", 699), {0}, {0}},
        {"coils", MakeTag('X', "0X", 710), {1, 0, 1}, {1, 0, 1}},
        {"a bit of a register", MakeTag('X', "4X", 620, 3), {1}, {1}},
        {"a double word", MakeTag('D', "DW", 20), {0x1111, 0x2222}, {0x1111, 0x2222}},
        {"a byte tag's register", MakeTag('B', "4X", 630), {0x00A5}, {0x00A5}},
    };
    for (const auto& c : cases) {
        std::vector<uint16_t> v = c.values;
        ASSERT_EQ(1, d.Io(c.tag, kDirWrite, v)) << c.what << " " << PeerName(GetParam());
        std::vector<uint16_t> back(c.expected.size(), 0xEEEE);
        ASSERT_EQ(1, d.Io(c.tag, kDirRead, back)) << c.what;
        EXPECT_EQ(c.expected, back) << c.what << " " << PeerName(GetParam());
    }
    // the bit write changed that bit only
    std::vector<uint16_t> w(1);
    ASSERT_EQ(1, d.Io(MakeTag('W', "4X", 620), kDirRead, w));
    const uint16_t nBefore = GetParam() == Peer::Plcsim ? 0 : uint16_t(0x1000 + 620);
    EXPECT_EQ(uint16_t(nBefore | 0x8), w[0]);
}

// A device busy twice with each request: read and written with BusyRetries 2, refused without.
TEST_P(FieldDevices, ABusyDeviceIsAskedAgain) {
    PeerOptions o;
    o.nBusy = 2;
    auto peer = StartPeer(GetParam(), o);
    ASSERT_TRUE(peer) << PeerName(GetParam());
    {
        Device d(peer->Port(), SampleMap());
        ASSERT_EQ(1, d.Open());
        std::vector<uint16_t> v(10);
        EXPECT_EQ(0, d.Io(MakeTag('W', "4X", 100), kDirRead, v));
    }
    Device d(peer->Port(),
             WithPlcAttrs(SampleMap(), "BusyRetries=\"2\" BusyWait=\"5\" RequestGap=\"2\""));
    ASSERT_EQ(1, d.nInit);
    ASSERT_EQ(1, d.Open());
    std::vector<uint16_t> w = {0x4242, 0x4343};
    ASSERT_EQ(1, d.Io(MakeTag('W', "4X", 640), kDirWrite, w)) << PeerName(GetParam());
    std::vector<uint16_t> v(2, 0xEEEE);
    ASSERT_EQ(1, d.Io(MakeTag('W', "4X", 640), kDirRead, v)) << PeerName(GetParam());
    EXPECT_EQ(w, v);
    EXPECT_EQ(0, d.host.dev.pPrivate->bCommErr);
}

// A float at input registers 40-41, high word first: the driver's double word of a range with
// WordOrder="HighFirst" holds it as the host's low word first, and reads what mbpoll -B reads.
TEST_P(FieldDevices, AHighFirstFloatReadsAsMbpollReadsIt) {
    PeerOptions o;
    o.bFloat = true;
    auto peer = StartPeer(GetParam(), o);
    ASSERT_TRUE(peer) << PeerName(GetParam());
    Device d(peer->Port(), WithHighFirstFloats(SampleMap()));
    ASSERT_EQ(1, d.nInit);
    ASSERT_EQ(1, d.Open());
    std::vector<uint16_t> v(4, 0xEEEE);
    ASSERT_EQ(1, d.Io(MakeTag('D', "DF", 20), kDirRead, v)); // input registers 40 to 43
    const float f0 = FloatOf(v[0], v[1]);
    const float f1 = FloatOf(v[2], v[3]);
    EXPECT_EQ(21.5f, f0);
    EXPECT_EQ(-3.25f, f1);
    // mbpoll, counting from 0, reads the float big-endian (high word first)
    const std::string cmd = "mbpoll -m tcp -a 1 -0 -1 -t 3:float -B -r 40 -c 2 -p " +
                            std::to_string(peer->Port()) + " 127.0.0.1 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof(buf), p))
        out += buf;
    EXPECT_EQ(0, pclose(p)) << out;
    float m0 = 0, m1 = 0;
    const size_t a0 = out.find("[40]:");
    const size_t a1 = out.find("[42]:");
    ASSERT_NE(std::string::npos, a0) << out;
    ASSERT_NE(std::string::npos, a1) << out;
    m0 = std::strtof(out.c_str() + a0 + 5, nullptr);
    m1 = std::strtof(out.c_str() + a1 + 5, nullptr);
    EXPECT_EQ(m0, f0) << out;
    EXPECT_EQ(m1, f1) << out;
    // without the word order the same registers give the words the other way round
    Device plain(peer->Port(), WithoutAttr(WithHighFirstFloats(SampleMap()), "WordOrder"));
    ASSERT_EQ(1, plain.Open());
    std::vector<uint16_t> u(2);
    ASSERT_EQ(1, plain.Io(MakeTag('D', "DF", 20), kDirRead, u));
    EXPECT_NE(21.5f, FloatOf(u[0], u[1]));
    EXPECT_EQ(21.5f, FloatOf(u[1], u[0]));
}

INSTANTIATE_TEST_SUITE_P(Peers, FieldDevices, testing::Values(Peer::Plcsim, Peer::Pymodbus),
                         [](const testing::TestParamInfo<Peer>& i) {
                             return std::string(PeerName(i.param));
                         });

// A map saved with a UTF-8 byte-order mark loads in the driver.
TEST(FieldMaps, AMapWithAByteOrderMarkLoads) {
    auto peer = StartPeer(Peer::Plcsim, {});
    ASSERT_TRUE(peer);
    Device d(peer->Port(), "\xEF\xBB\xBF" + SampleMap());
    ASSERT_EQ(1, d.nInit);
    ASSERT_EQ(1, d.Open());
    std::vector<uint16_t> w = {0x1357};
    ASSERT_EQ(1, d.Io(MakeTag('W', "HR", 40101), kDirWrite, w));
    std::vector<uint16_t> v(1);
    ASSERT_EQ(1, d.Io(MakeTag('W', "4X", 100), kDirRead, v));
    EXPECT_EQ(0x1357, v[0]);
    // the same map in UTF-16 does not
    std::string utf16 = "\xFF\xFE";
    for (const char c : SampleMap()) {
        utf16 += c;
        utf16 += '\0';
    }
    Device u(peer->Port(), utf16);
    EXPECT_EQ(0, u.nInit);
}

} // namespace

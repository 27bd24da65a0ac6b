// mbhost's link entry points over a real connection on 127.0.0.1: a receive takes one answer
// frame, whole or in pieces, within the device's time-out (the socket's own receive time-out,
// cut to what is left once part of a frame came); bytes beyond a frame wait for the next
// receive; a send drops what an earlier answer left; a closed connection, an exception answer
// and silence are told apart.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tools/mbhost/host.h"
#include "tools/mbhost/net.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using B = std::vector<uint8_t>;

void CloseSocket(uint32_t s) {
#if defined(_WIN32)
    closesocket(s);
#else
    close(int(s));
#endif
}

// A connected pair of sockets on 127.0.0.1: the host's end and the device's.
struct Connection {
    uint32_t hHost = kNoSocket;
    uint32_t hDevice = kNoSocket;
    Connection() {
        NetStartup();
        const uint32_t l = uint32_t(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in a;
        std::memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(l, 1) != 0 ||
            getsockname(l, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        hHost = uint32_t(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        if (connect(hHost, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
            return;
        hDevice = uint32_t(accept(l, nullptr, nullptr));
        CloseSocket(l);
    }
    ~Connection() {
        if (hHost != kNoSocket)
            CloseSocket(hHost);
        if (hDevice != kNoSocket)
            CloseSocket(hDevice);
        NetCleanup();
    }
    void DeviceSends(const B& b) const {
        ASSERT_EQ(int32_t(b.size()), NetSend(hDevice, b.data(), int32_t(b.size())));
    }
};

// An answer frame of a read of one register: 7 + 5 bytes.
B Answer(uint8_t nId, uint16_t v) {
    return {0, nId, 0, 0, 0, 5, 1, 3, 2, uint8_t(v >> 8), uint8_t(v)};
}
constexpr int32_t kAnswerBytes = 11;

struct LinkFixture : ::testing::Test {
    Connection conn;
    HostLink link;
    void SetUp() override {
        ASSERT_NE(kNoSocket, conn.hDevice);
        InitHostLink(&link, false, false, 400);
        link.port.hSocket = conn.hHost;
    }
    int32_t Recv(B* pOut, int32_t nBytes) {
        pOut->assign(size_t(nBytes), 0xEE);
        const int32_t n = link.port.pfnRecv(&link.port, nullptr, pOut->data(), nBytes);
        pOut->resize(size_t(n > 0 ? n : 0));
        return n;
    }
    int32_t Send(const B& b) {
        B copy = b;
        return link.port.pfnSend(&link.port, nullptr, copy.data(), int32_t(copy.size()));
    }
};

int64_t MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t)
        .count();
}

TEST_F(LinkFixture, AnswerInPieces) {
    const B a = Answer(1, 0x1234);
    std::thread device([&] {
        conn.DeviceSends(B(a.begin(), a.begin() + 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        conn.DeviceSends(B(a.begin() + 3, a.begin() + 8));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        conn.DeviceSends(B(a.begin() + 8, a.end()));
    });
    B got;
    EXPECT_EQ(kAnswerBytes, Recv(&got, kAnswerBytes));
    device.join();
    EXPECT_EQ(a, got);
    EXPECT_EQ(LinkFailure::None, link.failureKind);
}

TEST_F(LinkFixture, TwoAnswersInOneSegmentAreTwoReceives) {
    // a short exception answer, and the next answer right behind it
    const B e = {0, 1, 0, 0, 0, 3, 1, 0x83, 2};
    const B a = Answer(2, 7);
    B both = e;
    both.insert(both.end(), a.begin(), a.end());
    conn.DeviceSends(both);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    B got;
    EXPECT_EQ(int32_t(e.size()), Recv(&got, kAnswerBytes));
    EXPECT_EQ(e, got);
    EXPECT_EQ(LinkFailure::Exception, link.failureKind);
    EXPECT_NE(std::string::npos, link.failure.find("exception 2 (illegal data address)"))
        << link.failure;
    EXPECT_EQ(kAnswerBytes, Recv(&got, kAnswerBytes)); // from what the first receive kept
    EXPECT_EQ(a, got);
}

TEST_F(LinkFixture, ALongerFrameIsDroppedWholeAndTheNextStartsOnItsBoundary) {
    B longer = {0, 3, 0, 0, 0, 9, 1, 3, 6, 1, 2, 3, 4, 5, 6};
    conn.DeviceSends(longer);
    B got;
    EXPECT_EQ(kAnswerBytes, Recv(&got, kAnswerBytes));
    EXPECT_EQ(B(longer.begin(), longer.begin() + kAnswerBytes), got);
    const B a = Answer(4, 9);
    conn.DeviceSends(a);
    EXPECT_EQ(kAnswerBytes, Recv(&got, kAnswerBytes));
    EXPECT_EQ(a, got);
}

TEST_F(LinkFixture, ASendDropsALateAnswer) {
    conn.DeviceSends(Answer(5, 1)); // came after its receive had given up
    conn.DeviceSends({0, 6, 0});    // and a piece that the last receive kept
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    B got;
    link.pending = {9, 9};
    const B req = {0, 6, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1};
    EXPECT_EQ(int32_t(req.size()), Send(req));
    EXPECT_TRUE(link.pending.empty());
    const B a = Answer(6, 2);
    conn.DeviceSends(a);
    EXPECT_EQ(kAnswerBytes, Recv(&got, kAnswerBytes));
    EXPECT_EQ(a, got);
    // the device got the request
    B at(req.size());
    EXPECT_EQ(int32_t(req.size()), NetRecv(conn.hDevice, at.data(), int32_t(at.size())));
    EXPECT_EQ(req, at);
}

TEST_F(LinkFixture, SilenceEndsWithTheTimeOut) {
    B got;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, Recv(&got, kAnswerBytes));
    EXPECT_LT(MsSince(t0), 10000); // bounded: it does not wait forever
    EXPECT_EQ(LinkFailure::TimedOut, link.failureKind);
    EXPECT_EQ("no answer within 400 ms", link.failure);
    // the socket's receive time-out is left as the device's
    const B a = Answer(7, 3);
    conn.DeviceSends(a);
    EXPECT_EQ(kAnswerBytes, Recv(&got, kAnswerBytes));
}

TEST_F(LinkFixture, PartOfAFrameIsBoundByOneTimeOutNotTwo) {
    // the header comes late in the time-out; the rest never: the receive still ends with the
    // time-out of the whole answer, not a fresh one after the header
    InitHostLink(&link, false, false, 3000);
    link.port.hSocket = conn.hHost;
    const B a = Answer(8, 4);
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        conn.DeviceSends(B(a.begin(), a.begin() + 7));
    });
    B got;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(7, Recv(&got, kAnswerBytes));
    const int64_t nMs = MsSince(t0);
    device.join();
    EXPECT_EQ(LinkFailure::TimedOut, link.failureKind);
    EXPECT_EQ("incomplete answer within 3000 ms", link.failure);
    EXPECT_LT(nMs, 4500); // a fresh time-out after the header would end near 5000
}

TEST_F(LinkFixture, AClosedConnectionIsToldApart) {
    CloseSocket(conn.hDevice);
    conn.hDevice = kNoSocket;
    B got;
    EXPECT_EQ(0, Recv(&got, kAnswerBytes));
    EXPECT_EQ(LinkFailure::Closed, link.failureKind);
    EXPECT_TRUE(IsLinkLost(link.failureKind));
    EXPECT_FALSE(IsLinkLost(LinkFailure::Exception));
    EXPECT_FALSE(IsLinkLost(LinkFailure::Unexpected));
}

TEST(Link, NoSocket) {
    HostLink link;
    InitHostLink(&link, false, false, 100);
    uint8_t buf[16] = {};
    EXPECT_EQ(0, link.port.pfnRecv(&link.port, nullptr, buf, 12));
    EXPECT_EQ(LinkFailure::NoConnection, link.failureKind);
    EXPECT_EQ(0, link.port.pfnSend(&link.port, nullptr, buf, 12));
    EXPECT_EQ(LinkFailure::NoConnection, link.failureKind);
}

} // namespace

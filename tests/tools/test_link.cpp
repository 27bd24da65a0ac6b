// mbhost's link entry points over a real connection on 127.0.0.1, for each kind of link: what
// every receive returns, that a stream loses no byte and a send keeps what waits, that a
// frame link drops what of a frame was not asked for and keeps what follows the frame, that a
// flushing link discards what waits before a send; a frame that comes in pieces within one
// time-out, never two; a closed connection and silence told apart. The device's bytes are
// judged once they are in the host's socket, and time-outs on the link's own clock: no test
// depends on how fast the machine is.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <iterator>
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

B Cat(B a, const B& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

B Part(const B& b, size_t nFrom, size_t nTo) {
    return B(b.begin() + std::ptrdiff_t(nFrom), b.begin() + std::ptrdiff_t(nTo));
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
    // The device sends b, and the bytes are in the host's socket before this returns (nWaiting:
    // the bytes that waited there already).
    void DeviceSends(const B& b, int32_t nWaiting = 0) const {
        ASSERT_EQ(int32_t(b.size()), NetSend(hDevice, b.data(), int32_t(b.size())));
        ASSERT_TRUE(Arrived(nWaiting + int32_t(b.size())));
    }
    // Whether n bytes wait in the host's socket, within a bound far beyond any loaded machine.
    bool Arrived(int32_t n) const {
        for (int i = 0; i < 20000; ++i) {
            if (NetPending(hHost) >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // What the device received, n bytes.
    B DeviceGets(int32_t n) const {
        B b(static_cast<size_t>(n));
        int32_t nGot = 0;
        while (nGot < n) {
            const int32_t r = NetRecv(hDevice, b.data() + nGot, n - nGot);
            if (r <= 0)
                break;
            nGot += r;
        }
        b.resize(size_t(nGot));
        return b;
    }
};

// An answer frame of a read of one register: 7 + 4 bytes.
B Answer(uint8_t nId, uint16_t v) {
    return {0, nId, 0, 0, 0, 5, 1, 3, 2, uint8_t(v >> 8), uint8_t(v)};
}
constexpr int32_t kAnswerBytes = 11;
// An exception answer: 7 + 2 bytes.
B ExceptionAnswer(uint8_t nId) {
    return {0, nId, 0, 0, 0, 3, 1, 0x83, 2};
}
const B kRequest = {0, 6, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1};

struct LinkFixture : ::testing::Test {
    Connection conn;
    HostLink link;
    void SetUp() override { ASSERT_NE(kNoSocket, conn.hDevice); }
    void Use(LinkKind kind, int32_t nTimeoutMs = 400) {
        InitHostLink(&link, kind, false, false, nTimeoutMs);
        link.port.hSocket = conn.hHost;
    }
    B Recv(int32_t nBytes) {
        B b(size_t(nBytes), 0xEE);
        const int32_t n = link.port.pfnRecv(&link.port, nullptr, b.data(), nBytes);
        b.resize(size_t(n > 0 ? n : 0));
        return b;
    }
    int32_t Send(const B& b) {
        B copy = b;
        return link.port.pfnSend(&link.port, nullptr, copy.data(), int32_t(copy.size()));
    }
};

TEST_F(LinkFixture, AStreamReturnsWhatHasArrivedUpToTheCountAsked) {
    Use(LinkKind::Stream);
    int nWaits = 0;
    link.onWait = [&](HostLink&) { ++nWaits; };
    const B a = Answer(1, 0x1234);
    conn.DeviceSends(Part(a, 0, 3));
    EXPECT_EQ(Part(a, 0, 3), Recv(kAnswerBytes));
    EXPECT_EQ(1, nWaits) << "no second wait for the rest";
    conn.DeviceSends(Part(a, 3, 11));
    EXPECT_EQ(Part(a, 3, 8), Recv(5)); // never more than asked
    EXPECT_EQ(Part(a, 8, 11), Recv(kAnswerBytes));
    // two frames at once: a receive goes past the first frame's end, as a stream does
    const B e = ExceptionAnswer(2);
    const B b = Answer(3, 7);
    conn.DeviceSends(Cat(e, b));
    EXPECT_EQ(Part(Cat(e, b), 0, kAnswerBytes), Recv(kAnswerBytes));
    EXPECT_EQ(Part(b, 2, b.size()), Recv(kAnswerBytes));
    EXPECT_TRUE(link.pending.empty());
    EXPECT_EQ(0, link.nDropped);
    EXPECT_EQ(0, link.nTimedOut);
    EXPECT_EQ(LinkFailure::None, link.failureKind);
}

TEST_F(LinkFixture, AStreamLosesNoByteAndASendKeepsWhatWaits) {
    // receives of every size over answers of every kind: the bytes come out as they went in
    Use(LinkKind::Stream);
    B all;
    for (uint8_t id = 0; id < 6; ++id)
        all = Cat(all, id % 2 ? ExceptionAnswer(id) : Answer(id, uint16_t(id * 1000)));
    conn.DeviceSends(Part(all, 0, 30));
    B got = Recv(7);
    // a late answer waits while a request goes out, and comes after it
    EXPECT_EQ(int32_t(kRequest.size()), Send(kRequest));
    EXPECT_EQ(kRequest, conn.DeviceGets(int32_t(kRequest.size())));
    conn.DeviceSends(Part(all, 30, all.size()), 30 - 7);
    for (int32_t nAsk : {1, 5, 13, 2, 9, 64}) {
        const B b = Recv(nAsk);
        EXPECT_LE(int32_t(b.size()), nAsk);
        got = Cat(got, b);
        if (got.size() == all.size())
            break;
    }
    EXPECT_EQ(all, got);
    EXPECT_EQ(0, link.nDiscarded);
}

TEST_F(LinkFixture, AFrameLinkReadsOneFrameAndKeepsWhatFollows) {
    Use(LinkKind::Frame);
    const B e = ExceptionAnswer(1);
    const B a = Answer(2, 7);
    conn.DeviceSends(Cat(e, a));
    EXPECT_EQ(e, Recv(kAnswerBytes)); // its frame only, though more was asked
    EXPECT_EQ(a, Recv(kAnswerBytes)); // from what the first receive kept
    EXPECT_EQ(LinkFailure::None, link.failureKind);
    EXPECT_EQ(0, link.nDropped);
}

TEST_F(LinkFixture, AFrameLinkDropsWhatOfAFrameWasNotAsked) {
    Use(LinkKind::Frame);
    const B longer = {0, 3, 0, 0, 0, 9, 1, 3, 6, 1, 2, 3, 4, 5, 6};
    const B a = Answer(4, 9);
    conn.DeviceSends(Cat(longer, a));
    EXPECT_EQ(Part(longer, 0, kAnswerBytes), Recv(kAnswerBytes));
    EXPECT_EQ(int64_t(longer.size()) - kAnswerBytes, link.nDropped);
    EXPECT_EQ(a, Recv(kAnswerBytes)); // the next starts on its frame boundary
}

TEST_F(LinkFixture, AFrameInPiecesIsOneReceive) {
    // the device sends the next piece each time the receive waits again
    Use(LinkKind::Frame);
    const B a = Answer(5, 0x1234);
    const size_t cuts[] = {0, 3, 8, a.size()};
    size_t nPiece = 0;
    link.onWait = [&](HostLink&) {
        if (nPiece + 1 < std::size(cuts)) {
            conn.DeviceSends(Part(a, cuts[nPiece], cuts[nPiece + 1]));
            ++nPiece;
        }
    };
    EXPECT_EQ(a, Recv(kAnswerBytes));
    EXPECT_EQ(3u, nPiece);
    EXPECT_EQ(LinkFailure::None, link.failureKind);
    EXPECT_EQ(0, link.nTimedOut);
}

TEST_F(LinkFixture, AFlushingLinkDiscardsWhatWaitsBeforeASend) {
    Use(LinkKind::Flush);
    conn.DeviceSends(Answer(5, 1)); // came after its receive had given up
    conn.DeviceSends({0, 6, 0}, kAnswerBytes);
    EXPECT_EQ(int32_t(kRequest.size()), Send(kRequest));
    EXPECT_EQ(kAnswerBytes + 3, link.nDiscarded);
    EXPECT_EQ(kRequest, conn.DeviceGets(int32_t(kRequest.size())));
    const B a = Answer(6, 2);
    const B e = ExceptionAnswer(7);
    conn.DeviceSends(Cat(a, e));
    // between two sends it is a stream
    EXPECT_EQ(Part(Cat(a, e), 0, 13), Recv(13));
    EXPECT_EQ(Part(e, 2, e.size()), Recv(kAnswerBytes));
}

TEST_F(LinkFixture, SilenceEndsWithTheTimeOut) {
    for (LinkKind k : {LinkKind::Stream, LinkKind::Frame, LinkKind::Flush}) {
        Use(k);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(Recv(kAnswerBytes).empty()) << LinkKindName(k);
        const auto nMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - t0)
                             .count();
        EXPECT_LT(nMs, 60000) << "bounded: it does not wait forever";
        EXPECT_EQ(1, link.nTimedOut);
        EXPECT_EQ(LinkFailure::None, link.failureKind) << "silence is not a lost socket";
        // the socket's receive time-out still lets the next answer in
        const B a = Answer(7, 3);
        conn.DeviceSends(a);
        EXPECT_EQ(a, Recv(kAnswerBytes)) << LinkKindName(k);
    }
}

TEST_F(LinkFixture, PartOfAFrameIsBoundByOneTimeOutNotTwo) {
    // The header comes, and on the link's clock the whole time-out has passed with it: the
    // receive ends without another wait. Were the time-out taken afresh after the header, the
    // receive would wait again and get the rest that the device sends at that wait.
    Use(LinkKind::Frame, 3000);
    int64_t nNow = 0;
    link.nowMs = [&] { return nNow; };
    const B a = Answer(8, 4);
    int nWaits = 0;
    link.onWait = [&](HostLink&) {
        if (++nWaits == 1) {
            conn.DeviceSends(Part(a, 0, 7));
            nNow += 3000;
        } else {
            conn.DeviceSends(Part(a, 7, a.size()));
        }
    };
    EXPECT_EQ(Part(a, 0, 7), Recv(kAnswerBytes));
    EXPECT_EQ(1, nWaits);
    EXPECT_EQ(1, link.nTimedOut);
}

TEST_F(LinkFixture, AClosedConnectionIsToldApart) {
    Use(LinkKind::Stream);
    CloseSocket(conn.hDevice);
    conn.hDevice = kNoSocket;
    EXPECT_TRUE(Recv(kAnswerBytes).empty());
    EXPECT_EQ(LinkFailure::Closed, link.failureKind);
    EXPECT_EQ("the device closed the connection", link.failure);
    EXPECT_EQ(0, link.nTimedOut);
    EXPECT_TRUE(IsLinkLost(link.failureKind));
    EXPECT_FALSE(IsLinkLost(LinkFailure::Exception));
    EXPECT_FALSE(IsLinkLost(LinkFailure::Unexpected));
}

TEST(Link, NoSocket) {
    HostLink link;
    InitHostLink(&link, LinkKind::Stream, false, false, 100);
    uint8_t buf[16] = {};
    EXPECT_EQ(0, link.port.pfnRecv(&link.port, nullptr, buf, 12));
    EXPECT_EQ(LinkFailure::NoConnection, link.failureKind);
    EXPECT_EQ(0, link.port.pfnSend(&link.port, nullptr, buf, 12));
    EXPECT_EQ(LinkFailure::NoConnection, link.failureKind);
}

} // namespace

// Link open and close: the link kinds, the connect's refusals, the bounded
// non-blocking connect against real sockets on 127.0.0.1 with its three messages, and the
// close's state table.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "tests/support/socket_host.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// A substitute host with a private block (as after PLC_Init), kind 4.
struct LinkDevice {
    LinkDevice() {
        std::memset(&block, 0, sizeof(block));
        block.ext.opts = kDefaultRegMapOptions;
        host.dev.pPrivate = &priv;
        host.dev.bInited = 1;
    }
    ~LinkDevice() {
        host.link.bActive = 1;
        host.link.bEnabled = 1;
        MB_Close(&host.dev, 0, 0);
    }
    int32_t Open() {
        testing::internal::CaptureStdout();
        const int32_t n = MB_Open(&host.dev, 0, 0);
        output = testing::internal::GetCapturedStdout();
        return n;
    }
    SocketHost host;
    DriverBlock block;
    DriverPrivate& priv = block.priv;
    std::string output;
};

std::string Msg(int nNumber, const char* pszText) {
    return "[" + std::to_string(nNumber) + "] [TCP_OneConnect_NoBlock] " + pszText;
}

TEST(ConnectTimeout, Parts) {
    int32_t s = 0, u = 0;
    ConnectTimeoutParts(999, &s, &u);
    EXPECT_EQ(0, s);
    EXPECT_EQ(999000, u);
    ConnectTimeoutParts(1999, &s, &u);
    EXPECT_EQ(1, s);
    EXPECT_EQ(999000, u);
    ConnectTimeoutParts(3000, &s, &u);
    EXPECT_EQ(3, s);
    EXPECT_EQ(0, u);
    ConnectTimeoutParts(-1500, &s, &u);
    EXPECT_EQ(-1, s);
    EXPECT_EQ(-500000, u);
    ConnectTimeoutParts(-999, &s, &u);
    EXPECT_EQ(0, s);
    EXPECT_EQ(-999000, u);
}

TEST(OpenClose, NullDevice) {
    EXPECT_EQ(0, MB_Open(nullptr, 0, 0));
    EXPECT_EQ(0, MB_Close(nullptr, 0, 0));
}

TEST(OpenClose, Kind3IsTheHosts) {
    LinkDevice d;
    d.host.link.nKind = kLinkKindHostManaged;
    d.host.link.hSocket = 77;
    EXPECT_EQ(1, d.Open());
    EXPECT_EQ(1, MB_Close(&d.host.dev, 0, 0));
    EXPECT_EQ(77u, d.host.link.hSocket) << "no socket is touched";
    EXPECT_EQ(nullptr, d.host.link.pAuxBlock);
    EXPECT_EQ(0, d.priv.bCommErr);
    d.host.link.hSocket = kNoSocket;
}

TEST(OpenClose, OtherKinds) {
    for (uint32_t kind : {0u, 1u, 2u, 5u, 0xFFFFFFFFu}) {
        LinkDevice d;
        d.host.link.nKind = kind;
        EXPECT_EQ(1, d.Open()) << kind;
        EXPECT_EQ(1, d.priv.bCommErr) << kind;
        EXPECT_EQ(0, MB_Close(&d.host.dev, 0, 0)) << kind;
        EXPECT_EQ("", d.output);
        d.host.dev.pPrivate = nullptr; // without a private block: 0, nothing written
        EXPECT_EQ(0, d.Open()) << kind;
    }
}

TEST(OpenClose, NotEnabled) {
    LoopbackListener l;
    ASSERT_TRUE(l.Ok());
    LinkDevice d;
    d.host.Target(l.Port());
    d.host.link.bEnabled = 0;
    EXPECT_EQ(1, d.Open());
    EXPECT_EQ(1, d.priv.bCommErr);
    EXPECT_EQ(kNoSocket, d.host.link.hSocket);
    EXPECT_EQ(nullptr, d.host.link.pAuxBlock) << "refused before anything is made";
    EXPECT_EQ("", d.output);
    EXPECT_FALSE(l.Accept(100));
    d.host.dev.pPrivate = nullptr;
    EXPECT_EQ(0, d.Open());
}

TEST(OpenClose, ConnectsAtOnceToAListener) {
    LoopbackListener l;
    ASSERT_TRUE(l.Ok());
    LinkDevice d;
    d.host.Target(l.Port());
    d.host.dev.Conn.hSocket = 0x5555;
    ASSERT_EQ(1, d.Open());
    EXPECT_EQ("", d.output);
    EXPECT_NE(kNoSocket, d.host.link.hSocket);
    EXPECT_NE(0u, d.host.link.hSocket);
    EXPECT_EQ(d.host.link.hSocket, d.host.dev.Conn.hSocket) << "stored in both fields";
    EXPECT_EQ(0, d.priv.bCommErr);
    ASSERT_NE(nullptr, d.host.link.pAuxBlock);
    const uint8_t* pAux = static_cast<const uint8_t*>(d.host.link.pAuxBlock);
    for (size_t i = 0; i < kLinkAuxBlockSize; ++i)
        EXPECT_EQ(0, pAux[i]) << i;
#if !defined(_WIN32)
    const int nFlags = fcntl(int(d.host.link.hSocket), F_GETFL);
    EXPECT_EQ(0, nFlags & O_NONBLOCK) << "back in blocking mode";
#endif
    EXPECT_TRUE(l.Accept());

    // a second open does not connect again: the flag is set, the socket stays
    const uint32_t s = d.host.link.hSocket;
    void* pAuxBefore = d.host.link.pAuxBlock;
    EXPECT_EQ(1, d.Open());
    EXPECT_EQ(1, d.priv.bCommErr);
    EXPECT_EQ(s, d.host.link.hSocket);
    EXPECT_EQ(pAuxBefore, d.host.link.pAuxBlock);
    EXPECT_FALSE(l.Accept(100)) << "no second connection";

    // close with both flags: 1, the block released, the link's socket reset
    EXPECT_EQ(1, MB_Close(&d.host.dev, 0, 0));
    EXPECT_EQ(kNoSocket, d.host.link.hSocket);
    EXPECT_EQ(s, d.host.dev.Conn.hSocket) << "the close leaves ConnParam's copy";
    EXPECT_EQ(nullptr, d.host.link.pAuxBlock);
    EXPECT_EQ(1, d.priv.bCommErr) << "the close does not touch the flag";
    // a second close closes nothing and returns 1 again
    EXPECT_EQ(1, MB_Close(&d.host.dev, 0, 0));
}

TEST(OpenClose, SuccessfulOpenLeavesAnEarlierFlag) {
    LoopbackListener l;
    ASSERT_TRUE(l.Ok());
    LinkDevice d;
    d.host.Target(l.Port());
    d.priv.bCommErr = 1;
    ASSERT_EQ(1, d.Open());
    EXPECT_NE(kNoSocket, d.host.link.hSocket);
    EXPECT_EQ(1, d.priv.bCommErr);
}

TEST(OpenClose, SocketZeroCountsAsNoneForTheConnect) {
    LoopbackListener l;
    ASSERT_TRUE(l.Ok());
    LinkDevice d;
    d.host.Target(l.Port());
    d.host.link.hSocket = 0;
    ASSERT_EQ(1, d.Open());
    EXPECT_NE(0u, d.host.link.hSocket);
    EXPECT_NE(kNoSocket, d.host.link.hSocket);
}

// Several requests under way need each to leave at once: with MaxPending above 1 the connect
// turns Nagle's algorithm off, with 1 it leaves the socket as it was.
TEST(OpenClose, NagleOffOnlyForPipelinedReads) {
    for (uint8_t nPending : {uint8_t(1), uint8_t(2), uint8_t(16)}) {
        SCOPED_TRACE(int(nPending));
        LoopbackListener l;
        ASSERT_TRUE(l.Ok());
        LinkDevice d;
        d.block.ext.opts.nMaxPending = nPending;
        d.host.Target(l.Port());
        ASSERT_EQ(1, d.Open());
#if defined(_WIN32)
        BOOL nFlag = 0;
        int nLen = sizeof(nFlag);
        ASSERT_EQ(0, getsockopt(SOCKET(d.host.link.hSocket), IPPROTO_TCP, TCP_NODELAY,
                                reinterpret_cast<char*>(&nFlag), &nLen));
#else
        int nFlag = 0;
        socklen_t nLen = sizeof(nFlag);
        ASSERT_EQ(0, getsockopt(int(d.host.link.hSocket), IPPROTO_TCP, TCP_NODELAY, &nFlag, &nLen));
#endif
        EXPECT_EQ(nPending > 1, nFlag != 0);
    }
}

TEST(OpenClose, SocketZeroCountsAsNoneForTheClose) {
#if !defined(_WIN32)
    // descriptor 0 is the process's own (standard input): it must survive the close
    const int nSaved = dup(0);
    const int nNull = open("/dev/null", O_RDONLY);
    ASSERT_GE(nNull, 0);
    ASSERT_EQ(0, dup2(nNull, 0));
    close(nNull);
#endif
    LinkDevice d;
    d.host.link.hSocket = 0;
    EXPECT_EQ(1, MB_Close(&d.host.dev, 0, 0));
    EXPECT_EQ(0u, d.host.link.hSocket) << "nothing was closed";
#if !defined(_WIN32)
    EXPECT_NE(-1, fcntl(0, F_GETFD)) << "descriptor 0 was closed";
    if (nSaved >= 0) {
        dup2(nSaved, 0);
        close(nSaved);
    }
#endif
    d.host.link.hSocket = kNoSocket;
}

TEST(OpenClose, AlreadyHasASocket) {
    LoopbackListener l;
    ASSERT_TRUE(l.Ok());
    LinkDevice d;
    d.host.Target(l.Port());
    d.host.link.hSocket = 0x7FFF0000; // no real socket: nothing may be done with it
    d.host.dev.Conn.hSocket = 0x1234;
    EXPECT_EQ(1, d.Open());
    EXPECT_EQ(1, d.priv.bCommErr);
    EXPECT_EQ(0x7FFF0000u, d.host.link.hSocket);
    EXPECT_EQ(0x1234u, d.host.dev.Conn.hSocket);
    EXPECT_EQ(nullptr, d.host.link.pAuxBlock);
    EXPECT_FALSE(l.Accept(100));
    d.host.link.hSocket = kNoSocket;
}

TEST(OpenClose, CloseWithoutActiveKeepsTheBlock) {
    LoopbackListener l;
    ASSERT_TRUE(l.Ok());
    LinkDevice d;
    d.host.Target(l.Port());
    ASSERT_EQ(1, d.Open());
    void* pAux = d.host.link.pAuxBlock;
    d.host.link.bActive = 0;
    EXPECT_EQ(0, MB_Close(&d.host.dev, 0, 0));
    EXPECT_EQ(kNoSocket, d.host.link.hSocket) << "the socket is closed all the same";
    EXPECT_EQ(pAux, d.host.link.pAuxBlock) << "the block stays for the next connect";
    // the next connect keeps the block it finds
    ASSERT_EQ(1, d.Open());
    EXPECT_EQ(pAux, d.host.link.pAuxBlock);
    d.host.link.bActive = 1;
    d.host.link.bEnabled = 0;
    EXPECT_EQ(0, MB_Close(&d.host.dev, 0, 0));
    EXPECT_EQ(pAux, d.host.link.pAuxBlock);
    d.host.link.bEnabled = 1;
    EXPECT_EQ(1, MB_Close(&d.host.dev, 0, 0));
    EXPECT_EQ(nullptr, d.host.link.pAuxBlock);
}

// The pending error of a connect to a port on which nothing listens.
#if defined(_WIN32)
constexpr int kRefusedError = WSAECONNREFUSED;
#else
constexpr int kRefusedError = ECONNREFUSED;
#endif

// A refused connect fails at once on both platforms: Linux makes the socket writable with its
// error pending, Windows Sockets put it in select's exception set only. Either way the pending
// error is named (136) and the connect fails (155) long before the time-out; the time-out is far
// longer than a refusal on the loopback takes, so that waiting it out cannot pass unseen.
TEST(OpenClose, ClosedPort) {
    constexpr int32_t kTimeoutMs = 20000;
    const uint16_t nPort = ClosedLoopbackPort();
    ASSERT_NE(0, nPort);
    LinkDevice d;
    d.host.Target(nPort, kTimeoutMs);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(1, d.Open());
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(elapsed, std::chrono::milliseconds(kTimeoutMs / 2)) << "waited for the time-out";
    EXPECT_EQ(1, d.priv.bCommErr);
    EXPECT_EQ(kNoSocket, d.host.link.hSocket);
    EXPECT_EQ(kNoSocket, d.host.dev.Conn.hSocket);
    EXPECT_NE(nullptr, d.host.link.pAuxBlock) << "made before the connect";
    const std::string refused =
        Msg(136, "the getsockopt FALSE  error is ") + std::to_string(kRefusedError) + "\r\n";
    EXPECT_NE(std::string::npos, d.output.find(refused)) << d.output;
    EXPECT_EQ(std::string::npos, d.output.find("[143]")) << d.output;
    EXPECT_NE(std::string::npos, d.output.find(Msg(155, "the bRet FALSE errno is "))) << d.output;
    EXPECT_EQ("\r\n", d.output.substr(d.output.size() - 2));
    EXPECT_LT(d.output.find("[136]"), d.output.find("[155]"));

    d.host.dev.pPrivate = nullptr; // without a private block: 0
    d.priv.bCommErr = 0;
    EXPECT_EQ(0, d.Open());
    EXPECT_EQ(0, d.priv.bCommErr);
    EXPECT_NE(std::string::npos, d.output.find(refused)) << d.output;
    EXPECT_EQ(kNoSocket, d.host.link.hSocket);
}

TEST(OpenClose, ListenerThatNeverAccepts) {
    StalledListener l;
    ASSERT_TRUE(l.Ok());
    LinkDevice d;
    d.host.Target(l.Port(), 700);
    d.host.dev.Conn.hSocket = 0x4444;
    EXPECT_EQ(1, d.Open());
    EXPECT_EQ(1, d.priv.bCommErr);
    EXPECT_EQ(kNoSocket, d.host.link.hSocket);
    EXPECT_EQ(kNoSocket, d.host.dev.Conn.hSocket);
    EXPECT_NE(std::string::npos, d.output.find(Msg(143, "the select FALSE  errno is ")))
        << d.output;
    EXPECT_NE(std::string::npos, d.output.find(Msg(155, "the bRet FALSE errno is "))) << d.output;
    EXPECT_LT(d.output.find("[143]"), d.output.find("[155]"));
}

#if !defined(_WIN32) // Windows' select has no meaning for a negative time-out
TEST(OpenClose, NegativeTimeOutFailsTheSelect) {
    StalledListener l;
    ASSERT_TRUE(l.Ok());
    LinkDevice d;
    d.host.Target(l.Port(), -1500);
    EXPECT_EQ(1, d.Open());
    EXPECT_EQ(1, d.priv.bCommErr);
    EXPECT_EQ(kNoSocket, d.host.link.hSocket);
    EXPECT_NE(std::string::npos, d.output.find("[143]")) << d.output;
}
#endif

} // namespace

// The driver's messages as mbhost reads them: the kind of a failed connect, and the filter
// that shows a repeated message once with its count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/mbhost/drvmsg.h"

namespace {

using S = std::vector<std::string>;

// The socket errors a connect reports on this platform, as the driver prints them.
#if defined(_WIN32)
constexpr int kRefused = 10061, kHostUnreachable = 10065, kNetUnreachable = 10051,
              kTimedOut = 10060, kAccess = 10013;
#else
constexpr int kRefused = 111, kHostUnreachable = 113, kNetUnreachable = 101, kTimedOut = 110,
              kAccess = 13;
#endif

std::string SocketError(int n) {
    return "[136] [TCP_OneConnect_NoBlock] the getsockopt FALSE  error is " + std::to_string(n);
}
const std::string kClosed = "[155] [TCP_OneConnect_NoBlock] the bRet FALSE errno is 115";

TEST(ConnectMessages, KindOfTheFailure) {
    const struct {
        S lines;
        ConnectReport::Kind kind;
        int nError;
        const char* text;
    } cases[] = {
        {{SocketError(kRefused), kClosed}, ConnectReport::Error, kRefused, "connection refused"},
        {{SocketError(kHostUnreachable), kClosed},
         ConnectReport::Error,
         kHostUnreachable,
         "no route to the host"},
        {{SocketError(kNetUnreachable), kClosed},
         ConnectReport::Error,
         kNetUnreachable,
         "no route to the host"},
        {{SocketError(kTimedOut), kClosed},
         ConnectReport::Error,
         kTimedOut,
         "no connection within 700 ms"},
        {{"[143] [TCP_OneConnect_NoBlock] the select FALSE  errno is 115", kClosed},
         ConnectReport::TimedOut,
         115,
         "no connection within 700 ms (connect timed out"},
        {{SocketError(kAccess), kClosed}, ConnectReport::Error, kAccess, "(error "},
        {{}, ConnectReport::None, 0, "did not start a connection"},
        // other messages, and others' numbers, are not the connect's
        {{"LoadRegMapFile Start.", "[136] [MB_DataIO] error is 111"},
         ConnectReport::None,
         0,
         "did not start"},
    };
    for (const auto& c : cases) {
        const ConnectReport r = ParseConnectMessages(c.lines);
        EXPECT_EQ(c.kind, r.kind) << c.text;
        EXPECT_EQ(c.nError, r.nError) << c.text;
        const std::string text = ConnectFailureText(r, 700);
        EXPECT_NE(std::string::npos, text.find(c.text)) << text;
    }
}

TEST(RepeatFilter, ShowsOnceAndCounts) {
    RepeatFilter f;
    EXPECT_TRUE(f.Admit("a"));
    EXPECT_TRUE(f.Admit("b"));
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(f.Admit("a"));
        EXPECT_FALSE(f.Admit("b"));
    }
    EXPECT_TRUE(f.Admit("c"));
    const auto r = f.Flush();
    ASSERT_EQ(2u, r.size()); // c came once: nothing more to say about it
    EXPECT_EQ("a", r[0].first);
    EXPECT_EQ(5, r[0].second);
    EXPECT_EQ("b", r[1].first);
    EXPECT_EQ(5, r[1].second);
    // after the flush a message counts as new again
    EXPECT_TRUE(f.Admit("a"));
    EXPECT_TRUE(f.Flush().empty());
}

} // namespace

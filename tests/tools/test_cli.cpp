// The command line: options anywhere, the mbpoll names, the ranges of the numbers, the
// address as a host name, and the repair of a path that the Windows command line ran on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/mbhost/cli.h"

namespace {

using S = std::vector<std::string>;

struct Parsed {
    bool bOk = false;
    CliOptions opt;
    std::string err;
};

// Puts the program name in front, as a real argv has it. The pointers lead into the strings of
// args, so the insert has to come before the loop: a later one could move the strings and leave
// the pointers dangling.
Parsed Parse(S args) {
    args.insert(args.begin(), "mbhost");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    Parsed p;
    p.bOk = ParseCommandLine(int(argv.size()), argv.data(), &p.opt, &p.err);
    return p;
}

// Options may stand between the command and its arguments, with their value joined by "=" or as
// the next argument. What remains keeps its order: the first word is the command, the others go to
// args.
TEST(CommandLine, OptionsBeforeAndAfterTheCommand) {
    const Parsed p = Parse({"-m", "maps", "read", "W:D:1", "--port=1502", "4", "-t", "T"});
    ASSERT_TRUE(p.bOk) << p.err;
    EXPECT_EQ("read", p.opt.command);
    EXPECT_EQ((S{"W:D:1", "4"}), p.opt.args);
    EXPECT_EQ(1502, p.opt.host.nPort);
    EXPECT_EQ("maps", p.opt.host.mapDir);
    EXPECT_EQ("T", p.opt.host.plcType);
    EXPECT_TRUE(p.opt.bTypeGiven);
}

// "-5" and "-0x10" begin like options but are taken as values because they are numbers. After "--"
// nothing is an option any more, so the last "--port" is a plain argument and asks for no value.
TEST(CommandLine, NegativeValuesAndTheEndOfOptions) {
    Parsed p = Parse({"write", "D:D:1", "-5", "-0x10"});
    ASSERT_TRUE(p.bOk) << p.err;
    EXPECT_EQ((S{"D:D:1", "-5", "-0x10"}), p.opt.args);
    p = Parse({"--as", "f32", "write", "W:D:1", "--", "-1.5", "--port"});
    ASSERT_TRUE(p.bOk) << p.err;
    EXPECT_EQ((S{"W:D:1", "-1.5", "--port"}), p.opt.args);
    EXPECT_EQ(ValueType::F32, p.opt.valueType);
}

// -a and -s set the same station, and 0 and 255 are the ends of its range. The port may follow the
// host after a colon or come from -p, but not both, as the usage errors show.
TEST(CommandLine, MbpollNamesAndNewOptions) {
    Parsed p = Parse({"-a", "17", "--every", "--verbose", "poll", "W:D:1"});
    ASSERT_TRUE(p.bOk) << p.err;
    EXPECT_EQ(17u, p.opt.host.nDefStation);
    EXPECT_TRUE(p.opt.bEvery);
    EXPECT_TRUE(p.opt.bVerbose);
    for (const char* s : {"0", "255"}) {
        p = Parse({"-s", s, "read", "W:D:1"});
        ASSERT_TRUE(p.bOk) << s << ": " << p.err;
        EXPECT_EQ(uint32_t(std::stoul(s)), p.opt.host.nDefStation);
    }
    p = Parse({"--host", "plc7:1502", "read", "W:D:1"});
    ASSERT_TRUE(p.bOk) << p.err;
    EXPECT_EQ("plc7", p.opt.host.host);
    EXPECT_EQ(1502, p.opt.host.nPort);
    p = Parse({"--host", "plc7", "-p", "503", "read", "W:D:1"});
    ASSERT_TRUE(p.bOk) << p.err;
    EXPECT_EQ(503, p.opt.host.nPort);
}

// Each "why" is only a part of the message. An option is reported by its long name even when the
// short one was typed, so "-p 0" complains about --port. Many rows also lack the command's own
// arguments, yet the option's error is the one that must be reported.
TEST(CommandLine, UsageErrorsSayWhy) {
    const struct {
        S args;
        const char* why;
    } cases[] = {
        {{"--bogus", "read", "W:D:1"}, "unknown option --bogus"},
        {{"--bogus=3", "read", "W:D:1"}, "unknown option --bogus"},
        {{"read", "W:D:1", "-p"}, "needs a value"},
        {{"-p", "0", "read"}, "option --port: \"0\" is not a number from 1 to 65535"},
        {{"-s", "256", "read"}, "option --station: \"256\" is not a number from 0 to 255"},
        {{"-a", "300", "read"}, "is not a number from 0 to 255"},
        {{"--ip", "localhost", "read"}, "is not an IPv4 address"},
        {{"--ip", "1.2.3.4", "--host", "x", "read"}, "give the address once"},
        {{"--host", "x:1502", "-p", "502", "read"}, "the port is given twice"},
        {{"--host", "x:0", "read"}, "with a port from 1 to 65535"},
        {{"--host", "::1", "read"}, "is not HOST or HOST:PORT"},
        {{"--host", ":502", "read"}, "the host name is missing"},
        {{"--as", "float", "read"}, "is not u16, i16, u32, i32, f32, hex or bin"},
        {{"--format", "xml", "read"}, "is not table, csv or json"},
        {{"--interval", "5", "poll"}, "from 10 to 3600000"},
        {{"--link", "frames", "read"}, "option --link: \"frames\" is not stream, frame or flush"},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(c.args);
        EXPECT_FALSE(p.bOk) << c.why;
        EXPECT_NE(std::string::npos, p.err.find(c.why)) << c.why << ": " << p.err;
    }
}

// Without --link the kind is Stream. The loop feeds LinkKindName back into the parser, so the
// printed names and the accepted words cannot drift apart.
TEST(CommandLine, TheLinkKind) {
    EXPECT_EQ(LinkKind::Stream, Parse({"read", "W:D:1"}).opt.host.link);
    for (LinkKind k : {LinkKind::Stream, LinkKind::Frame, LinkKind::Flush}) {
        const Parsed p = Parse({"--link", LinkKindName(k), "read", "W:D:1"});
        ASSERT_TRUE(p.bOk) << p.err;
        EXPECT_EQ(k, p.opt.host.link) << LinkKindName(k);
    }
}

// The file name is cut off and the directory keeps its slash; a bare file name leaves nothing,
// which becomes ".".
TEST(CommandLine, TheMapFileNamedAsADirectory) {
    EXPECT_EQ("cfg/", Parse({"-m", "cfg/ModbusRegMap.xml", "map"}).opt.host.mapDir);
    EXPECT_EQ(".", Parse({"-m", "ModbusRegMap.xml", "map"}).opt.host.mapDir);
}

TEST(CommandLine, HostAndPort) {
    std::string host, err;
    int32_t nPort = 0;
    ASSERT_TRUE(SplitHostPort("10.0.0.5", &host, &nPort, &err)) << err;
    EXPECT_EQ("10.0.0.5", host);
    // -1 says that no port was given, which the caller can tell from every valid port.
    EXPECT_EQ(-1, nPort);
    ASSERT_TRUE(SplitHostPort("plc-1.local:65535", &host, &nPort, &err)) << err;
    EXPECT_EQ("plc-1.local", host);
    EXPECT_EQ(65535, nPort);
    EXPECT_FALSE(SplitHostPort("plc:", &host, &nPort, &err));
    EXPECT_FALSE(SplitHostPort("plc:65536", &host, &nPort, &err));
}

// On Windows a backslash before a quote makes it a literal character, so the quoted part runs on
// and swallows the arguments after it. The repair ends the path at the stray quote and splits the
// rest at spaces: the second row turns 2 arguments into 4. Several spaces in a row, as in the
// third, yield no empty arguments.
TEST(CommandLine, RepairsAPathThatTheWindowsCommandLineRanOn) {
    // what the program gets from: mbhost ... -m "C:\My Cfg\" ...
    const struct {
        S in;
        S out; // empty: not repairable
    } cases[] = {
        {{"map", "-m", "C:\\My Cfg\""}, {"map", "-m", "C:\\My Cfg"}},
        {{"-m", "C:\\My Cfg\" -t Modbus_TCP map"}, {"-m", "C:\\My Cfg", "-t", "Modbus_TCP", "map"}},
        {{"--map-dir", "C:\\My Cfg\"  read  W:4X:1"},
         {"--map-dir", "C:\\My Cfg", "read", "W:4X:1"}},
        {{"--map-dir=C:\\My Cfg\" map"}, {"--map-dir=C:\\My Cfg", "map"}},
        {{"--driver", "C:\\Drv\\", "map"}, {"--driver", "C:\\Drv\\", "map"}}, // nothing to do
        {{"-t", "a\"b", "map"}, {"-t", "a\"b", "map"}},                       // not a path option
        // a later quote closed the open part: the rest cannot be told apart any more
        {{"-m", "C:\\My Cfg\" -t Modbus", "TCP map"}, {}},
        {{"-m", "C:\\My Cfg\" -t \"x"}, {}},
    };
    for (const auto& c : cases) {
        // RepairQuotedPaths changes its list in place, so it gets a copy and the row stays intact
        // for the messages.
        S a = c.in;
        std::string err;
        const bool bOk = RepairQuotedPaths(&a, &err);
        // The size is checked because the row with "--map-dir=" has a single argument.
        EXPECT_EQ(!c.out.empty(), bOk) << c.in[0] << " " << (c.in.size() > 1 ? c.in[1] : "");
        if (bOk)
            EXPECT_EQ(c.out, a);
        else
            EXPECT_NE(std::string::npos, err.find("makes the quote a part of the value")) << err;
    }
}

} // namespace

// The register map loader: the walk over "plc", containers, "res" and "Area", the
// result rules, the settings of passed "plc" elements, the counts, the cuts and the messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "regmap/regmap.h"
#include "tests/support/regmap_fixtures.h"

#if defined(__SANITIZE_ADDRESS__)
// A ResCount whose array cannot be allocated is handled, not fatal: let malloc return null.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

namespace {

// A map text: the root around the given content.
std::string Doc(const std::string& body) {
    return "<map>\n" + body + "\n</map>\n";
}
// One area with one range.
std::string Res(const char* reg, const char* range = "0 9", const char* relreg = "4") {
    return std::string("<res Reg=\"") + reg + "\"><Area RelReg=\"" + relreg + "\" Range=\"" +
           range + "\"/></res>";
}
const std::string kGoodWord = "<wordaddr ResCount=\"1\">" + Res("D") + "</wordaddr>";
const std::string kBadBit = "<bitaddr ResCount=\"1\"><res Reg=\"M\"></res></bitaddr>";

TEST(Loader, MessagesAndNoMap) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, LoadRegMapFile(nullptr));
    EXPECT_EQ("LoadRegMapFile Start.\r\npRegMap is NULL.\r\n",
              testing::internal::GetCapturedStdout());

    LoadedMap m;
    std::string out;
    EXPECT_EQ(1, m.LoadCapturing(Doc("<plc plctype=\"T\">" + kGoodWord + "</plc>"), &out));
    EXPECT_EQ("LoadRegMapFile Start.\r\n", out);
}

TEST(Loader, MissingFileOrEmptyPathFails) {
    LoadedMap m;
    std::strcpy(m.map.szRegMapFile, m.dir.Path("absent.xml").c_str());
    std::strcpy(m.map.szPlcType, "T");
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, LoadRegMapFile(&m.map));
    EXPECT_EQ("LoadRegMapFile Start.\r\n", testing::internal::GetCapturedStdout());
    m.map.szRegMapFile[0] = '\0';
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, LoadRegMapFile(&m.map));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, m.map.MaxSpacing) << "set to 5 only on the path that walked the tree";
}

TEST(Loader, EmptyOrMalformedFileFails) {
    LoadedMap a, b;
    EXPECT_EQ(0, a.Load(""));
    EXPECT_EQ(0, b.Load("<map><plc plctype=\"T\">" + kGoodWord + "</plc>"));
}

TEST(Loader, SampleShapeLoads) {
    LoadedMap m;
    ASSERT_EQ(1, m.Load(Doc("<plc plctype=\"T\" AddrCalcuMode=\"1\" MaxReadLen=\"100\" "
                            "MaxSpacing=\"9\" plcdesc=\"x\">"
                            "<wordaddr ResCount=\"2\">"
                            "<res Reg=\"D\" Jinzhi=\"d\" BJinzhi=\"hex\">"
                            "<Area AreaType=\"7\" RelReg=\"4xyz\" dword=\"1\" BInW=\"3\" "
                            "BaseAddr=\"0x1F\" Range=\"100 199\"/>"
                            "<Area RelReg=\"3\" BaseAddr=\"31\" Range=\"200  299\"/>"
                            "</res>" +
                            Res("R", "5") + "</wordaddr></plc>")));
    EXPECT_EQ(1u, m.map.AddrCalcuMode);
    EXPECT_EQ(9, m.map.MaxSpacing);
    for (uint8_t n : m.map.MaxReadLen)
        EXPECT_EQ(100, n);
    ASSERT_EQ(2, m.Count('W'));
    const RegArea& d = m.Areas('W')[0];
    EXPECT_STREQ("D", d.Reg);
    EXPECT_EQ(10, d.Jinzhi);
    EXPECT_EQ(16, d.BJinzhi);
    EXPECT_EQ(7, d.aRange[0].AreaType);
    EXPECT_EQ('4', d.aRange[0].RelReg);
    EXPECT_EQ(1, d.aRange[0].dword);
    EXPECT_EQ(3, d.aRange[0].BInW);
    EXPECT_EQ(31u, d.aRange[0].BaseAddr);
    EXPECT_EQ(100u, d.aRange[0].RangeLo);
    EXPECT_EQ(199u, d.aRange[0].RangeHi);
    EXPECT_EQ('3', d.aRange[1].RelReg);
    EXPECT_EQ(31u, d.aRange[1].BaseAddr);
    EXPECT_EQ(200u, d.aRange[1].RangeLo);
    EXPECT_EQ(299u, d.aRange[1].RangeHi);
    for (size_t j = 2; j < kRegAreaRanges; ++j) {
        EXPECT_EQ(0u, d.aRange[j].RangeLo);
        EXPECT_EQ(0u, d.aRange[j].RangeHi);
        EXPECT_EQ(0, d.aRange[j].RelReg);
    }
    // a Range without a blank holds its one number (decided)
    EXPECT_EQ(5u, m.Areas('W')[1].aRange[0].RangeLo);
    EXPECT_EQ(5u, m.Areas('W')[1].aRange[0].RangeHi);
    EXPECT_EQ(nullptr, m.Areas('X'));
    EXPECT_EQ(0, m.Count('X'));
}

TEST(Loader, TwoMatchingPlcOnlyTheFirstIsLoaded) {
    LoadedMap m;
    ASSERT_EQ(1, m.Load(Doc("<plc plctype=\"T\"><wordaddr ResCount=\"1\">" + Res("FIRST") +
                            "</wordaddr></plc>"
                            "<plc plctype=\"T\" AddrCalcuMode=\"2\"><wordaddr ResCount=\"1\">" +
                            Res("SECOND") + "</wordaddr></plc>")));
    ASSERT_EQ(1, m.Count('W'));
    EXPECT_STREQ("FIRST", m.Areas('W')[0].Reg);
    EXPECT_EQ(0u, m.map.AddrCalcuMode) << "a later plc element is not examined";
}

TEST(Loader, SettingsOfAnEarlierNonMatchingPlcStay) {
    LoadedMap m;
    ASSERT_EQ(1, m.Load(Doc("<plc plctype=\"Other\" AddrCalcuMode=\"1\" MaxReadLen=\"300\" "
                            "MaxSpacing=\"7\"/>"
                            "<plc plctype=\"T\">" +
                            kGoodWord + "</plc>")));
    EXPECT_EQ(1u, m.map.AddrCalcuMode);
    EXPECT_EQ(7, m.map.MaxSpacing);
    for (uint8_t n : m.map.MaxReadLen)
        EXPECT_EQ(44, n) << "300 keeps its low 8 bits";

    LoadedMap again; // the selected element sets them again
    ASSERT_EQ(1, again.Load(Doc("<plc plctype=\"Other\" AddrCalcuMode=\"1\" MaxReadLen=\"30\"/>"
                                "<plc plctype=\"T\" AddrCalcuMode=\"0\" MaxReadLen=\"0\">" +
                                kGoodWord + "</plc>")));
    EXPECT_EQ(0u, again.map.AddrCalcuMode);
    for (uint8_t n : again.map.MaxReadLen)
        EXPECT_EQ(0, n);
}

TEST(Loader, MaxSpacingZeroOrAbsentBecomesFive) {
    LoadedMap a, b;
    ASSERT_EQ(1, a.Load(Doc("<plc plctype=\"T\" MaxSpacing=\"0\">" + kGoodWord + "</plc>")));
    EXPECT_EQ(5, a.map.MaxSpacing);
    ASSERT_EQ(1, b.Load(Doc("<plc plctype=\"T\">" + kGoodWord + "</plc>")));
    EXPECT_EQ(5, b.map.MaxSpacing);
    LoadedMap c; // also when the load fails after the walk
    ASSERT_EQ(0, c.Load(Doc("<plc plctype=\"Other\"/>")));
    EXPECT_EQ(5, c.map.MaxSpacing);
}

TEST(Loader, MaxReadLenDefaultStaysWithoutTheAttribute) {
    LoadedMap m;
    ASSERT_EQ(1, m.Load(Doc("<plc plctype=\"T\">" + kGoodWord + "</plc>")));
    for (uint8_t n : m.map.MaxReadLen)
        EXPECT_EQ(127, n);
}

TEST(Loader, CutsOfTheNumericSettings) {
    LoadedMap m;
    ASSERT_EQ(1, m.Load(Doc("<plc plctype=\"T\" AddrCalcuMode=\"00000000012\" "
                            "MaxReadLen=\"000000123\" MaxSpacing=\"-1\">" +
                            kGoodWord + "</plc>")));
    EXPECT_EQ(1u, m.map.AddrCalcuMode) << "only 10 characters are seen";
    EXPECT_EQ(12, m.map.MaxReadLen[0]) << "only 8 characters are seen";
    EXPECT_EQ(255, m.map.MaxSpacing);
    LoadedMap whole; // a container's ResCount is seen whole
    ASSERT_EQ(1, whole.Load(Doc("<plc plctype=\"T\"><wordaddr ResCount=\"0000000002\">" + Res("A") +
                                Res("B") + "</wordaddr></plc>")));
    EXPECT_EQ(2, whole.Count('W'));
}

// "MaxPending" of the selected element: below 1 (negative numbers, values without digits) is 1,
// above 16 is 16, seen in its first 8 characters; without the attribute it is 1.
TEST(Loader, MaxPendingIsHeldFromOneToSixteen) {
    const struct {
        const char* value;
        uint8_t expected;
    } cases[] = {
        {"-1", 1},
        {"-16", 1},
        {"-4294967295", 1},
        {"-99999999999", 1},
        {"0", 1},
        {"1", 1},
        {"2", 2},
        {"16", 16},
        {"17", 16},
        {"4294967295", 16},
        {"99999999999", 16},
        {"abc", 1},
        {"", 1},
        {" 5", 5},
        {"+3", 3},
        {"7x", 7},
        {"-x", 1},
        {"        9", 1}, // the digit lies beyond the cut
    };
    for (const auto& c : cases) {
        LoadedMap m;
        ASSERT_EQ(1, m.Load(Doc(std::string("<plc plctype=\"T\" MaxPending=\"") + c.value + "\">" +
                                kGoodWord + "</plc>")))
            << '"' << c.value << '"';
        EXPECT_EQ(c.expected, m.opts.nMaxPending) << '"' << c.value << '"';
    }
    LoadedMap absent;
    absent.opts.nMaxPending = 9; // every load starts from the default
    ASSERT_EQ(1, absent.Load(Doc("<plc plctype=\"T\">" + kGoodWord + "</plc>")));
    EXPECT_EQ(kDefaultMaxPending, absent.opts.nMaxPending);
}

// "MaskWrite" of the selected element is on for the number 1 only, seen in its first 8
// characters; anything else, and no attribute, is off.
TEST(Loader, MaskWriteIsOnlyOnForOne) {
    const struct {
        const char* value;
        uint8_t expected;
    } cases[] = {
        {"1", 1},  {"01", 1},  {" 1", 1}, {"1x", 1},         {"00000001", 1},
        {"0", 0},  {"2", 0},   {"-1", 0}, {"abc", 0},        {"000000001", 0}, // beyond the cut
        {"11", 0}, {"257", 0}, {"", 0},   {"4294967297", 0},
    };
    for (const auto& c : cases) {
        LoadedMap m;
        ASSERT_EQ(1, m.Load(Doc(std::string("<plc plctype=\"T\" MaskWrite=\"") + c.value + "\">" +
                                kGoodWord + "</plc>")))
            << '"' << c.value << '"';
        EXPECT_EQ(c.expected, m.opts.bMaskWrite) << '"' << c.value << '"';
    }
}

// The log's attributes of the selected element: "Log" as written (a value of 260 bytes or more
// fills the field without its terminator), "LogLevel" "exchanges" or else errors, "LogMaxKB"
// above 0 or else the default (0); an earlier element's do not carry over.
TEST(Loader, TheLogAttributesOfTheSelectedElement) {
    LoadedMap m;
    ASSERT_EQ(1, m.Load(Doc("<plc plctype=\"X\" Log=\"other.log\" LogLevel=\"exchanges\" "
                            "LogMaxKB=\"9\">" +
                            kGoodWord + "</plc><plc plctype=\"T\">" + kGoodWord + "</plc>")));
    EXPECT_STREQ("", m.opts.szLog);
    EXPECT_EQ(kLogErrors, m.opts.nLogLevel);
    EXPECT_EQ(0u, m.opts.nLogMaxKB);

    const struct {
        const char* attrs;
        const char* log;
        uint8_t level;
        uint32_t maxKB;
    } cases[] = {
        {"Log=\"drv.log\"", "drv.log", kLogErrors, 0},
        {"Log=\"C:\\logs\\plc 1.log\" LogLevel=\"exchanges\"", "C:\\logs\\plc 1.log", kLogExchanges,
         0},
        {"Log=\"debug\" LogLevel=\"errors\" LogMaxKB=\"64\"", "debug", kLogErrors, 64},
        {"Log=\"a\" LogLevel=\"Exchanges\" LogMaxKB=\"-5\"", "a", kLogErrors, 0},
        {"Log=\"a\" LogLevel=\"\" LogMaxKB=\"x\"", "a", kLogErrors, 0},
        {"Log=\"a\" LogMaxKB=\"4294967297\"", "a", kLogErrors, 0x7FFFFFFF}, // held to int32
        {"LogLevel=\"exchanges\"", "", kLogExchanges, 0},
    };
    for (const auto& c : cases) {
        LoadedMap n;
        ASSERT_EQ(1, n.Load(Doc(std::string("<plc plctype=\"T\" ") + c.attrs + ">" + kGoodWord +
                                "</plc>")))
            << c.attrs;
        EXPECT_STREQ(c.log, n.opts.szLog) << c.attrs;
        EXPECT_EQ(c.level, n.opts.nLogLevel) << c.attrs;
        EXPECT_EQ(c.maxKB, n.opts.nLogMaxKB) << c.attrs;
    }

    LoadedMap longer;
    const std::string name(kLogValueSize, 'x');
    ASSERT_EQ(1,
              longer.Load(Doc("<plc plctype=\"T\" Log=\"" + name + "\">" + kGoodWord + "</plc>")));
    EXPECT_EQ(kLogValueSize, strnlen(longer.opts.szLog, sizeof(longer.opts.szLog)));
}

// The options of the devices of the field, each of the selected element only, each held to
// its range, and each at its default without the attribute.
TEST(Loader, DeviceOptionsAreHeldToTheirRanges) {
    const struct {
        const char* attr;
        const char* value;
        uint32_t expected;
    } cases[] = {
        {"MultipleWrites", "1", 1},     {"MultipleWrites", "0", 0},
        {"MultipleWrites", "2", 0},     {"MultipleWrites", "yes", 0},
        {"RequestGap", "50", 50},       {"RequestGap", "0", 0},
        {"RequestGap", "-5", 0},        {"RequestGap", "10000", 10000},
        {"RequestGap", "10001", 10000}, {"RequestGap", "4294967296", 10000},
        {"RequestGap", "20ms", 20},     {"BusyRetries", "3", 3},
        {"BusyRetries", "10", 10},      {"BusyRetries", "11", 10},
        {"BusyRetries", "-1", 0},       {"BusyWait", "250", 250},
        {"BusyWait", "0", 0},           {"BusyWait", "abc", 0},
        {"BusyWait", "99999", 10000},
    };
    auto option = [](const RegMapOptions& o, const std::string& attr) -> uint32_t {
        if (attr == "MultipleWrites")
            return o.bMultipleWrites;
        if (attr == "RequestGap")
            return o.nRequestGapMs;
        if (attr == "BusyRetries")
            return o.nBusyRetries;
        return o.nBusyWaitMs;
    };
    for (const auto& c : cases) {
        LoadedMap m;
        ASSERT_EQ(1, m.Load(Doc(std::string("<plc plctype=\"T\" ") + c.attr + "=\"" + c.value +
                                "\">" + kGoodWord + "</plc>")))
            << c.attr << " " << c.value;
        EXPECT_EQ(c.expected, option(m.opts, c.attr)) << c.attr << "=\"" << c.value << '"';
    }
    // Without them (and on an element passed on the way) each one is as without the options.
    LoadedMap m;
    ASSERT_EQ(1, m.Load(Doc("<plc plctype=\"U\" MultipleWrites=\"1\" RequestGap=\"9\" "
                            "BusyRetries=\"9\" BusyWait=\"9\"/><plc plctype=\"T\">" +
                            kGoodWord + "</plc>")));
    EXPECT_EQ(0, m.opts.bMultipleWrites);
    EXPECT_EQ(0, m.opts.nRequestGapMs);
    EXPECT_EQ(0, m.opts.nBusyRetries);
    EXPECT_EQ(kDefaultBusyWaitMs, m.opts.nBusyWaitMs);
}

// WordOrder="HighFirst" of a res of the double-word group gives its input and holding register
// ranges the letters of their high-word-first double words; nothing else changes a letter, and
// a map without it loads byte for byte as before.
TEST(Loader, WordOrderHighFirstGivesTheRegisterRangesTheirLetters) {
    auto map = [](const char* container, const char* order) {
        const std::string attr = order ? std::string(" WordOrder=\"") + order + "\"" : "";
        return Doc(std::string("<plc plctype=\"T\"><") + container +
                   " ResCount=\"1\"><res Reg=\"F\"" + attr +
                   "><Area RelReg=\"3\" Range=\"0 9\"/><Area RelReg=\"4\" Range=\"10 19\"/>"
                   "<Area RelReg=\"R\" Range=\"20 29\"/><Area RelReg=\"0\" Range=\"30 39\"/>"
                   "</res></" +
                   container + "></plc>");
    };
    LoadedMap high;
    ASSERT_EQ(1, high.Load(map("dwordaddr", "HighFirst")));
    const RegRange* r = high.Areas('D')[0].aRange;
    EXPECT_EQ(HighFirstRelReg('3'), r[0].RelReg);
    EXPECT_EQ(HighFirstRelReg('4'), r[1].RelReg);
    EXPECT_EQ('R', r[2].RelReg);
    EXPECT_EQ('0', r[3].RelReg);
    EXPECT_EQ(char(0xB3), HighFirstRelReg('3'));

    // Elsewhere, or with another value, the letters stay: every byte of the areas as without it.
    LoadedMap plain;
    ASSERT_EQ(1, plain.Load(map("dwordaddr", nullptr)));
    for (const char* order : {"LowFirst", "highfirst", "HighFirst ", "1"}) {
        LoadedMap other;
        ASSERT_EQ(1, other.Load(map("dwordaddr", order)));
        EXPECT_EQ(0, std::memcmp(plain.Areas('D'), other.Areas('D'), sizeof(RegArea))) << order;
    }
    for (const char* container : {"wordaddr", "bitaddr", "byteaddr"}) {
        LoadedMap without, with;
        ASSERT_EQ(1, without.Load(map(container, nullptr)));
        ASSERT_EQ(1, with.Load(map(container, "HighFirst")));
        const char c = container[0] == 'w' ? 'W' : container[1] == 'i' ? 'X' : 'B';
        EXPECT_EQ(0, std::memcmp(without.Areas(c), with.Areas(c), sizeof(RegArea))) << container;
        EXPECT_EQ('3', with.Areas(c)[0].aRange[0].RelReg) << container;
    }
}

TEST(Loader, OrderOfContainersWithAFailingLastRes) {
    LoadedMap a, b;
    EXPECT_EQ(0, a.Load(Doc("<plc plctype=\"T\">" + kGoodWord + kBadBit + "</plc>")));
    EXPECT_EQ(1, a.Count('W')) << "the map keeps what the walk wrote";
    EXPECT_EQ(1, b.Load(Doc("<plc plctype=\"T\">" + kBadBit + kGoodWord + "</plc>")));
    EXPECT_EQ(1, b.Count('X'));
}

TEST(Loader, LastResDecidesWithinAContainer) {
    LoadedMap a, b;
    EXPECT_EQ(0, a.Load(Doc("<plc plctype=\"T\"><wordaddr ResCount=\"2\">" + Res("A") +
                            "<res Reg=\"B\"/></wordaddr></plc>")));
    EXPECT_EQ(1, b.Load(Doc("<plc plctype=\"T\"><wordaddr ResCount=\"2\"><res Reg=\"A\"/>" +
                            Res("B") + "</wordaddr></plc>")));
    // a res whose children are no Area elements still has children: 1, ranges zero
    LoadedMap c;
    EXPECT_EQ(1, c.Load(Doc("<plc plctype=\"T\"><wordaddr ResCount=\"1\"><res Reg=\"A\">"
                            "<Range/><x Range=\"5 6\"/></res></wordaddr></plc>")));
    EXPECT_EQ(0u, c.Areas('W')[0].aRange[1].RangeLo);
}

TEST(Loader, TooManyChildrenOfAContainer) {
    LoadedMap m;
    EXPECT_EQ(0, m.Load(Doc("<plc plctype=\"T\"><wordaddr ResCount=\"2\">" + Res("A") + Res("B") +
                            Res("C") + "</wordaddr></plc>")));
    ASSERT_EQ(2, m.Count('W'));
    EXPECT_STREQ("A", m.Areas('W')[0].Reg);
    EXPECT_STREQ("B", m.Areas('W')[1].Reg);
}

TEST(Loader, ElevenAreasInARes) {
    std::string areas;
    for (int j = 0; j < 11; ++j)
        areas += "<Area RelReg=\"4\" Range=\"" + std::to_string(j * 10 + 1) + " " +
                 std::to_string(j * 10 + 9) + "\"/>";
    LoadedMap m;
    EXPECT_EQ(0, m.Load(Doc("<plc plctype=\"T\"><wordaddr ResCount=\"1\"><res Reg=\"D\">" + areas +
                            "</res></wordaddr></plc>")));
    ASSERT_EQ(1, m.Count('W'));
    for (int j = 0; j < 10; ++j)
        EXPECT_EQ(uint32_t(j * 10 + 1), m.Areas('W')[0].aRange[j].RangeLo) << j;
    LoadedMap ten;
    areas.resize(areas.rfind("<Area"));
    EXPECT_EQ(1, ten.Load(Doc("<plc plctype=\"T\"><wordaddr ResCount=\"1\"><res Reg=\"D\">" +
                              areas + "</res></wordaddr></plc>")));
}

TEST(Loader, ChildrenAreCountedWhateverTheirName) {
    LoadedMap m;
    ASSERT_EQ(
        1, m.Load(Doc("<plc plctype=\"T\"><wordaddr ResCount=\"3\"><other Reg=\"X\"/>" + Res("B") +
                      "<!-- a comment is no child -->" + Res("C") + "</wordaddr></plc>")));
    ASSERT_EQ(3, m.Count('W'));
    EXPECT_STREQ("", m.Areas('W')[0].Reg);
    EXPECT_STREQ("B", m.Areas('W')[1].Reg);
    EXPECT_STREQ("C", m.Areas('W')[2].Reg);
    LoadedMap r;
    ASSERT_EQ(1, r.Load(Doc("<plc plctype=\"T\"><wordaddr ResCount=\"1\"><res Reg=\"D\">"
                            "<Other Range=\"1 2\"/><Area RelReg=\"4\" Range=\"3 4\"/>"
                            "</res></wordaddr></plc>")));
    EXPECT_EQ(0u, r.Areas('W')[0].aRange[0].RangeHi);
    EXPECT_EQ(3u, r.Areas('W')[0].aRange[1].RangeLo);
}

TEST(Loader, ResCountNotFirstIsNotSeen) {
    LoadedMap a;
    // ResCount second, no count before: the container is skipped; the load has no container
    EXPECT_EQ(0, a.Load(Doc("<plc plctype=\"T\"><wordaddr x=\"1\" ResCount=\"1\">" + Res("D") +
                            "</wordaddr></plc>")));
    EXPECT_EQ(nullptr, a.Areas('W'));

    LoadedMap b; // the count of an earlier container stays in force
    ASSERT_EQ(1, b.Load(Doc("<plc plctype=\"T\"><wordaddr ResCount=\"3\">" + Res("D") +
                            "</wordaddr><bitaddr x=\"1\" ResCount=\"1\">" + Res("M") +
                            "</bitaddr></plc>")));
    EXPECT_EQ(3, b.Count('X'));

    LoadedMap c; // ResCount on any child counts, even one that is no container
    ASSERT_EQ(1, c.Load(Doc("<plc plctype=\"T\"><note ResCount=\"2\"/><wordaddr>" + Res("D") +
                            "</wordaddr></plc>")));
    EXPECT_EQ(2, c.Count('W'));

    LoadedMap d; // a container without attributes after ResCount 0: skipped
    EXPECT_EQ(0, d.Load(Doc("<plc plctype=\"T\"><wordaddr ResCount=\"0\">" + Res("D") +
                            "</wordaddr><bitaddr>" + Res("M") + "</bitaddr></plc>")));
    EXPECT_EQ(nullptr, d.Areas('W'));
    EXPECT_EQ(nullptr, d.Areas('X'));
}

TEST(Loader, AllFourKindsAndALaterContainerReplacesTheArray) {
    LoadedMap m;
    ASSERT_EQ(1, m.Load(Doc("<plc plctype=\"T\">"
                            "<wordaddr ResCount=\"1\">" +
                            Res("W1") +
                            "</wordaddr>"
                            "<bitaddr ResCount=\"1\">" +
                            Res("X1") +
                            "</bitaddr>"
                            "<dwordaddr ResCount=\"1\">" +
                            Res("D1") +
                            "</dwordaddr>"
                            "<byteaddr ResCount=\"1\">" +
                            Res("B1") +
                            "</byteaddr>"
                            "<unknown ResCount=\"1\">" +
                            Res("U1") +
                            "</unknown>"
                            "<wordaddr ResCount=\"2\">" +
                            Res("W2") + Res("W3") +
                            "</wordaddr>"
                            "</plc>")));
    EXPECT_STREQ("X1", m.Areas('X')[0].Reg);
    EXPECT_STREQ("D1", m.Areas('D')[0].Reg);
    EXPECT_STREQ("B1", m.Areas('B')[0].Reg);
    ASSERT_EQ(2, m.Count('W'));
    EXPECT_STREQ("W2", m.Areas('W')[0].Reg);
}

TEST(Loader, ResCount256GivesCountZero) {
    LoadedMap m;
    ASSERT_EQ(1, m.Load(Doc("<plc plctype=\"T\"><wordaddr ResCount=\"256\">" + Res("D") +
                            "</wordaddr></plc>")));
    ASSERT_NE(nullptr, m.Areas('W'));
    EXPECT_EQ(0, m.Count('W'));
    EXPECT_STREQ("D", m.Areas('W')[0].Reg);
    EXPECT_EQ(nullptr, FindRegArea(&m.map, 'W', "D")) << "no area of that kind is ever found";
}

TEST(Loader, ResCountTooLargeToAllocate) {
    // 4294967295 entries do not fit the address space: the size is not computed with overflow,
    // the kind gets no array and a count of 0, the result stays what it was
    for (const char* count : {"4294967295", "99999999999", "23342213", "23000000"}) {
        LoadedMap m;
        EXPECT_EQ(1, m.Load(Doc("<plc plctype=\"T\">" + kGoodWord + "<bitaddr ResCount=\"1\">" +
                                Res("M") + "</bitaddr><bitaddr ResCount=\"" + count + "\">" +
                                Res("N") + "</bitaddr></plc>")))
            << count;
        EXPECT_EQ(nullptr, m.Areas('X')) << count << ": the earlier array is released";
        EXPECT_EQ(0, m.Count('X')) << count;
        ASSERT_EQ(1, m.Count('W'));

        LoadedMap alone;
        EXPECT_EQ(0, alone.Load(Doc(std::string("<plc plctype=\"T\"><wordaddr ResCount=\"") +
                                    count + "\">" + Res("D") + "</wordaddr></plc>")))
            << count;
        EXPECT_EQ(nullptr, alone.Areas('W'));
    }
}

// A ResCount far beyond what the area search can reach costs no more than an array of 256
// entries, and shows everything the full array would have: the count field keeps the low 8
// bits, the children fill their entries, and the zero entries after them stay visible (an empty
// area name finds the first, whose zero range covers host address number 0).
TEST(Loader, HugeResCountKeepsEveryEntryTheSearchSees) {
    for (uint32_t nCount : {10000000u, 11671106u}) { // low 8 bits 128 and 66; the second is the
                                                     // largest whose full array would still fit
        LoadedMap m;
        ASSERT_EQ(1,
                  m.Load(Doc("<plc plctype=\"T\"><wordaddr ResCount=\"" + std::to_string(nCount) +
                             "\">" + Res("A") + Res("B", "5 7") + "</wordaddr></plc>")))
            << nCount;
        ASSERT_EQ(nCount & 0xFF, m.Count('W'));
        RegArea* areas = m.Areas('W');
        ASSERT_NE(nullptr, areas);
        EXPECT_EQ(&areas[1], FindRegArea(&m.map, 'W', "B"));
        const RegArea* zero = FindRegArea(&m.map, 'W', "");
        EXPECT_EQ(&areas[2], zero) << "the first entry that no child filled";
        EXPECT_NE(nullptr, FindRegRange(zero, 0));
        for (uint32_t i = 2; i < m.Count('W'); ++i) // the whole visible rest is zero
            EXPECT_EQ(0, std::memcmp(&areas[i], &areas[2], sizeof(RegArea))) << i;
    }
    // One entry more than would fit the address space as one object: no array, as before.
    LoadedMap over;
    EXPECT_EQ(0, over.Load(Doc("<plc plctype=\"T\"><wordaddr ResCount=\"11671107\">" + Res("A") +
                               "</wordaddr></plc>")));
    EXPECT_EQ(nullptr, over.Areas('W'));
    EXPECT_EQ(0, over.Count('W'));
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// Address space in use by this process, from /proc/self/statm.
uint64_t AddressSpaceInUse() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long nPages = 0;
    if (f) {
        if (std::fscanf(f, "%lu", &nPages) != 1)
            nPages = 0;
        std::fclose(f);
    }
    return uint64_t(nPages) * uint64_t(sysconf(_SC_PAGESIZE));
}

// The same load in an address space that has room for 256 MB more: far too little for ten
// million entries of 184 bytes, plenty for what the search can see.
TEST(Loader, HugeResCountLoadsInASmallAddressSpace) {
    const uint64_t nInUse = AddressSpaceInUse();
    ASSERT_GT(nInUse, 0u);
    rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_AS, &saved));
    rlimit small = saved;
    small.rlim_cur = rlim_t(nInUse + (256u << 20));
    ASSERT_EQ(0, setrlimit(RLIMIT_AS, &small));
    int32_t nResult = -1;
    uint8_t nAreas = 0;
    {
        LoadedMap m;
        nResult = m.Load(Doc("<plc plctype=\"T\"><wordaddr ResCount=\"10000000\">" + Res("A") +
                             "</wordaddr></plc>"));
        nAreas = m.Count('W');
    }
    ASSERT_EQ(0, setrlimit(RLIMIT_AS, &saved));
    EXPECT_EQ(1, nResult);
    EXPECT_EQ(128, nAreas);
}
#endif

// Children beyond the 256 entries of an array still count for the load's result, and for the
// bound of the count, though nothing of them could ever be found.
TEST(Loader, ChildrenBeyondTheSearchableEntries) {
    std::string res;
    for (int i = 0; i < 299; ++i)
        res += Res(("A" + std::to_string(i)).c_str());
    const std::string head = "<plc plctype=\"T\"><wordaddr ResCount=\"300\">";
    LoadedMap m;
    ASSERT_EQ(1, m.Load(Doc(head + res + Res("LAST") + "</wordaddr></plc>")));
    EXPECT_EQ(44, m.Count('W')); // 300 & 0xFF
    EXPECT_EQ(&m.Areas('W')[43], FindRegArea(&m.map, 'W', "A43"));
    EXPECT_EQ(nullptr, FindRegArea(&m.map, 'W', "A44"));
    EXPECT_EQ(nullptr, FindRegArea(&m.map, 'W', "LAST"));

    LoadedMap lastEmpty; // the 300th "res" has no "Area": the container fails
    EXPECT_EQ(0, lastEmpty.Load(Doc(head + res + "<res Reg=\"LAST\"/></wordaddr></plc>")));
    EXPECT_EQ(44, lastEmpty.Count('W'));
    LoadedMap surplus; // a 301st child: more than the count
    EXPECT_EQ(0, surplus.Load(Doc(head + res + Res("LAST") + Res("MORE") + "</wordaddr></plc>")));
}

TEST(Loader, PlcTypeSelection) {
    const std::string body = kGoodWord;
    LoadedMap a;
    EXPECT_EQ(
        0, a.Load(Doc("<plc plctype=\"delta_as300_tcp\">" + body + "</plc>"), "Delta_AS300_TCP"));
    LoadedMap b;
    EXPECT_EQ(
        1, b.Load(Doc("<plc plctype=\"Delta_AS300_TCP\">" + body + "</plc>"), "Delta_AS300_TCP"));
    LoadedMap c; // without plctype: only an empty type name matches
    EXPECT_EQ(0, c.Load(Doc("<plc>" + body + "</plc>"), "T"));
    LoadedMap d;
    EXPECT_EQ(1, d.Load(Doc("<plc>" + body + "</plc>"), ""));
    LoadedMap e; // names are matched with letter case: "PLC" is no plc element
    EXPECT_EQ(0, e.Load(Doc("<PLC plctype=\"T\">" + body + "</PLC>")));
    LoadedMap f; // a plctype longer than 128 characters is compared in its first 128
    const std::string longType(130, 'a');
    EXPECT_EQ(0, f.Load(Doc("<plc plctype=\"" + longType + "\">" + body + "</plc>"),
                        std::string(127, 'a').c_str()));
}

TEST(Loader, StructuralFailures) {
    LoadedMap onlyPlc; // the one element is the root and is not examined
    EXPECT_EQ(0, onlyPlc.Load("<plc plctype=\"T\">" + kGoodWord + "</plc>"));
    LoadedMap noChild;
    EXPECT_EQ(0, noChild.Load("<map/>"));
    LoadedMap plcNoChild;
    EXPECT_EQ(0, plcNoChild.Load(Doc("<plc plctype=\"T\"/>")));
    LoadedMap noContainer;
    EXPECT_EQ(0, noContainer.Load(Doc("<plc plctype=\"T\"><other/></plc>")));
    LoadedMap emptyContainer;
    EXPECT_EQ(0, emptyContainer.Load(Doc("<plc plctype=\"T\"><wordaddr ResCount=\"1\"/></plc>")));
    EXPECT_NE(nullptr, emptyContainer.Areas('W'));
}

TEST(Loader, ATopLevelElementAfterTheRootIsExamined) {
    LoadedMap m;
    EXPECT_EQ(1, m.Load("<map/>\n<plc plctype=\"T\">" + kGoodWord + "</plc>\n"));
}

TEST(Loader, RegKeepsTwentyBytes) {
    LoadedMap m;
    ASSERT_EQ(1, m.Load(Doc("<plc plctype=\"T\"><wordaddr ResCount=\"2\">" +
                            Res("ABCDEFGHIJKLMNOPQRSTUVWXYZ") + Res("ABCDEFGHIJKLMNOPQRST") +
                            "</wordaddr></plc>")));
    EXPECT_EQ(0, std::memcmp(m.Areas('W')[0].Reg, "ABCDEFGHIJKLMNOPQRST", 20));
    EXPECT_EQ(m.Areas('W'), FindRegArea(&m.map, 'W', "ABCDEFGHIJKLMNOPQRST"))
        << "a Reg that fills all 20 bytes is compared as those 20 bytes";
    EXPECT_EQ(nullptr, FindRegArea(&m.map, 'W', "ABCDEFGHIJKLMNOPQRSTU"));
}

TEST(Loader, EmptyAttributeValuesCountAsAbsent) {
    LoadedMap m;
    ASSERT_EQ(1, m.Load(Doc("<plc plctype=\"T\" AddrCalcuMode=\"\"><wordaddr ResCount=\"1\">"
                            "<res Reg=\"D\"><Area RelReg=\"\" Range=\"\" BaseAddr=\"0X1F\"/>"
                            "</res></wordaddr></plc>")));
    const RegRange& r = m.Areas('W')[0].aRange[0];
    EXPECT_EQ(0, r.RelReg);
    EXPECT_EQ(0u, r.BaseAddr) << "0X1F: a capital X is no hexadecimal prefix";
}

TEST(Loader, WalkingStepsWithoutDocument) {
    RegArea areas[1];
    RegRange ranges[kRegAreaRanges];
    RegMap map;
    std::memset(&map, 0, sizeof(map));
    EXPECT_EQ(0, LoadRegMapPlc(nullptr, &map));
    EXPECT_EQ(0, LoadRegMapAreas(nullptr, areas, 1));
    EXPECT_EQ(0, LoadRegMapRanges(nullptr, ranges, kRegAreaRanges));
}

TEST(Loader, TheSampleMapLoads) {
    LoadedMap m;
    const std::string xml = ReadTextFile(MBTCP_SOURCE_DIR "/examples/ModbusRegMap.xml");
    ASSERT_FALSE(xml.empty());
    ASSERT_EQ(1, m.Load(xml, "Modbus_TCP"));
    EXPECT_EQ(0u, m.map.AddrCalcuMode);
    EXPECT_EQ(100, m.map.MaxReadLen[1]);
    EXPECT_EQ(8, m.map.MaxSpacing);
    EXPECT_EQ(4, m.Count('X'));
    EXPECT_EQ(3, m.Count('W'));
    EXPECT_EQ(1, m.Count('D'));
    EXPECT_EQ(1, m.Count('B'));
    for (const char* name : {"0X", "1X", "3X", "4X"})
        EXPECT_NE(nullptr, FindRegArea(&m.map, 'X', name)) << name;
    const RegArea* dw = FindRegArea(&m.map, 'D', "DW");
    ASSERT_NE(nullptr, dw);
    EXPECT_EQ(0x3E8u, dw->aRange[0].BaseAddr);
    EXPECT_EQ(1, dw->aRange[0].dword);
}

} // namespace

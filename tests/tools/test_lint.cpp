// The map linter: each thing that silently breaks a map gives its warning, a sound map none.
#include <gtest/gtest.h>

#include <string>

#include "tools/mbhost/lint.h"

namespace {

// A sound map of one type; the cases below each change one thing.
const char* kSound = R"(<?xml version="1.0" encoding="UTF-8"?>
<ModbusRegMap>
  <plc plctype="T1" AddrCalcuMode="0" MaxReadLen="100" MaxSpacing="5">
    <wordaddr ResCount="1">
      <res Reg="D" Jinzhi="d">
        <Area Range="0 999" RelReg="4" BaseAddr="0" AreaType="1"/>
        <Area Range="1000 1999" RelReg="3" BaseAddr="0"/>
      </res>
    </wordaddr>
    <bitaddr ResCount="1">
      <res Reg="M"><Area Range="0 99" RelReg="0" BaseAddr="0"/></res>
    </bitaddr>
  </plc>
</ModbusRegMap>
)";

std::string Replace(std::string s, const std::string& from, const std::string& to) {
    // A from that is not found fails the test but does not end it: the map comes back unchanged.
    // Without this check, a change to kSound could turn a case into a second test of the sound
    // map.
    const size_t i = s.find(from);
    EXPECT_NE(std::string::npos, i) << from;
    if (i != std::string::npos)
        s.replace(i, from.size(), to);
    return s;
}

// Joins the warnings as "line: text", one to a row, for the failure messages. An unexpected count
// then shows which warnings came, not just how many.
std::string All(const MapLint& l) {
    std::string s;
    for (const auto& w : l.warnings)
        s += std::to_string(w.nLine) + ": " + w.text + "\n";
    return s;
}

// The base line for the cases below: they expect exactly one warning after one change, which means
// something only while the unchanged map gives none.
TEST(MapLint, SoundMapHasNoWarnings) {
    const MapLint l = LintMapText(kSound);
    // Parsing is asserted first, since an empty warning list proves nothing about a map that could
    // not be read.
    ASSERT_TRUE(l.bParsed) << l.error;
    EXPECT_TRUE(l.warnings.empty()) << All(l);
    ASSERT_EQ(1u, l.plcTypes.size());
    EXPECT_EQ("T1", l.plcTypes[0]);
}

// Puts the two optional settings at the ends of their ranges: MaskWrite 0 and 1, MaxPending 1 and
// 16. The last case has no MaskWrite and kSound has neither, so leaving them out is no warning
// either. The values just outside, 0 and 17 for MaxPending, are in the next test.
TEST(MapLint, TheOptionsInRangeAreSound) {
    for (const char* opts : {"MaskWrite=\"1\" MaxPending=\"8\"", "MaskWrite=\"0\" MaxPending=\"1\"",
                             "MaxPending=\"16\""}) {
        const MapLint l = LintMapText(
            Replace(kSound, "MaxReadLen=\"100\"", std::string("MaxReadLen=\"100\" ") + opts));
        ASSERT_TRUE(l.bParsed) << l.error;
        EXPECT_TRUE(l.warnings.empty()) << opts << "\n" << All(l);
    }
}

// Makes one fault at a time in kSound and expects one warning, at the right line and with the
// right words. A single warning also means that a fault sets off no second one: eleven <A/>
// elements in a res are reported for their number, not also for the missing <Area>.
TEST(MapLint, WarnsAboutWhatBreaksAMap) {
    const struct {
        const char* name;
        std::string text;
        int32_t nLine;
        // The numbers follow from the change. MaxReadLen 300 keeps its low 8 bits, 300 - 256 = 44,
        // a usable length, so only the cut is reported; 256 leaves 0, so the warning is about
        // requests of 0 registers. Range 900 1999 shares 900 to 999 with 0 999.
        const char* warning; // a part of the one expected warning
    } cases[] = {
        {"element in another case",
         Replace(Replace(kSound, "<bitaddr ResCount", "<BitAddr ResCount"), "</bitaddr>",
                 "</BitAddr>"),
         10, "element \"BitAddr\" is ignored: the driver knows only \"bitaddr\""},
        {"attribute in another case",
         Replace(kSound, "RelReg=\"3\" BaseAddr", "RelReg=\"3\" baseaddr"), 7,
         "attribute \"baseaddr\" of <Area> is ignored: the driver knows only \"BaseAddr\""},
        {"ResCount second",
         Replace(kSound, "<wordaddr ResCount=\"1\">", "<wordaddr x=\"1\" ResCount=\"1\">"), 4,
         "\"ResCount\" is not the first attribute"},
        {"no ResCount", Replace(kSound, "<bitaddr ResCount=\"1\">", "<bitaddr>"), 10,
         "has no \"ResCount\": it takes the count in force (1)"},
        {"more children than ResCount",
         Replace(kSound, "<res Reg=\"M\">",
                 "<res Reg=\"Y\"><Area Range=\"0 1\" RelReg=\"0\"/></res><res Reg=\"M\">"),
         10, "has 2 child elements but a count of 1"},
        {"overlapping ranges", Replace(kSound, "1000 1999", "900 1999"), 7,
         "overlaps the range 0 999 at line 6; numbers 900 to 999 always take the first"},
        {"long area name", Replace(kSound, "Reg=\"M\"", "Reg=\"MARKERBIT\""), 11,
         "longer than 8 characters"},
        {"MaxReadLen 0", Replace(kSound, "MaxReadLen=\"100\"", "MaxReadLen=\"0\""), 3,
         "gives word requests of 0 registers"},
        {"MaxReadLen above 125", Replace(kSound, "MaxReadLen=\"100\"", "MaxReadLen=\"126\""), 3,
         "is above 125"},
        {"MaxReadLen cut to 8 bits", Replace(kSound, "MaxReadLen=\"100\"", "MaxReadLen=\"300\""), 3,
         "\"300\" (stored as 44): the driver keeps only the low 8 bits"},
        {"MaxReadLen 256", Replace(kSound, "MaxReadLen=\"100\"", "MaxReadLen=\"256\""), 3,
         "(stored as 0) gives word requests of 0 registers"},
        {"MaskWrite neither 0 nor 1",
         Replace(kSound, "MaxReadLen=\"100\"", "MaxReadLen=\"100\" MaskWrite=\"yes\""), 3,
         "\"MaskWrite\" \"yes\" is taken as 0: only 1 (on) and 0 (off) are meant"},
        {"MaxPending 0",
         Replace(kSound, "MaxReadLen=\"100\"", "MaxReadLen=\"100\" MaxPending=\"0\""), 3,
         "\"MaxPending\" \"0\" is taken as 1: one request at a time"},
        {"MaxPending negative",
         Replace(kSound, "MaxReadLen=\"100\"", "MaxReadLen=\"100\" MaxPending=\"-1\""), 3,
         "\"MaxPending\" \"-1\" is taken as 1: one request at a time"},
        {"MaxPending above 16",
         Replace(kSound, "MaxReadLen=\"100\"", "MaxReadLen=\"100\" MaxPending=\"17\""), 3,
         "\"MaxPending\" \"17\" is held to 16"},
        {"res over 10 ranges",
         Replace(kSound, "<res Reg=\"M\"><Area Range=\"0 99\" RelReg=\"0\" BaseAddr=\"0\"/>",
                 "<res Reg=\"M\"><A/><A/><A/><A/><A/><A/><A/><A/><A/><A/><A/>"),
         11, "has 11 child elements; at most 10 ranges"},
        {"res without Area",
         Replace(kSound, "<res Reg=\"M\"><Area Range=\"0 99\" RelReg=\"0\" BaseAddr=\"0\"/></res>",
                 "<res Reg=\"M\"/>"),
         11, "has no <Area>: only address number 0 translates, and as the last area"},
        {"area defined twice",
         Replace(kSound, "<bitaddr ResCount=\"1\">\n      <res Reg=\"M\">",
                 "<bitaddr ResCount=\"2\">\n      <res Reg=\"M\"><Area Range=\"0 9\" "
                 "RelReg=\"0\"/></res><res Reg=\"M\">"),
         11, "area \"M\" is defined again"},
        {"ResCount 0", Replace(kSound, "<bitaddr ResCount=\"1\">", "<bitaddr ResCount=\"0\">"), 10,
         "has a count of 0"},
        {"empty known attribute",
         Replace(kSound, "BaseAddr=\"0\" AreaType", "BaseAddr=\"\" AreaType"), 6,
         "attribute \"BaseAddr\" of <Area> has an empty value"},
    };
    for (const auto& c : cases) {
        const MapLint l = LintMapText(c.text);
        ASSERT_TRUE(l.bParsed) << c.name << ": " << l.error;
        // Asserted, not just expected, because warnings[0] below must exist. The first case with
        // another count ends the test, and its name and full warning list are in the message.
        ASSERT_EQ(1u, l.warnings.size()) << c.name << "\n" << All(l);
        EXPECT_EQ(c.nLine, l.warnings[0].nLine) << c.name;
        // Compares a part of the text only, so the wording around it may change without touching
        // the table.
        EXPECT_NE(std::string::npos, l.warnings[0].text.find(c.warning)) << c.name << "\n"
                                                                         << All(l);
    }
}

TEST(MapLint, WarnsAboutRangesTheDriverCannotUse) {
    // Must equal the area in kSound character for character, or Replace finds nothing and fails
    // the case.
    const std::string kM = "<Area Range=\"0 99\" RelReg=\"0\" BaseAddr=\"0\"/>"; // line 11
    const struct {
        const char* name;
        std::string text;
        int32_t nLine;
        // For the bit area at BaseAddr 100 over registers, the expected text does the division:
        // 100 = 6 x 16 + 4, hence bit 4 of register 6.
        const char* warning;
    } cases[] = {
        {"no RelReg", Replace(kSound, "RelReg=\"3\" ", ""), 7,
         "area \"D\": <Area> without \"RelReg\": the driver reads and writes nothing"},
        {"unknown RelReg", Replace(kSound, "RelReg=\"3\"", "RelReg=\"2\""), 7,
         "\"RelReg\" \"2\" is not an area letter the driver knows (0, 1, 3, 4, 5, 6, F, G, H, R)"},
        {"RelReg in small letters", Replace(kSound, "RelReg=\"3\"", "RelReg=\"r\""), 7,
         "did you mean \"R\"?"},
        {"RelReg of two characters", Replace(kSound, "RelReg=\"3\"", "RelReg=\"4X\""), 7,
         "\"RelReg\" \"4X\": the driver takes only its first character, \"4\""},
        {"no Range", Replace(kSound, kM, "<Area RelReg=\"0\" BaseAddr=\"0\"/>"), 11,
         "area \"M\": <Area> without \"Range\": it holds only the number 0"},
        {"Range without a blank", Replace(kSound, "Range=\"0 99\"", "Range=\"99\""), 11,
         "\"Range\" \"99\" has no blank and so no last number: it holds 99 only"},
        {"Range upside down", Replace(kSound, "Range=\"0 99\"", "Range=\"99 0\""), 11,
         "range 99 0 holds no number (first above last)"},
        {"hexadecimal with a capital X",
         Replace(kSound, kM,
                 "<Area Range=\"0 99\" RelReg=\"0\" "
                 "BaseAddr=\"0X10\"/>"),
         11, "\"BaseAddr\" \"0X10\" is read as 0: only a small x marks a hexadecimal value"},
        {"bit area over registers off a register",
         Replace(kSound, kM,
                 "<Area Range=\"0 99\" "
                 "RelReg=\"4\" "
                 "BaseAddr=\"100\"/>"),
         11,
         "\"BaseAddr\" 100 is not a multiple of 16: in a bit area over registers it counts bits "
         "(register x 16 + bit), so the first number of the range is bit 4 of register 6"},
        {"bits of a word-only area", Replace(kSound, "RelReg=\"0\"", "RelReg=\"6\""), 11,
         "no X tag of this range can be read: the driver reads no single bits (X) from area 6"},
        {"words of a bit-only area", Replace(kSound, "RelReg=\"3\"", "RelReg=\"F\""), 7,
         "no W tag of this range can be read: the driver reads area F (coils (further area)) only "
         "bit by bit"},
    };
    for (const auto& c : cases) {
        const MapLint l = LintMapText(c.text);
        ASSERT_TRUE(l.bParsed) << c.name << ": " << l.error;
        // One warning exactly, as in the test above: a range with an unusable attribute must not
        // be reported a second time for what follows from it.
        ASSERT_EQ(1u, l.warnings.size()) << c.name << "\n" << All(l);
        EXPECT_EQ(c.nLine, l.warnings[0].nLine) << c.name;
        EXPECT_NE(std::string::npos, l.warnings[0].text.find(c.warning)) << c.name << "\n"
                                                                         << All(l);
    }
}

// The limits of the "not a multiple of 16" warning: three bit areas that look close to the faulty
// one above and must stay silent.
TEST(MapLint, BitAreaOverRegistersThatCountsWholeRegisters) {
    const std::string kM = "<Area Range=\"0 99\" RelReg=\"0\" BaseAddr=\"0\"/>";
    // a multiple of 16 is register x 16: no warning
    MapLint l =
        LintMapText(Replace(kSound, kM, "<Area Range=\"0 99\" RelReg=\"4\" BaseAddr=\"0x640\"/>"));
    // 0x640 is 1600 = 100 x 16 + 0, so the range starts at bit 0 of register 100. The small x
    // matters: with a capital one the value would be read as 0.
    EXPECT_TRUE(l.warnings.empty()) << All(l);
    // a bit area over coils counts coils: any base
    l = LintMapText(Replace(kSound, kM, "<Area Range=\"0 99\" RelReg=\"0\" BaseAddr=\"7\"/>"));
    // The same 7 over registers would be bit 7 of register 0; over area 0 it is simply the coil to
    // start from.
    EXPECT_TRUE(l.warnings.empty()) << All(l);
    // address calculation mode 2 takes the host number as the address: the base plays no part
    l = LintMapText(Replace(Replace(kSound, kM,
                                    "<Area Range=\"0 99\" RelReg=\"4\" "
                                    "BaseAddr=\"7\"/>"),
                            "AddrCalcuMode=\"0\"", "AddrCalcuMode=\"2\""));
    // Area 4 and base 7 would give the warning in mode 0. Only the mode differs, which shows that
    // the check looks at the <plc> above the area as well.
    EXPECT_TRUE(l.warnings.empty()) << All(l);
}

TEST(MapLint, TypeTwiceAndInheritedSettings) {
    const std::string text = R"(<m>
<plc plctype="A" MaxReadLen="60"><wordaddr ResCount="1"><res Reg="D"><Area Range="0 9" RelReg="4"/></res></wordaddr></plc>
<plc plctype="B"><wordaddr ResCount="1"><res Reg="D"><Area Range="0 9" RelReg="4"/></res></wordaddr></plc>
<plc plctype="A"><wordaddr ResCount="1"><res Reg="D"><Area Range="0 9" RelReg="4"/></res></wordaddr></plc>
</m>)";
    const MapLint l = LintMapText(text);
    ASSERT_TRUE(l.bParsed) << l.error;
    // The list keeps the order of the file and the repeated name: it is not a set.
    EXPECT_EQ((std::vector<std::string>{"A", "B", "A"}), l.plcTypes);
    // The second A sets no MaxReadLen either, but gets only the warning about its repeated name.
    ASSERT_EQ(2u, l.warnings.size()) << All(l);
    EXPECT_EQ(3, l.warnings[0].nLine);
    EXPECT_NE(std::string::npos,
              l.warnings[0].text.find("plc \"B\" does not set \"MaxReadLen\" and inherits \"60\" "
                                      "from plc \"A\" at line 2"))
        << All(l);
    EXPECT_EQ(4, l.warnings[1].nLine);
    EXPECT_NE(std::string::npos,
              l.warnings[1].text.find("plc \"A\" appears again (first at line 2)"))
        << All(l);
}

TEST(MapLint, ReadsLikeTheDriver) {
    // a "plc" after the root element becomes the root's child; comments and CDATA are skipped
    const std::string text = "<?xml version=\"1.0\"?>\n<!-- c <plc> -->\n<root/>\n"
                             "<plc plctype=\"Late\"><![CDATA[<plc plctype=\"No\">]]></plc>\n";
    const MapLint l = LintMapText(text);
    ASSERT_TRUE(l.bParsed) << l.error;
    // Comparing the whole list also shows that neither the plc in the comment nor "No" in the
    // CDATA section was taken for a type.
    EXPECT_EQ((std::vector<std::string>{"Late"}), l.plcTypes);
    // entities in values are decoded before comparison
    const MapLint e = LintMapText("<r><plc plctype=\"A&amp;B\"/></r>");
    ASSERT_TRUE(e.bParsed) << e.error;
    EXPECT_EQ((std::vector<std::string>{"A&B"}), e.plcTypes);
}

// A text that cannot be parsed gives an error with its place and no parsed map. The cases cover a
// wrong end tag, an unquoted value, a text with no element and files that end too early.
TEST(MapLint, NotWellFormedSaysWhere) {
    const struct {
        const char* text;
        int32_t nLine;
        // Column counted from 1. It is the start of what is wrong where there is such a place: the
        // A of plctype=A is the 14th character of its line, and a value cut short is reported at
        // its opening quote, also 14. Where something is missing at the end it is one past the
        // last character: "<plc>" has 5, so 6.
        int32_t nColumn;
        const char* error;
    } cases[] = {
        {"<r>\n<plc>\n</r>", 3, 1, "end tag </r> does not close the open element <plc>"},
        {"<r>\n<plc plctype=A/>\n</r>", 2, 14, "without quotes"},
        {"<r>\n<plc>", 2, 6, "not closed: the file ends before its end tag"},
        {"<!-- only a comment -->", 1, 24, "no element"},
        {"<r>\n<!-- open", 2, 1, "unterminated comment"},
        // a file cut short inside a tag, or inside a value
        {"<r>\n<plc plctype=\"x\">\n  <wordaddr", 3, 12, "the file ends inside <wordaddr>"},
        {"<r>\n<plc plctype=\"x", 2, 14, "the file ends inside <plc>: it is cut short"},
    };
    for (const auto& c : cases) {
        const MapLint l = LintMapText(c.text);
        // Expectations only, so that one wrong place does not hide the cases after it.
        EXPECT_FALSE(l.bParsed) << c.text;
        EXPECT_EQ(c.nLine, l.nErrorLine) << c.text;
        EXPECT_EQ(c.nColumn, l.nErrorColumn) << c.text;
        EXPECT_NE(std::string::npos, l.error.find(c.error)) << c.text << ": " << l.error;
    }
}

} // namespace

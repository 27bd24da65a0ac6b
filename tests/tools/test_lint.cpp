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
    const size_t i = s.find(from);
    EXPECT_NE(std::string::npos, i) << from;
    if (i != std::string::npos)
        s.replace(i, from.size(), to);
    return s;
}

std::string All(const MapLint& l) {
    std::string s;
    for (const auto& w : l.warnings)
        s += std::to_string(w.nLine) + ": " + w.text + "\n";
    return s;
}

TEST(MapLint, SoundMapHasNoWarnings) {
    const MapLint l = LintMapText(kSound);
    ASSERT_TRUE(l.bParsed) << l.error;
    EXPECT_TRUE(l.warnings.empty()) << All(l);
    ASSERT_EQ(1u, l.plcTypes.size());
    EXPECT_EQ("T1", l.plcTypes[0]);
}

TEST(MapLint, WarnsAboutWhatBreaksAMap) {
    const struct {
        const char* name;
        std::string text;
        int32_t nLine;
        const char* warning; // a part of the one expected warning
    } cases[] = {
        {"element in another case",
         Replace(Replace(kSound, "<bitaddr ResCount", "<BitAddr ResCount"), "</bitaddr>",
                 "</BitAddr>"),
         10, "element \"BitAddr\" is ignored: the driver knows only \"bitaddr\""},
        {"attribute in another case", Replace(kSound, "RelReg=\"3\"", "relreg=\"3\""), 7,
         "attribute \"relreg\" of <Area> is ignored: the driver knows only \"RelReg\""},
        {"ResCount second",
         Replace(kSound, "<wordaddr ResCount=\"1\">", "<wordaddr x=\"1\" ResCount=\"1\">"), 4,
         "\"ResCount\" is not the first attribute"},
        {"no ResCount", Replace(kSound, "<bitaddr ResCount=\"1\">", "<bitaddr>"), 10,
         "has no \"ResCount\": it takes the count in force (1)"},
        {"more children than ResCount",
         Replace(kSound, "<res Reg=\"M\">",
                 "<res Reg=\"Y\"><Area Range=\"0 1\"/></res><res Reg=\"M\">"),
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
                 "<bitaddr ResCount=\"2\">\n      <res Reg=\"M\"><Area/></res><res Reg=\"M\">"),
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
        ASSERT_EQ(1u, l.warnings.size()) << c.name << "\n" << All(l);
        EXPECT_EQ(c.nLine, l.warnings[0].nLine) << c.name;
        EXPECT_NE(std::string::npos, l.warnings[0].text.find(c.warning)) << c.name << "\n"
                                                                         << All(l);
    }
}

TEST(MapLint, TypeTwiceAndInheritedSettings) {
    const std::string text = R"(<m>
<plc plctype="A" MaxReadLen="60"><wordaddr ResCount="1"><res Reg="D"><Area Range="0 9"/></res></wordaddr></plc>
<plc plctype="B"><wordaddr ResCount="1"><res Reg="D"><Area Range="0 9"/></res></wordaddr></plc>
<plc plctype="A"><wordaddr ResCount="1"><res Reg="D"><Area Range="0 9"/></res></wordaddr></plc>
</m>)";
    const MapLint l = LintMapText(text);
    ASSERT_TRUE(l.bParsed) << l.error;
    EXPECT_EQ((std::vector<std::string>{"A", "B", "A"}), l.plcTypes);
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
    EXPECT_EQ((std::vector<std::string>{"Late"}), l.plcTypes);
    // entities in values are decoded before comparison
    const MapLint e = LintMapText("<r><plc plctype=\"A&amp;B\"/></r>");
    ASSERT_TRUE(e.bParsed) << e.error;
    EXPECT_EQ((std::vector<std::string>{"A&B"}), e.plcTypes);
}

TEST(MapLint, NotWellFormedSaysWhere) {
    const struct {
        const char* text;
        int32_t nLine;
        const char* error;
    } cases[] = {
        {"<r>\n<plc>\n</r>", 3, "does not close"},
        {"<r>\n<plc plctype=A/>\n</r>", 2, "without quotes"},
        {"<r>\n<plc>", 2, "not closed"},
        {"<!-- only a comment -->", 1, "no element"},
        {"<r>\n<!-- open", 2, "unterminated comment"},
    };
    for (const auto& c : cases) {
        const MapLint l = LintMapText(c.text);
        EXPECT_FALSE(l.bParsed) << c.text;
        EXPECT_EQ(c.nLine, l.nErrorLine) << c.text;
        EXPECT_NE(std::string::npos, l.error.find(c.error)) << c.text << ": " << l.error;
    }
}

} // namespace

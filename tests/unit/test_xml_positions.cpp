// Positions in the loaded text: the line and column of every element's and attribute's name,
// and where a failed parse stopped, after line feeds, carriage returns and both, tabs, bytes of
// multi-byte characters, and the constructs that the parser passes over or decodes in place.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_xml_support.h"
#include "tests/support/xorshift.h"
#include "xml/xml.h"

namespace {

using xmltest::Escape;
using xmltest::Parsed;

std::string Pos(int32_t nLine, int32_t nColumn) {
    return std::to_string(nLine) + ":" + std::to_string(nColumn);
}

// "name@line:col" of every element in document order, each followed by its attributes
// ".name@line:col"; the cursor is walked as the loader walks it and left on the root.
std::string Positions(XmlDoc* doc) {
    std::string s;
    auto visit = [&] {
        int32_t nLine = -1, nColumn = -1;
        const int32_t rc = GetElemPos(doc, &nLine, &nColumn);
        s += (s.empty() ? "" : " ") + std::string(GetElemName(doc) ? GetElemName(doc) : "?") + "@" +
             (rc == 0 ? Pos(nLine, nColumn) : "none");
        if (rc != 0) {
            EXPECT_EQ("0:0", Pos(nLine, nColumn));
        }
        for (const XmlAttr* a = GetFirstAttr(doc); a; a = a->pNext) {
            const int32_t rcAttr = GetAttrPos(doc, a, &nLine, &nColumn);
            s += std::string(" .") + a->szName + "@" + (rcAttr == 0 ? Pos(nLine, nColumn) : "none");
        }
    };
    EXPECT_EQ(0, GotoRoot(doc));
    visit();
    int32_t nDepth = 0;
    bool bDown = true;
    for (;;) {
        if (bDown && GotoFirstChild(doc) == 0) {
            ++nDepth;
            visit();
            continue;
        }
        if (nDepth == 0)
            break;
        if (GotoNextSibling(doc) == 0) {
            bDown = true;
            visit();
            continue;
        }
        EXPECT_EQ(0, GotoParent(doc));
        --nDepth;
        bDown = false;
    }
    return s;
}

std::string ErrorPos(XmlDoc* doc) {
    int32_t nLine = -1, nColumn = -1;
    const int32_t code = doc->nErrCode;
    const int32_t rc = GetErrorPos(doc, &nLine, &nColumn);
    EXPECT_EQ(code, doc->nErrCode) << "GetErrorPos leaves the code";
    if (rc != 0) {
        EXPECT_EQ("0:0", Pos(nLine, nColumn));
        return "none";
    }
    return Pos(nLine, nColumn);
}

TEST(XmlPositions, NamesAfterEveryKindOfLineEndAndConstruct) {
    const struct {
        const char* text;
        const char* positions;
    } cases[] = {
        // line feed, carriage return and line feed, tab, a carriage return alone
        {"<r>\n  <a x=\"1\"/>\r\n\t<b/>\r<c/></r>", "r@1:2 a@2:4 .x@2:6 b@3:3 c@4:2"},
        {"\t\t<r\t\ta=\"1\"\tbb='2'/>", "r@1:4 .a@1:7 .bb@1:13"},
        // a byte of a multi-byte character is a column
        {"<r><\xC3\xA9l/><b/></r>", "r@1:2 \xC3\xA9l@1:5 b@1:11"},
        // after a comment, a declaration and a document type of several lines
        {"<!-- a\nb\r\nc -->\n<r/>", "r@4:2"},
        {"<?xml version=\"1.0\"\n  encoding='x'?>\n<r/>", "r@3:2"},
        {"<?xml version=\"1.0\"\nfoo\rbar?>\n<r/>", "r@4:2"},
        {"<!DOCTYPE r\n[\r\n]>\n<r/>", "r@4:2"},
        // after text runs with line ends and references, decoded in place
        {"<r>t&amp;\nu\r\nv<c/>w\n</r>\n<s/>", "r@1:2 c@3:3 s@5:2"},
        // after values with line ends, references, and a decoded line feed that ends no line
        {"<r a=\"x&#xA;&amp;\ny\"\n b=\"2\"><c/></r>", "r@1:2 .a@1:4 .b@3:2 c@3:9"},
        {"<r a='&#xD;&#xA;'><c/></r>", "r@1:2 .a@1:4 c@1:20"},
        // a UTF-8 byte-order mark before the first element: passed over, the count starting
        // behind it
        {"\xEF\xBB\xBF<r/>", "r@1:2"},
        // names ended by a line end, which the parser then overwrites with a NUL
        {"<r\nx=\"1\"\r\n><a\r/><b\r\n/></r>", "r@1:2 .x@2:1 a@3:3 b@4:4"},
        {"<r x\n=\n\"1\" y\r=\r'2'/>", "r@1:2 .x@1:4 .y@3:5"},
        // a carriage return at the end of a value, a line feed after its quote: two line ends
        {"<r a=\"1\r\"\n><c/></r>", "r@1:2 .a@1:4 c@3:3"},
        // unquoted and empty values are passed over, not stored
        {"<r a=x\nb=\"\"\nc='3'/>", "r@1:2 .c@3:1"},
        // a later element at the top level, and a repeated attribute whose first place stays
        {"<r a=\"1\"/>\n\n<s/>\n<t a=\"1\" b=\"2\"\na=\"3\"/>",
         "r@1:2 .a@1:4 s@3:2 t@4:2 .a@4:4 .b@4:10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Escape(c.text));
        Parsed p(c.text);
        ASSERT_EQ(0, p.rc) << p.doc->nErrCode;
        EXPECT_EQ(c.positions, Positions(p.doc));
        EXPECT_EQ("none", ErrorPos(p.doc)); // no failure
    }
}

TEST(XmlPositions, WhereAFailedParseStopped) {
    std::string deep = "<r>";
    for (int i = 0; i < 300; ++i)
        deep += "<a>";
    const struct {
        std::string text;
        int32_t code;
        const char* where;
        const char* positions; // what was built before the failure
    } cases[] = {
        {"<r><a></b></r>", kXmlErrContent, "1:7", "r@1:2 a@1:5"},
        {"<r></r >", kXmlErrEndTag, "1:4", "r@1:2"},
        {"<r/ >", kXmlErrSlash, "1:3", "r@1:2"},
        {"<r\n  ", kXmlErrOpenTag, "2:3", "r@1:2"},
        {"<r", kXmlErrNameAtEnd, "1:3", "r@1:2"},
        {"<r a=x1 b", kXmlErrElement, "1:10", "r@1:2"},
        {"<r a\n=\r\n", kXmlErrElement, "3:1", "r@1:2"},
        {"<r 1=\"x\"/>", kXmlErrElement, "1:4", "r@1:2"},
        {"<?xml version\n?>", kXmlErrAttr, "2:1", "?@none"},
        {"<r>\n<a>\n", kXmlErrContent, "3:1", "r@1:2 a@2:2"},
        {"<r>&#x4", kXmlErrContent, "1:8", "r@1:2"},
        {"<r>\n<!-- never\nclosed", kXmlErrContent, "3:7", "r@1:2"},
        {"<r><?xml ve", kXmlErrContent, "1:12", "r@1:2"},
        {"<r>\r\n <a\r\n  b", kXmlErrContent, "3:4", "r@1:2 a@2:3"},
        {deep, kXmlErrTooDeep, "1:769", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Escape(c.text.c_str()));
        Parsed p(c.text);
        EXPECT_EQ(1, p.rc);
        EXPECT_EQ(c.code, p.doc->nErrCode);
        EXPECT_EQ(c.where, ErrorPos(p.doc));
        if (c.positions) {
            EXPECT_EQ(c.positions, Positions(p.doc));
        }
    }
    // A parse that stops without failing has no place of failure; nor has a file not read.
    Parsed stop("x1<r/>");
    EXPECT_EQ(0, stop.rc);
    EXPECT_EQ("none", ErrorPos(stop.doc));
    XmlDoc* doc = InitXml();
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(1, LoadXmlFile(doc, "no such file.xml"));
    EXPECT_EQ("none", ErrorPos(doc));
    EXPECT_EQ(0, FreeXml(doc));
}

// Names whose places are not in the loaded text: a caller's text, copied; names made by the
// editing operations; the unnamed root; and the first text of a document loaded twice.
TEST(XmlPositions, UnknownPlaces) {
    XmlDoc* doc = InitXml();
    ASSERT_NE(nullptr, doc);
    int32_t nLine = -1, nColumn = -1;
    EXPECT_EQ(1, GetElemPos(doc, &nLine, &nColumn)); // the unnamed root
    EXPECT_EQ("0:0", Pos(nLine, nColumn));
    EXPECT_EQ(0, doc->nErrCode);
    std::string mine = "<r a=\"1\"><b/></r>";
    ASSERT_EQ(0, ParseXmlText(doc, &mine[0]));
    EXPECT_EQ("r@none .a@none b@none", Positions(doc));
    EXPECT_EQ(0, FreeXml(doc));

    Parsed p("<r a=\"1\">\n<b/></r>");
    ASSERT_EQ(0, p.rc);
    ASSERT_EQ(0, GotoFirstChild(p.doc));
    ASSERT_EQ(0, AddChildElem(p.doc, "c", 1, nullptr, 0));
    ASSERT_EQ(0, SetElemAttr(p.doc, "k", 1, "v", 1));
    EXPECT_EQ("r@1:2 .a@1:4 b@2:2 .k@none c@none", Positions(p.doc));

    p.doc->pCurrent = nullptr;
    EXPECT_EQ(1, GetElemPos(p.doc, &nLine, &nColumn));
    EXPECT_EQ(kXmlErrArg, p.doc->nErrCode);
    EXPECT_EQ(1, GetAttrPos(p.doc, nullptr, &nLine, &nColumn));
    EXPECT_EQ(kXmlErrArg, p.doc->nErrCode);
    EXPECT_EQ(1, GetElemPos(nullptr, &nLine, &nColumn));
    EXPECT_EQ(1, GetErrorPos(nullptr, nullptr, nullptr));
    p.doc->pCurrent = p.doc->pRoot;

    // A second load: the places of its text are known, those of the first text no more.
    const char* pszPath = "test_xml_positions.tmp";
    FILE* f = std::fopen(pszPath, "wb");
    ASSERT_NE(nullptr, f);
    std::fputs("\n\n<s/>", f);
    std::fclose(f);
    ASSERT_EQ(0, GotoRoot(p.doc));
    EXPECT_EQ(0, LoadXmlFile(p.doc, pszPath));
    std::remove(pszPath);
    EXPECT_EQ("r@none .a@none b@none .k@none c@none s@3:2", Positions(p.doc));
}

// Documents of random shape, several kilobytes long, with every kind of line end in white
// space, values, runs, comments and markup that the parser passes over: every name's place is
// the one that a plain count over the original text gives.
TEST(XmlPositions, RandomDocumentsAgainstACountOverTheText) {
    struct Place {
        size_t nOffset;
        std::string name;
        bool bAttr;
    };
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        XorShift32 rnd{seed * 2654435761u};
        std::string s;
        std::vector<Place> places;
        auto pick = [&](std::initializer_list<const char*> items) {
            const uint32_t i = rnd.Below(uint32_t(items.size()));
            return std::string(items.begin()[i]);
        };
        auto space = [&](bool bNone) {
            std::string w;
            const uint32_t n = rnd.Below(4) + (bNone ? 0 : 1);
            for (uint32_t i = 0; i < n; ++i)
                w += pick({" ", "\t", "\n", "\r", "\r\n", "\n\r", "  "});
            return w;
        };
        auto run = [&](const char* pszQuote) {
            std::string r;
            const uint32_t n = rnd.Below(6) + 1;
            for (uint32_t i = 0; i < n; ++i) {
                std::string piece =
                    pick({"ab", "&amp;", "&#xA;", "\n", "\r\n", "\r", "&lt;", "x y"});
                if (pszQuote[0] == '"' && piece == "x y")
                    piece = "'";
                r += piece;
            }
            return r;
        };
        int nElements = 0;
        auto element = [&](auto&& self, int nDepth) -> void {
            const std::string name = "e" + std::to_string(nElements++);
            s += "<";
            places.push_back({s.size(), name, false});
            s += name;
            const uint32_t nAttrs = rnd.Below(4);
            for (uint32_t a = 0; a < nAttrs; ++a) {
                s += space(false);
                const std::string an = "a" + std::to_string(a);
                places.push_back({s.size(), an, true});
                const char* q = rnd.Below(2) ? "\"" : "'";
                s += an + space(true) + "=" + space(true) + q + run(q) + q;
            }
            s += space(true);
            if (nDepth > 4 || rnd.Below(3) == 0) {
                s += "/>";
                return;
            }
            s += ">";
            const uint32_t nParts = rnd.Below(5);
            for (uint32_t i = 0; i < nParts; ++i) {
                s += space(true);
                switch (rnd.Below(4)) {
                    case 0:
                        s += "t" + run("<"); // a run begins with no white space
                        break;
                    case 1:
                        s += "<!--" + run("<") + "-->";
                        break;
                    default:
                        self(self, nDepth + 1);
                        break;
                }
            }
            s += space(true) + "</" + name + ">";
        };
        if (rnd.Below(2))
            s += "<?xml version=\"1.0\"" + space(false) + "encoding='UTF-8'?>";
        s += space(true) + "<!DOCTYPE r" + space(false) + "[" + space(true) + "]>" + space(true);
        while (s.size() < 3000)
            element(element, 0);
        s += space(true);

        std::string expected;
        for (const Place& pl : places) {
            int32_t nLine = 1;
            size_t nLineStart = 0;
            for (size_t i = 0; i < pl.nOffset; ++i) {
                if (s[i] == '\n' || (s[i] == '\r' && s[i + 1] != '\n')) {
                    ++nLine;
                    nLineStart = i + 1;
                }
            }
            expected += (expected.empty() ? "" : " ") + std::string(pl.bAttr ? "." : "") + pl.name +
                        "@" + Pos(nLine, int32_t(pl.nOffset - nLineStart + 1));
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + Escape(s.c_str()));
        Parsed p(s);
        ASSERT_EQ(0, p.rc) << p.doc->nErrCode;
        EXPECT_EQ(expected, Positions(p.doc));
    }
}

} // namespace

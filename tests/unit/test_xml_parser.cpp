// The grammar: a table of small documents with the tree, the code, the cursor and the counters
// that each leaves, the declaration values, the end tag buffer, and the nesting bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_xml_support.h"
#include "xml/xml.h"
#include "xml/nodes.h"
#include "xml/pool.h"

namespace {

using xmltest::CursorName;
using xmltest::DumpDoc;
using xmltest::Parsed;

constexpr int32_t kAny = -1; // counter not checked

struct DocCase {
    const char* text;
    int32_t rc;
    int32_t code;
    const char* tree;   // as Dump writes it
    const char* cursor; // element under the cursor afterwards
    int32_t line;
    int32_t column;
};

void RunCases(const DocCase* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const DocCase& c = cases[i];
        SCOPED_TRACE(xmltest::Escape(c.text));
        Parsed p(c.text);
        ASSERT_NE(nullptr, p.doc);
        EXPECT_EQ(c.rc, p.rc);
        EXPECT_EQ(c.code, p.doc->nErrCode);
        EXPECT_EQ(c.tree, DumpDoc(p.doc));
        EXPECT_EQ(c.cursor, CursorName(p.doc));
        if (c.line != kAny) {
            EXPECT_EQ(c.line, p.doc->nLine);
        }
        if (c.column != kAny) {
            EXPECT_EQ(c.column, p.doc->nColumn);
        }
    }
}

TEST(XmlParse, DeclarationCommentsAndSkippedConstructs) {
    const DocCase cases[] = {
        // Declarations. Columns: "<?xml" 5, spaces, keyword names, "=", the opening quote,
        // passed-over bytes and ">"; quoted values are not counted.
        {"<?XML VERSION=\"1.0\" ENCODING=\"UTF-8\" STANDALONE=\"yes\"?><r/>", 0, 0, "r", "r", 0,
         44},
        {"<?xml version?><r/>", 1, 14, "?", "?", 0, 13},
        {"<?xml version= ", 1, 14, "?", "?", 0, 15},
        {"<?xml =\"1\"?><r/>", 0, 0, "r", "r", 0, kAny},  // no keyword: passed over
        {"<?xml version=\"1.0\"", 0, 0, "?", "?", 0, 15}, // ends inside: stops, no failure
        {"<?xml", 0, 0, "?", "?", 0, 5},
        {"<?xml version=\"1.0\" encoding=\"x\"?>", 0, 0, "?", "?", 0, kAny},
        // Only white space, comments and a declaration: the root stays unnamed.
        {"  \n<?xml version='1.0'?>\n<!-- c -->\n", 0, 0, "?", "?", 3, 23},
        {" \r\n\t", 0, 0, "?", "?", 1, 1},

        // Comments and skipped constructs, closed and unclosed, outside and inside elements.
        {"<!-- a --><r/>", 0, 0, "r", "r", 0, 7},
        {"<!-- a -- b --><r/>", 0, 0, "r", "r", 0, kAny},
        {"<r/><!-- never closed", 0, 0, "r", "r", 0, 7},
        {"<r><!-- never closed", 1, 21, "r", "r", 0, 6},
        {"<r>a<!-- x -->b</r>", 0, 0, "r\"b\"", "r", 0, 10},
        {"<?pi data?><r/>", 0, 0, "r", "r", 0, 14},
        {"</x><r/>", 0, 0, "r", "r", 0, 7}, // an end tag outside content is skipped
        {"<!DOCTYPE r><r/>", 0, 0, "r", "r", 0, 15},
        // The first ">" ends a skipped construct; the "]" after it is text outside any element
        // whose second byte cannot begin a name, so the parse stops there, successfully.
        {"<!DOCTYPE r [<!ENTITY x \"y\">]><r/>", 0, 0, "?", "?", 0, 28},
        {"<r/><!DOCTYPE", 0, 0, "r", "r", 0, 12},
        {"<r><!DOCTYPE", 1, 21, "r", "r", 0, 11},
        {"<r><?pi x?></r>", 0, 0, "r", "r", 0, kAny},
        {"<r><![CDATA[a>b]]></r>", 0, 0, "r\"b]]>\"", "r", 0, 17},
        {"<r><![CDATA[a", 1, 21, "r", "r", 0, kAny},
        {"<r><?xml version=\"9\"?></r>", 0, 0, "r", "r", 0, kAny},

        // Text outside any element: code 16 when its second byte can begin a name, else a stop.
        {"<r/>text", 1, 16, "r", "r", 0, 3},
        {"<r/>x1", 0, 0, "r", "r", 0, 3},
        {"x1<r/>", 0, 0, "?", "?", 0, 0},
        // A UTF-8 byte-order mark at the start is passed over; anywhere else, or cut short, it
        // is text whose second byte can begin a name.
        {"\xEF\xBB\xBF<r/>", 0, 0, "r", "r", 0, 3},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<r/>", 0, 0, "r", "r", 1, kAny},
        {"\xEF\xBB\xBF", 1, 5, "?", "?", 0, 0},
        {"\xEF\xBB<r/>", 1, 16, "?", "?", 0, 0},
        {" \xEF\xBB\xBF<r/>", 1, 16, "?", "?", 0, 1},
        {"<r/>\xEF\xBB\xBF", 1, 16, "r", "r", 0, 3},
        {"<", 0, 0, "?", "?", 0, 1},
        {"<1>", 0, 0, "?", "?", 0, 3},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(XmlParse, ElementsAndEndTags) {
    const DocCase cases[] = {
        {"<r/>", 0, 0, "r", "r", 0, 3},
        {"<r></r>", 0, 0, "r", "r", 0, 6},
        {"<r><a/><b x=\"1\"/></r>", 0, 0, "r(a b[x=1])", "r", 0, 16},
        {"<r>\n  <a x=\"1\"/>\r\n</r>", 0, 0, "r(a[x=1])", "r", 2, 4},
        {"<r>\n<a>\n<b/>\n</a>\n</r>\n", 0, 0, "r(a(b))", "r", 5, kAny},
        {"<_a-b.c:d1/>", 0, 0, "_a-b.c:d1", "_a-b.c:d1", 0, 11},
        {"<\xC3\xA9t\xC3\xA9/>", 0, 0, "\\xC3\\xA9t\\xC3\\xA9", "\xC3\xA9t\xC3\xA9", 0, 7},
        {"<r><r><r/></r></r>", 0, 0, "r(r(r))", "r", 0, kAny},

        // A second element at the top level becomes the root's last child.
        {"<r><a/></r><s><t/></s>", 0, 0, "r(a s(t))", "r", 0, kAny},
        {"<r/><s/><t>x</t>", 0, 0, "r(s t\"x\")", "r", 0, kAny},

        // End tags.
        {"<r>", 1, 21, "r", "r", 0, 2},
        {"<r>\n", 1, 21, "r", "r", 1, 2},
        {"<r>text", 1, 21, "r\"text\"", "r", 0, 2},
        {"<r></r", 1, 20, "r", "r", 0, 2},
        {"<r></r >", 1, 20, "r", "r", 0, 2},
        {"<r></x>", 1, 20, "r", "r", 0, 2},
        {"<r></R>", 1, 20, "r", "r", 0, 2},
        {"<r></rr>", 1, 20, "r", "r", 0, 2},
        {"<r><a></b></r>", 1, 21, "r(a)", "a", 0, 4},
        {"<r><a></a ></r>", 1, 21, "r(a)", "a", 0, 4},
        {"<r><a><b></b>", 1, 21, "r(a(b))", "a", 0, kAny},
        {"<r></r></r>", 0, 0, "r", "r", 0, kAny}, // the stray end tag is skipped

        // Start tags.
        {"<r", 1, 17, "r", "r", 0, 1},
        {"<r ", 1, 18, "r", "r", 0, 2},
        {"<r\n\t", 1, 18, "r", "r", 1, 2},
        {"<r/ >", 1, 19, "r", "r", 0, 2},
        {"<r/", 1, 19, "r", "r", 0, 2},
        {"<r a=\"1\"", 1, 16, "r", "r", 0, 5},
        {"<r a>", 1, 16, "r", "r", 0, 3},
        {"<r a=", 1, 16, "r", "r", 0, 4},
        {"<r 1=\"x\"/>", 1, 16, "r", "r", 0, 2},
        {"<r><a b></a></r>", 1, 21, "r(a)", "a", 0, kAny},
        {"<r><a", 1, 21, "r(a)", "a", 0, kAny},
        {"<r a=\"1\"><b c=\"2\"><d>text", 1, 21, "r[a=1](b[c=2](d\"text\"))", "d", 0, kAny},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(XmlParse, AttributesTextRunsAndReferences) {
    const DocCase cases[] = {
        // Attributes.
        {"<r a=\"\" b=\"2\"/>", 0, 0, "r[b=2]", "r", 0, kAny},
        {"<r a=x b=\"2\"/>", 0, 0, "r[b=2]", "r", 0, kAny},
        {"<r b=\"2\" a=x/>", 0, 0, "r[b=2]", "r", 0, kAny},
        {"<r a=\"\"/>", 0, 0, "r", "r", 0, kAny}, // no attribute stored, so no list
        {"<r a=\"\"></r>", 0, 0, "r", "r", 0, kAny},
        {"<r a=\"1\" b=\"2\" a=\"3\"/>", 0, 0, "r[a=3 b=2]", "r", 0, kAny},
        {"<r a=\"1\"b='2'/>", 0, 0, "r[a=1 b=2]", "r", 0, kAny},
        {"<r a='x\"y' b=\"p'q\"/>", 0, 0, "r[a=x\"y b=p'q]", "r", 0, kAny},
        {"<r a=\"1\" A=\"2\"/>", 0, 0, "r[a=1 A=2]", "r", 0, kAny},
        // a name that begins another is a name of its own; only the whole name repeats
        {"<r ab=\"1\" a=\"2\"/>", 0, 0, "r[ab=1 a=2]", "r", 0, kAny},
        {"<r a=\"1\" ab=\"2\"/>", 0, 0, "r[a=1 ab=2]", "r", 0, kAny},
        {"<r abc=\"1\" ab=\"2\" a=\"3\" ab=\"4\"/>", 0, 0, "r[abc=1 ab=4 a=3]", "r", 0, kAny},
        {"<r a=\"1\" a=\"2\"/>", 0, 0, "r[a=2]", "r", 0, kAny},
        {"<r a = \"1\" />", 0, 0, "r[a=1]", "r", 0, 10},
        {"<r a=x1/>", 0, 0, "r", "r", 0, 8}, // unquoted values are counted
        {"<r a=\"&lt;&amp;&#x41;&gt;\" b=\"x&quot;y\"/>", 0, 0, "r[a=<&A> b=x\"y]", "r", 0, kAny},
        {"<r a=\"&#34;\"/>", 0, 0, "r[a=&#34;]", "r", 0, kAny},
        {"<r a=\"1\"><c k=\"v\">t</c></r>", 0, 0, "r[a=1](c[k=v]\"t\")", "r", 0, kAny},

        // Text runs: the last run of an element stands, from its first byte that is not white
        // space up to the next "<", trailing white space and line breaks included.
        {"<r>  hello world  </r>", 0, 0, "r\"hello world  \"", "r", 0, 8},
        {"<r>a\n</r>", 0, 0, "r\"a\\n\"", "r", 0, 6},
        {"<r>a\r\n</r>", 0, 0, "r\"a\\r\\n\"", "r", 0, 6},
        {"<r>a<c/>b</r>", 0, 0, "r\"b\"(c)", "r", 0, kAny},
        {"<r>a<c/></r>", 0, 0, "r\"a\"(c)", "r", 0, kAny},
        {"<r><a>x</a>y<b>z</b></r>", 0, 0, "r\"y\"(a\"x\" b\"z\")", "r", 0, kAny},
        {"<r> </r>", 0, 0, "r", "r", 0, 7},
        {"<r>a&lt;b</r>", 0, 0, "r\"a<b\"", "r", 0, kAny},
        {"<r>&lt;x&gt; &quot;&apos;&amp;amp;</r>", 0, 0, "r\"<x> \"'&amp;\"", "r", 0, kAny},
        {"<r>&#x9;&#x41;&#xaF;&#65;&#x414;&foo;&#X41;</r>", 0, 0,
         "r\"\\tA\\xAF&#65;&#x414;&foo;&#X41;\"", "r", 0, kAny},
        {"<r>&#x4", 1, 21, "r\"&#x4\"", "r", 0, kAny}, // the run is stored before the failure
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

// Start tags of many attributes with repeated names, empty and unquoted values among them: the
// tree holds what storing them one at a time (a repeated name replacing the value in the
// earlier one's place, an empty value never stored) leaves, also when the tag is cut off.
TEST(XmlParse, RepeatedAttributesOfLongStartTags) {
    struct Attr {
        std::string name, value;
    };
    for (int nAttrs : {7, 8, 9, 16, 17, 40, 100, 1000, 5000}) {
        for (int nNames : {1, 3, 9, 30, 100000}) {
            std::string tag = "<r><e";
            std::vector<Attr> model;
            for (int i = 0; i < nAttrs; ++i) {
                const std::string name = "n" + std::to_string((i * 7919) % nNames);
                const std::string value = std::to_string(i);
                tag += " " + name + "=\"" + value + "\"";
                if (i % 11 == 5)
                    tag += " " + name + "=\"\""; // empty: refused, the value stays
                if (i % 13 == 3)
                    tag += " " + name + "=x"; // unquoted: refused
                bool bFound = false;
                for (Attr& a : model)
                    if (a.name == name) {
                        a.value = value;
                        bFound = true;
                        break;
                    }
                if (!bFound)
                    model.push_back({name, value});
            }
            std::string attrs;
            for (const Attr& a : model)
                attrs += (attrs.empty() ? "" : " ") + a.name + "=" + a.value;
            SCOPED_TRACE(std::to_string(nAttrs) + " attributes of " + std::to_string(nNames));
            {
                Parsed p(tag + "/></r>");
                EXPECT_EQ(0, p.rc);
                EXPECT_EQ("r(e[" + attrs + "])", DumpDoc(p.doc));
            }
            {
                Parsed p(tag + " b"); // the tag fails after its attributes
                EXPECT_EQ(1, p.rc);
                EXPECT_EQ(21, p.doc->nErrCode);
                EXPECT_EQ("r(e[" + attrs + "])", DumpDoc(p.doc));
            }
            {
                Parsed p(tag.substr(3) + "/>"); // on the root
                EXPECT_EQ(0, p.rc);
                EXPECT_EQ("e[" + attrs + "]", DumpDoc(p.doc));
            }
        }
    }
}

// A start tag that repeats a few names very many times: the records that the repeats would
// leave are taken again, so the tree's memory stays that of the distinct names, not of the tag.
TEST(XmlParse, RepeatedAttributesTakeNoMoreMemoryThanTheirNames) {
    std::string tag = "<r";
    for (int i = 0; i < 200000; ++i)
        tag += " n" + std::to_string(i % 9) + "=\"v\"";
    Parsed p(tag + "/>");
    ASSERT_EQ(0, p.rc);
    EXPECT_EQ(9, GetAttrCount(p.doc));
    EXPECT_LE(XmlPoolBytes(p.doc), 64u * 1024) << "200000 attribute records would take 3 MB";
}

// Attributes stored on the root before the parse, one of them repeated by hand: a repeat in the
// root's start tag replaces the first of its name, as storing it alone would, and the records
// that were there before stay.
TEST(XmlParse, RootAttributesStoredBeforeTheParse) {
    XmlDoc* doc = InitXml();
    ASSERT_NE(nullptr, doc);
    ASSERT_EQ(0, SetElemAttr(doc, "a", 1, "1", 1));
    XmlAttr* twin = static_cast<XmlAttr*>(std::calloc(1, sizeof(XmlAttr)));
    ASSERT_NE(nullptr, twin);
    twin->szName = XmlCopyText("a", 1);
    twin->szValue = XmlCopyText("2", 1);
    ASSERT_EQ(1, AttrListAppend(doc->pRoot->pAttrs, twin));
    std::string text = "<r a=\"3\"";
    std::string tail;
    for (int i = 0; i < 20; ++i) {
        text += " n" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
        tail += " n" + std::to_string(i) + "=" + std::to_string(i);
    }
    text += " a=\"4\"/>";
    doc->pText = XmlCopyText(text.data(), int32_t(text.size()));
    ASSERT_EQ(0, ParseXmlText(doc, doc->pText));
    EXPECT_EQ("r[a=4 a=2" + tail + "]", DumpDoc(doc));
    EXPECT_EQ(0, FreeXml(doc));
}

// The loaded text keeps the tree's names, values and texts where they stand; any other text is
// the caller's, and the tree copies them: overwriting that text after the parse changes nothing.
TEST(XmlParse, TreeOfACallersTextIsACopy) {
    const char* texts[] = {
        "<r a=\"1\" b='x&amp;y'><c>t&lt;u</c><d>plain</d><e/>tail</r>",
        "<?xml version=\"1.0\"?><r\n a = \"v\" ><s></s ></r>",
        "<r><a x=\"1\" x=\"2\" y=\"\"/>run</r>",
        "<r abc=\"1\" ab=\"2\" a=\"3\" ab=\"4\" abcd=\"5\"/>",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Parsed inPlace(text);
        const std::string expected = DumpDoc(inPlace.doc);
        XmlDoc* doc = InitXml();
        ASSERT_NE(nullptr, doc);
        std::string mine = text;
        EXPECT_EQ(inPlace.rc, ParseXmlText(doc, &mine[0]));
        std::fill(mine.begin(), mine.end(), '#');
        EXPECT_EQ(expected, DumpDoc(doc));
        EXPECT_EQ(inPlace.doc->nColumn, doc->nColumn);
        EXPECT_EQ(inPlace.doc->nLine, doc->nLine);
        EXPECT_EQ(0, FreeXml(doc));
    }
}

TEST(XmlParse, DeclarationValues) {
    const struct {
        const char* text;
        const char* version;
        const char* encoding;
        const char* standalone;
        int32_t declDone;
    } cases[] = {
        {"<?XML VERSION=\"1.0\" ENCODING=\"UTF-8\" STANDALONE=\"yes\"?><r/>", "1.0", "UTF-8", "yes",
         1},
        // A second declaration stores nothing.
        {"<?xml version=\"1.0\"?><?xml version=\"2.0\" encoding=\"x\"?><r/>", "1.0", nullptr,
         nullptr, 1},
        {"<?xml version=\"1\" version=\"2\"?>", "2", nullptr, nullptr, 1},
        {"<?xml version=1.0?>", "", nullptr, nullptr, 1}, // unquoted: an empty value
        {"<?xml versionx=\"2\" foo=\"b\" encodings='e'?>", "2", "e", nullptr, 1},
        {"<?xml version=\"1.0\"", "1.0", nullptr, nullptr, 0},
        {"<?xml version=\"&lt;1&gt;\"?>", "<1>", nullptr, nullptr, 1},
        {"<r><?xml version=\"9\"?></r>", "9", nullptr, nullptr, 1},
        {"<?xml?><?xml version=\"9\"?>", nullptr, nullptr, nullptr, 1},
        {"<r/>", nullptr, nullptr, nullptr, 0},
    };
    auto str = [](const char* s) { return s ? std::string(s) : std::string("(none)"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p(c.text);
        EXPECT_EQ(0, p.rc);
        EXPECT_EQ(str(c.version), str(p.doc->szVersion));
        EXPECT_EQ(str(c.encoding), str(p.doc->szEncoding));
        EXPECT_EQ(str(c.standalone), str(p.doc->szStandalone));
        EXPECT_EQ(c.declDone, p.doc->bDeclDone);
    }
}

TEST(XmlParse, EmptyTextAndMissingArguments) {
    XmlDoc* doc = InitXml();
    ASSERT_NE(nullptr, doc);
    char empty[] = "";
    EXPECT_EQ(1, ParseXmlText(doc, empty));
    EXPECT_EQ(5, doc->nErrCode);
    EXPECT_EQ(1, ParseXmlText(doc, nullptr));
    EXPECT_EQ(1, ParseXmlText(nullptr, empty));
    EXPECT_EQ(0, FreeXml(doc));
}

// End tags of names up to 60 bytes are composed in a fixed buffer, longer ones in an allocated
// one; both must match exactly, and a tag one byte off must not.
TEST(XmlParse, LongElementNames) {
    for (size_t len : {1u, 59u, 60u, 61u, 62u, 300u}) {
        const std::string name(len, 'n');
        SCOPED_TRACE(len);
        {
            Parsed p("<" + name + " a=\"1\"><" + name + "/></" + name + ">");
            EXPECT_EQ(0, p.rc);
            EXPECT_EQ(name + "[a=1](" + name + ")", DumpDoc(p.doc));
        }
        {
            Parsed p("<" + name + "></" + name + "n>");
            EXPECT_EQ(1, p.rc);
            EXPECT_EQ(20, p.doc->nErrCode);
        }
        {
            Parsed p("<" + name + "></" + name.substr(1) + ">");
            EXPECT_EQ(1, p.rc);
            EXPECT_EQ(20, p.doc->nErrCode);
        }
    }
}

std::string Nested(int32_t levels, const std::string& prefix = "") {
    std::string s = prefix;
    for (int32_t i = 0; i < levels; ++i)
        s += "<a>";
    for (int32_t i = 0; i < levels; ++i)
        s += "</a>";
    return s;
}

// Levels from the root down its first children, walked with the cursor, which goes back to the
// root.
int32_t TreeDepth(XmlDoc* doc) {
    EXPECT_EQ(0, GotoRoot(doc));
    int32_t depth = 1;
    while (GotoFirstChild(doc) == 0)
        ++depth;
    EXPECT_EQ(0, GotoRoot(doc));
    return depth;
}

TEST(XmlParse, NestingUpToTheBoundParses) {
    Parsed p(Nested(kXmlMaxDepth));
    EXPECT_EQ(0, p.rc);
    EXPECT_EQ(0, p.doc->nErrCode);
    EXPECT_EQ(kXmlMaxDepth, TreeDepth(p.doc));
    EXPECT_EQ(p.doc->pRoot, p.doc->pCurrent);
    EXPECT_EQ(0, p.doc->nDepth);

    // Elements after the root element hang below it, a level down.
    Parsed q(Nested(kXmlMaxDepth - 1, "<r/>"));
    EXPECT_EQ(0, q.rc);
    EXPECT_EQ(kXmlMaxDepth, TreeDepth(q.doc));
}

TEST(XmlParse, NestingBeyondTheBoundFailsWithItsOwnCode) {
    for (const std::string& text : {Nested(kXmlMaxDepth + 1), Nested(kXmlMaxDepth, "<r/>"),
                                    std::string("<r>text") + Nested(kXmlMaxDepth + 5) + "</r>"}) {
        Parsed p(text);
        EXPECT_EQ(1, p.rc);
        EXPECT_EQ(kXmlErrTooDeep, p.doc->nErrCode); // from any depth, not replaced by 21
        EXPECT_EQ(kXmlMaxDepth, TreeDepth(p.doc));  // the deeper element is not made
    }
}

TEST(XmlParse, NestingBombDoesNotExhaustTheStack) {
    std::string bomb;
    for (int32_t i = 0; i < 200000; ++i) // 600 KB of start tags
        bomb += "<a>";
    Parsed p(bomb);
    EXPECT_EQ(1, p.rc);
    EXPECT_EQ(kXmlErrTooDeep, p.doc->nErrCode);

    std::string bomb2 = "<r>";
    for (int32_t i = 0; i < 200000; ++i)
        bomb2 += "<a x=\"1\"><!-- -->t";
    Parsed q(bomb2);
    EXPECT_EQ(1, q.rc);
    EXPECT_EQ(kXmlErrTooDeep, q.doc->nErrCode);
}

// Every prefix of a register map, as a file cut off at any byte would give: the parse either
// succeeds (the cut falls before the root element or after its end tag) or fails with a code of
// the grammar, and the half-built tree is released cleanly.
TEST(XmlParse, EveryTruncationOfARegisterMap) {
    const std::string full = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                             "<!-- test map -->\r\n"
                             "<ModbusRegMap>\r\n"
                             "  <plc plctype=\"Delta_AS300_TCP\" MaxReadLen=\"100\">\r\n"
                             "    <wordaddr ResCount=\"1\">\r\n"
                             "      <res Reg=\"D\" Jinzhi=\"d\">\r\n"
                             "        <Area AreaType=\"1\" RelReg=\"4\" BaseAddr=\"0x1000\" "
                             "Range=\"0 9999\"/>\r\n"
                             "      </res>\r\n"
                             "    </wordaddr>\r\n"
                             "  </plc>\r\n"
                             "</ModbusRegMap>\r\n";
    const size_t declEnd = full.find("?>");
    const size_t rootStart = full.find("<ModbusRegMap>");
    const size_t rootEnd = full.find("</ModbusRegMap>") + std::string("</ModbusRegMap>").size();
    for (size_t len = 1; len <= full.size(); ++len) {
        SCOPED_TRACE(len);
        Parsed p(full.data(), len);
        const int32_t code = p.doc->nErrCode;
        EXPECT_EQ(code != 0 ? 1 : 0, p.rc);
        if (len <= declEnd) { // cut right after a keyword or its "=": 14, else a stop
            EXPECT_TRUE(code == 0 || code == 14) << code;
        } else if (len < rootStart + 2 || len >= rootEnd) {
            EXPECT_EQ(0, code);
        } else {
            EXPECT_TRUE(code >= 16 && code <= 21) << code;
        }
        if (len >= rootEnd) {
            EXPECT_EQ("ModbusRegMap(plc[plctype=Delta_AS300_TCP MaxReadLen=100](wordaddr["
                      "ResCount=1](res[Reg=D Jinzhi=d](Area[AreaType=1 RelReg=4 "
                      "BaseAddr=0x1000 Range=0 9999]))))",
                      DumpDoc(p.doc));
        }
    }
}

} // namespace

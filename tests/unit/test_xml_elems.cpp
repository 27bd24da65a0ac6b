// The parsed tree: the cursor over its records and the view that shows them, its expansion for
// the editing operations, parses that continue below a parsed element, and the memory that its
// records take.
#include <gtest/gtest.h>

#include <string>

#include "test_xml_support.h"
#include "xml/pool.h"
#include "xml/xml.h"

namespace {

using xmltest::CursorName;
using xmltest::DumpDoc;
using xmltest::Parsed;

// The tree of TreeTest, r(a(a1 a2"text") b c), parsed.
const char kTree[] = "<r><a><a1/><a2>text</a2></a><b/><c/></r>";

TEST(XmlParsedTree, CursorMovesAndDepth) {
    Parsed p(kTree);
    ASSERT_EQ(0, p.rc);
    XmlDoc* doc = p.doc;
    ASSERT_EQ("r(a(a1 a2\"text\") b c)", DumpDoc(doc));
    EXPECT_EQ(doc->pRoot, doc->pCurrent);
    EXPECT_EQ(0, GotoFirstChild(doc));
    EXPECT_STREQ("a", GetElemName(doc));
    EXPECT_EQ(1, doc->nDepth);
    EXPECT_EQ(0, GotoFirstChild(doc));
    EXPECT_STREQ("a1", GetElemName(doc));
    EXPECT_EQ(1, GotoFirstChild(doc)); // a leaf: code 9, the cursor stays
    EXPECT_EQ(kXmlErrNoNode, doc->nErrCode);
    EXPECT_STREQ("a1", GetElemName(doc));
    EXPECT_EQ(2, doc->nDepth);

    // Up from a first child with a sibling after it.
    EXPECT_EQ(0, GotoParent(doc));
    EXPECT_STREQ("a", GetElemName(doc));
    EXPECT_EQ(1, doc->nDepth);
    EXPECT_EQ(0, GotoFirstChild(doc));
    EXPECT_EQ(0, GotoNextSibling(doc));
    EXPECT_STREQ("a2", GetElemName(doc));
    EXPECT_STREQ("text", doc->pCurrent->szText); // the view shows the element's text
    EXPECT_EQ(nullptr, doc->pCurrent->pAttrs);
    EXPECT_EQ(1, GotoNextSibling(doc));
    EXPECT_EQ(kXmlErrNoNode, doc->nErrCode);
    EXPECT_STREQ("a2", GetElemName(doc));

    EXPECT_EQ(0, GotoParent(doc));
    EXPECT_EQ(0, GotoLastSibling(doc));
    EXPECT_STREQ("c", GetElemName(doc));
    EXPECT_EQ(0, GotoLastSibling(doc)); // already the last: stays
    EXPECT_STREQ("c", GetElemName(doc));
    EXPECT_EQ(nullptr, doc->pCurrent->szText);
    EXPECT_EQ(0, GotoParent(doc));
    EXPECT_EQ(doc->pRoot, doc->pCurrent);
    EXPECT_EQ(0, doc->nDepth);
    EXPECT_EQ(0, GotoParent(doc)); // on the root: stays
    EXPECT_EQ(doc->pRoot, doc->pCurrent);

    ASSERT_EQ(0, GotoFirstChild(doc));
    ASSERT_EQ(0, GotoFirstChild(doc));
    EXPECT_EQ(0, GotoRoot(doc));
    EXPECT_EQ(doc->pRoot, doc->pCurrent);
    EXPECT_EQ(0, doc->nDepth);
}

// The view shows the attributes of the element under the cursor, and only of that one.
TEST(XmlParsedTree, AttributesThroughTheView) {
    Parsed p("<r k=\"0\"><a x=\"1\" y=\"2\"/><b/><c z=\"3\">t</c></r>");
    ASSERT_EQ(0, p.rc);
    XmlDoc* doc = p.doc;
    const struct {
        const char* attrs;
        int32_t count;
    } expected[] = {{"x=1 y=2", 2}, {"", -1}, {"z=3", 1}};
    ASSERT_EQ(0, GotoFirstChild(doc));
    for (const auto& e : expected) {
        std::string s;
        for (const XmlAttr* a = GetFirstAttr(doc); a; a = a->pNext)
            s += (s.empty() ? "" : " ") + std::string(a->szName) + "=" + a->szValue;
        EXPECT_EQ(e.attrs, s) << GetElemName(doc);
        EXPECT_EQ(e.count, GetAttrCount(doc)) << GetElemName(doc);
        GotoNextSibling(doc);
    }
    EXPECT_STREQ("3", GetAttrValue(doc, 0));
    EXPECT_EQ(nullptr, GetAttrValue(doc, 1));
    EXPECT_EQ(kXmlErrArg, doc->nErrCode);
}

// An editing operation on a parsed tree turns it into XmlNode records first: the tree reads the
// same, the cursor and the depth stay where they were, and the edit lands on that element.
TEST(XmlParsedTree, EditingExpandsTheTreeUnderTheCursor) {
    Parsed p(kTree);
    ASSERT_EQ(0, p.rc);
    XmlDoc* doc = p.doc;
    ASSERT_EQ(0, GotoFirstChild(doc));
    ASSERT_EQ(0, GotoFirstChild(doc));
    ASSERT_EQ(0, GotoNextSibling(doc)); // a2
    ASSERT_NE(nullptr, doc->pool.pFirstTop);
    ASSERT_EQ(0, SetElemAttr(doc, "k", 1, "v", 1));
    EXPECT_EQ(nullptr, doc->pool.pFirstTop) << "the parsed tree is gone";
    EXPECT_NE(&doc->pool.view, doc->pCurrent);
    EXPECT_STREQ("a2", GetElemName(doc));
    EXPECT_EQ(2, doc->nDepth);
    EXPECT_EQ("r(a(a1 a2[k=v]\"text\") b c)", DumpDoc(doc));
    ASSERT_EQ(0, GotoParent(doc));
    EXPECT_STREQ("a", GetElemName(doc));
    ASSERT_EQ(0, AddChildElem(doc, "a3", 2, nullptr, 0));
    EXPECT_EQ("r(a(a1 a2[k=v]\"text\" a3) b c)", DumpDoc(doc));
}

// A parse into a document whose cursor stands on a parsed element adds below that element: at
// the end of its children, or, below an element whose start tag opened no content, in the
// expanded tree.
TEST(XmlParsedTree, ParsesBelowAParsedElement) {
    const struct {
        const char* moves; // from the root: d down to the first child, n on to the next
        const char* tree;
    } cases[] = {
        {"d", "r(a(a1 a2\"text\" n(m)) b c)"},    // after the last of its children
        {"ddn", "r(a(a1 a2\"text\"(n(m))) b c)"}, // content with a text and no child yet
        {"dd", "r(a(a1(n(m)) a2\"text\") b c)"},  // "<a1/>": no content
        {"dnn", "r(a(a1 a2\"text\") b c(n(m)))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moves);
        Parsed p(kTree);
        ASSERT_EQ(0, p.rc);
        XmlDoc* doc = p.doc;
        for (const char* m = c.moves; *m; ++m)
            ASSERT_EQ(0, *m == 'd' ? GotoFirstChild(doc) : GotoNextSibling(doc));
        const std::string before = CursorName(doc);
        std::string more = "<n><m/></n>";
        EXPECT_EQ(0, ParseXmlText(doc, &more[0]));
        EXPECT_EQ(before, CursorName(doc));
        EXPECT_EQ(c.tree, DumpDoc(doc));
    }
}

// The parsed tree's records: 8 bytes for an element without attributes or content, 8 more for
// content, 8 for an attribute list and an attribute record for each attribute (with the
// sanitizers' gap behind it). Counted in the pool's pages: a few bytes of slack in each, and the
// last page of records and of attributes in part unused.
TEST(XmlParsedTree, RecordsTakeTheirBytesAndNoMore) {
    constexpr int kCount = 100000;
    constexpr double dAttr = sizeof(XmlAttr) + kXmlPoolGap;
    const struct {
        const char* pszElem;
        const char* pszClose;
        double dBytesPerElem;
    } cases[] = {
        {"<a/>", "", 8},
        {"<a>", "</a>", 16},
        {"<a b=\"1\"/>", "", 8 + 8 + dAttr},
        {"<a b=\"1\" c=\"2\">", "</a>", 8 + 8 + 8 + 2 * dAttr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszElem);
        std::string text = "<r>";
        for (int i = 0; i < kCount; ++i)
            text += std::string(c.pszElem) + c.pszClose;
        Parsed p(text + "</r>");
        ASSERT_EQ(0, p.rc);
        EXPECT_LE(double(XmlPoolBytes(p.doc)), 1.01 * c.dBytesPerElem * kCount + 2 * 65536);
        EXPECT_GE(double(XmlPoolBytes(p.doc)), c.dBytesPerElem * kCount);
    }
}

} // namespace

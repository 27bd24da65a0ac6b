// The document tree: creation and release, the cursor, editing and the attribute list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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

// A document with the tree r(a(a1 a2) b c), built through the editing operations, cursor on r.
struct TreeTest : ::testing::Test {
    XmlDoc* doc = nullptr;

    void SetUp() override {
        doc = InitXml();
        ASSERT_NE(nullptr, doc);
        ASSERT_EQ(0, SetElemName(doc, "r", 1));
        for (const char* name : {"a", "b", "c"})
            ASSERT_EQ(0, AddChildElem(doc, name, 1, nullptr, 0));
        ASSERT_EQ(0, GotoFirstChild(doc));
        ASSERT_EQ(0, AddChildElem(doc, "a1xx", 2, nullptr, 0)); // only the given length counts
        ASSERT_EQ(0, AddChildElem(doc, "a2", 2, "text", 4));
        ASSERT_EQ(0, GotoParent(doc));
        ASSERT_EQ("r(a(a1 a2\"text\") b c)", DumpDoc(doc));
    }
    void TearDown() override { EXPECT_EQ(0, FreeXml(doc)); }
};

TEST(XmlDocument, InitXmlGivesAnUnnamedRootUnderTheCursor) {
    XmlDoc* doc = InitXml();
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(0, doc->nErrCode);
    EXPECT_EQ(0, doc->nLine);
    EXPECT_EQ(0, doc->nColumn);
    EXPECT_EQ(nullptr, doc->szVersion);
    EXPECT_EQ(nullptr, doc->szEncoding);
    EXPECT_EQ(nullptr, doc->szStandalone);
    EXPECT_EQ(nullptr, doc->pText);
    EXPECT_EQ(0, doc->bDeclDone);
    EXPECT_EQ(0, doc->bRootNamed);
    EXPECT_EQ(0, doc->nDepth);
    ASSERT_NE(nullptr, doc->pRoot);
    EXPECT_EQ(doc->pRoot, doc->pCurrent);
    EXPECT_EQ("?", DumpDoc(doc));
    EXPECT_EQ(nullptr, doc->pRoot->pAttrs);

    doc->nErrCode = 7;
    EXPECT_EQ(nullptr, GetElemName(doc)); // no element named the root: none, with code 0
    EXPECT_EQ(0, doc->nErrCode);
    EXPECT_EQ(0, FreeXml(doc));
    EXPECT_EQ(1, FreeXml(nullptr));
}

TEST_F(TreeTest, CursorMovesAndDepth) {
    EXPECT_EQ(0, GotoFirstChild(doc));
    EXPECT_STREQ("a", GetElemName(doc));
    EXPECT_EQ(1, doc->nDepth);
    EXPECT_EQ(0, GotoFirstChild(doc));
    EXPECT_STREQ("a1", GetElemName(doc));
    EXPECT_EQ(2, doc->nDepth);

    // No child: code 9, the cursor stays.
    EXPECT_EQ(1, GotoFirstChild(doc));
    EXPECT_EQ(9, doc->nErrCode);
    EXPECT_STREQ("a1", GetElemName(doc));
    EXPECT_EQ(2, doc->nDepth);

    EXPECT_EQ(0, GotoNextSibling(doc));
    EXPECT_STREQ("a2", GetElemName(doc));
    EXPECT_STREQ("text", doc->pCurrent->szText);
    EXPECT_EQ(1, GotoNextSibling(doc)); // the last one: code 9, the cursor stays
    EXPECT_EQ(9, doc->nErrCode);
    EXPECT_STREQ("a2", GetElemName(doc));
    EXPECT_EQ(2, doc->nDepth);

    EXPECT_EQ(0, GotoParent(doc));
    EXPECT_STREQ("a", GetElemName(doc));
    EXPECT_EQ(1, doc->nDepth);
    EXPECT_EQ(0, GotoLastSibling(doc));
    EXPECT_STREQ("c", GetElemName(doc));
    EXPECT_EQ(0, GotoLastSibling(doc)); // no next sibling: stays, still 0
    EXPECT_STREQ("c", GetElemName(doc));
    EXPECT_EQ(1, doc->nDepth);

    EXPECT_EQ(0, GotoParent(doc));
    EXPECT_STREQ("r", GetElemName(doc));
    EXPECT_EQ(0, doc->nDepth);
    doc->nErrCode = 7;
    EXPECT_EQ(0, GotoParent(doc)); // on the root: stays, depth unchanged, result 0
    EXPECT_EQ(0, doc->nErrCode);
    EXPECT_STREQ("r", GetElemName(doc));
    EXPECT_EQ(0, doc->nDepth);

    ASSERT_EQ(0, GotoFirstChild(doc));
    ASSERT_EQ(0, GotoFirstChild(doc));
    EXPECT_EQ(0, GotoRoot(doc));
    EXPECT_EQ(doc->pRoot, doc->pCurrent);
    EXPECT_EQ(0, doc->nDepth);
}

TEST_F(TreeTest, OperationsWithoutRootOrCurrentElement) {
    XmlNode* root = doc->pRoot;
    doc->pRoot = nullptr;
    EXPECT_EQ(1, GotoRoot(doc));
    EXPECT_EQ(1, doc->nErrCode);
    doc->pRoot = root;

    doc->pCurrent = nullptr;
    EXPECT_EQ(nullptr, GetElemName(doc));
    EXPECT_EQ(1, doc->nErrCode);
    EXPECT_EQ(1, GotoParent(doc));
    EXPECT_EQ(11, doc->nErrCode);
    EXPECT_EQ(1, GotoFirstChild(doc));
    EXPECT_EQ(9, doc->nErrCode);
    EXPECT_EQ(1, AddChildElem(doc, "x", 1, nullptr, 0));
    EXPECT_EQ(1, doc->nErrCode);
    EXPECT_EQ(1, SetElemText(doc, "x", 1));
    EXPECT_EQ(1, doc->nErrCode);
    EXPECT_EQ(1, SetElemAttr(doc, "x", 1, "1", 1));
    EXPECT_EQ(1, doc->nErrCode);
    EXPECT_EQ(-1, GetAttrCount(doc));
    EXPECT_EQ(nullptr, GetAttrName(doc, 0));
    EXPECT_EQ(1, doc->nErrCode);
    EXPECT_EQ(0, GotoRoot(doc));
    EXPECT_EQ("r(a(a1 a2\"text\") b c)", DumpDoc(doc));
}

TEST_F(TreeTest, AddChildElemAppendsInCallOrderAndKeepsTheCursor) {
    ASSERT_EQ(0, GotoFirstChild(doc));
    ASSERT_EQ(0, GotoNextSibling(doc)); // b
    EXPECT_EQ(0, AddChildElem(doc, "b1", 2, "", 0));
    EXPECT_EQ(0, AddChildElem(doc, "b2", 2, "tx", 2));
    EXPECT_STREQ("b", GetElemName(doc));
    EXPECT_EQ(1, doc->nDepth);

    // A missing name or one of length 0 adds nothing.
    EXPECT_EQ(1, AddChildElem(doc, nullptr, 1, nullptr, 0));
    EXPECT_EQ(1, doc->nErrCode);
    EXPECT_EQ(1, AddChildElem(doc, "z", 0, nullptr, 0));
    EXPECT_EQ(1, doc->nErrCode);
    EXPECT_EQ(0, AddChildElem(doc, "b3", 2, nullptr, 0));
    EXPECT_EQ(0, doc->nErrCode);
    EXPECT_EQ("r(a(a1 a2\"text\") b(b1 b2\"tx\" b3) c)", DumpDoc(doc));
}

TEST_F(TreeTest, SetElemTextAndName) {
    EXPECT_EQ(0, SetElemText(doc, "abc", 2));
    EXPECT_STREQ("ab", doc->pCurrent->szText);
    EXPECT_EQ(0, SetElemText(doc, "xyz", 3)); // replaces
    EXPECT_STREQ("xyz", doc->pCurrent->szText);
    EXPECT_EQ(0, SetElemText(doc, nullptr, 3)); // clears
    EXPECT_EQ(nullptr, doc->pCurrent->szText);
    EXPECT_EQ(0, SetElemText(doc, "q", 1));
    EXPECT_EQ(0, SetElemText(doc, "q", 0));
    EXPECT_EQ(nullptr, doc->pCurrent->szText);

    EXPECT_EQ(0, SetElemName(doc, "root", 4));
    EXPECT_STREQ("root", GetElemName(doc));
    doc->nErrCode = 7;
    EXPECT_EQ(1, SetElemName(doc, "x", 0)); // no name: the code is left as it was
    EXPECT_EQ(7, doc->nErrCode);
    EXPECT_EQ(1, SetElemName(doc, nullptr, 1));
    EXPECT_EQ(7, doc->nErrCode);
    EXPECT_STREQ("root", GetElemName(doc));
}

TEST_F(TreeTest, AttributesByIndexAndReplacement) {
    EXPECT_EQ(-1, GetAttrCount(doc)); // never stored: -1, not 0
    EXPECT_EQ(0, doc->nErrCode);
    EXPECT_EQ(nullptr, GetAttrName(doc, 0));
    EXPECT_EQ(1, doc->nErrCode);

    // An empty value is never stored, and leaves no attribute list behind.
    EXPECT_EQ(1, SetElemAttr(doc, "a", 1, "", 0));
    EXPECT_EQ(1, doc->nErrCode);
    EXPECT_EQ(1, SetElemAttr(doc, "a", 1, nullptr, 1));
    EXPECT_EQ(1, SetElemAttr(doc, "", 0, "v", 1));
    EXPECT_EQ(1, SetElemAttr(doc, nullptr, 1, "v", 1));
    EXPECT_EQ(-1, GetAttrCount(doc));

    EXPECT_EQ(0, SetElemAttr(doc, "a", 1, "1", 1));
    EXPECT_EQ(0, SetElemAttr(doc, "bb", 2, "22", 2));
    EXPECT_EQ(0, SetElemAttr(doc, "c", 1, "3xx", 1));
    EXPECT_EQ(0, SetElemAttr(doc, "bb", 2, "new", 3)); // in its place
    EXPECT_EQ(0, SetElemAttr(doc, "BB", 2, "cap", 3)); // letter case counts: a new one
    EXPECT_EQ(0, SetElemAttr(doc, "b", 1, "pre", 3));  // a prefix of "bb" is another name
    EXPECT_EQ(1, SetElemAttr(doc, "a", 1, "", 0));     // a refused value leaves the old one
    EXPECT_EQ(5, GetAttrCount(doc));

    const char* names[] = {"a", "bb", "c", "BB", "b"};
    const char* values[] = {"1", "new", "3", "cap", "pre"};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(names[i], GetAttrName(doc, i)) << i;
        EXPECT_STREQ(values[i], GetAttrValue(doc, i)) << i;
        EXPECT_EQ(0, doc->nErrCode);
    }

    for (int32_t bad : {5, 6, -1, -100}) {
        doc->nErrCode = 0;
        EXPECT_EQ(nullptr, GetAttrName(doc, bad)) << bad;
        EXPECT_EQ(1, doc->nErrCode) << bad;
        EXPECT_EQ(nullptr, GetAttrValue(doc, bad)) << bad;
        EXPECT_EQ(1, doc->nErrCode) << bad;
    }
    EXPECT_EQ("r[a=1 bb=new c=3 BB=cap b=pre](a(a1 a2\"text\") b c)", DumpDoc(doc));
}

TEST_F(TreeTest, DetachElemUnlinksAndMovesToTheParent) {
    // The first of two children: the second becomes the first and loses its back link.
    ASSERT_EQ(0, GotoFirstChild(doc));
    ASSERT_EQ(0, GotoFirstChild(doc)); // a1
    XmlNode* a1 = doc->pCurrent;
    EXPECT_EQ(0, DetachElem(doc));
    std::free(a1);
    EXPECT_STREQ("a", GetElemName(doc));
    EXPECT_EQ("r(a(a2\"text\") b c)", DumpDoc(doc));

    ASSERT_EQ(0, GotoFirstChild(doc)); // a2, now the only child
    XmlNode* a2 = doc->pCurrent;
    EXPECT_EQ(0, DetachElem(doc));
    std::free(a2);
    EXPECT_STREQ("a", GetElemName(doc));
    EXPECT_EQ(nullptr, doc->pCurrent->pChild);
    EXPECT_EQ("r(a b c)", DumpDoc(doc));

    // A middle sibling: its neighbours are linked together.
    ASSERT_EQ(0, GotoNextSibling(doc)); // b
    ASSERT_EQ(0, SetElemAttr(doc, "k", 1, "v", 1));
    ASSERT_EQ(0, AddChildElem(doc, "b1", 2, "t", 1));
    XmlNode* b = doc->pCurrent;
    EXPECT_EQ(0, DetachElem(doc));
    std::free(b);
    EXPECT_STREQ("r", GetElemName(doc));
    EXPECT_EQ("r(a c)", DumpDoc(doc));
}

TEST(XmlDocument, ReleaseNodeReleasesSubtreeAndLaterSiblingsButNotTheRecord) {
    EXPECT_EQ(1, ReleaseNode(nullptr));
    XmlDoc* doc = InitXml();
    ASSERT_NE(nullptr, doc);
    ASSERT_EQ(0, SetElemName(doc, "r", 1));
    for (const char* name : {"a", "b", "c"})
        ASSERT_EQ(0, AddChildElem(doc, name, 1, "t", 1));
    ASSERT_EQ(0, GotoFirstChild(doc));
    ASSERT_EQ(0, GotoNextSibling(doc)); // b
    ASSERT_EQ(0, AddChildElem(doc, "b1", 2, nullptr, 0));
    ASSERT_EQ(0, SetElemAttr(doc, "k", 1, "v", 1));
    XmlNode* b = doc->pCurrent;
    EXPECT_EQ(0, ReleaseNode(b)); // b's contents, b1, and c
    EXPECT_EQ(nullptr, b->szName);
    EXPECT_EQ(nullptr, b->szText);
    EXPECT_EQ(nullptr, b->pAttrs);
    EXPECT_EQ(nullptr, b->pChild);
    EXPECT_EQ(nullptr, b->pNext);
    EXPECT_EQ("r(a\"t\" ?)", DumpDoc(doc)); // the record itself remains in the chain
    EXPECT_EQ(0, FreeXml(doc));
}

// Release walks neither the depth nor the length of a sibling chain by recursion: chains far
// longer than any stack can hold frames for are released.
TEST(XmlDocument, FreeXmlReleasesLongChainsWithoutRecursion) {
    constexpr int32_t kCount = 300000;
    XmlDoc* doc = InitXml();
    ASSERT_NE(nullptr, doc);
    // Built by hand: appending through AddChildElem walks the siblings each time.
    XmlNode* parent = doc->pRoot;
    XmlNode* prev = nullptr;
    for (int32_t i = 0; i < kCount; ++i) { // a long chain of siblings below the root
        XmlNode* n = static_cast<XmlNode*>(std::calloc(1, sizeof(XmlNode)));
        ASSERT_NE(nullptr, n);
        n->pParent = parent;
        n->pPrev = prev;
        (prev ? prev->pNext : parent->pChild) = n;
        prev = n;
    }
    XmlNode* deep = prev;
    for (int32_t i = 0; i < kCount; ++i) { // and a deep one below its last element
        XmlNode* n = static_cast<XmlNode*>(std::calloc(1, sizeof(XmlNode)));
        ASSERT_NE(nullptr, n);
        n->pParent = deep;
        n->szName = static_cast<char*>(std::malloc(2));
        std::memcpy(n->szName, "d", 2);
        deep->pChild = n;
        deep = n;
    }
    EXPECT_EQ(0, FreeXml(doc)); // the sanitizers' leak check sees every record released
}

// The last-child pointer after every way the chain can change: an append after the last child
// was detached, after ReleaseNode cut the chain behind an element, and below an element whose
// chain was linked by hand (no last-child pointer): each append goes to the true end.
TEST_F(TreeTest, AppendsFindTheEndAfterEveryChangeOfTheChain) {
    ASSERT_EQ(0, GotoFirstChild(doc));
    ASSERT_EQ(0, GotoLastSibling(doc)); // c, the last child of r
    XmlNode* c = doc->pCurrent;
    ASSERT_EQ(0, DetachElem(doc));
    std::free(c);
    ASSERT_EQ(0, AddChildElem(doc, "d", 1, nullptr, 0));
    EXPECT_EQ("r(a(a1 a2\"text\") b d)", DumpDoc(doc));

    ASSERT_EQ(0, GotoFirstChild(doc));
    ASSERT_EQ(0, GotoNextSibling(doc)); // b: its later sibling d goes
    ASSERT_EQ(0, ReleaseNode(doc->pCurrent));
    ASSERT_EQ(0, GotoParent(doc));
    ASSERT_EQ(0, AddChildElem(doc, "e", 1, nullptr, 0));
    EXPECT_EQ("r(a(a1 a2\"text\") ? e)", DumpDoc(doc));
    ASSERT_EQ(0, GotoFirstChild(doc));
    ASSERT_EQ(0, GotoLastSibling(doc));
    EXPECT_STREQ("e", GetElemName(doc));
    ASSERT_EQ(0, GotoParent(doc));

    // Detaching the first and the only children leaves the ends right too.
    ASSERT_EQ(0, GotoFirstChild(doc));
    ASSERT_EQ(0, GotoFirstChild(doc)); // a1
    for (int i = 0; i < 2; ++i) {
        XmlNode* n = doc->pCurrent;
        ASSERT_EQ(0, DetachElem(doc));
        std::free(n);
        if (i == 0) {
            ASSERT_EQ(0, GotoFirstChild(doc));
        }
    }
    ASSERT_EQ(0, AddChildElem(doc, "f", 1, nullptr, 0));
    ASSERT_EQ(0, AddChildElem(doc, "g", 1, nullptr, 0));
    EXPECT_EQ("r(a(f g) ? e)", DumpDoc(doc));

    // A chain linked by hand below a: the append walks to its end.
    XmlNode* h = static_cast<XmlNode*>(std::calloc(1, sizeof(XmlNode)));
    ASSERT_NE(nullptr, h);
    h->szName = XmlCopyText("h", 1);
    XmlNode* g = doc->pCurrent->pChild->pNext;
    h->pParent = doc->pCurrent;
    h->pPrev = g;
    g->pNext = h;
    ASSERT_EQ(0, AddChildElem(doc, "i", 1, nullptr, 0));
    EXPECT_EQ("r(a(f g h i) ? e)", DumpDoc(doc));
}

TEST_F(TreeTest, GetFirstAttrWalksWhatTheIndexReaches) {
    EXPECT_EQ(nullptr, GetFirstAttr(doc)); // no list
    EXPECT_EQ(0, doc->nErrCode);
    for (const char* name : {"p", "q", "r"})
        ASSERT_EQ(0, SetElemAttr(doc, name, 1, "v", 1));
    int32_t i = 0;
    for (const XmlAttr* a = GetFirstAttr(doc); a; a = a->pNext, ++i) {
        EXPECT_EQ(GetAttrName(doc, i), a->szName) << i;
        EXPECT_EQ(GetAttrValue(doc, i), a->szValue) << i;
    }
    EXPECT_EQ(GetAttrCount(doc), i);
    AttrListClear(doc->pCurrent->pAttrs); // an emptied list: none, as its count says
    EXPECT_EQ(nullptr, GetFirstAttr(doc));
    // a record inserted without counting it is beyond what the index reaches
    XmlAttr* uncounted = static_cast<XmlAttr*>(std::calloc(1, sizeof(XmlAttr)));
    ASSERT_NE(nullptr, uncounted);
    uncounted->szName = XmlCopyText("u", 1);
    uncounted->szValue = XmlCopyText("v", 1);
    ASSERT_EQ(1, AttrListInsertAt(doc->pCurrent->pAttrs, 0, uncounted));
    EXPECT_EQ(nullptr, GetAttrName(doc, 0));
    EXPECT_EQ(nullptr, GetFirstAttr(doc));
    doc->pCurrent->pAttrs->nCount = 1; // counted now, so that the document releases it
    EXPECT_EQ(uncounted, GetFirstAttr(doc));
    doc->pCurrent = nullptr;
    EXPECT_EQ(nullptr, GetFirstAttr(doc));
    EXPECT_EQ(1, doc->nErrCode);
    EXPECT_EQ(nullptr, GetFirstAttr(nullptr));
    doc->pCurrent = doc->pRoot;
}

// Pieces of the pool never overlap, keep their alignment across pages, and a piece larger than
// a page gets one of its own; every byte written stays as written until FreeXml.
TEST(XmlPool, PiecesAreDistinctAlignedAndLastUntilTheDocumentGoes) {
    XmlDoc* doc = InitXml();
    ASSERT_NE(nullptr, doc);
    struct Piece {
        unsigned char* p;
        size_t n;
        unsigned char fill;
    };
    std::vector<Piece> pieces;
    const size_t sizes[] = {1, 3, sizeof(XmlNode), sizeof(XmlAttr), 17, 4000, 70000, 0, 250000};
    for (int round = 0; round < 40; ++round) {
        for (size_t n : sizes) {
            unsigned char* p = static_cast<unsigned char*>(XmlPoolTake(doc, n));
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % alignof(XmlNode)) << n;
            const unsigned char fill = static_cast<unsigned char>(pieces.size() * 37 + 1);
            std::memset(p, fill, n);
            pieces.push_back({p, n, fill});
        }
    }
    for (const Piece& piece : pieces)
        for (size_t i = 0; i < piece.n; ++i)
            ASSERT_EQ(piece.fill, piece.p[i]) << "a later piece overlapped one of " << piece.n;

    char* copy = XmlPoolCopy(doc, "abcdef", 3);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("abc", copy);
    EXPECT_STREQ("", XmlPoolCopy(doc, "x", 0));
    EXPECT_EQ(nullptr, XmlPoolCopy(doc, "x", -1));
    EXPECT_EQ(0, FreeXml(doc)); // the leak check sees every page released
}

// A parsed tree, whose records and strings the document holds, edited with the operations that
// make records and strings of their own: every mix reads right, and FreeXml releases exactly the
// parts that are not the document's (the sanitizers' leak and double-free checks).
TEST(XmlDocument, ParsedTreeEditedByTheEditingOperations) {
    Parsed p("<r k=\"1\"><a x=\"1\" y=\"2\">t</a><b/></r>");
    ASSERT_EQ(0, p.rc);
    XmlDoc* doc = p.doc;
    ASSERT_EQ(0, SetElemAttr(doc, "k", 1, "9", 1)); // a parsed value replaced by a copy
    ASSERT_EQ(0, GotoFirstChild(doc));              // a
    ASSERT_EQ(0, SetElemAttr(doc, "y", 1, "22", 2));
    ASSERT_EQ(0, SetElemAttr(doc, "z", 1, "3", 1)); // a record of its own in a parsed list
    ASSERT_EQ(0, SetElemText(doc, "u", 1));
    ASSERT_EQ(0, SetElemName(doc, "aa", 2));
    ASSERT_EQ(0, AddChildElem(doc, "c", 1, "ct", 2));
    ASSERT_EQ(1, AttrListRemoveAt(doc->pCurrent->pAttrs, 0)); // a parsed record removed
    ASSERT_EQ(0, GotoNextSibling(doc));                       // b
    ASSERT_EQ(0, AddChildElem(doc, "d", 1, nullptr, 0));
    ASSERT_EQ(0, GotoFirstChild(doc));
    XmlNode* d = doc->pCurrent; // made by AddChildElem: the caller's to free once detached
    ASSERT_EQ(0, DetachElem(doc));
    std::free(d);
    ASSERT_EQ(0, GotoParent(doc));
    EXPECT_EQ("r[k=9](aa[y=22 z=3]\"u\"(c\"ct\") b)", DumpDoc(doc));

    // A parsed element detached: its record stays the document's.
    ASSERT_EQ(0, GotoFirstChild(doc));
    ASSERT_EQ(0, DetachElem(doc));
    EXPECT_EQ("r[k=9](b)", DumpDoc(doc));
    ASSERT_EQ(0, AddChildElem(doc, "e", 1, nullptr, 0));
    EXPECT_EQ("r[k=9](b e)", DumpDoc(doc));
}

TEST(XmlAttrList, Primitives) {
    EXPECT_EQ(0, AttrListInit(nullptr));
    EXPECT_EQ(-1, AttrListCount(nullptr));
    EXPECT_EQ(nullptr, AttrListAt(nullptr, 0));
    EXPECT_EQ(0, AttrListAppend(nullptr, nullptr));
    EXPECT_EQ(0, AttrListRemoveAt(nullptr, 0));
    AttrListClear(nullptr);

    XmlAttrList list;
    list.pHead = reinterpret_cast<XmlAttr*>(&list); // garbage that Init must replace
    list.nCount = 42;
    EXPECT_EQ(1, AttrListInit(&list));
    EXPECT_EQ(nullptr, list.pHead);
    EXPECT_EQ(0, AttrListCount(&list));
    EXPECT_EQ(nullptr, AttrListAt(&list, 0));

    auto make = [](const char* name) {
        XmlAttr* a = static_cast<XmlAttr*>(std::calloc(1, sizeof(XmlAttr)));
        a->szName = static_cast<char*>(std::malloc(std::strlen(name) + 1));
        std::strcpy(a->szName, name);
        a->szValue = static_cast<char*>(std::malloc(2));
        std::strcpy(a->szValue, "v");
        return a;
    };
    auto names = [&list]() {
        std::string s;
        for (XmlAttr* a = list.pHead; a; a = a->pNext)
            s += a->szName;
        return s + "/" + std::to_string(list.nCount);
    };
    EXPECT_EQ(0, AttrListAppend(&list, nullptr));
    EXPECT_EQ(1, AttrListAppend(&list, make("a")));
    EXPECT_EQ(1, AttrListAppend(&list, make("b")));
    EXPECT_EQ(1, AttrListAppend(&list, make("c")));
    EXPECT_EQ("abc/3", names());

    // Insertion leaves the count to the caller.
    XmlAttr* h = make("h");
    EXPECT_EQ(1, AttrListInsertAt(&list, -5, h));
    EXPECT_EQ("habc/3", names());
    list.nCount = 4;
    XmlAttr* m = make("m");
    EXPECT_EQ(1, AttrListInsertAt(&list, 2, m)); // after the record at index 1
    EXPECT_EQ("hambc/4", names());
    list.nCount = 5;
    EXPECT_EQ(0, AttrListInsertAt(&list, 1, nullptr));

    EXPECT_EQ(h, AttrListAt(&list, 0));
    EXPECT_EQ(h, AttrListAt(&list, -3)); // an index of 0 or below gives the head
    EXPECT_EQ(m, AttrListAt(&list, 2));
    EXPECT_EQ(nullptr, AttrListAt(&list, 5));

    EXPECT_EQ(0, AttrListRemoveAt(&list, 5));
    EXPECT_EQ(1, AttrListRemoveAt(&list, 2)); // middle
    EXPECT_EQ("habc/4", names());
    EXPECT_EQ(1, AttrListRemoveAt(&list, 0)); // head
    EXPECT_EQ("abc/3", names());
    EXPECT_EQ(1, AttrListRemoveAt(&list, 2)); // tail
    EXPECT_EQ("ab/2", names());

    AttrListClear(&list);
    EXPECT_EQ("/0", names());
    EXPECT_EQ(nullptr, list.pHead);
}

} // namespace

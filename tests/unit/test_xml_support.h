// Helpers of the XML reader's tests: a compact picture of a tree, and documents parsed from
// heap copies of exactly their own size, so that the sanitizers see any read past the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xml/elems.h"
#include "xml/xml.h"

namespace xmltest {

// Text with line breaks, tabs and bytes outside printable ASCII written as escapes.
inline std::string Escape(const char* s) {
    std::string out;
    for (; *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

// name[attr=value ...]"text" of one element; "?" for an unnamed element, "[]" for an attribute
// list without records. Checks that the list holds as many records as its count.
inline std::string DumpHead(const char* szName, const XmlAttrList* pAttrs, const char* szText) {
    std::string s = szName ? Escape(szName) : "?";
    if (pAttrs) {
        s += '[';
        int32_t nRecords = 0;
        for (const XmlAttr* a = pAttrs->pHead; a; a = a->pNext, ++nRecords) {
            if (a != pAttrs->pHead)
                s += ' ';
            s += Escape(a->szName) + "=" + Escape(a->szValue);
        }
        EXPECT_EQ(pAttrs->nCount, nRecords) << "attribute count of " << s;
        s += ']';
    }
    if (szText)
        s += "\"" + Escape(szText) + "\"";
    return s;
}

// The same picture of a parsed element and its subtree, from the parsed tree's records; checks
// that the last child of every chain links back to the parent, none for the root's children.
inline std::string DumpElem(XmlElem* e) {
    const XmlElemContent* pContent = XmlElemContentOf(e);
    std::string s = DumpHead(e->szName, XmlElemAttrs(e), pContent ? pContent->szText : nullptr);
    if (XmlElem* c = XmlElemFirstChild(e)) {
        s += '(';
        for (; c; c = XmlElemNext(c)) {
            if (c != XmlElemFirstChild(e))
                s += ' ';
            s += DumpElem(c);
            if (!XmlElemNext(c)) {
                EXPECT_EQ(e, XmlElemLink(c)) << "link to the parent below " << s;
            }
        }
        s += ')';
    }
    return s;
}

// name[attr=value ...]"text"(child child ...). Checks the links on the way: every child points
// back at its parent and its previous sibling.
inline std::string Dump(const XmlNode* n) {
    std::string s = DumpHead(n->szName, n->pAttrs, n->szText);
    if (n->pChild) {
        s += '(';
        const XmlNode* prev = nullptr;
        for (const XmlNode* c = n->pChild; c; prev = c, c = c->pNext) {
            EXPECT_EQ(n, c->pParent) << "parent link below " << s;
            EXPECT_EQ(prev, c->pPrev) << "previous-sibling link below " << s;
            if (prev)
                s += ' ';
            s += Dump(c);
        }
        s += ')';
    }
    return s;
}

// The whole tree, parsed or made of XmlNode records.
inline std::string DumpDoc(const XmlDoc* d) {
    EXPECT_EQ(nullptr, d->pRoot->pParent);
    EXPECT_EQ(nullptr, d->pRoot->pNext);
    XmlElem* e = d->pool.pFirstTop;
    if (!e)
        return Dump(d->pRoot);
    EXPECT_EQ(nullptr, d->pRoot->pChild) << "records of both kinds below the root";
    std::string s = DumpHead(d->pRoot->szName, d->pRoot->pAttrs, d->pRoot->szText) + "(";
    for (; e; e = XmlElemNext(e)) {
        if (e != d->pool.pFirstTop)
            s += ' ';
        s += DumpElem(e);
        if (!XmlElemNext(e)) {
            EXPECT_EQ(nullptr, XmlElemLink(e)) << "link to the root";
        }
    }
    return s + ")";
}

// Name of the cursor's element: "?" unnamed, "(none)" without one.
inline std::string CursorName(const XmlDoc* d) {
    if (!d->pCurrent)
        return "(none)";
    return d->pCurrent->szName ? d->pCurrent->szName : "?";
}

// A document parsed from a heap copy of the text that the document owns as its pText, the way
// a loaded file is held; released with FreeXml.
struct Parsed {
    XmlDoc* doc = nullptr;
    int32_t rc = -99;

    Parsed(const char* text, size_t len) {
        doc = InitXml();
        if (!doc)
            return;
        char* copy = static_cast<char*>(std::malloc(len + 1));
        if (!copy)
            return;
        std::memcpy(copy, text, len);
        copy[len] = '\0';
        doc->pText = copy;
        rc = ParseXmlText(doc, copy);
    }
    explicit Parsed(const std::string& text) : Parsed(text.data(), text.size()) {}
    explicit Parsed(const char* text) : Parsed(text, std::strlen(text)) {}
    ~Parsed() { FreeXml(doc); }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
};

} // namespace xmltest

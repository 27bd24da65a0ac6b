// Helpers of the XML reader's tests: a compact picture of a tree, and documents parsed from
// heap copies of exactly their own size, so that the sanitizers see any read past the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// name[attr=value ...]"text"(child child ...); "?" for an unnamed element, "[]" for an attribute
// list without records. Checks the links on the way: every child points back at its parent and
// its previous sibling, and every attribute list holds as many records as its count.
inline std::string Dump(const XmlNode* n) {
    std::string s = n->szName ? Escape(n->szName) : "?";
    if (n->pAttrs) {
        s += '[';
        int32_t nRecords = 0;
        for (const XmlAttr* a = n->pAttrs->pHead; a; a = a->pNext, ++nRecords) {
            if (a != n->pAttrs->pHead)
                s += ' ';
            s += Escape(a->szName) + "=" + Escape(a->szValue);
        }
        EXPECT_EQ(n->pAttrs->nCount, nRecords) << "attribute count of " << s;
        s += ']';
    }
    if (n->szText)
        s += "\"" + Escape(n->szText) + "\"";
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

inline std::string DumpDoc(const XmlDoc* d) {
    EXPECT_EQ(nullptr, d->pRoot->pParent);
    EXPECT_EQ(nullptr, d->pRoot->pNext);
    return Dump(d->pRoot);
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

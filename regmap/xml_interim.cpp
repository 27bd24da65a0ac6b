// INTERIM ONLY: a minimal stand-in for the XML reader of Parts 4.1 and 4.2, so that the
// register-map loader can be built and tested before the real reader (xml/, built in parallel)
// lands. It is compiled only while xml/CMakeLists.txt does not exist, and is to be deleted
// once it does. It implements only the operations the loader calls, with the tree shape of
// Part 4.2 (the first element names the root, a later top-level element becomes the root's last
// child, attributes with empty or unquoted values are not stored, a repeated name replaces the
// earlier value); no references are decoded and error codes are coarse.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xml/xml.h"

// Builds a linked tree of elements and attributes from XML text and lets a caller walk it with a
// cursor, pCurrent. Loading reads the whole file into pText and hands it to the parser, where
// ParseElem and ParseContent call each other for nested elements. Both take a position in the text
// and return the position after what they consumed, or null on malformed input. While parsing,
// pCurrent is the element being filled; afterwards the same field is the caller's cursor. Names
// and values are heap copies, so the tree doesn't point into the text.
static char* CopyN(const char* p, size_t n) {
    char* s = static_cast<char*>(std::malloc(n + 1));
    if (s) {
        std::memcpy(s, p, n);
        s[n] = '\0';
    }
    return s;
}

static void FreeAttrs(XmlAttrList* pList) {
    if (!pList)
        return;
    for (XmlAttr* a = pList->pHead; a;) {
        XmlAttr* pNext = a->pNext;
        std::free(a->szName);
        std::free(a->szValue);
        std::free(a);
        a = pNext;
    }
    std::free(pList);
}

// Recurses into children but loops over siblings, so stack use grows with the depth of the tree
// and not with the length of a sibling list.
static void FreeTree(XmlNode* n) {
    while (n) {
        XmlNode* pNext = n->pNext;
        FreeTree(n->pChild);
        std::free(n->szName);
        std::free(n->szText);
        FreeAttrs(n->pAttrs);
        std::free(n);
        n = pNext;
    }
}

// The root node exists, unnamed, before anything is parsed. Zeroed memory leaves bRootNamed at 0
// and the pointers null, so FreeXml also works on a document that was never loaded.
XmlDoc* InitXml() {
    XmlDoc* d = static_cast<XmlDoc*>(std::calloc(1, sizeof(XmlDoc)));
    if (!d)
        return nullptr;
    d->pRoot = static_cast<XmlNode*>(std::calloc(1, sizeof(XmlNode)));
    if (!d->pRoot) {
        std::free(d);
        return nullptr;
    }
    d->pCurrent = d->pRoot;
    return d;
}

int32_t FreeXml(XmlDoc* d) {
    if (!d)
        return 1;
    std::free(d->szVersion);
    std::free(d->szEncoding);
    std::free(d->szStandalone);
    std::free(d->pText);
    FreeTree(d->pRoot);
    std::free(d);
    return 0;
}

int32_t GotoRoot(XmlDoc* d) {
    if (!d || !d->pRoot)
        return 1;
    d->pCurrent = d->pRoot;
    d->nDepth = 0;
    return 0;
}

const char* GetElemName(XmlDoc* d) {
    return d && d->pCurrent ? d->pCurrent->szName : nullptr;
}

// On failure the cursor stays where it was and code 9 is set; a leaf gives this result too.
int32_t GotoFirstChild(XmlDoc* d) {
    if (!d || !d->pCurrent || !d->pCurrent->pChild) {
        if (d)
            d->nErrCode = 9;
        return 1;
    }
    d->pCurrent = d->pCurrent->pChild;
    ++d->nDepth;
    return 0;
}

// At the last sibling the cursor stays there, so a loop over children can end on the 1 and still
// call GotoParent.
int32_t GotoNextSibling(XmlDoc* d) {
    if (!d || !d->pCurrent || !d->pCurrent->pNext) {
        if (d)
            d->nErrCode = 9;
        return 1;
    }
    d->pCurrent = d->pCurrent->pNext;
    return 0;
}

// At the root this succeeds without moving, and nDepth is left alone.
int32_t GotoParent(XmlDoc* d) {
    if (!d || !d->pCurrent)
        return 1;
    if (d->pCurrent->pParent) {
        d->pCurrent = d->pCurrent->pParent;
        --d->nDepth;
    }
    return 0;
}

// The list is created by the first attribute stored, so an element without any gives -1, not 0.
int32_t GetAttrCount(XmlDoc* d) {
    if (!d || !d->pCurrent || !d->pCurrent->pAttrs)
        return -1;
    return d->pCurrent->pAttrs->nCount;
}

static XmlAttr* AttrAt(XmlDoc* d, int32_t i) {
    if (!d || !d->pCurrent || !d->pCurrent->pAttrs || i < 0 || i >= d->pCurrent->pAttrs->nCount)
        return nullptr;
    XmlAttr* a = d->pCurrent->pAttrs->pHead;
    while (a && i-- > 0)
        a = a->pNext;
    return a;
}

const char* GetAttrName(XmlDoc* d, int32_t i) {
    XmlAttr* a = AttrAt(d, i);
    return a ? a->szName : nullptr;
}

const char* GetAttrValue(XmlDoc* d, int32_t i) {
    XmlAttr* a = AttrAt(d, i);
    return a ? a->szValue : nullptr;
}

// ---- the parser -------------------------------------------------------------------------------

static bool IsNameStart(char c) {
    return std::isalpha(uint8_t(c)) || c == '_' || c == ':';
}
static bool IsNameChar(char c) {
    return std::isalnum(uint8_t(c)) || c == '_' || c == ':' || c == '-' || c == '.';
}
// The cast matters: isspace and its kin are undefined for negative values other than EOF, which a
// plain char above 127 can give.
static const char* SkipWs(const char* p) {
    while (*p && std::isspace(uint8_t(*p)))
        ++p;
    return p;
}
// Without the end marker the result is the terminator of the text, not null, so callers find an
// empty rest.
static const char* SkipPast(const char* p, const char* pszEnd) {
    const char* q = std::strstr(p, pszEnd);
    return q ? q + std::strlen(pszEnd) : p + std::strlen(p);
}

static void SetAttr(XmlNode* n, const char* pName, size_t nName, const char* pValue,
                    size_t nValue) {
    // Leaves before the lookup, so in a="1" a="" the first value stays.
    if (nName == 0 || nValue == 0)
        return;
    if (!n->pAttrs)
        n->pAttrs = static_cast<XmlAttrList*>(std::calloc(1, sizeof(XmlAttrList)));
    XmlAttr** pp = &n->pAttrs->pHead;
    for (; *pp; pp = &(*pp)->pNext) {
        // Names from the text aren't terminated, hence the length test first: "ab" doesn't match a
        // stored "abc", and memcmp stays within both.
        if (std::strlen((*pp)->szName) == nName && std::memcmp((*pp)->szName, pName, nName) == 0) {
            std::free((*pp)->szValue);
            (*pp)->szValue = CopyN(pValue, nValue);
            return;
        }
    }
    XmlAttr* a = static_cast<XmlAttr*>(std::calloc(1, sizeof(XmlAttr)));
    a->szName = CopyN(pName, nName);
    a->szValue = CopyN(pValue, nValue);
    *pp = a;
    ++n->pAttrs->nCount;
}

static const char* ParseElem(XmlDoc* d, const char* p);

// Markup inside content or at the top level other than an element; null at the end of text.
static const char* SkipOther(const char* p) {
    if (std::strncmp(p, "<!--", 4) == 0)
        return SkipPast(p + 4, "-->");
    return SkipPast(p, ">");
}

// Starts after the '>' of the start tag and returns the position after the matching end tag.
// Character data is stepped over and not stored.
static const char* ParseContent(XmlDoc* d, const char* p, const char* pszName) {
    for (;;) {
        p = SkipWs(p);
        if (!*p)
            return nullptr;
        // Must come before the other '<' cases, or SkipOther would swallow the end tag. For the
        // name "ab", n is 2 and "</ab>" advances p by 3 + 2 = 5. The byte at 2 + n is read only
        // once the name has matched, so it can't lie past the terminator.
        if (p[0] == '<' && p[1] == '/') {
            const size_t n = std::strlen(pszName);
            if (std::strncmp(p + 2, pszName, n) != 0 || p[2 + n] != '>')
                return nullptr;
            return p + 3 + n;
        }
        if (p[0] == '<' && IsNameStart(p[1]))
            p = ParseElem(d, p);
        else if (p[0] == '<')
            p = SkipOther(p);
        else
            p = std::strchr(p, '<') ? std::strchr(p, '<') : p + std::strlen(p);
        if (!p)
            return nullptr;
    }
}

// Expects p on a '<' followed by a name start character.
static const char* ParseElem(XmlDoc* d, const char* p) {
    const char* pName = ++p;
    while (IsNameChar(*p))
        ++p;
    const size_t nName = size_t(p - pName);
    XmlNode* n;
    // bRootNamed outlives a parse, so the first element ever parsed fills the node from InitXml.
    // Later ones go under pCurrent, which is the root again once the root element has ended.
    if (!d->bRootNamed) {
        n = d->pRoot;
        n->szName = CopyN(pName, nName);
        d->bRootNamed = 1;
    } else {
        n = static_cast<XmlNode*>(std::calloc(1, sizeof(XmlNode)));
        n->szName = CopyN(pName, nName);
        n->pParent = d->pCurrent;
        XmlNode** pp = &d->pCurrent->pChild;
        XmlNode* pPrev = nullptr;
        // Walks to the end of the sibling list to keep document order.
        while (*pp) {
            pPrev = *pp;
            pp = &(*pp)->pNext;
        }
        n->pPrev = pPrev;
        *pp = n;
    }
    d->pCurrent = n;
    for (;;) {
        p = SkipWs(p);
        if (!*p)
            return nullptr;
        if (p[0] == '/') {
            if (p[1] != '>')
                return nullptr;
            // The root has no parent, so it stays current.
            d->pCurrent = n->pParent ? n->pParent : n;
            return p + 2;
        }
        if (p[0] == '>') {
            p = ParseContent(d, p + 1, n->szName);
            // Restored even when the content failed, so the cursor climbs back as the calls
            // unwind.
            d->pCurrent = n->pParent ? n->pParent : n;
            return p;
        }
        const char* pAttr = p;
        while (IsNameChar(*p))
            ++p;
        const size_t nAttr = size_t(p - pAttr);
        p = SkipWs(p);
        if (nAttr == 0 || *p != '=')
            return nullptr;
        p = SkipWs(p + 1);
        if (*p == '"' || *p == '\'') {
            const char q = *p++;
            const char* pValue = p;
            while (*p && *p != q)
                ++p;
            SetAttr(n, pAttr, nAttr, pValue, size_t(p - pValue));
            if (*p)
                ++p;
        } else {
            // An unquoted value is passed over without SetAttr.
            while (*p && !std::isspace(uint8_t(*p)) && *p != '/' && *p != '>')
                ++p;
        }
    }
}

int32_t ParseXmlText(XmlDoc* d, char* pszText) {
    if (!d || !pszText)
        return 1;
    d->nErrCode = 0;
    const char* p = pszText;
    for (;;) {
        p = SkipWs(p);
        if (!*p)
            break;
        if (p[0] == '<' && IsNameStart(p[1]))
            p = ParseElem(d, p);
        else if (p[0] == '<')
            p = SkipOther(p);
        else
            break;
        // Any malformed element gives the same code 21; nodes built before it stay in the tree.
        if (!p) {
            d->nErrCode = 21;
            return 1;
        }
    }
    return 0;
}

int32_t LoadXmlFile(XmlDoc* d, const char* pszPath) {
    if (!d || !pszPath)
        return 1;
    d->nErrCode = 0;
    FILE* f = std::fopen(pszPath, "rb");
    if (!f) {
        d->nErrCode = 3;
        return 1;
    }
    std::fseek(f, 0, SEEK_END);
    const long nSize = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (nSize <= 0) {
        std::fclose(f);
        return 1;
    }
    // The extra zeroed byte terminates the text, even after a short read. The document owns the
    // buffer, and FreeXml releases it.
    d->pText = static_cast<char*>(std::calloc(size_t(nSize) + 1, 1));
    const size_t nRead = d->pText ? std::fread(d->pText, 1, size_t(nSize), f) : 0;
    std::fclose(f);
    if (nRead == 0)
        return -1;
    return ParseXmlText(d, d->pText);
}

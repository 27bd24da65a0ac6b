// The parsed tree: the elements that a parse builds below the root, in records of 8 bytes taken
// in document order from the element stream of the document's pool. A record holds the name
// and one link: to the next sibling or, for the last child, back to the parent, so that the way
// up takes no field of its own. Flag bits in the link's low bits say what follows the record in
// the stream: the element's attribute list (XmlAttrList) when it has stored attributes, then its
// content (text and first child) when its start tag opened content. An element without
// attributes or content, such as "<a/>", takes 8 bytes.
//
// The cursor shows a parsed element through the document's view record (pool.view): pCurrent
// designates the view, which carries the element's name, text and attribute list and no links,
// and pool.pAt the element. The editing operations work on XmlNode records: before the first
// of them the parsed tree is expanded into XmlNode records of the pool (XmlExpandTree).
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/xml.h"

struct alignas(8) XmlElem {
    char* szName;
    uintptr_t nLink; // the next sibling, or (kXmlElemLast) the parent, none for the root
};
struct XmlElemContent {
    char* szText;         // the last run of text, or none
    XmlElem* pFirstChild; // none until a child is parsed
};
static_assert(sizeof(XmlElem) == 8 && sizeof(XmlAttrList) % 8 == 0 &&
                  sizeof(XmlElemContent) % 8 == 0,
              "each piece of an element keeps the next one aligned for the flag bits");

constexpr uintptr_t kXmlElemLast = 1;    // the link is the parent: the last of its siblings
constexpr uintptr_t kXmlElemAttrs = 2;   // an XmlAttrList follows the record
constexpr uintptr_t kXmlElemContent = 4; // an XmlElemContent follows (after the list)
constexpr uintptr_t kXmlElemFlags = kXmlElemLast | kXmlElemAttrs | kXmlElemContent;
// The stream keeps this much room behind a new record, so that its list and content adjoin it.
constexpr size_t kXmlElemRoom = sizeof(XmlElem) + sizeof(XmlAttrList) + sizeof(XmlElemContent);

inline XmlElem* XmlElemLink(const XmlElem* pElem) {
    return reinterpret_cast<XmlElem*>(pElem->nLink & ~kXmlElemFlags);
}
// The next sibling, or none for the last one.
inline XmlElem* XmlElemNext(const XmlElem* pElem) {
    return (pElem->nLink & kXmlElemLast) ? nullptr : XmlElemLink(pElem);
}
inline XmlAttrList* XmlElemAttrs(XmlElem* pElem) {
    return (pElem->nLink & kXmlElemAttrs) ? reinterpret_cast<XmlAttrList*>(pElem + 1) : nullptr;
}
inline XmlElemContent* XmlElemContentOf(XmlElem* pElem) {
    if (!(pElem->nLink & kXmlElemContent))
        return nullptr;
    char* p = reinterpret_cast<char*>(pElem + 1);
    if (pElem->nLink & kXmlElemAttrs)
        p += sizeof(XmlAttrList);
    return reinterpret_cast<XmlElemContent*>(p);
}
inline XmlElem* XmlElemFirstChild(XmlElem* pElem) {
    XmlElemContent* pContent = XmlElemContentOf(pElem);
    return pContent ? pContent->pFirstChild : nullptr;
}
// The last of the siblings from pElem on.
inline XmlElem* XmlElemLastSibling(XmlElem* pElem) {
    while (!(pElem->nLink & kXmlElemLast))
        pElem = XmlElemLink(pElem);
    return pElem;
}

// True while the cursor shows a parsed element.
inline bool XmlOnElem(const XmlDoc* pDoc) {
    return pDoc->pCurrent && pDoc->pCurrent == &pDoc->pool.view;
}
// Puts the cursor on a parsed element: the view shows it.
inline void XmlShowElem(XmlDoc* pDoc, XmlElem* pElem) {
    XmlPool& pool = pDoc->pool;
    pool.pAt = pElem;
    XmlNode& view = pool.view;
    view.szName = pElem->szName;
    view.pAttrs = XmlElemAttrs(pElem);
    const XmlElemContent* pContent = XmlElemContentOf(pElem);
    view.szText = pContent ? pContent->szText : nullptr;
    pDoc->pCurrent = &view;
}
// What the view holds of its own: nothing (set once for a document's view).
constexpr uint32_t kXmlViewParts = kXmlDocRecord | kXmlDocName | kXmlDocText | kXmlDocAttrList;

// Turns the parsed tree into XmlNode records taken from the pool, linked below the root as the
// editing operations link theirs; names, texts and attribute lists stay where they are and the
// document's. The cursor stays on its element. False without memory, the tree as it was.
bool XmlExpandTree(XmlDoc* pDoc);

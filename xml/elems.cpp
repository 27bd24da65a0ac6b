// The expansion of the parsed tree into XmlNode records, for the editing operations.
#include "xml/elems.h"

#include <cstring>

#include "xml/nodes.h"
#include "xml/pool.h"

namespace {

// The element after pElem in document order once pElem's subtree is done: its next sibling, or
// that of its nearest ancestor that has one; none at the end. *ppParent, where given, follows
// the way up.
XmlElem* NextAfterSubtree(XmlElem* pElem, XmlNode** ppParent) {
    while (pElem && (pElem->nLink & kXmlElemLast)) {
        pElem = XmlElemLink(pElem); // its parent; none above the root's children
        if (ppParent)
            *ppParent = (*ppParent)->pParent;
    }
    return pElem ? XmlElemLink(pElem) : nullptr;
}

} // namespace

bool XmlExpandTree(XmlDoc* pDoc) {
    XmlPool& pool = pDoc->pool;
    if (!pool.pFirstTop)
        return true;
    size_t nElems = 0;
    for (XmlElem* e = pool.pFirstTop; e;) {
        ++nElems;
        XmlElem* pChild = XmlElemFirstChild(e);
        e = pChild ? pChild : NextAfterSubtree(e, nullptr);
    }
    if (nElems > SIZE_MAX / sizeof(XmlNode))
        return false;
    XmlNode* aNodes = static_cast<XmlNode*>(XmlPoolTake(pDoc, nElems * sizeof(XmlNode)));
    if (!aNodes)
        return false;
    std::memset(aNodes, 0, nElems * sizeof(XmlNode));

    const bool bOnElem = XmlOnElem(pDoc);
    XmlNode* pCursor = pDoc->pCurrent;
    XmlNode* pNode = aNodes;
    XmlNode* pParent = pDoc->pRoot;
    for (XmlElem* e = pool.pFirstTop; e; ++pNode) {
        pNode->szName = e->szName;
        pNode->pAttrs = XmlElemAttrs(e);
        const XmlElemContent* pContent = XmlElemContentOf(e);
        pNode->szText = pContent ? pContent->szText : nullptr;
        pNode->nDocParts = kXmlDocRecord | kXmlDocName | (pNode->szText ? kXmlDocText : 0) |
                           (pNode->pAttrs ? kXmlDocAttrList : 0);
        XmlLinkLastChild(pParent, pNode);
        if (bOnElem && e == pool.pAt)
            pCursor = pNode;
        if (XmlElem* pChild = XmlElemFirstChild(e)) {
            pParent = pNode;
            e = pChild;
        } else {
            e = NextAfterSubtree(e, &pParent);
        }
    }
    pool.pFirstTop = nullptr;
    pool.pAt = nullptr;
    pool.pLeft = nullptr;
    std::memset(&pool.view, 0, sizeof(pool.view));
    pool.view.nDocParts = kXmlViewParts;
    pDoc->pCurrent = pCursor;
    return true;
}

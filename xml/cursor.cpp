// The document's life and its cursor: creation and release, the moves between elements, of the
// parsed tree's records (xml/elems.h) or of XmlNode records, and the attributes of the current
// element.
#include <cstdlib>

#include "xml/elems.h"
#include "xml/lines.h"
#include "xml/nodes.h"
#include "xml/pool.h"
#include "xml/xml.h"

// ---- Lifecycle ----------------------------------------------------------------------------------

XmlDoc* InitXml() {
    XmlDoc* pDoc = static_cast<XmlDoc*>(std::calloc(1, sizeof(XmlDoc)));
    if (!pDoc)
        return nullptr;
    pDoc->pRoot = static_cast<XmlNode*>(std::calloc(1, sizeof(XmlNode)));
    if (!pDoc->pRoot) {
        std::free(pDoc);
        return nullptr;
    }
    pDoc->pCurrent = pDoc->pRoot;
    pDoc->pool.view.nDocParts = kXmlViewParts;
    return pDoc;
}

int32_t FreeXml(XmlDoc* pDoc) {
    if (!pDoc)
        return 1;
    std::free(pDoc->szVersion);
    std::free(pDoc->szEncoding);
    std::free(pDoc->szStandalone);
    std::free(pDoc->pText);
    pDoc->szVersion = pDoc->szEncoding = pDoc->szStandalone = pDoc->pText = nullptr;
    // The walk releases the parts that elements and attributes own; what the parser made, the
    // parsed tree among it, goes with the pool afterwards. The root has no siblings, so its
    // release is its subtree's.
    if (GotoRoot(pDoc) == 0) {
        pDoc->pCurrent = nullptr;
        ReleaseNode(pDoc->pRoot);
    }
    std::free(pDoc->pRoot);
    XmlLinesRelease(&pDoc->pool);
    XmlPoolRelease(&pDoc->pool);
    std::free(pDoc);
    return 0;
}

// ---- Moves ------------------------------------------------------------------------------------

int32_t GotoRoot(XmlDoc* pDoc) {
    if (!pDoc)
        return 1;
    pDoc->nErrCode = kXmlOk;
    if (!pDoc->pRoot) {
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    pDoc->pCurrent = pDoc->pRoot;
    pDoc->nDepth = 0;
    return 0;
}

const char* GetElemName(XmlDoc* pDoc) {
    if (!pDoc)
        return nullptr;
    pDoc->nErrCode = kXmlOk;
    if (!pDoc->pCurrent) {
        pDoc->nErrCode = kXmlErrArg;
        return nullptr;
    }
    return pDoc->pCurrent->szName; // none on a root that no element has named
}

int32_t GotoFirstChild(XmlDoc* pDoc) {
    if (!pDoc)
        return 1;
    pDoc->nErrCode = kXmlOk;
    XmlNode* pNode = pDoc->pCurrent;
    XmlElem* pChild = nullptr;
    if (XmlOnElem(pDoc))
        pChild = XmlElemFirstChild(pDoc->pool.pAt);
    else if (pNode && !pNode->pChild && pNode == pDoc->pRoot)
        pChild = pDoc->pool.pFirstTop; // the root's parsed children
    if (pChild) {
        XmlShowElem(pDoc, pChild);
    } else if (pNode && pNode->pChild && !XmlOnElem(pDoc)) {
        pDoc->pCurrent = pNode->pChild;
    } else {
        pDoc->nErrCode = kXmlErrNoNode;
        return 1;
    }
    ++pDoc->nDepth;
    return 0;
}

int32_t GotoNextSibling(XmlDoc* pDoc) {
    if (!pDoc)
        return 1;
    pDoc->nErrCode = kXmlOk;
    if (XmlOnElem(pDoc)) {
        XmlElem* pNext = XmlElemNext(pDoc->pool.pAt);
        if (pNext) {
            XmlShowElem(pDoc, pNext);
            return 0;
        }
    } else if (pDoc->pCurrent && pDoc->pCurrent->pNext) {
        pDoc->pCurrent = pDoc->pCurrent->pNext;
        return 0;
    }
    pDoc->nErrCode = kXmlErrNoNode;
    return 1;
}

int32_t GotoLastSibling(XmlDoc* pDoc) {
    if (!pDoc)
        return 1;
    pDoc->nErrCode = kXmlOk;
    XmlNode* pNode = pDoc->pCurrent;
    if (XmlOnElem(pDoc))
        XmlShowElem(pDoc, XmlElemLastSibling(pDoc->pool.pAt));
    else if (pNode && pNode->pNext) // the end of the chain is the parent's last child
        pDoc->pCurrent = pNode->pParent ? XmlLastChild(pNode->pParent) : XmlLastSibling(pNode);
    return 0;
}

int32_t GotoParent(XmlDoc* pDoc) {
    if (!pDoc)
        return 1;
    pDoc->nErrCode = kXmlOk;
    if (XmlOnElem(pDoc)) {
        // The last sibling links back to the parent: one step from the last child, as a walk
        // over the children or the parse leaves it.
        XmlElem* pLast = XmlElemLastSibling(pDoc->pool.pAt);
        pDoc->pool.pLeft = pLast;
        if (XmlElem* pParent = XmlElemLink(pLast))
            XmlShowElem(pDoc, pParent);
        else
            pDoc->pCurrent = pDoc->pRoot;
        --pDoc->nDepth;
    } else if (pDoc->pCurrent && pDoc->pCurrent->pParent) {
        pDoc->pCurrent = pDoc->pCurrent->pParent;
        --pDoc->nDepth;
    }
    // On the root the cursor stays where it is, which is not a failure.
    if (!pDoc->pCurrent) {
        pDoc->nErrCode = kXmlErrNoParent;
        return 1;
    }
    return 0;
}

// ---- Attributes of the current element ----------------------------------------------------------

int32_t GetAttrCount(XmlDoc* pDoc) {
    if (!pDoc)
        return -1;
    pDoc->nErrCode = kXmlOk;
    if (!pDoc->pCurrent)
        return -1;
    return AttrListCount(pDoc->pCurrent->pAttrs); // -1 when no attribute was ever stored
}

namespace {

// The attribute at nIndex of the current element, or null with code 1.
XmlAttr* CurrentAttrAt(XmlDoc* pDoc, int32_t nIndex) {
    pDoc->nErrCode = kXmlOk;
    XmlAttrList* pList = pDoc->pCurrent ? pDoc->pCurrent->pAttrs : nullptr;
    XmlAttr* pAttr = nullptr;
    if (pList && nIndex >= 0 && nIndex < pList->nCount)
        pAttr = AttrListAt(pList, nIndex);
    if (!pAttr)
        pDoc->nErrCode = kXmlErrArg;
    return pAttr;
}

} // namespace

const char* GetAttrName(XmlDoc* pDoc, int32_t nIndex) {
    if (!pDoc)
        return nullptr;
    XmlAttr* pAttr = CurrentAttrAt(pDoc, nIndex);
    return pAttr ? pAttr->szName : nullptr;
}

const char* GetAttrValue(XmlDoc* pDoc, int32_t nIndex) {
    if (!pDoc)
        return nullptr;
    XmlAttr* pAttr = CurrentAttrAt(pDoc, nIndex);
    return pAttr ? pAttr->szValue : nullptr;
}

const XmlAttr* GetFirstAttr(XmlDoc* pDoc) {
    if (!pDoc)
        return nullptr;
    pDoc->nErrCode = kXmlOk;
    if (!pDoc->pCurrent) {
        pDoc->nErrCode = kXmlErrArg;
        return nullptr;
    }
    const XmlAttrList* pList = pDoc->pCurrent->pAttrs;
    return pList && pList->nCount > 0 ? pList->pHead : nullptr;
}

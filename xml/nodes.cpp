// Element and attribute records: string copies, the release of an element with its subtree and
// later siblings, the links of a chain of children, and the attribute list.
#include "xml/nodes.h"

#include <cstdlib>
#include <cstring>

char* XmlCopyText(const char* p, int32_t nLen) {
    if (nLen < 0)
        return nullptr;
    char* s = static_cast<char*>(std::malloc(static_cast<size_t>(nLen) + 1));
    if (!s)
        return nullptr;
    if (nLen > 0)
        std::memcpy(s, p, static_cast<size_t>(nLen));
    s[nLen] = '\0';
    return s;
}

// ---- Releasing parts ----------------------------------------------------------------------------

void XmlReleaseAttrRecord(XmlAttr* pAttr) {
    if (!(pAttr->nDocParts & kXmlDocName))
        std::free(pAttr->szName);
    if (!(pAttr->nDocParts & kXmlDocValue))
        std::free(pAttr->szValue);
    if (!(pAttr->nDocParts & kXmlDocRecord))
        std::free(pAttr);
}

void XmlReleaseNodeName(XmlNode* pNode) {
    if (!(pNode->nDocParts & kXmlDocName))
        std::free(pNode->szName);
    pNode->szName = nullptr;
    pNode->nDocParts &= ~kXmlDocName;
}

void XmlReleaseNodeText(XmlNode* pNode) {
    if (!(pNode->nDocParts & kXmlDocText))
        std::free(pNode->szText);
    pNode->szText = nullptr;
    pNode->nDocParts &= ~kXmlDocText;
}

namespace {

// Releases what one element owns apart from its relatives; the record itself stays.
void ReleaseNodeFields(XmlNode* pNode) {
    XmlReleaseNodeName(pNode);
    XmlReleaseNodeText(pNode);
    if (pNode->pAttrs) {
        AttrListClear(pNode->pAttrs);
        if (!(pNode->nDocParts & kXmlDocAttrList))
            std::free(pNode->pAttrs);
        pNode->pAttrs = nullptr;
        pNode->nDocParts &= ~kXmlDocAttrList;
    }
}

} // namespace

int32_t ReleaseNode(XmlNode* pNode) {
    if (!pNode)
        return 1;
    ReleaseNodeFields(pNode);
    // The subtree and the later siblings are released without recursion, so that neither a deep
    // tree nor a long chain of siblings can exhaust the stack: the elements still to release form
    // one chain through pNext, and each element's children are spliced into that chain in front
    // of its next sibling before its record goes.
    XmlNode* pChain = pNode->pChild;
    if (pChain)
        XmlLastSibling(pChain)->pNext = pNode->pNext;
    else
        pChain = pNode->pNext;
    pNode->pChild = nullptr;
    pNode->pLastChild = nullptr;
    pNode->pNext = nullptr;
    if (XmlInParentChain(pNode)) // its later siblings go, so the element ends its parent's chain
        pNode->pParent->pLastChild = pNode;
    while (pChain) {
        XmlNode* pDone = pChain;
        if (pDone->pChild) {
            XmlLastSibling(pDone->pChild)->pNext = pDone->pNext;
            pDone->pNext = pDone->pChild;
        }
        pChain = pDone->pNext;
        ReleaseNodeFields(pDone);
        if (!(pDone->nDocParts & kXmlDocRecord))
            std::free(pDone);
    }
    return 0;
}

// ---- Links of a chain of children -------------------------------------------------------------

bool XmlInParentChain(const XmlNode* pNode) {
    if (!pNode->pParent)
        return false;
    return pNode->pPrev ? pNode->pPrev->pNext == pNode : pNode->pParent->pChild == pNode;
}

// ---- Attribute list -----------------------------------------------------------------------------

int32_t AttrListInit(XmlAttrList* pList) {
    if (!pList)
        return 0;
    pList->pHead = nullptr;
    pList->nCount = 0;
    return 1;
}

int32_t AttrListCount(const XmlAttrList* pList) {
    return pList ? pList->nCount : -1;
}

XmlAttr* AttrListAt(XmlAttrList* pList, int32_t nIndex) {
    if (!pList || nIndex >= pList->nCount)
        return nullptr;
    XmlAttr* pAttr = pList->pHead; // an index of 0 or below gives the head
    for (int32_t i = 0; i < nIndex && pAttr; ++i)
        pAttr = pAttr->pNext;
    return pAttr;
}

int32_t AttrListInsertAt(XmlAttrList* pList, int32_t nIndex, XmlAttr* pAttr) {
    if (!pList || !pAttr)
        return 0;
    if (nIndex <= 0) {
        pAttr->pNext = pList->pHead;
        pList->pHead = pAttr;
        return 1;
    }
    XmlAttr* pPrev = AttrListAt(pList, nIndex - 1);
    if (!pPrev)
        return 0;
    pAttr->pNext = pPrev->pNext;
    pPrev->pNext = pAttr;
    return 1; // the count is the caller's
}

int32_t AttrListAppend(XmlAttrList* pList, XmlAttr* pAttr) {
    if (!pList || !pAttr)
        return 0;
    const int32_t nFormer = pList->nCount++;
    if (!AttrListInsertAt(pList, nFormer, pAttr)) {
        pList->nCount = nFormer;
        return 0;
    }
    return 1;
}

int32_t AttrListRemoveAt(XmlAttrList* pList, int32_t nIndex) {
    XmlAttr* pAttr = AttrListAt(pList, nIndex);
    if (!pAttr)
        return 0; // no list, index at or beyond the count, or no record there
    if (pAttr == pList->pHead) {
        pList->pHead = pAttr->pNext;
    } else {
        XmlAttr* pPrev = AttrListAt(pList, nIndex - 1);
        if (!pPrev || pPrev->pNext != pAttr)
            return 0;
        pPrev->pNext = pAttr->pNext;
    }
    XmlReleaseAttrRecord(pAttr);
    --pList->nCount;
    return 1;
}

void AttrListClear(XmlAttrList* pList) {
    if (!pList)
        return;
    // The head is removed as many times as the count says.
    XmlAttr* pAttr = pList->pHead;
    for (int32_t n = pList->nCount; n > 0 && pAttr; --n) {
        XmlAttr* pNext = pAttr->pNext;
        XmlReleaseAttrRecord(pAttr);
        pAttr = pNext;
    }
    pList->pHead = nullptr;
    pList->nCount = 0;
}

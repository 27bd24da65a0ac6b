// The document tree: creation and release, the cursor, the attribute list and the editing
// operations through which the parser builds the tree.
#include <cstdlib>
#include <cstring>

#include "xml/xml_internal.h"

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

namespace {

// Releases what one element owns apart from its relatives; the record itself stays.
void ReleaseNodeFields(XmlNode* pNode) {
    std::free(pNode->szName);
    pNode->szName = nullptr;
    std::free(pNode->szText);
    pNode->szText = nullptr;
    if (pNode->pAttrs) {
        AttrListClear(pNode->pAttrs);
        std::free(pNode->pAttrs);
        pNode->pAttrs = nullptr;
    }
}

// The last element of the sibling chain that starts at pNode.
XmlNode* LastSibling(XmlNode* pNode) {
    while (pNode->pNext)
        pNode = pNode->pNext;
    return pNode;
}

} // namespace

// ---- Lifecycle and cursor ---------------------------------------------------------------------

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
    if (GotoRoot(pDoc) == 0)
        DetachElem(pDoc); // the root's contents and every descendant
    std::free(pDoc->pRoot);
    std::free(pDoc);
    return 0;
}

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
    if (!pDoc->pCurrent || !pDoc->pCurrent->pChild) {
        pDoc->nErrCode = kXmlErrNoNode;
        return 1;
    }
    pDoc->pCurrent = pDoc->pCurrent->pChild;
    ++pDoc->nDepth;
    return 0;
}

int32_t GotoNextSibling(XmlDoc* pDoc) {
    if (!pDoc)
        return 1;
    pDoc->nErrCode = kXmlOk;
    if (!pDoc->pCurrent || !pDoc->pCurrent->pNext) {
        pDoc->nErrCode = kXmlErrNoNode;
        return 1;
    }
    pDoc->pCurrent = pDoc->pCurrent->pNext;
    return 0;
}

int32_t GotoLastSibling(XmlDoc* pDoc) {
    if (!pDoc)
        return 1;
    pDoc->nErrCode = kXmlOk;
    if (pDoc->pCurrent)
        pDoc->pCurrent = LastSibling(pDoc->pCurrent);
    return 0;
}

int32_t GotoParent(XmlDoc* pDoc) {
    if (!pDoc)
        return 1;
    pDoc->nErrCode = kXmlOk;
    if (pDoc->pCurrent && pDoc->pCurrent->pParent) {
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

// ---- Editing ----------------------------------------------------------------------------------

int32_t AddChildElem(XmlDoc* pDoc, const char* pName, int32_t nNameLen, const char* pText,
                     int32_t nTextLen) {
    if (!pDoc)
        return 1;
    pDoc->nErrCode = kXmlOk;
    XmlNode* pParent = pDoc->pCurrent;
    if (!pParent || !pName || nNameLen <= 0) {
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    XmlNode* pNode = static_cast<XmlNode*>(std::calloc(1, sizeof(XmlNode)));
    if (!pNode) {
        pDoc->nErrCode = kXmlErrNoMemory;
        return 1;
    }
    pNode->pParent = pParent;
    pNode->szName = XmlCopyText(pName, nNameLen);
    if (!pNode->szName) {
        std::free(pNode);
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    if (pText && nTextLen > 0) {
        pNode->szText = XmlCopyText(pText, nTextLen);
        if (!pNode->szText) {
            std::free(pNode->szName);
            std::free(pNode);
            pDoc->nErrCode = kXmlErrArg;
            return 1;
        }
    }
    // No last-child pointer: the new element is linked in after a walk along the children.
    if (!pParent->pChild) {
        pParent->pChild = pNode;
    } else {
        XmlNode* pLast = LastSibling(pParent->pChild);
        pNode->pPrev = pLast;
        pLast->pNext = pNode;
    }
    return 0; // the cursor stays on the parent
}

int32_t SetElemText(XmlDoc* pDoc, const char* pText, int32_t nLen) {
    if (!pDoc)
        return 1;
    pDoc->nErrCode = kXmlOk;
    XmlNode* pNode = pDoc->pCurrent;
    if (!pNode) {
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    std::free(pNode->szText);
    pNode->szText = nullptr;
    if (!pText || nLen <= 0)
        return 0; // the text is cleared
    pNode->szText = XmlCopyText(pText, nLen);
    if (!pNode->szText) {
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    return 0;
}

int32_t SetElemName(XmlDoc* pDoc, const char* pName, int32_t nLen) {
    if (!pDoc || !pName || nLen <= 0)
        return 1; // the code is left as it was
    pDoc->nErrCode = kXmlOk;
    XmlNode* pNode = pDoc->pCurrent;
    char* szName = pNode ? XmlCopyText(pName, nLen) : nullptr;
    if (!szName) {
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    std::free(pNode->szName);
    pNode->szName = szName;
    return 0;
}

int32_t SetElemAttr(XmlDoc* pDoc, const char* pName, int32_t nNameLen, const char* pValue,
                    int32_t nValueLen) {
    if (!pDoc)
        return 1;
    pDoc->nErrCode = kXmlOk;
    XmlNode* pNode = pDoc->pCurrent;
    // An empty value is never stored.
    if (!pNode || !pName || !pValue || nNameLen <= 0 || nValueLen <= 0) {
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    const bool bNewList = !pNode->pAttrs;
    if (bNewList) {
        pNode->pAttrs = static_cast<XmlAttrList*>(std::malloc(sizeof(XmlAttrList)));
        if (!pNode->pAttrs) {
            pDoc->nErrCode = kXmlErrArg;
            return 1;
        }
        AttrListInit(pNode->pAttrs);
    }
    // A stored attribute of that name, letter case counting, gets the value in its place.
    for (XmlAttr* pAttr = pNode->pAttrs->pHead; pAttr; pAttr = pAttr->pNext) {
        if (std::strlen(pAttr->szName) == static_cast<size_t>(nNameLen) &&
            std::memcmp(pAttr->szName, pName, static_cast<size_t>(nNameLen)) == 0) {
            char* szValue = XmlCopyText(pValue, nValueLen);
            if (!szValue)
                return 1; // the former value stays, and so does code 0
            std::free(pAttr->szValue);
            pAttr->szValue = szValue;
            return 0;
        }
    }
    XmlAttr* pAttr = static_cast<XmlAttr*>(std::calloc(1, sizeof(XmlAttr)));
    if (pAttr) {
        pAttr->szName = XmlCopyText(pName, nNameLen);
        pAttr->szValue = XmlCopyText(pValue, nValueLen);
        if (pAttr->szName && pAttr->szValue && AttrListAppend(pNode->pAttrs, pAttr))
            return 0;
        std::free(pAttr->szName);
        std::free(pAttr->szValue);
        std::free(pAttr);
    }
    if (bNewList) { // leave the element as it was: without an attribute list
        std::free(pNode->pAttrs);
        pNode->pAttrs = nullptr;
    }
    pDoc->nErrCode = kXmlErrArg;
    return 1;
}

int32_t DetachElem(XmlDoc* pDoc) {
    if (!pDoc)
        return 1;
    pDoc->nErrCode = kXmlOk;
    XmlNode* pNode = pDoc->pCurrent;
    if (!pNode) {
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    if (XmlNode* pPrev = pNode->pPrev) {
        pPrev->pNext = pNode->pNext;
        if (pNode->pNext)
            pNode->pNext->pPrev = pPrev;
    } else if (pNode->pParent) {
        pNode->pParent->pChild = pNode->pNext;
        if (pNode->pNext)
            pNode->pNext->pPrev = nullptr;
    }
    pDoc->pCurrent = pNode->pParent; // none for the root
    pNode->pNext = nullptr;
    ReleaseNode(pNode); // the record itself is the caller's
    return 0;
}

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
        LastSibling(pChain)->pNext = pNode->pNext;
    else
        pChain = pNode->pNext;
    pNode->pChild = nullptr;
    pNode->pNext = nullptr;
    while (pChain) {
        XmlNode* pDone = pChain;
        if (pDone->pChild) {
            LastSibling(pDone->pChild)->pNext = pDone->pNext;
            pDone->pNext = pDone->pChild;
        }
        pChain = pDone->pNext;
        ReleaseNodeFields(pDone);
        std::free(pDone);
    }
    return 0;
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
    std::free(pAttr->szName);
    std::free(pAttr->szValue);
    std::free(pAttr);
    --pList->nCount;
    return 1;
}

void AttrListClear(XmlAttrList* pList) {
    if (!pList)
        return;
    for (int32_t n = pList->nCount; n > 0; --n)
        AttrListRemoveAt(pList, 0);
    pList->pHead = nullptr;
    pList->nCount = 0;
}

// The editing operations: elements, texts, names and attributes made with records and strings
// of their own (malloc), and the detaching of an element. Nothing in the driver edits a tree;
// the parser builds its own with the operations of xml/build.h. Each operation first turns a
// parsed tree into XmlNode records (XmlExpandTree), the records that it edits.
#include <cstdlib>
#include <cstring>

#include "xml/elems.h"
#include "xml/nodes.h"
#include "xml/xml.h"

namespace {

// False, with nCode, when the parsed tree cannot be expanded for lack of memory.
bool Expanded(XmlDoc* pDoc, int32_t nCode) {
    if (XmlExpandTree(pDoc))
        return true;
    pDoc->nErrCode = nCode;
    return false;
}

} // namespace

int32_t AddChildElem(XmlDoc* pDoc, const char* pName, int32_t nNameLen, const char* pText,
                     int32_t nTextLen) {
    if (!pDoc)
        return 1;
    pDoc->nErrCode = kXmlOk;
    if (!Expanded(pDoc, kXmlErrNoMemory))
        return 1;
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
    XmlLinkLastChild(pParent, pNode);
    return 0; // the cursor stays on the parent
}

int32_t SetElemText(XmlDoc* pDoc, const char* pText, int32_t nLen) {
    if (!pDoc)
        return 1;
    pDoc->nErrCode = kXmlOk;
    if (!Expanded(pDoc, kXmlErrArg))
        return 1;
    XmlNode* pNode = pDoc->pCurrent;
    if (!pNode) {
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    XmlReleaseNodeText(pNode);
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
    if (!Expanded(pDoc, kXmlErrArg))
        return 1;
    XmlNode* pNode = pDoc->pCurrent;
    char* szName = pNode ? XmlCopyText(pName, nLen) : nullptr;
    if (!szName) {
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    XmlReleaseNodeName(pNode);
    pNode->szName = szName;
    return 0;
}

int32_t SetElemAttr(XmlDoc* pDoc, const char* pName, int32_t nNameLen, const char* pValue,
                    int32_t nValueLen) {
    if (!pDoc)
        return 1;
    pDoc->nErrCode = kXmlOk;
    if (!Expanded(pDoc, kXmlErrArg))
        return 1;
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
        pNode->nDocParts &= ~kXmlDocAttrList;
    }
    // A stored attribute of that name, letter case counting, gets the value in its place.
    for (XmlAttr* pAttr = pNode->pAttrs->pHead; pAttr; pAttr = pAttr->pNext) {
        if (std::strlen(pAttr->szName) == static_cast<size_t>(nNameLen) &&
            std::memcmp(pAttr->szName, pName, static_cast<size_t>(nNameLen)) == 0) {
            char* szValue = XmlCopyText(pValue, nValueLen);
            if (!szValue)
                return 1; // the former value stays, and so does code 0
            if (!(pAttr->nDocParts & kXmlDocValue))
                std::free(pAttr->szValue);
            pAttr->szValue = szValue;
            pAttr->nDocParts &= ~kXmlDocValue;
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
    if (!Expanded(pDoc, kXmlErrNoMemory))
        return 1;
    XmlNode* pNode = pDoc->pCurrent;
    if (!pNode) {
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    XmlNode* pParent = pNode->pParent;
    if (XmlNode* pPrev = pNode->pPrev) {
        pPrev->pNext = pNode->pNext;
        if (pNode->pNext)
            pNode->pNext->pPrev = pPrev;
    } else if (pParent) {
        pParent->pChild = pNode->pNext;
        if (pNode->pNext)
            pNode->pNext->pPrev = nullptr;
    }
    if (pParent && !pNode->pNext) // the last child goes: the one before it is the last now
        pParent->pLastChild = pParent->pChild ? pNode->pPrev : nullptr;
    pDoc->pCurrent = pParent; // none for the root
    pNode->pNext = nullptr;
    ReleaseNode(pNode); // the record itself is the caller's
    return 0;
}

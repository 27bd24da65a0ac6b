// The document tree: creation and release, the document's pool, the cursor, the attribute list,
// the editing operations, and the operations through which the parser builds its tree.
#include <algorithm>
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

// ---- The pool -----------------------------------------------------------------------------------

// A page: its link, then its bytes. A page of a retired text holds only the link and the text's
// address.
struct XmlPoolPage {
    XmlPoolPage* pNext;
    char* pRetiredText; // a text of an earlier load, released with the pages; none on a page
    size_t nData;       // bytes after the header
};

namespace {

constexpr size_t kPoolAlign = kXmlPoolAlign;
static_assert((kPoolAlign & (kPoolAlign - 1)) == 0, "a power of two");
static_assert(alignof(XmlAttr) <= kPoolAlign && alignof(XmlAttrList) <= kPoolAlign &&
              alignof(XmlPoolPage) <= kPoolAlign);
constexpr size_t kPoolHeader = (sizeof(XmlPoolPage) + kPoolAlign - 1) / kPoolAlign * kPoolAlign;
// Pages grow from the first size to the largest by doubling: a small document takes one small
// page, a large one a few dozen pages, each well below the size at which the C library maps
// pages of its own.
constexpr size_t kPoolFirstPage = 16 * 1024;
constexpr size_t kPoolLargestPage = 64 * 1024;

void ReleasePool(XmlPool* pPool) {
    XmlPoolPage* pPage = pPool->pPages;
    while (pPage) {
        XmlPoolPage* pNext = pPage->pNext;
        std::free(pPage->pRetiredText);
#ifdef XML_POOL_POISON
        ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<char*>(pPage) + kPoolHeader, pPage->nData);
#endif
        std::free(pPage);
        pPage = pNext;
    }
    std::free(pPool->pSortItems);
    std::memset(pPool, 0, sizeof(*pPool));
}

} // namespace

void* XmlPoolTakePage(XmlDoc* pDoc, size_t nBytes) {
    XmlPool& pool = pDoc->pool;
    if (pool.nPageSize == 0)
        pool.nPageSize = kPoolFirstPage;
    if (nBytes > SIZE_MAX / 2)
        return nullptr;
    const size_t nTake = (nBytes + kPoolAlign - 1) / kPoolAlign * kPoolAlign + kXmlPoolGap;
    // A request larger than a page gets a page of its own size.
    const size_t nData = std::max(pool.nPageSize - kPoolHeader, nTake);
    XmlPoolPage* pPage = static_cast<XmlPoolPage*>(std::malloc(kPoolHeader + nData));
    if (!pPage)
        return nullptr;
    pPage->pNext = pool.pPages;
    pPage->pRetiredText = nullptr;
    pPage->nData = nData;
    pool.pPages = pPage;
    char* pData = reinterpret_cast<char*>(pPage) + kPoolHeader;
    pool.pNext = pData + nTake;
    pool.pEnd = pData + nData;
    if (pool.nPageSize < kPoolLargestPage)
        pool.nPageSize *= 2;
#ifdef XML_POOL_POISON
    ASAN_POISON_MEMORY_REGION(pData + nBytes, nData - nBytes);
#endif
    return pData;
}

size_t XmlPoolBytes(const XmlDoc* pDoc) {
    size_t n = 0;
    for (const XmlPoolPage* pPage = pDoc->pool.pPages; pPage; pPage = pPage->pNext)
        n += pPage->nData;
    return n;
}

char* XmlPoolCopy(XmlDoc* pDoc, const char* p, int32_t nLen) {
    if (nLen < 0)
        return nullptr;
    char* s = static_cast<char*>(XmlPoolTake(pDoc, static_cast<size_t>(nLen) + 1));
    if (!s)
        return nullptr;
    if (nLen > 0)
        std::memcpy(s, p, static_cast<size_t>(nLen));
    s[nLen] = '\0';
    return s;
}

bool XmlPoolRetireText(XmlDoc* pDoc) {
    if (!pDoc->pText)
        return true;
    // A page without bytes of its own, so that the free space of the current page stays.
    XmlPoolPage* pPage = static_cast<XmlPoolPage*>(std::malloc(sizeof(XmlPoolPage)));
    if (!pPage)
        return false;
    pPage->pRetiredText = pDoc->pText;
    pPage->nData = 0;
    pPage->pNext = pDoc->pool.pPages;
    pDoc->pool.pPages = pPage;
    pDoc->pText = nullptr;
    return true;
}

namespace {

// ---- Releasing parts ----------------------------------------------------------------------------

// Releases the parts of an attribute record that are its own, the record itself included.
void ReleaseAttrRecord(XmlAttr* pAttr) {
    if (!(pAttr->nDocParts & kXmlDocName))
        std::free(pAttr->szName);
    if (!(pAttr->nDocParts & kXmlDocValue))
        std::free(pAttr->szValue);
    if (!(pAttr->nDocParts & kXmlDocRecord))
        std::free(pAttr);
}

void ReleaseNodeName(XmlNode* pNode) {
    if (!(pNode->nDocParts & kXmlDocName))
        std::free(pNode->szName);
    pNode->szName = nullptr;
    pNode->nDocParts &= ~kXmlDocName;
}

void ReleaseNodeText(XmlNode* pNode) {
    if (!(pNode->nDocParts & kXmlDocText))
        std::free(pNode->szText);
    pNode->szText = nullptr;
    pNode->nDocParts &= ~kXmlDocText;
}

// Releases what one element owns apart from its relatives; the record itself stays.
void ReleaseNodeFields(XmlNode* pNode) {
    ReleaseNodeName(pNode);
    ReleaseNodeText(pNode);
    if (pNode->pAttrs) {
        AttrListClear(pNode->pAttrs);
        if (!(pNode->nDocParts & kXmlDocAttrList))
            std::free(pNode->pAttrs);
        pNode->pAttrs = nullptr;
        pNode->nDocParts &= ~kXmlDocAttrList;
    }
}

// The last element of the sibling chain that starts at pNode.
XmlNode* LastSibling(XmlNode* pNode) {
    while (pNode->pNext)
        pNode = pNode->pNext;
    return pNode;
}

// The last child of an element that has children: from pLastChild, which every operation keeps,
// or by walking a chain that was linked by hand.
XmlNode* LastChild(XmlNode* pParent) {
    return LastSibling(pParent->pLastChild ? pParent->pLastChild : pParent->pChild);
}

// True when pNode is linked in its parent's chain of children (DetachElem has unlinked it
// otherwise, leaving its parent and previous sibling as they were).
bool InParentChain(const XmlNode* pNode) {
    if (!pNode->pParent)
        return false;
    return pNode->pPrev ? pNode->pPrev->pNext == pNode : pNode->pParent->pChild == pNode;
}

// Links pNode in as the last child of pParent.
void LinkLastChild(XmlNode* pParent, XmlNode* pNode) {
    pNode->pParent = pParent;
    if (!pParent->pChild) {
        pParent->pChild = pNode;
    } else {
        XmlNode* pLast = LastChild(pParent);
        pNode->pPrev = pLast;
        pLast->pNext = pNode;
    }
    pParent->pLastChild = pNode;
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
    // The walk releases the parts that elements and attributes own; what the parser made goes
    // with the pool afterwards.
    if (GotoRoot(pDoc) == 0)
        DetachElem(pDoc); // the root's contents and every descendant
    std::free(pDoc->pRoot);
    ReleasePool(&pDoc->pool);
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
    XmlNode* pNode = pDoc->pCurrent;
    if (pNode && pNode->pNext) // the end of the chain is the parent's last child
        pDoc->pCurrent = pNode->pParent ? LastChild(pNode->pParent) : LastSibling(pNode);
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
    LinkLastChild(pParent, pNode);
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
    ReleaseNodeText(pNode);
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
    ReleaseNodeName(pNode);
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
    pNode->pLastChild = nullptr;
    pNode->pNext = nullptr;
    if (InParentChain(pNode)) // its later siblings go, so the element ends its parent's chain
        pNode->pParent->pLastChild = pNode;
    while (pChain) {
        XmlNode* pDone = pChain;
        if (pDone->pChild) {
            LastSibling(pDone->pChild)->pNext = pDone->pNext;
            pDone->pNext = pDone->pChild;
        }
        pChain = pDone->pNext;
        ReleaseNodeFields(pDone);
        if (!(pDone->nDocParts & kXmlDocRecord))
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
    ReleaseAttrRecord(pAttr);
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
        ReleaseAttrRecord(pAttr);
        pAttr = pNext;
    }
    pList->pHead = nullptr;
    pList->nCount = 0;
}

// ---- The parser's tree operations ---------------------------------------------------------------

namespace {

// What the tree keeps of nLen bytes at p of the text being parsed: the bytes themselves in place
// (ended by a NUL here when bEndNow, else by the caller), otherwise a pool copy; null without
// memory.
char* KeepString(XmlDoc* pDoc, char* p, int32_t nLen, bool bEndNow) {
    if (!pDoc->bInPlace)
        return XmlPoolCopy(pDoc, p, nLen);
    if (bEndNow)
        p[nLen] = '\0';
    return p;
}

XmlAttr* TakeAttrRecord(XmlDoc* pDoc) {
    XmlAttr* pAttr = pDoc->pool.pFreeAttrs;
    if (pAttr)
        pDoc->pool.pFreeAttrs = pAttr->pNext;
    else
        pAttr = static_cast<XmlAttr*>(XmlPoolTake(pDoc, sizeof(XmlAttr)));
    return pAttr;
}

// Gives back a record that the duplicate check removed: a pool record is taken again by a later
// attribute, parts of its own are released.
void DropAttrRecord(XmlDoc* pDoc, XmlAttr* pAttr) {
    if (pAttr->nDocParts & kXmlDocRecord) {
        if (!(pAttr->nDocParts & kXmlDocName))
            std::free(pAttr->szName);
        if (!(pAttr->nDocParts & kXmlDocValue))
            std::free(pAttr->szValue);
        pAttr->pNext = pDoc->pool.pFreeAttrs;
        pDoc->pool.pFreeAttrs = pAttr;
    } else {
        ReleaseAttrRecord(pAttr);
    }
}

// The value of pFrom becomes that of pTo, which keeps its name and place; pFrom keeps none.
void MoveAttrValue(XmlAttr* pTo, XmlAttr* pFrom) {
    if (!(pTo->nDocParts & kXmlDocValue))
        std::free(pTo->szValue);
    pTo->szValue = pFrom->szValue;
    pTo->nDocParts = (pTo->nDocParts & ~kXmlDocValue) | (pFrom->nDocParts & kXmlDocValue);
    pFrom->szValue = nullptr;
}

// True when the stored name is the nLen bytes at p, which hold no NUL: the stored name's NUL
// differs from every byte of p, so nothing is read past it.
inline bool NameIs(const char* szName, const char* p, int32_t nLen) {
    for (int32_t i = 0; i < nLen; ++i)
        if (szName[i] != p[i])
            return false;
    return szName[nLen] == '\0';
}

struct SortItem {
    uint32_t nHash; // of the name: names are only grouped, so equal hashes stand for an order
    int32_t nPos;
    XmlAttr* pAttr;
};

uint32_t HashName(const char* psz) {
    uint32_t h = 2166136261u; // FNV-1a
    for (; *psz; ++psz)
        h = (h ^ static_cast<unsigned char>(*psz)) * 16777619u;
    return h;
}

// Marks records to remove, only while the duplicate check runs.
constexpr uint32_t kRemoved = 0x80000000u;

// Removes the marked records from the list, releasing or recycling them; the new last record.
XmlAttr* SweepRemoved(XmlDoc* pDoc, XmlAttrList* pList) {
    XmlAttr** ppLink = &pList->pHead;
    XmlAttr* pLast = nullptr;
    while (XmlAttr* pAttr = *ppLink) {
        if (pAttr->nDocParts & kRemoved) {
            *ppLink = pAttr->pNext;
            pAttr->nDocParts &= ~kRemoved;
            DropAttrRecord(pDoc, pAttr);
            --pList->nCount;
        } else {
            pLast = pAttr;
            ppLink = &pAttr->pNext;
        }
    }
    return pLast;
}

// Without memory for the sort: each unchecked record is compared with the records before it.
void MergeRepeatedSlowly(XmlAttrList* pList, int32_t nChecked) {
    int32_t nPos = 0;
    for (XmlAttr* pAttr = pList->pHead; pAttr; pAttr = pAttr->pNext, ++nPos) {
        if (nPos < nChecked)
            continue;
        for (XmlAttr* pEarlier = pList->pHead; pEarlier != pAttr; pEarlier = pEarlier->pNext) {
            if (!(pEarlier->nDocParts & kRemoved) &&
                std::strcmp(pEarlier->szName, pAttr->szName) == 0) {
                MoveAttrValue(pEarlier, pAttr);
                pAttr->nDocParts |= kRemoved;
                break;
            }
        }
    }
}

// Leaves the list as storing its records after the first nChecked one by one, each replacing
// the value of the first earlier record of its name in that record's place, would have left it.
// Records at and after nChecked that repeat a name are removed, and the first record of the
// name takes the value of the last of them; records before nChecked are never removed.
XmlAttr* MergeRepeatedNames(XmlDoc* pDoc, XmlAttrList* pList, int32_t nChecked) {
    const int32_t n = pList->nCount;
    XmlPool& pool = pDoc->pool;
    if (static_cast<uint32_t>(n) > pool.nSortItems) {
        const uint32_t nWant = std::max<uint32_t>(static_cast<uint32_t>(n), 2 * pool.nSortItems);
        void* p = nWant <= SIZE_MAX / sizeof(SortItem)
                      ? std::realloc(pool.pSortItems, nWant * sizeof(SortItem))
                      : nullptr;
        if (p) {
            pool.pSortItems = p;
            pool.nSortItems = nWant;
        }
    }
    if (static_cast<uint32_t>(n) > pool.nSortItems) {
        MergeRepeatedSlowly(pList, nChecked);
        return SweepRemoved(pDoc, pList);
    }
    SortItem* aItems = static_cast<SortItem*>(pool.pSortItems);
    int32_t nPos = 0;
    for (XmlAttr* pAttr = pList->pHead; pAttr && nPos < n; pAttr = pAttr->pNext) {
        aItems[nPos] = SortItem{HashName(pAttr->szName), nPos, pAttr};
        ++nPos;
    }
    // Grouped by name (by its hash, then by the name itself), and within a name by place, so
    // that each name's records stand together in list order.
    auto SameName = [](const SortItem& a, const SortItem& b) {
        return a.nHash == b.nHash && std::strcmp(a.pAttr->szName, b.pAttr->szName) == 0;
    };
    std::sort(aItems, aItems + nPos, [](const SortItem& a, const SortItem& b) {
        if (a.nHash != b.nHash)
            return a.nHash < b.nHash;
        const int c = std::strcmp(a.pAttr->szName, b.pAttr->szName);
        return c != 0 ? c < 0 : a.nPos < b.nPos;
    });
    for (int32_t i = 0; i < nPos;) {
        int32_t j = i + 1;
        while (j < nPos && SameName(aItems[j], aItems[i]))
            ++j;
        // aItems[i] is the first record of the name; the unchecked ones after it go, the last
        // of them giving its value.
        XmlAttr* pLastUnchecked = nullptr;
        for (int32_t k = i + 1; k < j; ++k) {
            if (aItems[k].nPos >= nChecked) {
                aItems[k].pAttr->nDocParts |= kRemoved;
                pLastUnchecked = aItems[k].pAttr;
            }
        }
        if (pLastUnchecked)
            MoveAttrValue(aItems[i].pAttr, pLastUnchecked);
        i = j;
    }
    return SweepRemoved(pDoc, pList);
}

} // namespace

int32_t XmlSetParsedName(XmlDoc* pDoc, char* pName, int32_t nLen) {
    if (!pName || nLen <= 0)
        return 1; // the code is left as it was
    pDoc->nErrCode = kXmlOk;
    XmlNode* pNode = pDoc->pCurrent;
    char* szName = pNode ? KeepString(pDoc, pName, nLen, false) : nullptr;
    if (!szName) {
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    ReleaseNodeName(pNode);
    pNode->szName = szName;
    pNode->nDocParts |= kXmlDocName;
    return 0;
}

int32_t XmlAddParsedChild(XmlDoc* pDoc, char* pName, int32_t nLen) {
    pDoc->nErrCode = kXmlOk;
    XmlNode* pParent = pDoc->pCurrent;
    if (!pParent || !pName || nLen <= 0) {
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    XmlNode* pNode = static_cast<XmlNode*>(XmlPoolTake(pDoc, sizeof(XmlNode)));
    if (!pNode) {
        pDoc->nErrCode = kXmlErrNoMemory;
        return 1;
    }
    std::memset(pNode, 0, sizeof(*pNode));
    pNode->szName = KeepString(pDoc, pName, nLen, false);
    if (!pNode->szName) { // the record stays in the pool, unused
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    pNode->nDocParts = kXmlDocRecord | kXmlDocName;
    LinkLastChild(pParent, pNode);
    pDoc->pCurrent = pNode;
    ++pDoc->nDepth;
    return 0;
}

int32_t XmlSetParsedText(XmlDoc* pDoc, char* pRun, int32_t nLen, const char* pStop) {
    pDoc->nErrCode = kXmlOk;
    XmlNode* pNode = pDoc->pCurrent;
    if (!pNode) {
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    ReleaseNodeText(pNode);
    if (!pRun || nLen <= 0)
        return 0; // the text is cleared
    char* szText;
    // A NUL where the decoding stopped writing ends the run, unless that byte is the run's
    // terminator, which the grammar reads next.
    if (pDoc->bInPlace && (pRun + nLen < pStop || *pStop == '\0'))
        szText = KeepString(pDoc, pRun, nLen, true);
    else
        szText = XmlPoolCopy(pDoc, pRun, nLen);
    if (!szText) {
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    pNode->szText = szText;
    pNode->nDocParts |= kXmlDocText;
    return 0;
}

void XmlBeginParsedAttrs(XmlDoc* pDoc, XmlTagAttrs* pTag) {
    pTag->pNode = pDoc->pCurrent;
    pTag->pTail = nullptr;
    // Attributes stored before the parse (on the root) were stored one by one: distinct.
    pTag->nChecked = pTag->pNode && pTag->pNode->pAttrs ? pTag->pNode->pAttrs->nCount : 0;
}

int32_t XmlAddParsedAttr(XmlDoc* pDoc, XmlTagAttrs* pTag, char* pName, int32_t nNameLen,
                         char* pValue, int32_t nValueLen) {
    pDoc->nErrCode = kXmlOk;
    XmlNode* pNode = pTag->pNode;
    // An empty value is never stored.
    if (!pNode || !pName || !pValue || nNameLen <= 0 || nValueLen <= 0) {
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    XmlAttrList* pList = pNode->pAttrs;
    if (!pList) {
        pList = static_cast<XmlAttrList*>(XmlPoolTake(pDoc, sizeof(XmlAttrList)));
        if (!pList) {
            pDoc->nErrCode = kXmlErrArg;
            return 1;
        }
        AttrListInit(pList);
        pNode->pAttrs = pList;
        pNode->nDocParts |= kXmlDocAttrList;
    }
    const bool bChecked = pList->nCount == pTag->nChecked && pList->nCount < kXmlLinearAttrs;
    if (bChecked) {
        // A stored attribute of that name, letter case counting, gets the value in its place.
        for (XmlAttr* pAttr = pList->pHead; pAttr; pAttr = pAttr->pNext) {
            if (NameIs(pAttr->szName, pName, nNameLen)) {
                char* szValue = KeepString(pDoc, pValue, nValueLen, true);
                if (!szValue)
                    return 1; // the former value stays, and so does code 0
                if (!(pAttr->nDocParts & kXmlDocValue))
                    std::free(pAttr->szValue);
                pAttr->szValue = szValue;
                pAttr->nDocParts |= kXmlDocValue;
                return 0;
            }
            pTag->pTail = pAttr;
        }
    }
    XmlAttr* pAttr = TakeAttrRecord(pDoc);
    char* szName = pAttr ? KeepString(pDoc, pName, nNameLen, true) : nullptr;
    char* szValue = szName ? KeepString(pDoc, pValue, nValueLen, true) : nullptr;
    if (!szValue) { // what was taken stays in the pool, unused
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    pAttr->szName = szName;
    pAttr->szValue = szValue;
    pAttr->pNext = nullptr;
    pAttr->nDocParts = kXmlDocRecord | kXmlDocName | kXmlDocValue;
    if (!pList->pHead) {
        pList->pHead = pAttr;
    } else {
        if (!pTag->pTail) // the list was stored before this start tag
            pTag->pTail = pList->pHead;
        while (pTag->pTail->pNext)
            pTag->pTail = pTag->pTail->pNext;
        pTag->pTail->pNext = pAttr;
    }
    pTag->pTail = pAttr;
    ++pList->nCount;
    if (bChecked)
        pTag->nChecked = pList->nCount;
    else if (pList->nCount >= 2 * pTag->nChecked && pList->nCount >= 2 * kXmlLinearAttrs)
        XmlEndParsedAttrs(pDoc, pTag); // doubled since the last check
    return 0;
}

void XmlEndParsedAttrs(XmlDoc* pDoc, XmlTagAttrs* pTag) {
    XmlAttrList* pList = pTag->pNode ? pTag->pNode->pAttrs : nullptr;
    if (!pList || pList->nCount <= pTag->nChecked)
        return;
    pTag->pTail = MergeRepeatedNames(pDoc, pList, pTag->nChecked);
    pTag->nChecked = pList->nCount;
}

// The parser's tree operations: the parsed tree's records (or, below an expanded tree, XmlNode
// records) and texts from the pool, names and values kept in place or copied into the pool, and
// the check that leaves the attributes of a start tag distinct.
#include "xml/build.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "xml/elems.h"
#include "xml/nodes.h"
#include "xml/pool.h"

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
        XmlReleaseAttrRecord(pAttr);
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

// Without memory for the work array the list itself is sorted, twice, by merging runs of
// records (n log n comparisons, no memory): by name to group the repeats, then by place to
// restore the order. A record's place is kept in bits of its nDocParts meanwhile; places fit
// them, since a 32-bit process cannot hold 2^27 records beside their text.
constexpr int kPlaceShift = 4;
constexpr uint32_t kPlaceMask = 0x7FFFFFF0u; // below kRemoved, above the kXmlDoc* bits
static_assert((kPlaceMask &
               (kXmlDocRecord | kXmlDocName | kXmlDocValue | kXmlDocAttrList | kRemoved)) == 0);

inline uint32_t PlaceOf(const XmlAttr* pAttr) {
    return (pAttr->nDocParts & kPlaceMask) >> kPlaceShift;
}

// Sorts the chain from pHead (ended by a null pNext) so that no record follows one that it
// goes before by Before; records that neither goes before keep their order. Runs of 1, 2,
// 4, ... records are merged pairwise until one run is left.
template <class Before> XmlAttr* SortChain(XmlAttr* pHead, Before before) {
    for (size_t nWidth = 1;; nWidth *= 2) {
        XmlAttr* p = pHead;
        pHead = nullptr;
        XmlAttr** ppTail = &pHead;
        size_t nMerges = 0;
        while (p) {
            ++nMerges;
            XmlAttr* q = p;
            size_t nP = 0;
            while (nP < nWidth && q) {
                q = q->pNext;
                ++nP;
            }
            size_t nQ = nWidth;
            while (nP > 0 || (nQ > 0 && q)) {
                XmlAttr* pTake;
                if (nP > 0 && (nQ == 0 || !q || !before(q, p))) {
                    pTake = p;
                    p = p->pNext;
                    --nP;
                } else {
                    pTake = q;
                    q = q->pNext;
                    --nQ;
                }
                *ppTail = pTake;
                ppTail = &pTake->pNext;
            }
            p = q;
        }
        *ppTail = nullptr;
        if (nMerges <= 1)
            return pHead;
    }
}

// MergeRepeatedNames without the work array: the same marks and values.
void MergeRepeatedInPlace(XmlAttrList* pList, int32_t nChecked) {
    // The counted records alone take part; any behind them are linked on again afterwards.
    XmlAttr* pRest = nullptr;
    uint32_t nPlace = 0;
    for (XmlAttr* pAttr = pList->pHead; pAttr; pAttr = pAttr->pNext) {
        pAttr->nDocParts = (pAttr->nDocParts & ~kPlaceMask) | (nPlace << kPlaceShift);
        if (++nPlace == static_cast<uint32_t>(pList->nCount)) {
            pRest = pAttr->pNext;
            pAttr->pNext = nullptr;
            break;
        }
    }
    // By name, and within a name by place, as the chain came in place order.
    XmlAttr* pHead = SortChain(pList->pHead, [](const XmlAttr* a, const XmlAttr* b) {
        return std::strcmp(a->szName, b->szName) < 0;
    });
    for (XmlAttr* pFirst = pHead; pFirst;) {
        // pFirst is the first record of its name; the unchecked ones after it go, the last of
        // them giving its value.
        XmlAttr* pLastUnchecked = nullptr;
        XmlAttr* pNext = pFirst->pNext;
        for (; pNext && std::strcmp(pNext->szName, pFirst->szName) == 0; pNext = pNext->pNext) {
            if (PlaceOf(pNext) >= static_cast<uint32_t>(nChecked)) {
                pNext->nDocParts |= kRemoved;
                pLastUnchecked = pNext;
            }
        }
        if (pLastUnchecked)
            MoveAttrValue(pFirst, pLastUnchecked);
        pFirst = pNext;
    }
    pHead = SortChain(pHead,
                      [](const XmlAttr* a, const XmlAttr* b) { return PlaceOf(a) < PlaceOf(b); });
    XmlAttr* pLast = nullptr;
    for (XmlAttr* pAttr = pHead; pAttr; pAttr = pAttr->pNext) {
        pAttr->nDocParts &= ~kPlaceMask;
        pLast = pAttr;
    }
    pList->pHead = pHead;
    if (pLast)
        pLast->pNext = pRest;
}

// Leaves the list as storing its records after the first nChecked one by one, each replacing
// the value of the first earlier record of its name in that record's place, would have left it.
// Records at and after nChecked that repeat a name are removed, and the first record of the
// name takes the value of the last of them; records before nChecked are never removed.
XmlAttr* MergeRepeatedNames(XmlDoc* pDoc, XmlAttrList* pList, int32_t nChecked) {
    const int32_t n = pList->nCount;
    XmlPool& pool = pDoc->pool;
    if (static_cast<uint32_t>(n) > pool.nSortItems) {
        // Exactly as many items as the list holds. Grown in place where the C library can
        // (a large block is remapped, its pages kept), rather than taken anew.
        void* p = static_cast<size_t>(n) <= SIZE_MAX / sizeof(SortItem)
                      ? std::realloc(pool.pSortItems, static_cast<size_t>(n) * sizeof(SortItem))
                      : nullptr;
        if (p) {
            pool.pSortItems = p;
            pool.nSortItems = static_cast<uint32_t>(n);
        }
    }
    if (static_cast<uint32_t>(n) > pool.nSortItems) {
        MergeRepeatedInPlace(pList, nChecked);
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
    XmlReleaseNodeName(pNode);
    pNode->szName = szName;
    pNode->nDocParts |= kXmlDocName;
    return 0;
}

namespace {

// True when the parse builds records of the parsed tree below the current element: a parsed
// element, or the root while no XmlNode records hang below it (the tree was never expanded).
bool BuildsElems(const XmlDoc* pDoc) {
    return XmlOnElem(pDoc) || (pDoc->pCurrent == pDoc->pRoot && !pDoc->pRoot->pChild);
}

// The last child of a parsed element (none: of the root) that has children: the one that the
// cursor last left for that parent, as the parse leaves it after each child, or found by a walk.
XmlElem* LastElemChild(XmlPool& pool, XmlElem* pParent, XmlElem* pFirst) {
    XmlElem* pLast = pool.pLeft;
    if (pLast && (pLast->nLink & kXmlElemLast) && XmlElemLink(pLast) == pParent)
        return pLast;
    return XmlElemLastSibling(pFirst);
}

// XmlAddParsedChild in the parsed tree.
int32_t AddParsedElem(XmlDoc* pDoc, char* pName, int32_t nLen) {
    XmlPool& pool = pDoc->pool;
    XmlElem* pParent = XmlOnElem(pDoc) ? pool.pAt : nullptr;
    XmlElemContent* pContent = pParent ? XmlElemContentOf(pParent) : nullptr;
    if (pParent && !pContent) { // XmlPrepareParsedTree leaves no parse below such an element
        pDoc->nErrCode = kXmlErrNoMemory;
        return 1;
    }
    XmlElem* pElem = static_cast<XmlElem*>(XmlPoolTakeElem(pDoc, sizeof(XmlElem), kXmlElemRoom));
    if (!pElem) {
        pDoc->nErrCode = kXmlErrNoMemory;
        return 1;
    }
    pElem->szName = KeepString(pDoc, pName, nLen, false);
    if (!pElem->szName) { // the record stays in the pool, unused
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    pElem->nLink = reinterpret_cast<uintptr_t>(pParent) | kXmlElemLast;
    XmlElem** ppFirst = pContent ? &pContent->pFirstChild : &pool.pFirstTop;
    if (!*ppFirst) {
        *ppFirst = pElem;
    } else {
        XmlElem* pLast = LastElemChild(pool, pParent, *ppFirst);
        // It keeps what follows it and is the last no more.
        pLast->nLink =
            reinterpret_cast<uintptr_t>(pElem) | (pLast->nLink & (kXmlElemAttrs | kXmlElemContent));
    }
    // The view shows the new element, which has neither attributes nor content yet.
    pool.pAt = pElem;
    pool.view.szName = pElem->szName;
    pool.view.pAttrs = nullptr;
    pool.view.szText = nullptr;
    pDoc->pCurrent = &pool.view;
    ++pDoc->nDepth;
    return 0;
}

} // namespace

int32_t XmlAddParsedChild(XmlDoc* pDoc, char* pName, int32_t nLen) {
    pDoc->nErrCode = kXmlOk;
    XmlNode* pParent = pDoc->pCurrent;
    if (!pParent || !pName || nLen <= 0) {
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    if (BuildsElems(pDoc))
        return AddParsedElem(pDoc, pName, nLen);
    // Below the records of an expanded tree, records of the same kind from the pool.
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
    XmlLinkLastChild(pParent, pNode);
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
    // A parsed element has text only inside the content that its start tag opened.
    XmlElemContent* pContent = XmlOnElem(pDoc) ? XmlElemContentOf(pDoc->pool.pAt) : nullptr;
    if (XmlOnElem(pDoc) && !pContent) {
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    if (pContent)
        pContent->szText = pNode->szText = nullptr;
    else
        XmlReleaseNodeText(pNode);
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
    if (pContent)
        pContent->szText = szText;
    else
        pNode->nDocParts |= kXmlDocText;
    return 0;
}

int32_t XmlBeginParsedContent(XmlDoc* pDoc) {
    pDoc->nErrCode = kXmlOk;
    if (!XmlOnElem(pDoc))
        return 0; // an XmlNode record has room for content
    XmlElem* pElem = pDoc->pool.pAt;
    if (pElem->nLink & kXmlElemContent)
        return 0;
    // Its attribute list, if any, was the last piece taken for it, in the room kept behind it.
    char* pWant = reinterpret_cast<char*>(pElem + 1) +
                  ((pElem->nLink & kXmlElemAttrs) ? sizeof(XmlAttrList) : 0);
    XmlElemContent* pContent = static_cast<XmlElemContent*>(
        XmlPoolTakeElem(pDoc, sizeof(XmlElemContent), sizeof(XmlElemContent)));
    if (pContent != static_cast<void*>(pWant)) {
        pDoc->nErrCode = kXmlErrNoMemory;
        return 1;
    }
    pContent->szText = nullptr;
    pContent->pFirstChild = nullptr;
    pElem->nLink |= kXmlElemContent;
    return 0;
}

bool XmlPrepareParsedTree(XmlDoc* pDoc) {
    if (XmlOnElem(pDoc) && !(pDoc->pool.pAt->nLink & kXmlElemContent))
        return XmlExpandTree(pDoc);
    return true;
}

namespace {

// The attribute list of the element whose start tag is read, or none.
XmlAttrList* TagList(const XmlTagAttrs* pTag) {
    if (pTag->pElem)
        return XmlElemAttrs(pTag->pElem);
    return pTag->pNode ? pTag->pNode->pAttrs : nullptr;
}

// A new, empty list for it: a parsed element's right behind its record, in the room kept
// there; null without memory.
XmlAttrList* NewTagList(XmlDoc* pDoc, XmlTagAttrs* pTag) {
    XmlAttrList* pList;
    if (XmlElem* pElem = pTag->pElem) {
        pList = static_cast<XmlAttrList*>(
            XmlPoolTakeElem(pDoc, sizeof(XmlAttrList), sizeof(XmlAttrList)));
        if (pList != reinterpret_cast<XmlAttrList*>(pElem + 1))
            return nullptr;
        pElem->nLink |= kXmlElemAttrs;
        if (XmlOnElem(pDoc) && pDoc->pool.pAt == pElem)
            pDoc->pool.view.pAttrs = pList;
    } else {
        pList = static_cast<XmlAttrList*>(XmlPoolTake(pDoc, sizeof(XmlAttrList)));
        if (!pList)
            return nullptr;
        pTag->pNode->pAttrs = pList;
        pTag->pNode->nDocParts |= kXmlDocAttrList;
    }
    pList->pHead = nullptr;
    pList->nCount = 0;
    pTag->pList = pList;
    return pList;
}

} // namespace

void XmlBeginParsedAttrs(XmlDoc* pDoc, XmlTagAttrs* pTag) {
    pTag->pElem = XmlOnElem(pDoc) ? pDoc->pool.pAt : nullptr;
    pTag->pNode = pTag->pElem ? nullptr : pDoc->pCurrent;
    pTag->pTail = nullptr;
    // Attributes stored before the parse (on the root) were stored one by one: distinct.
    pTag->pList = TagList(pTag);
    pTag->nChecked = pTag->pList ? pTag->pList->nCount : 0;
}

int32_t XmlAddParsedAttr(XmlDoc* pDoc, XmlTagAttrs* pTag, char* pName, int32_t nNameLen,
                         char* pValue, int32_t nValueLen) {
    pDoc->nErrCode = kXmlOk;
    // An empty value is never stored.
    if ((!pTag->pNode && !pTag->pElem) || !pName || !pValue || nNameLen <= 0 || nValueLen <= 0) {
        pDoc->nErrCode = kXmlErrArg;
        return 1;
    }
    XmlAttrList* pList = pTag->pList;
    if (!pList) {
        pList = NewTagList(pDoc, pTag);
        if (!pList) {
            pDoc->nErrCode = kXmlErrNoMemory;
            return 1;
        }
    }
    const bool bChecked = pList->nCount == pTag->nChecked && pList->nCount < kXmlLinearAttrs;
    if (bChecked) {
        // A stored attribute of that name, letter case counting, gets the value in its place.
        for (XmlAttr* pAttr = pList->pHead; pAttr; pAttr = pAttr->pNext) {
            if (NameIs(pAttr->szName, pName, nNameLen)) {
                char* szValue = KeepString(pDoc, pValue, nValueLen, true);
                if (!szValue) { // the former value stays
                    pDoc->nErrCode = kXmlErrNoMemory;
                    return 1;
                }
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
        pDoc->nErrCode = kXmlErrNoMemory;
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
    XmlAttrList* pList = pTag->pList;
    if (!pList || pList->nCount <= pTag->nChecked)
        return;
    pTag->pTail = MergeRepeatedNames(pDoc, pList, pTag->nChecked);
    pTag->nChecked = pList->nCount;
}

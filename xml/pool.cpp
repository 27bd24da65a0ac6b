// The document's pool: pages taken from malloc, growing from a small first page, each handing
// out pieces in order; a new text's predecessor is kept on a page of its own.
#include "xml/pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

} // namespace

void XmlPoolRelease(XmlPool* pPool) {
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

namespace {

// A new page of at least nData bytes after its header, linked in; its bytes, or null.
char* NewPage(XmlPool& pool, size_t nMinData) {
    if (pool.nPageSize == 0)
        pool.nPageSize = kPoolFirstPage;
    // A request larger than a page gets a page of its own size.
    const size_t nData = std::max(pool.nPageSize - kPoolHeader, nMinData);
    XmlPoolPage* pPage = static_cast<XmlPoolPage*>(std::malloc(kPoolHeader + nData));
    if (!pPage)
        return nullptr;
    pPage->pNext = pool.pPages;
    pPage->pRetiredText = nullptr;
    pPage->nData = nData;
    pool.pPages = pPage;
    if (pool.nPageSize < kPoolLargestPage)
        pool.nPageSize *= 2;
    char* pData = reinterpret_cast<char*>(pPage) + kPoolHeader;
#ifdef XML_POOL_POISON
    ASAN_POISON_MEMORY_REGION(pData, nData);
#endif
    return pData;
}

} // namespace

void* XmlPoolTakePage(XmlDoc* pDoc, size_t nBytes) {
    XmlPool& pool = pDoc->pool;
    if (nBytes > SIZE_MAX / 2)
        return nullptr;
    const size_t nTake = (nBytes + kPoolAlign - 1) / kPoolAlign * kPoolAlign + kXmlPoolGap;
    char* pData = NewPage(pool, nTake);
    if (!pData)
        return nullptr;
    pool.pNext = pData + nTake;
    pool.pEnd = pData + pool.pPages->nData;
#ifdef XML_POOL_POISON
    ASAN_UNPOISON_MEMORY_REGION(pData, nBytes);
#endif
    return pData;
}

void* XmlPoolTakeElemPage(XmlDoc* pDoc, size_t nBytes, size_t nRoom) {
    XmlPool& pool = pDoc->pool;
    constexpr size_t kElemAlign = 8;
    char* pData = NewPage(pool, nRoom + kElemAlign);
    if (!pData)
        return nullptr;
    const uintptr_t nAt = reinterpret_cast<uintptr_t>(pData);
    pool.pElemNext = pData + ((kElemAlign - nAt % kElemAlign) % kElemAlign);
    pool.pElemEnd = pData + pool.pPages->nData;
    void* p = pool.pElemNext;
    pool.pElemNext += nBytes;
#ifdef XML_POOL_POISON
    ASAN_UNPOISON_MEMORY_REGION(p, nBytes);
#endif
    return p;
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

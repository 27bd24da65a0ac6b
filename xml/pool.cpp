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

// The document's pool: pages of memory from which the parser takes the records and strings of
// the tree it builds, released all at once with the document.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/xml.h"

// The pool under AddressSanitizer: what a page has not handed out is poisoned, and every piece
// is followed by a poisoned gap, so that a read or write past a record or a copied string is
// caught as it would be past a block of its own from malloc.
#if defined(__SANITIZE_ADDRESS__)
#define XML_POOL_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XML_POOL_POISON 1
#endif
#endif
#ifdef XML_POOL_POISON
#include <sanitizer/asan_interface.h>
constexpr size_t kXmlPoolAlign = 8; // the sanitizer's granule, so that a piece starts one
constexpr size_t kXmlPoolGap = 8;
#else
constexpr size_t kXmlPoolAlign = alignof(XmlNode);
constexpr size_t kXmlPoolGap = 0;
#endif

// nBytes from the document's pool, aligned for any record of the tree; null without memory. The
// current page serves in place; a new page is taken out of line.
void* XmlPoolTakePage(XmlDoc* pDoc, size_t nBytes);
inline void* XmlPoolTake(XmlDoc* pDoc, size_t nBytes) {
    const size_t nTake = ((nBytes + kXmlPoolAlign - 1) & ~(kXmlPoolAlign - 1)) + kXmlPoolGap;
    XmlPool& pool = pDoc->pool;
    if (nTake < nBytes || nTake > static_cast<size_t>(pool.pEnd - pool.pNext))
        return XmlPoolTakePage(pDoc, nBytes);
    void* p = pool.pNext;
    pool.pNext += nTake;
#ifdef XML_POOL_POISON
    ASAN_UNPOISON_MEMORY_REGION(p, nBytes);
#endif
    return p;
}
// nBytes of the element stream (xml/elems.h), a multiple of 8, aligned to 8, with at least
// nRoom bytes free from there on the same page, so that pieces taken later for the same element
// adjoin it; null without memory. The stream's pieces follow each other without gaps.
void* XmlPoolTakeElemPage(XmlDoc* pDoc, size_t nBytes, size_t nRoom);
inline void* XmlPoolTakeElem(XmlDoc* pDoc, size_t nBytes, size_t nRoom) {
    XmlPool& pool = pDoc->pool;
    if (static_cast<size_t>(pool.pElemEnd - pool.pElemNext) < nRoom)
        return XmlPoolTakeElemPage(pDoc, nBytes, nRoom);
    void* p = pool.pElemNext;
    pool.pElemNext += nBytes;
#ifdef XML_POOL_POISON
    ASAN_UNPOISON_MEMORY_REGION(p, nBytes);
#endif
    return p;
}
// The bytes of every page of the pool.
size_t XmlPoolBytes(const XmlDoc* pDoc);
// A NUL-terminated copy of nLen bytes at p in the pool; null without memory.
char* XmlPoolCopy(XmlDoc* pDoc, const char* p, int32_t nLen);
// Keeps pText (as it stands) until FreeXml, when a new text is about to replace it; false
// without memory.
bool XmlPoolRetireText(XmlDoc* pDoc);
// Releases every page, the retired texts on them and the duplicate check's work array, and
// leaves the pool empty.
void XmlPoolRelease(XmlPool* pPool);

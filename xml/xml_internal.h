// Inside the XML reader: the scanner with its character classes, and the grammar steps.
//
// Every step works on the NUL-terminated text and a position in it. A position at the end points
// at the terminating NUL; a null position is what a step returns when it ends without a result,
// either failed (code in nErrCode) or asking the parse to stop (code 0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/xml.h"

// ---- Character classes ------------------------------------------------------------------------

// Class bits of every byte, so that a name is scanned with one look-up per byte.
constexpr uint8_t kXmlClassSpace = 1;     // space, tab, line feed, carriage return
constexpr uint8_t kXmlClassLetter = 2;    // 'a' to 'z', 'A' to 'Z', every byte from 0x80 up
constexpr uint8_t kXmlClassNameStart = 4; // a letter or '_'
constexpr uint8_t kXmlClassName = 8;      // a name start, a digit, '-', '.', ':'
struct XmlClassTable {
    uint8_t a[256];
    constexpr XmlClassTable();
};
extern const XmlClassTable g_XmlClass;

// Space, tab, line feed, carriage return; nothing else.
inline bool XmlIsSpace(unsigned char c) {
    return (g_XmlClass.a[c] & kXmlClassSpace) != 0;
}
// ASCII letters and every byte from 0x80 up, so multi-byte names pass through undecoded.
inline bool XmlIsLetter(unsigned char c) {
    return (g_XmlClass.a[c] & kXmlClassLetter) != 0;
}
inline bool XmlIsNameStart(unsigned char c) {
    return (g_XmlClass.a[c] & kXmlClassNameStart) != 0;
}
inline bool XmlIsNameChar(unsigned char c) {
    return (g_XmlClass.a[c] & kXmlClassName) != 0;
}

// ---- Scanner ----------------------------------------------------------------------------------

// First position at or after p that holds no white space (possibly the end), counting lines and
// columns on the way; null when p is null or the end. Most steps begin on a byte that is not
// white space, so that test is made in place and the run of white space out of line.
char* XmlSkipSpaceRun(XmlDoc* pDoc, char* p);
inline char* SkipSpace(XmlDoc* pDoc, char* p) {
    if (!p || *p == '\0')
        return nullptr;
    return XmlIsSpace(static_cast<unsigned char>(*p)) ? XmlSkipSpaceRun(pDoc, p) : p;
}
// 1 when the text at p begins with pszPrefix (bFold: ASCII letters compare without case).
// 0 for a null position or at the end.
int32_t MatchPrefix(const char* p, const char* pszPrefix, int32_t bFold);
// Skips white space, then reads a name in place. The position after the name, or null (and
// length 0) when no name begins there.
inline char* ScanName(XmlDoc* pDoc, char* p, char** ppName, int32_t* pnLen) {
    char* pStart = SkipSpace(pDoc, p);
    if (ppName)
        *ppName = nullptr;
    if (pnLen)
        *pnLen = 0;
    if (!pStart || !XmlIsNameStart(static_cast<unsigned char>(*pStart)))
        return nullptr; // the end's NUL is no name start either
    char* q = pStart + 1;
    while (XmlIsNameChar(static_cast<unsigned char>(*q)))
        ++q; // the NUL is no name character
    const int32_t nLen = static_cast<int32_t>(q - pStart);
    pDoc->nColumn += nLen; // one for each character of the name
    if (ppName)
        *ppName = pStart;
    if (pnLen)
        *pnLen = nLen;
    return q;
}
// Reads up to pszTerm, decoding references in place from p on. The position after the
// terminator, or the end of the text when it does not occur (*pbClosed tells which).
char* ScanDelimited(XmlDoc* pDoc, char* p, const char* pszTerm, int32_t bFold, char** ppRun,
                    int32_t* pnLen, int32_t* pbClosed = nullptr);
// Decodes the reference at p (an ampersand); the position after it.
char* DecodeRef(char* p, char* pcOut);
// The decoding part of XmlScanToByte, from a reference on: the position of the terminator or
// the end; *ppWrite is where the decoded run has got to.
char* XmlDecodeToByte(char* p, char cTerm, char** ppWrite);
// ScanDelimited for a terminator of one byte compared exactly (a quote, "<"). Up to the first
// reference the run is the text itself, and nothing is written.
inline char* XmlScanToByte(XmlDoc* pDoc, char* p, char cTerm, char** ppRun, int32_t* pnLen,
                           int32_t* pbClosed) {
    pDoc->nErrCode = kXmlOk;
    char* pRun = p;
    while (*p != '\0' && *p != cTerm && *p != '&')
        ++p;
    char* pWrite = p;
    if (*p == '&' && cTerm != '&')
        p = XmlDecodeToByte(p, cTerm, &pWrite);
    if (ppRun)
        *ppRun = pRun;
    if (pnLen)
        *pnLen = static_cast<int32_t>(pWrite - pRun);
    const bool bClosed = *p != '\0';
    if (pbClosed)
        *pbClosed = bClosed;
    return bClosed ? p + 1 : p;
}

// ---- Grammar ----------------------------------------------------------------------------------

int32_t ParseDocument(XmlDoc* pDoc, char* pszText);
char* ParseMarkup(XmlDoc* pDoc, char* p);
char* ParseDecl(XmlDoc* pDoc, char* p);
char* ParseComment(XmlDoc* pDoc, char* p);
char* SkipMarkup(XmlDoc* pDoc, char* p);
char* ParseElement(XmlDoc* pDoc, char* p);
char* ParseAttr(XmlDoc* pDoc, char* p, char** ppName, int32_t* pnNameLen, char** ppValue,
                int32_t* pnValueLen);
char* ParseContent(XmlDoc* pDoc, char* p);
char* ParseTextRun(XmlDoc* pDoc, char* p);

// ---- Tree helpers -------------------------------------------------------------------------------

// A NUL-terminated malloc copy of nLen bytes at p ("" for length 0); null without memory.
char* XmlCopyText(const char* p, int32_t nLen);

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
// The bytes of every page of the pool.
size_t XmlPoolBytes(const XmlDoc* pDoc);
// A NUL-terminated copy of nLen bytes at p in the pool; null without memory.
char* XmlPoolCopy(XmlDoc* pDoc, const char* p, int32_t nLen);
// Keeps pText (as it stands) until FreeXml, when a new text is about to replace it; false
// without memory.
bool XmlPoolRetireText(XmlDoc* pDoc);

// The tree operations of the parser. They keep the rules and codes of SetElemName,
// AddChildElem, SetElemText and SetElemAttr, but take records from the pool and keep names,
// values and texts in place (bInPlace) or as pool copies.

// Names the current element (the root) after nLen bytes at pName; in place the caller ends the
// name, once the grammar has passed the byte after it. Without a name: result 1, code as it was.
int32_t XmlSetParsedName(XmlDoc* pDoc, char* pName, int32_t nLen);
// Appends an element of that name as the last child of the current element and makes it the
// current element (depth + 1); the name as for XmlSetParsedName. Code 2 without a record.
int32_t XmlAddParsedChild(XmlDoc* pDoc, char* pName, int32_t nLen);
// Makes the run the current element's text. pRun + nLen is where the run's decoding stopped
// writing, pStop the byte that ended it (its terminator, or the end of the text): in place the
// run is ended by a NUL unless that would overwrite its terminator, and copied then.
int32_t XmlSetParsedText(XmlDoc* pDoc, char* pRun, int32_t nLen, const char* pStop);

// The attributes of one start tag: the first kXmlLinearAttrs are checked for a repeated name as
// each is stored; beyond them records are appended unchecked and the list is made distinct
// again, as replacing in place would have left it, whenever it has doubled and when the start
// tag ends, so that a tag of many attributes costs n log n and not n squared.
constexpr int32_t kXmlLinearAttrs = 8;
struct XmlTagAttrs {
    XmlNode* pNode;   // the element whose start tag is being read
    XmlAttr* pTail;   // the last record of its list, or none (found when first needed)
    int32_t nChecked; // leading records of the list known to carry distinct names
};
void XmlBeginParsedAttrs(XmlDoc* pDoc, XmlTagAttrs* pTag);
// Stores an attribute of the start tag (both names and values as for XmlSetParsedName, ended
// here). Result and codes as SetElemAttr: an empty value is never stored.
int32_t XmlAddParsedAttr(XmlDoc* pDoc, XmlTagAttrs* pTag, char* pName, int32_t nNameLen,
                         char* pValue, int32_t nValueLen);
// The start tag ends (also when it fails): its names are made distinct. Leaves nErrCode as is.
void XmlEndParsedAttrs(XmlDoc* pDoc, XmlTagAttrs* pTag);

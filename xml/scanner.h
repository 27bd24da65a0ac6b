// The lowest layer of the reader: the character classes, white space with the line and column
// counters, prefixes, names, and delimited runs with in-place decoding of references.
//
// Every operation works on the NUL-terminated text and a position in it. A position at the end
// points at the terminating NUL; a null position is what a step returns when it ends without a
// result.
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
constexpr uint8_t kXmlClassRunStop = 16;  // what a run of text or a quoted value stops at:
                                          // NUL, '&', '<', the quotes, line feed, return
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
// The rest of XmlScanToByte, from the first byte of the run that is a stop byte: the position of
// the terminator or the end. Line ends are marked, references decoded; *ppWrite is where the
// decoded run has got to (bytes before the first reference are written over themselves).
char* XmlScanRunRest(XmlDoc* pDoc, char* p, char cTerm, char** ppWrite);
// ScanDelimited for a terminator of one byte compared exactly, a quote or "<". Up to the first
// reference or line end the run is the text itself, passed with one look-up per byte.
inline char* XmlScanToByte(XmlDoc* pDoc, char* p, char cTerm, char** ppRun, int32_t* pnLen,
                           int32_t* pbClosed) {
    pDoc->nErrCode = kXmlOk;
    char* pRun = p;
    while (!(g_XmlClass.a[static_cast<unsigned char>(*p)] & kXmlClassRunStop))
        ++p;
    char* pWrite = p;
    if (*p != cTerm && *p != '\0')
        p = XmlScanRunRest(pDoc, p, cTerm, &pWrite);
    if (ppRun)
        *ppRun = pRun;
    if (pnLen)
        *pnLen = static_cast<int32_t>(pWrite - pRun);
    const bool bClosed = *p != '\0';
    if (pbClosed)
        *pbClosed = bClosed;
    return bClosed ? p + 1 : p;
}

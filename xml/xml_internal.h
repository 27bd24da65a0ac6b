// Inside the XML reader: the scanner with its character classes, and the grammar steps.
//
// Every step works on the NUL-terminated text and a position in it. A position at the end points
// at the terminating NUL; a null position is what a step returns when it ends without a result,
// either failed (code in nErrCode) or asking the parse to stop (code 0).
#pragma once

#include <cstdint>

#include "xml/xml.h"

// ---- Character classes ------------------------------------------------------------------------

// Space, tab, line feed, carriage return; nothing else.
inline bool XmlIsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// ASCII letters and every byte from 0x80 up, so multi-byte names pass through undecoded.
inline bool XmlIsLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}
inline bool XmlIsNameStart(unsigned char c) {
    return XmlIsLetter(c) || c == '_';
}
inline bool XmlIsNameChar(unsigned char c) {
    return XmlIsLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':';
}

// ---- Scanner ----------------------------------------------------------------------------------

// First position at or after p that holds no white space (possibly the end), counting lines and
// columns on the way; null when p is null or the end.
char* SkipSpace(XmlDoc* pDoc, char* p);
// 1 when the text at p begins with pszPrefix (bFold: ASCII letters compare without case).
// 0 for a null position or at the end.
int32_t MatchPrefix(const char* p, const char* pszPrefix, int32_t bFold);
// Skips white space, then reads a name in place. The position after the name, or null (and
// length 0) when no name begins there.
char* ScanName(XmlDoc* pDoc, char* p, char** ppName, int32_t* pnLen);
// Reads up to pszTerm, decoding references in place from p on. The position after the
// terminator, or the end of the text when it does not occur (*pbClosed tells which).
char* ScanDelimited(XmlDoc* pDoc, char* p, const char* pszTerm, int32_t bFold, char** ppRun,
                    int32_t* pnLen, int32_t* pbClosed = nullptr);
// Decodes the reference at p (an ampersand); the position after it.
char* DecodeRef(char* p, char* pcOut);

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

// ---- Tree helper --------------------------------------------------------------------------------

// A NUL-terminated malloc copy of nLen bytes at p ("" for length 0); null without memory.
char* XmlCopyText(const char* p, int32_t nLen);

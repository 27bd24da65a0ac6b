// The lowest layer of the reader: white space with the line and column counters, prefixes,
// names, and delimited runs with in-place decoding of references.
#include "xml/scanner.h"

#include <cstring>

#include "xml/lines.h"

namespace {

constexpr uint8_t ClassOf(unsigned c) {
    const bool bLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
    const bool bStart = bLetter || c == '_';
    const bool bName = bStart || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
    const bool bSpace = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    const bool bRunStop =
        c == '\0' || c == '&' || c == '<' || c == '"' || c == '\'' || c == '\n' || c == '\r';
    return uint8_t((bSpace ? kXmlClassSpace : 0) | (bLetter ? kXmlClassLetter : 0) |
                   (bStart ? kXmlClassNameStart : 0) | (bName ? kXmlClassName : 0) |
                   (bRunStop ? kXmlClassRunStop : 0));
}

} // namespace

constexpr XmlClassTable::XmlClassTable() : a() {
    for (unsigned c = 0; c < 256; ++c)
        a[c] = ClassOf(c);
}
constexpr XmlClassTable g_XmlClass;

namespace {

// The five predefined entities, searched in this order.
struct XmlEntity {
    const char* pszText;
    int32_t nLen;
    char cByte;
};
const XmlEntity kXmlEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
};

// Value of one hexadecimal digit byte, not validated: a letter by its lower-case code minus 87
// ('a' to 'f' give 10 to 15), any other byte by its code minus that of '0'.
int32_t HexDigitValue(unsigned char c) {
    if (XmlIsLetter(c)) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        return c - 87;
    }
    return c - '0';
}

unsigned char FoldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

} // namespace

char* XmlSkipSpaceRun(XmlDoc* pDoc, char* p) {
    // The counters are kept in locals: the text's bytes could alias them for the compiler.
    int32_t nLine = pDoc->nLine;
    int32_t nColumn = pDoc->nColumn;
    for (;; ++p) {
        char c = *p;
        while (c == ' ' || c == '\t') { // the run within a line, most of the bytes
            ++nColumn;
            c = *++p;
        }
        if (c == '\n') {
            ++nLine; // a line feed leaves the column as it is
        } else if (c == '\r') {
            nColumn = 0;
        } else {
            pDoc->nLine = nLine;
            pDoc->nColumn = nColumn;
            return p; // the terminating NUL included
        }
        XmlMarkLineEnd(pDoc, p);
    }
}

int32_t MatchPrefix(const char* p, const char* pszPrefix, int32_t bFold) {
    if (!p || *p == '\0')
        return 0;
    for (; *pszPrefix; ++p, ++pszPrefix) {
        unsigned char a = static_cast<unsigned char>(*p);
        unsigned char b = static_cast<unsigned char>(*pszPrefix);
        if (bFold) {
            a = FoldAscii(a);
            b = FoldAscii(b);
        }
        if (a != b)
            return 0; // also where the text ends first
    }
    return 1;
}

char* ScanDelimited(XmlDoc* pDoc, char* p, const char* pszTerm, int32_t bFold, char** ppRun,
                    int32_t* pnLen, int32_t* pbClosed) {
    const unsigned char cTerm = static_cast<unsigned char>(pszTerm[0]);
    if (cTerm != '\0' && pszTerm[1] == '\0' && !bFold && (g_XmlClass.a[cTerm] & kXmlClassRunStop))
        return XmlScanToByte(pDoc, p, pszTerm[0], ppRun, pnLen, pbClosed);
    pDoc->nErrCode = kXmlOk;
    char* pRun = p;
    // The decoded run is written over the text from its start. A reference is never shorter
    // than its byte, so writing never overtakes reading, and the terminator is always looked for
    // in undecoded text: "&lt;" never ends a run whose terminator is "<".
    char* pWrite = p;
    while (*p != '\0' && !MatchPrefix(p, pszTerm, bFold)) {
        char c;
        if (*p == '&') {
            p = DecodeRef(p, &c);
        } else {
            if (*p == '\n' || *p == '\r')
                XmlMarkLineEnd(pDoc, p);
            c = *p;
            ++p;
        }
        *pWrite++ = c;
    }
    if (ppRun)
        *ppRun = pRun;
    if (pnLen)
        *pnLen = static_cast<int32_t>(pWrite - pRun);
    const bool bClosed = *p != '\0';
    if (pbClosed)
        *pbClosed = bClosed;
    return bClosed ? p + std::strlen(pszTerm) : p;
}

char* XmlScanRunRest(XmlDoc* pDoc, char* p, char cTerm, char** ppWrite) {
    char* pWrite = *ppWrite;
    while (*p != '\0' && *p != cTerm) {
        char c;
        if (*p == '&') {
            p = DecodeRef(p, &c);
        } else {
            if (*p == '\n' || *p == '\r')
                XmlMarkLineEnd(pDoc, p);
            c = *p;
            ++p;
        }
        *pWrite++ = c;
    }
    *ppWrite = pWrite;
    return p;
}

char* DecodeRef(char* p, char* pcOut) {
    // "&#x" with one or two digits before ";". The byte after the first digit is examined before
    // the one after it, so a reference cut off by the end of the text is never read past the NUL.
    if (MatchPrefix(p, "&#x", 0) && p[3] != '\0') {
        const unsigned char d1 = static_cast<unsigned char>(p[3]);
        if (p[4] == ';') {
            *pcOut = static_cast<char>(HexDigitValue(d1));
            return p + 5;
        }
        if (p[4] != '\0' && p[5] == ';') {
            const int32_t v =
                16 * HexDigitValue(d1) + HexDigitValue(static_cast<unsigned char>(p[4]));
            *pcOut = static_cast<char>(v & 0xFF);
            return p + 6;
        }
    }
    for (const XmlEntity& e : kXmlEntities) {
        if (MatchPrefix(p, e.pszText, 0)) {
            *pcOut = e.cByte;
            return p + e.nLen;
        }
    }
    // Not a reference this reader knows: the ampersand stands for itself, the rest is text.
    *pcOut = '&';
    return p + 1;
}

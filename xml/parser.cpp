// Loading the file and the recursive-descent grammar: the declaration, comments, skipped
// markup, elements with their attributes, text runs and end tags.
#include "xml/parser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xml/build.h"
#include "xml/lines.h"
#include "xml/nodes.h"
#include "xml/pool.h"
#include "xml/scanner.h"

namespace {

// Stores a declaration value in *pszSlot, replacing an earlier one; left as it is without memory.
void StoreDeclValue(char** pszSlot, const char* pValue, int32_t nLen) {
    char* s = XmlCopyText(pValue, nLen);
    if (!s)
        return;
    std::free(*pszSlot);
    *pszSlot = s;
}

// Keeps pAt as the place where the parse fails, unless an inner step has kept one already.
// Failures are rare: out of line, so that the steps keep their registers for the text.
[[gnu::cold, gnu::noinline]] void FailedAt(XmlDoc* pDoc, const char* pAt) {
    if (!pDoc->pool.pErrAt)
        pDoc->pool.pErrAt = pAt;
}

[[gnu::cold, gnu::noinline]] char* Fail(XmlDoc* pDoc, int32_t nCode, const char* pAt) {
    pDoc->nErrCode = nCode;
    FailedAt(pDoc, pAt);
    return nullptr;
}

// The end of the text parsed in place, where a step that ran out of text stands; none for any
// other text, whose positions are not known.
const char* TextEnd(const XmlDoc* pDoc) {
    const XmlPool& pool = pDoc->pool;
    return pool.pLineText ? pool.pLineText + pool.nLineTextBytes : nullptr;
}

// The first position at or after p that holds no white space, for a failure's place: the
// bytes were passed and counted before.
const char* PastSpace(const char* p) {
    while (XmlIsSpace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// True when the text at p is the end tag of the element name (nLen bytes, none of them NUL):
// "</", the name, ">". Compared where it stands, byte by byte, so nothing is read past a
// difference and so past the end of the text.
bool IsEndTag(const char* p, const char* pName, int32_t nLen) {
    if (p[0] != '<' || p[1] != '/')
        return false;
    for (int32_t i = 0; i < nLen; ++i)
        if (p[2 + i] != pName[i])
            return false;
    return p[2 + nLen] == '>';
}

} // namespace

// ---- Loading ----------------------------------------------------------------------------------

// The code of a file in UTF-16, or 0: its byte-order mark, or a first character below 0x100
// (every character of XML markup), whose other byte is NUL.
static int32_t Utf16Code(const unsigned char* p, size_t n) {
    if (n < 2)
        return 0;
    if ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] != 0 && p[1] == 0))
        return kXmlErrUtf16LE;
    if ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0 && p[1] != 0))
        return kXmlErrUtf16BE;
    return 0;
}

int32_t LoadXmlFile(XmlDoc* pDoc, const char* pszPath) {
    if (!pDoc || !pszPath)
        return 1;
    pDoc->nErrCode = kXmlOk;
    pDoc->pool.pErrAt = nullptr;
    FILE* f = std::fopen(pszPath, "rb");
    if (!f) {
        pDoc->nErrCode = kXmlErrOpen;
        return 1;
    }
    // The size must be known and modest before anything is allocated: a file that cannot seek
    // (a pipe, a device) or that is beyond any register map fails here with its own code.
    long nSize = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        nSize = std::ftell(f);
    if (nSize < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        pDoc->nErrCode = kXmlErrFileSize;
        return 1;
    }
    if (nSize > kXmlMaxFileSize) {
        std::fclose(f);
        pDoc->nErrCode = kXmlErrFileTooLarge;
        return 1;
    }
    if (nSize == 0) {
        std::fclose(f);
        return 1; // an empty file, with code 0
    }
    const size_t nBytes = static_cast<size_t>(nSize);
    char* pText = static_cast<char*>(std::calloc(nBytes + 1, 1));
    if (!pText) {
        std::fclose(f);
        pDoc->nErrCode = kXmlErrNoMemory;
        return 1;
    }
    // A document loaded a second time keeps the earlier text until FreeXml: the tree built from
    // it points into it.
    if (!XmlPoolRetireText(pDoc)) {
        std::free(pText);
        std::fclose(f);
        pDoc->nErrCode = kXmlErrNoMemory;
        return 1;
    }
    pDoc->pText = pText;
    // One request for the whole size; a shorter read leaves the text ending after what came,
    // since the buffer is zero-filled.
    const size_t nRead = std::fread(pText, 1, nBytes, f);
    std::fclose(f);
    if (nRead == 0) {
        std::free(pDoc->pText);
        pDoc->pText = nullptr;
        return -1;
    }
    if (const int32_t nUtf16 = Utf16Code(reinterpret_cast<const unsigned char*>(pText), nRead)) {
        pDoc->nErrCode = nUtf16;
        return 1;
    }
    return ParseXmlText(pDoc, pDoc->pText);
}

int32_t ParseXmlText(XmlDoc* pDoc, char* pszText) {
    if (!pDoc || !pszText)
        return 1;
    pDoc->nErrCode = kXmlOk;
    pDoc->pool.pErrAt = nullptr;
    if (*pszText == '\0') {
        pDoc->nErrCode = kXmlErrEmpty;
        return 1;
    }
    // The loaded text is held until FreeXml, so the tree keeps its names and values where they
    // stand, and their positions can be found; any other text is the caller's, and the tree
    // copies what it keeps of it.
    if (!XmlPrepareParsedTree(pDoc)) {
        pDoc->nErrCode = kXmlErrNoMemory;
        return 1;
    }
    pDoc->bInPlace = pszText == pDoc->pText;
    // A UTF-8 byte-order mark (an editor's, before the declaration) is no markup: passed over.
    pDoc->bByteOrderMark = MatchPrefix(pszText, "\xEF\xBB\xBF", 0);
    if (pDoc->bByteOrderMark)
        pszText += 3;
    if (*pszText == '\0') {
        pDoc->bInPlace = 0;
        pDoc->nErrCode = kXmlErrEmpty;
        return 1;
    }
    if (pDoc->bInPlace)
        XmlLinesBegin(pDoc, pszText);
    const int32_t nResult = ParseDocument(pDoc, pszText);
    XmlLinesEnd(pDoc);
    pDoc->bInPlace = 0;
    if (nResult == 0)
        pDoc->pool.pErrAt = nullptr;
    return nResult;
}

// ---- Grammar ----------------------------------------------------------------------------------

int32_t ParseDocument(XmlDoc* pDoc, char* pszText) {
    pDoc->nErrCode = kXmlOk;
    pDoc->nLine = 0;
    pDoc->nColumn = 0;
    char* p = SkipSpace(pDoc, pszText);
    while (p && *p != '\0') {
        p = SkipSpace(pDoc, p);
        if (*p == '\0')
            break;
        p = ParseMarkup(pDoc, p);
    }
    // A step that ended without a position but left code 0 stops the parse without failing it.
    return pDoc->nErrCode != kXmlOk ? 1 : 0;
}

char* ParseMarkup(XmlDoc* pDoc, char* p) {
    pDoc->nErrCode = kXmlOk;
    // The byte at p itself is left to ParseElement and SkipMarkup, which require a "<". A name
    // start after it is neither the "?" of "<?xml" nor the "!" of "<!--", so elements, the
    // common case, are told apart first.
    if (XmlIsNameStart(static_cast<unsigned char>(p[1])))
        return ParseElement(pDoc, p);
    if (MatchPrefix(p, "<?xml", 1))
        return ParseDecl(pDoc, p);
    if (MatchPrefix(p, "<!--", 0))
        return ParseComment(pDoc, p);
    return SkipMarkup(pDoc, p);
}

char* ParseDecl(XmlDoc* pDoc, char* p) {
    pDoc->nErrCode = kXmlOk;
    p += 5; // "<?xml"
    pDoc->nColumn += 5;
    for (;;) {
        if (*p == '\0')
            return nullptr; // the parse stops, with code 0
        if (*p == '>') {
            ++pDoc->nColumn;
            pDoc->bDeclDone = 1;
            return p + 1;
        }
        p = SkipSpace(pDoc, p);
        char** pszSlot = nullptr;
        if (MatchPrefix(p, "version", 1))
            pszSlot = &pDoc->szVersion;
        else if (MatchPrefix(p, "encoding", 1))
            pszSlot = &pDoc->szEncoding;
        else if (MatchPrefix(p, "standalone", 1))
            pszSlot = &pDoc->szStandalone;
        if (pszSlot) {
            // The whole name is read, so a longer name that begins with a keyword counts as it.
            char* pValue = nullptr;
            int32_t nValueLen = 0;
            p = ParseAttr(pDoc, p, nullptr, nullptr, &pValue, &nValueLen);
            if (!p)
                return Fail(pDoc, kXmlErrAttr, nullptr); // where ParseAttr failed
            if (!pDoc->bDeclDone)
                StoreDeclValue(pszSlot, pValue, nValueLen); // "" for an unquoted value
            continue;
        }
        // Anything else, the "?" before ">" included, is passed over.
        while (*p != '\0' && *p != '>' && *p != ' ' && *p != '\t') {
            if (*p == '\n' || *p == '\r')
                XmlMarkLineEnd(pDoc, p);
            ++pDoc->nColumn;
            ++p;
        }
    }
}

char* ParseComment(XmlDoc* pDoc, char* p) {
    pDoc->nErrCode = kXmlOk;
    p += 4; // "<!--"
    pDoc->nColumn += 4;
    // The body is discarded; an unclosed comment runs to the end of the text.
    return ScanDelimited(pDoc, p, "-->", 0, nullptr, nullptr);
}

char* SkipMarkup(XmlDoc* pDoc, char* p) {
    pDoc->nErrCode = kXmlOk;
    p = SkipSpace(pDoc, p);
    if (!p || *p != '<')
        return nullptr; // the parse stops, with code 0
    // Quotes, brackets and nesting are not recognised: the first ">" ends the construct.
    while (*p != '\0' && *p != '>') {
        if (*p == '\n' || *p == '\r')
            XmlMarkLineEnd(pDoc, p);
        ++pDoc->nColumn;
        ++p;
    }
    if (*p == '\0')
        return p;
    ++pDoc->nColumn;
    return p + 1;
}

char* ParseElement(XmlDoc* pDoc, char* p) {
    pDoc->nErrCode = kXmlOk;
    char* pFrom = p;
    p = SkipSpace(pDoc, p);
    if (!p || *p != '<')
        return Fail(pDoc, kXmlErrElement, p ? p : pFrom);
    char* const pOpen = p;
    char* pName = nullptr;
    int32_t nNameLen = 0;
    p = ScanName(pDoc, p + 1, &pName, &nNameLen);

    // The first element names the root; every later one becomes the last child of the
    // current element and then the current element itself.
    if (!pDoc->bRootNamed) {
        if (XmlSetParsedName(pDoc, pName, nNameLen) != 0)
            return Fail(pDoc, pDoc->nErrCode, pOpen); // code 0 without a name: a stop
        pDoc->bRootNamed = 1;
    } else {
        // The current element stands at level nDepth + 1, the new one a level below it. The
        // bound is checked before anything is taken for the new element.
        if (pDoc->nDepth + 2 > kXmlMaxDepth)
            return Fail(pDoc, kXmlErrTooDeep, pOpen);
        if (XmlAddParsedChild(pDoc, pName, nNameLen) != 0)
            return Fail(pDoc, pDoc->nErrCode, pOpen);
    }
    if (!p || *p == '\0')
        return Fail(pDoc, kXmlErrNameAtEnd, p);

    // In place, the name is ended by a NUL on the byte after it, once the grammar has passed
    // that byte: the white space before an attribute, or the "/" or ">" that closes the tag.
    // A byte of any other kind fails the tag at once, since no attribute name can begin where
    // a name has just ended.
    char* pNameEnd = pDoc->bInPlace ? p : nullptr;
    auto EndName = [&pNameEnd] {
        if (pNameEnd)
            *pNameEnd = '\0';
        pNameEnd = nullptr;
    };
    XmlTagAttrs tag;
    XmlBeginParsedAttrs(pDoc, &tag);

    char* pResult = nullptr;
    for (;;) {
        char* pBefore = p;
        p = SkipSpace(pDoc, p);
        if (!p || *p == '\0') {
            Fail(pDoc, kXmlErrOpenTag, p ? p : pBefore);
            break;
        }
        if (p != pNameEnd)
            EndName();
        if (*p == '/') {
            ++pDoc->nColumn;
            if (p[1] != '>') {
                Fail(pDoc, kXmlErrSlash, p);
                break;
            }
            EndName();
            XmlEndParsedAttrs(pDoc, &tag);
            if (GotoParent(pDoc) != 0) {
                Fail(pDoc, kXmlErrArg, p);
                break;
            }
            ++pDoc->nColumn;
            pResult = p + 2; // no content
            break;
        }
        if (*p == '>') {
            ++pDoc->nColumn;
            EndName();
            XmlEndParsedAttrs(pDoc, &tag);
            if (XmlBeginParsedContent(pDoc) != 0) {
                Fail(pDoc, kXmlErrNoMemory, p);
                break;
            }
            char* pEnd = ParseContent(pDoc, p + 1);
            if (!pEnd)
                break; // the content's code stands
            // The expected end tag: "</", the element's stored name, ">".
            if (!IsEndTag(pEnd, pDoc->pCurrent->szName, nNameLen)) {
                Fail(pDoc, kXmlErrEndTag, pEnd);
                break;
            }
            const int32_t nEndTagLen = nNameLen + 3;
            pDoc->nColumn += nEndTagLen;
            if (GotoParent(pDoc) != 0) {
                Fail(pDoc, kXmlErrArg, pEnd);
                break;
            }
            pResult = pEnd + nEndTagLen;
            break;
        }
        char* pAttrName = nullptr;
        char* pValue = nullptr;
        int32_t nAttrNameLen = 0;
        int32_t nValueLen = 0;
        p = ParseAttr(pDoc, p, &pAttrName, &nAttrNameLen, &pValue, &nValueLen);
        if (!p || *p == '\0') {
            Fail(pDoc, kXmlErrElement, p); // at the end, or where ParseAttr failed
            break;
        }
        // An empty or unquoted value is refused and simply left out; an attribute that cannot
        // be stored for lack of memory fails the tag, so that no tree lacks it unseen.
        if (XmlAddParsedAttr(pDoc, &tag, pAttrName, nAttrNameLen, pValue, nValueLen) != 0 &&
            pDoc->nErrCode == kXmlErrNoMemory) {
            FailedAt(pDoc, pAttrName);
            break;
        }
    }
    // On every way out the tag is finished with; a failure leaves the tree as built so far.
    EndName();
    XmlEndParsedAttrs(pDoc, &tag);
    return pResult;
}

char* ParseAttr(XmlDoc* pDoc, char* p, char** ppName, int32_t* pnNameLen, char** ppValue,
                int32_t* pnValueLen) {
    pDoc->nErrCode = kXmlOk;
    char* pName = nullptr;
    int32_t nNameLen = 0;
    char* pFrom = p;
    p = ScanName(pDoc, p, &pName, &nNameLen);
    if (!p || *p == '\0')
        return Fail(pDoc, kXmlErrAttr, p ? p : PastSpace(pFrom));
    p = SkipSpace(pDoc, p);
    if (*p != '=')
        return Fail(pDoc, kXmlErrAttr, p);
    ++pDoc->nColumn;
    pFrom = p + 1;
    p = SkipSpace(pDoc, pFrom);
    if (!p || *p == '\0')
        return Fail(pDoc, kXmlErrAttr, p ? p : pFrom);
    char* pValue = nullptr;
    int32_t nValueLen = 0;
    if (*p == '"' || *p == '\'') {
        ++pDoc->nColumn;
        // The same quote ends the value; the other may occur inside it.
        p = XmlScanToByte(pDoc, p + 1, *p, &pValue, &nValueLen, nullptr);
    } else {
        // An unquoted value is passed over and delivers nothing.
        while (*p != '\0' && !XmlIsSpace(static_cast<unsigned char>(*p)) && *p != '/' &&
               *p != '>') {
            ++pDoc->nColumn;
            ++p;
        }
    }
    if (ppName)
        *ppName = pName;
    if (pnNameLen)
        *pnNameLen = nNameLen;
    if (ppValue)
        *ppValue = pValue;
    if (pnValueLen)
        *pnValueLen = nValueLen;
    return p;
}

char* ParseContent(XmlDoc* pDoc, char* p) {
    pDoc->nErrCode = kXmlOk;
    char* pFrom = p;
    p = SkipSpace(pDoc, p);
    if (!p)
        return Fail(pDoc, kXmlErrContent, pFrom);
    for (;;) {
        if (*p == '\0')
            return Fail(pDoc, kXmlErrContent, p);
        char* pNext;
        if (*p != '<')
            pNext = ParseTextRun(pDoc, p);
        else if (MatchPrefix(p, "</", 0))
            return p; // the end tag is its element's to check
        else
            pNext = ParseMarkup(pDoc, p);
        p = SkipSpace(pDoc, pNext);
        if (!p) {
            // Every failure inside content is reported as a content failure, except the
            // nesting bound, whose code reaches the caller from any depth. The place is the
            // inner step's, or the end of the text where a step ran out of it.
            if (pDoc->nErrCode != kXmlErrTooDeep)
                pDoc->nErrCode = kXmlErrContent;
            FailedAt(pDoc, pNext ? pNext : TextEnd(pDoc));
            return nullptr;
        }
    }
}

char* ParseTextRun(XmlDoc* pDoc, char* p) {
    pDoc->nErrCode = kXmlOk;
    char* pRun = nullptr;
    int32_t nLen = 0;
    int32_t bClosed = 0;
    char* pNext = XmlScanToByte(pDoc, p, '<', &pRun, &nLen, &bClosed);
    char* pStop = bClosed ? pNext - 1 : pNext; // at the "<" that ended the run, or at the end
    // Each run replaces the one before: an element keeps its last run.
    if (nLen > 0 && XmlSetParsedText(pDoc, pRun, nLen, pStop) != 0)
        return Fail(pDoc, kXmlErrArg, p);
    return pStop;
}

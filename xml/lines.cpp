// Positions from the marked line ends: the line is one more than the ends before a byte, the
// column its distance from the last of them. Counts per block of the text, made once, keep a
// position's search within one block.
#include "xml/lines.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kWordBits = 32;
constexpr size_t kBlockWords = 64; // 2048 bytes of text per block

// What the marks before a block hold.
struct LineBlock {
    uint32_t nEnds;    // line ends before the block
    uint32_t nLastEnd; // offset + 1 of the last of them; 0 for none
};

size_t WordsOf(size_t nBytes) {
    return nBytes / kWordBits + 1; // the terminating NUL's bit included
}

// Adds the marks of words [w, wEnd) to *pnEnds and *pnLastEnd (offset + 1 of the last).
void CountWords(const uint32_t* pBits, size_t w, size_t wEnd, uint32_t* pnEnds,
                uint32_t* pnLastEnd) {
    for (; w < wEnd; ++w) {
        const uint32_t x = pBits[w];
        if (x == 0)
            continue;
        *pnEnds += static_cast<uint32_t>(__builtin_popcount(x));
        *pnLastEnd = static_cast<uint32_t>(w * kWordBits + (31 - __builtin_clz(x))) + 1;
    }
}

// The counts of every block, made once; none without memory.
const LineBlock* Blocks(XmlPool& pool) {
    if (pool.pLineBlocks)
        return static_cast<const LineBlock*>(pool.pLineBlocks);
    const size_t nWords = WordsOf(pool.nLineTextBytes);
    const size_t nBlocks = nWords / kBlockWords + 1;
    LineBlock* aBlocks = static_cast<LineBlock*>(std::malloc(nBlocks * sizeof(LineBlock)));
    if (!aBlocks)
        return nullptr;
    LineBlock run = {0, 0};
    for (size_t b = 0; b < nBlocks; ++b) {
        aBlocks[b] = run;
        const size_t w = b * kBlockWords;
        CountWords(pool.pLineBits, w, w + kBlockWords < nWords ? w + kBlockWords : nWords,
                   &run.nEnds, &run.nLastEnd);
    }
    pool.pLineBlocks = aBlocks;
    return aBlocks;
}

} // namespace

void XmlLinesRelease(XmlPool* pPool) {
    std::free(pPool->pLineBits);
    std::free(pPool->pLineBlocks);
    pPool->pLineText = nullptr;
    pPool->nLineTextBytes = 0;
    pPool->pLineBits = pPool->pLineMark = nullptr;
    pPool->pLineBlocks = nullptr;
}

void XmlLinesBegin(XmlDoc* pDoc, const char* pszText) {
    XmlPool& pool = pDoc->pool;
    XmlLinesRelease(&pool);
    const size_t nBytes = std::strlen(pszText);
    pool.pLineBits = static_cast<uint32_t*>(std::calloc(WordsOf(nBytes), sizeof(uint32_t)));
    if (!pool.pLineBits)
        return;
    pool.pLineText = pszText;
    pool.nLineTextBytes = nBytes;
    pool.pLineMark = pool.pLineBits;
}

void XmlLinesEnd(XmlDoc* pDoc) {
    pDoc->pool.pLineMark = nullptr;
}

bool XmlTextPos(XmlDoc* pDoc, const char* p, int32_t* pnLine, int32_t* pnColumn) {
    *pnLine = 0;
    *pnColumn = 0;
    XmlPool& pool = pDoc->pool;
    if (!pool.pLineBits || !p || p < pool.pLineText || p > pool.pLineText + pool.nLineTextBytes)
        return false;
    const size_t nOffset = static_cast<size_t>(p - pool.pLineText);
    const size_t w = nOffset / kWordBits;
    // From the block's counts when there is memory for them, else from the first mark.
    const LineBlock* aBlocks = Blocks(pool);
    LineBlock at = {0, 0};
    size_t wFrom = 0;
    if (aBlocks) {
        at = aBlocks[w / kBlockWords];
        wFrom = w / kBlockWords * kBlockWords;
    }
    CountWords(pool.pLineBits, wFrom, w, &at.nEnds, &at.nLastEnd);
    const uint32_t nBelow = pool.pLineBits[w] & ((1u << (nOffset % kWordBits)) - 1u);
    CountWords(&nBelow, 0, 1, &at.nEnds, &at.nLastEnd);
    if (nBelow != 0) // CountWords placed its last mark in word 0
        at.nLastEnd += static_cast<uint32_t>(w * kWordBits);
    *pnLine = static_cast<int32_t>(at.nEnds) + 1;
    *pnColumn = static_cast<int32_t>(nOffset - at.nLastEnd) + 1;
    return true;
}

// ---- Positions of names -------------------------------------------------------------------------

namespace {

int32_t PosOf(XmlDoc* pDoc, const char* p, int32_t* pnLine, int32_t* pnColumn) {
    int32_t nLine = 0;
    int32_t nColumn = 0;
    const bool bKnown = pDoc && XmlTextPos(pDoc, p, &nLine, &nColumn);
    if (pnLine)
        *pnLine = nLine;
    if (pnColumn)
        *pnColumn = nColumn;
    return bKnown ? 0 : 1;
}

} // namespace

int32_t GetElemPos(XmlDoc* pDoc, int32_t* pnLine, int32_t* pnColumn) {
    if (!pDoc)
        return PosOf(nullptr, nullptr, pnLine, pnColumn);
    pDoc->nErrCode = kXmlOk;
    if (!pDoc->pCurrent)
        pDoc->nErrCode = kXmlErrArg;
    return PosOf(pDoc, pDoc->pCurrent ? pDoc->pCurrent->szName : nullptr, pnLine, pnColumn);
}

int32_t GetAttrPos(XmlDoc* pDoc, const XmlAttr* pAttr, int32_t* pnLine, int32_t* pnColumn) {
    if (!pDoc)
        return PosOf(nullptr, nullptr, pnLine, pnColumn);
    pDoc->nErrCode = kXmlOk;
    if (!pAttr)
        pDoc->nErrCode = kXmlErrArg;
    return PosOf(pDoc, pAttr ? pAttr->szName : nullptr, pnLine, pnColumn);
}

int32_t GetErrorPos(XmlDoc* pDoc, int32_t* pnLine, int32_t* pnColumn) {
    return PosOf(pDoc, pDoc ? pDoc->pool.pErrAt : nullptr, pnLine, pnColumn);
}

// Where the lines of a text end, for the positions of its names: while a parse of the loaded
// text runs, every step that passes a line end marks it in a bit per byte of the text, before
// any decoding or ending of names writes over the text; a position is then found from the marks
// before it. Lines of the text are not counted as the parse goes, so a parse pays only for a
// bit set at each line end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/xml.h"

// Sets the mark of the byte at offset n.
inline void XmlMarkLineBit(uint32_t* pBits, size_t n) {
    pBits[n >> 5] |= 1u << (n & 31);
}

// Marks the byte at p, a line feed or a carriage return that the parse passes, as a line end:
// a line feed always, a carriage return when no line feed follows it (the two end one line).
// Nothing outside a parse in place, or when the marks could not be had.
inline void XmlMarkLineEnd(XmlDoc* pDoc, const char* p) {
    uint32_t* pBits = pDoc->pool.pLineMark;
    if (!pBits || (p[0] == '\r' && p[1] == '\n'))
        return;
    XmlMarkLineBit(pBits, static_cast<size_t>(p - pDoc->pool.pLineText));
}

// A parse of pszText in place begins: its line ends are to be marked, in place of those of any
// earlier text. Without memory for the marks, positions stay unknown and the parse goes on.
void XmlLinesBegin(XmlDoc* pDoc, const char* pszText);
// The parse is over: the marks stand for the positions asked for later.
void XmlLinesEnd(XmlDoc* pDoc);
// Releases the marks and their counts.
void XmlLinesRelease(XmlPool* pPool);
// The 1-based line and column of the byte at p; false (and 0, 0) when p is not in the text whose
// line ends are marked.
bool XmlTextPos(XmlDoc* pDoc, const char* p, int32_t* pnLine, int32_t* pnColumn);

// The XML document reader: a tree of elements built in one pass over a file held in memory,
// walked with a cursor. Operations that act return 0 for success and 1 for failure and leave
// a code in nErrCode; operations that fetch return the item or null.
#pragma once

#include <cstddef>
#include <cstdint>

struct XmlAttr {
    char* szName;
    char* szValue;
    XmlAttr* pNext;
    uint32_t nDocParts; // kXmlDoc* bits: the parts that the document holds
};

struct XmlAttrList {
    XmlAttr* pHead;
    int32_t nCount;
};

// An element. The editing operations make these records, linked by the fields below. A parse
// keeps the elements it builds below the root in smaller records of its own (xml/elems.h),
// reached through the cursor: while the cursor is on one of them, pCurrent designates the
// document's view record, which shows that element's name, text and attribute list and has no
// links. The first editing operation on a parsed tree turns it into records of this kind.
struct XmlNode {
    char* szName;
    char* szText;
    XmlAttrList* pAttrs;
    XmlNode* pParent;
    XmlNode* pPrev;
    XmlNode* pNext;
    XmlNode* pChild;
    // The last element of the pChild chain, so that an append takes constant time. Every
    // operation that links or unlinks children keeps it; where it is none (a chain linked by
    // hand), or no longer the end of the chain, the chain is walked from it or from pChild.
    XmlNode* pLastChild;
    uint32_t nDocParts; // kXmlDoc* bits: the parts that the document holds
};

// Which parts of a record the document holds: the parser takes records from the document's pool
// and leaves names, values and texts in the loaded text (or copies them into the pool), and all
// of that goes at once with FreeXml. A part whose bit is clear is the record's own, from malloc,
// and is released with free; a record made with calloc therefore owns all of its parts, and the
// editing operations below always make parts of their own.
constexpr uint32_t kXmlDocRecord = 1u;   // the record itself
constexpr uint32_t kXmlDocName = 2u;     // szName
constexpr uint32_t kXmlDocText = 4u;     // szText of an element
constexpr uint32_t kXmlDocValue = 4u;    // szValue of an attribute
constexpr uint32_t kXmlDocAttrList = 8u; // the XmlAttrList record of an element

struct XmlPoolPage; // a page of the pool, defined by xml/pool.cpp
struct XmlElem;     // a parsed element, defined by xml/elems.h

// Memory the document holds for the tree that the parser builds, and the parsed tree's cursor.
struct XmlPool {
    XmlPoolPage* pPages; // every page, the newest first; released by FreeXml
    char* pNext;         // free space of the newest page of records and strings
    char* pEnd;
    char* pElemNext; // free space of the newest page of the element stream
    char* pElemEnd;
    size_t nPageSize;    // size of the next page
    XmlElem* pFirstTop;  // the root's first parsed child; none once the tree is expanded
    XmlElem* pAt;        // the element that the view shows
    XmlElem* pLeft;      // the element that the cursor last left for its parent
    XmlNode view;        // what pCurrent designates while on a parsed element
    XmlAttr* pFreeAttrs; // attribute records that the duplicate check gave back, taken first
    void* pSortItems;    // the duplicate check's work array (malloc), and its capacity
    uint32_t nSortItems; //   in items
    // Where the lines of the text parsed in place last end (xml/lines.h): a bit per byte of
    // its nLineTextBytes, marked as the parser passes them (pLineMark is pLineBits while that
    // parse runs, otherwise none), and counts per block made at the first position asked for.
    const char* pLineText;
    size_t nLineTextBytes;
    uint32_t* pLineBits;
    uint32_t* pLineMark;
    void* pLineBlocks;
    const char* pErrAt; // where the latest parse failed, or none
};

struct XmlDoc {
    int32_t nErrCode;
    int32_t nLine;
    int32_t nColumn;
    char* szVersion;
    char* szEncoding;
    char* szStandalone;
    char* pText;
    int32_t bDeclDone;
    XmlNode* pRoot;
    XmlNode* pCurrent;
    int32_t bRootNamed;
    int32_t nDepth;
    // Set while the text being parsed is pText: names, values and texts are then left where
    // they stand and ended there by a NUL. Any other text is left as it is, and what the tree
    // keeps of it is copied into the pool.
    int32_t bInPlace;
    XmlPool pool;
    // Set when the text parsed last began with a UTF-8 byte-order mark, which the parse passed
    // over (a map saved by an editor that writes one).
    int32_t bByteOrderMark;
};

// Document lifecycle and cursor. In a parsed tree a move to the parent passes over the current
// element's later siblings: one step from the last child, where a walk over children ends.
XmlDoc* InitXml();
int32_t FreeXml(XmlDoc* pDoc);
int32_t GotoRoot(XmlDoc* pDoc);
const char* GetElemName(XmlDoc* pDoc);
int32_t GotoFirstChild(XmlDoc* pDoc);
int32_t GotoNextSibling(XmlDoc* pDoc);
int32_t GotoLastSibling(XmlDoc* pDoc);
int32_t GotoParent(XmlDoc* pDoc);
int32_t GetAttrCount(XmlDoc* pDoc);
const char* GetAttrName(XmlDoc* pDoc, int32_t nIndex);
const char* GetAttrValue(XmlDoc* pDoc, int32_t nIndex);
// The current element's first stored attribute, from which the others follow through pNext (as
// many as GetAttrCount says): a walk that takes constant time per attribute, where each access
// by index walks from the first. None, with code 0, when the element has no attribute; without
// a current element: code 1, none.
const XmlAttr* GetFirstAttr(XmlDoc* pDoc);

// Editing. The parser builds its tree with the same rules (the order of children and attributes,
// a repeated attribute name replacing the value in its place, an empty value never stored) but
// takes its records from the pool; these operations make records and strings of their own, so
// the record of an element that AddChildElem made and DetachElem unlinked is the caller's to
// free, while one that the parser made goes with the document. Each of them first expands a
// parsed tree into XmlNode records of the pool (without memory for that: its no-memory code);
// ReleaseNode releases what XmlNode links reach.
int32_t AddChildElem(XmlDoc* pDoc, const char* pName, int32_t nNameLen, const char* pText,
                     int32_t nTextLen);
int32_t SetElemText(XmlDoc* pDoc, const char* pText, int32_t nLen);
int32_t SetElemName(XmlDoc* pDoc, const char* pName, int32_t nLen);
int32_t SetElemAttr(XmlDoc* pDoc, const char* pName, int32_t nNameLen, const char* pValue,
                    int32_t nValueLen);
int32_t DetachElem(XmlDoc* pDoc);
int32_t ReleaseNode(XmlNode* pNode);

// Attribute list primitives.
int32_t AttrListInit(XmlAttrList* pList);
int32_t AttrListCount(const XmlAttrList* pList);
XmlAttr* AttrListAt(XmlAttrList* pList, int32_t nIndex);
int32_t AttrListInsertAt(XmlAttrList* pList, int32_t nIndex, XmlAttr* pAttr);
int32_t AttrListAppend(XmlAttrList* pList, XmlAttr* pAttr);
int32_t AttrListRemoveAt(XmlAttrList* pList, int32_t nIndex);
void AttrListClear(XmlAttrList* pList);

// Loading and parsing. LoadXmlFile reads the whole file (path of at most 259 bytes) and parses
// it: 0 success, 1 failure, -1 when reading the opened file fails. A file in UTF-16 (its
// byte-order mark, or a NUL in one of its first two bytes but not both) fails with its code
// before anything is parsed; a UTF-8 byte-order mark at the start of a text is passed over
// (bByteOrderMark). ParseXmlText parses a
// NUL-terminated, writable text in place. When that text is not pDoc->pText, the tree copies
// what it keeps of it; pText itself is held until FreeXml (a document loaded a second time keeps
// the earlier text too, since the earlier tree points into it).
int32_t LoadXmlFile(XmlDoc* pDoc, const char* pszPath);
int32_t ParseXmlText(XmlDoc* pDoc, char* pszText);

// Positions in the text, for diagnostics: the 1-based line and column of a name. A line ends
// at a line feed, at a carriage return, or at both in that order; a column counts bytes, so a
// tab is one column and a character of several bytes as many. Positions are known in a text
// parsed in place (LoadXmlFile, or ParseXmlText of pText) for its latest parse: elsewhere, for
// names that the editing operations made, and for the unnamed root, the result is 1 and the
// position 0, 0.
//
// The current element's name: 0, or 1 (code 1 without a current element).
int32_t GetElemPos(XmlDoc* pDoc, int32_t* pnLine, int32_t* pnColumn);
// An attribute's name (one of GetFirstAttr's records): 0, or 1 (code 1 without a record).
int32_t GetAttrPos(XmlDoc* pDoc, const XmlAttr* pAttr, int32_t* pnLine, int32_t* pnColumn);
// Where the latest parse failed, the byte at which the failing step stood: 0, or 1 when it did
// not fail or failed before the text (a file not read, an empty text). nErrCode is left as
// it is, so that it still says why the parse failed.
int32_t GetErrorPos(XmlDoc* pDoc, int32_t* pnLine, int32_t* pnColumn);

// ---- Codes left in nErrCode -----------------------------------------------------------------

constexpr int32_t kXmlOk = 0;
constexpr int32_t kXmlErrArg = 1;          // no root, no current element, bad argument, no memory
                                           // for a string, no parent to return to
constexpr int32_t kXmlErrNoMemory = 2;     // an element or attribute record, the file text, or
                                           // a parsed attribute's name or value
constexpr int32_t kXmlErrOpen = 3;         // the file cannot be opened
constexpr int32_t kXmlErrFileSize = 4;     // the file's size cannot be determined, or no rewind
constexpr int32_t kXmlErrEmpty = 5;        // the text is empty
constexpr int32_t kXmlErrFileTooLarge = 6; // the file is larger than kXmlMaxFileSize
constexpr int32_t kXmlErrUtf16LE = 7;      // the file is UTF-16, little-endian (with or without
constexpr int32_t kXmlErrUtf16BE = 8;      // its mark), or big-endian: the reader takes UTF-8
constexpr int32_t kXmlErrNoNode = 9;       // no first child, or no next sibling
constexpr int32_t kXmlErrNoParent = 11;    // no element is current after a move to the parent
constexpr int32_t kXmlErrAttr = 14;        // an attribute without name, "=" or value; reaches
                                           // the caller from the XML declaration
constexpr int32_t kXmlErrElement = 16;     // no "<", or a malformed attribute in a start tag
constexpr int32_t kXmlErrNameAtEnd = 17;   // the text ends right after an element name
constexpr int32_t kXmlErrOpenTag = 18;     // only white space remains inside a start tag
constexpr int32_t kXmlErrSlash = 19;       // "/" in a start tag not followed by ">"
constexpr int32_t kXmlErrEndTag = 20;      // content not followed by its exact end tag
constexpr int32_t kXmlErrContent = 21;     // content runs to the end, or a step inside it fails
constexpr int32_t kXmlErrTooDeep = 22;     // elements nested deeper than kXmlMaxDepth

// Elements nested deeper than this, the root element counting as level 1, fail the parse with
// kXmlErrTooDeep: the grammar recurses once per level, and the host's stack must not overflow.
constexpr int32_t kXmlMaxDepth = 256;
// Files larger than this fail the load with kXmlErrFileTooLarge before anything is allocated.
constexpr long kXmlMaxFileSize = 16L * 1024 * 1024;

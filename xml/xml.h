// The XML document reader: a tree of elements built in one pass over a file held in memory,
// walked with a cursor. Operations that act return 0 for success and 1 for failure and leave
// a code in nErrCode; operations that fetch return the item or null.
#pragma once

#include <cstdint>

struct XmlAttr {
    char* szName;
    char* szValue;
    XmlAttr* pNext;
};

struct XmlAttrList {
    XmlAttr* pHead;
    int32_t nCount;
};

struct XmlNode {
    char* szName;
    char* szText;
    XmlAttrList* pAttrs;
    XmlNode* pParent;
    XmlNode* pPrev;
    XmlNode* pNext;
    XmlNode* pChild;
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
};

// Document lifecycle and cursor.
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

// Editing, used by the parser while it builds the tree.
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
// it: 0 success, 1 failure, -1 when reading the opened file fails. ParseXmlText parses a
// NUL-terminated, writable text in place.
int32_t LoadXmlFile(XmlDoc* pDoc, const char* pszPath);
int32_t ParseXmlText(XmlDoc* pDoc, char* pszText);

// ---- Codes left in nErrCode -----------------------------------------------------------------

constexpr int32_t kXmlOk = 0;
constexpr int32_t kXmlErrArg = 1;          // no root, no current element, bad argument, no memory
                                           // for a string, no parent to return to
constexpr int32_t kXmlErrNoMemory = 2;     // an element record, the file text or a long end tag
constexpr int32_t kXmlErrOpen = 3;         // the file cannot be opened
constexpr int32_t kXmlErrFileSize = 4;     // the file's size cannot be determined, or no rewind
constexpr int32_t kXmlErrEmpty = 5;        // the text is empty
constexpr int32_t kXmlErrFileTooLarge = 6; // the file is larger than kXmlMaxFileSize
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

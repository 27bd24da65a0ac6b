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

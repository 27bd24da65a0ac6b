// The operations through which the parser builds its tree. They keep the rules and codes of
// SetElemName, AddChildElem, SetElemText and SetElemAttr, but take records from the document's
// pool and keep names, values and texts in place (bInPlace) or as pool copies. Below the root
// they build the parsed tree (xml/elems.h); below an expanded tree, XmlNode records.
#pragma once

#include <cstdint>

#include "xml/xml.h"

// Names the current element (the root) after nLen bytes at pName; in place the caller ends the
// name, once the grammar has passed the byte after it. Without a name: result 1, code as it was.
int32_t XmlSetParsedName(XmlDoc* pDoc, char* pName, int32_t nLen);
// Appends an element of that name as the last child of the current element and makes it the
// current element (depth + 1); the name as for XmlSetParsedName. Code 2 without a record.
int32_t XmlAddParsedChild(XmlDoc* pDoc, char* pName, int32_t nLen);
// Before a parse: a parsed element under the cursor whose start tag opened no content cannot
// take children or text of the parse, so the parsed tree is expanded then (XmlExpandTree).
// False without memory for that.
bool XmlPrepareParsedTree(XmlDoc* pDoc);
// The current element's start tag opens content ("<e>"): a parsed element gets its content part
// (text and first child). Code 2 without memory.
int32_t XmlBeginParsedContent(XmlDoc* pDoc);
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
    XmlElem* pElem;     // the element whose start tag is being read: a parsed one,
    XmlNode* pNode;     //   or a record (the root, or in an expanded tree)
    XmlAttrList* pList; // its attribute list, or none until one is stored
    XmlAttr* pTail;     // the last record of its list, or none (found when first needed)
    int32_t nChecked;   // leading records of the list known to carry distinct names
};
void XmlBeginParsedAttrs(XmlDoc* pDoc, XmlTagAttrs* pTag);
// Stores an attribute of the start tag (both names and values as for XmlSetParsedName, ended
// here). An empty value is never stored: result 1, code 1, as SetElemAttr. Without memory for
// the list, the record or a copy: result 1, code 2, and the tree as it was.
int32_t XmlAddParsedAttr(XmlDoc* pDoc, XmlTagAttrs* pTag, char* pName, int32_t nNameLen,
                         char* pValue, int32_t nValueLen);
// The start tag ends (also when it fails): its names are made distinct. Leaves nErrCode as is.
void XmlEndParsedAttrs(XmlDoc* pDoc, XmlTagAttrs* pTag);

// Element and attribute records: copies of strings, the release of what a record owns, and the
// links of a chain of children.
#pragma once

#include <cstdint>

#include "xml/xml.h"

// A NUL-terminated malloc copy of nLen bytes at p ("" for length 0); null without memory.
char* XmlCopyText(const char* p, int32_t nLen);

// Releases the parts of an attribute record that are its own, the record itself included.
void XmlReleaseAttrRecord(XmlAttr* pAttr);
// Releases the element's name or text where it is its own, and leaves it without one.
void XmlReleaseNodeName(XmlNode* pNode);
void XmlReleaseNodeText(XmlNode* pNode);

// The last element of the sibling chain that starts at pNode.
inline XmlNode* XmlLastSibling(XmlNode* pNode) {
    while (pNode->pNext)
        pNode = pNode->pNext;
    return pNode;
}
// The last child of an element that has children: from pLastChild, which every operation keeps,
// or by walking a chain that was linked by hand.
inline XmlNode* XmlLastChild(XmlNode* pParent) {
    return XmlLastSibling(pParent->pLastChild ? pParent->pLastChild : pParent->pChild);
}
// True when pNode is linked in its parent's chain of children (DetachElem has unlinked it
// otherwise, leaving its parent and previous sibling as they were).
bool XmlInParentChain(const XmlNode* pNode);
// Links pNode in as the last child of pParent.
inline void XmlLinkLastChild(XmlNode* pParent, XmlNode* pNode) {
    pNode->pParent = pParent;
    if (!pParent->pChild) {
        pParent->pChild = pNode;
    } else {
        XmlNode* pLast = XmlLastChild(pParent);
        pNode->pPrev = pLast;
        pLast->pNext = pNode;
    }
    pParent->pLastChild = pNode;
}

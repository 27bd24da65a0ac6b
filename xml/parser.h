// The recursive-descent grammar of the reader: the declaration, comments, skipped markup,
// elements with their attributes, text runs and end tags. Each step takes the document and a
// position and ends at a next position or with none: failed (code in nErrCode) or asking the
// parse to stop (code 0).
#pragma once

#include <cstdint>

#include "xml/xml.h"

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

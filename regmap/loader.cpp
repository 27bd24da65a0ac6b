// Register map loader: ModbusRegMap.xml into a device's RegMap. The XML reader
// parses the whole file into a tree; the loader walks it with the reader's cursor. Each walking
// step is entered with the cursor on the element whose children it reads and leaves it there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/messages.h"
#include "regmap/regmap.h"
#include "xml/xml.h"

// The keyword id of the current element's name.
static int32_t ElemKeyword(XmlDoc* pDoc) {
    return LookupKeyword(GetElemName(pDoc));
}

// The attributes of the current element are walked by pointer, from GetFirstAttr through pNext:
// each step takes constant time, where a fetch by index walks the list from its first record.

int32_t LoadRegMapFile(RegMap* pRegMap, RegMapOptions* pOpts) {
    std::printf("%s\r\n", kMsgLoadStart);
    if (!pRegMap) {
        std::printf("%s\r\n", kMsgNoRegMap);
        return 0;
    }
    XmlDoc* pDoc = InitXml();
    if (!pDoc) {
        std::printf("%s\r\n", kMsgXmlInitFailed);
        return 0;
    }
    int32_t nResult = 0;
    if (LoadXmlFile(pDoc, pRegMap->szRegMapFile) == 0 && GotoRoot(pDoc) == 0) {
        nResult = LoadRegMapPlc(pDoc, pRegMap, pOpts);
        if (pRegMap->MaxSpacing == 0)
            pRegMap->MaxSpacing = kDefaultMaxSpacing;
    }
    FreeXml(pDoc);
    return nResult;
}

// The first nSize bytes of a value into a field of nSize bytes, the rest of the field zero: a
// value of nSize bytes or more fills the field without a terminator.
static void CopyCut(char* pField, size_t nSize, const char* pszValue) {
    std::memset(pField, 0, nSize);
    if (pszValue)
        std::memcpy(pField, pszValue, strnlen(pszValue, nSize));
}

// The settings of one "plc" element, written into the map as they are read; its "plctype"
// (at most 128 characters) into szType; its options into *pOpts, which the caller keeps only
// for the selected element.
static void ReadPlcAttributes(XmlDoc* pDoc, RegMap* pMap, char (&szType)[kRegMapTypeSize],
                              RegMapOptions* pOpts) {
    std::memset(szType, 0, sizeof(szType));
    *pOpts = kDefaultRegMapOptions;
    for (const XmlAttr* a = GetFirstAttr(pDoc); a; a = a->pNext) {
        const char* pszValue = a->szValue;
        switch (LookupKeyword(a->szName)) {
            case kKwAddrCalcuMode:
                pMap->AddrCalcuMode = RegValueDecimal(pszValue, kCutAddrCalcuMode);
                break;
            case kKwMaxReadLen:
                std::memset(pMap->MaxReadLen, uint8_t(RegValueDecimal(pszValue, kCutMaxReadLen)),
                            sizeof(pMap->MaxReadLen));
                break;
            case kKwMaxSpacing:
                pMap->MaxSpacing = uint8_t(RegValueDecimal(pszValue, kCutMaxSpacing));
                break;
            case kKwPlctype:
                CopyCut(szType, sizeof(szType), pszValue); // first 128 characters
                break;
            case kKwMaskWrite:
                pOpts->bMaskWrite = RegValueFlag(pszValue, kCutMaskWrite);
                break;
            case kKwMaxPending:
                // 0 and below (a negative number, a value without digits) mean one at a time;
                // more than the limit are held to it
                pOpts->nMaxPending = uint8_t(
                    RegValueHeld(pszValue, kCutMaxPending, kDefaultMaxPending, kMaxPendingLimit));
                break;
            case kKwMultipleWrites:
                pOpts->bMultipleWrites = RegValueFlag(pszValue, kCutMultipleWrites);
                break;
            case kKwRequestGap:
                pOpts->nRequestGapMs =
                    uint16_t(RegValueHeld(pszValue, kCutRequestGap, 0, kMaxRequestGapMs));
                break;
            case kKwBusyRetries:
                pOpts->nBusyRetries =
                    uint8_t(RegValueHeld(pszValue, kCutBusyRetries, 0, kMaxBusyRetries));
                break;
            case kKwBusyWait:
                pOpts->nBusyWaitMs =
                    uint16_t(RegValueHeld(pszValue, kCutBusyWait, 0, kMaxBusyWaitMs));
                break;
            case kKwLog:
                CopyCut(pOpts->szLog, sizeof(pOpts->szLog), pszValue);
                break;
            case kKwLogLevel:
                // "exchanges", or anything else as the default "errors"
                pOpts->nLogLevel = pszValue && std::strcmp(pszValue, "exchanges") == 0
                                       ? kLogExchanges
                                       : kLogErrors;
                break;
            case kKwLogMaxKB: {
                // 0 and below (a value without digits) mean the default; the log holds it to
                // its limit
                const int32_t n = RegValueSignedDecimal(pszValue, kCutLogMaxKB);
                pOpts->nLogMaxKB = n > 0 ? uint32_t(n) : 0;
                break;
            }
            default:
                break;
        }
    }
}

// Makes the array of one container: zeroed entries, replacing (and releasing) what an earlier
// container of the kind left. The array holds RegAreaEntries(count) entries: every entry that
// the count field lets the area search reach, whatever "ResCount" says. TooLarge when count
// entries could not be one object in the address space, as the full array would have been:
// the kind then has no array. NoMemory when the array cannot be had for lack of memory.
enum class AreaArray { Made, TooLarge, NoMemory };
static AreaArray NewAreaArray(RegMap* pMap, char cAccess, uint32_t nCount, RegArea** ppArray) {
    RegArea** ppSlot = nullptr;
    uint8_t* pCountField = nullptr;
    RegMapAreaKind(pMap, cAccess, &ppSlot, &pCountField);
    std::free(*ppSlot);
    *ppSlot = nullptr;
    *pCountField = 0;
    if (uint64_t(nCount) * sizeof(RegArea) > uint64_t(PTRDIFF_MAX))
        return AreaArray::TooLarge;
    RegArea* pArray = static_cast<RegArea*>(std::calloc(RegAreaEntries(nCount), sizeof(RegArea)));
    if (!pArray)
        return AreaArray::NoMemory;
    *ppSlot = pArray;
    *pCountField = uint8_t(nCount);
    *ppArray = pArray;
    return AreaArray::Made;
}

int32_t LoadRegMapPlc(XmlDoc* pDoc, RegMap* pRegMap, RegMapOptions* pOpts) {
    if (!pDoc || !pRegMap)
        return 0;
    int32_t nResult = 0;
    if (GotoFirstChild(pDoc) != 0)
        return 0; // the root has no child
    do {
        if (ElemKeyword(pDoc) != kKwPlc)
            continue;
        char szType[kRegMapTypeSize];
        RegMapOptions opts;
        ReadPlcAttributes(pDoc, pRegMap, szType, &opts);
        if (std::strncmp(szType, pRegMap->szPlcType, kRegMapTypeSize) != 0)
            continue;
        if (pOpts)
            *pOpts = opts;

        // This "plc" element is selected; later children of the root are not examined.
        uint32_t nCount = 0;
        if (GotoFirstChild(pDoc) != 0)
            return nResult;
        do {
            const XmlAttr* pFirst = GetFirstAttr(pDoc);
            if (pFirst && LookupKeyword(pFirst->szName) == kKwResCount)
                nCount = RegValueDecimal(pFirst->szValue, kCutWhole);
            if (nCount == 0)
                continue;
            char cAccess;
            switch (ElemKeyword(pDoc)) {
                case kKwWordaddr:
                    cAccess = 'W';
                    break;
                case kKwBitaddr:
                    cAccess = 'X';
                    break;
                case kKwDwordaddr:
                    cAccess = 'D';
                    break;
                case kKwByteaddr:
                    cAccess = 'B';
                    break;
                default:
                    continue;
            }
            RegArea* pArray = nullptr;
            const AreaArray e = NewAreaArray(pRegMap, cAccess, nCount, &pArray);
            if (e == AreaArray::NoMemory) {
                // Without memory for its areas the map would load with a kind of tags that no
                // translation reaches: the load fails instead.
                GotoParent(pDoc);
                return 0;
            }
            if (e == AreaArray::Made)
                nResult = LoadRegMapAreas(pDoc, pArray, nCount, cAccess);
        } while (GotoNextSibling(pDoc) == 0);
        GotoParent(pDoc);
        return nResult;
    } while (GotoNextSibling(pDoc) == 0);
    return nResult; // no "plc" element was selected
}

// The ranges of a "res" with WordOrder="HighFirst" in the double-word group: its input and
// holding register ranges take the letters of their double words high word first.
static void GiveHighFirstLetters(RegArea& area) {
    for (RegRange& r : area.aRange)
        if (IsWordOrderArea(r.RelReg))
            r.RelReg = HighFirstRelReg(r.RelReg);
}

int32_t LoadRegMapAreas(XmlDoc* pDoc, RegArea* pAreas, uint32_t nCount, char cAccess) {
    if (!pDoc || !pAreas)
        return 0;
    const uint32_t nEntries = RegAreaEntries(nCount);
    int32_t nResult = 0;
    if (GotoFirstChild(pDoc) != 0)
        return 0;
    uint32_t i = 0;
    do {
        if (i >= nCount) {
            nResult = 0; // more children than the count: nothing stored for the surplus
            break;
        }
        if (ElemKeyword(pDoc) == kKwRes) {
            // A child beyond the array fills an entry that no search could find: it is read
            // into a scratch entry, and its "Area" children still count for the result.
            RegArea unseen{};
            RegArea& area = i < nEntries ? pAreas[i] : unseen;
            bool bHighFirst = false;
            for (const XmlAttr* a = GetFirstAttr(pDoc); a; a = a->pNext) {
                const char* pszValue = a->szValue;
                switch (LookupKeyword(a->szName)) {
                    case kKwBJinzhi:
                        area.BJinzhi = RadixFromLetter(pszValue ? pszValue[0] : '\0');
                        break;
                    case kKwJinzhi:
                        area.Jinzhi = RadixFromLetter(pszValue ? pszValue[0] : '\0');
                        break;
                    case kKwReg:
                        CopyCut(area.Reg, sizeof(area.Reg), pszValue); // first 20 bytes
                        break;
                    case kKwWordOrder:
                        bHighFirst = IsHighFirstWordOrder(pszValue);
                        break;
                    default:
                        break;
                }
            }
            nResult = LoadRegMapRanges(pDoc, area.aRange, uint32_t(kRegAreaRanges));
            if (bHighFirst && cAccess == 'D')
                GiveHighFirstLetters(area);
        }
        ++i;
    } while (GotoNextSibling(pDoc) == 0);
    GotoParent(pDoc);
    return nResult;
}

// One "Area" element's attributes into a range.
static void ReadRangeAttributes(XmlDoc* pDoc, RegRange& r) {
    for (const XmlAttr* a = GetFirstAttr(pDoc); a; a = a->pNext) {
        const char* pszValue = a->szValue;
        switch (LookupKeyword(a->szName)) {
            case kKwAreaType:
                r.AreaType = uint8_t(RegValueDecimal(pszValue, kCutWhole));
                break;
            case kKwBaseAddr:
                r.BaseAddr = RegValueBaseAddr(pszValue);
                break;
            case kKwBInW:
                r.BInW = uint8_t(RegValueDecimal(pszValue, kCutWhole));
                break;
            case kKwRange:
                RegValueRange(pszValue, &r.RangeLo, &r.RangeHi);
                break;
            case kKwRelReg:
                r.RelReg = pszValue ? pszValue[0] : '\0';
                break;
            case kKwDword:
                r.dword = uint8_t(RegValueDecimal(pszValue, kCutWhole));
                break;
            default:
                break;
        }
    }
}

int32_t LoadRegMapRanges(XmlDoc* pDoc, RegRange* pRanges, uint32_t nCount) {
    if (!pDoc || !pRanges)
        return 0;
    int32_t nResult = 0;
    if (GotoFirstChild(pDoc) != 0)
        return 0;
    uint32_t j = 0;
    do {
        if (j >= nCount) {
            nResult = 0; // more than ten children: nothing stored for the surplus
            break;
        }
        if (ElemKeyword(pDoc) == kKwArea)
            ReadRangeAttributes(pDoc, pRanges[j]);
        nResult = 1;
        ++j;
    } while (GotoNextSibling(pDoc) == 0);
    GotoParent(pDoc);
    return nResult;
}

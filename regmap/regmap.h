// Register map: the tag dictionary, attribute value conversions, loading, and the translation
// of host tag addresses into Modbus addresses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/device.h"
#include "host/regmap_layout.h"
#include "regmap/area_index.h"

struct XmlDoc;

// ---- Tag dictionary ---------------------------------------------------------------------------

// Keyword ids of the element and attribute names of the register map file.
enum KeywordId : int32_t {
    kKwNone = -1,
    kKwAddrCalcuMode = 0,
    kKwArea = 1,
    kKwAreaType = 2,
    kKwBaseAddr = 3,
    kKwBInW = 4,
    kKwBJinzhi = 5,
    kKwJinzhi = 6,
    kKwMaxReadLen = 7,
    kKwMaxSpacing = 8,
    kKwRange = 9,
    kKwReg = 10,
    kKwRelReg = 11,
    kKwResCount = 12,
    kKwBitaddr = 13,
    kKwByteaddr = 14,
    kKwDword = 15,
    kKwDwordaddr = 16,
    kKwPlc = 17,
    kKwPlcdesc = 18,
    kKwPlctype = 19,
    kKwRes = 20,
    kKwWordaddr = 21,
    kKwMaskWrite = 22,
    kKwMaxPending = 23,
    kKwMultipleWrites = 24,
    kKwRequestGap = 25,
    kKwBusyRetries = 26,
    kKwBusyWait = 27,
    kKwWordOrder = 28,
    kKwLog = 29,
    kKwLogLevel = 30,
    kKwLogMaxKB = 31,
};

struct TagDictEntry {
    const char* pszName; // null for the end entry
    int32_t nId;
};

constexpr int32_t kTagDictNames = 32;
// The names in ascending strcmp order, then the end entry (no name, id -1).
extern const TagDictEntry g_TagDict[kTagDictNames + 1];

// The keyword id of a name, by halving over the dictionary; -1 for none or an unknown name.
int32_t LookupKeyword(const char* pszName);

// Radix letter rule: 'd' 10, 'h' 16, 'o' 8, anything else 0.
uint8_t RadixFromLetter(char c);

// ---- Attribute value conversions ---------------------------------------------------------------

// How many characters of a value a conversion sees.
constexpr size_t kCutAddrCalcuMode = 10;
constexpr size_t kCutMaxReadLen = 8;
constexpr size_t kCutMaxSpacing = 8;
constexpr size_t kCutMaskWrite = 8;
constexpr size_t kCutMaxPending = 8;
constexpr size_t kCutMultipleWrites = 8;
constexpr size_t kCutRequestGap = 8;
constexpr size_t kCutBusyRetries = 8;
constexpr size_t kCutBusyWait = 8;
constexpr size_t kCutLogMaxKB = 10;
constexpr size_t kCutWhole = static_cast<size_t>(-1);

// Decimal as strtoul with base 10 converts it, seeing at most the first nCut characters.
// A missing value or one without digits gives 0.
uint32_t RegValueDecimal(const char* pszValue, size_t nCut);
// Decimal as strtol with base 10 converts it, sign included, seeing at most the first nCut
// characters; held to the range of int32_t. A missing value or one without digits gives 0.
int32_t RegValueSignedDecimal(const char* pszValue, size_t nCut);
// An on/off option ("MaskWrite", "MultipleWrites"): 1 only for the number 1.
uint8_t RegValueFlag(const char* pszValue, size_t nCut);
// A signed decimal held to nLow..nHigh ("MaxPending", "RequestGap", "BusyRetries",
// "BusyWait"): a number below is taken as nLow, one above as nHigh.
int32_t RegValueHeld(const char* pszValue, size_t nCut, int32_t nLow, int32_t nHigh);
// "WordOrder" of a "res": only the exact value "HighFirst" turns it on ("LowFirst", as any
// other value, is the order without it).
constexpr char kWordOrderHighFirst[] = "HighFirst";
constexpr char kWordOrderLowFirst[] = "LowFirst";
bool IsHighFirstWordOrder(const char* pszValue);
// The RelReg letters whose double words "WordOrder" can turn: input and holding registers.
constexpr bool IsWordOrderArea(char cRelReg) {
    return cRelReg == '3' || cRelReg == '4';
}
// "BaseAddr": base 16 after a leading "0x" (small x), decimal otherwise.
uint32_t RegValueBaseAddr(const char* pszValue);
// "Range": the number at the start, and the number after the first blank. Without a blank the
// range holds the one number.
void RegValueRange(const char* pszValue, uint32_t* pLo, uint32_t* pHi);

// ---- What the driver makes of a map's numbers (the map check calls these) ---------------------

// How a numeric attribute's value reads to the driver.
enum class NumberFault : uint8_t {
    None,       // a number, taken as written
    NoNumber,   // no digits (or an empty value): the driver takes nUsed
    Trailing,   // other characters after the number: only the number before them counts
    Cut,        // digits beyond the characters the driver reads: only the first ones count
    Negative,   // a minus sign on an unsigned field: the number wraps to nUsed
    OutOfField, // beyond what the field holds (nLow to nHigh, or its width): cut to its low
                // bits, or held to the range, as nUsed
    NotMeant,   // the field holds it, but the driver gives it no meaning of its own: nUsed is
                // how it is taken (MaskWrite 2 is off, dword 2 one unit, AddrCalcuMode 7 the
                // mode whose host number is the Modbus address, MaxReadLen 0 a unit per
                // request, ResCount 0 a container skipped)
};
struct NumberCheck {
    NumberFault eFault;
    uint32_t nUsed; // the value the driver uses
    uint32_t nLow;  // the values that mean what the attribute says
    uint32_t nHigh;
};
// A numeric attribute of a map by its keyword (AddrCalcuMode, MaxReadLen, MaxSpacing, MaskWrite,
// MaxPending, MultipleWrites, RequestGap, BusyRetries, BusyWait, ResCount, AreaType, BInW,
// dword, BaseAddr) and its value (null: as an empty one): what the driver takes, by the loader's
// own conversions. False for any other keyword.
bool CheckNumber(int32_t nKeyword, const char* pszValue, NumberCheck* pOut);
// The two numbers of "Range": the first, and the one after the first blank (none without a
// blank: the range holds the first number only, nUsed).
void CheckRangeNumbers(const char* pszValue, NumberCheck* pLo, NumberCheck* pHi);

// A container's "ResCount" against its children: more children than the count are not stored
// (and fail the load when the container is the last); fewer leave entries empty.
enum class ResCountVerdict : uint8_t { Fits, EmptyEntries, Surplus };
ResCountVerdict CheckResCountChildren(uint32_t nCount, uint32_t nChildren);

// "WordOrder" of a "res" in the container of access letter cAccess, for one of its ranges (its
// RelReg as the file has it, or as the loader left it) in calculation mode nMode.
enum class WordOrderVerdict : uint8_t {
    Absent,         // no attribute
    LowFirst,       // "LowFirst": the order without the attribute
    HighFirst,      // "HighFirst", and the range's double words take it
    UnknownValue,   // another value: taken as the order without the attribute
    NotDoubleWords, // "HighFirst" outside "dwordaddr": no effect
    NotRegisters,   // "HighFirst" on a range that is no input or holding register range ('3',
                    // '4'): no effect on it
    OddStart,       // "HighFirst", but the range's first double word starts at an odd register:
                    // pairs stand at even ones, so each double word straddles two pairs
};
WordOrderVerdict CheckWordOrder(const char* pszValue, char cAccess, const RegRange& r,
                                uint32_t nMode);

// ---- The map -----------------------------------------------------------------------------------

// Releases the four area arrays; 1, or 0 without a map.
int32_t ReleaseRegMap(RegMap* pMap);

// The area array and count field of an access letter ('W', 'X', 'D', 'B'); false for others.
bool RegMapAreaKind(RegMap* pMap, char cAccess, RegArea*** pppArray, uint8_t** ppCount);

// ---- Loading (from ModbusRegMap.xml) -----------------------------------------------------------

constexpr char kRegMapFileName[] = "ModbusRegMap.xml";

// An area array stands for as many entries as its container's "ResCount" says, but holds at most
// kRegAreaArrayMax of them: the area search looks only at the first count-field entries (the low
// 8 bits of the number), so no entry after the first 256 could ever be found, and a count of 256
// still gets its 256 entries. Whatever a file says, an array takes at most 256 x 184 bytes.
constexpr uint32_t kRegAreaArrayMax = 256;
constexpr uint32_t RegAreaEntries(uint32_t nCount) {
    return nCount < kRegAreaArrayMax ? nCount : kRegAreaArrayMax;
}

// pOpts, when given, receives the selected "plc" element's options ("MaskWrite", "MaxPending",
// "MultipleWrites", "RequestGap", "BusyRetries", "BusyWait", "Log", "LogLevel", "LogMaxKB");
// it starts at kDefaultRegMapOptions.
int32_t LoadRegMapFile(RegMap* pRegMap, RegMapOptions* pOpts = nullptr);
int32_t LoadRegMapPlc(XmlDoc* pDoc, RegMap* pRegMap, RegMapOptions* pOpts = nullptr);
// cAccess: the access letter of the container ('D' for "dwordaddr", where "WordOrder" of a
// "res" takes effect).
int32_t LoadRegMapAreas(XmlDoc* pDoc, RegArea* pAreas, uint32_t nCount, char cAccess = 0);
int32_t LoadRegMapRanges(XmlDoc* pDoc, RegRange* pRanges, uint32_t nCount);

// Path conversion: UTF-8 to wide characters, and UTF-8 to the ANSI code page of the user's
// default locale. Sizes are in bytes; both return the destination, or null.
wchar_t* Utf8ToWide(const char* pszText, wchar_t* pBuf, int32_t nBufBytes);
char* Utf8ToAnsi(const char* pszText, char* pDst, int32_t nDstBytes);

// ---- Translation -------------------------------------------------------------------------------

// The first of the first count areas of the letter whose name equals pszName, through the index
// where one is given and built for the map as it stands, else by a scan; the same either way.
const RegArea* FindRegArea(const RegMap* pMap, char cAccess, const char* pszName,
                           const RegAreaIndex* pIndex = nullptr);
const RegRange* FindRegRange(const RegArea* pArea, uint32_t nAddr);
// The Modbus address (before its cut to 24 bits) of host address number nAddr in a range, by
// the map's calculation mode, for the tag's access letter (after a second area name made it
// 'W'). *pBit is the tag's bit index on entry and the bit index within the register that the
// address carries on return: the same, but for a byte-counted double-word or byte tag with a bit
// in mode 1, whose bit counts within its byte.
uint32_t TranslateAddress(uint32_t nMode, const RegRange& range, char cAccess, uint8_t* pBit,
                          uint32_t nAddr);

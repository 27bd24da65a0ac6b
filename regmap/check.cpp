// What the driver makes of a map's numbers and of WordOrder, for the map check: each verdict
// takes the value the driver uses from the loader's own conversions.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "regmap/regmap.h"

namespace {

// How the loader converts one numeric attribute, and what its field holds.
enum class Conv : uint8_t {
    Unsigned, // strtoul, the number kept in the field's width (nBits)
    Flag,     // on for the number 1 only
    Held,     // strtol, held to nLow..nHigh
    BaseAddr, // hexadecimal after "0x", else decimal; 32 bits
};
struct NumberRule {
    int32_t nKeyword;
    size_t nCut;
    Conv eConv;
    uint8_t nBits;  // Unsigned: the field's width (8 or 32)
    uint32_t nLow;  // the values with a meaning of their own
    uint32_t nHigh; //
};

constexpr NumberRule kRules[] = {
    {kKwAddrCalcuMode, kCutAddrCalcuMode, Conv::Unsigned, 32, 0, 1},
    {kKwMaxReadLen, kCutMaxReadLen, Conv::Unsigned, 8, 1, 255},
    {kKwMaxSpacing, kCutMaxSpacing, Conv::Unsigned, 8, 1, 255},
    {kKwMaskWrite, kCutMaskWrite, Conv::Flag, 0, 0, 1},
    {kKwMaxPending, kCutMaxPending, Conv::Held, 0, kDefaultMaxPending, kMaxPendingLimit},
    {kKwMultipleWrites, kCutMultipleWrites, Conv::Flag, 0, 0, 1},
    {kKwRequestGap, kCutRequestGap, Conv::Held, 0, 0, kMaxRequestGapMs},
    {kKwBusyRetries, kCutBusyRetries, Conv::Held, 0, 0, kMaxBusyRetries},
    {kKwBusyWait, kCutBusyWait, Conv::Held, 0, 0, kMaxBusyWaitMs},
    {kKwResCount, kCutWhole, Conv::Unsigned, 8, 1, 255},
    {kKwAreaType, kCutWhole, Conv::Unsigned, 8, 0, 255},
    {kKwBInW, kCutWhole, Conv::Unsigned, 8, 0, 255},
    {kKwDword, kCutWhole, Conv::Unsigned, 8, 0, 1},
    {kKwBaseAddr, kCutWhole, Conv::BaseAddr, 32, 0, 0xFFFFFFFFu},
};

const NumberRule* RuleOf(int32_t nKeyword) {
    for (const NumberRule& r : kRules)
        if (r.nKeyword == nKeyword)
            return &r;
    return nullptr;
}

// Room for the text of one number being judged.
constexpr size_t kCopySize = 64;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// How the text of one number reads, as strtoul or strtol would take it (nBase 10 or 16),
// within the first nCut characters: the fault of its form, None when it is a number whole.
NumberFault FormOf(const char* pszValue, size_t nCut, int nBase, bool bSigned, bool* pbNegative,
                   bool* pbOverflow) {
    *pbNegative = false;
    *pbOverflow = false;
    const size_t nLen = std::strlen(pszValue);
    const size_t nSeen = nCut == kCutWhole || nCut > nLen ? nLen : nCut;
    const char* p = pszValue;
    while (size_t(p - pszValue) < nSeen && IsBlank(*p))
        ++p;
    if (size_t(p - pszValue) < nSeen && (*p == '+' || *p == '-')) {
        *pbNegative = *p == '-';
        ++p;
    }
    const char* pDigits = p;
    auto isDigit = [nBase](char c) {
        return (c >= '0' && c <= '9') ||
               (nBase == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    };
    while (size_t(p - pszValue) < nSeen && isDigit(*p))
        ++p;
    if (p == pDigits)
        return NumberFault::NoNumber;
    // the same digits converted, to see the field's overflow (a copy of the text up to them: a
    // number as long as the copy overflows any field anyway)
    char aDigits[kCopySize];
    const size_t nDigits = size_t(p - pszValue);
    if (nDigits >= sizeof(aDigits)) {
        *pbOverflow = true;
    } else {
        std::memcpy(aDigits, pszValue, nDigits);
        aDigits[nDigits] = '\0';
        errno = 0;
        if (bSigned)
            (void)std::strtol(aDigits, nullptr, nBase);
        else
            (void)std::strtoul(aDigits, nullptr, nBase);
        *pbOverflow = errno == ERANGE;
    }
    if (size_t(p - pszValue) < nSeen)
        return NumberFault::Trailing;
    if (nSeen < nLen && isDigit(pszValue[nSeen]))
        return NumberFault::Cut;
    if (nSeen < nLen)
        return NumberFault::Trailing;
    return NumberFault::None;
}

} // namespace

bool CheckNumber(int32_t nKeyword, const char* pszValue, NumberCheck* pOut) {
    const NumberRule* r = RuleOf(nKeyword);
    if (!r || !pOut)
        return false;
    NumberCheck c = {NumberFault::None, 0, r->nLow, r->nHigh};
    const char* v = pszValue ? pszValue : "";
    int nBase = 10;
    const char* pNumber = v;
    if (r->eConv == Conv::BaseAddr && v[0] == '0' && v[1] == 'x') {
        nBase = 16;
        pNumber = v + 2;
    }
    bool bNegative = false;
    bool bOverflow = false;
    c.eFault = FormOf(pNumber, r->nCut, nBase, r->eConv == Conv::Held, &bNegative, &bOverflow);
    // what the loader stores
    switch (r->eConv) {
        case Conv::Unsigned: {
            const uint32_t n = RegValueDecimal(v, r->nCut);
            c.nUsed = r->nBits == 8 ? (n & 0xFFu) : n;
            if (nKeyword == kKwMaxSpacing && c.nUsed == 0)
                c.nUsed = kDefaultMaxSpacing;
            if (c.eFault == NumberFault::None) {
                if (bNegative && n != 0)
                    c.eFault = NumberFault::Negative;
                else if (bOverflow || (r->nBits == 8 && n > 0xFFu))
                    c.eFault = NumberFault::OutOfField;
                else if (n < r->nLow || n > r->nHigh)
                    c.eFault = NumberFault::NotMeant;
            }
            break;
        }
        case Conv::Flag:
            c.nUsed = RegValueFlag(v, r->nCut);
            if (c.eFault == NumberFault::None && (bNegative || RegValueDecimal(v, r->nCut) > 1))
                c.eFault = NumberFault::NotMeant;
            break;
        case Conv::Held: {
            c.nUsed = uint32_t(RegValueHeld(v, r->nCut, int32_t(r->nLow), int32_t(r->nHigh)));
            const int32_t n = RegValueSignedDecimal(v, r->nCut);
            if (c.eFault == NumberFault::None &&
                (bOverflow || n < int32_t(r->nLow) || n > int32_t(r->nHigh)))
                c.eFault = NumberFault::OutOfField;
            break;
        }
        case Conv::BaseAddr:
            c.nUsed = RegValueBaseAddr(v);
            if (c.eFault == NumberFault::None) {
                if (bNegative && c.nUsed != 0)
                    c.eFault = NumberFault::Negative;
                else if (bOverflow)
                    c.eFault = NumberFault::OutOfField;
            }
            break;
    }
    *pOut = c;
    return true;
}

void CheckRangeNumbers(const char* pszValue, NumberCheck* pLo, NumberCheck* pHi) {
    const char* v = pszValue ? pszValue : "";
    uint32_t nLo = 0;
    uint32_t nHi = 0;
    RegValueRange(v, &nLo, &nHi);
    const char* pBlank = std::strchr(v, ' ');
    bool bNegative = false;
    bool bOverflow = false;
    if (pLo) {
        // the first number ends at the blank: what follows it is the second
        char aFirst[kCopySize];
        const size_t nFirst = pBlank ? size_t(pBlank - v) : std::strlen(v);
        const size_t nCopy = nFirst < sizeof(aFirst) ? nFirst : sizeof(aFirst) - 1;
        std::memcpy(aFirst, v, nCopy);
        aFirst[nCopy] = '\0';
        NumberCheck c = {FormOf(aFirst, kCutWhole, 10, false, &bNegative, &bOverflow), nLo, 0,
                         0xFFFFFFFFu};
        if (c.eFault == NumberFault::None && bNegative && nLo != 0)
            c.eFault = NumberFault::Negative;
        else if (c.eFault == NumberFault::None && bOverflow)
            c.eFault = NumberFault::OutOfField;
        *pLo = c;
    }
    if (pHi) {
        NumberCheck c = {NumberFault::NoNumber, nHi, 0, 0xFFFFFFFFu};
        if (pBlank) {
            c.eFault = FormOf(pBlank + 1, kCutWhole, 10, false, &bNegative, &bOverflow);
            if (c.eFault == NumberFault::None && bNegative && nHi != 0)
                c.eFault = NumberFault::Negative;
            else if (c.eFault == NumberFault::None && bOverflow)
                c.eFault = NumberFault::OutOfField;
        }
        *pHi = c;
    }
}

ResCountVerdict CheckResCountChildren(uint32_t nCount, uint32_t nChildren) {
    if (nChildren > nCount)
        return ResCountVerdict::Surplus;
    if (nChildren < nCount)
        return ResCountVerdict::EmptyEntries;
    return ResCountVerdict::Fits;
}

WordOrderVerdict CheckWordOrder(const char* pszValue, char cAccess, const RegRange& r,
                                uint32_t nMode) {
    if (!pszValue || !*pszValue)
        return WordOrderVerdict::Absent;
    if (std::strcmp(pszValue, kWordOrderLowFirst) == 0)
        return WordOrderVerdict::LowFirst;
    if (!IsHighFirstWordOrder(pszValue))
        return WordOrderVerdict::UnknownValue;
    if (cAccess != 'D')
        return WordOrderVerdict::NotDoubleWords;
    const char cLetter = char(uint8_t(r.RelReg) & ~kRelRegHighFirst);
    if (!IsWordOrderArea(cLetter))
        return WordOrderVerdict::NotRegisters;
    // the pairs stand at even registers: a range whose first double word starts at an odd one
    // takes the second word of one pair and the first of the next
    uint8_t nBit = kNoBit;
    if (TranslateAddress(nMode, r, 'D', &nBit, r.RangeLo) & 1u)
        return WordOrderVerdict::OddStart;
    return WordOrderVerdict::HighFirst;
}

#include <cstdlib>
#include <cstring>

#include "regmap/regmap.h"

// The largest cut that is not the whole value; the cut text is converted from a local copy.
constexpr size_t kMaxCut = 16;
static_assert(kCutAddrCalcuMode <= kMaxCut && kCutMaxReadLen <= kMaxCut &&
              kCutMaxSpacing <= kMaxCut && kCutMaskWrite <= kMaxCut && kCutMaxPending <= kMaxCut &&
              kCutMultipleWrites <= kMaxCut && kCutRequestGap <= kMaxCut &&
              kCutBusyRetries <= kMaxCut && kCutBusyWait <= kMaxCut);

static uint32_t StrToU32(const char* psz, int nBase) {
    // unsigned long is 32 bits on both targets, so the wrap and saturation of strtoul are
    // those of the 32-bit field
    static_assert(sizeof(unsigned long) == sizeof(uint32_t));
    return uint32_t(std::strtoul(psz, nullptr, nBase));
}

// The text a conversion sees: the value itself when it is taken whole, else its first nCut
// characters copied into aCut.
static const char* CutText(const char* pszValue, size_t nCut, char (&aCut)[kMaxCut + 1]) {
    if (nCut == kCutWhole || nCut > kMaxCut)
        return pszValue;
    const size_t n = strnlen(pszValue, nCut);
    std::memcpy(aCut, pszValue, n);
    aCut[n] = '\0';
    return aCut;
}

uint32_t RegValueDecimal(const char* pszValue, size_t nCut) {
    if (!pszValue)
        return 0;
    char aCut[kMaxCut + 1];
    return StrToU32(CutText(pszValue, nCut, aCut), 10);
}

int32_t RegValueSignedDecimal(const char* pszValue, size_t nCut) {
    if (!pszValue)
        return 0;
    // long is 32 bits on both targets: strtol holds the value to the field's range
    static_assert(sizeof(long) == sizeof(int32_t));
    char aCut[kMaxCut + 1];
    return int32_t(std::strtol(CutText(pszValue, nCut, aCut), nullptr, 10));
}

uint8_t RegValueFlag(const char* pszValue, size_t nCut) {
    return RegValueDecimal(pszValue, nCut) == 1 ? 1 : 0;
}

int32_t RegValueHeld(const char* pszValue, size_t nCut, int32_t nLow, int32_t nHigh) {
    // Read with its sign: an unsigned conversion would wrap "-1" to the largest number, and so
    // to nHigh.
    const int32_t n = RegValueSignedDecimal(pszValue, nCut);
    return n < nLow ? nLow : n > nHigh ? nHigh : n;
}

bool IsHighFirstWordOrder(const char* pszValue) {
    return pszValue && std::strcmp(pszValue, kWordOrderHighFirst) == 0;
}

uint32_t RegValueBaseAddr(const char* pszValue) {
    if (!pszValue)
        return 0;
    if (pszValue[0] == '0' && pszValue[1] == 'x')
        return StrToU32(pszValue + 2, 16);
    return StrToU32(pszValue, 10);
}

void RegValueRange(const char* pszValue, uint32_t* pLo, uint32_t* pHi) {
    const uint32_t nLo = pszValue ? StrToU32(pszValue, 10) : 0;
    const char* pBlank = pszValue ? std::strchr(pszValue, ' ') : nullptr;
    if (pLo)
        *pLo = nLo;
    if (pHi)
        *pHi = pBlank ? StrToU32(pBlank + 1, 10) : nLo;
}

// Path conversion: the register-map path from UTF-8 to wide characters and on to the
// ANSI code page of the user's default locale.
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "regmap/regmap.h"

wchar_t* Utf8ToWide(const char* pszText, wchar_t* pBuf, int32_t nBufBytes) {
    if (!pszText || !pBuf || nBufBytes <= 0)
        return nullptr;
    const int32_t nChars = PlatUtf8WideCount(pszText); // terminator included
    if (nChars <= 0)
        return nullptr;
    // sizeof(wchar_t) is 2 on Windows (the 2 x c of the Part) and 4 on Linux
    if (uint64_t(nChars) * sizeof(wchar_t) > uint64_t(nBufBytes))
        return nullptr; // nothing written
    if (PlatUtf8ToWide(pszText, pBuf, nChars) == 0)
        return nullptr;
    return pBuf;
}

char* Utf8ToAnsi(const char* pszText, char* pDst, int32_t nDstBytes) {
    if (!pszText || !pDst || nDstBytes <= 0)
        return nullptr;
    const size_t nLen = std::strlen(pszText);
    // 2 x n wide characters, zero-filled; one more so that an empty text has room for its
    // terminator (an empty text converts to an empty destination)
    if (nLen > (size_t(INT32_MAX) / sizeof(wchar_t) - 1) / 2)
        return nullptr;
    const size_t nWideChars = 2 * nLen + 1;
    wchar_t* pWide = static_cast<wchar_t*>(std::calloc(nWideChars, sizeof(wchar_t)));
    if (!pWide)
        return nullptr;
    Utf8ToWide(pszText, pWide, int32_t(nWideChars * sizeof(wchar_t)));

    std::setlocale(LC_ALL, ""); // the user's default
    char* pResult = nullptr;
    const size_t nAnsi = std::wcstombs(nullptr, pWide, 0); // terminator excluded
    if (nAnsi != static_cast<size_t>(-1) && nAnsi < size_t(nDstBytes)) {
        std::wcstombs(pDst, pWide, nAnsi + 1);
        pResult = pDst;
    }
    std::setlocale(LC_ALL, "C"); // whatever it was before
    std::free(pWide);
    return pResult;
}

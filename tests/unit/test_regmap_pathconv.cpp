// The register-map path conversion: UTF-8 to wide characters and to the ANSI code page.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "regmap/regmap.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// The user's default locale for the conversion, as the environment gives it on Linux.
struct UserLocale {
    explicit UserLocale(const char* pszName) {
#if !defined(_WIN32)
        const char* p = std::getenv("LC_ALL");
        bHad = p != nullptr;
        if (p)
            saved = p;
        setenv("LC_ALL", pszName, 1);
#else
        (void)pszName;
#endif
    }
    ~UserLocale() {
#if !defined(_WIN32)
        if (bHad)
            setenv("LC_ALL", saved.c_str(), 1);
        else
            unsetenv("LC_ALL");
#endif
    }
    bool bHad = false;
    std::string saved;
};

std::string Locale() {
    return std::setlocale(LC_ALL, nullptr);
}

TEST(Utf8ToWide, Refusals) {
    wchar_t buf[8];
    EXPECT_EQ(nullptr, Utf8ToWide(nullptr, buf, sizeof(buf)));
    EXPECT_EQ(nullptr, Utf8ToWide("a", nullptr, sizeof(buf)));
    EXPECT_EQ(nullptr, Utf8ToWide("a", buf, 0));
    EXPECT_EQ(nullptr, Utf8ToWide("a", buf, -2));
}

TEST(Utf8ToWide, SizeInBytesWithTheTerminator) {
    wchar_t buf[4];
    const int32_t nUnit = int32_t(sizeof(wchar_t));
    std::wmemset(buf, L'#', 4);
    EXPECT_EQ(nullptr, Utf8ToWide("abc", buf, 4 * nUnit - 1)) << "3 characters and the NUL";
    EXPECT_EQ(L'#', buf[0]) << "nothing written";
    EXPECT_EQ(buf, Utf8ToWide("abc", buf, 4 * nUnit));
    EXPECT_EQ(0, std::wcscmp(L"abc", buf));
    // two-byte and three-byte sequences make one character each
    EXPECT_EQ(buf, Utf8ToWide("\xC3\xA9\xE4\xB8\x80", buf, 3 * nUnit));
    EXPECT_EQ(wchar_t(0xE9), buf[0]);
    EXPECT_EQ(wchar_t(0x4E00), buf[1]);
    EXPECT_EQ(L'\0', buf[2]);
}

#if !defined(_WIN32)
// Ill-formed UTF-8 becomes U+FFFD: a lead byte not followed by its continuation bytes gives one
// replacement and the next byte is read afresh; a sequence that decodes to a surrogate, to a
// code point above U+10FFFF or in an overlong form gives one replacement for its lead byte and
// one for each continuation byte after it.
TEST(Utf8ToWide, IllFormedSequencesBecomeTheReplacementCharacter) {
    constexpr wchar_t R = wchar_t(0xFFFD);
    const struct {
        const char* what;
        const char* text;
        std::wstring expect;
    } cases[] = {
        {"lead, lead", "\xC3\xC3", {R, R}},
        {"lead, ASCII",
         "\xC3"
         "A",
         {R, L'A'}},
        {"cut at the end", "\xE4\xB8", {R, R}},
        {"U+D800", "\xED\xA0\x80", {R, R, R}},
        {"U+DFFF", "\xED\xBF\xBF", {R, R, R}},
        {"U+D7FF", "\xED\x9F\xBF", {wchar_t(0xD7FF)}},
        {"U+E000", "\xEE\x80\x80", {wchar_t(0xE000)}},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", {wchar_t(0x10FFFF)}},
        {"U+110000", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"F5", "\xF5\x80\x80\x80", {R, R, R, R}},
        {"overlong 2", "\xC0\x80", {R, R}},
        {"overlong 2, C1", "\xC1\xBF", {R, R}},
        {"overlong 3", "\xE0\x80\x80", {R, R, R}},
        {"overlong 3, U+07FF", "\xE0\x9F\xBF", {R, R, R}},
        {"shortest 3, U+0800", "\xE0\xA0\x80", {wchar_t(0x800)}},
        {"overlong 4", "\xF0\x8F\xBF\xBF", {R, R, R, R}},
        {"shortest 4, U+10000", "\xF0\x90\x80\x80", {wchar_t(0x10000)}},
        {"lone continuation",
         "\x80"
         "b",
         {R, L'b'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wchar_t buf[16];
        std::wmemset(buf, L'#', 16);
        ASSERT_EQ(buf, Utf8ToWide(c.text, buf, int32_t(sizeof(buf))));
        EXPECT_EQ(c.expect, std::wstring(buf));
    }
}
#endif

TEST(Utf8ToAnsi, Refusals) {
    char dst[8] = "keep";
    EXPECT_EQ(nullptr, Utf8ToAnsi(nullptr, dst, sizeof(dst)));
    EXPECT_EQ(nullptr, Utf8ToAnsi("a", nullptr, 8));
    EXPECT_EQ(nullptr, Utf8ToAnsi("a", dst, 0));
    EXPECT_EQ(nullptr, Utf8ToAnsi("a", dst, -1));
    EXPECT_STREQ("keep", dst);
}

TEST(Utf8ToAnsi, PathOf259BytesConvertsAnd260Fails) {
    UserLocale user("C");
    char dst[kRegMapPathSize];
    const std::string p259 = "C:/" + std::string(250, 'd') + "/x.xml";
    ASSERT_EQ(259u, p259.size());
    std::memset(dst, 0, sizeof(dst));
    EXPECT_EQ(dst, Utf8ToAnsi(p259.c_str(), dst, int32_t(sizeof(dst))));
    EXPECT_EQ(p259, std::string(dst));
    EXPECT_EQ("C", Locale());

    const std::string p260 = p259 + "l";
    std::memset(dst, 0, sizeof(dst));
    EXPECT_EQ(nullptr, Utf8ToAnsi(p260.c_str(), dst, int32_t(sizeof(dst))));
    EXPECT_EQ('\0', dst[0]) << "the destination stays empty";
    EXPECT_EQ("C", Locale());
}

TEST(Utf8ToAnsi, LocaleIsCAfterwardsWhateverItWas) {
    std::setlocale(LC_ALL, "");
    char dst[16];
    EXPECT_EQ(dst, Utf8ToAnsi("abc", dst, sizeof(dst)));
    EXPECT_EQ("C", Locale());
    std::setlocale(LC_ALL, "");
    EXPECT_EQ(nullptr, Utf8ToAnsi("abcdefghijklmnopq", dst, sizeof(dst)));
    EXPECT_EQ("C", Locale());
}

TEST(Utf8ToAnsi, EmptyTextGivesAnEmptyDestination) {
    // left to the implementer: an empty text converts to an empty text
    char dst[4] = "xyz";
    EXPECT_EQ(dst, Utf8ToAnsi("", dst, sizeof(dst)));
    EXPECT_STREQ("", dst);
}

TEST(Utf8ToAnsi, UnrepresentableCharacterFails) {
    // U+4E00 has no form in the ASCII of the "C" locale, nor in code page 1252
#if defined(_WIN32)
    if (GetACP() == CP_UTF8 || GetACP() == 932 || GetACP() == 936 || GetACP() == 949 ||
        GetACP() == 950)
        GTEST_SKIP() << "the ANSI code page " << GetACP() << " represents U+4E00";
#endif
    UserLocale user("C");
    char dst[32] = "untouched";
    EXPECT_EQ(nullptr, Utf8ToAnsi("C:/cfg/\xE4\xB8\x80/ModbusRegMap.xml", dst, sizeof(dst)));
    EXPECT_STREQ("untouched", dst);
    EXPECT_EQ("C", Locale());
}

#if !defined(_WIN32)
TEST(Utf8ToAnsi, UsesTheUserDefaultCodePage) {
    UserLocale user("C.UTF-8");
    char dst[32];
    ASSERT_EQ(dst, Utf8ToAnsi("/cfg/\xC3\xA9/", dst, sizeof(dst)));
    EXPECT_STREQ("/cfg/\xC3\xA9/", dst);
    EXPECT_EQ("C", Locale());
    // the length is measured in the code page: 7 bytes and the NUL do not fit 7
    EXPECT_EQ(nullptr, Utf8ToAnsi("/cfg/\xC3\xA9", dst, 7));
    EXPECT_EQ(dst, Utf8ToAnsi("/cfg/\xC3\xA9", dst, 8));
}
#endif

} // namespace

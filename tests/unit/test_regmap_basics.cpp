// The tag dictionary, the radix letter rule, the value conversions and the release of a map.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "regmap/regmap.h"

namespace {

// Ids are assigned separately from the table's order: "BInW" has id 4 and "BaseAddr" id 3,
// although 'I' sorts before 'a' in strcmp order. Each id is therefore held against its name here,
// and the sorting of g_TagDict is checked in the next test.
TEST(TagDict, EveryNameIsFoundWithItsId) {
    const struct {
        const char* name;
        int32_t id;
    } all[] = {
        {"AddrCalcuMode", 0},   {"Area", 1},        {"AreaType", 2},
        {"BaseAddr", 3},        {"BInW", 4},        {"BJinzhi", 5},
        {"Jinzhi", 6},          {"MaxReadLen", 7},  {"MaxSpacing", 8},
        {"Range", 9},           {"Reg", 10},        {"RelReg", 11},
        {"ResCount", 12},       {"bitaddr", 13},    {"byteaddr", 14},
        {"dword", 15},          {"dwordaddr", 16},  {"plc", 17},
        {"plcdesc", 18},        {"plctype", 19},    {"res", 20},
        {"wordaddr", 21},       {"MaskWrite", 22},  {"MaxPending", 23},
        {"MultipleWrites", 24}, {"RequestGap", 25}, {"BusyRetries", 26},
        {"BusyWait", 27},       {"WordOrder", 28},  {"Log", 29},
        {"LogLevel", 30},       {"LogMaxKB", 31},
    };
    // A name added to the dictionary stops the build until it also has a row here, so no entry can
    // slip past the loop by being forgotten.
    static_assert(sizeof(all) / sizeof(all[0]) == kTagDictNames);
    for (const auto& e : all)
        EXPECT_EQ(e.id, LookupKeyword(e.name)) << e.name;
}

// The comparison is strict, so a duplicate name fails as well as a misplaced one. The loop ends
// one short of the last name because each step looks at its successor.
TEST(TagDict, StandsInStrcmpOrder) {
    for (int32_t i = 0; i + 1 < kTagDictNames; ++i)
        EXPECT_LT(std::strcmp(g_TagDict[i].pszName, g_TagDict[i + 1].pszName), 0) << i;
    // The table has one entry more than kTagDictNames: a terminator with a null name and id -1,
    // the same number that a failed lookup returns.
    EXPECT_EQ(nullptr, g_TagDict[kTagDictNames].pszName);
    EXPECT_EQ(-1, g_TagDict[kTagDictNames].nId);
}

// The misses cover wrong case, a prefix of a name, a name with something appended, and texts
// sorting before the first entry ("AAA") or after the last ("zzz", and "\xff", since strcmp
// compares bytes as unsigned).
TEST(TagDict, MissesGiveMinusOne) {
    for (const char* name :
         {"area", "PLC", "", "Areas", "Are", "ResCounT", "wordaddr ", "zzz", "AAA", "\xff", "BinW"})
        EXPECT_EQ(-1, LookupKeyword(name)) << '"' << name << '"';
    EXPECT_EQ(-1, LookupKeyword(nullptr));
}

TEST(RadixLetter, OnlyTheFirstSmallLetterCounts) {
    EXPECT_EQ(10, RadixFromLetter('d'));
    EXPECT_EQ(16, RadixFromLetter('h'));
    EXPECT_EQ(8, RadixFromLetter('o'));
    for (char c : {'D', 'H', 'O', 'x', '1', '\0', ' '})
        EXPECT_EQ(0, RadixFromLetter(c)) << int(c);
    // Only one character is passed, so a spelled-out word works through its first letter: "hex"
    // gives 16 by its 'h'.
    EXPECT_EQ(16, RadixFromLetter(std::string("hex")[0]));
}

// The cut limits how many characters are converted, and leading blanks use it up. With a cut of 8,
// six blanks and a digit still give 1, while eight blanks push the digit out and give 0.
TEST(RegValue, DecimalWithCuts) {
    struct Case {
        const char* value;
        size_t cut;
        uint32_t expected;
    } cases[] = {
        {"300", kCutMaxReadLen, 300}, // the 8-bit field keeps 44 of it
        {"0", kCutMaxReadLen, 0},
        {"  42", kCutWhole, 42},
        {"+7", kCutWhole, 7},
        {"12abc", kCutWhole, 12},
        {"abc", kCutWhole, 0},
        {"", kCutWhole, 0},
        {"123456789", kCutMaxSpacing, 12345678},        // only 8 characters are seen
        {"12345678901", kCutAddrCalcuMode, 1234567890}, // only 10
        {"4294967296", kCutWhole, 0xFFFFFFFF},          // strtoul saturates
        {"-1", kCutWhole, 0xFFFFFFFF},                  // and negates in unsigned
        {"      1", kCutMaxReadLen, 1},
        {"        1", kCutMaxReadLen, 0}, // the digit lies beyond the cut
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, RegValueDecimal(c.value, c.cut)) << '"' << c.value << '"';
    EXPECT_EQ(0u, RegValueDecimal(nullptr, kCutWhole));
    // The conversion returns the full 300; the loss comes only with the narrowing to 8 bits, 300 -
    // 256 = 44.
    EXPECT_EQ(44, uint8_t(RegValueDecimal("300", kCutMaxReadLen)));
}

// The sign takes up one character of the cut, so "-4294967295" keeps one digit fewer than its
// positive twin. The lowest int32_t is written as -2147483647 - 1 because the literal 2147483648
// does not fit an int.
TEST(RegValue, SignedDecimalWithCuts) {
    struct Case {
        const char* value;
        size_t cut;
        int32_t expected;
    } cases[] = {
        {"-1", kCutMaxPending, -1},
        {"  -12x", kCutMaxPending, -12},
        {"+7", kCutMaxPending, 7},
        {"-0", kCutMaxPending, 0},
        {"abc", kCutMaxPending, 0},
        {"", kCutMaxPending, 0},
        {"4294967295", kCutMaxPending, 42949672},  // only 8 characters are seen
        {"-4294967295", kCutMaxPending, -4294967}, // the sign is one of them
        {"4294967295", kCutWhole, 2147483647},     // strtol saturates at the int32_t ends
        {"-4294967295", kCutWhole, -2147483647 - 1},
        {"        -1", kCutMaxPending, 0}, // the sign and digit lie beyond the cut
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, RegValueSignedDecimal(c.value, c.cut)) << '"' << c.value << '"';
    EXPECT_EQ(0, RegValueSignedDecimal(nullptr, kCutWhole));
}

// In "0x0x10" the 16 comes from the text behind the first prefix, as strtoul in base 16 would stop
// at the second x if given the whole. "0X1F" is taken as decimal and ends after its 0.
TEST(RegValue, BaseAddrHexOnlyAfterSmallX) {
    struct Case {
        const char* value;
        uint32_t expected;
    } cases[] = {
        {"0x1F", 31}, {"31", 31}, {"0X1F", 0}, {"0x", 0},      {"0xFFFFFFFF", 0xFFFFFFFF},
        {"0xg", 0},   {"x1F", 0}, {"0", 0},    {"0x0x10", 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, RegValueBaseAddr(c.value)) << '"' << c.value << '"';
    EXPECT_EQ(0u, RegValueBaseAddr(nullptr));
}

TEST(RegValue, RangeIsTwoNumbersAroundTheFirstBlank) {
    struct Case {
        const char* value;
        uint32_t lo, hi;
    } cases[] = {
        {"100 199", 100, 199},
        {"100   199", 100, 199}, // strtoul skips the further white space
        {"7", 7, 7},             // without a blank the range holds one number
        {"5 x", 5, 0},
        {" 3 9", 3, 3}, // the first blank stands before the first number
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        // Both start at 1, a value no row expects, so a result of 0 proves that the function wrote
        // it.
        uint32_t lo = 1, hi = 1;
        RegValueRange(c.value, &lo, &hi);
        EXPECT_EQ(c.lo, lo) << '"' << c.value << '"';
        EXPECT_EQ(c.hi, hi) << '"' << c.value << '"';
    }
}

TEST(RegMapRelease, FreesTheFourArraysOnce) {
    RegMap map;
    // The release reads the pointers and counts, so the map has to be zeroed before its first use.
    std::memset(&map, 0, sizeof(map));
    EXPECT_EQ(0, ReleaseRegMap(nullptr));
    EXPECT_EQ(1, ReleaseRegMap(&map)); // nothing present
    // The arrays are allocated with calloc and handed over to the map; the test never frees them
    // itself.
    map.pAreaW = static_cast<RegArea*>(std::calloc(2, sizeof(RegArea)));
    map.nAreaW = 2;
    map.pAreaD = static_cast<RegArea*>(std::calloc(1, sizeof(RegArea)));
    map.nAreaD = 1;
    EXPECT_EQ(1, ReleaseRegMap(&map));
    // Cleared pointers and counts are what make the second release below harmless.
    EXPECT_EQ(nullptr, map.pAreaW);
    EXPECT_EQ(nullptr, map.pAreaD);
    EXPECT_EQ(0, map.nAreaW);
    EXPECT_EQ(1, ReleaseRegMap(&map)); // a second release frees nothing twice
}

TEST(RegMapKind, LettersSelectTheirArrays) {
    RegMap map;
    std::memset(&map, 0, sizeof(map));
    RegArea** pp = nullptr;
    uint8_t* pn = nullptr;
    ASSERT_TRUE(RegMapAreaKind(&map, 'X', &pp, &pn));
    // The addresses of the map's own members are returned, not copies, so a caller can replace the
    // array and its count through them.
    EXPECT_EQ(&map.pAreaX, pp);
    EXPECT_EQ(&map.nAreaX, pn);
    ASSERT_TRUE(RegMapAreaKind(&map, 'B', &pp, &pn));
    EXPECT_EQ(&map.pAreaB, pp);
    // Case matters here: 'W' names an array, 'w' does not.
    EXPECT_FALSE(RegMapAreaKind(&map, 'w', &pp, &pn));
    EXPECT_FALSE(RegMapAreaKind(&map, 'Y', &pp, &pn));
}

} // namespace

// Tag address translation: the area and range search, the stations, both address
// calculation modes with the decided cases, the 24-bit cut and the Delta AS300 rewrite.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/driver.h"
#include "regmap/regmap.h"
#include "tests/support/regmap_fixtures.h"

namespace {

MbAddr Parse(MapDevice& d, const TagAddr& t) {
    return MbAddrFromU64(MB_ParseAddr(&d.dev, &t));
}
uint64_t ParseRaw(MapDevice& d, const TagAddr& t) {
    return MB_ParseAddr(&d.dev, &t);
}

struct DeltaFlag {
    explicit DeltaFlag(int32_t v) : saved(g_bDeltaAS300) { g_bDeltaAS300 = v; }
    ~DeltaFlag() { g_bDeltaAS300 = saved; }
    int32_t saved;
};

TEST(FindRegArea, ByLetterAndExactName) {
    MapDevice d;
    d.AddArea('W', "D");
    d.AddArea('W', "DD");
    d.AddArea('X', "M");
    d.AddArea('D', "HC");
    d.AddArea('B', "V");
    const RegMap& m = d.Map();
    EXPECT_EQ(&m.pAreaW[1], FindRegArea(&m, 'W', "DD"));
    EXPECT_EQ(&m.pAreaW[0], FindRegArea(&m, 'W', "D"));
    EXPECT_EQ(&m.pAreaX[0], FindRegArea(&m, 'X', "M"));
    EXPECT_EQ(&m.pAreaD[0], FindRegArea(&m, 'D', "HC"));
    EXPECT_EQ(&m.pAreaB[0], FindRegArea(&m, 'B', "V"));
    EXPECT_EQ(nullptr, FindRegArea(&m, 'W', "d")) << "letter case counts";
    EXPECT_EQ(nullptr, FindRegArea(&m, 'X', "D"));
    EXPECT_EQ(nullptr, FindRegArea(&m, 'Y', "D"));
    EXPECT_EQ(nullptr, FindRegArea(&m, 'w', "D"));
    EXPECT_EQ(nullptr, FindRegArea(nullptr, 'W', "D"));
    EXPECT_EQ(nullptr, FindRegArea(&m, 'W', nullptr));
    d.Map().nAreaW = 1; // only the first count entries are looked at
    EXPECT_EQ(nullptr, FindRegArea(&m, 'W', "DD"));
}

TEST(FindRegRange, FirstRangeThatHoldsTheNumber) {
    MapDevice d;
    RegArea& a = d.AddArea('W', "D");
    MapDevice::SetRange(a, 0, '4', 10, 19);
    MapDevice::SetRange(a, 1, '3', 15, 30);
    EXPECT_EQ(&a.aRange[0], FindRegRange(&a, 10));
    EXPECT_EQ(&a.aRange[0], FindRegRange(&a, 15));
    EXPECT_EQ(&a.aRange[1], FindRegRange(&a, 20));
    EXPECT_EQ(&a.aRange[1], FindRegRange(&a, 30));
    EXPECT_EQ(nullptr, FindRegRange(&a, 31));
    EXPECT_EQ(&a.aRange[2], FindRegRange(&a, 0)) << "an unfilled range holds 0";
    EXPECT_EQ(nullptr, FindRegRange(nullptr, 0));
}

// A device with a 'W' area "D" (100..199 at base 0, '4', area type 9), an 'X' area "M" and a
// 'D' area "HC".
struct Translation : testing::Test {
    Translation() {
        RegArea& w = d.AddArea('W', "D");
        MapDevice::SetRange(w, 0, '4', 100, 199, 0, 0, 9);
        MapDevice::SetRange(w, 1, '3', 200, 299, 1000, 1, 3);
        RegArea& x = d.AddArea('X', "M");
        MapDevice::SetRange(x, 0, '0', 100, 199, 0);
        MapDevice::SetRange(x, 1, '4', 0, 99, 0x10);
        RegArea& dw = d.AddArea('D', "HC");
        MapDevice::SetRange(dw, 0, '4', 0, 99, 0xFC00, 1);
        RegArea& b = d.AddArea('B', "V");
        MapDevice::SetRange(b, 0, '4', 0, 99, 0);
    }
    MapDevice d;
};

TEST_F(Translation, ResultBytes) {
    const MbAddr a = Parse(d, MakeTag('W', "D", 105, kNoBit, 7));
    EXPECT_EQ(7, a.nStation);
    EXPECT_EQ('W', a.cAccess);
    EXPECT_EQ(9, a.nAreaType);
    EXPECT_EQ(kNoBit, a.nBit);
    EXPECT_EQ('4', a.cMbArea);
    EXPECT_EQ(5u, MbAddrGet24(a));
    // the 64-bit form: byte 0 least significant
    const uint64_t v = ParseRaw(d, MakeTag('W', "D", 105, kNoBit, 7));
    EXPECT_EQ(0x00000534'FF095707ull, v) << std::hex << v;
}

TEST_F(Translation, Stations) {
    d.dev.nDefStation = 3;
    EXPECT_EQ(3, Parse(d, MakeTag('W', "D", 100, kNoBit, 0)).nStation);
    EXPECT_EQ(3, Parse(d, MakeTag('W', "D", 100, kNoBit, 255)).nStation);
    EXPECT_EQ(7, Parse(d, MakeTag('W', "D", 100, kNoBit, 7)).nStation);
    EXPECT_EQ(254, Parse(d, MakeTag('W', "D", 100, kNoBit, 254)).nStation);
    d.dev.nDefStation = 255;
    EXPECT_EQ(255, Parse(d, MakeTag('W', "D", 100)).nStation);
    d.dev.nDefStation = 300;
    EXPECT_EQ(kNoMbAddr, ParseRaw(d, MakeTag('W', "D", 100)));
    EXPECT_EQ(7, Parse(d, MakeTag('W', "D", 100, kNoBit, 7)).nStation);
    d.dev.nDefStation = 256;
    EXPECT_EQ(kNoMbAddr, ParseRaw(d, MakeTag('W', "D", 100, kNoBit, 255)));
}

TEST_F(Translation, Untranslatable) {
    EXPECT_EQ(kNoMbAddr, MB_ParseAddr(nullptr, nullptr));
    const TagAddr t = MakeTag('W', "D", 100);
    EXPECT_EQ(kNoMbAddr, MB_ParseAddr(&d.dev, nullptr));
    EXPECT_EQ(kNoMbAddr, MB_ParseAddr(nullptr, &t));
    EXPECT_EQ(kNoMbAddr, ParseRaw(d, MakeTag('W', "D", kNoTagAddr)));
    EXPECT_EQ(kNoMbAddr, ParseRaw(d, MakeTag('W', nullptr, 100)));
    EXPECT_EQ(kNoMbAddr, ParseRaw(d, MakeTag('Y', "D", 100)));
    EXPECT_EQ(kNoMbAddr, ParseRaw(d, MakeTag('W', "d", 100)));
    EXPECT_EQ(kNoMbAddr, ParseRaw(d, MakeTag('W', "D", 300)));
    EXPECT_EQ(kNoMbAddr, ParseRaw(d, MakeTag('W', "D", 99)));
    // an area name with one 0xFF byte is a name, not "none"
    TagAddr odd = MakeTag('W', "D", 100);
    std::memset(odd.szArea, 0xFF, 7);
    EXPECT_EQ(kNoMbAddr, ParseRaw(d, odd));
    MapDevice noMap;
    noMap.dev.pPrivate = nullptr;
    EXPECT_EQ(kNoMbAddr, MB_ParseAddr(&noMap.dev, &t));
}

TEST_F(Translation, NameIsAtMostEightCharacters) {
    RegArea& a = d.AddArea('W', "ABCDEFGH");
    MapDevice::SetRange(a, 0, '4', 0, 9, 50);
    TagAddr t = MakeTag('W', "ABCDEFGH", 1);
    EXPECT_EQ(51u, MbAddrGet24(Parse(d, t)));
    RegArea& longer = d.AddArea('W', "ABCDEFGHI");
    MapDevice::SetRange(longer, 0, '4', 0, 9, 0);
    EXPECT_EQ(51u, MbAddrGet24(Parse(d, t))) << "the name ends after 8 characters";
}

TEST_F(Translation, Mode0) {
    d.Map().AddrCalcuMode = 0;
    EXPECT_EQ(5u, MbAddrGet24(Parse(d, MakeTag('W', "D", 105))));
    // dword 1 doubles the distance
    EXPECT_EQ(1000u + 10, MbAddrGet24(Parse(d, MakeTag('W', "D", 205))));
    // a bit index of a tag whose access letter is not 'W': word x 16 + bit
    EXPECT_EQ(35u, MbAddrGet24(Parse(d, MakeTag('X', "M", 102, 3))));
    EXPECT_EQ(3u, Parse(d, MakeTag('X', "M", 102, 3)).nBit);
    EXPECT_EQ(0x10u + 2 * 16 + 15, MbAddrGet24(Parse(d, MakeTag('X', "M", 2, 15))));
    // an 'X' tag without a bit: base + diff
    EXPECT_EQ(7u, MbAddrGet24(Parse(d, MakeTag('X', "M", 107))));
}

TEST_F(Translation, Mode0WordTagWithABitIndex) {
    // decided: BaseAddr + diff (doubled with dword 1), the bit index in byte 3
    d.Map().AddrCalcuMode = 0;
    MbAddr a = Parse(d, MakeTag('W', "D", 105, 4));
    EXPECT_EQ(5u, MbAddrGet24(a));
    EXPECT_EQ(4, a.nBit);
    EXPECT_EQ('W', a.cAccess);
    a = Parse(d, MakeTag('W', "D", 205, 15));
    EXPECT_EQ(1010u, MbAddrGet24(a));
    EXPECT_EQ(15, a.nBit);
    // the same for an 'X' tag that a second area name makes a word tag
    a = Parse(d, MakeTag('X', "M", 5, 2, 0, "W2"));
    EXPECT_EQ('W', a.cAccess);
    EXPECT_EQ(0x10u + 5, MbAddrGet24(a));
    EXPECT_EQ(2, a.nBit);
}

TEST_F(Translation, Mode1) {
    d.Map().AddrCalcuMode = 1;
    RegArea& w = d.AddArea('W', "Z");
    MapDevice::SetRange(w, 0, '4', 0, 99, 0);
    RegArea& x = d.AddArea('X', "Z");
    MapDevice::SetRange(x, 0, '0', 0, 99, 0);
    EXPECT_EQ(2u, MbAddrGet24(Parse(d, MakeTag('W', "Z", 5))));
    EXPECT_EQ(19u, MbAddrGet24(Parse(d, MakeTag('X', "Z", 2, 3))));
    EXPECT_EQ(2u, MbAddrGet24(Parse(d, MakeTag('W', "Z", 5, 3)))) << "'W' with a bit";
    // with a base: 'W' base + diff / 2
    EXPECT_EQ(1000u + 2, MbAddrGet24(Parse(d, MakeTag('W', "D", 205))));
    // a double-word tag with a bit: the register of the byte, the bit counted in the register
    const MbAddr hc = Parse(d, MakeTag('D', "HC", 3, 1));
    EXPECT_EQ(0xFC00u + 1, MbAddrGet24(hc));
    EXPECT_EQ(9, hc.nBit);
}

TEST_F(Translation, Mode1WithoutABitIndex) {
    // decided: 'X' base + diff x 8 (bit 0 of the byte); 'D' and 'B' base + diff / 2
    d.Map().AddrCalcuMode = 1;
    EXPECT_EQ(16u, MbAddrGet24(Parse(d, MakeTag('X', "M", 102))));
    EXPECT_EQ(0x10u + 7 * 8, MbAddrGet24(Parse(d, MakeTag('X', "M", 7))));
    EXPECT_EQ(0xFC00u + 3, MbAddrGet24(Parse(d, MakeTag('D', "HC", 7))));
    EXPECT_EQ(4u, MbAddrGet24(Parse(d, MakeTag('B', "V", 9))));
    EXPECT_EQ(kNoBit, Parse(d, MakeTag('B', "V", 9)).nBit);
}

TEST_F(Translation, OtherModesKeepTheAddressNumber) {
    for (uint32_t mode : {2u, 7u, 0xFFFFFFFFu}) {
        d.Map().AddrCalcuMode = mode;
        EXPECT_EQ(150u, MbAddrGet24(Parse(d, MakeTag('W', "D", 150))));
        EXPECT_EQ(250u, MbAddrGet24(Parse(d, MakeTag('W', "D", 250, 3))));
        EXPECT_EQ(kNoMbAddr, ParseRaw(d, MakeTag('W', "D", 500)));
    }
    RegArea& w = d.AddArea('W', "BIG");
    MapDevice::SetRange(w, 0, '4', 0, 1000, 0);
    d.Map().AddrCalcuMode = 2;
    EXPECT_EQ(500u, MbAddrGet24(Parse(d, MakeTag('W', "BIG", 500))));
}

TEST_F(Translation, AddressKeepsItsLow24Bits) {
    RegArea& w = d.AddArea('W', "HI");
    MapDevice::SetRange(w, 0, '4', 0, 99, 0xFFFFFE);
    EXPECT_EQ(0xFFFFFFu, MbAddrGet24(Parse(d, MakeTag('W', "HI", 1))));
    EXPECT_EQ(0x000001u, MbAddrGet24(Parse(d, MakeTag('W', "HI", 3))));
    // unsigned arithmetic modulo 2 to the 32nd
    MapDevice::SetRange(w, 1, '4', 100, 199, 0xFFFFFFFF);
    EXPECT_EQ(0x000004u, MbAddrGet24(Parse(d, MakeTag('W', "HI", 105))));
}

TEST_F(Translation, UnfilledRangeHoldsZero) {
    const MbAddr a = Parse(d, MakeTag('W', "D", 0));
    EXPECT_EQ(0, a.cMbArea);
    EXPECT_EQ(0, a.nAreaType);
    EXPECT_EQ(0u, MbAddrGet24(a));
}

TEST_F(Translation, SecondAreaNameMeansWordAccess) {
    // the area is searched among the 'X' areas, the result carries 'W'
    const MbAddr a = Parse(d, MakeTag('X', "M", 105, kNoBit, 0, "ANY"));
    EXPECT_EQ('W', a.cAccess);
    EXPECT_EQ('0', a.cMbArea);
    EXPECT_EQ(5u, MbAddrGet24(a));
    EXPECT_EQ(kNoMbAddr, ParseRaw(d, MakeTag('W', "M", 105, kNoBit, 0, "ANY")));
    // a second name is "none" only when all eight of its bytes are 0xFF
    TagAddr t = MakeTag('X', "M", 105);
    ASSERT_EQ('X', Parse(d, t).cAccess);
    t.szArea2[kTagAreaNameSize - 1] = 'A';
    EXPECT_EQ('W', Parse(d, t).cAccess);
}

TEST_F(Translation, DeltaRewrite) {
    {
        DeltaFlag off(0);
        EXPECT_EQ('4', Parse(d, MakeTag('D', "HC", 2)).cMbArea);
        EXPECT_EQ('4', d.Map().pAreaD[0].aRange[0].RelReg);
    }
    DeltaFlag on(1);
    EXPECT_EQ('4', Parse(d, MakeTag('D', "HC", 2, kNoBit, 0, "W")).cMbArea)
        << "access 'W' after step 8 does not rewrite";
    const MbAddr a = Parse(d, MakeTag('D', "HC", 2));
    EXPECT_EQ('H', a.cMbArea);
    EXPECT_EQ(0xFC00u + 4, MbAddrGet24(a));
    EXPECT_EQ('H', d.Map().pAreaD[0].aRange[0].RelReg) << "the rewrite stays in the map";
    // a later tag through the same range with a second area name also gets 'H'
    const MbAddr b = Parse(d, MakeTag('D', "HC", 3, kNoBit, 0, "W"));
    EXPECT_EQ('W', b.cAccess);
    EXPECT_EQ('H', b.cMbArea);
    // other names are not rewritten
    RegArea& hd = d.AddArea('D', "HCX");
    MapDevice::SetRange(hd, 0, '4', 0, 9, 0);
    EXPECT_EQ('4', Parse(d, MakeTag('D', "HCX", 1)).cMbArea);
}

struct TranslateCase {
    uint32_t nMode;
    uint32_t nRangeLo;
    uint8_t dword;
    char cAccess;
    uint8_t nBit;
    uint32_t nAddr;
    uint32_t nExpect;
    uint8_t nExpectBit; // the bit index the address carries
};

const TranslateCase kTranslateCases[] = {
    // mode 0: a unit per host number, two with dword 1; a bit tag counts bits
    {0, 100, 0, 'W', kNoBit, 105, 5, kNoBit},
    {0, 100, 0, 'X', 3, 102, 35, 3},
    {0, 100, 0, 'W', 3, 105, 5, 3},
    {0, 100, 1, 'W', kNoBit, 105, 10, kNoBit},
    {0, 100, 1, 'W', 2, 105, 10, 2},
    {0, 100, 1, 'D', kNoBit, 105, 10, kNoBit},
    {0, 100, 2, 'W', kNoBit, 105, 5, kNoBit}, // only 1 doubles
    // mode 0: a double-word or byte tag with a bit names its register, not a bit address
    {0, 100, 0, 'D', 3, 105, 5, 3},
    {0, 100, 1, 'D', 3, 105, 10, 3},
    {0, 100, 0, 'B', 15, 105, 5, 15},
    {0, 100, 0, 'D', 20, 105, 5, 20}, // no such bit: the operations refuse it
    // mode 1: host numbers count bytes
    {1, 0, 0, 'W', kNoBit, 5, 2, kNoBit},
    {1, 0, 0, 'X', 3, 2, 19, 3},
    {1, 0, 0, 'X', kNoBit, 2, 16, kNoBit},
    {1, 0, 0, 'D', kNoBit, 5, 2, kNoBit},
    {1, 0, 0, 'B', kNoBit, 5, 2, kNoBit},
    // mode 1: a bit of an even byte is in the low byte of its register, of an odd byte in the
    // high byte; bits beyond the byte go on into the next register
    {1, 0, 0, 'B', 3, 4, 2, 3},
    {1, 0, 0, 'B', 3, 5, 2, 11},
    {1, 0, 0, 'D', 9, 5, 3, 1},
    {1, 0, 0, 'B', 15, 4, 2, 15}, // the last bit of a register
    {1, 0, 0, 'B', 15, 5, 3, 7},
    {1, 0, 0, 'B', 16, 5, 2, 16}, // no such bit: the operations refuse it
    {1, 0, 0, 'B', 20, 5, 2, 20},
    // any other mode: the host number unchanged
    {2, 0, 0, 'W', kNoBit, 500, 500, kNoBit},
    {2, 0, 0, 'D', 3, 500, 500, 3},
};

TEST(TranslateAddress, Table) {
    for (const TranslateCase& c : kTranslateCases) {
        RegRange r;
        std::memset(&r, 0, sizeof(r));
        r.RangeLo = c.nRangeLo;
        r.dword = c.dword;
        uint8_t nBit = c.nBit;
        SCOPED_TRACE(testing::Message() << "mode " << c.nMode << " " << c.cAccess << " bit "
                                        << int(c.nBit) << " number " << c.nAddr);
        EXPECT_EQ(c.nExpect, TranslateAddress(c.nMode, r, c.cAccess, &nBit, c.nAddr));
        EXPECT_EQ(c.nExpectBit, nBit);
    }
}

TEST_F(Translation, BitOfADoubleWordTagNamesItsRegister) {
    // the register a bit write changes is the one the same tag names without its bit
    RegArea& dw = d.AddArea('D', "DB");
    MapDevice::SetRange(dw, 0, '4', 0, 99, 0xFC00);
    const MbAddr a = Parse(d, MakeTag('D', "DB", 5, 3));
    EXPECT_EQ(0xFC05u, MbAddrGet24(a));
    EXPECT_EQ(3, a.nBit);
    EXPECT_EQ(MbAddrGet24(Parse(d, MakeTag('D', "DB", 5))), MbAddrGet24(a));
    d.Map().AddrCalcuMode = 1;
    const MbAddr b = Parse(d, MakeTag('D', "DB", 5, 3));
    EXPECT_EQ(0xFC02u, MbAddrGet24(b));
    EXPECT_EQ(11, b.nBit);
}

} // namespace

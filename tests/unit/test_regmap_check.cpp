// What the driver makes of a map's numbers, for the map check: whether each value converts,
// whether it lies within what its field holds, and the value the driver uses instead (held
// against what the loader stores); WordOrder's places; the reach of a range; MaxReadLen beyond
// the protocol's maxima.
#include <gtest/gtest.h>

#include <string>

#include "modbus/areas.h"
#include "modbus/modbus.h"
#include "regmap/regmap.h"
#include "tests/support/regmap_fixtures.h"

namespace {

using F = NumberFault;

// Three outcomes differ for a number that does not fit. Some fields keep the low byte: 300 becomes
// 44, and -3 becomes 253. Others are clamped: MaxPending to 1..16, RequestGap to 0..10000,
// BusyRetries to at most 10. MaxSpacing replaces a zero byte by 5, which is why "256" ends as 5
// just like "0". The fault names what is wrong with the text, while the used value follows the
// field's own rule.
TEST(MapCheck, NumbersAsTheDriverTakesThem) {
    const struct {
        int32_t nKeyword;
        const char* value;
        F fault;
        uint32_t used;
    } cases[] = {
        // the complaints of the field
        {kKwMaxSpacing, "-3", F::Negative, 253},
        {kKwBaseAddr, "-5", F::Negative, 4294967291u},
        {kKwBaseAddr, "70000", F::None, 70000}, // a number; its reach is the range's check
        {kKwDword, "2", F::NotMeant, 2},
        {kKwAreaType, "x", F::NoNumber, 0},
        {kKwAddrCalcuMode, "7", F::NotMeant, 7},
        // every numeric attribute, sound and not
        {kKwAddrCalcuMode, "1", F::None, 1},
        {kKwAddrCalcuMode, "12345678901", F::Cut, 1234567890},
        {kKwMaxReadLen, "100", F::None, 100},
        {kKwMaxReadLen, "300", F::OutOfField, 44},
        {kKwMaxReadLen, "0", F::NotMeant, 0},
        {kKwMaxReadLen, "000000300", F::Cut, 30},
        {kKwMaxReadLen, "12 ", F::Trailing, 12},
        {kKwMaxSpacing, "0", F::NotMeant, 5},
        {kKwMaxSpacing, "256", F::OutOfField, 5},
        {kKwMaskWrite, "1", F::None, 1},
        {kKwMaskWrite, "2", F::NotMeant, 0},
        {kKwMaskWrite, "on", F::NoNumber, 0},
        {kKwMaxPending, "8", F::None, 8},
        {kKwMaxPending, "0", F::OutOfField, 1},
        {kKwMaxPending, "-1", F::OutOfField, 1},
        {kKwMaxPending, "99", F::OutOfField, 16},
        {kKwMultipleWrites, "1", F::None, 1},
        {kKwMultipleWrites, "true", F::NoNumber, 0},
        {kKwRequestGap, "50", F::None, 50},
        {kKwRequestGap, "50ms", F::Trailing, 50},
        {kKwRequestGap, "20000", F::OutOfField, 10000},
        {kKwRequestGap, "-1", F::OutOfField, 0},
        {kKwBusyRetries, "3", F::None, 3},
        {kKwBusyRetries, "12", F::OutOfField, 10},
        {kKwBusyWait, "100", F::None, 100},
        {kKwBusyWait, "1e3", F::Trailing, 1},
        {kKwResCount, "3", F::None, 3},
        {kKwResCount, "0", F::NotMeant, 0},
        {kKwResCount, "256", F::OutOfField, 0},
        {kKwAreaType, "4", F::None, 4},
        {kKwAreaType, "260", F::OutOfField, 4},
        {kKwBInW, "1", F::None, 1},
        {kKwDword, "1", F::None, 1},
        {kKwDword, "257", F::OutOfField, 1},
        {kKwBaseAddr, "0x3E8", F::None, 1000},
        {kKwBaseAddr, "0X10", F::Trailing, 0},
        {kKwBaseAddr, "0xZ", F::NoNumber, 0},
        {kKwBaseAddr, "99999999999", F::OutOfField, 0xFFFFFFFFu},
        {kKwBaseAddr, "", F::NoNumber, 0},
    };
    for (const auto& c : cases) {
        NumberCheck n;
        // The return value says only that the keyword is one this check handles; a bad number
        // still returns true and is reported through eFault.
        ASSERT_TRUE(CheckNumber(c.nKeyword, c.value, &n)) << c.value;
        EXPECT_EQ(c.fault, n.eFault) << c.nKeyword << " \"" << c.value << '"';
        EXPECT_EQ(c.used, n.nUsed) << c.nKeyword << " \"" << c.value << '"';
    }
    NumberCheck n;
    // RelReg holds a letter and Range two numbers, so neither is accepted here; the two numbers of
    // a range go through CheckRangeNumbers.
    EXPECT_FALSE(CheckNumber(kKwRelReg, "4", &n));
    EXPECT_FALSE(CheckNumber(kKwRange, "0 9", &n));
    // A null value is treated like a text without digits, not as an unknown keyword.
    EXPECT_TRUE(CheckNumber(kKwBusyWait, nullptr, &n));
    EXPECT_EQ(F::NoNumber, n.eFault);
}

// The value the check says the driver uses is the one the loader stores.
TEST(MapCheck, TheValueUsedIsTheLoadersOwn) {
    // The texts are picked so that the same one strikes different rules in different fields: "300"
    // is cut to a byte in MaxReadLen, clamped in BusyRetries and kept whole in BaseAddr.
    const char* const values[] = {"-3", "300", "0", "7", "2", "abc", "99999", "12x", "-1", "16"};
    for (const char* v : values) {
        // A fresh map for each text keeps a value stored by the previous load from passing for
        // this one's.
        LoadedMap m;
        const std::string attrs = std::string("AddrCalcuMode=\"") + v + "\" MaxReadLen=\"" + v +
                                  "\" MaxSpacing=\"" + v + "\" MaxPending=\"" + v +
                                  "\" RequestGap=\"" + v + "\" BusyRetries=\"" + v +
                                  "\" BusyWait=\"" + v + "\" MultipleWrites=\"" + v + "\"";
        // The load has to succeed for every text, since a bad number is converted and stored
        // rather than making the loader refuse the map. ResCount stays at a sound 1 so that the
        // one range is there to be read.
        ASSERT_EQ(1, m.Load("<m><plc plctype=\"T\" " + attrs +
                            "><wordaddr ResCount=\"1\"><res Reg=\"A\"><Area RelReg=\"4\" "
                            "Range=\"0 9\" AreaType=\"" +
                            v + "\" dword=\"" + v + "\" BaseAddr=\"" + v +
                            "\"/></res></wordaddr></plc></m>"))
            << v;
        const RegRange& r = m.Areas('W')[0].aRange[0];
        // The fields are widened to uint32_t to compare with nUsed, so a value shortened by its
        // field shows up in its shortened form.
        const struct {
            int32_t nKeyword;
            uint32_t stored;
        } fields[] = {
            {kKwAddrCalcuMode, m.map.AddrCalcuMode},
            {kKwMaxReadLen, m.map.MaxReadLen[7]},
            {kKwMaxSpacing, m.map.MaxSpacing},
            {kKwMaxPending, m.opts.nMaxPending},
            {kKwRequestGap, m.opts.nRequestGapMs},
            {kKwBusyRetries, m.opts.nBusyRetries},
            {kKwBusyWait, m.opts.nBusyWaitMs},
            {kKwMultipleWrites, m.opts.bMultipleWrites},
            {kKwAreaType, r.AreaType},
            {kKwDword, r.dword},
            {kKwBaseAddr, r.BaseAddr},
        };
        for (const auto& f : fields) {
            NumberCheck n;
            ASSERT_TRUE(CheckNumber(f.nKeyword, v, &n));
            EXPECT_EQ(f.stored, n.nUsed) << f.nKeyword << " \"" << v << '"';
        }
    }
}

// A text without a blank reports NoNumber for the upper end, yet the used value repeats the lower
// one: "40001" covers exactly 40001. "0 ninety" does have a blank, so its upper end becomes 0. A
// large number such as 70000 is no fault here; it is judged by CheckRangeReach.
TEST(MapCheck, RangeNumbers) {
    const struct {
        const char* value;
        F lo, hi;
        uint32_t usedLo, usedHi;
    } cases[] = {
        {"0 65535", F::None, F::None, 0, 65535},
        {"0 ninety", F::None, F::NoNumber, 0, 0},
        {"0 70000", F::None, F::None, 0, 70000},
        {"40001", F::None, F::NoNumber, 40001, 40001},
        {"-1 5", F::Negative, F::None, 0xFFFFFFFFu, 5},
        {"1,5 9", F::Trailing, F::None, 1, 9},
        {"1 9x", F::None, F::Trailing, 1, 9},
        {"x 9", F::NoNumber, F::None, 0, 9},
    };
    for (const auto& c : cases) {
        NumberCheck lo, hi;
        CheckRangeNumbers(c.value, &lo, &hi);
        EXPECT_EQ(c.lo, lo.eFault) << c.value;
        EXPECT_EQ(c.hi, hi.eFault) << c.value;
        EXPECT_EQ(c.usedLo, lo.nUsed) << c.value;
        EXPECT_EQ(c.usedHi, hi.nUsed) << c.value;
        // The same text goes through the conversion itself, so the check cannot drift away from
        // the numbers a range really gets.
        uint32_t nLo = 0, nHi = 0;
        RegValueRange(c.value, &nLo, &nHi);
        EXPECT_EQ(nLo, lo.nUsed) << c.value;
        EXPECT_EQ(nHi, hi.nUsed) << c.value;
    }
}

// Fields not given as arguments stay zero. The range is built directly, without the loader's
// conversions, so any base can be tried.
RegRange Range(char cRelReg, uint32_t nBase, uint32_t nLo, uint32_t nHi, uint8_t nDword = 0) {
    RegRange r = {};
    r.RelReg = cRelReg;
    r.BaseAddr = nBase;
    r.RangeLo = nLo;
    r.RangeHi = nHi;
    r.dword = nDword;
    return r;
}

// The reach is the base plus the range's numbers, scaled by the access. Double words take two
// registers each: base 1000 and 0 to 999 end at 1000 + 999 * 2 + 1 = 2999. Mode 1 halves byte
// numbers, so 131071 ends at 65535. For bits in registers, first and last count bits, while the
// address sent is the register: 0xFFFFF / 16 gives 65535.
TEST(MapCheck, TheReachOfARange) {
    const struct {
        const char* what;
        RegRange r;
        char cAccess;
        uint32_t nMode;
        // 64 bits are needed because a negative base wraps to just below 2^32, and adding the
        // range passes it: 4294967291 + 9 = 4294967300.
        uint64_t first, last;
        bool beyond, empty;
        // The last address as sent, reduced to 16 bits: 70000 becomes 70000 - 65536 = 4464. A
        // range that runs past the end thus comes back to low addresses.
        uint32_t wireLast;
    } cases[] = {
        {"registers, whole", Range('4', 0, 0, 65535), 'W', 0, 0, 65535, false, false, 65535},
        {"registers past the end", Range('4', 0, 0, 70000), 'W', 0, 0, 70000, true, false, 4464},
        {"a base past the end", Range('4', 70000, 0, 9), 'W', 0, 70000, 70009, true, false, 4473},
        {"a negative base", Range('4', 4294967291u, 0, 9), 'W', 0, 4294967291u, 4294967300ull, true,
         false, 4},
        {"double words", Range('4', 1000, 0, 999, 1), 'D', 0, 1000, 2999, false, false, 2999},
        {"double words one past", Range('4', 0, 0, 32768, 1), 'D', 0, 0, 65537, true, false, 1},
        {"bits in registers", Range('4', 0, 0, 0xFFFFF), 'X', 0, 0, 0xFFFFF, false, false, 65535},
        {"coils", Range('0', 0, 0, 65536), 'X', 0, 0, 65536, true, false, 0},
        {"first above last", Range('4', 0, 9, 0), 'W', 0, 0, 0, false, true, 0},
        {"mode 1 counts bytes", Range('4', 0, 0, 131071), 'W', 1, 0, 65535, false, false, 65535},
    };
    for (const auto& c : cases) {
        const RangeReach x = CheckRangeReach(c.r, c.cAccess, c.nMode);
        EXPECT_EQ(c.first, x.nFirst) << c.what;
        EXPECT_EQ(c.last, x.nLast) << c.what;
        EXPECT_EQ(c.beyond, x.bBeyond) << c.what;
        EXPECT_EQ(c.empty, x.bEmpty) << c.what;
        EXPECT_EQ(c.wireLast, x.nWireLast) << c.what;
    }
}

// WordOrder applies only to double words in registers that start at an even address. Each refusal
// below breaks one of these conditions while the text itself is valid, so the verdict names the
// place and not the spelling.
TEST(MapCheck, WordOrderPlaces) {
    using W = WordOrderVerdict;
    const RegRange input = Range('3', 40, 0, 99, 1);
    EXPECT_EQ(W::Absent, CheckWordOrder(nullptr, 'D', input, 0));
    EXPECT_EQ(W::HighFirst, CheckWordOrder("HighFirst", 'D', input, 0));
    EXPECT_EQ(W::LowFirst, CheckWordOrder("LowFirst", 'D', input, 0));
    // The value must be spelled out exactly; a shortened "high" is not taken for HighFirst.
    EXPECT_EQ(W::UnknownValue, CheckWordOrder("high", 'D', input, 0));
    // The range still has its dword flag set, so it is the access letter 'W' that decides this
    // verdict.
    EXPECT_EQ(W::NotDoubleWords, CheckWordOrder("HighFirst", 'W', input, 0));
    EXPECT_EQ(W::NotRegisters, CheckWordOrder("HighFirst", 'D', Range('R', 40, 0, 9), 0));
    EXPECT_EQ(W::NotRegisters, CheckWordOrder("HighFirst", 'D', Range('0', 40, 0, 9), 0));
    // Base 41 with a range from 0 puts the first register at 41, which is odd.
    EXPECT_EQ(W::OddStart, CheckWordOrder("HighFirst", 'D', Range('4', 41, 0, 9, 1), 0));
    // a range as the loader left it, with its own letter
    EXPECT_EQ(W::HighFirst,
              CheckWordOrder("HighFirst", 'D', Range(HighFirstRelReg('4'), 40, 0, 9, 1), 0));
}

// The declared count comes first, the children found second. Declaring 4 with 3 children leaves
// one entry unfilled; declaring 2 leaves one child without an entry.
TEST(MapCheck, ResCountAgainstChildren) {
    EXPECT_EQ(ResCountVerdict::Fits, CheckResCountChildren(3, 3));
    EXPECT_EQ(ResCountVerdict::EmptyEntries, CheckResCountChildren(4, 3));
    EXPECT_EQ(ResCountVerdict::Surplus, CheckResCountChildren(2, 3));
}

// Modbus allows at most 125 registers in one read, so 125 is the last length without a complaint
// and 126 the first with one. The verdict is only a report: MB_ReadRegisters itself accepts up to
// 127.
TEST(MapCheck, MaxReadLenBeyondTheProtocolsMaxima) {
    EXPECT_FALSE(ReadLenBeyondProtocol(125));
    EXPECT_FALSE(ReadLenBeyondProtocol(100));
    EXPECT_TRUE(ReadLenBeyondProtocol(126));
    EXPECT_TRUE(ReadLenBeyondProtocol(kDefaultMaxReadLen)); // the default of a map without it
    EXPECT_TRUE(ReadLenBeyondProtocol(255));
}

} // namespace

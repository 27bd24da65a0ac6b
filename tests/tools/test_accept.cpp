// mbhost's table of what the driver accepts, held against the driver's own operations: for
// every direction, access letter, area letter (every byte) and bit index, mbhost's check says
// "accepted" exactly when the driver's MB_DataIO sends something on a scripted link; the
// Modbus addresses mbhost expects a transfer to reach are those the driver's frames reach; and
// a word write from a bit index within mbhost's limit writes only the registers of its bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "modbus/modbus.h"
#include "tests/support/scripted_link.h"
#include "tools/mbhost/accept.h"

namespace {

using V = std::vector<uint16_t>;

// The tests switch the global g_bDeltaAS300. Resetting it on both sides keeps a value from
// reaching the next test, also when an ASSERT leaves a test early.
class Acceptance : public ::testing::Test {
  protected:
    void SetUp() override { g_bDeltaAS300 = 0; }
    void TearDown() override { g_bDeltaAS300 = 0; }
};

// Splits the packed 64-bit address into the low and high word that MB_DataIO takes. Only the data
// pointer of v is passed on, so v must hold as many elements as nCount says the transfer needs.
int32_t Io(TestDevice& t, const MbAddr& a, int32_t nDir, V& v, int32_t nCount) {
    const uint64_t n = MbAddrToU64(a);
    return MB_DataIO(&t.dev, MbAddrLowWord(n), MbAddrHighWord(n), nDir, v.data(), nCount, 0);
}

// The area is printed as a number because the sweep runs through byte values that have no
// printable letter.
std::string Describe(int32_t nDir, char cAccess, int nArea, uint8_t nBit, int32_t nCount,
                     int32_t nDelta) {
    return "dir " + std::to_string(nDir) + " access " + std::string(1, cAccess) + " area " +
           std::to_string(nArea) + " bit " + std::to_string(nBit) + " count " +
           std::to_string(nCount) + " delta " + std::to_string(nDelta);
}

// Runs 64512 transfers: 2 Delta settings, 3 directions, 256 areas, 6 bit indexes, and 7 pairs of
// access and count (two counts for X, W and B, one for D). Differences are gathered in a string
// instead of being asserted one by one, so a single run shows a pattern of them. The captured
// output has to be released before the final printf, or the totals would be swallowed with the
// driver's messages.
TEST_F(Acceptance, SaysAcceptedExactlyWhenTheDriverSends) {
    TestDevice t;
    int32_t nAccepted = 0;
    int32_t nRefused = 0;
    std::string mismatches;
    ::testing::internal::CaptureStdout(); // the driver's message of every refused read
    for (int32_t nDelta : {0, 1}) {
        g_bDeltaAS300 = nDelta;
        t.link.bDeltaHC = nDelta != 0;
        for (int32_t nDir : {kDirRead, kDirWrite, 2}) {
            for (char cAccess : {'X', 'W', 'D', 'B'}) {
                for (int nArea = 0; nArea < 256; ++nArea) {
                    // 0, 7 and 15 lie within a 16-bit register, 16 is the first index past it and
                    // 254 is far outside; kNoBit is the address without an index.
                    for (uint8_t nBit :
                         {kNoBit, uint8_t(0), uint8_t(7), uint8_t(15), uint8_t(16), uint8_t(254)}) {
                        // mbhost moves a double word as two words, so D transfers are even
                        for (int32_t nCount : {1, 2}) {
                            if (cAccess == 'D' && nCount == 1)
                                continue;
                            // An X address counts bits: in a register area 0x123 is bit 3 of
                            // register 0x12.
                            const uint32_t nAddr = cAccess == 'X' ? 0x123 : 0xFC04;
                            const MbAddr a = MakeAddr(1, cAccess, char(nArea), nAddr, nBit);
                            V v = {1, 0};
                            // One link serves the whole sweep. Without this, a frame of an earlier
                            // transfer would make a refused one look sent.
                            t.link.ClearLog();
                            Io(t, a, nDir, v, nCount);
                            // The result of Io is not looked at: a frame in the log counts as sent
                            // even if the driver then reports a failure.
                            const bool bSent = !t.link.sent.empty();
                            const Refusal r = CheckTransfer(nDir, cAccess, char(nArea), nBit);
                            // Both sides are truth values, so this catches either kind of
                            // difference: a refusal although a frame went out, and an acceptance
                            // with an empty log.
                            if ((r == Refusal::None) != bSent)
                                mismatches += (bSent ? "sent but refused: "
                                                     : "accepted but not "
                                                       "sent: ") +
                                              Describe(nDir, cAccess, nArea, nBit, nCount, nDelta) +
                                              "\n";
                            (bSent ? nAccepted : nRefused) += 1;
                        }
                    }
                }
            }
        }
    }
    ::testing::internal::GetCapturedStdout();
    // Comparing with the empty string makes a failure print the list itself, cut to 2000
    // characters because one wrong rule can produce thousands of lines.
    EXPECT_EQ("", mismatches.substr(0, 2000));
    // both outcomes occur, so the comparison is not one-sided
    EXPECT_GT(nAccepted, 500);
    EXPECT_GT(nRefused, 1000);
    std::printf("%d transfers accepted, %d refused\n", int(nAccepted), int(nRefused));
}

// RefusalText takes the refusal together with the arguments that led to it, and last the area's
// name as the tag spells it. That name may differ from the RelReg letter, as "3X" does from '3',
// and the message has to show the user's own spelling.
TEST_F(Acceptance, ReasonsNameTheArea) {
    EXPECT_EQ(
        "3X is read-only: input registers cannot be written",
        RefusalText(CheckTransfer(kDirWrite, 'W', '3', kNoBit), kDirWrite, 'W', '3', kNoBit, "3X"));
    EXPECT_EQ(
        "1X is read-only: discrete inputs cannot be written",
        RefusalText(CheckTransfer(kDirWrite, 'X', '1', kNoBit), kDirWrite, 'X', '1', kNoBit, "1X"));
    EXPECT_EQ(Refusal::ReadOnly, CheckTransfer(kDirWrite, 'X', '3', 1));
    // An area byte of 0 stands for an area without a RelReg and has a text of its own, apart from
    // that for an unknown letter.
    EXPECT_EQ("the map gives area \"4X\" no RelReg",
              RefusalText(CheckTransfer(kDirRead, 'W', 0, kNoBit), kDirRead, 'W', 0, kNoBit, "4X"));
    const std::string unknown =
        RefusalText(CheckTransfer(kDirRead, 'W', 'Z', kNoBit), kDirRead, 'W', 'Z', kNoBit, "D");
    EXPECT_NE(std::string::npos,
              unknown.find("the RelReg \"Z\", a letter the driver does not know"))
        << unknown;
    EXPECT_EQ(Refusal::NoBitAccess, CheckTransfer(kDirRead, 'X', '6', kNoBit));
    // Area R refuses single bits only for writing. Reading them works, as the row "bits of a
    // register pair" in the span test shows.
    EXPECT_EQ(Refusal::NoBitAccess, CheckTransfer(kDirWrite, 'X', 'R', kNoBit));
    EXPECT_EQ(Refusal::BitsOnly, CheckTransfer(kDirRead, 'W', 'F', kNoBit));
    // Bit indexes of a register run from 0 to 15, so 16 is the first bad one.
    EXPECT_EQ(Refusal::BadBitIndex, CheckTransfer(kDirWrite, 'W', '4', 16));
    for (char c : std::string("013456FGHR"))
        EXPECT_TRUE(IsKnownAreaLetter(c)) << c;
    // The letters are case-sensitive: F, G and R are known, f, g and r are not.
    for (char c : std::string("2789ABrfg\x7f"))
        EXPECT_FALSE(IsKnownAreaLetter(c)) << c;
    // Checked apart from the loop because a std::string built from a literal stops at the first
    // zero byte.
    EXPECT_FALSE(IsKnownAreaLetter(0));
}

// The lowest and highest coil or register that the frames sent reach.
struct Reach {
    // Starts at the largest value so that the first frame's address replaces it in std::min. With
    // no frame at all, nFirst stays above nLast.
    uint32_t nFirst = ~0u;
    uint32_t nLast = 0;
    bool bCoils = false;
};

// Reads the requests back from the log: byte 0 of a PDU is the function code, bytes 1 and 2 the
// address, bytes 3 and 4 the quantity, high byte first. All frames are merged into one range,
// reads that precede a write included, and a gap between two frames does not show. For example,
// address 19 with quantity 10 reaches 19 to 28.
Reach FramesReach(const ScriptedLink& l) {
    Reach r;
    for (size_t i = 0; i < l.sent.size(); ++i) {
        const std::vector<uint8_t> p = l.PduOf(i);
        const uint32_t nAddr = uint32_t(p[1] << 8 | p[2]);
        uint32_t nQty = uint32_t(p[3] << 8 | p[4]);
        // A single write carries its value where the others carry a quantity. A coil switched on
        // has 0xFF00 there, which would otherwise count as 65280 coils.
        if (p[0] == kFcWriteSingleCoil || p[0] == kFcWriteSingleRegister)
            nQty = 1;
        // Each frame overwrites the flag, so the last one decides. That is enough as long as one
        // transfer stays within one kind of area.
        r.bCoils = p[0] == kFcReadCoils || p[0] == kFcReadDiscreteInputs ||
                   p[0] == kFcWriteSingleCoil || p[0] == kFcWriteMultipleCoils;
        r.nFirst = std::min(r.nFirst, nAddr);
        // nLast is inclusive: address 100 with quantity 3 gives 102.
        r.nLast = std::max(r.nLast, nAddr + nQty - 1);
    }
    return r;
}

// Sends each row through the driver and compares the reach of its frames with what TransferSpan
// works out from the same arguments. For example, two bits from 0x12F are bit 15 of register 0x12
// and bit 0 of register 0x13, and two coil words from 5 are coils 80 to 111. In the paired area R,
// three words from 10 need register 13, since the third word is the exchanged partner of register
// 12.
TEST_F(Acceptance, SpanIsWhatTheFramesReach) {
    // nUnits is the count given to the driver: bits for access X, words for W and also for D,
    // where a double word takes two.
    const struct {
        const char* name;
        char cAccess, cArea;
        uint32_t nAddr;
        uint8_t nBit;
        int32_t nDir, nUnits, nDelta;
    } cases[] = {
        {"coils by bit", 'X', '0', 0x13, kNoBit, kDirRead, 10, 0},
        {"coils by bit, written", 'X', '0', 0x13, kNoBit, kDirWrite, 10, 0},
        {"discrete inputs", 'X', '1', 7, kNoBit, kDirRead, 3, 0},
        {"bits in one register", 'X', '4', 0x123, kNoBit, kDirRead, 4, 0},
        {"bits in one register, written", 'X', '4', 0x123, kNoBit, kDirWrite, 4, 0},
        {"bits across two registers", 'X', '4', 0x12F, kNoBit, kDirRead, 2, 0},
        {"bits across two registers, written", 'X', '4', 0x12F, kNoBit, kDirWrite, 2, 0},
        {"bits of input registers", 'X', '3', 0x120, kNoBit, kDirRead, 20, 0},
        {"bits of a register pair", 'X', 'R', 0x120, kNoBit, kDirRead, 16, 0},
        {"coil words", 'W', '0', 5, kNoBit, kDirRead, 2, 0},
        {"coil words, written", 'W', '0', 5, kNoBit, kDirWrite, 2, 0},
        {"input words", 'W', '1', 5, kNoBit, kDirRead, 1, 0},
        {"registers", 'W', '4', 100, kNoBit, kDirRead, 3, 0},
        {"registers, written", 'W', '4', 100, kNoBit, kDirWrite, 3, 0},
        {"register pairs, odd count", 'W', 'R', 10, kNoBit, kDirRead, 3, 0},
        {"register pairs, odd count, written", 'W', 'R', 10, kNoBit, kDirWrite, 3, 0},
        {"register pairs, odd start", 'W', 'R', 11, kNoBit, kDirRead, 2, 0},
        {"register pairs, odd start, written", 'W', 'R', 11, kNoBit, kDirWrite, 2, 0},
        {"register pairs, one word written", 'W', 'R', 11, kNoBit, kDirWrite, 1, 0},
        {"double words of area H, one word written", 'D', 'H', 10, kNoBit, kDirWrite, 1, 0},
        {"double words of area H, odd count", 'D', 'H', 10, kNoBit, kDirRead, 3, 0},
        {"Delta words", 'W', 'H', kDeltaHcBase + 5, kNoBit, kDirRead, 3, 1},
        {"bits from a bit index, written", 'W', '4', 100, 14, kDirWrite, 4, 0},
        {"bits from a bit index in pairs, written", 'W', 'R', 100, 3, kDirWrite, 4, 0},
        {"Delta double words", 'D', 'H', kDeltaHcBase + 4, kNoBit, kDirRead, 4, 1},
        {"Delta double words, written", 'D', 'H', kDeltaHcBase + 4, kNoBit, kDirWrite, 4, 1},
        {"Delta words from inside a pair, written", 'W', 'H', kDeltaHcBase + 5, kNoBit, kDirWrite,
         2, 1},
    };
    for (const auto& c : cases) {
        // Set for every row, because rows with and without Delta are mixed.
        g_bDeltaAS300 = c.nDelta;
        // A new device for each row, so that its log holds the frames of this transfer alone.
        TestDevice t;
        t.link.bDeltaHC = c.nDelta != 0;
        const MbAddr a = MakeAddr(1, c.cAccess, c.cArea, c.nAddr, c.nBit);
        V v(size_t(c.nUnits), 1);
        // A failed transfer may have sent only part of its frames, and its reach would then prove
        // nothing, so the test stops here.
        ASSERT_EQ(1, Io(t, a, c.nDir, v, c.nUnits)) << c.name;
        const Reach r = FramesReach(t.link);
        const WireSpan s = TransferSpan(a, c.nDir, c.nUnits, c.nDelta != 0);
        EXPECT_EQ(r.nFirst, s.nFirst) << c.name;
        EXPECT_EQ(uint64_t(r.nLast), s.nLast) << c.name;
        EXPECT_EQ(r.bCoils, s.bCoils) << c.name;
    }
}

// Works on TransferSpan alone, without a driver. The end must come back unclipped and not wrapped
// to 16 bits, or an overrun could not be told from a valid end. Coil word 4096 begins at coil 4096
// * 16 = 65536 and ends at 65551. Bit address 0xFFFF0 is bit 0 of register 65535, so 16 bits still
// fit and the 17th falls into 65536.
TEST_F(Acceptance, SpanPastTheTopOfTheAddressSpace) {
    // 65535 is the last register; a double word there, or 16 coils of word 4096, run past it
    EXPECT_EQ(65535u, TransferSpan(MakeAddr(1, 'W', '4', 65535), kDirRead, 1, false).nLast);
    EXPECT_EQ(65536u, TransferSpan(MakeAddr(1, 'D', '4', 65535), kDirRead, 2, false).nLast);
    EXPECT_EQ(65535u, TransferSpan(MakeAddr(1, 'W', '0', 4095), kDirRead, 1, false).nLast);
    EXPECT_EQ(65551u, TransferSpan(MakeAddr(1, 'W', '0', 4096), kDirRead, 1, false).nLast);
    EXPECT_EQ(65535u, TransferSpan(MakeAddr(1, 'X', '4', 0xFFFF0), kDirRead, 16, false).nLast);
    EXPECT_EQ(65536u, TransferSpan(MakeAddr(1, 'X', '4', 0xFFFF0), kDirRead, 17, false).nLast);
}

TEST_F(Acceptance, WordTagWithABitIndexInACoilAreaWritesAllSixteenCoils) {
    // the hazard that mbhost refuses: the driver writes coils 80 to 95 from one value
    TestDevice t;
    // Word 5 with bit index 3 looks like coil 5 * 16 + 3 = 83 alone, the coil that the X address
    // in the last check names directly.
    const MbAddr a = MakeAddr(1, 'W', '0', 5, 3);
    V v = {1};
    ASSERT_EQ(1, Io(t, a, kDirWrite, v, 1));
    const Reach r = FramesReach(t.link);
    EXPECT_EQ(80u, r.nFirst);
    EXPECT_EQ(95u, r.nLast);
    // WriteHazard returns an empty text when there is no hazard. It takes both the coil area and
    // the bit index to get one: without the index, in area 4, or with access X the text is empty.
    EXPECT_NE("", WriteHazard(a));
    EXPECT_EQ("", WriteHazard(MakeAddr(1, 'W', '0', 5)));
    EXPECT_EQ("", WriteHazard(MakeAddr(1, 'W', '4', 5, 3)));
    EXPECT_EQ("", WriteHazard(MakeAddr(1, 'X', '0', 83)));
}

TEST_F(Acceptance, ExchangedPairsOfOddCountsAndStartsAreTheDevicesWords) {
    // host word A of an exchanged pair is register A XOR 1, whatever start and count a read has
    TestDevice t;
    t.link.holding[10] = 0x1111;
    t.link.holding[11] = 0x2222;
    t.link.holding[12] = 0x3333;
    t.link.holding[13] = 0x4444;
    // The fill value is in none of the registers, so an element that the driver leaves unwritten
    // would show.
    V v(3, 0xEEEE);
    const MbAddr a = MakeAddr(1, 'W', 'R', 10);
    ASSERT_EQ(1, Io(t, a, kDirRead, v, 3));
    // Words 10, 11 and 12 come from registers 11, 10 and 13. The 0x3333 of register 12 must not
    // appear, although the odd count ends in its pair.
    EXPECT_EQ((V{0x2222, 0x1111, 0x4444}), v);
    V w(2, 0xEEEE);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', 'R', 11), kDirRead, w, 2));
    // Words 11 and 12 come from registers 10 and 13: the start lies inside one pair and the end
    // inside the next.
    EXPECT_EQ((V{0x1111, 0x4444}), w);
    EXPECT_TRUE(IsExchangedPair(a, false));
    // In area H the access decides: D is exchanged unless the Delta form is on, W is not. Area R
    // is exchanged for words and for bits.
    EXPECT_TRUE(IsExchangedPair(MakeAddr(1, 'D', 'H', 10), false));
    EXPECT_FALSE(IsExchangedPair(MakeAddr(1, 'D', 'H', 10), true)); // the counters' form
    EXPECT_FALSE(IsExchangedPair(MakeAddr(1, 'W', 'H', 10), false));
    EXPECT_TRUE(IsExchangedPair(MakeAddr(1, 'X', 'R', 10), false));
    EXPECT_FALSE(IsExchangedPair(MakeAddr(1, 'W', '4', 10), false));
}

// TransferSpan is not told MaxReadLen, so its answer has to hold for each of the four limits. In
// area 4, 300 bits from bit 9 of register 101 end at bit 308 counted from that register; 308 / 16
// = 19, so the last register is 120.
TEST_F(Acceptance, BitsFromAnIndexOfAnyLengthWriteOnlyTheirSpan) {
    for (int32_t nDelta : {0, 1}) {
        g_bDeltaAS300 = nDelta;
        for (char cArea : {'4', 'R', 'H'}) {
            for (uint8_t nMaxReadLen : {uint8_t(1), uint8_t(4), uint8_t(100), uint8_t(127)}) {
                for (uint8_t nBit : {uint8_t(0), uint8_t(9), uint8_t(15)}) {
                    TestDevice t;
                    t.link.bDeltaHC = nDelta != 0;
                    std::fill(std::begin(t.Map().MaxReadLen), std::end(t.Map().MaxReadLen),
                              nMaxReadLen);
                    // 101 is odd, so in area R the write begins at the second register of a pair.
                    const uint32_t nAddr = cArea == 'H' ? kDeltaHcBase + 3 : 101;
                    const MbAddr a = MakeAddr(1, 'W', cArea, nAddr, nBit);
                    const int32_t n = 300;
                    V v(size_t(n), 1);
                    ASSERT_EQ(1, Io(t, a, kDirWrite, v, n))
                        << cArea << " " << int(nMaxReadLen) << " " << int(nBit);
                    const WireSpan s = TransferSpan(a, kDirWrite, n, nDelta != 0);
                    const Reach r = FramesReach(t.link);
                    EXPECT_EQ(r.nFirst, s.nFirst) << cArea << int(nMaxReadLen) << int(nBit);
                    EXPECT_EQ(uint64_t(r.nLast), s.nLast) << cArea << int(nMaxReadLen) << int(nBit);
                }
            }
        }
    }
}

} // namespace

// Write operations: request bytes and echo checks for every function code and area
// letter; the read-modify-write sequences; area 'R' and the Delta form, their odd counts and
// unaligned starts; the splitting of large writes; refusals; capacity limits.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "modbus/modbus.h"
#include "tests/support/scripted_link.h"

namespace {

using B = std::vector<uint8_t>;
using V = std::vector<uint16_t>;
using S = std::vector<std::string>;

class Write : public ::testing::Test {
  protected:
    void SetUp() override { g_bDeltaAS300 = 0; }
    void TearDown() override { g_bDeltaAS300 = 0; }
};

// The first six PDU bytes of sent request n: function, address, quantity, byte count.
std::string Head6(const TestDevice& t, size_t n) {
    const B p = t.link.PduOf(n);
    return Hex(B(p.begin(), p.begin() + 6));
}

int32_t Put(TestDevice& t, const MbAddr& a, const V& v) {
    return a.cAccess == 'X' ? WriteBitAccess(&t.dev, &a, v.data(), int32_t(v.size()))
                            : WriteWordAccess(&t.dev, &a, v.data(), int32_t(v.size()));
}

// ---- One request per area letter -------------------------------------------------------------

struct WriteCase {
    char cAccess;
    char cArea;
    uint8_t nBit;
    uint32_t nAddr;
    V values;
    S pdus; // empty: refused, nothing sent
};

const WriteCase kWriteCases[] = {
    {'X', '0', kNoBit, 0x13, {1}, {"05 00 13 FF 00"}},
    {'X', '0', kNoBit, 0x13, {0}, {"05 00 13 00 00"}},
    {'X', '0', kNoBit, 0x13, {2}, {"05 00 13 FF 00"}},
    {'X', '5', kNoBit, 0x13, {1}, {"05 00 13 FF 00"}},
    {'X', 'F', kNoBit, 0x13, {1}, {"0F 00 13 00 01 01 01"}},
    {'X', '0', kNoBit, 0x20, {1, 0, 1, 1, 0, 0, 0, 0, 1, 7}, {"0F 00 20 00 0A 02 0D 03"}},
    {'X', '5', kNoBit, 0x20, {0, 1}, {"0F 00 20 00 02 01 02"}},
    {'X', '1', kNoBit, 0x13, {1}, {}},
    {'X', '3', kNoBit, 0x13, {1}, {}},
    {'X', '6', kNoBit, 0x13, {1}, {}},
    {'X', 'G', kNoBit, 0x13, {1}, {}},
    {'X', 'H', kNoBit, 0x13, {1}, {}},
    {'X', 'R', kNoBit, 0x13, {1}, {}},
    {'X', 'Z', kNoBit, 0x13, {1}, {}},
    {'W', '4', kNoBit, 0x10, {0x1234}, {"06 00 10 12 34"}},
    {'W', '6', kNoBit, 0x10, {0x1234}, {"06 00 10 12 34"}},
    {'W', 'H', kNoBit, 0x10, {0x1234}, {"06 00 10 12 34"}},
    // 'D' into 'H' without the Delta flag: pairs exchanged, as its reads deliver them
    {'D', 'H', kNoBit, 0x10, {0x1234, 0x5678}, {"10 00 10 00 02 04 56 78 12 34"}},
    {'D', 'H', kNoBit, 0x10, {0x1234}, {"06 00 11 12 34"}},
    {'D', 'H', kNoBit, 0x11, {0x1234}, {"06 00 10 12 34"}},
    {'W', '4', kNoBit, 0x10, {1, 2, 3}, {"10 00 10 00 03 06 00 01 00 02 00 03"}},
    {'W', 'G', kNoBit, 0x10, {0x1234}, {"10 00 10 00 01 02 12 34"}},
    {'W', 'R', kNoBit, 0x10, {0x1234}, {"06 00 11 12 34"}},
    {'W', 'R', kNoBit, 0x11, {0x1234}, {"06 00 10 12 34"}},
    {'W', 'R', kNoBit, 0x10, {0x1111, 0x2222}, {"10 00 10 00 02 04 22 22 11 11"}},
    {'W', '0', kNoBit, 2, {5}, {"0F 00 20 00 10 02 05 00"}},
    {'W', '0', 3, 2, {5}, {"0F 00 20 00 10 02 05 00"}}, // the bit index plays no part
    {'W', '4', kNoBit, 0x123456, {7}, {"06 34 56 00 07"}},
    {'W', '1', kNoBit, 0x10, {1}, {}},
    {'W', '3', kNoBit, 0x10, {1}, {}},
    {'W', '5', kNoBit, 0x10, {1}, {}},
    {'W', 'F', kNoBit, 0x10, {1}, {}},
    {'W', 'Z', kNoBit, 0x10, {1}, {}},
    {'W', '1', 3, 0x10, {1}, {}},
    {'W', '5', 3, 0x10, {1}, {}},
};

TEST_F(Write, EveryAreaLetterSendsItsRequestOrNothing) {
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(std::string(1, c.cAccess) + c.cArea + " " + std::to_string(c.nAddr));
        TestDevice t;
        const V before = c.values;
        const int32_t r = Put(t, MakeAddr(1, c.cAccess, c.cArea, c.nAddr, c.nBit), c.values);
        EXPECT_EQ(c.pdus.empty() ? 0 : 1, r);
        EXPECT_EQ(c.pdus, t.link.PduHexes());
        for (size_t i = 0; i < c.pdus.size(); ++i)
            EXPECT_EQ(7 + 5, t.link.recvAsked[i]); // every write answer is 5 bytes
        EXPECT_EQ(before, c.values);
    }
}

TEST_F(Write, DeviceReceivesTheValues) {
    TestDevice t;
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'X', '0', 0x20), {1, 0, 1, 1, 0, 0, 0, 0, 1, 7}));
    EXPECT_EQ(B({1, 0, 1, 1, 0, 0, 0, 0, 1, 1}),
              B(t.link.coils.begin() + 0x20, t.link.coils.begin() + 0x2A));
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'W', '0', 2), {0x8001}));
    EXPECT_EQ(1, t.link.coils[0x20]);
    EXPECT_EQ(0, t.link.coils[0x21]);
    EXPECT_EQ(1, t.link.coils[0x2F]);
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'W', 'R', 0x40), {0x1111, 0x2222, 0x3333, 0x4444}));
    EXPECT_EQ(V({0x2222, 0x1111, 0x4444, 0x3333}),
              V(t.link.holding.begin() + 0x40, t.link.holding.begin() + 0x44));
}

TEST_F(Write, DeltaForm) {
    TestDevice t;
    t.link.bDeltaHC = true;
    g_bDeltaAS300 = 1;
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'D', 'H', 0xFC04), {0x2222, 0x1111}));
    EXPECT_EQ(S{"10 FC 02 00 01 04 11 11 22 22"}, t.link.PduHexes());
    EXPECT_EQ(0x11112222u, t.link.deltaHC[2]);
    t.link.ClearLog();
    // every access letter under the flag
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'W', 'H', 0xFC04), {1, 2, 3, 4}));
    EXPECT_EQ(S{"10 FC 02 00 02 08 00 02 00 01 00 04 00 03"}, t.link.PduHexes());
    EXPECT_EQ(0x00020001u, t.link.deltaHC[2]);
    EXPECT_EQ(0x00040003u, t.link.deltaHC[3]);
    // the echo compares the quantity that was sent (count/2)
    t.link.ClearLog();
    LinkAction a;
    a.kind = LinkAction::NoEcho;
    a.nIndex = 11;
    a.nCode = 4; // the full count echoed instead
    t.link.Then(a);
    EXPECT_EQ(0, Put(t, MakeAddr(1, 'W', 'H', 0xFC04), {1, 2, 3, 4}));
    // area 'G' is never in the Delta form
    t.link.ClearLog();
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'W', 'G', 0x10), {1, 2}));
    EXPECT_EQ(S{"10 00 10 00 02 04 00 01 00 02"}, t.link.PduHexes());
}

// ---- Echo checks ----------------------------------------------------------------------------

struct EchoCase {
    MbAddr addr;
    V values;
};

TEST_F(Write, EveryComparedEchoByteCounts) {
    const EchoCase cases[] = {
        {MakeAddr(1, 'X', '0', 0x13), {1}},       // FC 5
        {MakeAddr(1, 'W', '4', 0x13), {0x1234}},  // FC 6
        {MakeAddr(1, 'X', '0', 0x13), {1, 0, 1}}, // FC 15
        {MakeAddr(1, 'W', '4', 0x13), {1, 2}},    // FC 16
        {MakeAddr(1, 'W', 'R', 0x12), {1, 2}},    // FC 16, area 'R'
        {MakeAddr(1, 'W', 'R', 0x13), {1}},       // FC 6, area 'R'
    };
    for (const EchoCase& c : cases) {
        for (int32_t nAt = 7; nAt <= 11; ++nAt) {
            SCOPED_TRACE(std::to_string(c.values.size()) + c.addr.cMbArea + " byte " +
                         std::to_string(nAt));
            TestDevice t;
            LinkAction a;
            a.kind = LinkAction::NoEcho;
            a.nIndex = nAt;
            a.nCode = 0x5A;
            t.link.Then(a);
            const int32_t r = Put(t, c.addr, c.values);
            const bool bIgnored = nAt == 10 && c.values.size() == 1 && c.addr.cAccess == 'X';
            EXPECT_EQ(bIgnored ? 1 : 0, r);
            EXPECT_EQ(1u, t.link.sent.size());
            // the function code makes it no answer of the request; any other byte, a wrong echo
            if (r == 0) {
                EXPECT_EQ(nAt == 7 ? MbCause::BadFunction : MbCause::Echo,
                          DeviceLinkState(&t.dev)->eCause);
            }
        }
    }
}

TEST_F(Write, FailedTransactionFails) {
    TestDevice t;
    t.link.ThenSilent();
    EXPECT_EQ(0, Put(t, MakeAddr(1, 'W', '4', 0), {1}));
    t.link.ThenException(2);
    EXPECT_EQ(0, Put(t, MakeAddr(1, 'W', '4', 0), {1, 2}));
    EXPECT_EQ(1, t.CommErr());
}

// ---- Read-modify-write: bit access into holding registers -----------------------------------

TEST_F(Write, BitAccessLeadingAndTrailingPartialWords) {
    TestDevice t;
    t.link.holding[0x12] = 0xA5A5;
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'X', '4', 0x123), {0, 1, 1, 0}));
    // bits 0 to 2, then bits 7 to 15 of register 0x12, then the write
    EXPECT_EQ(S({"03 00 12 00 01", "03 00 12 00 01", "06 00 12 A5 B5"}), t.link.PduHexes());
    EXPECT_EQ(0xA5B5, t.link.holding[0x12]);
}

TEST_F(Write, BitAccessAlignedReadsNothing) {
    TestDevice t;
    V v(16, 0);
    v[0] = v[15] = 1;
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'X', '4', 0x120), v));
    EXPECT_EQ(S{"06 00 12 80 01"}, t.link.PduHexes());
    t.link.ClearLog();
    V w(32, 1);
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'X', '4', 0x120), w));
    EXPECT_EQ(S{"10 00 12 00 02 04 FF FF FF FF"}, t.link.PduHexes());
}

TEST_F(Write, BitAccessAcrossRegisters) {
    TestDevice t;
    t.link.holding[0x12] = 0x1234;
    t.link.holding[0x13] = 0x5678;
    t.link.holding[0x14] = 0x9ABC;
    // from bit 12 of 0x12 to bit 3 of 0x14: 24 bits, all set
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'X', '4', 0x12C), V(24, 1)));
    EXPECT_EQ(S({"03 00 12 00 01", "03 00 14 00 01", "10 00 12 00 03 06 F2 34 FF FF 9A BF"}),
              t.link.PduHexes());
}

TEST_F(Write, BitAccessFailedReadWritesNothing) {
    TestDevice t;
    t.link.ThenSilent();
    EXPECT_EQ(0, Put(t, MakeAddr(1, 'X', '4', 0x123), {1}));
    EXPECT_EQ(1u, t.link.sent.size());
    t.link.ClearLog();
    t.link.Then(LinkAction{});
    t.link.ThenSilent();
    EXPECT_EQ(0, Put(t, MakeAddr(1, 'X', '4', 0x123), {1}));
    EXPECT_EQ(2u, t.link.sent.size());
    t.link.ClearLog();
    t.link.ThenSilent();
    EXPECT_EQ(0, Put(t, MakeAddr(1, 'X', '4', 0x120), {1})); // trailing read only
    EXPECT_EQ(1u, t.link.sent.size());
}

// ---- Read-modify-write: word access with a bit index --------------------------------------

TEST_F(Write, BitIndexSequences) {
    struct Case {
        char cArea;
        uint8_t nBit;
        V values;
        S pdus;
    };
    const Case cases[] = {
        {'4', 14, {1, 0, 0, 1}, {"03 00 10 00 02", "10 00 10 00 02 04 40 00 00 02"}},
        {'4', 2, {1, 1, 1}, {"03 00 10 00 01", "06 00 10 80 1C"}},
        {'6', 2, {1, 1, 1}, {"03 00 10 00 01", "06 00 10 80 1C"}},
        {'H', 2, {1, 1, 1}, {"03 00 10 00 01", "06 00 10 80 1C"}},
        {'G', 2, {1, 1, 1}, {"03 00 10 00 01", "10 00 10 00 01 02 80 1C"}},
        {'G', 3, {1}, {"03 00 10 00 01", "10 00 10 00 01 02 80 08"}},
        {'G', 15, {0, 1}, {"03 00 10 00 02", "10 00 10 00 02 04 00 00 00 03"}},
        // area 'R': host word 0x10 is register 0x11; the pair is read, the one register
        // written
        {'R', 2, {1, 1, 1}, {"03 00 10 00 02", "06 00 11 00 1E"}},
        {'R', 14, {1, 0, 0, 1}, {"03 00 10 00 02", "10 00 10 00 02 04 80 02 40 02"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.cArea) + " bit " + std::to_string(c.nBit));
        TestDevice t;
        t.link.holding[0x10] = 0x8000;
        t.link.holding[0x11] = 0x0002;
        ASSERT_EQ(1, Put(t, MakeAddr(1, 'W', c.cArea, 0x10, c.nBit), c.values));
        EXPECT_EQ(c.pdus, t.link.PduHexes());
    }
}

TEST_F(Write, BitIndexZeroWith32BitsTouchesTwoRegisters) {
    TestDevice t;
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'W', '4', 0x10, 0), V(32, 1)));
    EXPECT_EQ(S({"03 00 10 00 02", "10 00 10 00 02 04 FF FF FF FF"}), t.link.PduHexes());
}

TEST_F(Write, BitIndexAccessDWithoutFlagFollowsTheExchangedPairs) {
    // 'D' into area 'H' exchanges pairs both ways: host word 0x10 is register 0x11, host word
    // 0x11 register 0x10, for the bits as for the words
    TestDevice t;
    t.link.holding[0x10] = 0x1110;
    t.link.holding[0x11] = 0x2222;
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'D', 'H', 0x10, 15), {1, 1}));
    EXPECT_EQ(S({"03 00 10 00 02", "10 00 10 00 02 04 11 11 A2 22"}), t.link.PduHexes());
    V back(2);
    const MbAddr r = MakeAddr(1, 'D', 'H', 0x10);
    ASSERT_EQ(1, ReadWordAccess(&t.dev, &r, back.data(), 2));
    EXPECT_EQ(V({0xA222, 0x1111}), back);
}

TEST_F(Write, BitIndexInDeltaFormReadsAndWritesThePair) {
    TestDevice t;
    t.link.bDeltaHC = true;
    t.link.deltaHC[2] = 0x11112222;
    g_bDeltaAS300 = 1;
    // 0xFC05 is the high word of counter 2: bit 5 of the high word
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'W', 'H', 0xFC05, 5), {1}));
    EXPECT_EQ(S({"03 FC 02 00 01", "10 FC 02 00 01 04 11 31 22 22"}), t.link.PduHexes());
    EXPECT_EQ(0x11312222u, t.link.deltaHC[2]);
    t.link.ClearLog();
    // 0xFC04 is the low word
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'D', 'H', 0xFC04, 0), {1}));
    EXPECT_EQ(S({"03 FC 02 00 01", "10 FC 02 00 01 04 11 31 22 23"}), t.link.PduHexes());
}

TEST_F(Write, BitIndexFailedReadWritesNothing) {
    TestDevice t;
    t.link.ThenSilent();
    EXPECT_EQ(0, Put(t, MakeAddr(1, 'W', '4', 0x10, 3), {1}));
    EXPECT_EQ(1u, t.link.sent.size());
}

TEST_F(Write, BitIndex16To254IsRefused) {
    for (uint8_t nBit : {uint8_t(16), uint8_t(100), uint8_t(254)}) {
        for (char cArea : {'0', '4', '6', 'G', 'H', 'R'}) {
            TestDevice t;
            EXPECT_EQ(0, Put(t, MakeAddr(1, 'W', cArea, 0x10, nBit), {1}));
            EXPECT_TRUE(t.link.sent.empty());
        }
    }
}

// ---- Function 22: bits within one holding register, where the PLC type asks for it ---------

TEST_F(Write, MaskWriteForBitsWithinOneRegister) {
    struct Case {
        MbAddr addr;
        V values;
        bool bDelta;
        S pdus; // with MaskWrite on
    };
    const Case cases[] = {
        // the AND mask clears the written bits, the OR mask sets the ones written as 1
        {MakeAddr(1, 'W', '4', 0x10, 3), {1, 0, 1}, false, {"16 00 10 FF C7 00 28"}},
        {MakeAddr(1, 'W', '6', 0x10, 0), V(16, 1), false, {"16 00 10 00 00 FF FF"}},
        {MakeAddr(1, 'W', 'H', 0x10, 15), {1}, false, {"16 00 10 7F FF 80 00"}},
        {MakeAddr(1, 'X', '4', 0x123), {1, 1, 0, 1}, false, {"16 00 12 FF 87 00 58"}},
        // bits over two registers, the paired forms and area 'G': read and written as without
        {MakeAddr(1, 'W', '4', 0x10, 14),
         {1, 0, 0, 1},
         false,
         {"03 00 10 00 02", "10 00 10 00 02 04 40 00 00 02"}},
        {MakeAddr(1, 'X', '4', 0x10F),
         {1, 1},
         false,
         {"03 00 10 00 01", "03 00 11 00 01", "10 00 10 00 02 04 80 00 00 01"}},
        {MakeAddr(1, 'W', 'R', 0x10, 2), {1}, false, {"03 00 10 00 02", "06 00 11 00 04"}},
        {MakeAddr(1, 'D', 'H', 0x10, 2), {1}, false, {"03 00 10 00 02", "06 00 11 00 04"}},
        {MakeAddr(1, 'W', 'G', 0x10, 2), {1}, false, {"03 00 10 00 01", "10 00 10 00 01 02 00 04"}},
        {MakeAddr(1, 'W', 'H', 0xFC04, 2),
         {1},
         true,
         {"03 FC 02 00 01", "10 FC 02 00 01 04 00 00 00 04"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.addr.cAccess) + c.addr.cMbArea + " " +
                     std::to_string(MbAddrGet24(c.addr)) + " bit " + std::to_string(c.addr.nBit));
        g_bDeltaAS300 = c.bDelta ? 1 : 0;
        TestDevice t;
        t.link.bDeltaHC = c.bDelta;
        t.Options().bMaskWrite = 1;
        ASSERT_EQ(1, Put(t, c.addr, c.values));
        EXPECT_EQ(c.pdus, t.link.PduHexes());
        EXPECT_EQ(7 + (c.pdus[0].substr(0, 2) == "16" ? 7 : 5), t.link.recvAsked.back());
        // the device holds what the same write does without function 22
        TestDevice u;
        u.link.bDeltaHC = c.bDelta;
        ASSERT_EQ(1, Put(u, c.addr, c.values));
        EXPECT_EQ(u.link.holding, t.link.holding);
        EXPECT_EQ(u.link.deltaHC, t.link.deltaHC);
    }
}

TEST_F(Write, MaskWriteEchoIsCompared) {
    for (int32_t nAt = 7; nAt <= 13; ++nAt) {
        SCOPED_TRACE(nAt);
        TestDevice t;
        t.Options().bMaskWrite = 1;
        LinkAction a;
        a.kind = LinkAction::NoEcho;
        a.nIndex = nAt;
        a.nCode = 0x5A;
        t.link.Then(a);
        EXPECT_EQ(0, Put(t, MakeAddr(1, 'W', '4', 0x10, 3), {1}));
        EXPECT_EQ(1u, t.link.sent.size());
    }
    // an exception (function 22 not supported) fails the write: nothing is tried instead
    TestDevice t;
    t.Options().bMaskWrite = 1;
    t.link.ThenException(1);
    EXPECT_EQ(0, Put(t, MakeAddr(1, 'W', '4', 0x10, 3), {1}));
    EXPECT_EQ(1u, t.link.sent.size());
    EXPECT_EQ(1, t.CommErr());
}

TEST_F(Write, MaskWriteKeepsAnotherClientsBit) {
    // another client sets bit 9 of the register just before the driver's write reaches the
    // device: the read-modify-write writes back the bit as it read it, function 22 keeps it
    for (uint8_t bMask : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(int(bMask));
        TestDevice t;
        t.Options().bMaskWrite = bMask;
        t.link.onRequest = [&t](const B& frame) {
            const uint8_t fc = frame[7];
            if (fc == 0x06 || fc == 0x10 || fc == 0x16)
                t.link.holding[0x10] = uint16_t(t.link.holding[0x10] | 1u << 9);
        };
        ASSERT_EQ(1, Put(t, MakeAddr(1, 'W', '4', 0x10, 3), {1}));
        EXPECT_EQ(1u << 3, t.link.holding[0x10] & (1u << 3));
        EXPECT_EQ(bMask ? 1u << 9 : 0u, t.link.holding[0x10] & (1u << 9));
    }
}

// ---- Odd counts and unaligned starts in the exchanged forms -------------------------------

TEST_F(Write, AreaROddCountCompletesTheLastPair) {
    TestDevice t;
    t.link.holding[0x12] = 0xAAAA;
    t.link.holding[0x13] = 0xBBBB;
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'W', 'R', 0x10), {0x1111, 0x2222, 0x3333}));
    EXPECT_EQ(S({"03 00 12 00 02", "10 00 10 00 04 08 22 22 11 11 AA AA 33 33"}),
              t.link.PduHexes());
    // host words 0x10 to 0x12 as a four-word read delivers them; register 0x12 kept as held
    EXPECT_EQ(V({0x2222, 0x1111, 0xAAAA, 0x3333}),
              V(t.link.holding.begin() + 0x10, t.link.holding.begin() + 0x14));
}

TEST_F(Write, AreaROddCountFailedReadWritesNothing) {
    TestDevice t;
    t.link.ThenSilent();
    EXPECT_EQ(0, Put(t, MakeAddr(1, 'W', 'R', 0x10), {1, 2, 3}));
    EXPECT_EQ(1u, t.link.sent.size());
}

TEST_F(Write, DeltaOddCountAndUnalignedStartCompletePairs) {
    TestDevice t;
    t.link.bDeltaHC = true;
    t.link.deltaHC[2] = 0x11112222;
    t.link.deltaHC[3] = 0x33334444;
    g_bDeltaAS300 = 1;
    // one word: the low word of counter 2, its high word kept
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'W', 'H', 0xFC04), {0xAAAA}));
    EXPECT_EQ(S({"03 FC 02 00 01", "10 FC 02 00 01 04 11 11 AA AA"}), t.link.PduHexes());
    EXPECT_EQ(0x1111AAAAu, t.link.deltaHC[2]);
    t.link.ClearLog();
    // two words from the high word of counter 2: both counters completed, reads first
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'D', 'H', 0xFC05), {0xBBBB, 0xCCCC}));
    EXPECT_EQ(S({"03 FC 02 00 01", "03 FC 03 00 01", "10 FC 02 00 02 08 BB BB AA AA 33 33 CC CC"}),
              t.link.PduHexes());
    EXPECT_EQ(0xBBBBAAAAu, t.link.deltaHC[2]);
    EXPECT_EQ(0x3333CCCCu, t.link.deltaHC[3]);
    t.link.ClearLog();
    // three words from 0xFC05: head pair, then one whole pair
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'W', 'H', 0xFC05), {1, 2, 3}));
    EXPECT_EQ(S({"03 FC 02 00 01", "10 FC 02 00 02 08 00 01 AA AA 00 03 00 02"}),
              t.link.PduHexes());
    EXPECT_EQ(0x0001AAAAu, t.link.deltaHC[2]);
    EXPECT_EQ(0x00030002u, t.link.deltaHC[3]);
}

TEST_F(Write, PairedFormsOnlySendWholePairs) {
    // every multiple write of a paired form starts at a pair and carries whole pairs, whatever
    // start and count the host gives; the words the host did not name keep their values
    struct Case {
        char cAccess;
        char cArea;
        bool bDelta;
        uint32_t nAddr;
        int32_t nCount;
    };
    const Case cases[] = {{'W', 'R', false, 0x10, 3},  {'W', 'R', false, 0x11, 1},
                          {'W', 'R', false, 0x11, 2},  {'W', 'R', false, 0x11, 250},
                          {'D', 'H', false, 0x11, 4},  {'W', 'H', true, 0xFC04, 3},
                          {'W', 'H', true, 0xFC05, 2}, {'D', 'H', true, 0xFC05, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.cAccess) + c.cArea + " " + std::to_string(c.nAddr) + " x" +
                     std::to_string(c.nCount));
        TestDevice t;
        t.link.bDeltaHC = c.bDelta;
        g_bDeltaAS300 = c.bDelta ? 1 : 0;
        for (uint32_t i = 0; i < 0x200; ++i)
            t.link.holding[i] = uint16_t(0xA000 + i);
        for (uint32_t n = 0; n < ScriptedLink::kDeltaCounters; ++n)
            t.link.deltaHC[n] = 0xB0000000u + n;
        const MbAddr a = MakeAddr(1, c.cAccess, c.cArea, c.nAddr);
        // the host words from two before to two after, read in pieces one answer carries
        auto readAround = [&](V& out) {
            out.assign(size_t(c.nCount + 4), 0);
            for (int32_t i = 0; i < c.nCount + 4; i += 100) {
                const int32_t n = c.nCount + 4 - i < 100 ? c.nCount + 4 - i : 100;
                const MbAddr at = MakeAddr(1, c.cAccess, c.cArea, c.nAddr - 2 + uint32_t(i));
                if (!MB_ReadRegisters(&t.dev, &at, out.data() + i, n))
                    return false;
            }
            return true;
        };
        V before;
        ASSERT_TRUE(readAround(before));
        t.link.ClearLog();
        V v(c.nCount);
        for (int32_t i = 0; i < c.nCount; ++i)
            v[i] = uint16_t(i + 1);
        ASSERT_EQ(1, MB_WriteRegisters(&t.dev, &a, v.data(), c.nCount));
        for (size_t n = 0; n < t.link.sent.size(); ++n) {
            const B p = t.link.PduOf(n);
            if (p[0] != 0x10)
                continue;
            const uint32_t nQty = uint32_t(p[3]) << 8 | p[4];
            EXPECT_EQ(c.bDelta ? 4 * nQty : 2 * nQty, p[5]) << Hex(p);
            if (!c.bDelta) {
                EXPECT_EQ(0, p[2] & 1) << Hex(p);
                EXPECT_EQ(0u, nQty & 1) << Hex(p);
            }
        }
        V after;
        ASSERT_TRUE(readAround(after));
        V expect = before;
        for (int32_t i = 0; i < c.nCount; ++i)
            expect[2 + i] = v[i];
        EXPECT_EQ(expect, after);
    }
}

// ---- Splitting beyond one standard request ------------------------------------------------

TEST_F(Write, RegisterWritesSplitAt123) {
    TestDevice t;
    t.link.bEnforceLimits = true;
    V v(300);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = uint16_t(0x1000 + i);
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'W', '4', 0x100), v));
    ASSERT_EQ(3u, t.link.sent.size());
    EXPECT_EQ("10 01 00 00 7B F6", Head6(t, 0));
    EXPECT_EQ("10 01 7B 00 7B F6", Head6(t, 1));
    EXPECT_EQ("10 01 F6 00 36 6C", Head6(t, 2));
    EXPECT_EQ(v, V(t.link.holding.begin() + 0x100, t.link.holding.begin() + 0x100 + 300));
    // exactly 123: one request of 252 bytes; 124: 123 and 1
    t.link.ClearLog();
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'W', '4', 0), V(v.begin(), v.begin() + 123)));
    ASSERT_EQ(1u, t.link.sent.size());
    EXPECT_EQ(size_t(7 + 252), t.link.sent[0].size());
    t.link.ClearLog();
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'W', 'G', 0), V(v.begin(), v.begin() + 124)));
    ASSERT_EQ(2u, t.link.sent.size());
    EXPECT_EQ("10 00 7B 00 01 02 10 7B", Hex(t.link.PduOf(1)));
}

TEST_F(Write, SplitsFailAtTheFirstBadPiece) {
    TestDevice t;
    t.link.Then(LinkAction{});
    t.link.ThenException(3);
    EXPECT_EQ(0, Put(t, MakeAddr(1, 'W', '4', 0), V(300, 1)));
    EXPECT_EQ(2u, t.link.sent.size());
}

TEST_F(Write, EachSplitPieceIsCheckedByItsEcho) {
    TestDevice t;
    t.link.Then(LinkAction{});
    LinkAction bad;
    bad.kind = LinkAction::NoEcho;
    bad.nIndex = 9; // address low byte
    bad.nCode = 0x00;
    t.link.Then(bad);
    EXPECT_EQ(0, Put(t, MakeAddr(1, 'X', '0', 0x10), V(5000, 1)));
    EXPECT_EQ(2u, t.link.sent.size()); // the third piece is not sent
    t.link.ClearLog();
    t.link.Then(LinkAction{});
    bad.nIndex = 11; // quantity low byte
    t.link.Then(bad);
    EXPECT_EQ(0, Put(t, MakeAddr(1, 'W', '4', 0x10), V(300, 1)));
    EXPECT_EQ(2u, t.link.sent.size());
}

TEST_F(Write, ExchangedSplitsKeepPairs) {
    TestDevice t;
    t.link.bEnforceLimits = true;
    V v(300);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = uint16_t(i);
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'W', 'R', 0x100), v));
    ASSERT_EQ(3u, t.link.sent.size());
    EXPECT_EQ("10 01 00 00 7A F4", Head6(t, 0));
    EXPECT_EQ("10 01 7A 00 7A F4", Head6(t, 1));
    EXPECT_EQ("10 01 F4 00 38 70", Head6(t, 2));
    for (uint32_t i = 0; i < 300; ++i)
        ASSERT_EQ(uint16_t(i ^ 1), t.link.holding[0x100 + i]) << i;

    t.link.ClearLog();
    t.link.bDeltaHC = true;
    g_bDeltaAS300 = 1;
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'D', 'H', 0xFC00), v));
    ASSERT_EQ(3u, t.link.sent.size());
    EXPECT_EQ("10 FC 00 00 3D F4", Head6(t, 0));
    EXPECT_EQ("10 FC 3D 00 3D F4", Head6(t, 1));
    EXPECT_EQ("10 FC 7A 00 1C 70", Head6(t, 2));
    for (uint32_t n = 0; n < 150; ++n)
        ASSERT_EQ((2 * n + 1) << 16 | 2 * n, t.link.deltaHC[n]) << n;
}

TEST_F(Write, CoilWritesSplitAt1968) {
    TestDevice t;
    t.link.bEnforceLimits = true;
    V v(5000);
    for (size_t k = 0; k < v.size(); ++k)
        v[k] = uint16_t(k % 7 == 0 ? 3 : 0);
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'X', '0', 0x10), v));
    ASSERT_EQ(3u, t.link.sent.size());
    EXPECT_EQ("0F 00 10 07 B0 F6", Head6(t, 0));
    EXPECT_EQ("0F 07 C0 07 B0 F6", Head6(t, 1));
    EXPECT_EQ("0F 0F 70 04 28 85", Head6(t, 2));
    for (uint32_t k = 0; k < 5000; ++k)
        ASSERT_EQ(k % 7 == 0 ? 1 : 0, t.link.coils[0x10 + k]) << k;
    // exactly 1968: one request of 252 bytes
    t.link.ClearLog();
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'X', 'F', 0), V(v.begin(), v.begin() + 1968)));
    ASSERT_EQ(1u, t.link.sent.size());
    EXPECT_EQ(size_t(7 + 252), t.link.sent[0].size());
}

TEST_F(Write, CoilWordsSplitAt123Words) {
    for (int32_t nWords : {123, 124, 127, 255, 1000}) {
        SCOPED_TRACE(nWords);
        TestDevice t;
        t.link.bEnforceLimits = true;
        V v(static_cast<size_t>(nWords));
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = uint16_t(0x8001 + 2 * i);
        ASSERT_EQ(1, Put(t, MakeAddr(1, 'W', '0', 0x10), v));
        EXPECT_EQ(size_t((nWords + 122) / 123), t.link.sent.size());
        for (int32_t i = 0; i < nWords; ++i)
            for (int32_t k = 0; k < 16; ++k)
                ASSERT_EQ((v[size_t(i)] >> k) & 1, t.link.coils[size_t(0x100 + 16 * i + k)]);
    }
}

// ---- Capacity limits of the read-modify-write images ------------------------------------

TEST_F(Write, BitAccessImageHolds127Words) {
    TestDevice t;
    t.link.bEnforceLimits = true;
    // 2032 aligned bits: 127 words, nothing read, written as 123 + 4
    V v(2032, 1);
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'X', '4', 0), v));
    EXPECT_EQ(2u, t.link.sent.size());
    EXPECT_EQ(V(127, 0xFFFF), V(t.link.holding.begin(), t.link.holding.begin() + 127));
    // offset 8 and 2020 bits: still 127 words, with both edge reads
    t.link.ClearLog();
    ASSERT_EQ(1, Put(t, MakeAddr(1, 'X', '4', 0x1008), V(2020, 0)));
    const S pdus = t.link.PduHexes();
    ASSERT_EQ(4u, pdus.size());
    EXPECT_EQ(S({"03 01 00 00 01", "03 01 7E 00 01"}), S(pdus.begin(), pdus.begin() + 2));
    // one more word, or the dispatcher's aligned 2040-bit chunk: refused before any read
    t.link.ClearLog();
    V x(2040, 1);
    EXPECT_EQ(0, Put(t, MakeAddr(1, 'X', '4', 0x1008), V(2025, 1)));
    EXPECT_EQ(0, Put(t, MakeAddr(1, 'X', '4', 0), x));
    const MbAddr a = MakeAddr(1, 'X', '4', 0);
    EXPECT_EQ(0, WriteBitAccess(&t.dev, &a, x.data(), INT_MAX));
    EXPECT_EQ(0, WriteBitAccess(&t.dev, &a, x.data(), 0));
    EXPECT_EQ(0, WriteBitAccess(&t.dev, &a, x.data(), -5));
    EXPECT_TRUE(t.link.sent.empty());
}

TEST_F(Write, BitIndexImageHolds20Words) {
    struct Case {
        char cArea;
        uint32_t nAddr;
        uint8_t nBit;
        int32_t nCount;
        bool bFits;
    };
    const Case cases[] = {
        {'4', 0x10, 0, 320, true},    {'4', 0x10, 0, 321, false}, {'4', 0x10, 15, 305, true},
        {'4', 0x10, 15, 306, false},  {'R', 0x10, 0, 320, true},  {'R', 0x10, 0, 321, false},
        {'R', 0x10, 1, 289, true},   // 19 words, rounded to 20
        {'H', 0xFC05, 0, 304, true}, // Delta: begins at the pair's first word
        {'H', 0xFC05, 0, 305, false}, {'G', 0x10, 3, 317, true},  {'G', 0x10, 3, 318, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.cArea) + " " + std::to_string(c.nCount));
        TestDevice t;
        t.link.bDeltaHC = true;
        g_bDeltaAS300 = c.cArea == 'H';
        V v(size_t(c.nCount), 1);
        EXPECT_EQ(c.bFits ? 1 : 0, Put(t, MakeAddr(1, 'W', c.cArea, c.nAddr, c.nBit), v));
        EXPECT_EQ(c.bFits ? 2u : 0u, t.link.sent.size());
        if (c.bFits) { // one read of all the registers, in pairs for the Delta form
            EXPECT_EQ(c.cArea == 'H' ? 10 : 20, t.link.PduOf(0).at(4));
        }
    }
    TestDevice t;
    const MbAddr a = MakeAddr(1, 'W', '4', 0x10, 3);
    V v(16, 1);
    EXPECT_EQ(0, WriteWordAccess(&t.dev, &a, v.data(), INT_MAX));
    EXPECT_TRUE(t.link.sent.empty());
}

} // namespace

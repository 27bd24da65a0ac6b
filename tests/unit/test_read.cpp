// Read operations: request bytes, expected answer lengths, the byte-count check and
// the values delivered for every function code and area letter; bits inside registers, coil
// areas as words, area 'R' and the Delta form; refusals that send nothing; capacity limits.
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

class Read : public ::testing::Test {
  protected:
    void SetUp() override { g_bDeltaAS300 = 0; }
    void TearDown() override { g_bDeltaAS300 = 0; }
};

// ---- One request per access letter and area letter ------------------------------------------

struct ReadCase {
    char cAccess;
    char cArea;
    uint32_t nAddr;
    int32_t nCount;
    const char* pszPdu; // nullptr: refused, nothing sent
    int32_t nRecv;      // bytes asked of the receive: 7 + expected answer PDU
};

const ReadCase kReadCases[] = {
    // bit access
    {'X', '0', 0x20, 10, "01 00 20 00 0A", 7 + 2 + 2},
    {'X', '1', 0x20, 10, "02 00 20 00 0A", 7 + 2 + 2},
    {'X', '5', 0x20, 10, "01 00 20 00 0A", 7 + 2 + 2},
    {'X', 'F', 0x20, 10, "01 00 20 00 0A", 7 + 2 + 2},
    {'X', '3', 0x123, 4, "04 00 12 00 01", 7 + 2 + 2},
    {'X', '4', 0x123, 4, "03 00 12 00 01", 7 + 2 + 2},
    {'X', '4', 0x123, 13, "03 00 12 00 01", 7 + 2 + 2},
    {'X', '4', 0x123, 14, "03 00 12 00 02", 7 + 2 + 4},
    {'X', 'R', 0x123, 4, "03 00 12 00 02", 7 + 2 + 4}, // whole pair
    {'X', '6', 0x123, 4, nullptr, 0},
    {'X', 'G', 0x123, 4, nullptr, 0},
    {'X', 'H', 0x123, 4, nullptr, 0},
    {'X', 'Z', 0x123, 4, nullptr, 0},
    // word access
    {'W', '0', 5, 2, "01 00 50 00 20", 7 + 2 + 4},
    {'W', '1', 5, 2, "02 00 50 00 20", 7 + 2 + 4},
    {'W', '3', 100, 10, "04 00 64 00 0A", 7 + 2 + 20},
    {'W', '4', 100, 10, "03 00 64 00 0A", 7 + 2 + 20},
    {'W', '6', 100, 10, "03 00 64 00 0A", 7 + 2 + 20},
    {'W', 'G', 100, 10, "03 00 64 00 0A", 7 + 2 + 20},
    {'W', 'H', 100, 10, "03 00 64 00 0A", 7 + 2 + 20},
    {'D', 'H', 100, 10, "03 00 64 00 0A", 7 + 2 + 20},
    {'W', 'R', 100, 10, "03 00 64 00 0A", 7 + 2 + 20},
    {'W', '5', 100, 10, nullptr, 0},
    {'W', 'F', 100, 10, nullptr, 0},
    {'W', 'Z', 100, 10, nullptr, 0},
    // only the low 16 bits of the address are sent
    {'W', '4', 0x123456, 1, "03 34 56 00 01", 7 + 2 + 2},
};

TEST_F(Read, EveryAreaLetterSendsItsRequestOrNothing) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(std::string(1, c.cAccess) + c.cArea + " " + std::to_string(c.nCount));
        TestDevice t;
        const MbAddr a = MakeAddr(1, c.cAccess, c.cArea, c.nAddr);
        V v(size_t(c.nCount), 0xBEEF);
        const int32_t r = c.cAccess == 'X' ? ReadBitAccess(&t.dev, &a, v.data(), c.nCount)
                                           : ReadWordAccess(&t.dev, &a, v.data(), c.nCount);
        if (!c.pszPdu) {
            EXPECT_EQ(0, r);
            EXPECT_TRUE(t.link.sent.empty());
            EXPECT_TRUE(t.link.events.empty());
            EXPECT_EQ(V(size_t(c.nCount), 0xBEEF), v);
            continue;
        }
        EXPECT_EQ(1, r);
        EXPECT_EQ(S{c.pszPdu}, t.link.PduHexes());
        EXPECT_EQ(std::vector<int32_t>{c.nRecv}, t.link.recvAsked);
        EXPECT_EQ(1, t.link.sent[0][6]); // unit identifier: the station
    }
}

TEST_F(Read, StationIsTheUnitIdentifier) {
    TestDevice t;
    const MbAddr a = MakeAddr(0xF7, 'W', '4', 0);
    uint16_t v = 0;
    ASSERT_EQ(1, ReadWordAccess(&t.dev, &a, &v, 1));
    EXPECT_EQ(0xF7, t.link.sent[0][6]);
}

// ---- Values delivered ---------------------------------------------------------------------

TEST_F(Read, CoilsAndInputsArriveOneValuePerBit) {
    TestDevice t;
    const B pattern = {1, 0, 1, 1, 0, 0, 0, 1, 1, 0};
    for (size_t k = 0; k < pattern.size(); ++k) {
        t.link.coils[0x20 + k] = pattern[k];
        t.link.discreteInputs[0x20 + k] = uint8_t(1 - pattern[k]);
    }
    V v(10, 7);
    const MbAddr c = MakeAddr(1, 'X', '0', 0x20);
    ASSERT_EQ(1, ReadBitAccess(&t.dev, &c, v.data(), 10));
    EXPECT_EQ(V({1, 0, 1, 1, 0, 0, 0, 1, 1, 0}), v);
    const MbAddr d = MakeAddr(1, 'X', '1', 0x20);
    ASSERT_EQ(1, ReadBitAccess(&t.dev, &d, v.data(), 10));
    EXPECT_EQ(V({0, 1, 0, 0, 1, 1, 1, 0, 0, 1}), v);
}

TEST_F(Read, BitsInsideRegisters) {
    TestDevice t;
    t.link.holding[0x12] = 0x0058; // bits 3, 4, 6
    t.link.holding[0x13] = 0x0003;
    t.link.input[0x12] = 0xFFF7; // all but bit 3
    V v(4, 9);
    const MbAddr h = MakeAddr(1, 'X', '4', 0x123);
    ASSERT_EQ(1, ReadBitAccess(&t.dev, &h, v.data(), 4));
    EXPECT_EQ(V({1, 1, 0, 1}), v);
    const MbAddr i = MakeAddr(1, 'X', '3', 0x123);
    ASSERT_EQ(1, ReadBitAccess(&t.dev, &i, v.data(), 4));
    EXPECT_EQ(V({0, 1, 1, 1}), v);
    // 14 bits from bit 3 reach bits 0 and 1 of the next register
    V w(14, 9);
    ASSERT_EQ(1, ReadBitAccess(&t.dev, &h, w.data(), 14));
    EXPECT_EQ(V({1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), w);
}

TEST_F(Read, BitsInsideAreaRReadWholePairs) {
    TestDevice t;
    t.link.holding[0x10] = 0x0001; // the pair's first register: host word 0x11
    t.link.holding[0x11] = 0x8000; // the second: host word 0x10
    V v(2, 9);
    // bit 15 of host word 0x10, then bit 0 of host word 0x11
    const MbAddr a = MakeAddr(1, 'X', 'R', 0x10 * 16 + 15);
    ASSERT_EQ(1, ReadBitAccess(&t.dev, &a, v.data(), 2));
    EXPECT_EQ(S{"03 00 10 00 02"}, t.link.PduHexes());
    EXPECT_EQ(V({1, 1}), v);
}

TEST_F(Read, CoilAreasAsWords) {
    TestDevice t;
    t.link.coils[0x50] = 1;
    t.link.coils[0x52] = 1;
    t.link.coils[0x6F] = 1;
    V v(2, 0xFFFF);
    const MbAddr a = MakeAddr(1, 'W', '0', 5);
    ASSERT_EQ(1, ReadWordAccess(&t.dev, &a, v.data(), 2));
    EXPECT_EQ(V({0x0005, 0x8000}), v);
    // the address is multiplied by 16 and kept to 24 bits; its low 16 bits are sent
    t.link.ClearLog();
    const MbAddr hi = MakeAddr(1, 'W', '1', 0x123456);
    ASSERT_EQ(1, ReadWordAccess(&t.dev, &hi, v.data(), 1));
    EXPECT_EQ(S{"02 45 60 00 10"}, t.link.PduHexes());
}

TEST_F(Read, WordsArriveInOrderExceptTheExchangedForms) {
    TestDevice t;
    for (int i = 0; i < 4; ++i)
        t.link.holding[0x40 + i] = uint16_t(0x1110 * (i + 1));
    V v(4);
    const MbAddr w = MakeAddr(1, 'W', '4', 0x40);
    ASSERT_EQ(1, ReadWordAccess(&t.dev, &w, v.data(), 4));
    EXPECT_EQ(V({0x1110, 0x2220, 0x3330, 0x4440}), v);

    const MbAddr r = MakeAddr(1, 'W', 'R', 0x40);
    ASSERT_EQ(1, ReadWordAccess(&t.dev, &r, v.data(), 4));
    EXPECT_EQ(V({0x2220, 0x1110, 0x4440, 0x3330}), v);
    // an odd count reads the last pair whole and delivers the word the host names
    t.link.ClearLog();
    V v3(3);
    ASSERT_EQ(1, ReadWordAccess(&t.dev, &r, v3.data(), 3));
    EXPECT_EQ(S{"03 00 40 00 04"}, t.link.PduHexes());
    EXPECT_EQ(V({0x2220, 0x1110, 0x4440}), v3);
    // an odd start: host word 0x41 is register 0x40, whatever block it is read in
    t.link.ClearLog();
    const MbAddr odd = MakeAddr(1, 'W', 'R', 0x41);
    V v1(1);
    ASSERT_EQ(1, ReadWordAccess(&t.dev, &odd, v1.data(), 1));
    EXPECT_EQ(S{"03 00 40 00 02"}, t.link.PduHexes());
    EXPECT_EQ(V{0x1110}, v1);
    V v2(2);
    ASSERT_EQ(1, ReadWordAccess(&t.dev, &odd, v2.data(), 2));
    EXPECT_EQ(V({0x1110, 0x4440}), v2);

    // area 'H': exchanged for access letter 'D' only while the flag is clear
    const MbAddr hw = MakeAddr(1, 'W', 'H', 0x40);
    ASSERT_EQ(1, ReadWordAccess(&t.dev, &hw, v.data(), 4));
    EXPECT_EQ(V({0x1110, 0x2220, 0x3330, 0x4440}), v);
    const MbAddr hd = MakeAddr(1, 'D', 'H', 0x40);
    ASSERT_EQ(1, ReadWordAccess(&t.dev, &hd, v.data(), 4));
    EXPECT_EQ(V({0x2220, 0x1110, 0x4440, 0x3330}), v);
}

TEST_F(Read, DeltaFormCountsPairs) {
    TestDevice t;
    t.link.bDeltaHC = true;
    t.link.deltaHC[2] = 0x11112222;
    t.link.deltaHC[3] = 0x33334444;
    g_bDeltaAS300 = 1;
    V v(4);
    const MbAddr a = MakeAddr(1, 'D', 'H', 0xFC00 + 4);
    ASSERT_EQ(1, ReadWordAccess(&t.dev, &a, v.data(), 4));
    EXPECT_EQ(S{"03 FC 02 00 02"}, t.link.PduHexes());
    EXPECT_EQ(std::vector<int32_t>{7 + 2 + 8}, t.link.recvAsked);
    EXPECT_EQ(V({0x2222, 0x1111, 0x4444, 0x3333}), v); // low word first

    // access letter 'W' under the flag: the same counters, as its writes address them
    t.link.ClearLog();
    const MbAddr w = MakeAddr(1, 'W', 'H', 0xFC00 + 4);
    V vw(4);
    ASSERT_EQ(1, ReadWordAccess(&t.dev, &w, vw.data(), 4));
    EXPECT_EQ(S{"03 FC 02 00 02"}, t.link.PduHexes());
    EXPECT_EQ(v, vw);

    // flag clear: the plain address and quantity, still exchanged
    g_bDeltaAS300 = 0;
    t.link.bDeltaHC = false;
    t.link.ClearLog();
    for (int i = 0; i < 4; ++i)
        t.link.holding[0xFC04 + i] = uint16_t(i + 1);
    ASSERT_EQ(1, ReadWordAccess(&t.dev, &a, v.data(), 4));
    EXPECT_EQ(S{"03 FC 04 00 04"}, t.link.PduHexes());
    EXPECT_EQ(V({2, 1, 4, 3}), v);
}

TEST_F(Read, DeltaOddCountsAndStarts) {
    // every host word is one half of one counter: odd counts and odd starts read the counters
    // that hold them, whole
    TestDevice t;
    t.link.bDeltaHC = true;
    t.link.deltaHC[2] = 0x11112222;
    t.link.deltaHC[3] = 0x33334444;
    g_bDeltaAS300 = 1;
    struct Case {
        uint32_t nAddr;
        int32_t nCount;
        const char* pszPdu;
        V expect;
    };
    const Case cases[] = {
        {0xFC04, 3, "03 FC 02 00 02", {0x2222, 0x1111, 0x4444}},
        {0xFC04, 1, "03 FC 02 00 01", {0x2222}},
        {0xFC05, 1, "03 FC 02 00 01", {0x1111}},
        {0xFC05, 2, "03 FC 02 00 02", {0x1111, 0x4444}},
        {0xFC05, 3, "03 FC 02 00 02", {0x1111, 0x4444, 0x3333}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nAddr) + " x" + std::to_string(c.nCount));
        t.link.ClearLog();
        V v(size_t(c.nCount), 0xBEEF);
        for (char cAccess : {'D', 'W'}) {
            const MbAddr a = MakeAddr(1, cAccess, 'H', c.nAddr);
            ASSERT_EQ(1, ReadWordAccess(&t.dev, &a, v.data(), c.nCount));
            EXPECT_EQ(c.pszPdu, t.link.PduHexes().back());
            EXPECT_EQ(c.expect, v);
        }
    }
}

// ---- Answer checks ------------------------------------------------------------------------

// An answer frame for the coming request: transaction id patched in by the link.
B AnswerFrame(const B& pdu) {
    B f = {0, 0, 0, 0, 0, uint8_t(pdu.size() + 1), 1};
    for (uint8_t b : pdu)
        f.push_back(b);
    return f;
}

TEST_F(Read, ByteCountMustMatch) {
    TestDevice t;
    V v(2, 0xBEEF);
    const MbAddr w = MakeAddr(1, 'W', '4', 0);
    // full length, byte count 3 instead of 4
    t.link.ThenRaw(AnswerFrame({0x03, 0x03, 0x12, 0x34, 0x56, 0x78}), true);
    EXPECT_EQ(0, ReadWordAccess(&t.dev, &w, v.data(), 2));
    EXPECT_EQ(V(2, 0xBEEF), v);
    // an answer of this transaction with another function code is no answer of the request
    t.link.ThenRaw(AnswerFrame({0x04, 0x04, 0x12, 0x34, 0x56, 0x78}), true);
    EXPECT_EQ(0, ReadWordAccess(&t.dev, &w, v.data(), 2));
    EXPECT_EQ(V(2, 0xBEEF), v);
    EXPECT_EQ(MbCause::BadFunction, DeviceLinkState(&t.dev)->eCause);

    V b(10, 0xBEEF);
    const MbAddr c = MakeAddr(1, 'X', '0', 0);
    t.link.ThenRaw(AnswerFrame({0x01, 0x01, 0xFF, 0xFF}), true);
    EXPECT_EQ(0, ReadBitAccess(&t.dev, &c, b.data(), 10));
    EXPECT_EQ(V(10, 0xBEEF), b);
    // a byte count that claims 255 bytes is only compared, never followed
    t.link.ThenRaw(AnswerFrame({0x03, 0xFF, 0x12, 0x34}), true);
    EXPECT_EQ(0, ReadWordAccess(&t.dev, &w, v.data(), 1));
}

TEST_F(Read, ExceptionAnswerFails) {
    TestDevice t;
    V v(2, 0xBEEF);
    const MbAddr w = MakeAddr(1, 'W', '4', 0);
    t.link.ThenException(2);
    EXPECT_EQ(0, ReadWordAccess(&t.dev, &w, v.data(), 2));
    EXPECT_EQ(1, t.CommErr());
    EXPECT_EQ(V(2, 0xBEEF), v);
}

// ---- Capacity limits ---------------------------------------------------------------------
// Every values array below is exactly as long as the count, so the sanitizer build sees any
// write beyond it; requests beyond a limit must send nothing.

TEST_F(Read, BitReadsUpTo2040) {
    TestDevice t;
    for (uint32_t k = 0; k < 2040; ++k)
        t.link.coils[k] = uint8_t(k % 3 == 0);
    V v(2040, 9);
    const MbAddr a = MakeAddr(1, 'X', '0', 0);
    ASSERT_EQ(1, MB_ReadBits(&t.dev, &a, v.data(), 2040));
    EXPECT_EQ(S{"01 00 00 07 F8"}, t.link.PduHexes());
    EXPECT_EQ(std::vector<int32_t>{7 + 2 + 255}, t.link.recvAsked);
    for (uint32_t k = 0; k < 2040; ++k)
        ASSERT_EQ(k % 3 == 0 ? 1 : 0, v[k]) << k;
    t.link.ClearLog();
    V w(2041, 9);
    EXPECT_EQ(0, MB_ReadBits(&t.dev, &a, w.data(), 2041));
    EXPECT_EQ(0, ReadBitAccess(&t.dev, &a, w.data(), 2041));
    EXPECT_EQ(0, MB_ReadBits(&t.dev, &a, w.data(), 0));
    EXPECT_EQ(0, MB_ReadBits(&t.dev, &a, w.data(), -1));
    EXPECT_EQ(0, MB_ReadBits(&t.dev, &a, w.data(), INT_MAX));
    EXPECT_TRUE(t.link.sent.empty());
    EXPECT_EQ(V(2041, 9), w);
}

TEST_F(Read, RegisterReadsUpTo127) {
    TestDevice t;
    for (uint32_t i = 0; i < 127; ++i)
        t.link.holding[i] = uint16_t(0x100 + i);
    V v(127);
    const MbAddr a = MakeAddr(1, 'W', '4', 0);
    ASSERT_EQ(1, MB_ReadRegisters(&t.dev, &a, v.data(), 127));
    EXPECT_EQ(std::vector<int32_t>{7 + 2 + 254}, t.link.recvAsked);
    EXPECT_EQ(0x100 + 126, v[126]);
    // the paired forms carry whole pairs: 126 words, or 125 from an odd start
    const MbAddr r = MakeAddr(1, 'W', 'R', 0);
    ASSERT_EQ(1, MB_ReadRegisters(&t.dev, &r, v.data(), 126));
    EXPECT_EQ(0x100 + 124, v[125]);
    const MbAddr r1 = MakeAddr(1, 'W', 'R', 1);
    ASSERT_EQ(1, MB_ReadRegisters(&t.dev, &r1, v.data(), 125));
    EXPECT_EQ(0x100 + 0, v[0]);
    EXPECT_EQ(0x100 + 124, v[124]);
    t.link.ClearLog();
    EXPECT_EQ(0, MB_ReadRegisters(&t.dev, &r, v.data(), 127));
    EXPECT_EQ(0, MB_ReadRegisters(&t.dev, &r1, v.data(), 126));
    V w(128, 9);
    EXPECT_EQ(0, MB_ReadRegisters(&t.dev, &a, w.data(), 128));
    EXPECT_EQ(0, ReadWordAccess(&t.dev, &a, w.data(), 128));
    EXPECT_EQ(0, ReadWordAccess(&t.dev, &r, w.data(), 255));
    EXPECT_EQ(0, MB_ReadRegisters(&t.dev, &a, w.data(), 0));
    EXPECT_EQ(0, MB_ReadRegisters(&t.dev, &a, w.data(), INT_MIN));
    EXPECT_TRUE(t.link.sent.empty());
    EXPECT_EQ(V(128, 9), w);
    // the Delta form expects two words per counter: 126 words, quantity 63, 252 bytes
    g_bDeltaAS300 = 1;
    const MbAddr d = MakeAddr(1, 'D', 'H', 0xFC00);
    t.link.ThenSilent();
    EXPECT_EQ(0, MB_ReadRegisters(&t.dev, &d, v.data(), 126));
    EXPECT_EQ(S{"03 FC 00 00 3F"}, t.link.PduHexes());
    EXPECT_EQ(std::vector<int32_t>{7 + 2 + 252}, t.link.recvAsked);
    t.link.ClearLog();
    EXPECT_EQ(0, MB_ReadRegisters(&t.dev, &d, v.data(), 127));
    EXPECT_EQ(0, MB_ReadRegisters(&t.dev, &d, w.data(), 128));
    EXPECT_TRUE(t.link.sent.empty());
}

TEST_F(Read, CoilWordsUpTo127) {
    TestDevice t;
    for (uint32_t k = 0; k < 2032; ++k)
        t.link.coils[k] = uint8_t(k % 16 == 15);
    V v(127);
    const MbAddr a = MakeAddr(1, 'W', '0', 0);
    ASSERT_EQ(1, ReadWordAccess(&t.dev, &a, v.data(), 127));
    EXPECT_EQ(S{"01 00 00 07 F0"}, t.link.PduHexes());
    EXPECT_EQ(V(127, 0x8000), v);
    t.link.ClearLog();
    V w(128, 9);
    EXPECT_EQ(0, ReadWordAccess(&t.dev, &a, w.data(), 128));
    EXPECT_EQ(0, ReadWordAccess(&t.dev, &a, w.data(), INT_MAX));
    EXPECT_TRUE(t.link.sent.empty());
    EXPECT_EQ(V(128, 9), w);
}

TEST_F(Read, BitsInsideRegistersUpTo127Words) {
    TestDevice t;
    for (uint32_t i = 0; i < 130; ++i)
        t.link.holding[i] = 0xFFFF;
    // bit offset 5, 2027 bits: 2032 bits, 127 words
    V v(2027, 9);
    const MbAddr a = MakeAddr(1, 'X', '4', 5);
    ASSERT_EQ(1, ReadBitAccess(&t.dev, &a, v.data(), 2027));
    EXPECT_EQ(S{"03 00 00 00 7F"}, t.link.PduHexes());
    EXPECT_EQ(V(2027, 1), v);
    t.link.ClearLog();
    // one more bit needs 128 words: refused, as is the dispatcher's aligned 2040-bit chunk
    V w(2040, 9);
    EXPECT_EQ(0, ReadBitAccess(&t.dev, &a, w.data(), 2028));
    const MbAddr z = MakeAddr(1, 'X', '4', 0);
    EXPECT_EQ(0, ReadBitAccess(&t.dev, &z, w.data(), 2040));
    EXPECT_EQ(0, ReadBitAccess(&t.dev, &z, w.data(), INT_MAX));
    EXPECT_EQ(0, ReadBitAccess(&t.dev, &z, w.data(), 0));
    // area 'R' rounds to whole pairs: 127 words become 128
    const MbAddr r = MakeAddr(1, 'X', 'R', 0);
    EXPECT_EQ(0, ReadBitAccess(&t.dev, &r, w.data(), 127 * 16));
    EXPECT_TRUE(t.link.sent.empty());
    EXPECT_EQ(V(2040, 9), w);
    V x(126 * 16, 9);
    ASSERT_EQ(1, ReadBitAccess(&t.dev, &r, x.data(), 126 * 16));
    EXPECT_EQ(S{"03 00 00 00 7E"}, t.link.PduHexes());
    EXPECT_EQ(V(126 * 16, 1), x);
}

TEST_F(Read, ShortOrSilentAnswersLeaveValues) {
    TestDevice t(2);
    V v(10, 0xBEEF);
    const MbAddr a = MakeAddr(1, 'W', '4', 0);
    t.link.ThenShort(7 + 2 + 19);
    t.link.ThenSilent();
    EXPECT_EQ(0, ReadWordAccess(&t.dev, &a, v.data(), 10));
    EXPECT_EQ(2u, t.link.sent.size());
    EXPECT_EQ(V(10, 0xBEEF), v);
}

} // namespace

// The data input/output dispatcher: chunks, addresses and array positions, the calls
// into the host and their order, refusals, failing chunks, the 24-bit wrap, the MaxReadLen
// table (0, station 255) and the pairs of the exchanged forms.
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

// Runs block reads and writes through MB_DataIO against a scripted link and compares four things:
// the requests sent, the order of events, the link's tables and the caller's array. A test sets up
// the tables and the station's MaxReadLen, queues faults with the Then calls if it needs them,
// transfers through Io and then reads the log, which ClearLog empties between transfers. Later
// tests repeat one transfer with and without a read window and expect the same outcome. The flag
// g_bDeltaAS300 is global to the process, so the fixture clears it before and after a test to keep
// one test's setting out of the next.
class DataIO : public ::testing::Test {
  protected:
    void SetUp() override { g_bDeltaAS300 = 0; }
    void TearDown() override { g_bDeltaAS300 = 0; }
};

// Stands for "the size of v". It can't be 0 or -1, because zero and negative counts are themselves
// passed as test input.
constexpr int32_t kWholeArray = INT_MIN;

// Packs the address into 64 bits and hands it over as two 32-bit halves, the form MB_DataIO takes.
// An explicit nCount is passed on unchecked, so a positive one must not exceed v.size().
int32_t Io(TestDevice& t, const MbAddr& a, int32_t nDir, V& v, int32_t nCount = kWholeArray) {
    const uint64_t n = MbAddrToU64(a);
    return MB_DataIO(&t.dev, MbAddrLowWord(n), MbAddrHighWord(n), nDir, v.data(),
                     nCount == kWholeArray ? int32_t(v.size()) : nCount, 0);
}

// Address and quantity of every sent request, "addr:qty".
S Chunks(const ScriptedLink& l) {
    // In a read or multiple-write PDU byte 0 is the function code, bytes 1-2 the address and bytes
    // 3-4 the quantity, high byte first: 03 00 64 00 0A gives "100:10". For a single write (05,
    // 06) the second number is the value written, not a quantity.
    S s;
    for (size_t i = 0; i < l.sent.size(); ++i) {
        const B p = l.PduOf(i);
        s.push_back(std::to_string(p[1] << 8 | p[2]) + ":" + std::to_string(p[3] << 8 | p[4]));
    }
    return s;
}

TEST_F(DataIO, WordReadOf300InChunksOf127) {
    TestDevice t;
    // Register values differ from one another, so a chunk stored at the wrong array position shows
    // up.
    for (uint32_t i = 0; i < 300; ++i)
        t.link.holding[i] = uint16_t(0x4000 + i);
    V v(300);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 0), kDirRead, v));
    EXPECT_EQ(S({"0:127", "127:127", "254:46"}), Chunks(t.link));
    for (uint32_t i = 0; i < 300; ++i)
        ASSERT_EQ(0x4000 + i, v[i]) << i;
    // The numbers after S and R are byte counts. A read request is 7 header bytes plus a 5-byte
    // PDU, 12 in all. An answer is 9 bytes plus two per register: 9 + 2 * 127 = 263, and 9 + 2 *
    // 46 = 101 for the last chunk. One B1/B0 pair encloses all three chunks.
    EXPECT_EQ("P0 B1 S12 R263 S12 R263 S12 R101 B0", t.link.EventString());
}

TEST_F(DataIO, TheExampleRead) {
    TestDevice t;
    V v(10);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 100), kDirRead, v));
    EXPECT_EQ(S{"03 00 64 00 0A"}, t.link.PduHexes());
    EXPECT_EQ("P0 B1 S12 R29 B0", t.link.EventString());
}

// 2040 bits fill 255 bytes, the largest value the answer's one-byte count can hold; 5000 = 2040 +
// 2040 + 920.
TEST_F(DataIO, BitReadOf5000InChunksOf2040) {
    TestDevice t;
    for (uint32_t k = 0; k < 5000; ++k)
        t.link.coils[k] = uint8_t(k % 5 == 1);
    // The fill value 7 is neither 0 nor 1, so an element the read leaves out fails the comparison
    // below.
    V v(5000, 7);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'X', '0', 0), kDirRead, v));
    EXPECT_EQ(S({"0:2040", "2040:2040", "4080:920"}), Chunks(t.link));
    for (uint32_t k = 0; k < 5000; ++k)
        ASSERT_EQ(k % 5 == 1 ? 1 : 0, v[k]) << k;
}

TEST_F(DataIO, WordWriteOf300ThroughWriteRegs) {
    TestDevice t;
    // With limits enforced the link refuses requests above the protocol's maxima, so an unsplit
    // write of 127 registers would fail here.
    t.link.bEnforceLimits = true;
    V v(300);
    for (uint32_t i = 0; i < 300; ++i)
        v[i] = uint16_t(0x7000 + i);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 0), kDirWrite, v));
    // chunks of 127, 127 and 46, each beyond 123 split for the device's limit
    EXPECT_EQ(S({"0:123", "123:4", "127:123", "250:4", "254:46"}), Chunks(t.link));
    // Comparing the whole range also covers the seams at 123, 127, 250 and 254, where a wrong
    // source offset would show.
    EXPECT_EQ(v, V(t.link.holding.begin(), t.link.holding.begin() + 300));
}

TEST_F(DataIO, CoilBlocksOfAnyLengthWrite) {
    TestDevice t;
    t.link.bEnforceLimits = true;
    V v(5000);
    for (uint32_t k = 0; k < 5000; ++k)
        v[k] = uint16_t(k % 3 == 0);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'X', '0', 0), kDirWrite, v));
    // 2040-bit chunks, each split at the 1968 coils of one request
    EXPECT_EQ(S({"0:1968", "1968:72", "2040:1968", "4008:72", "4080:920"}), Chunks(t.link));
    for (uint32_t k = 0; k < 5000; ++k)
        ASSERT_EQ(k % 3 == 0 ? 1 : 0, t.link.coils[k]) << k;
    // coil words at the default chunk of 127 words: 1968 + 64 coils
    t.link.ClearLog();
    V w(127, 0xFFFF);
    // A word address in the coil area counts groups of 16 coils: word 0x100 starts at coil 0x100 *
    // 16 = 4096, and the second request at 4096 + 1968 = 6064.
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '0', 0x100), kDirWrite, w));
    EXPECT_EQ(S({"4096:1968", "6064:64"}), Chunks(t.link));
}

// Bit address 0x104 is bit 4 of register 0x10. Twenty bits from there cover bits 4-15 of that
// register and bits 0-7 of the next, so both are partly written and must be read first to keep
// their other bits. Register 0x10 goes from 0xFFFF to 0x000F.
TEST_F(DataIO, BitBlocksIntoHoldingRegisters) {
    TestDevice t;
    t.link.holding[0x10] = 0xFFFF;
    V v(20, 0);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'X', '4', 0x104), kDirWrite, v));
    EXPECT_EQ(S({"03 00 10 00 01", "03 00 11 00 01", "10 00 10 00 02 04 00 0F 00 00"}),
              t.link.PduHexes());
    t.link.ClearLog();
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'X', '4', 0x104), kDirRead, v));
    EXPECT_EQ(V(20, 0), v);
    // 2040 bits would span 128 registers: the chunk ends where one request's 127 registers
    // end, and the next begins at the following register
    t.link.ClearLog();
    // The last 8 of the 2040 bits land in the low byte of register 127. Its high byte is preset to
    // ones, so the merged value must be 0xFFFF.
    t.link.holding[127] = 0xFF00;
    V w(2040, 1);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'X', '4', 0), kDirWrite, w));
    const S pdus = t.link.PduHexes();
    // The first chunk covers 127 whole registers and needs no reading, just two writes. The second
    // covers half a register and needs a read and a write.
    ASSERT_EQ(4u, pdus.size());
    const S chunks = Chunks(t.link);
    EXPECT_EQ(S({"0:123", "123:4"}), S(chunks.begin(), chunks.begin() + 2));
    EXPECT_EQ(S({"03 00 7F 00 01", "06 00 7F FF FF"}), S(pdus.begin() + 2, pdus.end()));
    for (uint32_t i = 0; i < 127; ++i)
        ASSERT_EQ(0xFFFF, t.link.holding[i]) << i;
    EXPECT_EQ(0xFFFF, t.link.holding[127]);
    t.link.ClearLog();
    // Bits 0-3 clear and 4-7 set give the eight values expected at the end of r; the fill value 9
    // would reveal an element that was not delivered.
    t.link.holding[127] = 0x00F0;
    V r(2040, 9);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'X', '4', 0), kDirRead, r));
    EXPECT_EQ(S({"0:127", "127:1"}), Chunks(t.link));
    EXPECT_EQ(V(2032, 1), V(r.begin(), r.begin() + 2032));
    EXPECT_EQ(V({0, 0, 0, 0, 1, 1, 1, 1}), V(r.begin() + 2032, r.end()));
}

// A word tag with a bit index counts bits inside registers: a block longer than one chunk goes
// on from the bit where the chunk ended, in the register that holds it.
TEST_F(DataIO, BitIndexWritesAdvanceByRegistersNotBits) {
    struct Case {
        uint8_t nMaxReadLen;
        uint32_t nReg;
        uint8_t nBit;
        int32_t nBits;
    };
    // The limits here count bits. With 127 from bit 3 of register 100, the next chunk starts at
    // bit 130, which is bit 2 of register 108. With 1 from bit 15, the second bit is already bit 0
    // of register 101. A limit of 0 has to advance as well.
    const Case cases[] = {{8, 100, 0, 16}, {8, 100, 3, 40}, {127, 100, 3, 200}, {1, 100, 15, 3},
                          {0, 100, 7, 20}, {2, 100, 0, 33}, {50, 100, 15, 300}, {255, 100, 1, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nMaxReadLen) + " " + std::to_string(c.nBit) + " x" +
                     std::to_string(c.nBits));
        TestDevice t;
        // Despite its name, MaxReadLen sets the chunk length of writes too.
        t.Map().MaxReadLen[1] = c.nMaxReadLen;
        // The background 0x1234 has both set and clear bits, so a neighbouring bit that gets
        // changed, or a write to a wrong register, is noticed anywhere in the 512 registers.
        for (uint32_t i = 0; i < 0x200; ++i)
            t.link.holding[i] = 0x1234;
        V v(size_t(c.nBits), 1);
        ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', c.nReg, c.nBit), kDirWrite, v));
        for (uint32_t i = 0; i < 0x200; ++i) {
            // The expected value is worked out from the bit positions alone, without regard to
            // chunks, so it holds for whatever limit the case sets.
            uint16_t want = 0x1234;
            for (int32_t k = 0; k < c.nBits; ++k)
                if (c.nReg + (c.nBit + k) / 16 == i)
                    want = uint16_t(want | 1u << ((c.nBit + k) % 16));
            ASSERT_EQ(want, t.link.holding[i]) << "register " << i;
        }
    }
}

TEST_F(DataIO, BitIndexWriteOfSixteenOnesAtMaxReadLen8) {
    TestDevice t;
    t.Map().MaxReadLen[1] = 8;
    // Register 108 is where the second chunk would land if its 8 bits were added to the address as
    // 8 registers.
    t.link.holding[108] = 0x1234;
    V v(16, 1);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 100, 0), kDirWrite, v));
    // two chunks of 8 bits, both in register 100
    EXPECT_EQ(S({"03 00 64 00 01", "06 00 64 00 FF", "03 00 64 00 01", "06 00 64 FF FF"}),
              t.link.PduHexes());
    EXPECT_EQ(0x1234, t.link.holding[108]);
}

TEST_F(DataIO, NothingToDo) {
    TestDevice t;
    V v(1);
    EXPECT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 0), kDirRead, v, 0));
    EXPECT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 0), kDirWrite, v, -3));
    // An unknown direction with a zero count still succeeds, so the count is looked at before the
    // direction. The empty event list shows that even P0 and B1 are left out.
    EXPECT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 0), 7, v, 0));
    EXPECT_TRUE(t.link.events.empty());
}

TEST_F(DataIO, RefusedRequestsCallNothing) {
    TestDevice t;
    V v(4);
    const uint64_t a = MbAddrToU64(MakeAddr(1, 'W', '4', 0));
    // The address with all 64 bits set is refused even with a count of 0, so this check comes
    // before the early success for an empty block.
    EXPECT_EQ(0, MB_DataIO(&t.dev, 0xFFFFFFFF, 0xFFFFFFFF, kDirRead, v.data(), 0, 0));
    EXPECT_EQ(0, MB_DataIO(&t.dev, 0xFFFFFFFF, 0xFFFFFFFF, kDirRead, v.data(), 4, 0));
    EXPECT_EQ(0, MB_DataIO(nullptr, MbAddrLowWord(a), MbAddrHighWord(a), kDirRead, v.data(), 4, 0));
    EXPECT_EQ(0, MB_DataIO(&t.dev, MbAddrLowWord(a), MbAddrHighWord(a), kDirRead, nullptr, 4, 0));
    t.dev.bInited = 0;
    EXPECT_EQ(0, MB_DataIO(&t.dev, MbAddrLowWord(a), MbAddrHighWord(a), kDirRead, v.data(), 4, 0));
    EXPECT_TRUE(t.link.events.empty());
    // one 0xFF word alone is an address
    t.dev.bInited = 1;
    // The zero count ends the call successfully once the address has been accepted, so nothing is
    // sent to it.
    EXPECT_EQ(1, MB_DataIO(&t.dev, MbAddrLowWord(a), 0xFFFFFFFF, kDirRead, v.data(), 0, 0));
}

TEST_F(DataIO, OtherDirection) {
    TestDevice t;
    V v(1);
    // With something to transfer, an unknown direction fails after B1, and B0 must still follow.
    EXPECT_EQ(0, Io(t, MakeAddr(1, 'W', '4', 0), 2, v));
    EXPECT_EQ("P0 B1 B0", t.link.EventString());
    EXPECT_TRUE(t.link.sent.empty());
}

TEST_F(DataIO, FailingSecondReadChunk) {
    TestDevice t;
    for (uint32_t i = 0; i < 300; ++i)
        t.link.holding[i] = uint16_t(i + 1);
    // A default action lets the request be served as usual; it is queued so that the silence falls
    // on the second chunk.
    t.link.Then(LinkAction{});
    t.link.ThenSilent();
    V v(300, 0xBEEF);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, Io(t, MakeAddr(1, 'W', '4', 0), kDirRead, v));
    // The text is expected without a line end.
    EXPECT_EQ("[1095] [MB_DataIO] ReadRegs Err", testing::internal::GetCapturedStdout());
    EXPECT_EQ(2u, t.link.sent.size());
    // A failed read keeps what earlier chunks delivered and leaves the rest of the caller's array
    // untouched. The third chunk is not requested.
    for (uint32_t i = 0; i < 127; ++i)
        ASSERT_EQ(i + 1, v[i]);
    for (uint32_t i = 127; i < 300; ++i)
        ASSERT_EQ(0xBEEF, v[i]);
    // R263 is logged for the silent answer too: the number is the length asked for, not the length
    // received.
    EXPECT_EQ("P0 B1 S12 R263 S12 R263 B0", t.link.EventString());
}

TEST_F(DataIO, FailingSecondWriteChunkPrintsNothing) {
    TestDevice t;
    t.link.Then(LinkAction{}); // the first chunk of 2040 coils: 1968 + 72
    t.link.Then(LinkAction{});
    t.link.ThenSilent();
    V v(3000, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, Io(t, MakeAddr(1, 'X', 'F', 0), kDirWrite, v));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // 3000 coils make chunks of 2040 and 960. The silence hits the third request, so coils up to
    // 2039 are written and coil 2040 is not.
    EXPECT_EQ(S({"0:1968", "1968:72", "2040:960"}), Chunks(t.link));
    EXPECT_EQ(1, t.link.coils[2039]);
    EXPECT_EQ(0, t.link.coils[2040]);
    EXPECT_EQ('0', t.link.EventString().back());
}

TEST_F(DataIO, RefusedChunkIsAFailedChunk) {
    TestDevice t;
    V v(4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, Io(t, MakeAddr(1, 'W', '5', 0), kDirRead, v));
    EXPECT_EQ("[1095] [MB_DataIO] ReadRegs Err", testing::internal::GetCapturedStdout());
    // The word read of area '5' is turned down before anything is sent, yet it ends with the same
    // message and result as a chunk that failed on the wire.
    EXPECT_EQ("P0 B1 B0", t.link.EventString());
}

TEST_F(DataIO, AddressWrapsAt24Bits) {
    TestDevice t;
    // A limit of 2 splits the three words so that the address has to advance past the top:
    // 0xFFFFFF + 2 = 0x1000001, which is 1 in 24 bits. The request itself carries the low 16 bits.
    t.Map().MaxReadLen[1] = 2;
    // the first chunk at 0xFFFFFF sends 0xFFFF; its answer given as bytes
    t.link.ThenRaw({0, 0, 0, 0, 0, 7, 1, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78}, true);
    t.link.holding[1] = 0x9ABC;
    V v(3);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 0xFFFFFF), kDirRead, v));
    EXPECT_EQ(S({"65535:2", "1:1"}), Chunks(t.link)); // highest 24-bit address + 2 gives 1
    EXPECT_EQ(V({0x1234, 0x5678, 0x9ABC}), v);
}

TEST_F(DataIO, ZeroMaxReadLenMovesOneUnit) {
    TestDevice t;
    t.Map().MaxReadLen[1] = 0;
    V v(3);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 10), kDirRead, v));
    // A limit of 0 counts as 1; a chunk of zero units would not move the transfer forward.
    EXPECT_EQ(S({"10:1", "11:1", "12:1"}), Chunks(t.link));
    t.link.ClearLog();
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 10), kDirWrite, v));
    EXPECT_EQ(3u, t.link.sent.size());
}

TEST_F(DataIO, StationLimits) {
    TestDevice t;
    t.Map().MaxReadLen[0] = 3;
    t.Map().MaxReadLen[254] = 5;
    V v(12);
    ASSERT_EQ(1, Io(t, MakeAddr(0, 'W', '4', 0), kDirRead, v));
    // Station 0 has its own table entry: 12 words at 3 per chunk make 4 requests.
    EXPECT_EQ(4u, t.link.sent.size());
    t.link.ClearLog();
    ASSERT_EQ(1, Io(t, MakeAddr(255, 'W', '4', 0), kDirRead, v));
    EXPECT_EQ(S({"0:5", "5:5", "10:2"}), Chunks(t.link)); // station 254's limit
    // Byte 6 of the frame is the unit identifier. It stays 255; just the table lookup falls back
    // to entry 254.
    EXPECT_EQ(255, t.link.sent[0][6]);
    const MbAddr a = MakeAddr(255, 'W', '4', 0);
    EXPECT_EQ(5, GetChunkLen(&t.dev, &a, 100, kDirRead));
}

TEST_F(DataIO, ExchangedFormsChunkWholePairs) {
    TestDevice t;
    for (uint32_t i = 0; i < 300; ++i)
        t.link.holding[i] = uint16_t(i);
    V v(300);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', 'R', 0), kDirRead, v));
    // In this area host word i is register i ^ 1, so a chunk must not cut a pair. The limit of 127
    // is therefore rounded down to 126, and 300 = 126 + 126 + 48.
    EXPECT_EQ(S({"0:126", "126:126", "252:48"}), Chunks(t.link));
    for (uint32_t i = 0; i < 300; ++i)
        ASSERT_EQ(i ^ 1, v[i]) << i;
    t.link.ClearLog();
    // A limit of 1 can't hold a pair and is raised to 2. Registers 32 and 33 then arrive as 0x21,
    // 0x20.
    t.Map().MaxReadLen[1] = 1;
    V w(4);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'D', 'H', 0x20), kDirRead, w));
    EXPECT_EQ(S({"32:2", "34:2"}), Chunks(t.link));
    EXPECT_EQ(V({0x21, 0x20, 0x23, 0x22}), w);
}

TEST_F(DataIO, GetChunkLenLimits) {
    TestDevice t;
    const MbAddr x = MakeAddr(1, 'X', '4', 0);
    const MbAddr w = MakeAddr(1, 'W', '4', 0);
    const MbAddr c = MakeAddr(1, 'X', '0', 0);
    // Coils go by the limit of 2040 bits, not by the station's MaxReadLen in words.
    EXPECT_EQ(2040, GetChunkLen(&t.dev, &c, 5000, kDirRead));
    EXPECT_EQ(7, GetChunkLen(&t.dev, &x, 7, kDirRead));
    // bits inside registers: as many as one request's registers hold from the first bit
    EXPECT_EQ(2032, GetChunkLen(&t.dev, &x, 5000, kDirRead));
    const MbAddr x5 = MakeAddr(1, 'X', '4', 5);
    // Starting at bit 5 loses the five bits before it: 127 * 16 - 5 = 2027.
    EXPECT_EQ(2027, GetChunkLen(&t.dev, &x5, 5000, kDirWrite));
    const MbAddr xr = MakeAddr(1, 'X', 'R', 16 + 5); // host word 1: pairs from word 0
    // A request takes at most 126 registers, 63 pairs, and has to begin at word 0. That leaves
    // words 1 to 125, less the 5 bits skipped in word 1.
    EXPECT_EQ(125 * 16 - 5, GetChunkLen(&t.dev, &xr, 5000, kDirRead));
    EXPECT_EQ(127, GetChunkLen(&t.dev, &w, 5000, kDirRead));
    t.Map().MaxReadLen[1] = 255;
    EXPECT_EQ(255, GetChunkLen(&t.dev, &w, 5000, kDirRead));
    const MbAddr r = MakeAddr(1, 'W', 'R', 0);
    // 255 is odd and is rounded down to 127 whole pairs. From word 1 the same 254 registers begin
    // at word 0, which leaves 253 words to deliver.
    EXPECT_EQ(254, GetChunkLen(&t.dev, &r, 5000, kDirRead));
    EXPECT_EQ(3, GetChunkLen(&t.dev, &r, 3, kDirRead)); // the last chunk takes the rest
    const MbAddr r1 = MakeAddr(1, 'W', 'R', 1);
    EXPECT_EQ(253, GetChunkLen(&t.dev, &r1, 5000, kDirWrite)); // one word less at an odd start
    // a bit-index write counts bits: the limit itself, not pairs
    const MbAddr rb = MakeAddr(1, 'W', 'R', 1, 3);
    EXPECT_EQ(255, GetChunkLen(&t.dev, &rb, 5000, kDirWrite));
    EXPECT_EQ(253, GetChunkLen(&t.dev, &rb, 5000, kDirRead)); // a read counts words
    t.Map().MaxReadLen[1] = 1;
    EXPECT_EQ(2, GetChunkLen(&t.dev, &r, 5000, kDirRead)); // at least one pair
    // From an odd word the single pair holds one wanted word, its second.
    EXPECT_EQ(1, GetChunkLen(&t.dev, &r1, 5000, kDirRead));
    EXPECT_EQ(1, GetChunkLen(&t.dev, &rb, 5000, kDirWrite));
}

// Calls the two functions directly, without MB_DataIO's chunking. 'X' counts single coils, so
// address 0x20 is coil 0x20. 'B' counts words of 16 coils, so address 2 is the same coil and two
// words are 0x20 coils, written with 4 data bytes.
TEST_F(DataIO, ReadRegsAndWriteRegsDispatchOnTheAccessLetter) {
    TestDevice t;
    V v(2);
    const MbAddr x = MakeAddr(1, 'X', '0', 0x20);
    ASSERT_EQ(1, ReadRegs(&t.dev, &x, v.data(), 2));
    ASSERT_EQ(1, WriteRegs(&t.dev, &x, v.data(), 2));
    const MbAddr w = MakeAddr(1, 'B', '0', 2);
    ASSERT_EQ(1, ReadRegs(&t.dev, &w, v.data(), 2));
    ASSERT_EQ(1, WriteRegs(&t.dev, &w, v.data(), 2));
    EXPECT_EQ(S({"01 00 20 00 02", "0F 00 20 00 02 01 00", "01 00 20 00 20",
                 "0F 00 20 00 20 04 00 00 00 00"}),
              t.link.PduHexes());
}

} // namespace

// ---- Pipelined reads (MaxPending) -------------------------------------------------------------

namespace {

// Has to match the driver's output byte for byte, line end included, because the tests compare the
// whole captured text.
constexpr const char* kWindowsOffLostLine =
    "[1096] [MB_DataIO] read windows off for this link: answers were lost on the way\r\n";

// A device with 1000 registers of known values and the given MaxPending.
struct PipeDevice {
    explicit PipeDevice(uint8_t nPending, int32_t nAttempts = 1) : t(nAttempts) {
        t.Options().nMaxPending = nPending;
        // 125 registers per chunk turn a read of 1000 into exactly 8 requests, one full window at
        // MaxPending 8. The 1200 registers filled below leave room for reads that start above 0.
        t.Map().MaxReadLen[1] = 125;
        for (uint32_t i = 0; i < 1200; ++i)
            t.link.holding[i] = uint16_t(0x5000 + i);
    }
    TestDevice t;
};

bool HoldsTheRegisters(const V& v, uint32_t nFirst) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != uint16_t(0x5000 + nFirst + i))
            return false;
    return true;
}

// The sends and receives in order: "S" a send, "R" a receive.
std::string SendsAndAnswers(const ScriptedLink& l) {
    // Other kinds of event are dropped, so the string shows just how requests and answers
    // interleave.
    std::string s;
    for (const LinkEvent& e : l.events)
        if (e.kind == LinkEvent::Send)
            s += 'S';
        else if (e.kind == LinkEvent::Recv)
            s += 'R';
    return s;
}

} // namespace

TEST_F(DataIO, PipelinedReadSendsTheWindowBeforeTheFirstAnswer) {
    PipeDevice d(8);
    V v(1000);
    ASSERT_EQ(1, Io(d.t, MakeAddr(1, 'W', '4', 0), kDirRead, v));
    EXPECT_TRUE(HoldsTheRegisters(v, 0));
    EXPECT_EQ("SSSSSSSSRRRRRRRR", SendsAndAnswers(d.t.link));
    EXPECT_EQ(
        S({"0:125", "125:125", "250:125", "375:125", "500:125", "625:125", "750:125", "875:125"}),
        Chunks(d.t.link));
    // Identifiers rise by one per request; the cast lets the sequence pass from 0xFFFF to 0.
    for (size_t i = 1; i < d.t.link.sent.size(); ++i)
        EXPECT_EQ(uint16_t(d.t.link.TransIdOf(i - 1) + 1), d.t.link.TransIdOf(i));
    EXPECT_EQ(0, d.t.CommErr());
    // a window is as wide as MaxPending: 1000 registers in windows of 3, 3 and 2
    PipeDevice e(3);
    ASSERT_EQ(1, Io(e.t, MakeAddr(1, 'W', '4', 0), kDirRead, v));
    EXPECT_TRUE(HoldsTheRegisters(v, 0));
    EXPECT_EQ("SSSRRRSSSRRRSSRR", SendsAndAnswers(e.t.link));
}

TEST_F(DataIO, MaxPendingOneSendsTodaysFrames) {
    // the same frames, one at a time, each answer taken whole
    PipeDevice one(1);
    PipeDevice eight(8);
    // The starts are chosen off the even boundaries: an odd word of a register pair, coil 5, and
    // bit 17, which is bit 1 of register 1.
    const struct {
        MbAddr addr;
        int32_t nCount;
    } reads[] = {{MakeAddr(1, 'W', '4', 3), 1000},
                 {MakeAddr(1, 'W', 'R', 7), 301},
                 {MakeAddr(1, 'X', '0', 5), 5000},
                 {MakeAddr(1, 'W', '0', 5), 300},
                 {MakeAddr(1, 'X', '4', 17), 4100}};
    for (const auto& r : reads) {
        SCOPED_TRACE(std::string(1, r.addr.cAccess) + r.addr.cMbArea);
        // The two arrays start with different fill values, so an element neither read delivers
        // makes them unequal.
        V a(size_t(r.nCount), 1), b(size_t(r.nCount), 2);
        // The identifier counter is shared by both devices. Setting it back before each read is
        // what makes the sent frames comparable byte for byte.
        g_nTransId = 0x300;
        ASSERT_EQ(1, Io(one.t, r.addr, kDirRead, a));
        g_nTransId = 0x300;
        ASSERT_EQ(1, Io(eight.t, r.addr, kDirRead, b));
        EXPECT_EQ(a, b);
        EXPECT_EQ(one.t.link.sent, eight.t.link.sent) << "byte for byte, identifiers included";
        std::string sr;
        for (size_t i = 0; i < one.t.link.sent.size(); ++i)
            sr += "SR";
        EXPECT_EQ(sr, SendsAndAnswers(one.t.link)) << "one receive per answer";
        one.t.link.ClearLog();
        eight.t.link.ClearLog();
    }
    // one chunk: no window, today's exchange
    V v(100);
    // 100 registers fit in one chunk of 125, and the answer takes 9 + 2 * 100 = 209 bytes.
    ASSERT_EQ(1, Io(eight.t, MakeAddr(1, 'W', '4', 0), kDirRead, v));
    EXPECT_EQ("P0 B1 S12 R209 B0", eight.t.link.EventString());
    // writes are never pipelined
    eight.t.link.ClearLog();
    V w(1000, 7);
    ASSERT_EQ(1, Io(eight.t, MakeAddr(1, 'W', '4', 0), kDirWrite, w));
    std::string sr;
    for (size_t i = 0; i < eight.t.link.sent.size(); ++i)
        sr += "SR";
    EXPECT_EQ(sr, SendsAndAnswers(eight.t.link));
}

TEST_F(DataIO, PipelinedReadFailuresComeOutAsWithoutTheWindow) {
    // each fault hits the third request; the outcome must be that of the same read made one
    // chunk at a time with the same fault on the same chunk
    struct Case {
        const char* what;
        int32_t nAttempts;
        LinkAction fault;
        bool bLost; // the window lost the answer that the request alone then got
    };
    LinkAction silent;
    silent.kind = LinkAction::Silent;
    LinkAction exc;
    exc.kind = LinkAction::Exception;
    exc.nCode = 4;
    LinkAction shortAns;
    shortAns.kind = LinkAction::Short;
    shortAns.nBytes = 100;
    LinkAction late;
    late.kind = LinkAction::Late;
    LinkAction badCount;
    badCount.kind = LinkAction::NoEcho;
    // Offset 8 counts from the start of the frame: 7 header bytes, the function code, then this
    // byte.
    badCount.nIndex = 8; // the byte count
    badCount.nCode = 0x10;
    const Case cases[] = {
        {"silent, 1 attempt", 1, silent, true},
        {"silent, 2 attempts", 2, silent, true},
        {"exception, 1", 1, exc, false},
        {"exception, 3", 3, exc, false},
        {"short, 2", 2, shortAns, true},
        {"late, 2", 2, late, false}, // in a window the late answer still comes in order
        {"byte count, 2", 2, badCount, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PipeDevice one(1, c.nAttempts);
        PipeDevice eight(8, c.nAttempts);
        // Both devices get the same script: two served requests, then the fault on the third, the
        // chunk that starts at register 250.
        for (PipeDevice* d : {&one, &eight}) {
            d->t.link.Then(LinkAction{});
            d->t.link.Then(LinkAction{});
            d->t.link.Then(c.fault);
        }
        V a(1000, 0xBEEF), b(1000, 0xBEEF);
        testing::internal::CaptureStdout();
        const int32_t ra = Io(one.t, MakeAddr(1, 'W', '4', 0), kDirRead, a);
        const std::string outOne = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        const int32_t rb = Io(eight.t, MakeAddr(1, 'W', '4', 0), kDirRead, b);
        const std::string outEight = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ra, rb);
        // When the third chunk fails for good, the one-at-a-time read has delivered 250 values and
        // left 750 at 0xBEEF. The window must do the same, although its later requests were
        // already sent and may have been answered.
        EXPECT_EQ(a, b);
        EXPECT_EQ(one.t.CommErr(), eight.t.CommErr());
        EXPECT_EQ(ra ? "" : "[1095] [MB_DataIO] ReadRegs Err", outOne);
        // The notice about the windows comes first, followed by whatever the one-at-a-time read
        // printed.
        EXPECT_EQ(std::string(c.bLost ? kWindowsOffLostLine : "") + outOne, outEight);
        // and the link is in step for the next read
        V n(1000);
        // Starting at 100 makes the expected values differ from those of the first read, so a
        // leftover answer taken for a new one would be caught.
        ASSERT_EQ(1, Io(eight.t, MakeAddr(1, 'W', '4', 100), kDirRead, n));
        EXPECT_TRUE(HoldsTheRegisters(n, 100));
    }
}

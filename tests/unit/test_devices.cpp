// The devices of the field through the scripted link: reads beyond the protocol's maxima that
// the device refuses, the multiple writes only (MultipleWrites), the pause before each request
// (RequestGap), busy answers asked again (BusyRetries, BusyWait) and double words high word
// first (the letters of WordOrder="HighFirst"). Each with the request bytes with and without
// it, the device's memory after, and the order of events on the link's clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "host/messages.h"
#include "modbus/areas.h"
#include "modbus/modbus.h"
#include "tests/support/scripted_link.h"

namespace {

using B = std::vector<uint8_t>;
using V = std::vector<uint16_t>;
using S = std::vector<std::string>;

class Devices : public ::testing::Test {
  protected:
    void SetUp() override { g_bDeltaAS300 = 0; }
    void TearDown() override { g_bDeltaAS300 = 0; }
};

int32_t Io(TestDevice& t, const MbAddr& a, int32_t nDir, V& v) {
    const uint64_t n = MbAddrToU64(a);
    return MB_DataIO(&t.dev, MbAddrLowWord(n), MbAddrHighWord(n), nDir, v.data(), int32_t(v.size()),
                     0);
}

// The same, with what the driver printed.
int32_t IoCapturing(TestDevice& t, const MbAddr& a, int32_t nDir, V& v, std::string* pOut) {
    testing::internal::CaptureStdout();
    const int32_t r = Io(t, a, nDir, v);
    *pOut = testing::internal::GetCapturedStdout();
    return r;
}

// Function code, address and quantity (or value) of every request, "03 0:125".
S Requests(const ScriptedLink& l) {
    S s;
    char a[32];
    for (size_t i = 0; i < l.sent.size(); ++i) {
        const B p = l.PduOf(i);
        std::snprintf(a, sizeof(a), "%02X %u:%u", p[0], unsigned(p[1] << 8 | p[2]),
                      unsigned(p[3] << 8 | p[4]));
        s.push_back(a);
    }
    return s;
}

std::string Message1098() {
    char s[160];
    std::snprintf(s, sizeof(s), kFmtProtocolMaxima, kMsgProtocolMaxima, kMsgDataIoRoutine);
    return s;
}

// ---- Reads beyond the protocol's maxima ---------------------------------------------------

TEST_F(Devices, AReadRefusedBeyondTheMaximaIsReadAgainWithinThemUntilTheLinkIsReopened) {
    TestDevice t(3);
    t.link.bEnforceLimits = true; // a device that keeps to the protocol: exception 3 above 125
    for (uint32_t i = 0; i < 300; ++i)
        t.link.holding[i] = uint16_t(0x5000 + i);
    V v(300, 0xEEEE);
    std::string out;
    ASSERT_EQ(1, IoCapturing(t, MakeAddr(1, 'W', '4', 0), kDirRead, v, &out));
    // the refused request goes out once, whatever the attempts; then the same units in 125s
    EXPECT_EQ(S({"03 0:127", "03 0:125", "03 125:125", "03 250:50"}), Requests(t.link));
    EXPECT_EQ(B({3, 0, 0, 0}), t.link.answerExceptions);
    for (uint32_t i = 0; i < 300; ++i)
        ASSERT_EQ(0x5000 + i, v[i]) << i;
    EXPECT_EQ(0, t.CommErr());
    EXPECT_EQ(Message1098(), out);

    // The next read of the link is cut at once, and nothing is said again.
    t.link.ClearLog();
    ASSERT_EQ(1, IoCapturing(t, MakeAddr(1, 'W', '4', 0), kDirRead, v, &out));
    EXPECT_EQ(S({"03 0:125", "03 125:125", "03 250:50"}), Requests(t.link));
    EXPECT_EQ("", out);
    // Writes are cut as before: they keep to the protocol's write limits anyway.
    t.link.ClearLog();
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 0), kDirWrite, v));
    EXPECT_EQ(S({"10 0:123", "10 123:4", "10 127:123", "10 250:4", "10 254:46"}), Requests(t.link));

    // A reopened link starts again from the station's limit.
    ASSERT_EQ(1, MB_Close(&t.dev, 0, 0));
    ASSERT_EQ(1, MB_Open(&t.dev, 0, 0));
    t.link.ClearLog();
    ASSERT_EQ(1, IoCapturing(t, MakeAddr(1, 'W', '4', 0), kDirRead, v, &out));
    EXPECT_EQ("03 0:127", Requests(t.link).at(0));
    EXPECT_EQ(Message1098(), out);
}

TEST_F(Devices, ADeviceThatTakesTheLargerRequestSeesTodaysFrames) {
    TestDevice t(3);
    V v(300);
    std::string out;
    ASSERT_EQ(1, IoCapturing(t, MakeAddr(1, 'W', '4', 0), kDirRead, v, &out));
    EXPECT_EQ(S({"03 0:127", "03 127:127", "03 254:46"}), Requests(t.link));
    EXPECT_EQ("P0 B1 S12 R263 S12 R263 S12 R101 B0", t.link.EventString());
    EXPECT_EQ("", out);
}

// Each kind of read beyond the maxima: the units the chunks carry and the values delivered.
TEST_F(Devices, EveryKindOfReadIsCutAtTheMaxima) {
    const struct {
        const char* what;
        char cAccess, cArea;
        uint32_t nAddr;
        int32_t nCount;
        uint8_t nMaxPending;
        S expected; // after the refused first request
    } cases[] = {
        {"coils", 'X', '0', 0, 4080, 1, {"01 0:2000", "01 2000:2000", "01 4000:80"}},
        {"discrete inputs", 'X', '1', 8, 2040, 1, {"02 8:2000", "02 2008:40"}},
        {"coils as words", 'W', '0', 0, 200, 1, {"01 0:2000", "01 2000:1200"}},
        {"bits in holding registers", 'X', '4', 0, 2032, 1, {"03 0:125", "03 125:2"}},
        {"input registers", 'W', '3', 1, 200, 1, {"04 1:125", "04 126:75"}},
        {"register pairs from an odd word", 'W', 'R', 1, 200, 1, {"03 0:124", "03 124:78"}},
        {"holding registers, four under way",
         'W',
         '4',
         0,
         600,
         4,
         {"03 0:125", "03 125:125", "03 250:125", "03 375:125", "03 500:100"}},
    };
    for (const auto& c : cases) {
        TestDevice t(2);
        t.link.bEnforceLimits = true;
        t.Options().nMaxPending = c.nMaxPending;
        for (uint32_t i = 0; i < ScriptedLink::kTableSize; ++i) {
            t.link.holding[i] = uint16_t(i * 7);
            t.link.input[i] = uint16_t(i * 5);
            t.link.coils[i] = uint8_t(i % 3 == 0);
            t.link.discreteInputs[i] = uint8_t(i % 5 == 0);
        }
        V v(size_t(c.nCount), 0xEEEE);
        std::string out;
        ASSERT_EQ(1, IoCapturing(t, MakeAddr(1, c.cAccess, c.cArea, c.nAddr), kDirRead, v, &out))
            << c.what;
        S got = Requests(t.link);
        // the refused requests (one, or a window of them) ahead of the ones within the maxima
        while (!got.empty() && t.link.answerExceptions.front() == 3) {
            got.erase(got.begin());
            t.link.answerExceptions.erase(t.link.answerExceptions.begin());
        }
        EXPECT_EQ(c.expected, got) << c.what;
        EXPECT_EQ(Message1098(), out) << c.what;
        for (size_t i = 0; i < v.size(); ++i) {
            const uint32_t a = c.nAddr + uint32_t(i);
            uint16_t want = 0;
            if (c.cAccess == 'X' && c.cArea == '0')
                want = t.link.coils[a];
            else if (c.cAccess == 'X' && c.cArea == '1')
                want = t.link.discreteInputs[a];
            else if (c.cAccess == 'X')
                want = uint16_t(t.link.holding[a / 16] >> (a % 16) & 1);
            else if (c.cArea == '0')
                for (uint32_t k = 0; k < 16; ++k)
                    want = uint16_t(want | t.link.coils[16 * a + k] << k);
            else if (c.cArea == '3')
                want = t.link.input[a];
            else if (c.cArea == 'R')
                want = t.link.holding[a ^ 1];
            else
                want = t.link.holding[a];
            ASSERT_EQ(want, v[i]) << c.what << " value " << i;
        }
    }
}

TEST_F(Devices, AnExceptionThreeWithinTheMaximaIsAsToday) {
    // a read within the maxima that the device refuses: every attempt, then the chunk fails
    TestDevice t(3);
    for (int i = 0; i < 3; ++i)
        t.link.ThenException(3);
    V v(10, 0xEEEE);
    std::string out;
    EXPECT_EQ(0, IoCapturing(t, MakeAddr(1, 'W', '4', 0), kDirRead, v, &out));
    EXPECT_EQ(S({"03 0:10", "03 0:10", "03 0:10"}), Requests(t.link));
    EXPECT_EQ(V(10, 0xEEEE), v);
    EXPECT_EQ(std::string::npos, out.find("1098"));
    // beyond the maxima another exception is not learned from either
    TestDevice u(2);
    u.link.ThenException(2);
    u.link.ThenException(2);
    V w(127);
    EXPECT_EQ(0, IoCapturing(u, MakeAddr(1, 'W', '4', 0), kDirRead, w, &out));
    EXPECT_EQ(S({"03 0:127", "03 0:127"}), Requests(u.link));
    EXPECT_EQ(0, u.block.ext.link.bProtocolMaxima);
}

// ---- MultipleWrites -----------------------------------------------------------------------

// Each write that sends function 5 or 6 today: its requests without the option and with it,
// and the device's memory after both.
TEST_F(Devices, MultipleWritesSendsFifteenAndSixteenWithQuantityOne) {
    const struct {
        const char* what;
        char cAccess, cArea;
        uint32_t nAddr;
        uint8_t nBit;
        uint16_t nValue;
        bool bMaskWrite;
        S without, with;
    } cases[] = {
        {"one coil", 'X', '0', 9, kNoBit, 1, false, {"05 9:65280"}, {"0F 9:1"}},
        {"one register", 'W', '4', 100, kNoBit, 0xBEEF, false, {"06 100:48879"}, {"10 100:1"}},
        {"one word of a register pair",
         'W',
         'R',
         101,
         kNoBit,
         0xBEEF,
         false,
         {"06 100:48879"},
         {"10 100:1"}},
        {"one bit by a word tag with a bit index",
         'W',
         '4',
         100,
         3,
         1,
         false,
         {"03 100:1", "06 100:45064"},
         {"03 100:1", "10 100:1"}},
        {"one bit by a bit tag",
         'X',
         '4',
         100 * 16 + 3,
         kNoBit,
         1,
         false,
         {"03 100:1", "03 100:1", "06 100:45064"},
         {"03 100:1", "03 100:1", "10 100:1"}},
        {"one half of a high-first double word",
         'D',
         HighFirstRelReg('4'),
         101,
         kNoBit,
         0xBEEF,
         false,
         {"06 100:48879"},
         {"10 100:1"}},
        {"one bit with MaskWrite too: function 22 as before",
         'W',
         '4',
         100,
         3,
         1,
         true,
         {"16 100:65527"},
         {"16 100:65527"}},
    };
    for (const auto& c : cases) {
        for (const bool bMultiple : {false, true}) {
            TestDevice t;
            t.link.holding[100] = 0xB000;
            t.link.holding[101] = 0x1111;
            t.Options().bMultipleWrites = bMultiple ? 1 : 0;
            t.Options().bMaskWrite = c.bMaskWrite ? 1 : 0;
            V v = {c.nValue};
            ASSERT_EQ(1, Io(t, MakeAddr(1, c.cAccess, c.cArea, c.nAddr, c.nBit), kDirWrite, v))
                << c.what << (bMultiple ? " (multiple)" : "");
            EXPECT_EQ(bMultiple ? c.with : c.without, Requests(t.link))
                << c.what << (bMultiple ? " (multiple)" : "");
            if (c.cAccess == 'X' && c.cArea == '0') {
                EXPECT_EQ(1, t.link.coils[9]) << c.what;
                EXPECT_EQ(0, t.link.coils[10]) << c.what;
            } else if (c.nBit != kNoBit || c.cAccess == 'X') {
                EXPECT_EQ(0xB008, t.link.holding[100]) << c.what;
            } else {
                EXPECT_EQ(0xBEEF, t.link.holding[100]) << c.what;
                EXPECT_EQ(0x1111, t.link.holding[101]) << c.what << ": the partner kept";
            }
            EXPECT_EQ(0, t.CommErr()) << c.what;
        }
    }
}

TEST_F(Devices, MultipleWritesChecksTheEchoOfItsOwnFunction) {
    // the echo of function 16 with quantity 1: a wrong address or quantity fails it
    for (const int32_t nIndex : {9, 11}) {
        TestDevice t;
        t.Options().bMultipleWrites = 1;
        LinkAction a;
        a.kind = LinkAction::NoEcho;
        a.nIndex = nIndex;
        a.nCode = 2;
        t.link.Then(a);
        V v = {0x1234};
        EXPECT_EQ(0, Io(t, MakeAddr(1, 'W', '4', 5), kDirWrite, v)) << nIndex;
        EXPECT_EQ(MbCause::Echo, t.block.ext.link.eCause) << nIndex;
    }
    // a device that refuses function 6 refuses the write without the option only
    for (const bool bMultiple : {false, true}) {
        TestDevice t;
        t.Options().bMultipleWrites = bMultiple ? 1 : 0;
        t.link.chooseAction = [](const std::vector<uint8_t>& f, LinkAction* pA) {
            if (f[7] != kFcWriteSingleRegister && f[7] != kFcWriteSingleCoil)
                return false;
            pA->kind = LinkAction::Exception;
            pA->nCode = 1;
            return true;
        };
        V v = {0x4321};
        EXPECT_EQ(bMultiple ? 1 : 0, Io(t, MakeAddr(1, 'W', '4', 5), kDirWrite, v));
        EXPECT_EQ(bMultiple ? 0x4321 : 0, t.link.holding[5]);
        V c = {1};
        EXPECT_EQ(bMultiple ? 1 : 0, Io(t, MakeAddr(1, 'X', '0', 5), kDirWrite, c));
        EXPECT_EQ(bMultiple ? 1 : 0, t.link.coils[5]);
    }
}

// ---- RequestGap ----------------------------------------------------------------------------

TEST_F(Devices, TheGapRunsFromTheEndOfOneExchangeToTheNextRequest) {
    TestDevice t;
    t.Options().nRequestGapMs = 50;
    V v(300);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 0), kDirRead, v));
    // no pause before the device's first request; 50 ms before each one after it
    EXPECT_EQ("P0 B1 S12 R263 W50 S12 R263 W50 S12 R101 B0", t.link.EventString());
    // across calls: time that passed counts toward the gap
    t.link.ClearLog();
    t.link.nowUs += 30000;
    V w(1);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 0), kDirRead, w));
    EXPECT_EQ("P0 B1 W20 S12 R11 B0", t.link.EventString());
    t.link.ClearLog();
    t.link.nowUs += 60000;
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 0), kDirWrite, w));
    EXPECT_EQ("P0 B1 S12 R12 B0", t.link.EventString());
    // an attempt given up ends an exchange too: the gap runs from the end of its time-out
    TestDevice u(2);
    u.Options().nRequestGapMs = 1500;
    u.link.ThenSilent();
    ASSERT_EQ(1, Io(u, MakeAddr(1, 'W', '4', 0), kDirRead, w));
    EXPECT_EQ("P0 B1 S12 R11 W1500 S12 R11 B0", u.link.EventString());
    const std::vector<LinkEvent>& e = u.link.events;
    EXPECT_EQ(e[3].nAtUs + uint64_t(kTestTimeoutMs) * 1000 + 1500000, e[5].nAtUs);
}

TEST_F(Devices, WithAGapReadsGoOneRequestAtATime) {
    TestDevice t;
    t.Options().nMaxPending = 8;
    t.Options().nRequestGapMs = 5;
    V v(300);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 0), kDirRead, v));
    EXPECT_EQ("P0 B1 S12 R263 W5 S12 R263 W5 S12 R101 B0", t.link.EventString());
    // without the gap the same read is one window
    TestDevice u;
    u.Options().nMaxPending = 8;
    ASSERT_EQ(1, Io(u, MakeAddr(1, 'W', '4', 0), kDirRead, v));
    EXPECT_EQ("P0 B1 S12 S12 S12", u.link.EventString().substr(0, 17));
    EXPECT_EQ(std::string::npos, u.link.EventString().find('W'));
}

// ---- BusyRetries and BusyWait ----------------------------------------------------------------

TEST_F(Devices, BusyAnswersAreAskedAgainAfterTheWaitWithoutCountingAsAttempts) {
    const struct {
        const char* what;
        uint8_t nRetries;
        uint16_t nWaitMs;
        int32_t nAttempts;
        std::vector<uint8_t> codes; // the device's answers to the coming sendings, 0: served
        int32_t nResult;
        const char* events;
    } cases[] = {
        {"two busy answers, two retries",
         2,
         100,
         1,
         {6, 5},
         1,
         "P0 B1 S12 R11 W100 S12 R11 W100 S12 R11 B0"},
        {"three busy answers, two retries",
         2,
         100,
         1,
         {6, 6, 6},
         0,
         "P0 B1 S12 R11 W100 S12 R11 W100 S12 R11 B0"},
        {"retries and attempts apart", 1, 40, 2, {6, 6}, 1, "P0 B1 S12 R11 W40 S12 R11 S12 R11 B0"},
        {"retries and attempts all used",
         1,
         40,
         2,
         {6, 6, 5},
         0,
         "P0 B1 S12 R11 W40 S12 R11 S12 R11 B0"},
        {"another exception is no busy one", 3, 100, 2, {4, 4}, 0, "P0 B1 S12 R11 S12 R11 B0"},
        {"no retries: as today", 0, 100, 2, {6, 6}, 0, "P0 B1 S12 R11 S12 R11 B0"},
        {"no wait", 1, 0, 1, {6}, 1, "P0 B1 S12 R11 W0 S12 R11 B0"},
    };
    for (const auto& c : cases) {
        TestDevice t(c.nAttempts);
        t.Options().nBusyRetries = c.nRetries;
        t.Options().nBusyWaitMs = c.nWaitMs;
        for (const uint8_t n : c.codes)
            t.link.ThenException(n);
        t.link.holding[7] = 0x7777;
        V v = {0xEEEE};
        EXPECT_EQ(c.nResult, Io(t, MakeAddr(1, 'W', '4', 7), kDirRead, v)) << c.what;
        EXPECT_EQ(c.events, t.link.EventString()) << c.what;
        EXPECT_EQ(c.nResult ? 0x7777 : 0xEEEE, v[0]) << c.what;
        EXPECT_EQ(c.nResult ? 0 : 1, t.CommErr()) << c.what;
    }
    // a write too
    TestDevice w;
    w.Options().nBusyRetries = 1;
    w.link.ThenException(6);
    V v = {0x1234};
    ASSERT_EQ(1, Io(w, MakeAddr(1, 'W', '4', 7), kDirWrite, v));
    EXPECT_EQ(S({"06 7:4660", "06 7:4660"}), Requests(w.link));
    EXPECT_EQ(0x1234, w.link.holding[7]);
}

TEST_F(Devices, ABusyAnswerInAReadWindowIsAskedAgainAlone) {
    for (const uint8_t nRetries : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
        TestDevice t(1);
        t.Options().nMaxPending = 4;
        t.Options().nBusyRetries = nRetries;
        for (uint32_t i = 0; i < 400; ++i)
            t.link.holding[i] = uint16_t(0x3000 + i);
        // the second chunk is busy twice
        int nBusy = 2;
        t.link.chooseAction = [&](const std::vector<uint8_t>& f, LinkAction* pA) {
            if (f[9] != 127 || nBusy == 0)
                return false;
            --nBusy;
            pA->kind = LinkAction::Exception;
            pA->nCode = 6;
            return true;
        };
        V v(400, 0xEEEE);
        const int32_t r = Io(t, MakeAddr(1, 'W', '4', 0), kDirRead, v);
        EXPECT_EQ(nRetries >= 2 ? 1 : 0, r) << int(nRetries);
        if (r == 1) {
            for (uint32_t i = 0; i < 400; ++i)
                ASSERT_EQ(0x3000 + i, v[i]) << i;
        }
        // the busy chunk was sent once in the window and once per retry
        int32_t nSent = 0;
        for (const std::string& s : Requests(t.link))
            nSent += s == "03 127:127";
        EXPECT_EQ(1 + (nRetries < 2 ? nRetries : 2), nSent) << int(nRetries);
    }
}

// ---- Double words high word first --------------------------------------------------------------

TEST_F(Devices, HighFirstDoubleWordsTakeEachWordFromItsPartner) {
    // a float 21.5 (0x41AC0000) at input registers 40-41, high word first
    TestDevice t;
    t.link.input[40] = 0x41AC;
    t.link.input[41] = 0x0000;
    t.link.input[42] = 0x4049;
    t.link.input[43] = 0x0FDB;
    V v(4);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'D', HighFirstRelReg('3'), 40), kDirRead, v));
    EXPECT_EQ(V({0x0000, 0x41AC, 0x0FDB, 0x4049}), v);
    EXPECT_EQ(S({"04 40:4"}), Requests(t.link));
    // without the word order the same tag reads the registers in order
    t.link.ClearLog();
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'D', '3', 40), kDirRead, v));
    EXPECT_EQ(V({0x41AC, 0x0000, 0x4049, 0x0FDB}), v);
    // an odd start reads the partner word, and only the words named are delivered
    t.link.ClearLog();
    V one(1, 0xEEEE);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'D', HighFirstRelReg('3'), 41), kDirRead, one));
    EXPECT_EQ(V({0x41AC}), one);
    EXPECT_EQ(S({"04 40:2"}), Requests(t.link));
    // holding registers: written high word first, a lone word to its own register
    t.link.ClearLog();
    V d = {0x0000, 0x41AC};
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'D', HighFirstRelReg('4'), 40), kDirWrite, d));
    EXPECT_EQ(S({"10 40:2"}), Requests(t.link));
    EXPECT_EQ(0x41AC, t.link.holding[40]);
    EXPECT_EQ(0x0000, t.link.holding[41]);
    // word tags through such a range (a second area name) stay in order
    t.link.ClearLog();
    V w(2);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', HighFirstRelReg('3'), 40), kDirRead, w));
    EXPECT_EQ(V({0x41AC, 0x0000}), w);
    // the Delta flag leaves them alone
    g_bDeltaAS300 = 1;
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'D', HighFirstRelReg('3'), 40), kDirRead, v));
    EXPECT_EQ(V({0x0000, 0x41AC, 0x0FDB, 0x4049}), v);
}

TEST_F(Devices, HighFirstLettersAreTheRegisterAreasButForThePairs) {
    for (const char c : {'3', '4'}) {
        const AreaFacts* f = AreaOf(c);
        const AreaFacts* h = AreaOf(HighFirstRelReg(c));
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(f->nFcRead, h->nFcRead);
        EXPECT_EQ(f->eBitRead, h->eBitRead);
        EXPECT_EQ(f->eBitWrite, h->eBitWrite);
        EXPECT_EQ(f->eWordRead, h->eWordRead);
        EXPECT_EQ(f->eWordWrite, h->eWordWrite);
        EXPECT_EQ(f->bBitIndexWrites, h->bBitIndexWrites);
        EXPECT_EQ(AreaPairs::HighWordFirst, h->ePairs);
        for (const char a : {'W', 'X', 'B'})
            EXPECT_EQ(WordForm::Plain, WordFormOf(MakeAddr(1, a, HighFirstRelReg(c), 0), true));
        EXPECT_EQ(WordForm::Exchanged, WordFormOf(MakeAddr(1, 'D', HighFirstRelReg(c), 0), true));
    }
    // the letters a map writes are listed without them
    EXPECT_STREQ("0, 1, 3, 4, 5, 6, F, G, H, R", KnownAreaLetters());
}

} // namespace

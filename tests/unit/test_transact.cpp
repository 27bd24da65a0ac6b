// One Modbus TCP exchange: framing, transaction identifiers, attempts, the restored request,
// the communication-error flag, and the skipping of late answers.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <vector>

#include "modbus/modbus.h"
#include "tests/support/scripted_link.h"

namespace {

using B = std::vector<uint8_t>;

// FC 03, 10 registers from 100: the example request of a word read.
const B kReadPdu = {0x03, 0x00, 0x64, 0x00, 0x0A};
constexpr int32_t kReadAnswer = 2 + 2 * 10;

struct Exchange {
    int32_t result;
    B buf;
};

Exchange RunExchange(TestDevice& t, const B& pdu, int32_t nExpect, uint8_t nStation = 1) {
    Exchange x;
    x.buf.assign(kMbIoBufSize, 0xCC);
    std::copy(pdu.begin(), pdu.end(), x.buf.begin());
    x.result =
        MB_Transact(&t.dev, x.buf.data(), int32_t(pdu.size()), x.buf.data(), nExpect, nStation);
    return x;
}

class Transact : public ::testing::Test {
  protected:
    void SetUp() override { g_nTransId = 0x100; }
};

TEST_F(Transact, FrameCarriesTheMbapHeaderAndThePdu) {
    TestDevice t;
    for (int i = 0; i < 10; ++i)
        t.link.holding[100 + i] = uint16_t(0x1000 + i);
    Exchange x = RunExchange(t, kReadPdu, kReadAnswer, 1);
    ASSERT_EQ(1, x.result);
    ASSERT_EQ(1u, t.link.sent.size());
    EXPECT_EQ("01 00 00 00 00 06 01 03 00 64 00 0A", Hex(t.link.sent[0]));
    EXPECT_EQ((std::vector<int32_t>{7 + kReadAnswer}), t.link.recvAsked);
    // The whole answer frame stands in the buffer from byte 0: header, then the PDU.
    EXPECT_EQ("01 00 00 00 00 17 01 03 14 10 00 10 01", Hex(B(x.buf.begin(), x.buf.begin() + 13)));
    EXPECT_EQ(0, t.CommErr());
}

TEST_F(Transact, UnitIdentifierAndLengthFollowTheRequest) {
    TestDevice t;
    const B pdu = {0x06, 0x00, 0x01, 0x12, 0x34};
    RunExchange(t, pdu, 5, 0xF7);
    EXPECT_EQ("00 00 06 F7", Hex(B(t.link.sent[0].begin() + 3, t.link.sent[0].begin() + 7)));

    B big(kMbMaxRequestPdu, 0);
    big[0] = 0x10;
    t.link.ClearLog();
    t.link.ThenSilent();
    RunExchange(t, big, 5);
    ASSERT_EQ(1u, t.link.sent.size());
    EXPECT_EQ(size_t(kMbMaxFrame), t.link.sent[0].size());
    EXPECT_EQ(0, t.link.sent[0][4]);
    EXPECT_EQ(kMbMaxRequestPdu + 1, t.link.sent[0][5]);
}

TEST_F(Transact, RequestsBeyondOneFrameAreRefusedUnsent) {
    TestDevice t;
    B big(kMbMaxRequestPdu + 1, 0x10);
    EXPECT_EQ(0, RunExchange(t, big, 5).result);
    EXPECT_EQ(0, RunExchange(t, B{}, 5).result);
    // an answer longer than any byte count can announce
    EXPECT_EQ(0, RunExchange(t, kReadPdu, kMbMaxAnswerPdu + 1).result);
    EXPECT_TRUE(t.link.sent.empty());
    EXPECT_TRUE(t.link.recvAsked.empty());
    EXPECT_EQ(0, t.CommErr());
}

TEST_F(Transact, IdentifiersWrapBefore0xFFFF) {
    TestDevice t;
    struct Case {
        uint32_t before;
        uint16_t sent, after;
    } cases[] = {
        {0, 0, 1},      {0xFFFD, 0xFFFD, 0xFFFE}, {0xFFFE, 0xFFFE, 0xFFFF},
        {0xFFFF, 0, 1}, {0x12345, 0, 1},
    };
    for (const Case& c : cases) {
        g_nTransId = c.before;
        t.link.ClearLog();
        ASSERT_EQ(1, RunExchange(t, kReadPdu, kReadAnswer).result);
        EXPECT_EQ(c.sent, t.link.TransIdOf(0)) << "counter was " << c.before;
        EXPECT_EQ(c.after, g_nTransId.load());
    }
}

TEST_F(Transact, EveryAttemptTakesTheNextIdentifierAndRestoresTheRequest) {
    TestDevice t(3);
    t.link.ThenSilent(3);
    t.priv.bCommErr = 0;
    Exchange x = RunExchange(t, kReadPdu, kReadAnswer);
    EXPECT_EQ(0, x.result);
    ASSERT_EQ(3u, t.link.sent.size());
    EXPECT_EQ(0x100, t.link.TransIdOf(0));
    EXPECT_EQ(0x101, t.link.TransIdOf(1));
    EXPECT_EQ(0x102, t.link.TransIdOf(2));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Hex(kReadPdu), Hex(t.link.PduOf(i)));
    EXPECT_EQ(1, t.CommErr());
    EXPECT_EQ(Hex(kReadPdu), Hex(B(x.buf.begin(), x.buf.begin() + 5)));
}

TEST_F(Transact, AttemptsBelowOneStillMakeOne) {
    for (int32_t n : {0, -1, 1}) {
        TestDevice t(n);
        t.link.ThenSilent(5);
        EXPECT_EQ(0, RunExchange(t, kReadPdu, kReadAnswer).result);
        EXPECT_EQ(1u, t.link.sent.size()) << "attempts " << n;
    }
}

TEST_F(Transact, ARepeatedAttemptRecoversFromASilentOne) {
    TestDevice t(2);
    t.link.ThenSilent();
    EXPECT_EQ(1, RunExchange(t, kReadPdu, kReadAnswer).result);
    EXPECT_EQ(2u, t.link.sent.size());
    EXPECT_EQ(0, t.CommErr());
}

TEST_F(Transact, AnswerLengthDecides) {
    struct Case {
        int32_t bytes;
        int32_t result;
        uint8_t commErr;
    } cases[] = {
        {7 + kReadAnswer, 1, 0},
        {7 + kReadAnswer - 1, 0, 1},
        {9, 0, 1}, // an exception answer is shorter than any answer with data
        {0, 0, 1},
    };
    for (const Case& c : cases) {
        TestDevice t;
        t.link.ThenShort(c.bytes);
        EXPECT_EQ(c.result, RunExchange(t, kReadPdu, kReadAnswer).result) << c.bytes << " bytes";
        EXPECT_EQ(c.commErr, t.CommErr()) << c.bytes << " bytes";
    }
}

TEST_F(Transact, ExceptionAnswerFailsEveryAttempt) {
    TestDevice t(2);
    t.link.ThenException(2);
    t.link.ThenException(2);
    EXPECT_EQ(0, RunExchange(t, kReadPdu, kReadAnswer).result);
    EXPECT_EQ(2u, t.link.sent.size());
    EXPECT_EQ(1, t.CommErr());
}

TEST_F(Transact, ShortSendIsDecidedByTheReceive) {
    TestDevice t;
    LinkAction a;
    a.nSendResult = 3;
    t.link.Then(a);
    t.priv.bCommErr = 1;
    EXPECT_EQ(1, RunExchange(t, kReadPdu, kReadAnswer).result);
    EXPECT_EQ(0, t.CommErr());
    EXPECT_EQ(1u, t.link.recvAsked.size());
}

TEST_F(Transact, WorksWithoutAPrivateBlock) {
    TestDevice t;
    t.dev.pPrivate = nullptr;
    t.priv.bCommErr = 0x5A;
    EXPECT_EQ(1, RunExchange(t, kReadPdu, kReadAnswer).result);
    t.link.ThenSilent();
    EXPECT_EQ(0, RunExchange(t, kReadPdu, kReadAnswer).result);
    EXPECT_EQ(0x5A, t.priv.bCommErr);
}

TEST_F(Transact, WithoutALinkNothingIsCalled) {
    TestDevice t;
    t.dev.pLink = nullptr;
    EXPECT_EQ(0, RunExchange(t, kReadPdu, kReadAnswer).result);
    EXPECT_EQ(1, t.CommErr());
}

// An answer that comes after its receive gave up must not be taken as the answer of the next
// exchange: the next exchange skips it and takes its own.
TEST_F(Transact, LateAnswerIsNotDeliveredToTheNextExchange) {
    TestDevice t(1);
    for (int i = 0; i < 10; ++i) {
        t.link.holding[100 + i] = uint16_t(0xA000 + i); // what the first request reads
        t.link.holding[200 + i] = uint16_t(0xB000 + i); // what the second request reads
    }
    t.link.ThenLate();
    EXPECT_EQ(0, RunExchange(t, kReadPdu, kReadAnswer).result);
    EXPECT_EQ(1, t.CommErr());

    const B second = {0x03, 0x00, 0xC8, 0x00, 0x0A};
    Exchange x = RunExchange(t, second, kReadAnswer);
    ASSERT_EQ(1, x.result);
    EXPECT_EQ(0, t.CommErr());
    EXPECT_EQ(2u, t.link.recvAsked.size() - 1); // one skipped answer, then its own
    EXPECT_EQ(t.link.TransIdOf(1), uint16_t(x.buf[0] << 8 | x.buf[1]));
    EXPECT_EQ(0xB0, x.buf[9]); // the second request's registers, not the first's
    EXPECT_EQ(0x00, x.buf[10]);

    // and the link stays in step for the exchanges after it
    Exchange y = RunExchange(t, kReadPdu, kReadAnswer);
    ASSERT_EQ(1, y.result);
    EXPECT_EQ(0xA0, y.buf[9]);
    EXPECT_TRUE(t.link.inbound.empty());
}

TEST_F(Transact, LateAnswerOfAnEarlierAttemptIsSkipped) {
    TestDevice t(2);
    t.link.ThenLate(); // attempt 1 is answered only after attempt 2 went out
    Exchange x = RunExchange(t, kReadPdu, kReadAnswer);
    ASSERT_EQ(1, x.result);
    ASSERT_EQ(2u, t.link.sent.size());
    EXPECT_EQ(t.link.TransIdOf(1), uint16_t(x.buf[0] << 8 | x.buf[1]));
}

TEST_F(Transact, UnmatchedAnswersFailTheAttemptAfterBoundedReceives) {
    TestDevice t(2);
    // every request is answered by four frames that carry a foreign identifier
    B foreign = {0x77, 0x77, 0, 0, 0, 23, 1, 0x03, 20};
    foreign.resize(7 + kReadAnswer, 0);
    B burst;
    for (int i = 0; i < 4; ++i)
        burst.insert(burst.end(), foreign.begin(), foreign.end());
    t.link.ThenRaw(burst);
    t.link.ThenRaw(burst);
    EXPECT_EQ(0, RunExchange(t, kReadPdu, kReadAnswer).result);
    EXPECT_EQ(2u, t.link.sent.size());
    // each attempt passes over nAttempts frames and no more; then it empties the backlog, so
    // that the next exchange finds its own answer
    EXPECT_EQ(MbCause::OtherFrames, DeviceLinkState(&t.dev)->eCause);
    EXPECT_EQ(1, t.CommErr());
    EXPECT_TRUE(t.link.inbound.empty());
    EXPECT_EQ(0, DeviceLinkState(&t.dev)->nHeld);
    EXPECT_EQ(1, RunExchange(t, kReadPdu, kReadAnswer).result);
}

B Cat(B a, const B& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A stale frame of another length than the expected answer is skipped by its own MBAP length,
// so the answer behind it is found whole, whether the stale frame was longer or shorter.
TEST_F(Transact, StaleFrameOfAnotherLengthIsSkippedByItsOwnLength) {
    const B kTwoRegs = {0x03, 0x00, 0x64, 0x00, 0x02};
    const B kOwnAnswer = {0x01, 0x00, 0, 0, 0, 7, 1, 0x03, 4, 0x12, 0x34, 0x56, 0x78};
    B longer = {0x77, 0x77, 0, 0, 0, 23, 1, 0x03, 20}; // ten registers of an earlier read
    longer.resize(7 + kReadAnswer, 0xEE);
    const B shorter = {0x77, 0x78, 0, 0, 0, 3, 1, 0x83, 0x02}; // an earlier exception answer
    B largest = {0x77, 0x79, 0, 0, 0, 254, 1, 0x03, 250};      // the largest frame: 260 bytes
    largest.resize(kMbMaxFrame, 0xDD);
    const struct {
        const char* what;
        B stale;
    } cases[] = {{"longer", longer},
                 {"shorter", shorter},
                 {"two stale", Cat(shorter, longer)},
                 {"largest", largest},
                 {"largest and shorter", Cat(largest, shorter)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestDevice t(2);
        g_nTransId = 0x100; // the exchange sends identifier 0x0100
        t.link.ThenRaw(Cat(c.stale, kOwnAnswer));
        Exchange x = RunExchange(t, kTwoRegs, 2 + 2 * 2);
        ASSERT_EQ(1, x.result);
        EXPECT_EQ(1u, t.link.sent.size()) << "found within the first attempt";
        EXPECT_EQ(Hex(kOwnAnswer), Hex(B(x.buf.begin(), x.buf.begin() + 13)));
        EXPECT_TRUE(t.link.inbound.empty()) << "the link is back in step";
        EXPECT_EQ(0, t.CommErr());
    }
}

TEST_F(Transact, ProtocolIdentifierMustBeZero) {
    TestDevice t(1);
    B answer = {0, 0, 0x00, 0x01, 0, 23, 1, 0x03, 20};
    answer.resize(7 + kReadAnswer, 0);
    t.link.ThenRaw(answer, /*bPatchId=*/true);
    EXPECT_EQ(0, RunExchange(t, kReadPdu, kReadAnswer).result);
    EXPECT_EQ(1, t.CommErr());
}

TEST_F(Transact, UnitIdentifierOfTheAnswerIsNotCompared) {
    TestDevice t(1);
    B answer = {0, 0, 0, 0, 0, 23, 0xEE, 0x03, 20};
    answer.resize(7 + kReadAnswer, 0);
    t.link.ThenRaw(answer, /*bPatchId=*/true);
    EXPECT_EQ(1, RunExchange(t, kReadPdu, kReadAnswer, 1).result);
}

} // namespace

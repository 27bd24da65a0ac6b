// Every answer judged by its own frame, on every kind of host link: exceptions never taken for
// values, bytes behind an answer kept for the next receive, short answers never completed by
// the next answer of a read window, a window's faults coming out as one request at a time,
// and an attempt that lasts no longer than the connection's time-out whatever a server sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "modbus/modbus.h"
#include "tests/support/scripted_link.h"

namespace {

using B = std::vector<uint8_t>;
using V = std::vector<uint16_t>;

constexpr uint16_t kCanary = 0xBEEF;

int32_t Io(TestDevice& t, const MbAddr& a, int32_t nDir, V& v) {
    const uint64_t n = MbAddrToU64(a);
    return MB_DataIO(&t.dev, MbAddrLowWord(n), MbAddrHighWord(n), nDir, v.data(), int32_t(v.size()),
                     0);
}

B Cat(B a, const B& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A frame of identifier nId around a PDU.
B FrameOf(uint16_t nId, const B& pdu) {
    B f = {uint8_t(nId >> 8), uint8_t(nId), 0, 0, 0, uint8_t(pdu.size() + 1), 1};
    return Cat(f, pdu);
}

// The sends and receives in order: "S" a send, "R" a receive.
std::string SendsAndReceives(const ScriptedLink& l) {
    std::string s;
    for (const LinkEvent& e : l.events)
        if (e.kind == LinkEvent::Send)
            s += 'S';
        else if (e.kind == LinkEvent::Recv)
            s += 'R';
    return s;
}

// The same with the receives of one exchange merged: "SSSSR" a window of four.
std::string SendsAndAnswers(const ScriptedLink& l) {
    std::string s;
    for (char c : SendsAndReceives(l))
        if (c == 'S' || s.empty() || s.back() != 'R')
            s += c;
    return s;
}

// Registers 0x5000 + i in the first 1200 holding registers.
void FillHolding(ScriptedLink& l) {
    for (uint32_t i = 0; i < 1200; ++i)
        l.holding[i] = uint16_t(0x5000 + i);
}

bool HoldsTheRegisters(const V& v, uint32_t nFirst) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != uint16_t(0x5000 + nFirst + i))
            return false;
    return true;
}

class Answers : public ::testing::TestWithParam<LinkModel> {
  protected:
    void SetUp() override { g_bDeltaAS300 = 0; }
};

std::string ModelName(const testing::TestParamInfo<LinkModel>& i) {
    return LinkModelName(i.param);
}

// An exception answer whose code equals the byte count of the answer asked for, followed in
// the same stream by more bytes, is an exception: never values.
TEST_P(Answers, AnExceptionFollowedByBytesIsNeverTakenForValues) {
    struct Case {
        char cAccess;
        char cArea;
        int32_t nCount;
        uint8_t nCode; // = the byte count of the answer asked for
    };
    const Case cases[] = {{'W', '4', 1, 0x02}, {'W', '4', 2, 0x04}, {'W', '3', 3, 0x06},
                          {'W', '4', 5, 0x0A}, {'X', '0', 1, 0x01}, {'X', '0', 16, 0x02},
                          {'X', '1', 32, 0x04}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.cArea) + " x" + std::to_string(c.nCount));
        TestDevice t(1, GetParam());
        FillHolding(t.link);
        const MbAddr a = MakeAddr(1, c.cAccess, c.cArea, 100);
        const uint8_t fc = c.cArea == '0'   ? 0x01
                           : c.cArea == '1' ? 0x02
                           : c.cArea == '3' ? 0x04
                                            : 0x03;
        // the device sends its exception twice
        g_nTransId = 0x0584;
        const B exc = FrameOf(0x0584, {uint8_t(fc | 0x80), c.nCode});
        t.link.ThenRaw(Cat(exc, exc));
        V v(size_t(c.nCount), kCanary);
        EXPECT_EQ(0, Io(t, a, kDirRead, v));
        EXPECT_EQ(V(size_t(c.nCount), kCanary), v) << "nothing delivered";
        EXPECT_EQ(1, t.CommErr());
        EXPECT_EQ(MbCause::Exception, DeviceLinkState(&t.dev)->eCause);
        EXPECT_EQ(c.nCode, DeviceLinkState(&t.dev)->nException);
        // the next exchange passes over the second copy and takes its own answer
        V w(2, kCanary);
        ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 10), kDirRead, w));
        EXPECT_EQ(V({0x500A, 0x500B}), w);
        EXPECT_EQ(0, t.CommErr());
    }
}

// The example of a bit write: the read of its register is answered by an exception, a frame
// of another transaction and bytes that would have made a plausible register value. The write
// must not go out.
TEST_P(Answers, ABitWriteNeverWritesBackWhatAnExceptionCarried) {
    TestDevice t(1, GetParam());
    t.link.holding[100] = 0xBFFD;
    g_nTransId = 0x0588;
    const B exc = FrameOf(0x0588, {0x83, 0x02});
    const B other = FrameOf(0x1234, {0x03, 0x04, 0x11, 0x11, 0x22, 0x22});
    t.link.ThenRaw(Cat(Cat(exc, other), {0x06, 0x00, 0x64, 0x84, 0x80}));
    V v = {0};
    EXPECT_EQ(0, Io(t, MakeAddr(1, 'W', '4', 100, 3), kDirWrite, v));
    EXPECT_EQ(0xBFFD, t.link.holding[100]);
    ASSERT_EQ(1u, t.link.sent.size()) << "the read only";
    EXPECT_EQ(1, t.CommErr());
}

// The own answer with another function code is no answer of the request; with attempts left
// the request goes out again.
TEST_P(Answers, AnAnswerWithAnotherFunctionCodeFailsTheAttempt) {
    TestDevice t(2, GetParam());
    FillHolding(t.link);
    t.link.ThenRaw(FrameOf(0, {0x04, 0x02, 0x12, 0x34}), true);
    V v(1, kCanary);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 7), kDirRead, v));
    EXPECT_EQ(V({0x5007}), v);
    EXPECT_EQ(2u, t.link.sent.size());
}

// Stale frames ahead of the own answer are passed over by their MBAP length, whatever the link
// does with the bytes; the result equals that of the same exchange without them, or the
// exchange fails cleanly and the next one succeeds.
TEST_P(Answers, StaleFramesAheadOfTheAnswer) {
    B longer = FrameOf(0x7777, {0x03, 20});
    longer.resize(7 + 22, 0xEE);
    longer[5] = 23;
    const B shorter = FrameOf(0x7778, {0x83, 0x02});
    B largest = FrameOf(0x7779, {0x03, 250});
    largest.resize(kMbMaxFrame, 0xDD);
    largest[5] = uint8_t(kMbMaxFrame - 6);
    const struct {
        const char* what;
        B stale;
    } cases[] = {{"longer", longer},
                 {"shorter", shorter},
                 {"two stale", Cat(shorter, longer)},
                 {"largest", largest}};
    for (const auto& c : cases) {
        for (int32_t nAttempts : {1, 2}) {
            if (c.stale.size() > 1 && nAttempts == 1 && &c == &cases[2])
                continue; // one attempt passes over one frame
            SCOPED_TRACE(std::string(c.what) + ", attempts " + std::to_string(nAttempts));
            TestDevice t(nAttempts, GetParam());
            FillHolding(t.link);
            g_nTransId = 0x100;
            t.link.ThenRaw(Cat(c.stale, FrameOf(0x100, {0x03, 0x04, 0x50, 0x64, 0x50, 0x65})));
            V v(2, kCanary);
            const int32_t r = Io(t, MakeAddr(1, 'W', '4', 100), kDirRead, v);
            if (r == 1) {
                EXPECT_EQ(V({0x5064, 0x5065}), v);
                EXPECT_EQ(0, t.CommErr());
            } else {
                EXPECT_EQ(V(2, kCanary), v);
                EXPECT_EQ(1, t.CommErr());
            }
            // where the link keeps every byte, the own answer is found in the first attempt
            if (GetParam() == LinkModel::Stream || GetParam() == LinkModel::Exact ||
                GetParam() == LinkModel::Partial) {
                EXPECT_EQ(1, r);
                EXPECT_EQ(1u, t.link.sent.size());
            }
            V w(3, kCanary);
            ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 200), kDirRead, w)) << "the next succeeds";
            EXPECT_TRUE(HoldsTheRegisters(w, 200));
        }
    }
}

// A late answer of an earlier exchange is passed over; the link stays in step.
TEST_P(Answers, ALateAnswerIsNeverTheNextExchangesAnswer) {
    TestDevice t(1, GetParam());
    FillHolding(t.link);
    t.link.ThenLate();
    V v(10, kCanary);
    EXPECT_EQ(0, Io(t, MakeAddr(1, 'W', '4', 100), kDirRead, v));
    EXPECT_EQ(V(10, kCanary), v);
    for (uint32_t a : {200u, 300u, 100u}) {
        V w(10, kCanary);
        ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', a), kDirRead, w)) << a;
        EXPECT_TRUE(HoldsTheRegisters(w, a)) << a;
    }
}

// Bytes that are no frame at all: the attempt fails, the stream is emptied, the next succeeds.
TEST_P(Answers, GarbageFailsTheAttemptAndTheNextExchangeSucceeds) {
    TestDevice t(1, GetParam());
    FillHolding(t.link);
    t.link.ThenRaw(B(40, 0xA5));
    V v(4, kCanary);
    EXPECT_EQ(0, Io(t, MakeAddr(1, 'W', '4', 100), kDirRead, v));
    EXPECT_EQ(V(4, kCanary), v);
    EXPECT_EQ(1, t.CommErr());
    V w(4, kCanary);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 104), kDirRead, w));
    EXPECT_TRUE(HoldsTheRegisters(w, 104));
}

// ---- Read windows: the values, result and flag of one request at a time under every fault ---

struct WindowRun {
    int32_t nResult;
    V values;
    uint8_t nCommErr;
    std::string out;
};

// A read of nCount registers from nAddr with MaxReadLen nChunk, the given MaxPending and
// attempts, the actions given to the coming requests in order.
WindowRun RunWindow(LinkModel m, uint8_t nPending, int32_t nAttempts, uint32_t nAddr,
                    int32_t nCount, uint8_t nChunk, const std::vector<LinkAction>& actions) {
    TestDevice t(nAttempts, m);
    t.Options().nMaxPending = nPending;
    t.Map().MaxReadLen[1] = nChunk;
    FillHolding(t.link);
    for (const LinkAction& a : actions)
        t.link.Then(a);
    WindowRun r;
    r.values.assign(size_t(nCount), kCanary);
    testing::internal::CaptureStdout();
    r.nResult = Io(t, MakeAddr(1, 'W', '4', nAddr), kDirRead, r.values);
    r.out = testing::internal::GetCapturedStdout();
    r.nCommErr = t.CommErr();
    // the link is in step for the next read
    V n(300, kCanary);
    testing::internal::CaptureStdout();
    const int32_t nNext = Io(t, MakeAddr(1, 'W', '4', 500), kDirRead, n);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, nNext);
    EXPECT_TRUE(HoldsTheRegisters(n, 500));
    return r;
}

// Every value delivered is the device's; a read that succeeded has every value and the flag
// clear. (A failed read may have the flag clear too: an answer came, but its byte count was
// wrong.)
void ExpectNothingWrong(const WindowRun& r) {
    for (size_t i = 0; i < r.values.size(); ++i) {
        if (r.values[i] != kCanary) {
            EXPECT_EQ(uint16_t(0x5000 + i), r.values[i]) << "word " << i;
        }
    }
    if (r.nResult == 1) {
        EXPECT_EQ(0, r.nCommErr);
        EXPECT_TRUE(HoldsTheRegisters(r.values, 0));
    }
}

// A host that empties its socket before each send discards the answers of a window that came
// before its last request went out, faults and all: there a window may fail where one request
// at a time succeeds, or succeed where a fault it never saw failed one at a time, but it never
// delivers a wrong value, and the next read succeeds.
bool DiscardsWindowAnswers(LinkModel m) {
    return m == LinkModel::Flush;
}

LinkAction Act(LinkAction::Kind k, int32_t nBytes = 0, uint8_t nCode = 0) {
    LinkAction a;
    a.kind = k;
    a.nBytes = nBytes;
    a.nCode = nCode;
    return a;
}

// The issue's window: 20 words, chunks of 8, two under way; the first answer 4 bytes short and
// the second an exception. Nothing of the second answer is ever taken as words of the first.
TEST_P(Answers, AShortAnswerIsNeverCompletedByTheNextAnswerOfAWindow) {
    const std::vector<LinkAction> faults = {Act(LinkAction::Short, 7 + 2 + 16 - 4),
                                            Act(LinkAction::Exception, 0, 2)};
    for (int32_t nAttempts : {1, 2, 3}) {
        SCOPED_TRACE(nAttempts);
        ExpectNothingWrong(RunWindow(GetParam(), 2, nAttempts, 0, 20, 8, faults));
    }
    // One attempt: the first chunk fails, as it does one request at a time.
    EXPECT_EQ(0, RunWindow(GetParam(), 2, 1, 0, 20, 8, faults).nResult);
    // Three attempts: every chunk has attempts left after its fault.
    EXPECT_EQ(1, RunWindow(GetParam(), 2, 3, 0, 20, 8, faults).nResult);
}

// Two answers of a window cut: the first to its first ten bytes, the second to the first three
// bytes of its header, which complete the first to its length; the third answer stands whole
// behind them. The bytes of the second answer are never taken for words of the first.
TEST_P(Answers, AnAnswerCutIntoTheOneBeforeIsNeverItsData) {
    const std::vector<LinkAction> faults = {Act(LinkAction::Short, 10), Act(LinkAction::Short, 3)};
    for (int32_t nAttempts : {1, 2}) {
        SCOPED_TRACE(nAttempts);
        ExpectNothingWrong(RunWindow(GetParam(), 3, nAttempts, 0, 6, 2, faults));
    }
}

// A fault on any one request of a window, the last one included: result, values and flag are
// those of the same read one request at a time with the same fault on the same chunk.
TEST_P(Answers, AWindowsFaultsComeOutAsOneRequestAtATime) {
    struct Fault {
        const char* what;
        LinkAction a;
    };
    LinkAction sendShort;
    sendShort.nSendResult = 3;
    LinkAction badCount = Act(LinkAction::NoEcho, 0, 0x10);
    badCount.nIndex = 8;
    const Fault faults[] = {{"silent", Act(LinkAction::Silent)},
                            {"short", Act(LinkAction::Short, 100)},
                            {"exception", Act(LinkAction::Exception, 0, 4)},
                            {"late", Act(LinkAction::Late)},
                            {"send cut short", sendShort},
                            {"byte count", badCount},
                            {"garbage", Act(LinkAction::Raw)}};
    for (const Fault& f : faults) {
        for (int32_t nChunk = 0; nChunk < 4; ++nChunk) { // the fourth is the last
            for (int32_t nAttempts : {1, 2}) {
                SCOPED_TRACE(std::string(f.what) + ", chunk " + std::to_string(nChunk) +
                             ", attempts " + std::to_string(nAttempts));
                std::vector<LinkAction> acts(static_cast<size_t>(nChunk), LinkAction{});
                LinkAction a = f.a;
                if (a.kind == LinkAction::Raw)
                    a.raw = B(30, 0xA5);
                acts.push_back(a);
                const WindowRun one = RunWindow(GetParam(), 1, nAttempts, 0, 500, 125, acts);
                const WindowRun four = RunWindow(GetParam(), 4, nAttempts, 0, 500, 125, acts);
                ExpectNothingWrong(four);
                if (DiscardsWindowAnswers(GetParam()))
                    continue;
                if (a.kind == LinkAction::Late) {
                    // late for the receive one request at a time waits in, but in time for a
                    // window's: the window may get what the single request missed
                    EXPECT_GE(four.nResult, one.nResult);
                    if (four.nResult == 1) {
                        EXPECT_TRUE(HoldsTheRegisters(four.values, 0));
                    }
                    continue;
                }
                EXPECT_EQ(one.nResult, four.nResult);
                EXPECT_EQ(one.values, four.values);
                EXPECT_EQ(one.nCommErr, four.nCommErr);
            }
        }
    }
}

// A good answer followed by bytes that are no frame, with one attempt: the good answer counts,
// as it would one request at a time; the next chunk fails.
TEST_P(Answers, GarbageBehindAGoodAnswerOfAWindowKeepsIt) {
    LinkAction garbage = Act(LinkAction::Raw);
    garbage.raw = B(20, 0xA5);
    const std::vector<LinkAction> acts = {LinkAction{}, garbage};
    const WindowRun one = RunWindow(GetParam(), 1, 1, 0, 250, 125, acts);
    const WindowRun two = RunWindow(GetParam(), 2, 1, 0, 250, 125, acts);
    EXPECT_EQ(0, one.nResult);
    ExpectNothingWrong(two);
    if (!DiscardsWindowAnswers(GetParam())) {
        EXPECT_EQ(one.values, two.values);
    }
    EXPECT_TRUE(HoldsTheRegisters(V(one.values.begin(), one.values.begin() + 125), 0));
}

INSTANTIATE_TEST_SUITE_P(EveryLink, Answers, testing::ValuesIn(kAllLinkModels), ModelName);

// ---- The window's own rules, on the stream link ------------------------------------------------

// After a window falls back, the rest of the read goes one request per answer: the answers
// still under way are passed over on the way, not mixed with a new window's.
TEST(AnswerWindows, AfterAnExceptionTheRestGoesOneRequestAtATime) {
    TestDevice t(2);
    t.Options().nMaxPending = 4;
    t.Map().MaxReadLen[1] = 100;
    FillHolding(t.link);
    t.link.Then(LinkAction{});
    t.link.ThenException(6); // the second request of the window: busy
    V v(800, kCanary);
    testing::internal::CaptureStdout();
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 0), kDirRead, v));
    EXPECT_EQ("", testing::internal::GetCapturedStdout()) << "windows stay allowed";
    EXPECT_TRUE(HoldsTheRegisters(v, 0));
    // four sent; the four answers, the second an exception; the second chunk alone; the third
    // and fourth from their answers; then the rest one request per answer
    std::string want = "SSSSR";
    for (int i = 0; i < 5; ++i)
        want += "SR";
    EXPECT_EQ(want, SendsAndAnswers(t.link));
    // the next read is a window again
    t.link.ClearLog();
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 0), kDirRead, v));
    EXPECT_EQ("SSSSRSSSSR", SendsAndAnswers(t.link));
}

// After a window lost an answer, the rest of the read, and every later one on the link, goes
// one request per answer.
TEST(AnswerWindows, AfterALostAnswerTheRestGoesOneRequestAtATime) {
    TestDevice t(2);
    t.Options().nMaxPending = 4;
    t.Map().MaxReadLen[1] = 100;
    FillHolding(t.link);
    t.link.Then(LinkAction{});
    t.link.ThenSilent(); // the second request of the window
    V v(800, kCanary);
    testing::internal::CaptureStdout();
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 0), kDirRead, v));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(HoldsTheRegisters(v, 0));
    // Four sent. The first answer, and behind it the third (the second never came): the first
    // is not confirmed, so it is read again alone, then the second alone; the third and fourth
    // from their answers; then the rest one request per answer.
    std::string want = "SSSSR";
    for (int i = 0; i < 6; ++i)
        want += "SR";
    EXPECT_EQ(want, SendsAndAnswers(t.link));
}

// A missing answer is waited for once: the receive that found the stream idle behind the
// answer before it is not made again.
TEST(AnswerWindows, AMissingAnswerIsWaitedForOnce) {
    TestDevice t(1);
    t.Options().nMaxPending = 3;
    t.Map().MaxReadLen[1] = 100;
    FillHolding(t.link);
    t.link.Then(LinkAction{});
    t.link.ThenSilent();
    t.link.ThenSilent();
    V v(300, kCanary);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, Io(t, MakeAddr(1, 'W', '4', 0), kDirRead, v));
    testing::internal::GetCapturedStdout();
    // one time-out on the link's clock: the receive behind the first answer; the first chunk,
    // which nothing followed, is read again alone; the second has no attempt left
    EXPECT_EQ(uint64_t(kTestTimeoutMs) * 1000, t.link.nowUs);
    EXPECT_EQ("SSSRRSR", SendsAndReceives(t.link));
}

// One attempt passes over at most attempts + MaxPending - 1 frames of other transactions.
TEST(AnswerWindows, FramesPassedOverInOneAttempt) {
    for (int32_t nStale : {2, 3}) {
        SCOPED_TRACE(nStale);
        TestDevice t(1);
        t.Options().nMaxPending = 2;
        FillHolding(t.link);
        g_nTransId = 0x200;
        B raw;
        for (int32_t i = 0; i < nStale; ++i)
            raw = Cat(raw, FrameOf(uint16_t(0x7000 + i), {0x03, 0x02, 0x00, 0x00}));
        t.link.ThenRaw(Cat(raw, FrameOf(0x200, {0x03, 0x02, 0x50, 0x07})));
        V v(1, kCanary);
        EXPECT_EQ(nStale == 2 ? 1 : 0, Io(t, MakeAddr(1, 'W', '4', 7), kDirRead, v));
    }
}

// A server that sends a frame of another transaction every 0.9 time-outs cannot hold a call
// beyond attempts × (time-out + one receive).
TEST(AnswerWindows, ACallLastsNoLongerThanItsAttemptsWhateverAServerSends) {
    for (uint8_t nPending : {uint8_t(1), uint8_t(8)}) {
        SCOPED_TRACE(int(nPending));
        TestDevice t(3);
        t.Options().nMaxPending = nPending;
        const int32_t nTimeoutMs = 200;
        t.dev.Conn.nTimeoutMs = nTimeoutMs;
        uint16_t nOther = 0x6000;
        t.link.onRecv = [&](ScriptedLink& l) {
            // every receive waits 0.9 time-outs and then gets a frame of another transaction
            l.nowUs += uint64_t(nTimeoutMs) * 900;
            const B f = FrameOf(nOther++, {0x03, 0x02, 0x00, 0x00});
            l.inbound.insert(l.inbound.end(), f.begin(), f.end());
        };
        for (int i = 0; i < 3; ++i)
            t.link.ThenSilent();
        V v(1, kCanary);
        EXPECT_EQ(0, Io(t, MakeAddr(1, 'W', '4', 7), kDirRead, v));
        EXPECT_EQ(3u, t.link.sent.size());
        EXPECT_LE(t.link.nowUs, 3u * 2u * uint64_t(nTimeoutMs) * 1000);
    }
}

// A window that takes longer than its requests one at a time would (an answer held until the
// last one is acknowledged) counts as slow; two in a row stop windows on the link, with one
// message, until it is opened again.
TEST(AnswerWindows, SlowWindowsStopWindowsOnTheLink) {
    TestDevice t(1);
    t.Options().nMaxPending = 4;
    t.Map().MaxReadLen[1] = 100;
    FillHolding(t.link);
    t.link.onRecv = [](ScriptedLink& l) {
        // every answer after the first of a window waits 40 ms for the acknowledgement
        const bool bAfterSend = !l.events.empty() && l.events.back().kind == LinkEvent::Send;
        l.nowUs += bAfterSend ? 100 : 40100;
    };
    std::string out;
    for (int i = 0; i < 3; ++i) {
        V v(400, kCanary);
        t.link.ClearLog();
        testing::internal::CaptureStdout();
        ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 0), kDirRead, v));
        out += testing::internal::GetCapturedStdout();
        EXPECT_TRUE(HoldsTheRegisters(v, 0));
        EXPECT_EQ(i < 2 ? "SSSSRRRR" : "SRSRSRSR", SendsAndReceives(t.link)) << "read " << i;
    }
    EXPECT_EQ("[1097] [MB_DataIO] read windows off for this link: slower than one request at a "
              "time\r\n",
              out);
    // a link opened again tries windows again
    ResetLinkState(&t.dev);
    t.link.ClearLog();
    V v(400, kCanary);
    ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 0), kDirRead, v));
    EXPECT_EQ("SSSSRRRR", SendsAndReceives(t.link));
}

// A host that empties its socket before each send loses every answer of a window but the
// last: the same requests alone get them, the values are right, and windows stop for that link
// with one message.
TEST(AnswerWindows, AWindowThatLosesAnswersStopsWindowsOnTheLink) {
    TestDevice t(2, LinkModel::Flush);
    t.Options().nMaxPending = 8;
    t.Map().MaxReadLen[1] = 125;
    FillHolding(t.link);
    std::string out;
    for (int i = 0; i < 2; ++i) {
        V v(1000, kCanary);
        testing::internal::CaptureStdout();
        ASSERT_EQ(1, Io(t, MakeAddr(1, 'W', '4', 0), kDirRead, v));
        out += testing::internal::GetCapturedStdout();
        EXPECT_TRUE(HoldsTheRegisters(v, 0));
    }
    EXPECT_EQ("[1096] [MB_DataIO] read windows off for this link: answers were lost on the way\r\n",
              out);
}

} // namespace

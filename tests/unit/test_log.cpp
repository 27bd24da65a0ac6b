// The diagnostic log: the line of every kind of failed exchange through the scripted link, the
// requests and answers of the exchanges level, the summary, the words of every cause, the
// decoding of frames, the bound of a file and its one older copy, ten devices on ten threads
// writing one file, a file that cannot be written, and the debug output.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "host/messages.h"
#include "modbus/diag.h"
#include "tests/support/quiet_stdout.h"
#include "tests/support/scripted_link.h"
#include "tests/support/socket_host.h"
#include "tests/support/temp_dir.h"

namespace {

using B = std::vector<uint8_t>;

// Whether text matches pattern, in which '#' stands for one or more digits, '~' for one or more
// digits and points (a number of milliseconds), '*' for any characters, and every other
// character for itself.
bool Like(const char* t, const char* p) {
    // An exhausted pattern needs an exhausted text, so a match covers the whole string and not
    // just its beginning. Patterns meant to match a prefix end in '*'.
    if (*p == '\0')
        return *t == '\0';
    // Each tail of the text is tried against the rest of the pattern, beginning with the whole
    // text, so '*' may stand for nothing. The recursion comes before the test for the terminator,
    // so the empty tail is tried too and a '*' at the pattern's end accepts any rest.
    if (*p == '*') {
        for (const char* q = t;; ++q) {
            if (Like(q, p + 1))
                return true;
            if (*q == '\0')
                return false;
        }
    }
    // The run is taken as long as it goes and then given back one character at a time until the
    // rest fits. For "100" against "#0" the run of three leaves nothing for the '0'; the run "10"
    // leaves "0" and matches. An empty run fails, since q must end beyond t. A run for '~' may
    // hold several points, as its form is not checked further.
    if (*p == '#' || *p == '~') {
        const char* q = t;
        while (std::isdigit(static_cast<unsigned char>(*q)) || (*p == '~' && *q == '.'))
            ++q;
        for (; q > t; --q) // the longest run first
            if (Like(q, p + 1))
                return true;
        return false;
    }
    // Here *p is not the terminator, so a text that has ended compares unequal and the recursion
    // stops without reading beyond it.
    return *t == *p && Like(t + 1, p + 1);
}
bool Like(const std::string& text, const std::string& pattern) {
    return Like(text.c_str(), pattern.c_str());
}

// The part of a line after its time, "2024-05-06 14:03:21.517 "; the line marked when it has no
// such time or no device after it.
std::string AfterTime(const std::string& line) {
    // In the shape 'd' stands for a digit and every other character for itself. It is 24
    // characters long, and the line must be longer than that, which also keeps line[i] inside the
    // string in the loop below.
    const char* kShape = "dddd-dd-dd dd:dd:dd.ddd ";
    bool bOk = line.size() > std::strlen(kShape);
    for (size_t i = 0; bOk && kShape[i]; ++i)
        bOk = kShape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                               : line[i] == kShape[i];
    const std::string rest = bOk ? line.substr(std::strlen(kShape)) : "";
    // The marked result keeps the original line after "BAD: ", so a failed comparison shows what
    // was really written. The pattern needs a space after the station number, even where nothing
    // follows it.
    return bOk && Like(rest, "dev # st # *") ? rest : "BAD: " + line;
}

// The lines of a text split at the log's line end, each without its time: a line without the
// prefix, or a text whose end is no line end, comes back marked so that no expected line equals
// it.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    // The search is for the platform's own line end, so a file written with another one comes back
    // as a single "UNENDED" entry. An empty text gives no lines at all.
    const std::string end = kPlatLineEnd;
    size_t i = 0;
    while (i < text.size()) {
        const size_t j = text.find(end, i);
        if (j == std::string::npos) {
            lines.push_back("UNENDED: " + text.substr(i));
            break;
        }
        lines.push_back(AfterTime(text.substr(i, j - i)));
        i = j + end.size();
    }
    return lines;
}

// A name longer than the field is cut and still terminated by snprintf. An nMaxKB of 0 leaves the
// bound to the log itself, whose first line then reports 1024 KB.
RegMapOptions LogOptions(const char* pszLog, uint8_t nLevel = kLogErrors, uint32_t nMaxKB = 0) {
    RegMapOptions o = kDefaultRegMapOptions;
    std::snprintf(o.szLog, sizeof(o.szLog), "%s", pszLog);
    o.nLogLevel = nLevel;
    o.nLogMaxKB = nMaxKB;
    return o;
}

// A scripted test device whose log writes "drv.log" in a directory of its own (or what the
// options name). Output: what the open printed.
struct LoggedDevice {
    // The options go into the device before LogOpen, which gets the same options again as an
    // argument. With pDir several devices can share one directory, and so one file; otherwise the
    // device uses its own. Google Test allows one capture of standard output at a time, so a test
    // must not hold one while it constructs this object.
    explicit LoggedDevice(int32_t nAttempts = 1, uint8_t nLevel = kLogErrors,
                          const char* pszLog = "drv.log", uint32_t nMaxKB = 0,
                          const std::string* pDir = nullptr, int32_t nDevIndex = 0)
        : t(nAttempts) {
        configDir = pDir ? *pDir : dir.Dir();
        t.dev.nDevIndex = nDevIndex;
        t.Options() = LogOptions(pszLog, nLevel, nMaxKB);
        testing::internal::CaptureStdout();
        bOpen = LogOpen(&t.block.log, &t.dev, configDir.c_str(), t.Options());
        output = testing::internal::GetCapturedStdout();
        // The exchanges reach the log through this pointer, so it is set only when the open
        // succeeded. A true result does not mean that the file could be written: a log that waits
        // for its file counts as open too.
        if (bOpen)
            t.block.ext.pLog = &t.block.log;
    }
    // The destructor's body runs before the members go, so the log is closed while its directory
    // and the device still exist.
    ~LoggedDevice() { Close(); }
    // Runs a second time from the destructor when a test has closed the log itself to read the
    // "log off" line, so LogClose must accept a log that is already closed.
    void Close() {
        LogClose(&t.block.log);
        t.block.ext.pLog = nullptr;
    }
    // The name is fixed, whatever pszLog was: a test that opens the log under another name reads
    // its file itself. The directory is expected to end in a separator.
    std::string Path() const { return configDir + "drv.log"; }
    // The lines written since the last call.
    std::vector<std::string> NewLines() {
        // The whole file is read again and the first "seen" lines are dropped. The min keeps the
        // start inside the vector when the file holds fewer lines than before, as after it became
        // the older copy; the lines moved away are then not returned.
        std::vector<std::string> all = LinesOf(ReadTextFile(Path()));
        std::vector<std::string> fresh(all.begin() + long(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }
    // Addresses station 1 and hands the 64-bit address over as two words, low word first. The
    // result is MB_DataIO's own: the tests expect 1 for a served read and 0 for one given up.
    int32_t Read(char cArea, uint32_t nAddr, int32_t nCount, uint16_t* pValues) {
        const uint64_t a = MbAddrToU64(MakeAddr(1, 'W', cArea, nAddr));
        return MB_DataIO(&t.dev, MbAddrLowWord(a), MbAddrHighWord(a), kDirRead, pValues, nCount, 0);
    }
    int32_t Read10() {
        uint16_t v[10];
        return Read('4', 100, 10, v);
    }
    // nValue is this call's own copy, and its address is passed as the value buffer, which holds
    // for the one transfer made here.
    int32_t WriteWord(uint32_t nAddr, uint16_t nValue) {
        const uint64_t a = MbAddrToU64(MakeAddr(1, 'W', '4', nAddr));
        return MB_DataIO(&t.dev, MbAddrLowWord(a), MbAddrHighWord(a), kDirWrite, &nValue, 1, 0);
    }

    // Members are destroyed in reverse order, so the directory, declared first, goes last, after
    // the device and everything that may refer to a file in it.
    TempDir dir;
    std::string configDir;
    TestDevice t;
    bool bOpen = false;
    std::string output;
    size_t seen = 1; // the first line, "log on", is the open's
};

// What f returns, with standard output silenced meanwhile: the dispatcher's messages of failed
// reads (a test's own failures still show).
template <class F> int32_t Quietly(F f) {
    // The return value is computed before the guard is destroyed, so f runs silenced from start to
    // end.
    QuietStdout quiet;
    return f();
}

class Log : public ::testing::Test {
  protected:
    // The transaction counter is shared by the whole process. Expected lines name exact ids, such
    // as tid=0 for a test's first request, so without this reset they would depend on the tests
    // that ran before.
    void SetUp() override { g_nTransId = 0; }
};

// A frame with the request's transaction id patched in (RawWithId).
B AnswerFrame(const B& pdu) {
    // The header is transaction id, protocol id, length and unit, seven bytes. The length counts
    // the unit and the PDU: a PDU of 22 bytes gives 23. Only its low byte is filled, so the PDU
    // may have at most 254 bytes.
    B f = {0, 0, 0, 0, 0, uint8_t(pdu.size() + 1), 1};
    f.insert(f.end(), pdu.begin(), pdu.end());
    return f;
}

LinkAction Act(LinkAction::Kind kind, int32_t nBytes = 0, uint8_t nCode = 0, B raw = {},
               int32_t nSendResult = -1) {
    LinkAction a;
    a.kind = kind;
    a.nBytes = nBytes;
    a.nCode = nCode;
    a.raw = std::move(raw);
    a.nSendResult = nSendResult;
    return a;
}

// Request 3 for ten registers from address 100 at station 1, which is what Read10 sends. Both
// texts are shared by the expected lines, and the second ends in ": " so that a cause can be
// appended directly.
const char kRead10[] = "dev 0 st 1 fc=3 read holding registers addr=100 qty=10";
const char kGivenUp10[] = "dev 0 st 1 read chunk given up: 10 words at 4:100 of the block of 10 "
                          "from 4:100: ";

TEST_F(Log, TheOpenSaysWhereTheLinesGoAndWritesTheFirstLine) {
    LoggedDevice d;
    ASSERT_TRUE(d.bOpen);
    // The message on standard output ends in "\r\n" on every platform, while the lines in the file
    // end in kPlatLineEnd. The type is blank because this test sets no PLC type in the device.
    EXPECT_EQ("[1200] [DriverLog] device 0 logs to " + d.Path() + "\r\n", d.output);
    EXPECT_EQ(std::vector<std::string>{"dev 0 st 1 log on: type , level errors, at most 1024 KB "
                                       "per file"},
              LinesOf(ReadTextFile(d.Path())));
    // Closed here and not left to the destructor, because the "log off" line is written by the
    // close and must be in the file before it is read.
    d.Close();
    EXPECT_EQ("dev 0 st 1 log off", LinesOf(ReadTextFile(d.Path())).back());
}

TEST_F(Log, NoLogWithoutTheAttribute) {
    TempDir dir;
    DeviceLog log;
    TestDevice t;
    testing::internal::CaptureStdout();
    // The default options name no log, so the open reports false, prints nothing, leaves no sink
    // and creates no file.
    EXPECT_FALSE(LogOpen(&log, &t.dev, dir.Dir().c_str(), kDefaultRegMapOptions));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(nullptr, log.pSink);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Dir()));
}

// One failed read of each kind, one attempt: the attempt's line with the cause in words, and
// the chunk given up with the same cause.
TEST_F(Log, EveryFailedReadLeavesItsCause) {
    // A well-formed answer with the request's transaction id but function 4, where function 3 was
    // asked. Only the function code can make the driver reject it.
    const B kBadFunction = AnswerFrame({0x04, 0x02, 0x00, 0x00});
    // 22 bytes are the function code, the byte count and 20 bytes of data, a complete answer to
    // ten registers. Behind the seven header bytes, index 7 is the function and index 8 the byte
    // count. The count is then set to 18 while the data stay, so the frame's length is right and
    // only the count disagrees.
    B byteCount = AnswerFrame(B(22, 0));
    byteCount[7] = 0x03;
    byteCount[8] = 18; // 20 asked
    // Its transaction id 0x7701 is the tid=30465 of the expected line, far from the small ids the
    // test's own requests get. The rest is a valid exception answer, so the id alone makes it
    // foreign.
    const B kOther = {0x77, 0x01, 0, 0, 0, 3, 1, 0x83, 2};
    // The times come from the scripted clock. A cause found as soon as the answer is there costs
    // 0.000 ms; where the driver keeps waiting for a usable answer, the whole time-out of 1000 ms
    // passes.
    struct Case {
        const char* name;
        LinkAction action;
        const char* cause;
        const char* after;
    } cases[] = {
        {"silent", Act(LinkAction::Silent), "no answer within the time-out (1000 ms)", "1000.0 ms"},
        {"exception", Act(LinkAction::Exception, 0, 2), "exception 2 (illegal data address)",
         "0.000 ms"},
        {"exception 9", Act(LinkAction::Exception, 0, 9), "exception 9", "0.000 ms"},
        {"short", Act(LinkAction::Short, 12), "short answer: it ended before its last byte",
         "1000.0 ms"},
        {"other function", Act(LinkAction::RawWithId, 0, 0, kBadFunction),
         "an answer of this transaction with another function code", "0.000 ms"},
        {"no frame", Act(LinkAction::Raw, 0, 0, B(12, 0xFF)),
         "bytes that are no Modbus TCP frame came; they were passed over", "1000.0 ms"},
        {"send short", Act(LinkAction::Silent, 0, 0, {}, 3),
         "the send was cut short, and no answer came", "1000.0 ms"},
    };
    // A new device for each case gives an empty file, so the two lines compared can only come from
    // this one read.
    for (const Case& c : cases) {
        LoggedDevice d;
        d.t.link.Then(c.action);
        EXPECT_EQ(0, Quietly([&] { return d.Read10(); })) << c.name;
        const std::vector<std::string> expected = {
            std::string(kRead10) + ": attempt 1 of 1 failed after " + c.after + ": " + c.cause,
            std::string(kGivenUp10) + c.cause};
        EXPECT_EQ(expected, d.NewLines()) << c.name;
    }

    // frames of other transactions only, as many as an attempt passes over
    LoggedDevice d;
    // Two foreign frames come ahead of the silence. The log is expected to show one "passed over"
    // line, and then the attempt fails with the limit of skipped frames as its cause instead of a
    // plain missing answer.
    LinkAction a = Act(LinkAction::Silent);
    a.lead = kOther;
    a.lead.insert(a.lead.end(), kOther.begin(), kOther.end());
    d.t.link.Then(a);
    EXPECT_EQ(0, Quietly([&] { return d.Read10(); }));
    const char* pszOther = "only frames of other transactions came, as many as one attempt skips";
    EXPECT_EQ((std::vector<std::string>{"dev 0 st 1 passed over a frame of another transaction: "
                                        "tid=30465 unit=1 fc=3 exception 2 (illegal data address)",
                                        std::string(kRead10) +
                                            ": attempt 1 of 1 failed after 1000.0 ms: " + pszOther,
                                        std::string(kGivenUp10) + pszOther}),
              d.NewLines());

    // an answer whose byte count is not the one asked: the check after the answer
    LoggedDevice b;
    b.t.link.ThenRaw(byteCount, true);
    EXPECT_EQ(0, Quietly([&] { return b.Read10(); }));
    // The attempt's line gives both numbers, 18 and 20, but the line of the chunk has only the
    // general words of the cause.
    EXPECT_EQ(
        (std::vector<std::string>{std::string(kRead10) +
                                      ": attempt 1 of 1 failed after 0.000 ms: byte count 18 where "
                                      "20 were asked",
                                  std::string(kGivenUp10) + "byte count mismatch"}),
        b.NewLines());
}

TEST_F(Log, AttemptsCountUpAndAGoodAnswerEndsThem) {
    LoggedDevice d(3);
    // The first two attempts go unanswered and the third gets the link's normal answer. At the
    // errors level a good exchange writes nothing, so two lines remain although three requests
    // were sent.
    d.t.link.ThenSilent(2);
    EXPECT_EQ(1, d.Read10());
    const std::string fail = std::string(kRead10) + ": attempt ";
    const std::string rest = " failed after 1000.0 ms: no answer within the time-out (1000 ms)";
    EXPECT_EQ((std::vector<std::string>{fail + "1 of 3" + rest, fail + "2 of 3" + rest}),
              d.NewLines());
}

// An answer that comes after its attempt's time-out: the attempt fails, and the next one passes
// over the late answer before it takes its own.
TEST_F(Log, ALateAnswerIsPassedOverByTheNextAttempt) {
    LoggedDevice d(2);
    d.t.link.Then(Act(LinkAction::Overdue));
    EXPECT_EQ(1, d.Read10());
    // The late frame is a complete answer to the first request, with tid=0. The second attempt
    // uses a new id, and that difference is what keeps the old values from being taken for its
    // own.
    EXPECT_EQ((std::vector<std::string>{
                  std::string(kRead10) + ": attempt 1 of 2 failed after 1000.0 ms: no answer "
                                         "within the time-out (1000 ms)",
                  "dev 0 st 1 passed over a frame of another transaction: tid=0 unit=1 fc=3 read "
                  "holding registers bytes=20"}),
              d.NewLines());
}

TEST_F(Log, AWriteWhoseEchoDiffers) {
    LoggedDevice d;
    LinkAction a = Act(LinkAction::NoEcho);
    // Index 9 follows the seven header bytes, the function code and the address's high byte. The
    // request has 100 there, 0x64, so 0x65 makes the answer confirm a write to address 101.
    a.nIndex = 9; // the address's low byte
    a.nCode = 0x65;
    d.t.link.Then(a);
    EXPECT_EQ(0, d.WriteWord(100, 7));
    const char* pszEcho = "echo mismatch: the answer does not repeat the request";
    EXPECT_EQ((std::vector<std::string>{
                  std::string("dev 0 st 1 fc=6 write single register addr=100 value=7: attempt "
                              "1 of 1 failed after 0.000 ms: ") +
                      pszEcho,
                  std::string("dev 0 st 1 write chunk given up: 1 word at 4:100 of the block of 1 "
                              "from 4:100: ") +
                      pszEcho}),
              d.NewLines());
}

TEST_F(Log, ATransferTheDriverRefusesSendsNothing) {
    LoggedDevice d;
    EXPECT_EQ(1, d.WriteWord(100, 7)); // a good write leaves no line at "errors"
    EXPECT_TRUE(d.NewLines().empty());
    // input registers cannot be written
    const uint64_t a = MbAddrToU64(MakeAddr(1, 'W', '3', 5));
    uint16_t v = 1;
    // The area is checked before a request is built for the link. With no attempt made there is no
    // attempt line, only the chunk given up.
    EXPECT_EQ(0, MB_DataIO(&d.t.dev, MbAddrLowWord(a), MbAddrHighWord(a), kDirWrite, &v, 1, 0));
    EXPECT_EQ((std::vector<std::string>{"dev 0 st 1 write chunk given up: 1 word at 3:5 of the "
                                        "block of 1 from 3:5: refused before sending: the area "
                                        "is read-only"}),
              d.NewLines());
    EXPECT_TRUE(d.t.link.sent.size() == 1); // the warm write only

    // a request beyond one frame, and a device without a link
    B big(kMbMaxRequestPdu + 1, 0);
    big[0] = kFcWriteMultipleRegisters;
    big[2] = 100;
    B buf(kMbIoBufSize + big.size());
    std::copy(big.begin(), big.end(), buf.begin());
    // The last argument is the station, and the line says "st 2" from it although the device's own
    // station is 1.
    EXPECT_EQ(0, MB_Transact(&d.t.dev, buf.data(), int32_t(big.size()), buf.data(), 5, 2));
    d.t.dev.pLink = nullptr;
    // Request and answer share the buffer, so the request is laid down again. Six bytes would fit
    // a frame, which leaves the missing link as the only reason not to send.
    std::copy(big.begin(), big.begin() + 6, buf.begin());
    EXPECT_EQ(0, MB_Transact(&d.t.dev, buf.data(), 6, buf.data(), 5, 2));
    EXPECT_EQ((std::vector<std::string>{
                  "dev 0 st 2 fc=16 write multiple registers addr=100 qty=0 bytes=0: not sent: "
                  "refused before sending: the request or its answer does not fit a frame",
                  "dev 0 st 2 fc=16 write multiple registers addr=100 qty=0 bytes=0: not sent: no "
                  "link: the device has no send and receive entry points"}),
              d.NewLines());
}

TEST_F(Log, ExchangesShowEveryRequestAndAnswerInHex) {
    LoggedDevice d(1, kLogExchanges);
    d.t.link.holding[100] = 0x1234;
    // Each receive moves the scripted clock by 1500 microseconds, which makes the "after 1.5 ms"
    // of both answers exact. The register value 0x1234 shows up as the first data bytes, 12 34,
    // high byte first.
    d.t.link.onRecv = [](ScriptedLink& l) { l.nowUs += 1500; };
    EXPECT_EQ(1, d.Read10());
    d.t.link.ThenException(2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, d.Read10());
    testing::internal::GetCapturedStdout();
    // The answer is logged before it is judged, so an exception appears as a frame first and then
    // as a failed attempt. The length 00 17 of the first answer is 23: unit, function, byte count
    // and 20 bytes of data.
    EXPECT_EQ(
        (std::vector<std::string>{
            "dev 0 st 1 request 00 00 00 00 00 06 01 03 00 64 00 0A: tid=0 unit=1 fc=3 read "
            "holding registers addr=100 qty=10",
            "dev 0 st 1 answer 00 00 00 00 00 17 01 03 14 12 34 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00 00 00 00 00: tid=0 unit=1 fc=3 read holding registers bytes=20, after 1.5 ms",
            "dev 0 st 1 request 00 01 00 00 00 06 01 03 00 64 00 0A: tid=1 unit=1 fc=3 read "
            "holding registers addr=100 qty=10",
            "dev 0 st 1 answer 00 01 00 00 00 03 01 83 02: tid=1 unit=1 fc=3 exception 2 (illegal "
            "data address), after 1.5 ms",
            std::string(kRead10) +
                ": attempt 1 of 1 failed after 1.5 ms: exception 2 (illegal data address)",
            std::string(kGivenUp10) + "exception 2 (illegal data address)"}),
        d.NewLines());
}

// A read window whose first answer is lost: the window's attempt, the request alone, and
// windows off for the link, each in its line.
TEST_F(Log, AReadWindowThatLosesAnAnswer) {
    const std::string lost = std::string(kRead10) +
                             " in a read window: attempt 1 of 2 failed after 0.000 ms: no answer: "
                             "the answer of a later request came first, so this one was lost on "
                             "the way";
    const std::string off =
        "dev 0 st 1 read windows off for this link: answers were lost on the way";
    for (bool bAloneFails : {false, true}) {
        LoggedDevice d(2);
        // Two requests may be under way at once, and the read limit of 10 splits the 20 words into
        // two chunks of ten. The second answer can thus arrive while the first is still missing,
        // which is how the driver knows that it was lost without waiting for the time-out.
        d.t.Options().nMaxPending = 2;
        std::memset(d.t.Map().MaxReadLen, 10, sizeof(d.t.Map().MaxReadLen));
        d.t.link.ThenSilent(); // the window's first request
        // Scripted actions are used up in the order of the requests. The window's second request
        // therefore needs an explicit normal answer here, or the second silence would fall on it
        // and not on the repeated first request.
        if (bAloneFails) {
            d.t.link.Then(Act(LinkAction::Serve)); // its second
            d.t.link.ThenSilent();                 // the first again, alone
        }
        uint16_t v[20];
        int32_t nResult;
        {
            QuietStdout quiet; // the message of windows off
            nResult = d.Read('4', 100, 20, v);
        }
        EXPECT_EQ(bAloneFails ? 0 : 1, nResult);
        // the window's second answer serves its chunk; the first is asked for again alone
        if (!bAloneFails) {
            EXPECT_EQ((std::vector<std::string>{lost, off}), d.NewLines());
            continue;
        }
        const char* pszNone = "no answer within the time-out (1000 ms)";
        // The loss in the window counts as attempt 1, so the request alone is attempt 2 of 2 and
        // the chunk is given up after it. The last line names the chunk of 10 words within the
        // block of 20.
        EXPECT_EQ(
            (std::vector<std::string>{
                lost, std::string(kRead10) + ": attempt 2 of 2 failed after 1000.0 ms: " + pszNone,
                off,
                "dev 0 st 1 read chunk given up: 10 words at 4:100 of the block of 20 from "
                "4:100: " +
                    std::string(pszNone)}),
            d.NewLines());
    }
}

TEST_F(Log, TheSummaryCountsTenMinutesOfTheDevicesClock) {
    LoggedDevice d(2);
    uint64_t nStep = 0;
    // The receives take 1, 2, 3 and 4 ms in turn. The exception's 2 ms are left out of the round
    // trips, so the mean is (1 + 3 + 4) / 3 = 2.67 ms, printed as 2.6: it is cut to one decimal
    // and not rounded. The four receives add 10 ms to the 600 s, which one decimal does not show.
    d.t.link.onRecv = [&nStep](ScriptedLink& l) { l.nowUs += (nStep += 1000); };
    EXPECT_EQ(1, d.Read10());  // round trip 1 ms
    d.t.link.ThenException(2); // 2 ms, not timed
    EXPECT_EQ(1, d.Read10());  //   then 3 ms
    d.t.link.nowUs += 600ull * 1000 * 1000;
    EXPECT_EQ(1, d.Read10()); // 4 ms, and the summary is due
    const std::vector<std::string> lines = d.NewLines();
    // The first line is the failed attempt with the exception; the summary follows when the
    // exchange after the long pause ends.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("dev 0 st 1 summary of 600.0 s: exchanges 4, failed 1 (exception 1), retries 1, "
              "round trip mean 2.6 ms max 4.0 ms",
              lines[1]);
    // the next count starts from there
    d.t.link.nowUs += 60ull * 1000 * 1000;
    // Asked for directly, before ten minutes are over, so the line covers just the 60 s since the
    // last summary. With no exchange in them there is nothing to divide by, and the line says
    // "none timed" where the mean would stand.
    MB_LogSummary(&d.t.block.log, d.t.link.nowUs);
    EXPECT_EQ((std::vector<std::string>{"dev 0 st 1 summary of 60.0 s: exchanges 0, failed 0, "
                                        "retries 0, round trip none timed"}),
              d.NewLines());
}

TEST(LogWords, EveryCauseHasItsWordsAndName) {
    const struct {
        MbCause c;
        const char* words;
        const char* name;
    } cases[] = {
        {MbCause::None, "no failure", "none"},
        {MbCause::NoAnswer, "no answer within the time-out (250 ms)", "no answer"},
        {MbCause::ShortAnswer, "short answer: it ended before its last byte", "short answer"},
        {MbCause::Exception, "exception 4 (server device failure)", "exception"},
        {MbCause::BadFunction, "an answer of this transaction with another function code",
         "other function"},
        {MbCause::NotAFrame, "bytes that are no Modbus TCP frame came; they were passed over",
         "no frame"},
        {MbCause::OtherFrames,
         "only frames of other transactions came, as many as one attempt "
         "skips",
         "other frames"},
        {MbCause::CutAnswer, "the answer was cut short: the next answer began inside it",
         "cut answer"},
        {MbCause::Unconfirmed,
         "the next answer of the read window did not follow this one: "
         "asked again alone",
         "unconfirmed"},
        {MbCause::ByteCount, "byte count mismatch", "byte count"},
        {MbCause::Echo, "echo mismatch: the answer does not repeat the request", "echo"},
        {MbCause::SendShort, "the send was cut short, and no answer came", "send short"},
        {MbCause::NoLink, "no link: the device has no send and receive entry points", "no link"},
        {MbCause::Refused,
         "refused before sending: the request or its answer does not fit a "
         "frame",
         "refused"},
    };
    // A cause added to the enumeration, with its count raised, stops the build here until it has a
    // row with its words and name.
    static_assert(sizeof(cases) / sizeof(cases[0]) == kMbCauses);
    for (const auto& c : cases) {
        LogText t;
        LogStart(t);
        // The exception code 4 and the time-out 250 go to every cause, but only the words of
        // Exception and NoAnswer show them.
        MB_PutCause(t, c.c, 4, 250);
        EXPECT_STREQ(c.words, t.a);
        EXPECT_STREQ(c.name, MB_CauseName(c.c));
    }
    // the standard exception names
    EXPECT_STREQ("illegal function", MB_ExceptionName(1));
    EXPECT_STREQ("server device busy", MB_ExceptionName(6));
    EXPECT_STREQ("gateway target device failed to respond", MB_ExceptionName(11));
    // A code without a standard name gives an empty string and not a null pointer. The decoded
    // lines then leave out the parentheses, as in "exception 7".
    EXPECT_STREQ("", MB_ExceptionName(7));
}

TEST(LogWords, FramesDecodeAsTheTraceShowsThem) {
    // The same function code is laid out differently in each direction: function 3 has address and
    // quantity in a request but a byte count in an answer, so bRequest decides the reading. A
    // function code with its high bit set is an exception: 0x83 is shown as fc=3 with its code.
    // The protocol id appears only when it is not 0, and a frame that ends too early is named as
    // such, not read beyond its end.
    const struct {
        B frame;
        bool bRequest;
        const char* text;
    } cases[] = {
        {{}, false, "nothing"},
        {{0, 1, 0, 0, 0}, false, "short frame: 5 bytes, no function code"},
        {{0, 1, 0, 0, 0, 6, 1, 3, 0, 0x64, 0, 0x0A},
         true,
         "tid=1 unit=1 fc=3 read holding registers addr=100 qty=10"},
        {{0, 1, 0, 0, 0, 5, 1, 3, 2, 0, 7},
         false,
         "tid=1 unit=1 fc=3 read holding registers bytes=2"},
        {{0, 2, 0, 0, 0, 6, 9, 5, 0, 3, 0xFF, 0},
         true,
         "tid=2 unit=9 fc=5 write single coil addr=3 value=0xFF00"},
        {{0, 2, 0, 0, 0, 6, 9, 6, 0, 3, 0, 7},
         false,
         "tid=2 unit=9 fc=6 write single register addr=3 value=7"},
        {{0, 2, 0, 0, 0, 9, 1, 0x10, 0, 3, 0, 1, 2, 0, 7},
         true,
         "tid=2 unit=1 fc=16 write multiple registers addr=3 qty=1 bytes=2"},
        {{0, 2, 0, 0, 0, 6, 1, 0x0F, 0, 3, 0, 9},
         false,
         "tid=2 unit=1 fc=15 write multiple coils addr=3 qty=9"},
        {{0, 2, 0, 0, 0, 8, 1, 0x16, 0, 5, 0, 0xFF, 1, 0},
         true,
         "tid=2 unit=1 fc=22 mask write register addr=5 and=0x00FF or=0x0100"},
        {{0, 3, 0, 0, 0, 3, 1, 0x83, 2},
         false,
         "tid=3 unit=1 fc=3 exception 2 (illegal data address)"},
        {{0, 3, 0, 0, 0, 3, 1, 0x83, 7}, false, "tid=3 unit=1 fc=3 exception 7"},
        {{0, 3, 0, 0, 0, 2, 1, 0x83}, false, "tid=3 unit=1 fc=3 exception (code missing)"},
        {{0, 3, 0, 1, 0, 2, 1, 0x2B}, false, "tid=3 unit=1 protocol=1 fc=43 (unknown function)"},
        {{0, 3, 0, 0, 0, 3, 1, 3, 0}, true, "tid=3 unit=1 fc=3 read holding registers (truncated)"},
    };
    for (const auto& c : cases) {
        char a[128];
        const int32_t n = MB_DecodeFrame(c.frame.data(), int32_t(c.frame.size()), c.bRequest, a,
                                         int32_t(sizeof(a)));
        EXPECT_STREQ(c.text, a);
        EXPECT_EQ(int32_t(std::strlen(c.text)), n);
    }
    // cut at the buffer's end, terminated
    char small[12];
    const B f = {0, 1, 0, 0, 0, 6, 1, 3, 0, 0x64, 0, 0x0A};
    // Twelve bytes hold 11 characters and the terminator. The result is the number of characters
    // written, not the length the full text would have had.
    EXPECT_EQ(11, MB_DecodeFrame(f.data(), int32_t(f.size()), true, small, int32_t(sizeof(small))));
    EXPECT_STREQ("tid=1 unit=", small);
}

TEST(LogPath, RelativeToTheMapsDirectoryOrAbsolute) {
    char a[kLogPathSize];
    EXPECT_EQ(1, LogFilePath("/cfg/", "drv.log", a, kLogPathSize));
    EXPECT_STREQ("/cfg/drv.log", a);
    EXPECT_EQ(1, LogFilePath("/cfg/", "sub/drv.log", a, kLogPathSize));
    EXPECT_STREQ("/cfg/sub/drv.log", a);
#if defined(_WIN32)
    EXPECT_EQ(1, LogFilePath("C:\\cfg\\", "D:\\logs\\drv.log", a, kLogPathSize));
    EXPECT_STREQ("D:\\logs\\drv.log", a);
    EXPECT_EQ(1, LogFilePath("C:\\cfg\\", "\\\\server\\share\\drv.log", a, kLogPathSize));
    EXPECT_STREQ("\\\\server\\share\\drv.log", a);
    EXPECT_EQ(1, LogFilePath("C:\\cfg\\", "D:drv.log", a, kLogPathSize)); // not from a root
    EXPECT_STREQ("C:\\cfg\\D:drv.log", a);
#else
    EXPECT_EQ(1, LogFilePath("/cfg/", "/var/log/drv.log", a, kLogPathSize));
    EXPECT_STREQ("/var/log/drv.log", a);
#endif
    // An empty value and the word "debug" name no file, so there is no path to build and the
    // result is 0.
    EXPECT_EQ(0, LogFilePath("/cfg/", "", a, kLogPathSize));
    EXPECT_EQ(0, LogFilePath("/cfg/", "debug", a, kLogPathSize));
    // "/cfg/drv.log" has 12 characters and needs a thirteenth byte for its terminator. It is
    // refused, not shortened, since a shortened path would name another file.
    EXPECT_EQ(0, LogFilePath("/cfg/", "drv.log", a, 12)); // does not fit
    const std::string full(kLogValueSize, 'x');           // a value cut in the map's field
    EXPECT_EQ(0, LogFilePath("/", full.c_str(), a, kLogPathSize));
}

TEST_F(Log, AValueLongerThanTheFieldIsRefusedOnce) {
    TempDir dir;
    TestDevice t;
    RegMapOptions o = kDefaultRegMapOptions;
    // The field is left without a terminator, so LogOpen has to stop at the field's size when it
    // reads the name.
    std::memset(o.szLog, 'x', sizeof(o.szLog)); // as the loader leaves a value of 260 or more
    DeviceLog log;
    testing::internal::CaptureStdout();
    // Unlike a file that cannot be opened for now, a path that is too long gives false: waiting
    // would not help, so no log stays attached to try again.
    EXPECT_FALSE(LogOpen(&log, &t.dev, dir.Dir().c_str(), o));
    EXPECT_EQ("[1201] [DriverLog] the log file named by Log cannot be written: the path is too "
              "long; the driver goes on without it\r\n",
              testing::internal::GetCapturedStdout());
    EXPECT_TRUE(std::filesystem::is_empty(dir.Dir()));
}

// Lines of about 100 bytes into files of at most 1 KB: every file stays within its bound, the
// older one holds the lines right before the current one's, and only one older file is kept.
TEST_F(Log, AFileAtItsBoundBecomesTheOlderOne) {
    LoggedDevice d(1, kLogErrors, "drv.log", 1);
    const std::string pad(60, '.');
    // A line is 24 bytes of time, 11 of device and station, 69 of text and the line end, about 105
    // in all, so nine fit into 1024 bytes. Forty lines fill the file several times over and show
    // that earlier copies are replaced.
    for (int i = 1; i <= 40; ++i)
        LogLine(&d.t.block.log, 1, "line %03d %s", i, pad.c_str());
    const std::string cur = ReadTextFile(d.Path());
    const std::string old = ReadTextFile(d.Path() + ".1");
    EXPECT_LE(cur.size(), 1024u);
    EXPECT_LE(old.size(), 1024u);
    // The older file ends less than about one line short of its bound, so the change of files
    // comes when the next line would not fit and not earlier.
    EXPECT_GT(old.size(), 1024u - 120);
    EXPECT_FALSE(std::filesystem::exists(d.Path() + ".2"));
    std::vector<std::string> lines = LinesOf(old);
    const std::vector<std::string> later = LinesOf(cur);
    lines.insert(lines.end(), later.begin(), later.end());
    ASSERT_GE(lines.size(), 10u);
    int nFirst = 0;
    // %d reads decimal digits even after leading zeros, so "027" is 27. The number found gives the
    // start of the sequence checked below.
    ASSERT_EQ(1, std::sscanf(lines[0].c_str(), "dev 0 st 1 line %d", &nFirst));
    EXPECT_GT(nFirst, 1); // the earliest lines are gone
    // Older file and current one are joined in that order. Numbers that go up by one from line to
    // line show that nothing was lost at the change of files, and the last check that the newest
    // line is 40.
    for (size_t k = 0; k < lines.size(); ++k) {
        char a[160];
        std::snprintf(a, sizeof(a), "dev 0 st 1 line %03d %s", nFirst + int(k), pad.c_str());
        EXPECT_EQ(a, lines[k]);
    }
    EXPECT_EQ(40, nFirst + int(lines.size()) - 1);
}

// Ten devices of one PLC type on ten host threads, every exchange in the one file, which
// reaches its bound once on the way: only whole lines, each device's in its order, none lost,
// neither file beyond the bound.
TEST_F(Log, TenDevicesOnTenThreadsWriteWholeLines) {
    constexpr int kDevices = 10;
    // The total has to stay between one and two times kMaxKB. Then the file changes exactly once
    // and both files together still hold every line; a second change would drop the first lines
    // and the counts below would fail.
    constexpr int kReads = 100; // about 330 KB of lines
    constexpr uint32_t kMaxKB = 256;
    TempDir dir;
    const std::string configDir = dir.Dir();
    std::vector<std::unique_ptr<LoggedDevice>> devices;
    for (int i = 0; i < kDevices; ++i) {
        devices.emplace_back(new LoggedDevice(1, kLogExchanges, "drv.log", kMaxKB, &configDir, i));
        ASSERT_TRUE(devices.back()->bOpen);
    }
    // Each thread writes its own element and the vector keeps its size, so no lock is needed. The
    // main thread reads the counts after the joins.
    std::vector<int> failures(kDevices, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kDevices; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < kReads; ++k)
                failures[size_t(i)] += devices[size_t(i)]->Read10() == 1 ? 0 : 1;
        });
    for (std::thread& th : threads)
        th.join();
    for (int i = 0; i < kDevices; ++i)
        EXPECT_EQ(0, failures[size_t(i)]) << i;
    // Destroying the devices closes their logs, so the ten "log off" lines are in the files before
    // they are read.
    devices.clear();

    const std::string old = ReadTextFile(configDir + "drv.log.1");
    const std::string cur = ReadTextFile(configDir + "drv.log");
    EXPECT_GT(old.size(), 0u);
    EXPECT_LE(old.size(), kMaxKB * 1024);
    EXPECT_LE(cur.size(), kMaxKB * 1024);
    const std::string kRequest = "dev # st 1 request *: tid=# unit=1 fc=3 read holding registers "
                                 "addr=100 qty=10";
    const std::string kAnswer = "dev # st 1 answer *: tid=# unit=1 fc=3 read holding registers "
                                "bytes=20, after 0.000 ms";
    // the frame in hex between the word and the decoding: 12 and 29 bytes
    auto hexOf = [](const std::string& line, const char* pszWord) {
        // A frame of n bytes in hex takes 3n - 1 characters, with no space after the last byte: 35
        // for the 12 bytes of a request and 86 for the 29 of an answer. A line mixed with another
        // thread's would fail this length or the pattern.
        const size_t a = line.find(pszWord) + std::strlen(pszWord);
        return line.substr(a, line.find(": tid=") - a);
    };
    std::vector<int> nRequests(kDevices, 0), nAnswers(kDevices, 0), nOther(kDevices, 0);
    int nBad = 0;
    for (const std::string& line : LinesOf(old + cur)) {
        // The character after "dev " is the device number, a single digit because there are ten
        // devices. For a marked or damaged line the value is meaningless, but it is used as an
        // index only after the line has matched a pattern.
        const size_t i = line.size() > 4 ? size_t(line[4] - '0') : 0;
        if (Like(line, kRequest) && hexOf(line, " request ").size() == 12 * 3 - 1) {
            ++nRequests[i];
        } else if (Like(line, kAnswer) && hexOf(line, " answer ").size() == 29 * 3 - 1) {
            ++nAnswers[i];
            // Each device waits for its answer before it asks again, so the two counts must be
            // equal after each answer.
            EXPECT_EQ(nRequests[i], nAnswers[i]) << "an answer before its request: " << i;
        } else if (Like(line, "dev # st 1 log o*")) {
            ++nOther[i];
        } else {
            ++nBad;
            ADD_FAILURE() << line;
        }
    }
    EXPECT_EQ(0, nBad);
    for (int i = 0; i < kDevices; ++i) {
        EXPECT_EQ(kReads, nRequests[size_t(i)]) << i;
        EXPECT_EQ(kReads, nAnswers[size_t(i)]) << i;
        EXPECT_EQ(2, nOther[size_t(i)]) << i; // log on, log off
    }
}

// A file that cannot be opened: said once, the reads go on, the lines are counted while the file
// is missing, and a minute later the file takes them up again with how many were lost.
TEST_F(Log, AFileThatCannotBeOpenedIsSaidOnceAndTriedAgain) {
    TempDir dir;
    const std::string sub = dir.Dir() + "logs";
    LoggedDevice d(1, kLogExchanges, "logs/drv.log", 0, &dir.Dir());
    // The open counts as successful although there is no file. The log stays attached, counts the
    // lines it cannot write and tries the file again later.
    ASSERT_TRUE(d.bOpen);
    EXPECT_TRUE(Like(d.output, "[1201] [DriverLog] the log file *logs/drv.log cannot be written: "
                               "error # (*); the driver goes on without it\r\n"))
        << d.output;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(1, d.Read10());
    EXPECT_EQ("", testing::internal::GetCapturedStdout()); // once
    ASSERT_TRUE(std::filesystem::create_directory(sub));
    EXPECT_EQ(1, d.Read10()); // within the minute: not tried yet
    EXPECT_FALSE(std::filesystem::exists(sub + "/drv.log"));
    // The wait is measured on the link's clock, so the test moves that clock and needs no real
    // minute.
    d.t.link.nowUs += kLogRetryUs;
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, d.Read10());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    const std::vector<std::string> lines = LinesOf(ReadTextFile(sub + "/drv.log"));
    ASSERT_EQ(3u, lines.size());
    // "log on", and two lines of each of three reads
    EXPECT_EQ("dev 0 st 1 log: 7 lines lost while the file could not be written", lines[0]);
    // Id 3 belongs to the fourth read, counted from 0, so the three reads before it are the ones
    // whose lines were lost.
    EXPECT_EQ(0u, lines[1].find("dev 0 st 1 request 00 03 "));
    EXPECT_EQ(0u, lines[2].find("dev 0 st 1 answer 00 03 "));
}

#if !defined(_WIN32)
// A file that opens but takes no byte: said once, at the first line, and the driver goes on.
TEST_F(Log, AFileThatCannotBeWrittenIsSaidOnce) {
    // Linux lets this device be opened but fails every write to it with "no space left". The open
    // therefore announces the log first, and the failure follows at once, when the "log on" line
    // is written.
    LoggedDevice d(1, kLogErrors, "/dev/full");
    ASSERT_TRUE(d.bOpen);
    EXPECT_EQ("[1200] [DriverLog] device 0 logs to /dev/full\r\n[1201] [DriverLog] the log file "
              "/dev/full cannot be written: error 28 (No space left on device); the driver goes "
              "on without it\r\n",
              d.output);
    testing::internal::CaptureStdout();
    d.t.link.ThenException(2);
    EXPECT_EQ(0, d.Read10());
    EXPECT_EQ(1, d.Read10());
    d.t.link.nowUs += kLogRetryUs;
    d.t.link.ThenException(2);
    // Both failed reads print the dispatcher's own message, and nothing of the log stands between
    // or after them. The new try after the waiting time fails again without a second 1201.
    EXPECT_EQ(0, d.Read10()); // tried again, silently
    EXPECT_EQ("[1095] [MB_DataIO] ReadRegs Err[1095] [MB_DataIO] ReadRegs Err",
              testing::internal::GetCapturedStdout());
}
#endif

// The hook is a plain function pointer without a context argument, so the lines are collected in a
// global. Each one is copied into a string, and the pointer is not kept after the call.
std::vector<std::string> g_debugLines;
void OnDebugLine(const char* pszLine) {
    g_debugLines.push_back(pszLine);
}

TEST_F(Log, DebugSendsTheLinesToTheDebugOutput) {
    g_debugLines.clear();
    LogSetDebugHook(OnDebugLine);
    {
        LoggedDevice d(1, kLogErrors, "debug");
        ASSERT_TRUE(d.bOpen);
        EXPECT_EQ("[1200] [DriverLog] device 0 logs to the debug output\r\n", d.output);
        d.t.link.ThenException(2);
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, d.Read10());
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(std::filesystem::is_empty(d.dir.Dir()));
    }
    // Taken out after the inner block, because the destructor of the device still sends "log off"
    // through the hook.
    LogSetDebugHook(nullptr);
    // Every piece carries its own line end, so joining them gives a text that LinesOf can check
    // like a file. Joining would hide a line sent in several pieces, hence the count of calls at
    // the end.
    std::string all;
    for (const std::string& s : g_debugLines)
        all += s;
    EXPECT_EQ(
        (std::vector<std::string>{
            "dev 0 st 1 log on: type , level errors, at most 1024 KB per file",
            std::string(kRead10) +
                ": attempt 1 of 1 failed after 0.000 ms: exception 2 (illegal data address)",
            std::string(kGivenUp10) + "exception 2 (illegal data address)", "dev 0 st 1 log off"}),
        LinesOf(all));
    EXPECT_EQ(4u, g_debugLines.size()); // one call per line
}

// ---- From PLC_Init to MB_Release --------------------------------------------------------------

std::string MapWith(const std::string& attrs) {
    // Two PLC types in one map: X, with a log of its own, and T, with the attributes under test. A
    // loader that took the options from the wrong element would show up as an unexpected x.log.
    return "<map><plc plctype=\"X\" Log=\"x.log\"><wordaddr ResCount=\"1\"><res Reg=\"D\">"
           "<Area RelReg=\"4\" Range=\"0 99\"/></res></wordaddr></plc>"
           "<plc plctype=\"T\" " +
           attrs +
           "><wordaddr ResCount=\"1\"><res Reg=\"D\"><Area RelReg=\"4\" Range=\"0 99\"/>"
           "</res></wordaddr></plc></map>";
}

// A host's device record of PLC type "T", its map in a directory of its own.
struct HostDevice {
    // All records start as zeros and then get only what the driver needs here. The link is of the
    // host-managed kind, so opening and closing the device makes no socket. args points into
    // configDir's characters, so that string must stay unchanged while args is in use.
    explicit HostDevice(const std::string& attrs) {
        std::memset(&dev, 0, sizeof(dev));
        std::memset(&link, 0, sizeof(link));
        std::memset(&args, 0, sizeof(args));
        link.hSocket = kNoSocket;
        link.nKind = kLinkKindHostManaged;
        dev.pLink = &link;
        dev.nOpTableSize = kDriverOpTableSize;
        dev.nDefStation = 1;
        dev.nDevIndex = 3;
        std::strcpy(dev.szPlcType, "T");
        dir.WriteRegMap(MapWith(attrs));
        configDir = dir.Dir();
        args.pszConfigDir = configDir.c_str();
    }
    // Tests that release the device themselves cause a second release here, which the driver has
    // to accept.
    ~HostDevice() { MB_Release(&dev, 0); }
    int32_t Init() {
        testing::internal::CaptureStdout();
        const int32_t n = PLC_Init(&dev, &args);
        output = testing::internal::GetCapturedStdout();
        return n;
    }
    TempDir dir;
    std::string configDir;
    std::string output;
    LinkPort link;
    PlcDevice dev;
    PlcInitArgs args;
};

TEST(LogInit, WithoutLogNothingChanges) {
    HostDevice d("");
    ASSERT_EQ(1, d.Init());
    EXPECT_EQ("LoadRegMapFile Start.\r\n", d.output);
    EXPECT_EQ(nullptr, DeviceLogOf(&d.dev));
    EXPECT_EQ(1, MB_Open(&d.dev, 0, 0));
    EXPECT_EQ(1, MB_Close(&d.dev, 0, 0));
    EXPECT_EQ(1, MB_Release(&d.dev, 0));
    size_t nFiles = 0;
    // The directory is looked at after the release, so a file created at any time between init and
    // release would be found.
    for (const auto& e : std::filesystem::directory_iterator(d.dir.Dir())) {
        EXPECT_EQ("ModbusRegMap.xml", e.path().filename().string());
        ++nFiles;
    }
    EXPECT_EQ(1u, nFiles); // no x.log: the other element's Log is not this type's
}

TEST(LogInit, TheLogLivesFromInitToRelease) {
    HostDevice d("Log=\"drv.log\" LogMaxKB=\"64\"");
    ASSERT_EQ(1, d.Init());
    EXPECT_EQ("LoadRegMapFile Start.\r\n[1200] [DriverLog] device 3 logs to " + d.dir.Dir() +
                  "drv.log\r\n",
              d.output);
    ASSERT_NE(nullptr, DeviceLogOf(&d.dev));
    EXPECT_EQ(1, MB_Open(&d.dev, 0, 0));
    EXPECT_EQ(1, MB_Close(&d.dev, 0, 0));
    EXPECT_EQ(1, MB_Release(&d.dev, 0));
    // Read after the release, which writes the last two lines, the summary and "log off". The
    // summary's length is real elapsed time and is therefore matched by a pattern.
    const std::vector<std::string> lines = LinesOf(ReadTextFile(d.dir.Path("drv.log")));
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("dev 3 st 1 log on: type T, level errors, at most 64 KB per file", lines[0]);
    EXPECT_EQ("dev 3 st 1 open: the host's own link", lines[1]);
    EXPECT_EQ("dev 3 st 1 close: the host's own link", lines[2]);
    EXPECT_TRUE(Like(lines[3], "dev 3 st 1 summary of ~ s: exchanges 0, failed 0, retries 0, "
                               "round trip none timed"))
        << lines[3];
    EXPECT_EQ("dev 3 st 1 log off", lines[4]);
}

TEST(LogInit, ALogFileThatCannotBeOpenedDoesNotStopTheDevice) {
    HostDevice d("Log=\"sub\"");
    // Made before Init, since the log is opened there. A path that is a directory cannot be opened
    // for writing, so the open fails on every platform.
    ASSERT_TRUE(std::filesystem::create_directory(d.dir.Path("sub"))); // a directory, no file
    ASSERT_EQ(1, d.Init());
    EXPECT_TRUE(Like(d.output, "LoadRegMapFile Start.\r\n[1201] [DriverLog] the log file *sub "
                               "cannot be written: error # (*); the driver goes on without it\r\n"))
        << d.output;
    EXPECT_EQ(1, d.dev.bInited);
    EXPECT_EQ(1, MB_Open(&d.dev, 0, 0));
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, MB_Release(&d.dev, 0));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

// ---- The connect and the close ------------------------------------------------------------

// A socket host with a private block and a log, kind 4.
struct LinkLog {
    // This device has a real socket link instead of the scripted one, so connects and closes are
    // logged with real times. The private block is zeroed before the options and pointers are
    // filled in. The open is checked with EXPECT_TRUE because the ASSERT macros return from the
    // function and cannot be used in a constructor.
    LinkLog() {
        std::memset(&block, 0, sizeof(block));
        block.ext.opts = LogOptions("drv.log");
        host.dev.pPrivate = &block.priv;
        host.dev.bInited = 1;
        host.dev.nDefStation = 1;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(LogOpen(&block.log, &host.dev, dir.Dir().c_str(), block.ext.opts));
        testing::internal::GetCapturedStdout();
        block.ext.pLog = &block.log;
    }
    // A test may leave the link disabled, so both flags are raised for MB_Close to find a link it
    // can close. The log is closed last, because the close of the link still writes a line to it.
    ~LinkLog() {
        host.link.bActive = 1;
        host.link.bEnabled = 1;
        MB_Close(&host.dev, 0, 0);
        LogClose(&block.log);
    }
    int32_t Open() {
        testing::internal::CaptureStdout();
        const int32_t n = MB_Open(&host.dev, 0, 0);
        testing::internal::GetCapturedStdout();
        return n;
    }
    std::vector<std::string> NewLines() {
        std::vector<std::string> all = LinesOf(ReadTextFile(dir.Path("drv.log")));
        std::vector<std::string> fresh(all.begin() + long(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }
    TempDir dir;
    SocketHost host;
    DriverBlock block;
    size_t seen = 1;
};

std::string Peer(uint16_t nPort) {
    return "127.0.0.1:" + std::to_string(nPort);
}

TEST(LogLink, ConnectsAndClosesWithAddressResultAndTime) {
    LoopbackListener l;
    ASSERT_TRUE(l.Ok());
    LinkLog d;
    d.host.Target(l.Port());
    ASSERT_EQ(1, d.Open());
    MB_Close(&d.host.dev, 0, 0);
    // The second close finds no socket left. It is still logged, with words of its own, so the
    // file tells the two closes apart.
    MB_Close(&d.host.dev, 0, 0);
    const std::vector<std::string> lines = d.NewLines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_TRUE(Like(lines[0], "dev 0 st 1 connect " + Peer(l.Port()) + ": connected in ~ ms"))
        << lines[0];
    EXPECT_EQ("dev 0 st 1 close " + Peer(l.Port()), lines[1]);
    EXPECT_EQ("dev 0 st 1 close " + Peer(l.Port()) + ": no connection to close", lines[2]);
}

TEST(LogLink, ARefusedConnectWithTheSystemsErrorAndText) {
    LinkLog d;
    const uint16_t nPort = ClosedLoopbackPort();
    d.host.Target(nPort, 2000);
    // MB_Open reports 1 even when the connect was refused; the log is where the failure shows.
    ASSERT_EQ(1, d.Open());
    const std::vector<std::string> lines = d.NewLines();
    ASSERT_EQ(1u, lines.size());
#if defined(_WIN32)
    // The number is the system's own for a refused connection, so it differs by platform. The text
    // in parentheses differs too and is left to '*'.
    const std::string nErr = "10061";
#else
    const std::string nErr = "111";
#endif
    EXPECT_TRUE(Like(lines[0], "dev 0 st 1 connect " + Peer(nPort) + ": failed after ~ ms: error " +
                                   nErr + " (*)"))
        << lines[0];
}

TEST(LogLink, AConnectThatTimesOut) {
    StalledListener l;
    ASSERT_TRUE(l.Ok());
    LinkLog d;
    d.host.Target(l.Port(), 300);
    ASSERT_EQ(1, d.Open());
    const std::vector<std::string> lines = d.NewLines();
    ASSERT_EQ(1u, lines.size());
    // The time-out in parentheses is the 300 ms set in Target, while the time before it is
    // measured and can only be matched by its form.
    EXPECT_TRUE(
        Like(lines[0], "dev 0 st 1 connect " + Peer(l.Port()) +
                           ": failed after ~ ms: no connection within the time-out (300 ms)"))
        << lines[0];
}

TEST(LogLink, ConnectsNotTriedAndOtherKinds) {
    LinkLog d;
    d.host.Target(ClosedLoopbackPort());
    d.host.link.bEnabled = 0;
    EXPECT_EQ(1, d.Open());
    d.host.link.bEnabled = 1;
    // No real socket, just a value other than kNoSocket, which is enough for the open to refuse.
    // It is taken back before the next step, so that no later close is applied to it.
    d.host.link.hSocket = 77;
    EXPECT_EQ(1, d.Open());
    d.host.link.hSocket = kNoSocket;
    d.host.link.nKind = 7;
    EXPECT_EQ(1, d.Open());
    // The close of an unknown kind returns 0 and adds no line, so three lines are expected for
    // four calls.
    EXPECT_EQ(0, MB_Close(&d.host.dev, 0, 0));
    // Put back for the destructor of LinkLog, which closes the link once more.
    d.host.link.nKind = kLinkKindTcpClient;
    const std::string peer =
        "dev 0 st 1 connect 127.0.0.1:" + std::to_string(d.host.dev.Conn.nPort);
    EXPECT_EQ((std::vector<std::string>{
                  peer + ": not tried: the link is not enabled",
                  peer + ": not tried: the link has a socket already (not closed since its open)",
                  "dev 0 st 1 open: link kind 7, which the driver does not open"}),
              d.NewLines());
}

} // namespace

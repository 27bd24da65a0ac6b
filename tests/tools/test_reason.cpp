// The reason of a failed transfer: a lost socket before the driver's reason, a missing answer
// told apart by whether anything waited out the time-out, and what the link dropped or
// discarded on the way.
#include <gtest/gtest.h>

#include <string>

#include "tools/mbhost/reason.h"

namespace {

// Sets up a link and the driver's facts by hand, with no connection, and compares the explanation.
// The first three rows differ only in the evidence of waiting: a timed-out receive on the link, or
// a transfer that lasted the whole time-out, makes it "no answer within"; with neither, the answer
// counts as lost.
TEST(FailureReason, FromTheDriverAndTheLink) {
    const struct {
        MbCause cause;
        uint8_t nException;
        // Decides the row with cause None: a write for which the driver names no cause is
        // explained by an echo that differs from the request.
        bool bWrite;
        int32_t nTimedOut;
        bool bLastedTimeOut;
        LinkFailure socketFailure;
        LinkFailure kind;
        // The whole text, not a part of it. Exception 99 has no name in brackets, unlike 2.
        const char* text;
    } cases[] = {
        {MbCause::NoAnswer, 0, false, 1, true, LinkFailure::None, LinkFailure::TimedOut,
         "no answer within 500 ms"},
        {MbCause::NoAnswer, 0, false, 0, true, LinkFailure::None, LinkFailure::TimedOut,
         "no answer within 500 ms"},
        // nothing waited, and the time was not up: a later answer of a window came first
        {MbCause::NoAnswer, 0, false, 0, false, LinkFailure::None, LinkFailure::Unexpected,
         "no answer: the answer of a later request came first, so this one was lost on the "
         "way"},
        {MbCause::ShortAnswer, 0, false, 1, true, LinkFailure::None, LinkFailure::TimedOut,
         "incomplete answer within 500 ms"},
        {MbCause::Exception, 2, false, 0, false, LinkFailure::None, LinkFailure::Exception,
         "the device answered with exception 2 (illegal data address)"},
        {MbCause::Exception, 99, true, 0, false, LinkFailure::None, LinkFailure::Exception,
         "the device answered with exception 99"},
        // the socket's own failure explains the rest
        {MbCause::NoAnswer, 0, false, 0, false, LinkFailure::Closed, LinkFailure::Closed,
         "the device closed the connection"},
        {MbCause::None, 0, true, 0, false, LinkFailure::None, LinkFailure::Unexpected,
         "the answer's echo differs from the request"},
        {MbCause::ByteCount, 0, false, 0, false, LinkFailure::None, LinkFailure::Unexpected,
         "the answer's byte count is not the one asked for (see --trace)"},
    };
    for (const auto& c : cases) {
        HostLink link;
        InitHostLink(&link, LinkKind::Stream, false, false, 500);
        link.nTimedOut = c.nTimedOut;
        // Only a row with a socket failure sets these two, and they go together: the kind and the
        // words come back as the link holds them.
        if (c.socketFailure != LinkFailure::None) {
            link.failureKind = c.socketFailure;
            link.failure = "the device closed the connection";
        }
        FailureFacts f;
        f.cause = c.cause;
        f.nException = c.nException;
        f.bWrite = c.bWrite;
        f.nTimeoutMs = 500;
        f.bLastedTimeOut = c.bLastedTimeOut;
        const FailureReason r = ExplainFailure(f, link);
        EXPECT_EQ(c.text, r.text);
        EXPECT_EQ(c.kind, r.kind) << c.text;
    }
}

// The link's counts are added after the reason, behind a semicolon, and name the --link setting
// that caused the loss.
TEST(FailureReason, NamesWhatTheLinkDroppedOrDiscarded) {
    HostLink link;
    InitHostLink(&link, LinkKind::Flush, false, false, 500);
    link.nDiscarded = 209;
    FailureFacts f;
    // Neither nTimedOut nor bLastedTimeOut is set here, so the missing answer is explained as lost
    // on the way.
    f.cause = MbCause::NoAnswer;
    EXPECT_EQ("no answer: the answer of a later request came first, so this one was lost on the "
              "way; the link discarded 209 bytes that waited unread before a send (--link flush)",
              ExplainFailure(f, link).text);
    // The same link is set up afresh for the second half: the text expected below has no word of
    // the 209 bytes.
    InitHostLink(&link, LinkKind::Frame, false, false, 500);
    link.nDropped = 4;
    // A short answer is worded with the time-out though nothing here says that a receive waited it
    // out, so nTimeoutMs must be filled in.
    f.cause = MbCause::ShortAnswer;
    f.nTimeoutMs = 500;
    EXPECT_EQ("incomplete answer within 500 ms; the link dropped 4 bytes of frames longer than "
              "asked (--link frame)",
              ExplainFailure(f, link).text);
}

} // namespace

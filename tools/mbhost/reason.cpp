/*
 * Turns the facts of one failed operation and the state of its link into a failure kind and a
 * sentence for the user. ExplainFailure lets a failure that the link itself recorded win; without
 * one, FromCause maps the driver's cause to a kind and a text. Byte counts that the link kept are
 * then appended to that text. Both inputs are const, so explaining a failure changes nothing and
 * can be repeated.
 */
#include "tools/mbhost/reason.h"

#include "tools/mbhost/trace.h"

namespace {

std::string Within(const FailureFacts& f) {
    return " within " + std::to_string(f.nTimeoutMs) + " ms";
}

// The driver's reason in words, and of what kind.
FailureReason FromCause(const FailureFacts& f, const HostLink& link) {
    const LinkFailure kUnexpected = LinkFailure::Unexpected;
    // There is no default case: a cause without a return here falls out of the switch to the texts
    // for content failures at the end.
    switch (f.cause) {
        case MbCause::NoAnswer:
            // The receive waited in vain, or the attempt's time ran out among other frames;
            // otherwise the answer of a later request of a read window came first.
            if (link.nTimedOut > 0 || f.bLastedTimeOut)
                return {LinkFailure::TimedOut, "no answer" + Within(f)};
            return {kUnexpected, "no answer: the answer of a later request came first, so this "
                                 "one was lost on the way"};
        case MbCause::ShortAnswer:
            return {LinkFailure::TimedOut, "incomplete answer" + Within(f)};
        case MbCause::Exception: {
            // ExceptionName must return a string, not null, because its first character is read at
            // once. An empty name leaves the parentheses out, so the text ends in the bare number.
            const char* name = ExceptionName(f.nException);
            return {LinkFailure::Exception, "the device answered with exception " +
                                                std::to_string(f.nException) +
                                                (*name ? std::string(" (") + name + ")" : "")};
        }
        case MbCause::BadFunction:
            return {kUnexpected, "the device answered with another function code"};
        case MbCause::NotAFrame:
            return {kUnexpected, "bytes came that are no Modbus TCP frame (a protocol "
                                 "identifier not 0, or a length that no answer has); the driver "
                                 "passed over them"};
        case MbCause::OtherFrames:
            return {kUnexpected, "only frames of other transactions came, as many as one "
                                 "attempt passes over"};
        case MbCause::CutAnswer:
            return {kUnexpected, "the answer was cut short: the next answer of the read window "
                                 "began inside it"};
        case MbCause::Unconfirmed:
            return {kUnexpected, "an answer of the read window was followed by no frame, and "
                                 "the same request alone then failed"};
        case MbCause::ByteCount:
            return {kUnexpected, "the answer's byte count is not the one asked for (see --trace)"};
        case MbCause::Echo:
            return {kUnexpected, "the answer's echo differs from the request"};
        case MbCause::SendShort:
            return {LinkFailure::SendFailed, "the request went out short, and no answer came"};
        case MbCause::NoLink:
            return {LinkFailure::NoConnection, "the device has no link to send on"};
        case MbCause::Refused:
            return {kUnexpected, "the driver refused the request before sending anything"};
        case MbCause::None:
            break;
    }
    // The last exchange had its answer, and the operation failed on its content: a write
    // checks only its echo.
    if (f.bWrite)
        return {kUnexpected, "the answer's echo differs from the request"};
    // Reached for reads alone, since a write has returned above.
    return {kUnexpected, "the answer did not check out (its byte count or function code)"};
}

} // namespace

FailureReason ExplainFailure(const FailureFacts& f, const HostLink& link) {
    // This return skips the byte counts below, so they are told only together with a reason of the
    // driver.
    if (link.failureKind != LinkFailure::None)
        return {link.failureKind, link.failure};
    FailureReason r = FromCause(f, link);
    // Both notes may be added, discarded bytes first. With nDiscarded 12 and nDropped 0 the text
    // gains one clause, "; the link discarded 12 bytes ...", and the kind stays as FromCause set
    // it.
    if (link.nDiscarded > 0)
        r.text += "; the link discarded " + std::to_string(link.nDiscarded) +
                  " bytes that waited unread before a send (--link " + LinkKindName(link.kind) +
                  ")";
    if (link.nDropped > 0)
        r.text += "; the link dropped " + std::to_string(link.nDropped) +
                  " bytes of frames longer than asked (--link " + LinkKindName(link.kind) + ")";
    return r;
}

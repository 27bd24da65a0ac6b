// mbhost's link: the record the driver sees and the host's own state behind it, with the four
// entry points over a real TCP socket. How a receive takes bytes off the socket is chosen
// among the kinds of host link that the host contract allows (LinkKind), so that a link can
// be tried the way a given host carries it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host_records.h"
#include "tools/mbhost/trace.h"

// How the link's receive takes bytes off the socket. The host contract fixes only how many
// bytes each receive is asked for and that it returns how many it placed.
enum class LinkKind {
    Stream, // returns what has arrived, up to the count asked; waits only while nothing has;
            // nothing is dropped or discarded
    Frame,  // reads one whole Modbus TCP frame by its MBAP length, returns up to the count
            // asked and drops the rest of that frame; bytes beyond the frame wait
    Flush,  // a stream that discards what waits unread before each send
};
// "stream", "frame", "flush".
const char* LinkKindName(LinkKind k);
// What a receive of the kind does, in a few words (for --trace).
const char* LinkKindText(LinkKind k);
// The kind of a name; false for none.
bool ParseLinkKind(const std::string& name, LinkKind* pKind);

// What kind of failure a transfer met.
enum class LinkFailure {
    None,
    NoConnection, // the link has no socket
    TimedOut,     // no answer, or only part of one, within the time-out
    Closed,       // the device closed the connection
    Reset,        // the connection was reset or broke
    SendFailed,   // the request could not be sent
    Exception,    // the device answered with an exception
    Unexpected,   // an answer that did not check out, or that did not come for another reason
};

// Failures after which the connection cannot be trusted any more: a poll closes and reopens it.
bool IsLinkLost(LinkFailure f);

// The link object as this host keeps it: the record the driver sees and the host's own state.
// The entry points get the record's address; the record's first host-owned bytes lead back
// to this state.
struct HostLink {
    LinkPort port;
    LinkKind kind = LinkKind::Stream;
    bool bCapture = false; // no socket: frames are recorded and answered with zero data
    bool bTrace = false;
    int32_t nTimeoutMs = 1000;              // how long one receive may wait
    int32_t nRecvTimeoutMs = 0;             // the socket's receive time-out as last set
    std::vector<std::vector<uint8_t>> sent; // capture: every frame the driver sent
    std::vector<uint8_t> pending;           // frame: bytes read beyond the last frame
    FrameTracker tracker;                   // the trace's place in the received stream

    // What the link met since ClearLinkFacts: the first failure of the socket itself (a
    // connection closed, broken, a send that failed, no socket), and counts.
    LinkFailure failureKind = LinkFailure::None;
    std::string failure;    // that failure in words, or ""
    int32_t nTimedOut = 0;  // receives that ended with their time-out
    int64_t nDiscarded = 0; // flush: bytes discarded unread before a send
    int64_t nDropped = 0;   // frame: bytes of frames dropped beyond the count asked

    // The clock the receive's deadline is taken on (milliseconds); tests give their own.
    std::function<int64_t()> nowMs;
    // Called before each wait on the socket inside a receive: a test can act as the device
    // there, between two waits of one receive.
    std::function<void(HostLink&)> onWait;
};

// Lays out the link object with this host's four entry points, the host's own state reachable
// from its first bytes; a kind 4 link (the driver connects it), or with bCapture a kind 3 link
// whose frames are recorded and answered with zero data. A receive waits nTimeoutMs when the
// device's connection block does not say.
void InitHostLink(HostLink* pLink, LinkKind kind, bool bCapture, bool bTrace, int32_t nTimeoutMs);

// Forgets what the link met so far: before each operation, and when the link opens.
void ClearLinkFacts(HostLink* pLink);

// Whether the link object holds a socket.
bool HasSocket(const LinkPort* pLink);

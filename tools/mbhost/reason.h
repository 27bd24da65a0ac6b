// Why a transfer failed, in words: the driver's own reason, which it keeps in the device's link
// state until the link closes, told with what mbhost's link met on the way.
#pragma once

#include <cstdint>
#include <string>

#include "host/device.h"
#include "tools/mbhost/link.h"

struct FailureReason {
    LinkFailure kind = LinkFailure::None;
    std::string text;
};

// What the driver said and what the link saw of one failed operation.
struct FailureFacts {
    MbCause cause = MbCause::None; // the driver's reason of the last exchange
    uint8_t nException = 0;        // its exception code, for MbCause::Exception
    bool bWrite = false;           // the operation wrote
    int32_t nTimeoutMs = 0;        // the device's time-out
    bool bLastedTimeOut = false;   // the operation lasted at least the time-out
};

// The reason of a failed operation. A failure of the socket itself (closed, broken, not sent,
// no socket) explains everything after it and comes first; otherwise the driver's reason,
// with what the link dropped or discarded where it did.
FailureReason ExplainFailure(const FailureFacts& f, const HostLink& link);

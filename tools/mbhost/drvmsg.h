// The driver's own messages as mbhost reads them: what a failed connect reported, which
// messages a person needs to see, and a filter that shows a message repeated round after round
// once, with its count.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/mbhost/net.h"

// What the connect's messages say about a failed MB_Open.
struct ConnectReport {
    enum Kind {
        None,     // no message of the connect: it never started (no socket, link refused)
        Error,    // the connect ended with a socket error (nError)
        TimedOut, // no connection within the time-out, or the wait failed
    } kind = None;
    int nError = 0;
};
ConnectReport ParseConnectMessages(const std::vector<std::string>& lines);

// The reason of a failed connect in words, e.g. "connection refused: nothing listens on that
// port ...". nTimeoutMs is the connect time-out.
std::string ConnectFailureText(const ConnectReport& r, int32_t nTimeoutMs);

// Shows a message the first time; counts its repeats until Flush, which returns every message
// that came more than once with the number of times it came.
class RepeatFilter {
  public:
    bool Admit(const std::string& line);
    std::vector<std::pair<std::string, int32_t>> Flush();

  private:
    std::vector<std::pair<std::string, int32_t>> seen_;
};

#include "tools/mbhost/drvmsg.h"

#include "host/messages.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// The messages of the driver's connect: "[136] [TCP_OneConnect_NoBlock] the getsockopt FALSE
// error is N" carries the socket error; "[143] ..." says the wait ended without a connection.

// The message number of a line "[N] [Routine] ...", or -1; pRest: the text after the routine.
int32_t MessageNumber(const std::string& line, const char* pszRoutine, const char** pRest) {
    if (line.size() < 3 || line[0] != '[')
        return -1;
    char* end = nullptr;
    const long n = std::strtol(line.c_str() + 1, &end, 10);
    if (end == line.c_str() + 1 || *end != ']')
        return -1;
    const char* p = end + 1;
    while (*p == ' ')
        ++p;
    const size_t nLen = std::strlen(pszRoutine);
    if (*p != '[' || std::strncmp(p + 1, pszRoutine, nLen) != 0 || p[1 + nLen] != ']')
        return -1;
    *pRest = p + nLen + 2;
    return int32_t(n);
}

// The last number of a text, or 0.
int LastNumber(const char* p) {
    const char* pEnd = p + std::strlen(p);
    while (pEnd > p && (pEnd[-1] == ' ' || pEnd[-1] == '\r'))
        --pEnd;
    const char* pStart = pEnd;
    while (pStart > p && std::isdigit(static_cast<unsigned char>(pStart[-1])))
        --pStart;
    return pStart < pEnd ? std::atoi(pStart) : 0;
}

} // namespace

ConnectReport ParseConnectMessages(const std::vector<std::string>& lines) {
    ConnectReport r;
    for (const std::string& line : lines) {
        const char* pRest = nullptr;
        const int32_t n = MessageNumber(line, kMsgConnectRoutine, &pRest);
        if (n == kMsgSocketError) {
            r.kind = ConnectReport::Error;
            r.nError = LastNumber(pRest);
        } else if (n == kMsgSelectFalse) {
            r.kind = ConnectReport::TimedOut;
            r.nError = LastNumber(pRest);
        }
    }
    return r;
}

std::string ConnectFailureText(const ConnectReport& r, int32_t nTimeoutMs) {
    const std::string within = "no connection within " + std::to_string(nTimeoutMs) + " ms";
    switch (r.kind) {
        case ConnectReport::None:
            return "the driver did not start a connection (no socket could be made)";
        case ConnectReport::TimedOut:
            return within + " (connect timed out: a wrong address, a firewall that drops the "
                            "connection, a server that does not accept, or a --timeout too "
                            "short)";
        case ConnectReport::Error:
            break;
    }
    const std::string code = " (error " + std::to_string(r.nError) + ")";
    switch (NetConnectKind(r.nError)) {
        case ConnectKind::Refused:
            return "connection refused" + code +
                   ": nothing listens on that port (is the server running, is the port right?)";
        case ConnectKind::Unreachable:
            return "no route to the host" + code +
                   ": host or network unreachable (check the address, the cable and the routes)";
        case ConnectKind::TimedOut:
            return within + code + " (connect timed out)";
        case ConnectKind::Other:
            break;
    }
    return NetErrorText(r.nError) + code;
}

bool RepeatFilter::Admit(const std::string& line) {
    for (auto& s : seen_)
        if (s.first == line) {
            ++s.second;
            return false;
        }
    seen_.emplace_back(line, 1);
    return true;
}

std::vector<std::pair<std::string, int32_t>> RepeatFilter::Flush() {
    std::vector<std::pair<std::string, int32_t>> r;
    for (const auto& s : seen_)
        if (s.second > 1)
            r.push_back(s);
    seen_.clear();
    return r;
}

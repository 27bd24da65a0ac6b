/*
 * Turns argv into a checked CliOptions, or into one line of text for a usage error. On Windows the
 * arguments first pass through RepairQuotedPaths; CLI11 then sorts them into flags, raw option
 * texts and positional words. Most option values stay text at that stage, and ParseCommandLine
 * converts and range-checks them one after another, so the messages use mbhost's wording. The
 * first failure ends the parse, which can leave the options partly filled. The command word and
 * its arguments are stored without being checked here.
 */
#include "tools/mbhost/cli.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include <CLI/CLI.hpp>

namespace {

// Base 0 lets strtoll take 0x as hexadecimal and a leading 0 as octal, so "010" is 8. The value
// behind pValue is written only on success, which lets callers keep a default there.
bool ParseInt(const std::string& s, int64_t nMin, int64_t nMax, int64_t* pValue) {
    // An empty text would leave end at the terminator with v at 0, and so pass as a number
    // wherever 0 is in range.
    if (s.empty())
        return false;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 0);
    // A character left over, as in "12x", fails the parse. A number too large for long long comes
    // back as the largest or smallest value, which the callers' narrower ranges then reject.
    if (*end || v < nMin || v > nMax)
        return false;
    *pValue = v;
    return true;
}

// Accepts exactly four dotted decimal parts of one to three digits, each up to 255. Names and
// shorter forms such as "127.1" fail.
bool ValidIPv4(const std::string& s) {
    int nParts = 0;
    size_t i = 0;
    // The bound includes s.size() so that a trailing dot yields one more, empty part and is
    // rejected: in "1.2.3.4." the last pass starts at i = 8, the length. After a last part without
    // a dot, i is one past the length and the loop ends.
    while (i <= s.size()) {
        size_t j = s.find('.', i);
        if (j == std::string::npos)
            j = s.size();
        const std::string part = s.substr(i, j - i);
        // The limit of three characters also keeps atoi below from overflowing.
        if (part.empty() || part.size() > 3)
            return false;
        for (char c : part)
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
        if (std::atoi(part.c_str()) > 255)
            return false;
        ++nParts;
        i = j + 1;
    }
    return nParts == 4;
}

// The option a CLI11 message is about: the text before its first ':'.
std::string OptionOf(const std::string& what) {
    // For a message starting "--port: " this gives "--port"; a message without a colon is returned
    // whole.
    const size_t n = what.find(':');
    return n == std::string::npos ? what : what.substr(0, n);
}

// Only these options take a path, so a quote in any other argument, such as a value to write, is
// left as it is.
bool IsPathOption(const std::string& a) {
    return a == "-m" || a == "--map-dir" || a == "--driver";
}

} // namespace

// Walks the arguments once, changing the vector as it goes. Example: the single argument C:\My
// Cfg" read W:4X:100 after -m becomes the three arguments C:\My Cfg, read and W:4X:100. On failure
// the arguments may already be partly repaired, so the caller should stop.
bool RepairQuotedPaths(std::vector<std::string>* pArgs, std::string* pErr) {
    std::vector<std::string>& a = *pArgs;
    for (size_t i = 0; i < a.size(); ++i) {
        size_t nValue = i + 1;
        size_t nFrom = 0; // where the value starts within its argument
        std::string name = a[i];
        const size_t nEq = a[i].find('=');
        // In the form --map-dir=VALUE the value sits in the same argument, so the search for a
        // quote has to start after the equals sign.
        if (a[i].compare(0, 2, "--") == 0 && nEq != std::string::npos &&
            IsPathOption(a[i].substr(0, nEq))) {
            nValue = i;
            nFrom = nEq + 1;
            // A path option at the very end has no value to repair; it is passed over, and CLI11
            // reports the missing value.
            name = a[i].substr(0, nEq);
        } else if (!IsPathOption(a[i]) || nValue >= a.size()) {
            continue;
        }
        std::string& v = a[nValue];
        const size_t nQuote = v.find('"', nFrom);
        if (nQuote == std::string::npos)
            continue;
        std::string rest = v.substr(nQuote + 1);
        // An open quote swallows everything up to the end of the line, so text after the quote is
        // plausible only in the last argument. With more arguments behind it, or a second quote in
        // the rest, the original word boundaries can't be told, and the line is refused. A quote
        // that simply ends the value is fine wherever it stands.
        if (rest.find('"') != std::string::npos || (!rest.empty() && nValue + 1 < a.size())) {
            *pErr = "option " + name + ": the value \"" + v.substr(nFrom) +
                    "\" holds a quote: on the Windows command line a backslash before the "
                    "closing quote (\\\") makes the quote a part of the value and joins what "
                    "follows to it; write the directory without its last backslash (\"C:\\My "
                    "Cfg\") or with two (\"C:\\My Cfg\\\\\")";
            return false;
        }
        // Cuts the quote and all that follows it; rest is already a copy, so nothing is lost.
        v.erase(nQuote);
        // the rest of the line, which the open quote kept in this argument, as arguments again
        std::vector<std::string> words;
        // Splits at white space only. A run of blanks yields no empty argument, and a rest made up
        // of blanks adds none.
        for (size_t k = 0; k < rest.size();) {
            while (k < rest.size() && std::isspace(static_cast<unsigned char>(rest[k])))
                ++k;
            const size_t nStart = k;
            while (k < rest.size() && !std::isspace(static_cast<unsigned char>(rest[k])))
                ++k;
            if (k > nStart)
                words.push_back(rest.substr(nStart, k - nStart));
        }
        // The insertion may move the vector's storage, so the reference v must not be used after
        // this.
        a.insert(a.begin() + std::ptrdiff_t(nValue + 1), words.begin(), words.end());
        // Moves past the value, so the scan goes on with the first word put back and a path option
        // among those words is seen too.
        i = nValue;
    }
    return true;
}

// Both outputs are written even when the result is false. A text without a port leaves -1 in
// pPort, which the caller tells apart from a real port.
bool SplitHostPort(const std::string& text, std::string* pHost, int32_t* pPort, std::string* pErr) {
    // Without a colon this is npos, and the substr below then takes the whole text as the host.
    // "plc1:1502" gives plc1 and 1502.
    const size_t nColon = text.rfind(':');
    *pPort = -1;
    *pHost = text.substr(0, nColon);
    if (nColon != std::string::npos) {
        int64_t n = 0;
        // The last colon must also be the first, so "::1" is refused although its tail parses as a
        // port.
        if (!ParseInt(text.substr(nColon + 1), 1, 65535, &n) ||
            text.find(':') != nColon) { // an IPv6 address is not a PLC address here
            *pErr = "option --host: \"" + text +
                    "\" is not HOST or HOST:PORT with a port from "
                    "1 to 65535";
            return false;
        }
        *pPort = int32_t(n);
    }
    // Catches an empty text as well as ":502", where the port is valid but nothing stands before
    // it.
    if (pHost->empty()) {
        *pErr = "option --host: the host name is missing";
        return false;
    }
    return true;
}

// Fields of pOpt whose option is absent keep the value they came in with, so the defaults are
// those of CliOptions. Being given --help or --version does not skip the checks: a bad --port
// beside them is still an error.
bool ParseCommandLine(int argc, char** argv, CliOptions* pOpt, std::string* pErr) {
    CliOptions& o = *pOpt;
    // Skips the program name; the test on argc keeps the range valid when argv is empty.
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
#if defined(_WIN32)
    if (!RepairQuotedPaths(&words, pErr))
        return false;
#endif

    CLI::App app;
    // Called without a name this removes CLI11's built-in help flag, which would otherwise clash
    // with the -h,--help flag added below.
    app.set_help_flag(); // mbhost's own --help text
    app.allow_extras();  // unknown options are reported below, in mbhost's words
    // Has to come before the options are added, because each takes over the defaults at its
    // creation. A repeated option then counts with its last value instead of failing.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    // These receive the raw text, so a bad number reaches the checks below and not CLI11's own
    // conversion.
    std::string ip, host, port, type, mapDir, station, timeout, attempts, link, format, as,
        interval, count, gap;
    app.add_flag("-h,--help", o.bHelp);
    app.add_flag("--version", o.bVersion);
    app.add_flag("--trace", o.host.bTrace);
    app.add_flag("--verbose", o.bVerbose);
    app.add_flag("--every", o.bEvery);
    app.add_option("--driver", o.host.driverPath);
    CLI::Option* pIp = app.add_option("--ip", ip);
    CLI::Option* pHost = app.add_option("--host", host);
    CLI::Option* pPort = app.add_option("-p,--port", port);
    CLI::Option* pType = app.add_option("-t,--type", type);
    CLI::Option* pMapDir = app.add_option("-m,--map-dir", mapDir);
    CLI::Option* pStation = app.add_option("-s,-a,--station", station);
    CLI::Option* pTimeout = app.add_option("--timeout", timeout);
    CLI::Option* pAttempts = app.add_option("--attempts", attempts);
    CLI::Option* pLink = app.add_option("--link", link);
    CLI::Option* pFormat = app.add_option("--format", format);
    CLI::Option* pAs = app.add_option("--as", as);
    CLI::Option* pInterval = app.add_option("--interval", interval);
    CLI::Option* pCount = app.add_option("--count", count);
    CLI::Option* pGap = app.add_option("--gap", gap);
    // Positional words fill these in order: the first becomes the command, the later ones its
    // arguments.
    app.add_option("command", o.command);
    app.add_option("args", o.args);

    // CLI11's parse of a vector takes the arguments from the back, so they must be handed over in
    // reverse order.
    std::reverse(words.begin(), words.end());
    try {
        // ArgumentMismatch derives from ParseError, so its handler has to stand first to give the
        // "needs a value" text.
        app.parse(words);
    } catch (const CLI::ArgumentMismatch& e) {
        *pErr = "option " + OptionOf(e.what()) + " needs a value";
        return false;
    } catch (const CLI::ParseError& e) {
        *pErr = e.what();
        return false;
    }
    // Because extras are allowed, unknown options arrive here and not as an exception. For --foo=3
    // the message names just --foo.
    for (const std::string& extra : app.remaining()) {
        if (extra == "--")
            continue; // the end of the options, which CLI11 hands back
        *pErr = "unknown option " + extra.substr(0, extra.find('='));
        return false;
    }

    // Returns true without touching pValue when the option was not given. Callers therefore load n
    // with the current setting first, and the assignment after the call writes that same setting
    // back.
    auto number = [&](const CLI::Option* p, const std::string& v, int64_t nMin, int64_t nMax,
                      int64_t* pValue) {
        if (!p->count())
            return true;
        if (ParseInt(v, nMin, nMax, pValue))
            return true;
        *pErr = "option " + p->get_name() + ": \"" + v + "\" is not a number from " +
                std::to_string(nMin) + " to " + std::to_string(nMax);
        return false;
    };
    // Converted before --host is looked at, since the comparison of the two ports further down
    // needs the value of --port in place.
    int64_t n = o.host.nPort;
    if (!number(pPort, port, 1, 65535, &n))
        return false;
    o.host.nPort = uint16_t(n);
    if (pIp->count() && pHost->count()) {
        *pErr = "give the address once: --ip or --host";
        return false;
    }
    if (pIp->count()) {
        if (!ValidIPv4(ip)) {
            *pErr = "option --ip: \"" + ip + "\" is not an IPv4 address";
            return false;
        }
        o.host.ip = ip;
    }
    if (pHost->count()) {
        int32_t nHostPort = -1;
        if (!SplitHostPort(host, &o.host.host, &nHostPort, pErr))
            return false;
        // The same port given both ways is accepted: --host plc1:1502 with --port 1502 passes,
        // with --port 502 it fails. A --host without a port leaves the one from --port or the
        // default.
        if (nHostPort >= 0 && pPort->count() && nHostPort != o.host.nPort) {
            *pErr = "the port is given twice: --host " + host + " and --port " + port;
            return false;
        }
        if (nHostPort >= 0)
            o.host.nPort = uint16_t(nHostPort);
    }
    if (pType->count()) {
        // The message spells out the limit as a number, so it has to be kept in step with
        // kPlcTypeSize.
        if (type.size() >= kPlcTypeSize) {
            *pErr = "option --type: the PLC type name is longer than 127 characters";
            return false;
        }
        o.host.plcType = type;
        o.bTypeGiven = true;
    }
    if (pMapDir->count()) {
        // the driver adds the file name itself; accept the file too
        const std::string kFile = "ModbusRegMap.xml";
        // Stored as given unless it ends in the file name. "cfg/ModbusRegMap.xml" becomes "cfg/",
        // with the separator kept, and the bare file name becomes "." because an empty text would
        // name no directory.
        o.host.mapDir = mapDir;
        if (mapDir.size() >= kFile.size() &&
            mapDir.compare(mapDir.size() - kFile.size(), kFile.size(), kFile) == 0)
            o.host.mapDir = mapDir.size() == kFile.size()
                                ? "."
                                : mapDir.substr(0, mapDir.size() - kFile.size());
    }
    n = o.host.nDefStation;
    if (!number(pStation, station, 0, 255, &n))
        return false;
    // The range check has already bounded n to 0 to 255, so the cast loses nothing; the casts
    // after the other checks rest on their ranges in the same way.
    o.host.nDefStation = uint32_t(n);
    n = o.host.nTimeoutMs;
    if (!number(pTimeout, timeout, 1, 600000, &n))
        return false;
    o.host.nTimeoutMs = int32_t(n);
    n = o.host.nAttempts;
    if (!number(pAttempts, attempts, 1, 100, &n))
        return false;
    o.host.nAttempts = int32_t(n);
    // The Parse... functions run only when their option was given, so the defaults for link,
    // format and value type stand otherwise.
    if (pLink->count() && !ParseLinkKind(link, &o.host.link)) {
        *pErr = "option --link: \"" + link + "\" is not stream, frame or flush";
        return false;
    }
    if (pFormat->count() && !ParseOutFormat(format, &o.format)) {
        *pErr = "option --format: \"" + format + "\" is not table, csv or json";
        return false;
    }
    if (pAs->count() && !ParseValueType(as, &o.valueType)) {
        *pErr = "option --as: \"" + as + "\" is not u16, i16, u32, i32, f32, hex or bin";
        return false;
    }
    n = o.nIntervalMs;
    if (!number(pInterval, interval, 10, 3600000, &n))
        return false;
    o.nIntervalMs = int32_t(n);
    // Written straight into the 64-bit field. The lower bound of 1 keeps 0, which means until
    // interrupted, reachable only by leaving the option out.
    if (!number(pCount, count, 1, 1000000000, &o.nPollCount))
        return false;
    // Zero is a real gap here, so the default of -1 for the map's own setting lies outside the
    // accepted range.
    if (!number(pGap, gap, 0, 65535, &o.nGap))
        return false;
    return true;
}

// Returns a string literal, valid for the whole run and not to be freed. The ranges, defaults and
// exit codes in it are typed by hand, so a change to the checks above, to CliOptions or to the
// kExit constants needs the same change here. In this raw string a closing parenthesis directly
// followed by a double quote would end the text early.
const char* HelpText() {
    return R"(Usage: mbhost [OPTIONS] COMMAND [ARGUMENTS]

A substitute HMI host for the Modbus TCP driver: it loads the driver library, lays out the
host's records and calls the driver's operations as the HMI runtime does.

Commands:
  read TAG [COUNT]        read COUNT values (default 1) from TAG on
  write TAG VALUE...      write the values from TAG on
  poll TAG...             read the tags every --interval in blocks formed with the driver's
                          merge test, and show each value when it changes (--every: always);
                          a lost link is reopened, and the poll goes on
  explain TAG...          without any network: the 8-byte Modbus address the driver makes of
                          each tag, and the request a read of it sends
  map                     the areas and ranges of the register map, per access letter, and
                          warnings about what silently breaks a map

Tags:  ACCESS:AREA:NUMBER[.BIT][@STATION]
  ACCESS   W word, X bit, D double word (two registers, low word first), B byte
  AREA     area name of the register map, 1 to 8 characters, letter case significant
  NUMBER   address number in the host's numbering, decimal or 0x hex
  BIT      bit index 0 to 15 within the word (W:4X:100.3 is bit 3 of word 4X 100)
  STATION  station 0 to 255; without it the default station (--station) applies
  Examples with the sample map (PLC type Modbus_TCP):
           W:4X:100   X:0X:12   W:4X:100.3   X:4X:10.3   D:DW:0   W:HR:40101   W:4X:100@2

Values:
  X tags and bit indexes: 0 or 1 (also on/off, true/false, in any letter case)
  W and B: -32768 to 65535;  D: -2147483648 to 4294967295;  decimal or 0x hex
  --as TYPE reads and writes word values as another type:
    u16, i16     one word, unsigned or signed
    u32, i32     two words (a W tag spans two numbers), unsigned or signed
    f32          two words holding an IEEE 754 float
    hex, bin     the word (two for D tags) in hexadecimal or binary
  32-bit values take the low word first, in the word order of the tag's area: the driver
  exchanges the two registers of a pair in 'R' areas and in the Delta form.

Device options:
  --ip ADDR          PLC IPv4 address (default 127.0.0.1)
  --host NAME[:PORT] PLC host name or address, optionally with the port
  -p, --port PORT    PLC TCP port (default 502)
  -t, --type NAME    PLC type: the "plctype" of the map's "plc" element
                     (default: the first "plc" element of the map)
  -m, --map-dir DIR  directory of ModbusRegMap.xml (default: the current directory)
  -s, --station N    default station 0 to 255 for tags without one (default 1);
                     also -a, as mbpoll calls it
  --timeout MS       connect time-out, and how long a receive waits (default 1000)
  --attempts N       attempts of one request (default 1)
  --link KIND        how the link's receive takes bytes off the socket, as hosts do:
                     stream  (default) a plain byte stream: a receive returns what has
                             arrived, up to the count asked; nothing is dropped or
                             discarded, so what you see is the driver's own behaviour
                     frame   a receive reads one whole frame by its MBAP length and
                             drops what of it was not asked for
                     flush   a stream that discards what waits unread before each send
                     (with frame or flush, a MaxPending above 1 may lose answers: the
                     driver then stops its read windows for the link, message 1096)
  --driver PATH      the driver library (default: the one beside mbhost)

Output options:
  --format FMT       table (default), csv or json
  --as TYPE          u16, i16, u32, i32, f32, hex or bin (see Values)
  --trace            every frame sent and received, in hex with its decoding, and the
                     link's kind and what it drops or discards (stderr)
  --verbose          also the driver's "LoadRegMapFile Start."
  --interval MS      poll: time between two reads of all tags (default 1000)
  --count N          poll: number of rounds (default: until Ctrl-C)
  --every            poll: every value of every round, not only the changes
  --gap N            poll: merge gap handed to the merge test (default: the map's
                     "MaxSpacing")
  -h, --help         this text
  --version          the version

Results go to standard output; messages, warnings, traces and the driver's own messages
(as "driver: ...") go to standard error.

Exit codes:
  0    success
  1    the driver library cannot be loaded or does not export PLC_Init
  2    usage error: unknown option or command, a tag that does not parse, a bad value
  3    map error: the map does not load, a tag the driver cannot translate, a transfer the
       driver would refuse (a read-only area, no RelReg), a COUNT past the tag's range or
       past address 65535, or (map) warnings
  4    communication failure: no connection, no or short answer, an exception answer,
       an answer that does not check out
  130  interrupted (Ctrl-C) while connecting or waiting for an answer
)";
}

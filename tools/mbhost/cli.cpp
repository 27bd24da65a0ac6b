#include "tools/mbhost/cli.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

bool ParseInt(const std::string& s, int64_t nMin, int64_t nMax, int64_t* pValue) {
    if (s.empty())
        return false;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 0);
    if (*end || v < nMin || v > nMax)
        return false;
    *pValue = v;
    return true;
}

bool ValidIPv4(const std::string& s) {
    int nParts = 0;
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = s.find('.', i);
        if (j == std::string::npos)
            j = s.size();
        const std::string part = s.substr(i, j - i);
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

// A negative number is a value (write D:...: -5), not an option.
bool LooksLikeOption(const char* a) {
    return a[0] == '-' && a[1] && !std::isdigit(static_cast<unsigned char>(a[1]));
}

} // namespace

bool ParseCommandLine(int argc, char** argv, CliOptions* pOpt, std::string* pErr) {
    CliOptions& o = *pOpt;
    bool bOptionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (bOptionsDone || !LooksLikeOption(a)) {
            if (o.command.empty())
                o.command = a;
            else
                o.args.push_back(a);
            continue;
        }
        std::string name = a;
        std::string value;
        bool bHasValue = false;
        const size_t nEq = name.find('=');
        if (name.compare(0, 2, "--") == 0 && nEq != std::string::npos) {
            value = name.substr(nEq + 1);
            name.erase(nEq);
            bHasValue = true;
        }
        auto need = [&](std::string* pValue) {
            if (bHasValue) {
                *pValue = value;
                return true;
            }
            if (i + 1 >= argc) {
                *pErr = "option " + name + " needs a value";
                return false;
            }
            *pValue = argv[++i];
            return true;
        };
        auto number = [&](int64_t nMin, int64_t nMax, int64_t* pValue) {
            std::string v;
            if (!need(&v))
                return false;
            if (!ParseInt(v, nMin, nMax, pValue)) {
                *pErr = "option " + name + ": \"" + v + "\" is not a number from " +
                        std::to_string(nMin) + " to " + std::to_string(nMax);
                return false;
            }
            return true;
        };
        int64_t n = 0;
        if (name == "--") {
            bOptionsDone = true;
        } else if (name == "-h" || name == "--help") {
            o.bHelp = true;
        } else if (name == "--version") {
            o.bVersion = true;
        } else if (name == "--trace") {
            o.host.bTrace = true;
        } else if (name == "--driver") {
            if (!need(&o.host.driverPath))
                return false;
        } else if (name == "--ip") {
            if (!need(&o.host.ip))
                return false;
            if (!ValidIPv4(o.host.ip)) {
                *pErr = "option --ip: \"" + o.host.ip + "\" is not an IPv4 address";
                return false;
            }
        } else if (name == "--port" || name == "-p") {
            if (!number(1, 65535, &n))
                return false;
            o.host.nPort = uint16_t(n);
        } else if (name == "--type" || name == "-t") {
            if (!need(&o.host.plcType))
                return false;
            if (o.host.plcType.size() >= kPlcTypeSize) {
                *pErr = "option --type: the PLC type name is longer than 127 characters";
                return false;
            }
            o.bTypeGiven = true;
        } else if (name == "--map-dir" || name == "-m") {
            if (!need(&o.host.mapDir))
                return false;
            // the driver adds the file name itself; accept the file too
            const std::string kFile = "ModbusRegMap.xml";
            const std::string& d = o.host.mapDir;
            if (d.size() >= kFile.size() &&
                d.compare(d.size() - kFile.size(), kFile.size(), kFile) == 0)
                o.host.mapDir =
                    d.size() == kFile.size() ? "." : d.substr(0, d.size() - kFile.size());
        } else if (name == "--station" || name == "-s") {
            if (!number(0, 65535, &n))
                return false;
            o.host.nDefStation = uint32_t(n);
        } else if (name == "--timeout") {
            if (!number(1, 600000, &n))
                return false;
            o.host.nTimeoutMs = int32_t(n);
        } else if (name == "--attempts") {
            if (!number(1, 100, &n))
                return false;
            o.host.nAttempts = int32_t(n);
        } else if (name == "--format") {
            std::string v;
            if (!need(&v))
                return false;
            if (!ParseOutFormat(v, &o.format)) {
                *pErr = "option --format: \"" + v + "\" is not table, csv or json";
                return false;
            }
        } else if (name == "--interval") {
            if (!number(10, 3600000, &n))
                return false;
            o.nIntervalMs = int32_t(n);
        } else if (name == "--count") {
            if (!number(1, 1000000000, &n))
                return false;
            o.nPollCount = n;
        } else if (name == "--gap") {
            if (!number(0, 65535, &n))
                return false;
            o.nGap = n;
        } else {
            *pErr = "unknown option " + name;
            return false;
        }
    }
    return true;
}

const char* HelpText() {
    return R"(Usage: mbhost [OPTIONS] COMMAND [ARGUMENTS]

A substitute HMI host for the Modbus TCP driver: it loads the driver library, lays out the
host's records and calls the driver's operations as the HMI runtime does.

Commands:
  read TAG [COUNT]        read COUNT values (default 1) from TAG on
  write TAG VALUE...      write the values from TAG on
  poll TAG...             read the tags every --interval in blocks formed with the driver's
                          merge test, and show each value when it changes
  explain TAG...          without any network: the 8-byte Modbus address the driver makes of
                          each tag, and the request a read of it sends
  map                     the areas and ranges of the register map, per access letter, and
                          warnings about what silently breaks a map

Tags:  ACCESS:AREA:NUMBER[.BIT][@STATION]
  ACCESS   W word, X bit, D double word (two registers, low word first), B byte
  AREA     area name of the register map, 1 to 8 characters, letter case significant
  NUMBER   address number in the host's numbering, decimal or 0x hex
  BIT      bit index 0 to 15 within the word (W:D:100.3 is bit 3 of word D100)
  STATION  station 1 to 254; without it the default station (--station) applies
  Examples: W:D:100   X:M:12   W:D:100.3   D:D:200   W:D:100@2

Values (write):
  X tags and bit indexes: 0 or 1 (also on/off, true/false)
  W and B: -32768 to 65535;  D: -2147483648 to 4294967295;  decimal or 0x hex

Device options:
  --ip ADDR          PLC IPv4 address (default 127.0.0.1)
  -p, --port PORT    PLC TCP port (default 502)
  -t, --type NAME    PLC type: the "plctype" of the map's "plc" element
                     (default: the first "plc" element of the map)
  -m, --map-dir DIR  directory of ModbusRegMap.xml (default: the current directory)
  -s, --station N    default station for tags without one (default 1)
  --timeout MS       connect time-out, and how long a receive waits (default 1000)
  --attempts N       attempts of one request (default 1)
  --driver PATH      the driver library (default: the one beside mbhost)

Output options:
  --format FMT       table (default), csv or json
  --trace            every frame sent and received, in hex with its decoding (stderr)
  --interval MS      poll: time between two reads of all tags (default 1000)
  --count N          poll: number of rounds (default: until Ctrl-C)
  --gap N            poll: merge gap handed to the merge test (default: the map's
                     "MaxSpacing")
  -h, --help         this text
  --version          the version

Results go to standard output; messages, warnings, traces and the driver's own messages
(as "driver: ...") go to standard error.

Exit codes:
  0  success
  1  the driver library cannot be loaded or does not export PLC_Init
  2  usage error: unknown option or command, a tag that does not parse, a bad value
  3  map error: the map does not load, a tag the driver cannot translate, or (map) warnings
  4  communication failure: no connection, no or short answer, an exception answer,
     a transfer the driver refused
)";
}

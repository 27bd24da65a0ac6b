// mbhost: the substitute host. See HelpText() in cli.cpp for the commands and tag syntax.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "tools/mbhost/cli.h"
#include "tools/mbhost/commands.h"
#include "tools/mbhost/host.h"
#include "tools/mbhost/interrupt.h"
#include "tools/mbhost/lint.h"
#include "tools/mbhost/net.h"
#include "tools/mbhost/tag.h"
#include "tools/mbhost/valuetype.h"

#ifndef MBTCP_VERSION
#define MBTCP_VERSION "0"
#endif

namespace {

int Usage(const std::string& why) {
    std::fprintf(stderr, "mbhost: %s\nTry 'mbhost --help'.\n", why.c_str());
    return kExitUsage;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The register map file as mbhost reads it for its own checks: its text, or why it cannot be
// read, in the words of the directory given.
struct MapFile {
    std::string path;
    bool bRead = false;
    std::string text;
    std::string error;
};

MapFile ReadMapFile(const std::string& dir) {
    MapFile m;
    m.path = MapFilePath(dir);
    std::ifstream f(m.path, std::ios::binary);
    const int nErr = errno;
    if (f && !IsDirectory(m.path)) {
        std::ostringstream ss;
        ss << f.rdbuf();
        m.text = ss.str();
        m.bRead = true;
        return m;
    }
    std::string bare = dir; // without its trailing separators, which a file name cannot take
    while (bare.size() > 1 && (bare.back() == '/' || bare.back() == '\\'))
        bare.pop_back();
    if (IsDirectory(m.path))
        m.error = m.path + " is a directory, not the register map file";
    else if (!Exists(bare))
        m.error =
            "the directory " + dir + " does not exist (the register map would be " + m.path + ")";
    else if (!IsDirectory(bare))
        m.error = bare + " is a file, not a directory: -m names the directory of " +
                  "ModbusRegMap.xml (tried " + m.path + ")";
    else if (Exists(m.path))
        m.error = "cannot read " + m.path + ": " + std::strerror(nErr);
    else
        m.error = "no ModbusRegMap.xml in the directory " + dir + " (tried " + m.path + ")";
    return m;
}

std::string NotWellFormed(const MapFile& m, const MapLint& lint) {
    return m.path + ":" + std::to_string(lint.nErrorLine) + ":" +
           std::to_string(lint.nErrorColumn) + ": not well-formed: " + lint.error;
}

// Why PLC_Init did not load the map, as far as the file itself tells.
void ExplainMapFailure(const MapFile& m, const std::string& type, const MapLint& lint) {
    Error("the driver did not load the register map " + m.path + " for PLC type " + Quote(type));
    if (!m.bRead) {
        Error(m.error);
        return;
    }
    if (!lint.bParsed) {
        Error(NotWellFormed(m, lint));
        return;
    }
    if (std::find(lint.plcTypes.begin(), lint.plcTypes.end(), type) == lint.plcTypes.end()) {
        std::string types;
        for (const auto& t : lint.plcTypes)
            types += (types.empty() ? "" : ", ") + Quote(t);
        Error("no \"plc\" element has plctype " + Quote(type) +
              (types.empty() ? "; the file has none" : "; the file has: " + types));
        return;
    }
    for (const MapWarning& w : lint.warnings)
        std::fprintf(stderr, "%s:%d: warning: %s\n", m.path.c_str(), int(w.nLine), w.text.c_str());
    if (lint.warnings.empty())
        Error("the driver's reader refused the file, though mbhost's check finds nothing wrong");
}

} // namespace

int main(int argc, char** argv) {
    CliOptions opt;
    std::string err;
    if (!ParseCommandLine(argc, argv, &opt, &err))
        return Usage(err);
    if (opt.bHelp) {
        std::fputs(HelpText(), stdout);
        return kExitOk;
    }
    if (opt.bVersion) {
        std::printf("mbhost %s\n", MBTCP_VERSION);
        return kExitOk;
    }
    const std::string& cmd = opt.command;
    if (cmd.empty())
        return Usage("no command given (read, write, poll, explain or map)");

    // Everything that can be checked without the driver is checked first.
    std::vector<HostTag> tags;
    std::vector<uint32_t> values;
    int32_t nCount = 1;
    auto parseTag = [&](const std::string& s) {
        HostTag t;
        if (!ParseTag(s, &t, &err)) {
            err = "tag " + Quote(s) + ": " + err;
            return false;
        }
        err = CheckValueType(t, opt.valueType);
        if (!err.empty())
            return false;
        tags.push_back(t);
        return true;
    };
    if (cmd == "read") {
        if (opt.args.empty() || opt.args.size() > 2)
            return Usage("read takes TAG [COUNT]");
        if (!parseTag(opt.args[0]))
            return Usage(err);
        if (opt.args.size() == 2) {
            char* end = nullptr;
            const long n = std::strtol(opt.args[1].c_str(), &end, 10);
            if (opt.args[1].empty() || *end || n < 1 || n > kMaxValues)
                return Usage("COUNT " + Quote(opt.args[1]) + " is not a number from 1 to " +
                             std::to_string(kMaxValues));
            nCount = int32_t(n);
        }
    } else if (cmd == "write") {
        if (opt.args.size() < 2)
            return Usage("write takes TAG VALUE...");
        if (!parseTag(opt.args[0]))
            return Usage(err);
        if (opt.args.size() - 1 > size_t(kMaxValues))
            return Usage("at most " + std::to_string(kMaxValues) + " values in one write");
        for (size_t i = 1; i < opt.args.size(); ++i) {
            uint32_t v = 0;
            if (!ParseTypedValue(tags[0], opt.valueType, opt.args[i], &v, &err))
                return Usage(err);
            values.push_back(v);
        }
    } else if (cmd == "poll" || cmd == "explain") {
        if (opt.args.empty())
            return Usage(cmd + " takes TAG...");
        for (const auto& a : opt.args)
            if (!parseTag(a))
                return Usage(err);
    } else if (cmd == "map") {
        if (!opt.args.empty())
            return Usage("map takes no arguments");
    } else {
        return Usage("unknown command " + Quote(cmd));
    }

    // The map file, read by the check for map's warnings, for the default PLC type and for
    // the reasons of a failed load.
    const MapFile file = ReadMapFile(opt.host.mapDir);
    const MapLint lint = file.bRead ? LintMapText(file.text) : MapLint();
    if (!opt.bTypeGiven) {
        if (!file.bRead) {
            Error(file.error);
            return kExitMap;
        }
        if (!lint.bParsed) {
            Error(NotWellFormed(file, lint));
            return kExitMap;
        }
        if (lint.plcTypes.empty()) {
            Error("no PLC type given (--type) and none found in " + file.path +
                  ": the file has no \"plc\" element");
            return kExitMap;
        }
        opt.host.plcType = lint.plcTypes[0];
    }

    const bool bOffline = cmd == "explain" || cmd == "map";
    if (!bOffline) {
        if (!opt.host.host.empty()) {
            NetStartup();
            uint32_t nAddr = 0;
            const bool bOk = NetResolveIPv4(opt.host.host, &nAddr, &err);
            NetCleanup();
            if (!bOk) {
                Error("cannot resolve the host name " + Quote(opt.host.host) + ": " + err);
                return kExitComm;
            }
            opt.host.ip = NetAddrText(nAddr);
        }
        InstallInterruptHandlers();
    }

    Host host;
    host.onDriverLine = DriverSink(opt.bVerbose);
    if (!host.LoadDriver(opt.host.driverPath, &err)) {
        Error(err);
        return kExitDriver;
    }
    if (!host.Init(opt.host, bOffline)) {
        ExplainMapFailure(file, opt.host.plcType, lint);
        return kExitMap;
    }
    Ctx c{opt, host};
    if (cmd == "read")
        return CmdRead(c, tags[0], nCount);
    if (cmd == "write")
        return CmdWrite(c, tags[0], values);
    if (cmd == "poll")
        return CmdPoll(c, tags);
    if (cmd == "explain")
        return CmdExplain(c, tags);
    return CmdMap(c, file.path, lint);
}

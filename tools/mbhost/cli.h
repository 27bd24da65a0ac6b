// mbhost's command line: options, the command and its arguments, the exit codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/mbhost/format.h"
#include "tools/mbhost/host.h"

// Exit codes a script can test.
constexpr int kExitOk = 0;
constexpr int kExitDriver = 1; // the driver library cannot be loaded or lacks PLC_Init
constexpr int kExitUsage = 2;  // bad option, command, tag or value
constexpr int kExitMap =
    3; // the map does not load, has warnings (map), or a tag does not translate
constexpr int kExitComm = 4; // no connection, no or short answer, exception, refused transfer

struct CliOptions {
    HostConfig host;
    bool bTypeGiven = false;
    OutFormat format = OutFormat::Table;
    int32_t nIntervalMs = 1000;
    int64_t nPollCount = 0; // 0: until interrupted
    int64_t nGap = -1;      // -1: the map's MaxSpacing
    bool bHelp = false;
    bool bVersion = false;
    std::string command;
    std::vector<std::string> args;
};

// Parses argv; false with the reason for a usage error.
bool ParseCommandLine(int argc, char** argv, CliOptions* pOpt, std::string* pErr);

// The text of --help.
const char* HelpText();

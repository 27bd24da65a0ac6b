// mbhost's command line: options, the command and its arguments, the exit codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/mbhost/format.h"
#include "tools/mbhost/host.h"
#include "tools/mbhost/valuetype.h"

// Exit codes a script can test.
constexpr int kExitOk = 0;
constexpr int kExitDriver = 1; // the driver library cannot be loaded or lacks PLC_Init
constexpr int kExitUsage = 2;  // bad option, command, tag or value
constexpr int kExitMap = 3;    // the map does not load or has warnings (map), a tag does not
                               // translate, or the driver would refuse the transfer
constexpr int kExitComm = 4;   // no connection, no or short answer, exception answer, an
                               // answer that does not check out
// 130: interrupted (interrupt.h)

// The largest COUNT of a read and number of values of a write.
constexpr int32_t kMaxValues = 2000;

struct CliOptions {
    HostConfig host;
    bool bTypeGiven = false;
    OutFormat format = OutFormat::Table;
    ValueType valueType = ValueType::Default;
    int32_t nIntervalMs = 1000;
    int64_t nPollCount = 0; // 0: until interrupted
    int64_t nGap = -1;      // -1: the map's MaxSpacing
    bool bEvery = false;    // poll: every value of every round, not only the changes
    bool bVerbose = false;  // also the driver's "LoadRegMapFile Start."
    bool bHelp = false;
    bool bVersion = false;
    std::string command;
    std::vector<std::string> args;
};

// Parses argv; false with the reason for a usage error.
bool ParseCommandLine(int argc, char** argv, CliOptions* pOpt, std::string* pErr);

// A directory or file given on the Windows command line as "C:\My Cfg\" reaches the program as
// C:\My Cfg" followed by the rest of the line: the backslash before the closing quote made the
// quote a part of the value and kept the quoted part open. Repairs the arguments of the path
// options (-m, --map-dir, --driver) in place: a quote at the end of such a value is dropped; a
// value that runs on after its quote to the end of the line is split there, and the rest becomes
// the following arguments again. False with what happened when the line cannot be repaired (the
// rest of the line holds further quotes). Windows only: elsewhere a quote is a file name's.
bool RepairQuotedPaths(std::vector<std::string>* pArgs, std::string* pErr);

// "HOST" or "HOST:PORT" of --host; false with the reason.
bool SplitHostPort(const std::string& text, std::string* pHost, int32_t* pPort, std::string* pErr);

// The text of --help.
const char* HelpText();

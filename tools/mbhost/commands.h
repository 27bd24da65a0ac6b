// mbhost's commands and what they share: a tag translated by the driver, the checks that run
// before the link opens, the labels of the values, and the open of the link.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/mbhost/cli.h"
#include "tools/mbhost/host.h"
#include "tools/mbhost/lint.h"
#include "tools/mbhost/tag.h"

struct Ctx {
    CliOptions& opt;
    Host& host;
};

struct Translated {
    HostTag tag;
    TagAddr rec;
    MbAddr mb;
};

void Error(const std::string& msg);
std::string Quote(const std::string& s);

bool Untranslated(const MbAddr& a);
// The driver's translation of the tag; a tag of station 0 or 255 is translated with that
// station as the device's default.
MbAddr TranslateTag(Ctx& c, const HostTag& tag);
// Translates every tag; a tag the driver cannot translate is reported and makes it false.
bool TranslateAll(Ctx& c, const std::vector<HostTag>& tags, std::vector<Translated>* pOut);

// Where a value lies, as the modbus column shows it: "4:100", "4:300.3", "0:5".
std::string ModbusWhere(const MbAddr& a);

// One value of a transfer: the tag that names it and the driver's address of that tag.
struct ValuePlace {
    HostTag tag;
    MbAddr mb;
};

// The checks before the link opens, for a transfer of nValues values from the tag: whether the
// driver would send anything at all, whether the transfer stays within Modbus address 65535,
// and the tag of every value (found with the driver's own translation; a value that no tag of
// the tag's range names makes the COUNT run past the range). Reports what is wrong and returns
// false; pPlaces (may be null) gets the place of every value.
bool PlanTransfer(Ctx& c, const Translated& t, int32_t nDir, int32_t nValues,
                  std::vector<ValuePlace>* pPlaces);

// Host words (or bits) that a transfer of nValues values of the tag moves.
int32_t TransferUnits(const Ctx& c, const HostTag& tag, int32_t nValues);

// "127.0.0.1:502", or "plc1:502 (10.0.0.5)" for a host name.
std::string LinkAddress(const Ctx& c);
// MB_Open; on failure the reason by kind (refused, no route, timed out) is reported.
bool OpenLink(Ctx& c);

// The sink of the driver's messages: "driver: ..." on stderr; "LoadRegMapFile Start." only
// when bVerbose.
std::function<void(const std::string&)> DriverSink(bool bVerbose);

int CmdRead(Ctx& c, const HostTag& tag, int32_t nCount);
int CmdWrite(Ctx& c, const HostTag& tag, const std::vector<uint32_t>& values);
int CmdPoll(Ctx& c, const std::vector<HostTag>& tags);
int CmdExplain(Ctx& c, const std::vector<HostTag>& tags);
int CmdMap(Ctx& c, const std::string& file, const MapLint& lint);

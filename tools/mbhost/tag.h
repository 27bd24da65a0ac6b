// The tag syntax of mbhost and its translation into the host's tag record.
//
//     ACCESS:AREA:NUMBER[.BIT][@STATION]
//
// ACCESS is the access letter W (word), X (bit), D (double word) or B (byte), in either case;
// AREA the area name of the register map (1 to 8 characters, letter case significant);
// NUMBER the host address number, decimal or 0x hexadecimal; BIT an optional bit index 0 to
// 15; STATION an optional station 0 to 255 (without it the device's default station applies).
#pragma once

#include <cstdint>
#include <string>

#include "host/host_records.h"

constexpr int32_t kTagNoBit = -1;
constexpr int32_t kTagMaxBit = 15;
constexpr int32_t kTagNoStation = -1;
constexpr int32_t kTagMinStation = 0;
constexpr int32_t kTagMaxStation = 255;

struct HostTag {
    char cAccess = 'W';
    std::string area;
    uint32_t nAddr = 0;
    int32_t nBit = kTagNoBit;
    int32_t nStation = kTagNoStation;
};

// Parses one tag; on failure returns false and says why in *pErr.
bool ParseTag(const std::string& text, HostTag* pTag, std::string* pErr);

// The tag in its canonical written form (upper-case access letter, decimal number).
std::string FormatTag(const HostTag& tag);

// The host's tag record for the tag: unused bytes zero, no second area name. The record
// carries stations 1 to 254; for 0 and 255, which the record reserves for "the device's
// default station", it carries 0 and the tag is translated with that default station set to
// its own (TagDefaultStation).
TagAddr MakeTagRecord(const HostTag& tag);

// The device's default station to set while the tag is translated: the tag's own station 0
// or 255, else nConfigured.
uint32_t TagDefaultStation(const HostTag& tag, uint32_t nConfigured);

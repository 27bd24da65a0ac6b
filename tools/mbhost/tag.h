// The tag syntax of mbhost and its translation into the host's tag record.
//
//     ACCESS:AREA:NUMBER[.BIT][@STATION]
//
// ACCESS is the access letter W (word), X (bit), D (double word) or B (byte), in either case;
// AREA the area name of the register map (1 to 8 characters, letter case significant);
// NUMBER the host address number, decimal or 0x hexadecimal; BIT an optional bit index 0 to
// 15; STATION an optional station 1 to 254 (without it the device's default station applies).
#pragma once

#include <cstdint>
#include <string>

#include "driver/host_records.h"

constexpr int32_t kTagNoBit = -1;
constexpr int32_t kTagMaxBit = 15;
constexpr int32_t kTagNoStation = 0; // the record's "default station" value
constexpr int32_t kTagMinStation = 1;
constexpr int32_t kTagMaxStation = 254;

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

// The host's tag record for the tag: unused bytes zero, no second area name.
TagAddr MakeTagRecord(const HostTag& tag);

// Units of a value of this tag in the values array of a transfer: 2 words for a double word,
// 1 for everything else (a bit, a word, a byte tag read as its word).
int32_t TagValueUnits(const HostTag& tag);

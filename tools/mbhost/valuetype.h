// Values as a person writes and reads them: the types of --as, how many host words a value
// takes, and the conversions between text and the host's 16-bit words.
//
// A bit value (an X tag, or a tag with a bit index) is 0 or 1 whatever the type. A 32-bit value
// (a D tag, or a W or B tag read or written as u32, i32 or f32) takes two host words, the low
// word first, as the driver delivers and takes them: the driver itself puts the two registers
// of a pair in the order of the area (the register at the lower address is the low word in
// plain areas, the high word in 'R' areas and in the Delta form of 'H').
#pragma once

#include <cstdint>
#include <string>

#include "tools/mbhost/tag.h"

enum class ValueType { Default, U16, I16, U32, I32, F32, Hex, Bin };

// "u16", "i16", "u32", "i32", "f32", "hex" or "bin".
bool ParseValueType(const std::string& text, ValueType* pType);
const char* ValueTypeName(ValueType t);

bool IsBitTag(const HostTag& t);

// Host words (or bits) of one value of the tag read or written as the type: 1 for a bit, a
// word or a byte; 2 for a double word and for the 32-bit types.
int32_t ValueUnits(const HostTag& tag, ValueType t);

// "" when the type suits the tag, else why not (a 16-bit type for a double word tag).
std::string CheckValueType(const HostTag& tag, ValueType t);

// Parses one value to write: the bits of the value (the low 16 for a one-word value). False
// with the reason.
bool ParseTypedValue(const HostTag& tag, ValueType t, const std::string& text, uint32_t* pRaw,
                     std::string* pErr);

// A value for output: its text, whether JSON shows it as a number, and its hex form ("" for a
// bit value, which has none).
struct ValueText {
    std::string text;
    bool bJsonNumber = true;
    std::string hex;
};
ValueText FormatTypedValue(const HostTag& tag, ValueType t, uint32_t nRaw);

// The bits of a value whose words start at pWords (low word first).
uint32_t RawValue(const HostTag& tag, ValueType t, const uint16_t* pWords);

// Typed values of --as: how many words a value takes, the text a person writes, the text
// mbhost shows, and the round trip between the two.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tools/mbhost/valuetype.h"

namespace {

// Checks how a device tag and a value type together decide the words a value takes, the text
// accepted for it and the text shown. Two small helpers turn the strings of the tables into tags
// and types through the real parsers, so a bad table entry is reported as a failure of its own.
// Values pass between text and a 32-bit raw pattern in both directions, and one test feeds the
// shown text back into the parser to compare the bits. The last test builds the raw pattern from
// register words.
HostTag Tag(const char* text) {
    HostTag t;
    std::string err;
    EXPECT_TRUE(ParseTag(text, &t, &err)) << text << ": " << err;
    return t;
}

ValueType Type(const char* name) {
    ValueType t = ValueType::Default;
    // An empty name stands for no type given: it skips the parser and stays Default, which leaves
    // the choice to the tag.
    if (*name) {
        EXPECT_TRUE(ParseValueType(name, &t)) << name;
    }
    return t;
}

TEST(ValueType, NamesAndWords) {
    ValueType t;
    // Type names are matched exactly: upper case is refused, and so is a longer name such as
    // "float".
    EXPECT_FALSE(ParseValueType("F32", &t));
    EXPECT_FALSE(ParseValueType("float", &t));
    const struct {
        const char* tag;
        const char* type;
        // The wider of tag and type wins: f32 makes a W tag take 2 words, and a D tag takes 2 even
        // without a type. A bit is the exception, taking 1 unit whatever the type, as X:M:1 with
        // f32 and W:D:1.3 with u32 show.
        int32_t nUnits;
    } cases[] = {
        {"W:D:1", "", 1},    {"W:D:1", "u16", 1},   {"W:D:1", "i16", 1}, {"W:D:1", "hex", 1},
        {"W:D:1", "bin", 1}, {"W:D:1", "u32", 2},   {"W:D:1", "i32", 2}, {"W:D:1", "f32", 2},
        {"B:D:1", "f32", 2}, {"D:D:1", "", 2},      {"D:D:1", "hex", 2}, {"D:D:1", "f32", 2},
        {"X:M:1", "f32", 1}, {"W:D:1.3", "u32", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.nUnits, ValueUnits(Tag(c.tag), Type(c.type))) << c.tag << " " << c.type;
    // The check returns an empty string when the type fits and a message when it doesn't. A 16-bit
    // number type can't cover the two words of a D tag, while a bit tag accepts even f32.
    EXPECT_NE("", CheckValueType(Tag("D:D:1"), ValueType::U16));
    EXPECT_NE("", CheckValueType(Tag("D:D:1"), ValueType::I16));
    EXPECT_EQ("", CheckValueType(Tag("D:D:1"), ValueType::I32));
    EXPECT_EQ("", CheckValueType(Tag("W:D:1"), ValueType::U16));
    EXPECT_EQ("", CheckValueType(Tag("X:M:1"), ValueType::F32));
}

TEST(ValueType, ParsesWhatAPersonWrites) {
    const struct {
        const char* tag;
        const char* type;
        const char* text;
        // The expected bits, not the number: -1 in one word is 0xFFFF, the same bits as 65535, and
        // an untyped W tag accepts both spellings. As i32, -2 is 0xFFFFFFFE; as f32, 1.5 is
        // 0x3FC00000.
        uint32_t nRaw;
    } good[] = {
        {"X:M:1", "", "1", 1},
        {"X:M:1", "", "ON", 1},
        {"X:M:1", "", "Off", 0},
        {"X:M:1", "", "TRUE", 1},
        {"X:M:1", "", "false", 0},
        {"W:D:1.4", "f32", "On", 1}, // a bit stays a bit whatever the type
        {"W:D:1", "", "-1", 0xFFFF},
        {"W:D:1", "", "65535", 0xFFFF},
        {"W:D:1", "", "0x1F", 0x1F},
        {"W:D:1", "", "010", 10}, // decimal, never octal
        {"W:D:1", "i16", "-32768", 0x8000},
        {"W:D:1", "u16", "65535", 0xFFFF},
        {"W:D:1", "u32", "4294967295", 0xFFFFFFFF},
        {"W:D:1", "i32", "-2", 0xFFFFFFFE},
        {"W:D:1", "f32", "1.5", 0x3FC00000},
        {"W:D:1", "f32", "-0.1", 0xBDCCCCCD},
        {"W:D:1", "hex", "0x12aB", 0x12AB},
        {"W:D:1", "hex", "FFFF", 0xFFFF},
        {"W:D:1", "bin", "0b101", 5},
        {"W:D:1", "bin", "1111000011110000", 0xF0F0},
        {"D:D:1", "", "-2147483648", 0x80000000},
        {"D:D:1", "hex", "DEADBEEF", 0xDEADBEEF},
    };
    for (const auto& c : good) {
        uint32_t v = 0;
        std::string err;
        EXPECT_TRUE(ParseTypedValue(Tag(c.tag), Type(c.type), c.text, &v, &err))
            << c.tag << " " << c.type << " " << c.text << ": " << err;
        EXPECT_EQ(c.nRaw, v) << c.tag << " " << c.type << " " << c.text;
    }
    const struct {
        const char* tag;
        const char* type;
        const char* text;
        // Only a part of the message, searched for in the whole text, so the wording around it may
        // change. The rows sit just past a limit where there is one: 65536 for a word, hex 10000
        // with 17 bits, and 17 binary digits.
        const char* why;
    } bad[] = {
        {"X:M:1", "", "2", "is not 0 or 1"},
        {"X:M:1", "", "yes", "is not 0 or 1"},
        {"W:D:1", "", "65536", "from -32768 to 65535"},
        {"W:D:1", "", "-32769", "from -32768 to 65535"},
        {"W:D:1", "", "1.5", "is not a number"},
        {"W:D:1", "i16", "32768", "from -32768 to 32767"},
        {"W:D:1", "u16", "-1", "from 0 to 65535"},
        {"W:D:1", "u32", "-1", "from 0 to 4294967295"},
        {"W:D:1", "i32", "2147483648", "from -2147483648 to 2147483647"},
        {"W:D:1", "f32", "1.5x", "is not a number (f32)"},
        {"W:D:1", "f32", "", "is not a number (f32)"},
        {"W:D:1", "hex", "10000", "hexadecimal of at most 16 bits"},
        {"W:D:1", "hex", "0xG", "hexadecimal"},
        {"W:D:1", "bin", "102", "binary of at most 16 bits"},
        {"W:D:1", "bin", "11111111111111111", "binary of at most 16 bits"},
        {"D:D:1", "hex", "100000000", "hexadecimal of at most 32 bits"},
    };
    for (const auto& c : bad) {
        uint32_t v = 77;
        std::string err;
        EXPECT_FALSE(ParseTypedValue(Tag(c.tag), Type(c.type), c.text, &v, &err))
            << c.tag << " " << c.type << " " << c.text;
        EXPECT_NE(std::string::npos, err.find(c.why)) << c.text << ": " << err;
    }
}

TEST(ValueType, ShowsValues) {
    const struct {
        const char* tag;
        const char* type;
        uint32_t nRaw;
        const char* text;
        // Tells whether the text can stand as a bare JSON number. Hex and binary forms, nan and
        // -inf can't, since JSON has no such literals; a bit shown as 0 or 1 can, even with type
        // hex.
        bool bNumber;
        // The raw bits padded to the width of the value: 0x4D2 becomes 0x04D2 in one word, while
        // two words give eight digits.
        const char* hex;
    } cases[] = {
        {"X:M:1", "", 1, "1", true, ""}, // a bit value has no hex form
        {"W:D:1.3", "hex", 0, "0", true, ""},
        {"W:D:1", "", 0xFFFF, "65535", true, "0xFFFF"},
        {"W:D:1", "i16", 0xFFFF, "-1", true, "0xFFFF"},
        {"W:D:1", "hex", 0x4D2, "0x04D2", false, "0x04D2"},
        {"W:D:1", "bin", 0x8001, "0b1000000000000001", false, "0x8001"},
        {"W:D:1", "u32", 0x12345678, "305419896", true, "0x12345678"},
        {"W:D:1", "i32", 0xFFFFFFFE, "-2", true, "0xFFFFFFFE"},
        {"W:D:1", "f32", 0x3FC00000, "1.5", true, "0x3FC00000"},
        {"W:D:1", "f32", 0x3DCCCCCD, "0.1", true, "0x3DCCCCCD"}, // shortest text that reads back
        {"W:D:1", "f32", 0x7FC00000, "nan", false, "0x7FC00000"},
        {"W:D:1", "f32", 0xFF800000, "-inf", false, "0xFF800000"},
        {"D:D:1", "", 0x12345678, "305419896", true, "0x12345678"},
        {"D:D:1", "hex", 0xDEADBEEF, "0xDEADBEEF", false, "0xDEADBEEF"},
    };
    for (const auto& c : cases) {
        const ValueText v = FormatTypedValue(Tag(c.tag), Type(c.type), c.nRaw);
        EXPECT_EQ(c.text, v.text) << c.tag << " " << c.type;
        EXPECT_EQ(c.bNumber, v.bJsonNumber) << c.tag << " " << c.type;
        EXPECT_EQ(c.hex, v.hex) << c.tag << " " << c.type;
    }
}

TEST(ValueType, WhatIsShownReadsBackAsTheSameBits) {
    const char* kTypes[] = {"", "u16", "i16", "u32", "i32", "f32", "hex", "bin"};
    // Chosen for their edges: 0x7FFF and 0x8000 lie on either side of the 16-bit sign change,
    // 0x3F800000 is 1.0 as a float, and 0xFFFFFFFF is -1 as i32 but a NaN as f32. The small
    // patterns are subnormal floats, so f32 text must keep those exact too.
    const uint32_t kValues[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x3F800000, 0xC0490FDB, 0xFFFFFFFF};
    for (const char* type : kTypes) {
        for (const char* tagText : {"W:D:1", "D:D:1"}) {
            const HostTag tag = Tag(tagText);
            const ValueType t = Type(type);
            // Leaves out pairs the program refuses, such as u16 on D:D:1.
            if (!CheckValueType(tag, t).empty())
                continue;
            // One-word types can hold only the low half, so 0xC0490FDB is tried as 0x0FDB; without
            // the mask the comparison below would expect bits that were never shown.
            const uint32_t nMask = ValueUnits(tag, t) == 2 ? 0xFFFFFFFF : 0xFFFF;
            for (uint32_t v : kValues) {
                const ValueText shown = FormatTypedValue(tag, t, v & nMask);
                uint32_t back = 0;
                std::string err;
                // Stops the test on failure, because the value read back would mean nothing in the
                // checks that follow.
                ASSERT_TRUE(ParseTypedValue(tag, t, shown.text, &back, &err))
                    << tagText << " " << type << " " << shown.text << ": " << err;
                float f;
                // Copies the bits rather than casting the pointer, which would break the aliasing
                // rules. The unmasked value will do, as f32 takes two words on both tags and the
                // mask then keeps every bit.
                std::memcpy(&f, &v, sizeof(f));
                if (t == ValueType::F32 && std::isnan(f)) { // "nan" has no payload
                    std::memcpy(&f, &back, sizeof(f));
                    EXPECT_TRUE(std::isnan(f)) << shown.text;
                    continue;
                }
                EXPECT_EQ(v & nMask, back) << tagText << " " << type << " " << shown.text;
            }
        }
    }
}

TEST(ValueType, TwoWordsLowWordFirst) {
    // The first register holds the low half: 0x1234 shifted up 16 bits, joined with 0x5678, gives
    // 0x12345678.
    const uint16_t words[] = {0x5678, 0x1234};
    EXPECT_EQ(0x12345678u, RawValue(Tag("D:D:1"), ValueType::Default, words));
    EXPECT_EQ(0x12345678u, RawValue(Tag("W:D:1"), ValueType::F32, words));
    // A one-word type takes the first register and ignores the second, even though both are there.
    EXPECT_EQ(0x5678u, RawValue(Tag("W:D:1"), ValueType::I16, words));
}

} // namespace

/*
 * Converts between the text of a value and the raw bits that the host's words carry. Parsing and
 * formatting first ask whether the tag is a bit, then whether the value has 16 or 32 bits, and
 * then go by the type. Both use IsBitTag and Is32, as ValueUnits does, so that text, width and
 * word count agree in both directions. Whether a type suits a tag is settled in CheckValueType
 * alone; the conversions do not call it, so it has to be asked beforehand.
 */
#include "tools/mbhost/valuetype.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Default is not in the table: no text selects it, and ValueTypeName falls through to "default"
// for it. Names match in lower case only.
const struct {
    const char* name;
    ValueType type;
} kTypes[] = {{"u16", ValueType::U16}, {"i16", ValueType::I16}, {"u32", ValueType::U32},
              {"i32", ValueType::I32}, {"f32", ValueType::F32}, {"hex", ValueType::Hex},
              {"bin", ValueType::Bin}};

// The type can widen a W or B tag but not narrow a D tag; hex, bin and the default follow the tag.
// Bit tags have to be sorted out before this is asked, since an X tag with u32 gives true.
bool Is32(const HostTag& tag, ValueType t) {
    return tag.cAccess == 'D' || t == ValueType::U32 || t == ValueType::I32 || t == ValueType::F32;
}

std::string Lower(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// The digits of s from i on in the base, all of them, as a value of at most nMax; false if the
// text is not such a number.
bool Digits(const std::string& s, size_t i, int nBase, uint64_t nMax, uint64_t* pValue) {
    if (i >= s.size())
        return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int d;
        if (std::isdigit(c))
            d = c - '0';
        else if (std::isxdigit(c))
            d = std::tolower(c) - 'a' + 10;
        else
            return false;
        // Letters up to 'f' have passed as digits by now, so the base decides here: 'a' fails in
        // decimal, '2' in binary.
        if (d >= nBase)
            return false;
        v = v * unsigned(nBase) + unsigned(d);
        // Stopping at the first excess keeps v far below 64 bits, however many digits follow.
        if (v > nMax)
            return false;
    }
    *pValue = v;
    return true;
}

// An integer in decimal, or hexadecimal after 0x, with an optional minus sign.
bool Integer(const std::string& s, int64_t nMin, int64_t nMax, int64_t* pValue) {
    size_t i = 0;
    const bool bNeg = !s.empty() && s[0] == '-';
    // The sign comes before the prefix: "-0x10" is -16. A sign alone leaves no digits and fails in
    // Digits.
    if (bNeg || (!s.empty() && s[0] == '+'))
        i = 1;
    int nBase = 10;
    if (s.size() > i + 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        nBase = 16;
        i += 2;
    }
    uint64_t u = 0;
    // 2^40 lies above the ranges asked for here; it only keeps u small enough to negate as an
    // int64_t. The real limits are tested on the signed value.
    if (!Digits(s, i, nBase, uint64_t(1) << 40, &u))
        return false;
    const int64_t v = bNeg ? -int64_t(u) : int64_t(u);
    if (v < nMin || v > nMax)
        return false;
    *pValue = v;
    return true;
}

std::string Hex(uint32_t v, bool b32) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), b32 ? "0x%08X" : "0x%04X", unsigned(v));
    return buf;
}

std::string Bin(uint32_t v, bool b32) {
    std::string s = "0b";
    for (int i = b32 ? 31 : 15; i >= 0; --i)
        s += (v >> i) & 1 ? '1' : '0';
    return s;
}

float FloatOf(uint32_t v) {
    float f;
    std::memcpy(&f, &v, sizeof(f));
    return f;
}

} // namespace

bool ParseValueType(const std::string& text, ValueType* pType) {
    for (const auto& t : kTypes)
        if (text == t.name) {
            *pType = t.type;
            return true;
        }
    return false;
}

const char* ValueTypeName(ValueType t) {
    for (const auto& e : kTypes)
        if (e.type == t)
            return e.name;
    return "default";
}

bool IsBitTag(const HostTag& t) {
    return t.cAccess == 'X' || t.nBit != kTagNoBit;
}

int32_t ValueUnits(const HostTag& tag, ValueType t) {
    if (IsBitTag(tag))
        return 1;
    return Is32(tag, t) ? 2 : 1;
}

std::string CheckValueType(const HostTag& tag, ValueType t) {
    if (IsBitTag(tag) || tag.cAccess != 'D')
        return "";
    if (t == ValueType::U16 || t == ValueType::I16)
        return std::string("--as ") + ValueTypeName(t) + " is one word, and " + FormatTag(tag) +
               " is a double word: use u32, i32, f32, hex or bin";
    return "";
}

bool ParseTypedValue(const HostTag& tag, ValueType t, const std::string& text, uint32_t* pRaw,
                     std::string* pErr) {
    const std::string what = "value \"" + text + "\" for " + FormatTag(tag);
    if (IsBitTag(tag)) {
        static const struct {
            const char* text;
            uint32_t v;
        } kWords[] = {{"0", 0}, {"1", 1}, {"off", 0}, {"on", 1}, {"false", 0}, {"true", 1}};
        const std::string l = Lower(text);
        for (const auto& w : kWords)
            if (l == w.text) {
                *pRaw = w.v;
                return true;
            }
        *pErr = "value \"" + text + "\" for the bit tag " + FormatTag(tag) +
                " is not 0 or 1 (nor on/off, true/false)";
        return false;
    }
    const bool b32 = Is32(tag, t);
    int64_t nMin = 0, nMax = 0;
    switch (t) {
        case ValueType::Default:
            // Without a type both readings of a word are accepted: -1 and 65535 give the same
            // 0xFFFF.
            nMin = b32 ? -2147483648LL : -32768;
            nMax = b32 ? 4294967295LL : 65535;
            break;
        case ValueType::U16:
            nMax = 65535;
            break;
        case ValueType::I16:
            nMin = -32768;
            nMax = 32767;
            break;
        case ValueType::U32:
            nMax = 4294967295LL;
            break;
        case ValueType::I32:
            nMin = -2147483648LL;
            nMax = 2147483647LL;
            break;
        case ValueType::F32: {
            char* end = nullptr;
            // strtof skips leading blanks and stops at the first character it cannot use. The test
            // below turns both down, so " 1.5" and "1.5x" fail. Empty text leaves end null and is
            // therefore tested first.
            const float f = text.empty() ? 0.0f : std::strtof(text.c_str(), &end);
            if (text.empty() || *end || std::isspace(static_cast<unsigned char>(text[0]))) {
                *pErr = what + " is not a number (f32)";
                return false;
            }
            std::memcpy(pRaw, &f, sizeof(f));
            return true;
        }
        case ValueType::Hex:
        case ValueType::Bin: {
            const bool bHex = t == ValueType::Hex;
            size_t i = 0;
            // The prefix is optional: "10" is 16 as hex and 2 as bin.
            if (text.size() > 2 && text[0] == '0' && std::tolower(text[1]) == (bHex ? 'x' : 'b'))
                i = 2;
            uint64_t u = 0;
            if (!Digits(text, i, bHex ? 16 : 2, b32 ? 0xFFFFFFFFull : 0xFFFFull, &u)) {
                *pErr = what + " is not " + (bHex ? "hexadecimal" : "binary") + " of at most " +
                        (b32 ? "32" : "16") + " bits";
                return false;
            }
            *pRaw = uint32_t(u);
            return true;
        }
    }
    int64_t v = 0;
    // Once in range, a negative value is stored in two's complement, and a one-word value leaves
    // the upper half zero: -2 gives 0xFFFE as i16 and 0xFFFFFFFE as i32.
    if (!Integer(text, nMin, nMax, &v)) {
        *pErr =
            what + " is not a number from " + std::to_string(nMin) + " to " + std::to_string(nMax);
        return false;
    }
    *pRaw = b32 ? uint32_t(v) : uint32_t(uint16_t(v));
    return true;
}

ValueText FormatTypedValue(const HostTag& tag, ValueType t, uint32_t nRaw) {
    ValueText r;
    if (IsBitTag(tag)) {
        r.text = nRaw ? "1" : "0";
        return r;
    }
    const bool b32 = Is32(tag, t);
    r.hex = Hex(nRaw, b32);
    switch (t) {
        case ValueType::Default:
        case ValueType::U16:
        case ValueType::U32:
            // Unsigned without a type as well, so a -1 written to a word by default reads back as
            // 65535.
            r.text = std::to_string(nRaw);
            break;
        case ValueType::I16:
            r.text = std::to_string(int16_t(nRaw));
            break;
        case ValueType::I32:
            r.text = std::to_string(int32_t(nRaw));
            break;
        case ValueType::F32: {
            const float f = FloatOf(nRaw);
            // JSON has no number for infinity or NaN, so these are marked as text.
            if (!std::isfinite(f)) {
                r.text = std::isnan(f) ? "nan" : f > 0 ? "inf" : "-inf";
                r.bJsonNumber = false;
                break;
            }
            char buf[32];
            // Gives the shortest digits that read back as the same float: 0.1, not 0.100000001.
            // to_chars writes no NUL, so the end of the text comes from res.ptr.
            const auto res = std::to_chars(buf, buf + sizeof(buf), f);
            r.text.assign(buf, res.ptr);
            break;
        }
        case ValueType::Hex:
            r.text = r.hex;
            r.bJsonNumber = false;
            break;
        case ValueType::Bin:
            r.text = Bin(nRaw, b32);
            r.bJsonNumber = false;
            break;
    }
    return r;
}

uint32_t RawValue(const HostTag& tag, ValueType t, const uint16_t* pWords) {
    // pWords[1] is read only for a two-word value; otherwise one word is enough. The words 0x0000,
    // 0x41AC give 0x41AC0000, which is 21.5 as f32.
    if (ValueUnits(tag, t) == 2)
        return uint32_t(pWords[0]) | uint32_t(pWords[1]) << 16;
    return pWords[0];
}

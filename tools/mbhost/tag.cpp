/*
 * Turns a tag written as text into its fields, the fields back into text, and the fields into the
 * binary record that the host takes. ParseTag cuts the text from the outside in: the station after
 * '@', then the three fields between the colons, then the bit after the dot. It fills a local tag
 * and copies it out once everything has passed, so a failed parse leaves the caller's tag as it
 * was. MakeTagRecord relies on the limits checked there, above all on the length of the area name.
 */
#include "tools/mbhost/tag.h"

#include <cctype>
#include <cstring>

namespace {

// An unsigned number in decimal, or in hexadecimal after "0x"/"0X"; the whole text must be
// digits and the value must not exceed nMax.
bool ParseNumber(const std::string& text, uint64_t nMax, uint64_t* pValue) {
    size_t i = 0;
    int nBase = 10;
    // A bare "0x" has only two characters, so it counts as decimal and fails at the 'x'; "0x1F"
    // gives 31.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        nBase = 16;
        i = 2;
    }
    if (i >= text.size())
        return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int d;
        if (std::isdigit(c))
            d = c - '0';
        else if (nBase == 16 && std::isxdigit(c))
            d = std::tolower(c) - 'a' + 10;
        else
            return false;
        v = v * unsigned(nBase) + unsigned(d);
        // Tested after each digit, so v is at most nMax before the next multiplication; with the
        // limits used here, 32 bits at most, 64 bits cannot overflow however long the text is.
        if (v > nMax)
            return false;
    }
    *pValue = v;
    return true;
}

bool IsAreaChar(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u > ' ' && u < 0x7F && c != ':' && c != '.' && c != '@';
}

bool Fail(std::string* pErr, const std::string& why) {
    if (pErr)
        *pErr = why;
    return false;
}

} // namespace

bool ParseTag(const std::string& text, HostTag* pTag, std::string* pErr) {
    const char* kForm = " (the form is ACCESS:AREA:NUMBER[.BIT][@STATION], e.g. W:D:100)";
    HostTag tag;
    std::string rest = text;

    const size_t nAt = rest.find('@');
    if (nAt != std::string::npos) {
        uint64_t nStation = 0;
        const std::string s = rest.substr(nAt + 1);
        if (!ParseNumber(s, 0xFFFF, &nStation) || nStation < uint64_t(kTagMinStation) ||
            nStation > uint64_t(kTagMaxStation))
            return Fail(pErr, "station \"" + s + "\" is not a number from 0 to 255");
        tag.nStation = int32_t(nStation);
        rest.erase(nAt);
    }

    const size_t nColon1 = rest.find(':');
    // For a missing first colon nColon1 + 1 would wrap to 0, so npos is passed on as a missing
    // second colon.
    const size_t nColon2 = nColon1 == std::string::npos ? nColon1 : rest.find(':', nColon1 + 1);
    if (nColon2 == std::string::npos || rest.find(':', nColon2 + 1) != std::string::npos)
        return Fail(pErr, std::string("expected three fields separated by ':'") + kForm);

    const std::string access = rest.substr(0, nColon1);
    const char cUpper =
        access.size() == 1 ? char(std::toupper(static_cast<unsigned char>(access[0]))) : 0;
    // strchr also finds the terminating NUL, so cUpper 0, which stands for an empty or a longer
    // access field, has to be ruled out first.
    if (cUpper == 0 || !std::strchr("WXDB", cUpper))
        return Fail(pErr, "access letter \"" + access + "\" is not one of W, X, D, B");
    tag.cAccess = cUpper;

    tag.area = rest.substr(nColon1 + 1, nColon2 - nColon1 - 1);
    if (tag.area.empty())
        return Fail(pErr, std::string("the area name is missing") + kForm);
    if (tag.area.size() > kTagAreaNameSize)
        return Fail(pErr, "area name \"" + tag.area + "\" is longer than 8 characters");
    for (char c : tag.area)
        if (!IsAreaChar(c))
            return Fail(pErr, "area name \"" + tag.area + "\" contains a blank, ':', '.' or '@'");

    std::string number = rest.substr(nColon2 + 1);
    const size_t nDot = number.find('.');
    if (nDot != std::string::npos) {
        uint64_t nBit = 0;
        const std::string b = number.substr(nDot + 1);
        if (!ParseNumber(b, 0xFF, &nBit) || nBit > uint64_t(kTagMaxBit))
            return Fail(pErr, "bit index \"" + b + "\" is not a number from 0 to 15");
        tag.nBit = int32_t(nBit);
        number.erase(nDot);
    }
    uint64_t nAddr = 0;
    if (number.empty())
        return Fail(pErr, std::string("the address number is missing") + kForm);
    if (!ParseNumber(number, kNoTagAddr - 1, &nAddr))
        return Fail(pErr, "address number \"" + number +
                              "\" is not a number from 0 to 4294967294 (decimal or 0x hex)");
    tag.nAddr = uint32_t(nAddr);

    *pTag = tag;
    return true;
}

std::string FormatTag(const HostTag& tag) {
    std::string s(1, tag.cAccess);
    s += ':' + tag.area + ':' + std::to_string(tag.nAddr);
    if (tag.nBit != kTagNoBit)
        s += '.' + std::to_string(tag.nBit);
    if (tag.nStation != kTagNoStation)
        s += '@' + std::to_string(tag.nStation);
    return s;
}

TagAddr MakeTagRecord(const HostTag& tag) {
    TagAddr rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.cAccess = tag.cAccess;
    rec.nDevIndex = 0;
    // Stations 0 and 255 become 0 in the record, as does a tag without a station.
    // TagDefaultStation tells them apart, so the two results have to be used together.
    const bool bOwn = tag.nStation > 0 && tag.nStation < 255;
    rec.nStation = bOwn ? uint8_t(tag.nStation) : 0;
    rec.nBit = tag.nBit == kTagNoBit ? kNoBit : uint8_t(tag.nBit);
    rec.nAddr = tag.nAddr;
    // The length is not checked here: the area must fit szArea, which holds for a tag from
    // ParseTag.
    std::memcpy(rec.szArea, tag.area.data(), tag.area.size()); // NUL-padded to 8 bytes
    std::memset(rec.szArea2, 0xFF, sizeof(rec.szArea2));
    return rec;
}

// With nConfigured 7, a tag at station 255 gives 255, and one at station 12 or without a station
// gives 7.
uint32_t TagDefaultStation(const HostTag& tag, uint32_t nConfigured) {
    if (tag.nStation == 0 || tag.nStation == 255)
        return uint32_t(tag.nStation);
    return nConfigured;
}

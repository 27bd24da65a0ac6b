// mbhost's tag syntax: what parses into which record, and what is refused with which reason.
#include <gtest/gtest.h>

#include <cstring>

#include "tools/mbhost/tag.h"

namespace {

// One accepted tag text, the fields it must give and the text that FormatTag makes of them.
struct Good {
    const char* text;
    char cAccess;
    const char* area;
    // Decimal or 0x hexadecimal in the text. 4294967294 is the highest accepted, since the next
    // number stands for "no address" in the record.
    uint32_t nAddr;
    // 0 to 15, or kTagNoBit when the text has no ".bit". Bit 0 is a real index, so absence needs
    // its own value.
    int32_t nBit;
    // 0 to 255, or kTagNoStation when there is no "@": "@0" is a station given, not one left out.
    int32_t nStation;
    // Differs from the text where that has more than one spelling: "w" becomes "W" and 0x10
    // becomes 16. The area name keeps its case, as "hc" does.
    const char* canonical;
};

TEST(TagParser, AcceptsTheDocumentedForms) {
    const Good cases[] = {
        {"W:D:100", 'W', "D", 100, kTagNoBit, kTagNoStation, "W:D:100"},
        {"w:D:100", 'W', "D", 100, kTagNoBit, kTagNoStation, "W:D:100"},
        {"X:M:0", 'X', "M", 0, kTagNoBit, kTagNoStation, "X:M:0"},
        {"W:D:100.3", 'W', "D", 100, 3, kTagNoStation, "W:D:100.3"},
        {"W:D:100.15", 'W', "D", 100, 15, kTagNoStation, "W:D:100.15"},
        {"D:D:200", 'D', "D", 200, kTagNoBit, kTagNoStation, "D:D:200"},
        {"B:VB:7", 'B', "VB", 7, kTagNoBit, kTagNoStation, "B:VB:7"},
        {"W:D:100@2", 'W', "D", 100, kTagNoBit, 2, "W:D:100@2"},
        {"X:D:10.0@254", 'X', "D", 10, 0, 254, "X:D:10.0@254"},
        {"W:D:100@0", 'W', "D", 100, kTagNoBit, 0, "W:D:100@0"}, // gateways address station 0
        {"W:D:100@255", 'W', "D", 100, kTagNoBit, 255, "W:D:100@255"},
        {"W:D:0x10", 'W', "D", 16, kTagNoBit, kTagNoStation, "W:D:16"},
        {"W:ABCDEFGH:1", 'W', "ABCDEFGH", 1, kTagNoBit, kTagNoStation, "W:ABCDEFGH:1"},
        {"W:hc:4294967294", 'W', "hc", 4294967294u, kTagNoBit, kTagNoStation, "W:hc:4294967294"},
        {"W:D1:5", 'W', "D1", 5, kTagNoBit, kTagNoStation, "W:D1:5"},
    };
    for (const Good& c : cases) {
        HostTag t;
        std::string err;
        // The fields mean nothing if the parse failed, so this ends the test with the parser's own
        // reason.
        ASSERT_TRUE(ParseTag(c.text, &t, &err)) << c.text << ": " << err;
        EXPECT_EQ(c.cAccess, t.cAccess) << c.text;
        EXPECT_EQ(c.area, t.area) << c.text;
        EXPECT_EQ(c.nAddr, t.nAddr) << c.text;
        EXPECT_EQ(c.nBit, t.nBit) << c.text;
        EXPECT_EQ(c.nStation, t.nStation) << c.text;
        EXPECT_EQ(c.canonical, FormatTag(t)) << c.text;
    }
}

// Walks through the fields from left to right, with values just past a limit: 9 characters in an
// area name, bit 16, station 256, address 4294967295.
TEST(TagParser, RefusesWithTheReason) {
    const struct {
        const char* text;
        const char* reason; // a part of the message
    } cases[] = {
        {"", "three fields"},
        {"W:D", "three fields"},
        {"WD100", "three fields"},
        {"W:D:1:2", "three fields"},
        {"Y:D:100", "access letter \"Y\""},
        {"WW:D:100", "access letter \"WW\""},
        {":D:100", "access letter \"\""},
        {"W::100", "area name is missing"},
        {"W:ABCDEFGHI:1", "longer than 8"},
        {"W:D D:1", "blank"},
        {"W:D:", "address number is missing"},
        {"W:D:abc", "address number \"abc\""},
        {"W:D:-1", "address number \"-1\""},
        {"W:D:4294967295", "address number"}, // the record's "no address" value
        {"W:D:0x", "address number"},
        {"W:D:100.16", "bit index \"16\""},
        {"W:D:100.", "bit index \"\""},
        {"W:D:100.x", "bit index"},
        {"W:D:100@256", "station \"256\" is not a number from 0 to 255"},
        {"W:D:100@", "station \"\""},
        {"W:D:100@1x", "station"},
    };
    for (const auto& c : cases) {
        HostTag t;
        std::string err;
        EXPECT_FALSE(ParseTag(c.text, &t, &err)) << c.text;
        // The reason must name the field at fault, in most cases with the refused text in quotes,
        // so a refusal for another cause does not pass.
        EXPECT_NE(std::string::npos, err.find(c.reason)) << c.text << ": " << err;
    }
}

// The fault stands in the last part on purpose: W, D and 100 are good, so a parser that filled the
// output as it went would have put "D" over "keep".
TEST(TagParser, FailureLeavesTheOutputAlone) {
    HostTag t;
    t.area = "keep";
    std::string err;
    EXPECT_FALSE(ParseTag("W:D:100.99", &t, &err));
    EXPECT_EQ("keep", t.area);
}

// Checks the record byte by byte, not by member, because the offsets themselves are what the host
// and the driver must agree on.
TEST(TagRecord, LaysOutTheHostFields) {
    HostTag t;
    // The error text is optional: a null pointer is accepted for it.
    ASSERT_TRUE(ParseTag("X:MB:513.7@9", &t, nullptr));
    const TagAddr r = MakeTagRecord(t);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&r);
    EXPECT_EQ('X', b[2]);
    EXPECT_EQ(0, b[4]); // device index
    EXPECT_EQ(9, b[5]);
    EXPECT_EQ(7, b[6]);
    const uint8_t addr[4] = {0x01, 0x02, 0x00, 0x00}; // 513, little-endian
    EXPECT_EQ(0, std::memcmp(addr, b + 8, 4));
    const uint8_t area[8] = {'M', 'B', 0, 0, 0, 0, 0, 0}; // NUL-padded, so the merge test
    EXPECT_EQ(0, std::memcmp(area, b + 16, 8));           // sees equal names as equal bytes
    for (int i = 24; i < 32; ++i)
        EXPECT_EQ(0xFF, b[i]) << i; // no second area name
    // The bytes no field above uses must be 0. With the others checked here, this covers all 32,
    // from 0 to 31.
    for (int i : {0, 1, 3, 7, 12, 13, 14, 15})
        EXPECT_EQ(0, b[i]) << i;
}

// What a tag leaves out: the bit gets a marker, because 0 would mean bit 0, and the station gets
// 0, so that the device's default, 7 here, applies.
TEST(TagRecord, NoBitAndDefaultStation) {
    HostTag t;
    ASSERT_TRUE(ParseTag("W:D:1", &t, nullptr));
    const TagAddr r = MakeTagRecord(t);
    EXPECT_EQ(kNoBit, r.nBit);
    EXPECT_EQ(0, r.nStation);
    EXPECT_EQ(7u, TagDefaultStation(t, 7));
}

TEST(TagRecord, StationsZeroAnd255TravelAsTheDefaultStation) {
    // the record keeps 0 and 255 for "the device's default station": such a tag is translated
    // with the device's default station set to its own
    for (int32_t n : {0, 255}) {
        HostTag t;
        ASSERT_TRUE(ParseTag("W:D:1@" + std::to_string(n), &t, nullptr));
        EXPECT_EQ(0, MakeTagRecord(t).nStation) << n;
        // The tag's own station wins over the device's 7, which is how "@0" and "@255" are not
        // lost though the record shows 0 for both.
        EXPECT_EQ(uint32_t(n), TagDefaultStation(t, 7)) << n;
    }
    // 254 is the highest station the record can carry itself, so the device's default stays 7.
    HostTag t;
    ASSERT_TRUE(ParseTag("W:D:1@254", &t, nullptr));
    EXPECT_EQ(254, MakeTagRecord(t).nStation);
    EXPECT_EQ(7u, TagDefaultStation(t, 7));
}

} // namespace

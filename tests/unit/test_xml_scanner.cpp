// The scanner: white space with the counters, prefixes, names, delimited runs and references.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "xml/scanner.h"

namespace {

// A text on the heap with exactly its own bytes and the NUL, so that a read past the end is
// caught by the sanitizers.
struct HeapText {
    char* p;
    explicit HeapText(const char* s) : HeapText(s, std::strlen(s)) {}
    HeapText(const char* s, size_t n) : p(static_cast<char*>(std::malloc(n + 1))) {
        std::memcpy(p, s, n);
        p[n] = '\0';
    }
    ~HeapText() { std::free(p); }
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
};

struct ScannerTest : ::testing::Test {
    XmlDoc doc{};
};

TEST_F(ScannerTest, SkipSpaceCountsLinesAndColumns) {
    EXPECT_EQ(nullptr, SkipSpace(&doc, nullptr));
    HeapText empty("");
    EXPECT_EQ(nullptr, SkipSpace(&doc, empty.p)); // at the end: no position

    HeapText onlySpace(" \t \n");
    EXPECT_EQ(onlySpace.p + 4, SkipSpace(&doc, onlySpace.p)); // reaches the end: the end
    EXPECT_EQ(1, doc.nLine);
    EXPECT_EQ(3, doc.nColumn);

    // A line feed leaves the column as it was; a carriage return resets it.
    doc.nLine = 0;
    doc.nColumn = 5;
    HeapText lf("\nA");
    EXPECT_EQ(lf.p + 1, SkipSpace(&doc, lf.p));
    EXPECT_EQ(1, doc.nLine);
    EXPECT_EQ(5, doc.nColumn);
    HeapText lfcr("\n\rA");
    EXPECT_EQ(lfcr.p + 2, SkipSpace(&doc, lfcr.p));
    EXPECT_EQ(2, doc.nLine);
    EXPECT_EQ(0, doc.nColumn);

    // Only the four white-space bytes are skipped.
    for (const char* s : {"\v", "\f", "\xA0", "x"}) {
        HeapText t(s);
        EXPECT_EQ(t.p, SkipSpace(&doc, t.p)) << int(static_cast<unsigned char>(s[0]));
    }
}

TEST_F(ScannerTest, MatchPrefixFoldsOnlyAsciiLetters) {
    const struct {
        const char* text;
        const char* prefix;
        int32_t fold;
        int32_t expected;
    } cases[] = {
        {"<?XML version", "<?xml", 1, 1},
        {"<?XmL", "<?xml", 1, 1},
        {"<?XML", "<?xml", 0, 0},
        {"<?xml", "<?xml", 0, 1},
        {"<!-- c", "</", 0, 0},
        {"</a>", "</", 0, 1},
        {"<?xm", "<?xml", 1, 0}, // the text ends first
        {"[", "{", 1, 0},
        {"@", "`", 1, 0},
        {"\xC9", "\xE9", 1, 0}, // no folding there
        {"x", "", 0, 1},
    };
    for (const auto& c : cases) {
        HeapText t(c.text);
        EXPECT_EQ(c.expected, MatchPrefix(t.p, c.prefix, c.fold))
            << '"' << c.text << "\" / \"" << c.prefix << "\" fold " << c.fold;
    }
    HeapText empty("");
    EXPECT_EQ(0, MatchPrefix(empty.p, "", 0)); // at the end: 0 whatever the prefix
    EXPECT_EQ(0, MatchPrefix(nullptr, "", 0));
}

TEST_F(ScannerTest, ScanNameReadsNameCharactersInPlace) {
    const struct {
        const char* text;
        int32_t skip;     // white space before the name
        int32_t expected; // name length; -1: no name
    } cases[] = {
        {"ab1-.:_=x", 0, 7}, {"  name rest", 2, 4}, {"_x>", 0, 2},  {"\xE9t\xE9 ", 0, 3},
        {"Z", 0, 1},         {"1a", 0, -1},         {"-a", 0, -1},  {".a", 0, -1},
        {":a", 0, -1},       {"=a", 0, -1},         {"   ", 3, -1},
    };
    for (const auto& c : cases) {
        HeapText t(c.text);
        doc.nColumn = 0;
        char* name = t.p;
        int32_t len = 99;
        char* after = ScanName(&doc, t.p, &name, &len);
        if (c.expected < 0) {
            EXPECT_EQ(nullptr, after) << c.text;
            EXPECT_EQ(0, len) << c.text;
            continue;
        }
        EXPECT_EQ(t.p + c.skip, name) << c.text;
        EXPECT_EQ(c.expected, len) << c.text;
        EXPECT_EQ(t.p + c.skip + c.expected, after) << c.text;
        EXPECT_EQ(c.skip + c.expected, doc.nColumn) << c.text; // spaces and name characters
    }
    EXPECT_EQ(nullptr, ScanName(&doc, nullptr, nullptr, nullptr));
}

TEST_F(ScannerTest, DecodeRefKnowsFiveEntitiesAndShortHexReferences) {
    const struct {
        const char* text;
        unsigned char byte;
        int32_t advance;
    } cases[] = {
        {"&#x9;", 0x09, 5},  {"&#x41;", 0x41, 6},
        {"&#xaF;", 0xAF, 6}, {"&#xff;x", 0xFF, 6},
        {"&#xg;", 0x10, 5},  // digits are not validated: 'g' counts 16
        {"&#x1g;", 0x20, 6}, // 16 * 1 + 16
        {"&amp;", '&', 5},   {"&lt;", '<', 4},
        {"&gt;", '>', 4},    {"&quot;", '"', 6},
        {"&apos;", '\'', 6}, {"&#65;", '&', 1}, // decimal references are not decoded
        {"&#x414;", '&', 1},                    // nor three hexadecimal digits
        {"&#X41;", '&', 1},                     // nor a capital X
        {"&foo;", '&', 1},   {"&ampx", '&', 1},
        {"&", '&', 1},       {"&#x", '&', 1}, // cut off by the end: nothing read past the NUL
        {"&#x4", '&', 1},    {"&#x41", '&', 1},
        {"&lt", '&', 1},
    };
    for (const auto& c : cases) {
        HeapText t(c.text);
        char out = 0;
        char* after = DecodeRef(t.p, &out);
        EXPECT_EQ(c.byte, static_cast<unsigned char>(out)) << c.text;
        EXPECT_EQ(t.p + c.advance, after) << c.text;
    }
}

// A reference cut off by the end of the text is not decoded, and nothing after the NUL is read:
// the bytes behind it are set to what would complete the reference ("4;" or ";"), so a decoder
// that looked past the end would decode a byte and step beyond the text. No sanitizer is needed.
TEST_F(ScannerTest, DecodeRefNeverReadsPastTheEndOfTheText) {
    const struct {
        const char* text; // up to its NUL
        const char* behind;
    } cases[] = {
        {"&#x", ";"},                   // no first digit: the ";" behind would make it "&#x\0;"
        {"&#x", "4;"},                  // "&#x\04;" would read as two digits
        {"&#x", "41;"}, {"&#x4", ";"},  // one digit and the end: "&#x4\0;" would read as two digits
        {"&#x4", "1;"}, {"&#x41", ";"}, // two digits and no ";" before the end
    };
    for (const auto& c : cases) {
        char buf[16];
        std::memset(buf, ';', sizeof buf);
        const size_t n = std::strlen(c.text);
        std::memcpy(buf, c.text, n);
        buf[n] = '\0';
        std::memcpy(buf + n + 1, c.behind, std::strlen(c.behind));
        char out = 0;
        EXPECT_EQ(buf + 1, DecodeRef(buf, &out)) << c.text << " + " << c.behind;
        EXPECT_EQ('&', out) << c.text << " + " << c.behind;

        // In a run the ampersand stands for itself and the run ends at the NUL.
        std::string run = std::string("a") + c.text;
        char text[24];
        std::memset(text, ';', sizeof text);
        std::memcpy(text, run.data(), run.size());
        text[run.size()] = '\0';
        std::memcpy(text + run.size() + 1, c.behind, std::strlen(c.behind));
        char* start = nullptr;
        int32_t len = -1;
        int32_t closed = -1;
        EXPECT_EQ(text + run.size(), ScanDelimited(&doc, text, "<", 0, &start, &len, &closed));
        EXPECT_EQ(run, std::string(start, size_t(len)));
        EXPECT_EQ(0, closed);
    }
}

TEST_F(ScannerTest, ScanDelimitedDecodesInPlaceAndStopsAtTheUndecodedTerminator) {
    const struct {
        const char* text;
        const char* term;
        int32_t fold;
        const char* run;
        int32_t after; // offset of the result
        int32_t closed;
    } cases[] = {
        {"a&lt;b<rest", "<", 0, "a<b", 7, 1},       // "&lt;" never ends the run
        {"x&amp;lt;y\"", "\"", 0, "x&lt;y", 11, 1}, // one pass: no second decoding
        {"&#x41;&#x9;-->tail", "-->", 0, "A\t", 14, 1},
        {"body --> more", "-->", 0, "body ", 8, 1},
        {"a-->", "-->", 0, "a", 4, 1},
        {"never closed", "-->", 0, "never closed", 12, 0},
        {"cut --", "-->", 0, "cut --", 6, 0},
        {"abcEND", "end", 1, "abc", 6, 1},
        {"abcEND", "end", 0, "abcEND", 6, 0},
        {"<", "<", 0, "", 1, 1},
        {"", "<", 0, "", 0, 0},
        {"a&#x4", "<", 0, "a&#x4", 5, 0},
    };
    for (const auto& c : cases) {
        HeapText t(c.text);
        doc.nErrCode = 7;
        doc.nColumn = 0;
        char* run = nullptr;
        int32_t len = -1;
        int32_t closed = -1;
        char* after = ScanDelimited(&doc, t.p, c.term, c.fold, &run, &len, &closed);
        EXPECT_EQ(0, doc.nErrCode) << c.text;
        EXPECT_EQ(t.p, run) << c.text;
        EXPECT_EQ(std::string(c.run), std::string(run, static_cast<size_t>(len))) << c.text;
        EXPECT_EQ(t.p + c.after, after) << c.text;
        EXPECT_EQ(c.closed, closed) << c.text;
        EXPECT_EQ(0, doc.nColumn) << c.text; // runs are not counted
    }
    // The out arguments may be left out.
    HeapText t("abc<");
    EXPECT_EQ(t.p + 4, ScanDelimited(&doc, t.p, "<", 0, nullptr, nullptr));
}

} // namespace

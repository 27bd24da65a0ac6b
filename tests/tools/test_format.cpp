// mbhost's output formats: aligned table, CSV and JSON of the same rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/mbhost/format.h"

namespace {

// PrintTable writes to a FILE, so the text goes through a temporary file and is read back. The
// rewind is required between writing and reading the same stream. EXPECT is used because ASSERT
// does not compile in a function that returns a value.
std::string Render(const Table& t, OutFormat f) {
    std::FILE* tmp = std::tmpfile();
    EXPECT_NE(nullptr, tmp);
    PrintTable(tmp, t, f);
    std::rewind(tmp);
    std::string s;
    // c is an int so that EOF stays distinct from every byte, 0xFF included.
    for (int c; (c = std::fgetc(tmp)) != EOF;)
        s += char(c);
    std::fclose(tmp);
    return s;
}

// The first note holds a comma and quotes, which CSV and JSON must escape; the empty last cell
// shows what each format does at a line's end.
Table Sample() {
    Table t;
    t.columns = {"tag", "value", "note"};
    t.rows.push_back({Text("W:D:100"), Raw("1234"), Text("a, \"quoted\" note")});
    t.rows.push_back({Text("X:M:5"), Raw("1"), Text("")});
    return t;
}

// A column is as wide as its longest cell plus two spaces: "W:D:100" has 7 characters, so VALUE
// starts at offset 9.
TEST(OutputFormat, TableAlignsColumnsAndTrimsLineEnds) {
    EXPECT_EQ("TAG      VALUE  NOTE\n"
              "W:D:100  1234   a, \"quoted\" note\n"
              "X:M:5    1\n",
              Render(Sample(), OutFormat::Table));
}

TEST(OutputFormat, CsvQuotesWhatNeedsIt) {
    EXPECT_EQ("tag,value,note\n"
              "W:D:100,1234,\"a, \"\"quoted\"\" note\"\n"
              "X:M:5,1,\n",
              Render(Sample(), OutFormat::Csv));
}

TEST(OutputFormat, JsonKeepsNumbersRaw) {
    EXPECT_EQ("[\n"
              "  {\"tag\": \"W:D:100\", \"value\": 1234, \"note\": \"a, \\\"quoted\\\" note\"},\n"
              "  {\"tag\": \"X:M:5\", \"value\": 1, \"note\": \"\"}\n"
              "]\n",
              Render(Sample(), OutFormat::Json));
    Table empty;
    empty.columns = {"tag"};
    EXPECT_EQ("[]\n", Render(empty, OutFormat::Json));
}

// CSV keeps the comma of an absent cell, so the columns stay in step. JSON drops the key, unlike
// an empty Text, which stays as "".
TEST(OutputFormat, AnAbsentCellIsEmptyInATableAndLeftOutOfJson) {
    Table t;
    t.columns = {"tag", "value", "hex"};
    t.rows.push_back({Text("X:M:5"), Raw("1"), Absent()});
    t.rows.push_back({Text("W:D:1"), Raw("2"), Text("0x0002")});
    EXPECT_EQ("TAG    VALUE  HEX\n"
              "X:M:5  1\n"
              "W:D:1  2      0x0002\n",
              Render(t, OutFormat::Table));
    EXPECT_EQ("tag,value,hex\n"
              "X:M:5,1,\n"
              "W:D:1,2,0x0002\n",
              Render(t, OutFormat::Csv));
    const nlohmann::json j = nlohmann::json::parse(Render(t, OutFormat::Json));
    ASSERT_EQ(2u, j.size());
    EXPECT_FALSE(j[0].contains("hex"));
    EXPECT_EQ(1, j[0]["value"]);
    EXPECT_EQ("0x0002", j[1]["hex"]);
}

// Valid UTF-8 passes unchanged; a byte that belongs to no valid sequence becomes a character of
// its own. The cut-short E2 82 turns into U+00E2 and U+0082, that is C3 A2 C2 82.
TEST(OutputFormat, JsonIsValidForAnyBytes) {
    // an independent reader takes back every text: control characters, quotes, UTF-8, and
    // bytes of the ANSI code page (a Windows file name), which are written as Latin-1
    const struct {
        std::string in;
        std::string back; // as UTF-8
    } cases[] = {
        {"plain", "plain"},
        {"q\"b\\s", "q\"b\\s"},
        {std::string("nl\n\t\x01\0", 6), std::string("nl\n\t\x01\0", 6)},
        {"C:\\Konfig \xC3\xBC", "C:\\Konfig \xC3\xBC"}, // ü in UTF-8 stays
        {"C:\\Konfig \xFC", "C:\\Konfig \xC3\xBC"},     // ü in Latin-1 becomes UTF-8
        {"\xE2\x82\xAC \xF0\x9F\x99\x82", "\xE2\x82\xAC \xF0\x9F\x99\x82"}, // 3 and 4 bytes
        {"\xC0\xAF \xED\xA0\x80",
         "\xC3\x80\xC2\xAF \xC3\xAD\xC2\xA0\xC2\x80"}, // overlong, surrogate
        {"\xE2\x82", "\xC3\xA2\xC2\x82"},              // cut short
    };
    for (const auto& c : cases) {
        const std::string json = JsonString(c.in);
        nlohmann::json j;
        // The parser throws on malformed JSON, and without a parsed value the next check would
        // mean nothing.
        ASSERT_NO_THROW(j = nlohmann::json::parse(json)) << json;
        EXPECT_EQ(c.back, j.get<std::string>()) << json;
    }
}

TEST(OutputFormat, EscapesAndNames) {
    EXPECT_EQ("\"a\\\\b\\u000a\"", JsonString("a\\b\n"));
    EXPECT_EQ("plain", CsvField("plain"));
    EXPECT_EQ("\"two\nlines\"", CsvField("two\nlines"));
    OutFormat f = OutFormat::Table;
    EXPECT_TRUE(ParseOutFormat("json", &f));
    EXPECT_EQ(OutFormat::Json, f);
    // Format names are case-sensitive, and a refused name leaves the target as it was.
    EXPECT_FALSE(ParseOutFormat("JSON", &f));
    EXPECT_EQ(OutFormat::Json, f);
}

} // namespace

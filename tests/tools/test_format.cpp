// mbhost's output formats: aligned table, CSV and JSON of the same rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/mbhost/format.h"

namespace {

std::string Render(const Table& t, OutFormat f) {
    std::FILE* tmp = std::tmpfile();
    EXPECT_NE(nullptr, tmp);
    PrintTable(tmp, t, f);
    std::rewind(tmp);
    std::string s;
    for (int c; (c = std::fgetc(tmp)) != EOF;)
        s += char(c);
    std::fclose(tmp);
    return s;
}

Table Sample() {
    Table t;
    t.columns = {"tag", "value", "note"};
    t.rows.push_back({Text("W:D:100"), Raw("1234"), Text("a, \"quoted\" note")});
    t.rows.push_back({Text("X:M:5"), Raw("1"), Text("")});
    return t;
}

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

TEST(OutputFormat, EscapesAndNames) {
    EXPECT_EQ("\"a\\\\b\\u000a\"", JsonString("a\\b\n"));
    EXPECT_EQ("plain", CsvField("plain"));
    EXPECT_EQ("\"two\nlines\"", CsvField("two\nlines"));
    OutFormat f = OutFormat::Table;
    EXPECT_TRUE(ParseOutFormat("json", &f));
    EXPECT_EQ(OutFormat::Json, f);
    EXPECT_FALSE(ParseOutFormat("JSON", &f));
    EXPECT_EQ(OutFormat::Json, f);
}

} // namespace

// Output of mbhost's results: an aligned table for people, CSV or JSON for scripts.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

enum class OutFormat { Table, Csv, Json };

// Parses "table", "csv" or "json".
bool ParseOutFormat(const std::string& text, OutFormat* pFormat);

// One cell: its text, and whether JSON shows it as a number (or true/false/null) rather than
// as a string. An absent cell is empty in a table and in CSV, and JSON leaves its key out.
struct Cell {
    std::string text;
    bool bRaw = false;
    bool bAbsent = false;
};
inline Cell Text(const std::string& s) {
    return Cell{s, false, false};
}
inline Cell Raw(const std::string& s) {
    return Cell{s, true, false};
}
inline Cell Absent() {
    return Cell{"", false, true};
}

struct Table {
    std::vector<std::string> columns; // also the JSON keys
    std::vector<std::vector<Cell>> rows;
};

// The table as aligned columns with a header line, as CSV with a header line, or as a JSON
// array of objects, one per row.
void PrintTable(std::FILE* out, const Table& table, OutFormat format);

// One row on its own line: aligned to the given widths for a table, a CSV line, or one JSON
// object (a line of JSON Lines). For output that grows while it runs, such as a poll.
void PrintRow(std::FILE* out, const Table& table, size_t nRow, OutFormat format,
              const std::vector<size_t>& widths);

// A JSON string of the bytes: UTF-8 sequences as they are, any other byte above 0x7F taken as
// Latin-1 (the ANSI code page of a Windows file name) and written as its \u escape, so that the
// output is always valid UTF-8.
std::string JsonString(const std::string& s);
std::string CsvField(const std::string& s);

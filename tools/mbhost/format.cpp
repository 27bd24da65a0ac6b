#include "tools/mbhost/format.h"

#include <algorithm>
#include <cstdint>

bool ParseOutFormat(const std::string& text, OutFormat* pFormat) {
    if (text == "table")
        *pFormat = OutFormat::Table;
    else if (text == "csv")
        *pFormat = OutFormat::Csv;
    else if (text == "json")
        *pFormat = OutFormat::Json;
    else
        return false;
    return true;
}

namespace {

// The length of the well-formed UTF-8 sequence at p (of n bytes), or 0.
size_t Utf8Length(const unsigned char* p, size_t n) {
    const unsigned char c = p[0];
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (n < len)
        return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (p[k] & 0x3F);
    }
    const bool bOverlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (bOverlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

std::string JsonString(const std::string& s) {
    std::string r = "\"";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            r += '\\';
            r += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\u%04x", c);
            r += buf;
        } else if (c < 0x80) {
            r += char(c);
        } else if (const size_t n = Utf8Length(p + i, s.size() - i)) {
            r.append(s, i, n);
            i += n - 1;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\u%04x", c); // Latin-1
            r += buf;
        }
    }
    return r + "\"";
}

std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string r = "\"";
    for (char c : s) {
        if (c == '"')
            r += '"';
        r += c;
    }
    return r + "\"";
}

static std::string JsonObject(const Table& table, size_t nRow) {
    std::string s = "{";
    const auto& row = table.rows[nRow];
    bool bFirst = true;
    for (size_t i = 0; i < table.columns.size() && i < row.size(); ++i) {
        if (row[i].bAbsent)
            continue;
        if (!bFirst)
            s += ", ";
        bFirst = false;
        s += JsonString(table.columns[i]) + ": ";
        s += row[i].bRaw ? row[i].text : JsonString(row[i].text);
    }
    return s + "}";
}

static void PrintAligned(std::FILE* out, const std::vector<std::string>& cells,
                         const std::vector<size_t>& widths) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        line += cells[i];
        if (i + 1 < cells.size())
            line += std::string((i < widths.size() ? widths[i] : 0) + 2 -
                                    std::min(cells[i].size(), i < widths.size() ? widths[i] : 0),
                                ' ');
    }
    line.erase(line.find_last_not_of(' ') + 1);
    std::fprintf(out, "%s\n", line.c_str());
}

void PrintRow(std::FILE* out, const Table& table, size_t nRow, OutFormat format,
              const std::vector<size_t>& widths) {
    const auto& row = table.rows[nRow];
    switch (format) {
        case OutFormat::Table: {
            std::vector<std::string> cells;
            for (const Cell& c : row)
                cells.push_back(c.text);
            PrintAligned(out, cells, widths);
            break;
        }
        case OutFormat::Csv: {
            std::string line;
            for (size_t i = 0; i < row.size(); ++i)
                line += (i ? "," : "") + CsvField(row[i].text);
            std::fprintf(out, "%s\n", line.c_str());
            break;
        }
        case OutFormat::Json:
            std::fprintf(out, "%s\n", JsonObject(table, nRow).c_str());
            break;
    }
}

void PrintTable(std::FILE* out, const Table& table, OutFormat format) {
    if (format == OutFormat::Json) {
        std::fprintf(out, "[");
        for (size_t r = 0; r < table.rows.size(); ++r)
            std::fprintf(out, "%s\n  %s", r ? "," : "", JsonObject(table, r).c_str());
        std::fprintf(out, "%s]\n", table.rows.empty() ? "" : "\n");
        return;
    }
    std::vector<size_t> widths;
    for (const auto& c : table.columns)
        widths.push_back(c.size());
    for (const auto& row : table.rows)
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], row[i].text.size());
    if (format == OutFormat::Table) {
        std::vector<std::string> header = table.columns;
        for (auto& h : header)
            std::transform(h.begin(), h.end(), h.begin(), ::toupper);
        PrintAligned(out, header, widths);
    } else {
        std::string line;
        for (size_t i = 0; i < table.columns.size(); ++i)
            line += (i ? "," : "") + CsvField(table.columns[i]);
        std::fprintf(out, "%s\n", line.c_str());
    }
    for (size_t r = 0; r < table.rows.size(); ++r)
        PrintRow(out, table, r, format, widths);
}

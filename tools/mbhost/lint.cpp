/*
 * Reads the XML text of a register map and collects warnings about settings that the driver would
 * ignore, cut short or refuse. The reader runs first and turns the text into a flat vector of
 * elements that refer to each other by index; a syntax error ends the work there, with its message
 * and position. Otherwise the linter looks at the names in every element, then walks from the root
 * through each "plc" to its containers, areas and ranges. A table of rules ties attributes to
 * their value checks, while counts, inheritance, duplicates and overlaps are handled in the walk
 * itself. Warnings arise in walk order and are sorted by line at the end.
 */
#include "tools/mbhost/lint.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "regmap/regmap.h"
#include "modbus/modbus.h"
#include "tools/mbhost/accept.h"

namespace {

// ---- A small XML reader ----------------------------------------------------------------------

// Elements with their attributes in document order. Like the driver's reader, it does not keep
// attributes with an empty value, and an element that follows the root element at the top
// level becomes the root's last child.
struct Node {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<std::pair<std::string, int32_t>> emptyAttrs; // name, line: dropped as absent
    int32_t nLine = 0;
    // Indexes into the reader's vector, not pointers: the vector grows while elements are still
    // open, which would leave pointers dangling.
    std::vector<size_t> children;
};

// A single pass with one cursor. The position (i_, line_, column_) moves forward only through
// Advance, so that errors can name the place. The text is held by reference and must outlive the
// reader.
class Reader {
  public:
    explicit Reader(const std::string& text) : s_(text) {}

    // Fills nodes (index 0 the root); false with error, line and column on a syntax error.
    bool Read(std::vector<Node>* pNodes, std::string* pErr, int32_t* pLine, int32_t* pColumn) {
        pColumn_ = pColumn;
        // The vector must come in empty: index 0 is taken as the root both here and in the linter.
        nodes_ = pNodes;
        // Indexes of the elements still open, the innermost last.
        std::vector<size_t> stack;
        bool bRoot = false;
        while (i_ < s_.size()) {
            // Character data between tags is not kept, but it still goes through Advance so that
            // its line breaks are counted.
            if (s_[i_] != '<') {
                Advance(1);
                continue;
            }
            // The order of these tests matters. A comment and a CDATA section also begin with
            // "<!", so they are tried before the plain declaration, which would end them at the
            // first '>' inside. A start tag is what remains when nothing else fits.
            if (Starts("<?")) {
                if (!SkipPast("?>"))
                    return Fail("unterminated processing instruction", pErr, pLine);
            } else if (Starts("<!--")) {
                if (!SkipPast("-->"))
                    return Fail("unterminated comment", pErr, pLine);
            } else if (Starts("<![CDATA[")) {
                if (!SkipPast("]]>"))
                    return Fail("unterminated CDATA section", pErr, pLine);
            } else if (Starts("<!")) {
                if (!SkipPast(">"))
                    return Fail("unterminated declaration", pErr, pLine);
            } else if (Starts("</")) {
                // Kept before the cursor moves, because a mismatch shows only after the whole tag
                // has been read.
                const int32_t nLine = line_, nColumn = column_;
                Advance(2);
                const std::string name = Name();
                SkipBlanks();
                if (!Starts(">"))
                    return Fail("malformed end tag", pErr, pLine);
                Advance(1);
                // The empty stack is tested first, since back() on an empty vector is undefined.
                // It means an end tag with nothing open.
                if (stack.empty() || (*nodes_)[stack.back()].name != name) {
                    line_ = nLine; // where the end tag begins
                    column_ = nColumn;
                    return Fail("end tag </" + name + "> does not close the open element" +
                                    (stack.empty() ? std::string()
                                                   : " <" + (*nodes_)[stack.back()].name + ">"),
                                pErr, pLine);
                }
                stack.pop_back();
            } else {
                const int32_t nLine = line_;
                Advance(1);
                Node node;
                node.name = Name();
                node.nLine = nLine;
                // Name stops at once on a blank, so "< plc>" ends here too.
                if (node.name.empty())
                    return Fail("element without a name", pErr, pLine);
                bool bEmpty = false;
                for (;;) {
                    SkipBlanks();
                    // Tested before anything else in the tag; otherwise a truncated file would
                    // come out as a malformed attribute, Name finding nothing at the end of the
                    // text.
                    if (i_ >= s_.size())
                        return Fail("the file ends inside <" + node.name + ">: it is cut short",
                                    pErr, pLine);
                    if (Starts("/>")) {
                        Advance(2);
                        bEmpty = true;
                        break;
                    }
                    if (Starts(">")) {
                        Advance(1);
                        break;
                    }
                    // An attribute can stand on a later line than its element's '<', and a warning
                    // about an empty value points to the attribute itself.
                    const int32_t nAttrLine = line_;
                    const std::string attr = Name();
                    SkipBlanks();
                    if (attr.empty() || !Starts("="))
                        return Fail("malformed attribute in <" + node.name + ">", pErr, pLine);
                    Advance(1);
                    SkipBlanks();
                    std::string value;
                    // Tells the two failures of Quoted apart: an opening quote without its partner
                    // means a file cut short, no opening quote means an unquoted value. Quoted
                    // does not move the cursor when it fails, so the reported position is where
                    // the value starts.
                    const bool bOpenQuote = i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'');
                    if (!Quoted(&value))
                        return Fail(i_ >= s_.size() || bOpenQuote
                                        ? "the file ends inside <" + node.name +
                                              ">: it is cut short"
                                        : "attribute value without quotes in <" + node.name + ">",
                                    pErr, pLine);
                    // The test is on the unescaped value. Empty ones go to a list of their own so
                    // that the linter can still tell the user about them.
                    if (value.empty())
                        node.emptyAttrs.emplace_back(attr, nAttrLine);
                    else
                        node.attrs.emplace_back(attr, value);
                }
                // The index the new element will get. It is entered in its parent before the
                // element itself is stored.
                const size_t n = nodes_->size();
                if (stack.empty()) {
                    if (bRoot)
                        (*nodes_)[0].children.push_back(n);
                    bRoot = true;
                } else {
                    (*nodes_)[stack.back()].children.push_back(n);
                }
                nodes_->push_back(node);
                // An element closed by "/>" has no end tag to wait for, so it must not be pushed;
                // the next end tag would be matched against it.
                if (!bEmpty)
                    stack.push_back(n);
            }
        }
        // The message names the innermost open element, and the position is the end of the text,
        // where the cursor now stands.
        if (!stack.empty())
            return Fail("element <" + (*nodes_)[stack.back()].name +
                            "> is not closed: the file ends before its end tag (cut short?)",
                        pErr, pLine);
        // Reached by an empty text or one with only comments and declarations. Success therefore
        // means at least one node, which Linter::Run relies on when it takes nodes_[0].
        if (nodes_->empty())
            return Fail("no element", pErr, pLine);
        return true;
    }

  private:
    // Reports the cursor's current position, so a caller that wants another place sets line_ and
    // column_ first, as the end tag branch does. It returns false so that callers can return its
    // result directly.
    bool Fail(const std::string& why, std::string* pErr, int32_t* pLine) {
        *pErr = why;
        *pLine = line_;
        *pColumn_ = column_;
        return false;
    }
    // Works at the very end of the text as well: compare accepts a start equal to the size, and
    // Advance never goes beyond it.
    bool Starts(const char* p) const { return s_.compare(i_, std::strlen(p), p) == 0; }
    void Advance(size_t n) {
        for (size_t k = 0; k < n && i_ < s_.size(); ++k, ++i_) {
            if (s_[i_] == '\n') {
                ++line_;
                column_ = 1;
            } else {
                ++column_;
            }
        }
    }
    // On failure the cursor stays on the opening mark, so the error points to where the
    // unterminated part begins rather than to the end of the file.
    bool SkipPast(const char* p) {
        const size_t j = s_.find(p, i_);
        if (j == std::string::npos)
            return false;
        Advance(j + std::strlen(p) - i_);
        return true;
    }
    void SkipBlanks() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_])))
            Advance(1);
    }
    // Takes everything up to a blank or one of the marks below, without checking that it is a
    // valid XML name. The result may be empty, which the callers test for.
    std::string Name() {
        const size_t j = i_;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (std::isspace(static_cast<unsigned char>(c)) || c == '=' || c == '>' || c == '/' ||
                c == '<' || c == '"' || c == '\'')
                break;
            Advance(1);
        }
        return s_.substr(j, i_ - j);
    }
    // The value ends at the next quote of the same sort as the one that opened it, so the other
    // sort may appear inside, as may '>' and line breaks. The end is sought in the raw text,
    // before unescaping, so that &quot; does not close the value.
    bool Quoted(std::string* pValue) {
        if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\''))
            return false;
        const char q = s_[i_];
        const size_t j = s_.find(q, i_ + 1);
        if (j == std::string::npos)
            return false; // where the value opens
        // j is an absolute index, so the lengths are taken from the moved cursor. With quotes at
        // 10 and 13 the cursor goes to 11, the value is 2 characters long, and the second step of
        // 3 ends at 14, behind the closing quote.
        Advance(1);
        *pValue = Unescape(s_.substr(i_, j - i_));
        Advance(j + 1 - i_);
        return true;
    }
    // One pass whose output is not read again, so "&amp;lt;" becomes "&lt;" and not "<". An entity
    // that is not recognised stays as written.
    static std::string Unescape(const std::string& v) {
        static const struct {
            const char* name;
            char c;
        } kNamed[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        std::string r;
        for (size_t k = 0; k < v.size(); ++k) {
            const size_t semi = v[k] == '&' ? v.find(';', k) : std::string::npos;
            if (semi == std::string::npos) {
                r += v[k];
                continue;
            }
            const std::string ent = v.substr(k + 1, semi - k - 1);
            bool bDone = false;
            for (const auto& e : kNamed)
                if (ent == e.name) {
                    r += e.c;
                    bDone = true;
                }
            // Character references, decimal or with a small x hexadecimal: "&#65;" and "&#x41;"
            // both give 'A'.
            if (!bDone && ent.size() > 1 && ent[0] == '#') {
                const bool bHex = ent[1] == 'x';
                const unsigned long c =
                    std::strtoul(ent.c_str() + (bHex ? 2 : 1), nullptr, bHex ? 16 : 10);
                // Only codes 1 to 127 are replaced, as those are one byte in ASCII and UTF-8
                // alike. Zero, which strtoul also returns when there are no digits, and higher
                // codes leave the reference as text.
                if (c > 0 && c < 0x80) {
                    r += char(c);
                    bDone = true;
                }
            }
            // The loop's own step then moves past the ';'. When nothing was replaced only the '&'
            // is copied, and the characters after it follow one by one.
            if (bDone)
                k = semi;
            else
                r += v[k];
        }
        return r;
    }

    const std::string& s_;
    size_t i_ = 0;
    int32_t line_ = 1;
    int32_t column_ = 1;
    int32_t* pColumn_ = nullptr;
    std::vector<Node>* nodes_ = nullptr;
};

// ---- The checks --------------------------------------------------------------------------------

std::string Quote(const std::string& s) {
    return "\"" + s + "\"";
}

bool EqualNoCase(const std::string& a, const char* b) {
    // Equal lengths are settled first, so that the loop can index both strings up to n. The casts
    // below matter because tolower is undefined for negative char values.
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t k = 0; k < n; ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) !=
            std::tolower(static_cast<unsigned char>(b[k])))
            return false;
    return true;
}

// The known name that differs from name only in letter case, or null.
const char* CaseTwin(const std::string& name) {
    // A name the driver knows as spelled would find itself in the loop below and be reported as
    // its own twin.
    if (LookupKeyword(name.c_str()) != kKwNone)
        return nullptr;
    for (int32_t k = 0; k < kTagDictNames; ++k)
        if (EqualNoCase(name, g_TagDict[k].pszName))
            return g_TagDict[k].pszName;
    return nullptr;
}

// If an attribute is repeated, the first one counts. The reader keeps empty values out of attrs,
// so a non-null result has at least one character; the checks that read its first character depend
// on that. The pointer leads into the node and lasts as long as it does.
const std::string* Attr(const Node& n, const char* name) {
    for (const auto& a : n.attrs)
        if (a.first == name)
            return &a.second;
    return nullptr;
}

// ---- The attributes: one row each ---------------------------------------------------------------

// A value check: the warning for the value, or "" when it is sound. label names the element
// in the warning ("plc "T1"", "plc "T1", <wordaddr>, area "D"").
typedef std::string (*ValueCheck)(const std::string& value, const std::string& label);

std::string CheckMaxReadLen(const std::string& v, const std::string& label) {
    // The value is converted twice, whole and as the driver stores it, so the warning can show
    // both when they differ. Only the low 8 bits are stored: 300 leaves 44, and 256 leaves 0.
    const uint32_t nWhole = RegValueDecimal(v.c_str(), kCutWhole);
    const uint32_t nStored = RegValueDecimal(v.c_str(), kCutMaxReadLen) & 0xFF;
    const std::string stored =
        nStored == nWhole ? "" : " (stored as " + std::to_string(nStored) + ")";
    const std::string what = label + ": \"MaxReadLen\" " + Quote(v) + stored;
    if (nStored == 0)
        return what + " gives word requests of 0 registers: no word read or write can make "
                      "progress";
    if (nStored > uint32_t(kMbMaxReadRegisters))
        return what + " is above 125, the most registers devices accept in one read: longer "
                      "reads are refused with an exception";
    // Comes last, for values whose stored part looks usable. A 300 stored as 44 passes both tests
    // above and would otherwise go unnoticed.
    if (!stored.empty())
        return what + ": the driver keeps only the low 8 bits";
    return "";
}

std::string CheckMaskWrite(const std::string& v, const std::string& label) {
    const uint32_t n = RegValueDecimal(v.c_str(), kCutMaskWrite);
    // The text itself is compared, so a different spelling such as "01" is reported even when it
    // converts to a meant value. The warning then says which of the two it amounts to.
    if (v == "0" || v == "1")
        return "";
    return label + ": \"MaskWrite\" " + Quote(v) + " is taken as " + (n == 1 ? "1" : "0") +
           ": only 1 (on) and 0 (off) are meant";
}

std::string CheckMaxPending(const std::string& v, const std::string& label) {
    // Compared as signed numbers, so that a negative value lands in the low case below and not
    // above the limit.
    const int32_t n = RegValueSignedDecimal(v.c_str(), kCutMaxPending);
    const std::string what = label + ": \"MaxPending\" " + Quote(v);
    if (n < int32_t(kDefaultMaxPending))
        return what + " is taken as 1: one request at a time";
    if (n > int32_t(kMaxPendingLimit))
        return what + " is held to " + std::to_string(kMaxPendingLimit) +
               ", the most read requests the driver keeps under way";
    return "";
}

std::string CheckReg(const std::string& v, const std::string& label) {
    // This looks at the whole attribute value, while the label may already carry a shortened name.
    if (v.size() > kTagAreaNameSize)
        return label + ": the name is longer than 8 characters; tags carry at most 8, so no tag "
                       "can reach this area";
    return "";
}

std::string CheckRelReg(const std::string& v, const std::string& label) {
    // The value cannot be empty here, because empty attributes never reach a check.
    const char c = v[0];
    if (!IsKnownAreaLetter(c)) {
        std::string s = label + ": \"RelReg\" " + Quote(v) +
                        " is not an area letter the driver knows (" + KnownAreaLetters() +
                        "): it reads and writes nothing through this range";
        // A small letter whose capital is a known area gets that capital as a suggestion; letters
        // are otherwise compared exactly.
        const char cUpper = char(std::toupper(static_cast<unsigned char>(c)));
        if (cUpper != c && IsKnownAreaLetter(cUpper))
            s += "; did you mean " + Quote(std::string(1, cUpper)) + "?";
        return s;
    }
    if (v.size() > 1)
        return label + ": \"RelReg\" " + Quote(v) +
               ": the driver takes only its first character, " + Quote(std::string(1, c)) + " (" +
               MbAreaName(c) + ")";
    return "";
}

std::string CheckRange(const std::string& v, const std::string& label) {
    uint32_t lo = 0, hi = 0;
    RegValueRange(v.c_str(), &lo, &hi);
    // Without a blank there is only one number to tell, so this answer comes before the order of
    // the two is compared. "5 5" is sound and holds one number; "9 5" holds none.
    if (v.find(' ') == std::string::npos)
        return label + ": \"Range\" " + Quote(v) +
               " has no blank and so no last number: it holds " + std::to_string(lo) + " only";
    if (lo > hi)
        return label + ": range " + std::to_string(lo) + " " + std::to_string(hi) +
               " holds no number (first above last)";
    return "";
}

std::string CheckBaseAddr(const std::string& v, const std::string& label) {
    if (v.size() > 1 && v[0] == '0' && v[1] == 'X')
        return label + ": \"BaseAddr\" " + Quote(v) + " is read as " +
               std::to_string(RegValueBaseAddr(v.c_str())) +
               ": only a small x marks a hexadecimal value";
    return "";
}

// What the check knows of an attribute: its element, whether a missing one breaks the map (and
// what that means), whether a "plc" element hands it on to a later "plc" that does not set it,
// and the check of its value.
struct AttrRule {
    int32_t nElement;       // keyword of the element
    const char* pszName;    // the attribute
    const char* pszMissing; // the warning when it is missing (after the label), or null
    bool bCarriesOver;      // a "plc" setting that a later "plc" inherits
    // Called only when the attribute is present with a value; absence is the business of
    // pszMissing.
    ValueCheck pfnCheck;    // or null
};

// The order of the rows is the order of an element's warnings, since sorting by line keeps it. A
// new check of a single value needs only a row here. "ResCount" has none because its place among
// the attributes matters too, which CheckPlc looks at.
const AttrRule kAttrRules[] = {
    {kKwPlc, "plctype", nullptr, false, nullptr}, // its absence is told with the type
    {kKwPlc, "AddrCalcuMode", nullptr, true, nullptr},
    {kKwPlc, "MaxReadLen", nullptr, true, CheckMaxReadLen},
    {kKwPlc, "MaxSpacing", nullptr, true, nullptr},
    {kKwPlc, "MaskWrite", nullptr, false, CheckMaskWrite},
    {kKwPlc, "MaxPending", nullptr, false, CheckMaxPending},
    {kKwRes, "Reg", ": <res> without \"Reg\": the area has an empty name and no tag can reach it",
     false, CheckReg},
    {kKwArea, "Range", ": <Area> without \"Range\": it holds only the number 0", false, CheckRange},
    {kKwArea, "RelReg",
     ": <Area> without \"RelReg\": the driver reads and writes nothing through this range", false,
     CheckRelReg},
    {kKwArea, "BaseAddr", nullptr, false, CheckBaseAddr},
};

// Good for one run over one map: the first line of each type and the carried settings build up
// from one "plc" to the next, so the elements must be visited in document order. The nodes and the
// result are borrowed and must outlive it.
class Linter {
  public:
    Linter(const std::vector<Node>& nodes, MapLint* pOut) : nodes_(nodes), out_(pOut) {}

    void Run() {
        // Names are checked in every element, also those the walk below passes over. A "plc" in
        // the wrong letter case is skipped by CheckPlc's lookup and is reported only here.
        for (const Node& n : nodes_)
            CheckNames(n);
        const Node& root = nodes_[0];
        for (size_t c : root.children)
            if (LookupKeyword(nodes_[c].name.c_str()) == kKwPlc)
                CheckPlc(nodes_[c]);
        // Names were checked for the whole file before the walk, so the warnings are out of line
        // order. The sort is stable so that warnings of one line keep the order they were found
        // in.
        std::stable_sort(
            out_->warnings.begin(), out_->warnings.end(),
            [](const MapWarning& a, const MapWarning& b) { return a.nLine < b.nLine; });
    }

  private:
    void Warn(int32_t nLine, const std::string& text) { out_->warnings.push_back({nLine, text}); }

    void CheckNames(const Node& n) {
        if (const char* twin = CaseTwin(n.name))
            Warn(n.nLine, "element " + Quote(n.name) + " is ignored: the driver knows only " +
                              Quote(twin) + " (names are case-sensitive)");
        for (const auto& a : n.attrs)
            if (const char* twin = CaseTwin(a.first))
                Warn(n.nLine, "attribute " + Quote(a.first) + " of <" + n.name +
                                  "> is ignored: the driver knows only " + Quote(twin) +
                                  " (names are case-sensitive)");
        // Only names the driver knows are worth a warning; an unknown attribute has no effect with
        // or without a value.
        for (const auto& a : n.emptyAttrs)
            if (LookupKeyword(a.first.c_str()) != kKwNone)
                Warn(a.second, "attribute " + Quote(a.first) + " of <" + n.name +
                                   "> has an empty value and counts as absent");
    }

    // The rows of an element: a missing attribute that the map needs, and each value's check.
    void CheckAttributes(const Node& n, int32_t nElement, const std::string& label) {
        // At most one warning per row: absence if the rule has a text for it, otherwise the
        // value's check. An optional attribute that is missing passes silently.
        for (const AttrRule& r : kAttrRules) {
            if (r.nElement != nElement)
                continue;
            const std::string* v = Attr(n, r.pszName);
            if (!v && r.pszMissing)
                Warn(n.nLine, label + r.pszMissing);
            else if (v && r.pfnCheck) {
                const std::string w = r.pfnCheck(*v, label);
                if (!w.empty())
                    Warn(n.nLine, w);
            }
        }
    }

    // Settings that every "plc" element passed on the way sets in the map, the selected one or
    // not: a later "plc" that does not set one inherits it.
    struct Setting {
        std::string value;
        std::string fromType;
        // 0 means that no "plc" has set it yet; real lines count from 1.
        int32_t nLine = 0;
    };

    void CheckPlc(const Node& plc) {
        const std::string* pType = Attr(plc, "plctype");
        // Cut to the length used for matching, so two long names that differ only beyond the cut
        // count as the same type.
        const std::string type = pType ? pType->substr(0, kRegMapTypeSize - 1) : "";
        out_->plcTypes.push_back(type);
        const std::string label = "plc " + Quote(type);
        if (!pType)
            Warn(plc.nLine, "<plc> without \"plctype\": it matches only an empty PLC type name");
        auto seen = firstOfType_.find(type);
        const bool bRepeated = seen != firstOfType_.end();
        if (bRepeated)
            Warn(plc.nLine, label + " appears again (first at line " +
                                std::to_string(seen->second) +
                                "): the driver loads only the first, this one is never used");
        else
            firstOfType_[type] = plc.nLine;

        for (const AttrRule& r : kAttrRules) {
            if (r.nElement != kKwPlc || !r.bCarriesOver)
                continue;
            Setting& s = settings_[r.pszName];
            if (const std::string* v = Attr(plc, r.pszName)) {
                s.value = *v;
                s.fromType = type;
                s.nLine = plc.nLine;
            } else if (s.nLine && !bRepeated) {
                Warn(plc.nLine, label + " does not set " + Quote(r.pszName) + " and inherits " +
                                    Quote(s.value) + " from plc " + Quote(s.fromType) +
                                    " at line " + std::to_string(s.nLine));
            }
        }
        CheckAttributes(plc, kKwPlc, label);
        // Taken after the loop above, so this is the mode in force here, whether set by this "plc"
        // or inherited.
        const Setting& mode = settings_["AddrCalcuMode"];
        const uint32_t nMode = RegValueDecimal(mode.value.c_str(), kCutAddrCalcuMode);

        // Starts at 0 for each "plc" and carries on from child to child: a container without its
        // own count after one with "ResCount" 2 also takes 2.
        uint32_t nCount = 0; // the count in force, as the loader keeps it
        for (size_t c : plc.children) {
            const Node& child = nodes_[c];
            const int32_t kw = LookupKeyword(child.name.c_str());
            const char cAccess = kw == kKwWordaddr    ? 'W'
                                 : kw == kKwBitaddr   ? 'X'
                                 : kw == kKwDwordaddr ? 'D'
                                 : kw == kKwByteaddr  ? 'B'
                                                      : 0;
            // The size of the list stands for absent; otherwise this is the first place where
            // "ResCount" occurs.
            size_t nResCountAt = child.attrs.size();
            for (size_t k = 0; k < child.attrs.size(); ++k)
                if (child.attrs[k].first == "ResCount")
                    nResCountAt = std::min(nResCountAt, k);
            // Any child can set the count, even one that is no address container, so this comes
            // before those are skipped. With no attributes at all the index is 0 as well, hence
            // the test for an empty list.
            if (!child.attrs.empty() && nResCountAt == 0)
                nCount = RegValueDecimal(child.attrs[0].second.c_str(), kCutWhole);
            if (!cAccess)
                continue;
            const std::string where = label + ", <" + child.name + ">";
            const std::string inForce =
                "the count in force (" + std::to_string(nCount) + ")" +
                (nCount ? "" : ", so the driver skips it and none of its areas can be found");
            // Absence must be tested first: for a child without attributes the index is 0, which
            // the later branches would take for a "ResCount" in first place.
            if (nResCountAt == child.attrs.size())
                Warn(child.nLine, where + " has no \"ResCount\": it takes " + inForce);
            else if (nResCountAt > 0)
                Warn(child.nLine, where +
                                      ": \"ResCount\" is not the first attribute, so the "
                                      "driver does not see it and takes " +
                                      inForce);
            else if (nCount == 0)
                Warn(child.nLine, where + " has a count of 0: the driver skips it and none of "
                                          "its areas can be found");
            // The driver skips such a container, so warnings about its areas would only distract
            // from the cause.
            if (nCount == 0)
                continue;
            // Only the low 8 bits remain for the search: a count of 300 is kept as 44.
            if (nCount > 255)
                Warn(child.nLine, where + ": a count of " + std::to_string(nCount) +
                                      " is kept as " + std::to_string(nCount & 0xFF) +
                                      " areas to search");
            // All child elements count here, whatever their names, not just the "res" ones.
            if (child.children.size() > nCount)
                Warn(child.nLine, where + " has " + std::to_string(child.children.size()) +
                                      " child elements but a count of " + std::to_string(nCount) +
                                      ": the driver ignores those after the first " +
                                      std::to_string(nCount) +
                                      ", and fails the load if this is the last container");
            CheckAreas(child, where, cAccess, nMode);
        }
    }

    void CheckAreas(const Node& container, const std::string& where, char cAccess, uint32_t nMode) {
        // Made anew for each container, so the same area name under two containers is no
        // duplicate.
        std::map<std::string, int32_t> names;
        for (size_t c : container.children) {
            const Node& res = nodes_[c];
            if (LookupKeyword(res.name.c_str()) != kKwRes)
                continue;
            const std::string* pReg = Attr(res, "Reg");
            // Duplicates are looked for by the shortened name, so names that differ only after the
            // cut are reported as the same area.
            const std::string reg = pReg ? pReg->substr(0, kRegAreaNameSize) : "";
            const std::string area = where + ", area " + Quote(reg);
            CheckAttributes(res, kKwRes, pReg ? area : where);
            auto dup = names.find(reg);
            // Areas without "Reg" are left out, as the rule table already warns of them. A
            // duplicate does not replace the entry, so a third one also points to the first.
            if (pReg && dup != names.end())
                Warn(res.nLine, area + " is defined again (first at line " +
                                    std::to_string(dup->second) +
                                    "): tags always find the first one");
            else if (pReg)
                names[reg] = res.nLine;

            if (res.children.empty())
                Warn(res.nLine, area + " has no <Area>: only address number 0 translates" +
                                    (c == container.children.back()
                                         ? std::string(", and as the last area of its container "
                                                       "it makes the load fail")
                                         : std::string()));
            if (res.children.size() > kRegAreaRanges)
                Warn(res.nLine, area + " has " + std::to_string(res.children.size()) +
                                    " child elements; at most 10 ranges are kept and the load "
                                    "fails");
            struct Span {
                uint32_t lo, hi;
                int32_t nLine;
            };
            // Each range is compared with all earlier ones of the same area, so one range can give
            // several warnings.
            std::vector<Span> spans;
            for (size_t r : res.children) {
                const Node& range = nodes_[r];
                if (LookupKeyword(range.name.c_str()) != kKwArea)
                    continue;
                CheckAttributes(range, kKwArea, area);
                CheckRangeUse(range, area, cAccess, nMode);
                const std::string* pRange = Attr(range, "Range");
                uint32_t lo = 0, hi = 0;
                RegValueRange(pRange ? pRange->c_str() : nullptr, &lo, &hi);
                // Two ranges meet when each begins no later than the other ends; the last two
                // conditions leave out ranges that hold no number. For 1 to 100 and then 50 to 200
                // the shared part is the larger start to the smaller end, 50 to 100.
                for (const Span& s : spans)
                    if (lo <= s.hi && s.lo <= hi && lo <= hi && s.lo <= s.hi)
                        Warn(range.nLine,
                             area + ": range " + std::to_string(lo) + " " + std::to_string(hi) +
                                 " overlaps the range " + std::to_string(s.lo) + " " +
                                 std::to_string(s.hi) + " at line " + std::to_string(s.nLine) +
                                 "; numbers " + std::to_string(std::max(lo, s.lo)) + " to " +
                                 std::to_string(std::min(hi, s.hi)) + " always take the first");
                // Added only after the comparison, or the range would overlap itself.
                spans.push_back({lo, hi, range.nLine});
            }
        }
    }

    // What the driver does with the tags of a range: an area letter that its reads refuse for
    // this access letter, and bit areas over registers, whose addresses count bits.
    void CheckRangeUse(const Node& range, const std::string& area, char cAccess, uint32_t nMode) {
        const std::string* pRel = Attr(range, "RelReg");
        if (!pRel || !IsKnownAreaLetter((*pRel)[0]))
            return; // told by the RelReg row
        const char c = (*pRel)[0];
        // Asks about a plain read, without a bit number. A refusal ends the check, as the base
        // address of a range that cannot be read makes no difference.
        const Refusal r = CheckTransfer(kDirRead, cAccess, c, kNoBit);
        if (r != Refusal::None) {
            Warn(range.nLine, area + ": no " + std::string(1, cAccess) +
                                  " tag of this range can be read: " +
                                  RefusalText(r, kDirRead, cAccess, c, kNoBit, ""));
            return;
        }
        const std::string* pBase = Attr(range, "BaseAddr");
        // A missing "BaseAddr" counts as 0, which is a multiple of 16 and so gives no warning.
        const uint32_t nBase = pBase ? RegValueBaseAddr(pBase->c_str()) : 0;
        // Worked through for a base of 100: 100 / 16 is 6 and the remainder is 4, so the range
        // begins at bit 4 of register 6. To begin at register 100 the base must be 1600. The other
        // address modes are not judged.
        if (cAccess == 'X' && IsRegisterArea(c) && (nMode == 0 || nMode == 1) &&
            nBase % kBitsPerWord != 0)
            Warn(range.nLine,
                 area + ": \"BaseAddr\" " + std::to_string(nBase) +
                     " is not a multiple of 16: in a bit area over registers it counts bits "
                     "(register x 16 + bit), so the first number of the range is bit " +
                     std::to_string(nBase % kBitsPerWord) + " of register " +
                     std::to_string(nBase / kBitsPerWord) + "; for register R write " +
                     "BaseAddr R x 16");
    }

    const std::vector<Node>& nodes_;
    MapLint* out_;
    std::map<std::string, int32_t> firstOfType_;
    std::map<std::string, Setting> settings_;
};

} // namespace

// On a syntax error bParsed is not set and the result carries the error and its position without
// warnings, since a partly read tree is not checked.
MapLint LintMapText(const std::string& text) {
    MapLint out;
    std::vector<Node> nodes;
    Reader reader(text);
    if (!reader.Read(&nodes, &out.error, &out.nErrorLine, &out.nErrorColumn))
        return out;
    out.bParsed = true;
    Linter(nodes, &out).Run();
    return out;
}

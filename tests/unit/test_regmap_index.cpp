// The area index: every lookup through it gives what the scan gives, over maps with duplicate
// names, empty names, names that fill all 20 bytes, and counts of 0, 255 and the count 0 of a
// 256-entry array; a map changed after the index was built is scanned; PLC_Init builds it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "regmap/regmap.h"
#include "tests/support/regmap_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr char kLetters[] = {'W', 'X', 'D', 'B'};

struct Lcg {
    uint32_t s;
    uint32_t Next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
};

// A map held in memory, its arrays owned here.
struct MemMap {
    MemMap() { std::memset(&map, 0, sizeof(map)); }
    ~MemMap() { ReleaseRegMap(&map); }
    MemMap(const MemMap&) = delete;
    MemMap& operator=(const MemMap&) = delete;
    // An array of nEntries areas for the letter, named by the list (cycled), count field nCount.
    void Set(char c, size_t nEntries, uint8_t nCount, const std::vector<std::string>& names) {
        RegArea** pp = nullptr;
        uint8_t* pCount = nullptr;
        RegMapAreaKind(&map, c, &pp, &pCount);
        std::free(*pp);
        *pp = static_cast<RegArea*>(std::calloc(nEntries ? nEntries : 1, sizeof(RegArea)));
        for (size_t i = 0; i < nEntries && !names.empty(); ++i) {
            const std::string& n = names[i % names.size()];
            std::memcpy((*pp)[i].Reg, n.data(),
                        n.size() < kRegAreaNameSize ? n.size() : kRegAreaNameSize);
        }
        *pCount = nCount;
    }
    RegMap map;
};

// Names of every length up to 20 (a full one has no NUL), empty ones and duplicates.
std::vector<std::string> Names(Lcg& rng, size_t n) {
    std::vector<std::string> v;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t r = rng.Next();
        switch (r % 6) {
            case 0:
                v.push_back(""); // an entry no element filled
                break;
            case 1:
                v.push_back("A" + std::to_string(r % 7)); // often repeated
                break;
            case 2:
                v.push_back(std::string(kRegAreaNameSize, char('a' + r % 3))); // fills all 20
                break;
            default: {
                std::string s;
                const size_t len = 1 + (r >> 4) % kRegAreaNameSize;
                for (size_t k = 0; k < len; ++k)
                    s += char("ABCDXYZhc019_"[rng.Next() % 13]);
                v.push_back(s);
            }
        }
    }
    return v;
}

// The names to look up: every name of the map, its prefixes and extensions by one character,
// 21-character names, the empty name, names with other letter case, and unknown ones.
std::vector<std::string> Queries(const std::vector<std::string>& names) {
    std::vector<std::string> q = {"", "Q", "a", std::string(21, 'a'), std::string(19, 'b')};
    for (const std::string& n : names) {
        q.push_back(n);
        if (!n.empty())
            q.push_back(n.substr(0, n.size() - 1));
        q.push_back(n + "Z");
        std::string lower = n;
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        q.push_back(lower);
    }
    return q;
}

// Every query under every letter (and two that have no areas) finds the same entry through the
// index as by the scan.
void ExpectSameAsScan(const RegMap& map, const RegAreaIndex& index,
                      const std::vector<std::string>& queries, const char* pszWhat) {
    for (char c : {'W', 'X', 'D', 'B', 'Y', 'w'})
        for (const std::string& q : queries) {
            const RegArea* pScan = FindRegArea(&map, c, q.c_str());
            const RegArea* pIndexed = FindRegArea(&map, c, q.c_str(), &index);
            ASSERT_EQ(pScan, pIndexed) << pszWhat << ": letter " << c << " name '" << q << "'";
        }
}

TEST(AreaIndex, LookupsEqualTheScan) {
    Lcg rng{7};
    // entries in the array, and the count field (the low 8 bits of "ResCount")
    const struct {
        size_t nEntries;
        uint8_t nCount;
    } kShapes[] = {{0, 0},     {1, 1},   {5, 5},    {40, 40}, {100, 100},
                   {255, 255}, {256, 0}, {300, 44}, {20, 7}};
    for (const auto& shape : kShapes)
        for (int round = 0; round < 4; ++round) {
            MemMap m;
            std::vector<std::string> all;
            for (char c : kLetters) {
                const std::vector<std::string> names = Names(rng, 1 + rng.Next() % 60);
                m.Set(c, shape.nEntries, shape.nCount, names);
                all.insert(all.end(), names.begin(), names.end());
            }
            RegAreaIndex index;
            BuildRegAreaIndex(&index, &m.map);
            ExpectSameAsScan(m.map, index, Queries(all),
                             ("entries " + std::to_string(shape.nEntries) + " count " +
                              std::to_string(shape.nCount))
                                 .c_str());
        }
}

TEST(AreaIndex, DuplicatesAndEmptyNamesFindTheFirstEntry) {
    MemMap m;
    m.Set('W', 6, 6, {"", "D", "", "D", std::string(20, 'L'), std::string(20, 'L')});
    RegAreaIndex index;
    BuildRegAreaIndex(&index, &m.map);
    EXPECT_EQ(&m.map.pAreaW[1], FindRegArea(&m.map, 'W', "D", &index));
    EXPECT_EQ(&m.map.pAreaW[0], FindRegArea(&m.map, 'W', "", &index))
        << "the empty name is the name of an entry no element filled";
    EXPECT_EQ(&m.map.pAreaW[4], FindRegArea(&m.map, 'W', std::string(20, 'L').c_str(), &index));
    EXPECT_EQ(nullptr, FindRegArea(&m.map, 'W', std::string(21, 'L').c_str(), &index));
    EXPECT_EQ(nullptr, FindRegArea(&m.map, 'W', std::string(19, 'L').c_str(), &index));
    EXPECT_EQ(nullptr, FindRegArea(&m.map, 'X', "D", &index)) << "no 'X' areas";
    EXPECT_EQ(nullptr, FindRegArea(&m.map, 'W', nullptr, &index));
}

// The slot that the index gives a name: that of the one entry of a map of one area.
uint32_t SlotOfName(const std::string& name) {
    MemMap m;
    m.Set('W', 1, 1, {name});
    RegAreaIndex index;
    BuildRegAreaIndex(&index, &m.map);
    for (uint32_t s = 0; s < kAreaIndexSlots; ++s)
        if (index.aKind[0].aSlot[s] != 0)
            return s;
    return kAreaIndexSlots;
}

// Looks the name up through the index, which must be able to answer.
const RegArea* Indexed(const RegAreaIndex& index, const RegMap& map, char c, const char* psz) {
    bool bUsed = false;
    const RegArea* p = LookupRegArea(&index, &map, c, psz, &bUsed);
    EXPECT_TRUE(bUsed) << "letter " << c << " name '" << psz << "'";
    return p;
}

// Names whose slot is the last one: the second of them, and any name probed after it, goes on
// at slot 0. Every kind holds them, so a probe that runs past the last slot of one kind's table
// reads into the next kind's record, or past the index.
TEST(AreaIndex, ProbesWrapFromTheLastSlotToTheFirst) {
    const uint32_t kLast = kAreaIndexSlots - 1;
    const std::vector<std::string> names = {"7H", "AI9", "N101"};
    for (const std::string& n : names)
        ASSERT_EQ(kLast, SlotOfName(n)) << n;
    const std::string absent = "N328"; // of the same slot, in no map
    ASSERT_EQ(kLast, SlotOfName(absent));
    for (bool bOtherFirst : {false, true}) {
        SCOPED_TRACE(bOtherFirst ? "slot 0 taken by its own name first" : "only the last slot");
        MemMap m;
        // "A" (slot 0 of its own, when it comes first) is passed over by the wrapped probes
        std::vector<std::string> entries = names;
        if (bOtherFirst)
            entries.insert(entries.begin(), "A");
        for (char c : kLetters)
            m.Set(c, entries.size(), uint8_t(entries.size()), entries);
        RegAreaIndex index;
        BuildRegAreaIndex(&index, &m.map);
        for (size_t k = 0; k < kAreaIndexKinds; ++k) {
            const char c = kLetters[k];
            RegArea** pp = nullptr;
            ASSERT_TRUE(RegMapAreaKind(&m.map, c, &pp, nullptr));
            for (size_t i = 0; i < entries.size(); ++i)
                EXPECT_EQ(&(*pp)[i], Indexed(index, m.map, c, entries[i].c_str()))
                    << "letter " << c << " name '" << entries[i] << "'";
            EXPECT_EQ(nullptr, Indexed(index, m.map, c, absent.c_str())) << "letter " << c;
        }
    }
}

// A name that fills all 20 bytes is compared over those 20 and no further: the radix bytes
// after it take no part, and a 21-character name is none of the map's, even when its last
// character is the byte after the stored name. The 20-byte name below and the same name followed
// by the byte 10 share a slot, so a lookup of the longer one that got as far as a compare would
// meet the entry.
TEST(AreaIndex, AFullNameIsComparedOverItsTwentyBytesOnly) {
    const std::string full = "AREA_NAME_OF_20_BRDX";
    ASSERT_EQ(kRegAreaNameSize, full.size());
    const std::string longer = full + '\x0a';
    const struct {
        uint8_t nJinzhi, nBJinzhi;
    } kRadixes[] = {{0, 0}, {10, 0}, {16, 8}, {0, 16}, {10, 10}};
    for (const auto& r : kRadixes) {
        SCOPED_TRACE("Jinzhi " + std::to_string(r.nJinzhi) + " BJinzhi " +
                     std::to_string(r.nBJinzhi));
        MemMap m;
        // the name, its 19-byte prefix, and the name again (its second entry is never found)
        m.Set('W', 3, 3, {full, full.substr(0, 19), full});
        for (int i = 0; i < 3; ++i) {
            m.map.pAreaW[i].Jinzhi = r.nJinzhi;
            m.map.pAreaW[i].BJinzhi = r.nBJinzhi;
        }
        RegAreaIndex index;
        BuildRegAreaIndex(&index, &m.map);
        EXPECT_EQ(&m.map.pAreaW[0], Indexed(index, m.map, 'W', full.c_str()));
        EXPECT_EQ(&m.map.pAreaW[1], Indexed(index, m.map, 'W', full.substr(0, 19).c_str()));
        EXPECT_EQ(nullptr, Indexed(index, m.map, 'W', longer.c_str()));
        ExpectSameAsScan(m.map, index, Queries({full, full.substr(0, 19), longer}), "full");
    }
}

TEST(AreaIndex, AMapChangedSinceIsScanned) {
    MemMap m;
    m.Set('W', 3, 3, {"A", "B", "C"});
    RegAreaIndex index;
    BuildRegAreaIndex(&index, &m.map);
    ASSERT_EQ(&m.map.pAreaW[2], FindRegArea(&m.map, 'W', "C", &index));
    m.map.nAreaW = 2; // fewer entries looked at
    EXPECT_EQ(nullptr, FindRegArea(&m.map, 'W', "C", &index));
    m.map.nAreaW = 3;
    m.Set('W', 4, 4, {"Z", "C"}); // another array
    EXPECT_EQ(&m.map.pAreaW[1], FindRegArea(&m.map, 'W', "C", &index));
    ReleaseRegMap(&m.map);
    EXPECT_EQ(nullptr, FindRegArea(&m.map, 'W', "C", &index));

    MemMap other; // an index is only ever used for the map it was built from
    other.Set('W', 1, 1, {"Q"});
    EXPECT_EQ(&other.map.pAreaW[0], FindRegArea(&other.map, 'W', "Q", &index));
    RegAreaIndex none;
    std::memset(&none, 0, sizeof(none)); // never built
    EXPECT_EQ(&other.map.pAreaW[0], FindRegArea(&other.map, 'W', "Q", &none));
}

TEST(AreaIndex, PlcInitIndexesTheLoadedMap) {
    // Duplicates, an area without a name (a container child that is not "res") and a
    // 256-entry container whose count is 0.
    const std::string area = "<Area RelReg=\"4\" Range=\"0 9\"/>";
    auto res = [&](const char* pszReg) {
        return std::string("<res Reg=\"") + pszReg + "\">" + area + "</res>";
    };
    const std::string xml = "<ModbusRegMap><plc plctype=\"T\"><wordaddr ResCount=\"5\">" +
                            res("D") + res("HR") + "<x/>" + res("D") + res("ABCDEFGHIJKLMNOPQRST") +
                            "</wordaddr><bitaddr ResCount=\"256\">" + res("M") +
                            "</bitaddr><dwordaddr ResCount=\"1\">" + res("HC") +
                            "</dwordaddr></plc></ModbusRegMap>";
    TempDir dir;
    ASSERT_TRUE(dir.WriteRegMap(xml));
    PlcDevice dev;
    std::memset(&dev, 0, sizeof(dev));
    dev.nOpTableSize = kDriverOpTableSize;
    dev.nDefStation = 1;
    std::strcpy(dev.szPlcType, "T");
    PlcInitArgs args;
    std::memset(&args, 0, sizeof(args));
    args.pszConfigDir = dir.Dir().c_str();
    testing::internal::CaptureStdout();
    const int32_t nInit = PLC_Init(&dev, &args);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(1, nInit) << out;
    const RegMap& map = dev.pPrivate->regMap;
    const RegAreaIndex* pIndex = DeviceAreaIndex(&dev);
    ASSERT_NE(nullptr, pIndex);
    EXPECT_EQ(&map, pIndex->pMap) << "built for the device's map";
    EXPECT_EQ(&map.pAreaW[0], FindRegArea(&map, 'W', "D", pIndex));
    EXPECT_EQ(&map.pAreaW[2], FindRegArea(&map, 'W', "", pIndex));
    EXPECT_EQ(&map.pAreaW[4], FindRegArea(&map, 'W', "ABCDEFGHIJKLMNOPQRST", pIndex));
    EXPECT_EQ(nullptr, FindRegArea(&map, 'X', "M", pIndex)) << "count 0: no 'X' area";
    ExpectSameAsScan(map, *pIndex, Queries({"D", "HR", "", "ABCDEFGHIJKLMNOPQRST", "M", "HC"}),
                     "loaded");
    // the translation goes through it: a tag of the duplicate name takes the first area
    const TagAddr tag = MakeTag('W', "D", 0);
    EXPECT_NE(kNoMbAddr, MB_ParseAddr(&dev, &tag));
    EXPECT_EQ(1, MB_Release(&dev, 0));
}

} // namespace

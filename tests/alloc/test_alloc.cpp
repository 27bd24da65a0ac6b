// Allocation failures: the XML reader and PLC_Init under an allocator that fails the n-th
// allocation, for n = 1, 2, ... until a run asks for fewer than n. Every run either fails as
// documented or gives what the run without failures gives, and leaves no block behind; the
// duplicate-attribute check stays n log n without its work array.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/large_map.h"
#include "tests/support/quiet_stdout.h"
#include "driver/driver.h"
#include "regmap/regmap.h"
#include "tests/alloc/failing_alloc.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/test_xml_support.h"
#include "xml/xml.h"

namespace {

using xmltest::DumpDoc;

// ---- The XML reader -------------------------------------------------------------------------

std::string ManyElements() {
    std::string s = "<r>";
    for (int i = 0; i < 3000; ++i)
        s += "<e" + std::to_string(i % 7) + "/>" + (i % 10 == 9 ? "\n" : "");
    return s + "</r>";
}

// Attributes beyond the first eight are checked for repeats by sorting: a tag of many, some of
// them repeated, empty or unquoted.
std::string ManyAttributes() {
    std::string s = "<r><e";
    for (int i = 0; i < 3000; ++i) {
        s += " n" + std::to_string((i * 7919) % 2000) + "=\"" + std::to_string(i) + "\"";
        if (i % 11 == 5)
            s += " n" + std::to_string(i) + "=\"\"";
        if (i % 13 == 3)
            s += " u" + std::to_string(i) + "=x";
    }
    return s + "/><f a=\"1\" a=\"2\" b=\"3\"/></r>";
}

std::string Deep() {
    std::string s = "<r>";
    for (int i = 0; i < 250; ++i)
        s += "<d l=\"" + std::to_string(i) + "\">t" + std::to_string(i);
    for (int i = 0; i < 250; ++i)
        s += "</d>";
    return s + "</r>";
}

// Texts and values much longer than a page of the pool, with references.
std::string LongTexts() {
    std::string run;
    for (int i = 0; i < 20000; ++i)
        run += "text &amp; &lt;more&gt; &#x41; ";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a comment -->\n<r v=\"" + run +
           "\"><a>" + run + "</a><b>" + run + "<c/>" + run + "</b></r>\n";
}

struct XmlCase {
    const char* pszName;
    std::string text;
};

std::vector<XmlCase> XmlCases() {
    return {{"many elements", ManyElements()},
            {"many attributes", ManyAttributes()},
            {"deep", Deep()},
            {"long texts", LongTexts()},
            {"declaration and references",
             "<?xml version=\"1.0\" encoding=\"GB2312\" standalone=\"yes\"?>\r\n"
             "<r a=\"&lt;&#x41;&gt;\" b='x&quot;y'>&amp;t<c d=\"1\"/>tail<!-- c --></r>\r\n"
             "<s/>"}};
}

// How a document gets its text: loaded from a file (names kept in place), or parsed from a
// text of the caller's (kept as copies in the pool).
enum class XmlSource { kFile, kCallersText };

// The parse of one case with the allocator as armed: the result, the code, the tree. InitXml
// without memory gives rc -1.
struct XmlRun {
    int32_t rc = -1;
    int32_t code = 0;
    bool bFailed = false; // an allocation failed on purpose
    std::string tree;
    std::string version;
};

XmlRun RunXml(const XmlCase& c, XmlSource eSource, const TempDir& dir, uint64_t nFailAt) {
    std::string mine = c.text; // decoded in place: a fresh copy for every run
    XmlRun r;
    FailAllocAt(nFailAt);
    XmlDoc* doc = InitXml();
    if (doc) {
        r.rc = eSource == XmlSource::kFile ? LoadXmlFile(doc, dir.Path("doc.xml").c_str())
                                           : ParseXmlText(doc, &mine[0]);
        r.code = doc->nErrCode;
    }
    r.bFailed = AllocFailures() > 0;
    FailAllocAt(0);
    if (doc) {
        r.tree = DumpDoc(doc);
        r.version = doc->szVersion ? doc->szVersion : "(none)";
        FreeXml(doc);
    }
    return r;
}

void WalkXmlFailures(XmlSource eSource) {
    for (const XmlCase& c : XmlCases()) {
        SCOPED_TRACE(c.pszName);
        TempDir dir;
        ASSERT_TRUE(dir.Write("doc.xml", c.text));
        const XmlRun ref = RunXml(c, eSource, dir, 0);
        ASSERT_EQ(0, ref.rc) << ref.code;
        uint64_t n = 1;
        for (;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            const int64_t nLive = AllocLiveBlocks();
            const XmlRun r = RunXml(c, eSource, dir, n);
            const bool bFailed = r.bFailed;
            EXPECT_EQ(nLive, AllocLiveBlocks()) << "blocks left behind";
            if (!bFailed) { // fewer allocations than n: the run without failures
                EXPECT_EQ(0, r.rc);
                EXPECT_EQ(ref.tree, r.tree);
                break;
            }
            if (r.rc == 0) {
                // A failure that the reader takes in its stride: the same tree. A declaration
                // value whose copy could not be had is not stored.
                EXPECT_EQ(ref.tree, r.tree);
                EXPECT_TRUE(r.version == ref.version || r.version == "(none)") << r.version;
            } else if (r.rc == 1) {
                // No memory: code 2 (a record or the text), 1 (a name or a run), or 21 for any
                // failure inside the root element's content.
                EXPECT_TRUE(r.code == kXmlErrNoMemory || r.code == kXmlErrArg ||
                            r.code == kXmlErrContent)
                    << r.code;
            } else {
                EXPECT_EQ(-1, r.rc); // InitXml gave none
            }
            if (::testing::Test::HasFailure())
                break; // one run's report is enough
        }
        EXPECT_GT(n, 3u) << "the walk met too few allocations to test anything";
    }
}

TEST(AllocFailure, XmlFileLoads) {
    WalkXmlFailures(XmlSource::kFile);
}

TEST(AllocFailure, XmlCallersTexts) {
    WalkXmlFailures(XmlSource::kCallersText);
}

// A second load into a document keeps the first text as long as the tree that points into it.
TEST(AllocFailure, XmlSecondLoad) {
    TempDir dir;
    ASSERT_TRUE(dir.Write("first.xml", ManyElements()));
    ASSERT_TRUE(dir.Write("second.xml", "<s a=\"1\"/>"));
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        const int64_t nLive = AllocLiveBlocks();
        XmlDoc* doc = InitXml();
        ASSERT_NE(nullptr, doc);
        ASSERT_EQ(0, LoadXmlFile(doc, dir.Path("first.xml").c_str()));
        const std::string first = DumpDoc(doc);
        FailAllocAt(n);
        const int32_t rc = LoadXmlFile(doc, dir.Path("second.xml").c_str());
        const bool bFailed = AllocFailures() > 0;
        FailAllocAt(0);
        if (rc == 0) { // also when the failed allocation was one the reader does without
            EXPECT_EQ(first.substr(0, first.size() - 1) + " s[a=1])", DumpDoc(doc));
        } else {
            EXPECT_EQ(kXmlErrNoMemory, doc->nErrCode);
            EXPECT_TRUE(bFailed);
        }
        FreeXml(doc);
        EXPECT_EQ(nLive, AllocLiveBlocks());
        if (!bFailed || ::testing::Test::HasFailure())
            break;
    }
}

// An edit of a parsed tree first expands it into records of the editing operations: without
// memory for that, or for the edit, the edit fails and the tree reads as it was.
TEST(AllocFailure, XmlEditOfAParsedTree) {
    const std::string text = ManyElements();
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        const int64_t nLive = AllocLiveBlocks();
        bool bFailed = false;
        {
            xmltest::Parsed p(text);
            ASSERT_EQ(0, p.rc);
            ASSERT_EQ(0, GotoFirstChild(p.doc));
            ASSERT_EQ(0, GotoNextSibling(p.doc));
            const std::string before = DumpDoc(p.doc);
            FailAllocAt(n);
            const int32_t rc = SetElemAttr(p.doc, "k", 1, "v", 1);
            const int32_t code = p.doc->nErrCode;
            bFailed = AllocFailures() > 0;
            FailAllocAt(0);
            std::string after = before;
            after.replace(after.find("e1"), 2, "e1[k=v]");
            if (rc == 0) {
                EXPECT_EQ(after, DumpDoc(p.doc));
            } else {
                EXPECT_TRUE(bFailed);
                EXPECT_EQ(kXmlErrArg, code);
                EXPECT_EQ(before, DumpDoc(p.doc));
            }
            EXPECT_STREQ("e1", GetElemName(p.doc));
        }
        EXPECT_EQ(nLive, AllocLiveBlocks()) << "blocks left behind";
        if (!bFailed || ::testing::Test::HasFailure())
            break;
    }
}

// ---- The duplicate-attribute check without its work array ----------------------------------

// Tags of many attributes, names repeated near and far, parsed while every allocation above
// 256 KiB fails: the pool's pages are at most 64 KiB, the check's work array for these tags
// over a megabyte. The tree is that of the run with the array, and the names are compared
// n log n times, not n squared (about 5 billion times for 100 000).
TEST(AllocFailure, RepeatedAttributeCheckWithoutItsArray) {
    const struct {
        int nAttrs;
        int nNames;
    } cases[] = {{100000, 70000}, {60000, 60000}, {90000, 30000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nAttrs) + " attributes of " + std::to_string(c.nNames));
        std::string text = "<r";
        for (int i = 0; i < c.nAttrs; ++i)
            text += " n" + std::to_string((i * 7919) % c.nNames) + "=\"" + std::to_string(i) + "\"";
        text += "/>";
        auto parse = [&](size_t nFailAbove, std::string* pTree, uint64_t* pCompares) {
            XmlDoc* doc = InitXml();
            ASSERT_NE(nullptr, doc);
            doc->pText = static_cast<char*>(std::malloc(text.size() + 1));
            ASSERT_NE(nullptr, doc->pText);
            std::memcpy(doc->pText, text.c_str(), text.size() + 1);
            const uint64_t nBefore = StrcmpCalls();
            FailAllocAbove(nFailAbove);
            EXPECT_EQ(0, ParseXmlText(doc, doc->pText));
            *pCompares = StrcmpCalls() - nBefore;
            if (nFailAbove != 0) {
                EXPECT_GT(AllocFailures(), 0u) << "the work array was had after all";
            }
            FailAllocAbove(0);
            *pTree = DumpDoc(doc);
            FreeXml(doc);
        };
        std::string withArray, without;
        uint64_t nWith = 0, nWithout = 0;
        parse(0, &withArray, &nWith);
        parse(256 * 1024, &without, &nWithout);
        EXPECT_EQ(withArray, without);
        EXPECT_EQ(c.nNames, std::count(without.begin(), without.end(), '='));
        const double dBound = 8.0 * c.nAttrs * std::log2(double(c.nAttrs));
        EXPECT_LE(double(nWithout), dBound) << "names compared without the array";
        EXPECT_GE(nWithout, uint64_t(c.nAttrs)) << "the check compares names with strcmp no more";
    }
}

// ---- PLC_Init -----------------------------------------------------------------------------------

constexpr const char* kPlcType = "Alloc_TCP";

// A device record on a directory that holds the map.
struct AllocDevice {
    explicit AllocDevice(const std::string& map) {
        EXPECT_TRUE(dir.WriteRegMap(map));
        configDir = dir.Dir();
        Reset();
    }
    ~AllocDevice() { MB_Release(&dev, 0); }
    void Reset() {
        std::memset(&dev, 0, sizeof(dev));
        std::memset(&link, 0, sizeof(link));
        std::memset(&args, 0, sizeof(args));
        link.hSocket = kNoSocket;
        dev.pLink = &link;
        dev.nOpTableSize = kDriverOpTableSize;
        dev.nDevIndex = -1; // the process-wide device table stays as it is
        std::strcpy(dev.szPlcType, kPlcType);
        args.pszConfigDir = configDir.c_str();
    }
    TempDir dir;
    std::string configDir;
    LinkPort link;
    PlcDevice dev;
    PlcInitArgs args;
};

// The kinds' areas and the map's settings, as bytes.
struct MapPicture {
    std::string kinds[4];
    std::string settings;
};
constexpr char kKinds[4] = {'W', 'X', 'D', 'B'};

MapPicture Picture(PlcDevice* pDev) {
    MapPicture m;
    RegMap* pMap = &pDev->pPrivate->regMap;
    for (int k = 0; k < 4; ++k) {
        RegArea** ppArray = nullptr;
        uint8_t* pCount = nullptr;
        RegMapAreaKind(pMap, kKinds[k], &ppArray, &pCount);
        if (*ppArray)
            m.kinds[k].assign(reinterpret_cast<const char*>(*ppArray),
                              sizeof(RegArea) * RegAreaEntries(*pCount));
        m.kinds[k] += "/" + std::to_string(*pCount);
    }
    m.settings =
        std::to_string(pMap->AddrCalcuMode) + " " + std::to_string(pMap->MaxSpacing) + " " +
        std::string(reinterpret_cast<const char*>(pMap->MaxReadLen), sizeof(pMap->MaxReadLen));
    const RegMapOptions& o = DeviceOptions(pDev);
    m.settings += " " + std::to_string(o.bMaskWrite) + " " + std::to_string(o.nMaxPending);
    return m;
}

void WalkInitFailures(const std::string& map) {
    AllocDevice d(map);
    auto init = [&d] {
        QuietStdout quiet; // the loader's messages, a few for every run
        return PLC_Init(&d.dev, &d.args);
    };
    ASSERT_EQ(1, init());
    const MapPicture ref = Picture(&d.dev);
    MB_Release(&d.dev, 0);
    uint64_t n = 1;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        d.Reset();
        const int64_t nLive = AllocLiveBlocks();
        FailAllocAt(n);
        const int32_t rc = init();
        const bool bFailed = AllocFailures() > 0;
        const AllocRequest failed = LastFailedAlloc();
        FailAllocAt(0);
        if (rc == 0) {
            EXPECT_TRUE(bFailed);
            EXPECT_EQ(0, d.dev.bInited);
            EXPECT_EQ(nullptr, d.dev.pPrivate);
        } else {
            ASSERT_EQ(1, rc);
            EXPECT_EQ(1, d.dev.bInited);
            ASSERT_NE(nullptr, d.dev.pPrivate);
            const MapPicture m = Picture(&d.dev);
            EXPECT_EQ(ref.settings, m.settings);
            // A load that succeeds has every area: an area array that could not be had fails
            // the load; anything else the load takes in its stride.
            EXPECT_FALSE(bFailed && failed.eKind == AllocKind::kCalloc &&
                         failed.nSize == sizeof(RegArea))
                << "an area array failed, yet the load succeeded";
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(ref.kinds[k], m.kinds[k]) << "kind " << kKinds[k];
            MB_Release(&d.dev, 0);
        }
        EXPECT_EQ(nLive, AllocLiveBlocks()) << "blocks left behind";
        if (!bFailed) {
            EXPECT_EQ(1, rc);
            break;
        }
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_GT(n, 5u) << "the walk met too few allocations to test anything";
}

TEST(AllocFailure, PlcInitRealisticMap) {
    LargeMapShape shape;
    shape.nPlc = 3;
    shape.nAreasPerKind = 30;
    WalkInitFailures(LargeMapXml(kPlcType, shape));
}

TEST(AllocFailure, PlcInitMapsOfEveryShape) {
    for (MapGrowth g : {MapGrowth::kFlat, MapGrowth::kWide, MapGrowth::kDeep}) {
        SCOPED_TRACE(int(g));
        WalkInitFailures(GrowthMapXml(kPlcType, g, 96 * 1024));
    }
}

// The heap that a load takes at its peak, the text of the file included, stays within four
// times the file for maps of every shape, the smallest elements included (they took ten times).
TEST(AllocFailure, PeakOfAMapLoadWithinFourTimesTheFile) {
    const struct {
        const char* pszName;
        MapGrowth shape;
    } shapes[] = {{"realistic", MapGrowth::kRealistic},
                  {"flat", MapGrowth::kFlat},
                  {"wide", MapGrowth::kWide},
                  {"deep", MapGrowth::kDeep},
                  {"empty", MapGrowth::kEmpty}};
    for (const auto& sh : shapes) {
        SCOPED_TRACE(sh.pszName);
        const std::string map = GrowthMapXml(kPlcType, sh.shape, 1024 * 1024);
        AllocDevice d(map);
        const int64_t nBefore = AllocLiveBytes();
        AllocPeakReset();
        int32_t rc;
        {
            QuietStdout quiet;
            rc = PLC_Init(&d.dev, &d.args);
        }
        const int64_t nPeak = AllocPeakBytes() - nBefore;
        EXPECT_EQ(1, rc);
        EXPECT_LE(nPeak, 4 * int64_t(map.size()))
            << nPeak / 1024 << " KiB for " << map.size() / 1024 << " KiB";
        EXPECT_GE(nPeak, int64_t(map.size())) << "the text itself is held";
        MB_Release(&d.dev, 0);
    }
}

} // namespace

// Driver initialisation and release: the operation table by the host's table size,
// the device table, the merge callback, the Delta flag, the path, the refusals and the
// lifecycle.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "driver/driver.h"
#include "regmap/regmap.h"
#include "tests/support/regmap_fixtures.h"
#include "tests/support/socket_host.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_bound.h"

namespace {

// Drives PLC_Init and MB_Release on host records built by hand, then checks what they leave in the
// device, the global table and flag, and the private block. An InitDevice writes the map to its
// own directory, points the arguments there and captures what PLC_Init prints. g_DevTable and
// g_bDeltaAS300 outlive a test, so tests set or snapshot them before they compare. An initialised
// device must be released before it can be initialised again. The later tests call the installed
// operations and compare the host's records byte by byte. The three types here differ in name, and
// R alone sets a read length.
const char kMap[] = "<map>\n"
                    " <plc plctype=\"T\"><wordaddr ResCount=\"1\"><res Reg=\"D\">"
                    "<Area RelReg=\"4\" Range=\"0 99\"/></res></wordaddr></plc>\n"
                    " <plc plctype=\"Delta_AS300_TCP\"><wordaddr ResCount=\"1\"><res Reg=\"D\">"
                    "<Area RelReg=\"4\" Range=\"0 99\"/></res></wordaddr></plc>\n"
                    " <plc plctype=\"R\" MaxReadLen=\"60\"><wordaddr ResCount=\"1\"><res Reg=\"D\">"
                    "<Area RelReg=\"4\" Range=\"0 99\"/></res></wordaddr></plc>\n"
                    "</map>\n";

// A host device record with a config directory that holds kMap.
struct InitDevice {
    // Builds a zeroed host record that PLC_Init accepts. Index 0 comes from the memset, so a test
    // that cares about its table entry must set nDevIndex itself.
    explicit InitDevice(const char* pszType = "T") {
        std::memset(&dev, 0, sizeof(dev));
        std::memset(&link, 0, sizeof(link));
        std::memset(&args, 0, sizeof(args));
        // Zero is not the marker for an unused socket, so the memset alone would not describe a
        // closed link.
        link.hSocket = kNoSocket;
        dev.pLink = &link;
        dev.nOpTableSize = kDriverOpTableSize;
        dev.nDefStation = 1;
        SetType(pszType);
        dir.WriteRegMap(kMap);
        configDir = dir.Dir();
        // args borrows the string's buffer. A test that assigns configDir must set this pointer
        // again, because the assignment may move the buffer.
        args.pszConfigDir = configDir.c_str();
    }
    // Calls MB_Release directly and not through aOps, because some tests leave null or pattern
    // bytes in the slots. It runs before the members are destroyed, so link and args still exist,
    // and it also suits a device whose init failed.
    ~InitDevice() { MB_Release(&dev, 0); }
    // Clears the whole field first and copies at most one byte less than its size, so the name is
    // always terminated. A longer name would be cut silently; the test of an unterminated type
    // therefore fills the field itself.
    void SetType(const char* psz) {
        std::memset(dev.szPlcType, 0, sizeof(dev.szPlcType));
        std::strncpy(dev.szPlcType, psz, sizeof(dev.szPlcType) - 1);
    }
    // Replaces output on each call, so after a refused second init it holds that call's text and
    // not the first one's.
    int32_t Init() {
        testing::internal::CaptureStdout();
        const int32_t n = PLC_Init(&dev, &args);
        output = testing::internal::GetCapturedStdout();
        return n;
    }
    TempDir dir;
    std::string configDir;
    std::string output;
    LinkPort link;
    PlcDevice dev;
    PlcInitArgs args;
};

// The host's table as raw bytes: the size word and the slots after it.
struct RawTable {
    uint8_t bytes[48];
};

TEST(PlcInit, InstallsAllNineSlotsAndLoads) {
    InitDevice d;
    d.dev.nDevIndex = 4;
    ASSERT_EQ(1, d.Init());
    EXPECT_EQ(1, d.dev.bInited);
    EXPECT_EQ(1, d.dev.bDriverLoaded);
    ASSERT_NE(nullptr, d.dev.pPrivate);
    EXPECT_EQ(kDriverOpTableSize, d.dev.nOpTableSize);
    EXPECT_EQ(reinterpret_cast<void*>(MB_Release), reinterpret_cast<void*>(d.dev.aOps.pfnRelease));
    EXPECT_EQ(reinterpret_cast<void*>(MB_Open), reinterpret_cast<void*>(d.dev.aOps.pfnOpen));
    EXPECT_EQ(reinterpret_cast<void*>(MB_Close), reinterpret_cast<void*>(d.dev.aOps.pfnClose));
    EXPECT_EQ(reinterpret_cast<void*>(MB_DataIO), reinterpret_cast<void*>(d.dev.aOps.pfnDataIO));
    EXPECT_EQ(reinterpret_cast<void*>(MB_ParseAddr),
              reinterpret_cast<void*>(d.dev.aOps.pfnParseAddr));
    // The five named slots and the reserved ones make up the nine; the reserved ones are copied
    // too and arrive as null.
    for (void* p : d.dev.aOps.apReserved)
        EXPECT_EQ(nullptr, p);
    EXPECT_EQ(reinterpret_cast<void*>(MB_CanMerge), reinterpret_cast<void*>(d.dev.pfnCanMerge));
    EXPECT_EQ(&d.dev, g_DevTable[4]);
    const RegMap& m = d.dev.pPrivate->regMap;
    EXPECT_STREQ("T", m.szPlcType);
    EXPECT_EQ(d.dir.Path("ModbusRegMap.xml"), std::string(m.szRegMapFile));
    EXPECT_EQ(1, m.nAreaW);
    // The type T has no MaxReadLen attribute, so each entry shows the default of 127.
    for (uint8_t n : m.MaxReadLen)
        EXPECT_EQ(127, n);
    EXPECT_EQ(0, d.dev.pPrivate->bCommErr);
    EXPECT_EQ("LoadRegMapFile Start.\r\n", d.output);
}

TEST(PlcInit, DriverTableHoldsTheOperations) {
    // 40 bytes are the 4-byte size word and nine 4-byte slots, so these numbers hold for 32-bit
    // pointers.
    EXPECT_EQ(40u, g_DriverOpTable.nSize);
    EXPECT_EQ(&MB_Release, g_DriverOpTable.slots.pfnRelease);
    EXPECT_EQ(&MB_Open, g_DriverOpTable.slots.pfnOpen);
    EXPECT_EQ(&MB_Close, g_DriverOpTable.slots.pfnClose);
    EXPECT_EQ(&MB_DataIO, g_DriverOpTable.slots.pfnDataIO);
    EXPECT_EQ(&MB_ParseAddr, g_DriverOpTable.slots.pfnParseAddr);
}

// The size counts its own 4-byte word, so the bytes copied are min(size, 40) - 4, and none below
// 4. Size 39 gives 35 and cuts the last slot short; 0xFFFFFFFF is capped at 36. Sizes 0 and 3
// would wrap to a huge count if 4 were subtracted unchecked.
TEST(PlcInit, HostTableSizes) {
    // bytes of slots copied for a host table of the given size
    const struct {
        uint32_t size;
        size_t copied;
    } cases[] = {{0, 0},   {3, 0},   {4, 0},   {6, 2},   {8, 4},
                 {24, 20}, {39, 35}, {40, 36}, {44, 36}, {0xFFFFFFFF, 36}};
    for (const auto& c : cases) {
        InitDevice d;
        d.dev.nOpTableSize = c.size;
        // A pattern that is neither zero nor null shows where the copy stopped; a zeroed table
        // could not tell a copied null slot from an untouched one.
        std::memset(&d.dev.aOps, 0xAB, sizeof(d.dev.aOps));
        // reserved244 directly follows the slots (208 + 36 = 244), so a copy that runs too far
        // lands here first.
        uint8_t after[4];
        std::memcpy(after, d.dev.reserved244, 4);
        ASSERT_EQ(1, d.Init()) << c.size;
        EXPECT_EQ(c.size, d.dev.nOpTableSize) << "never written";
        const uint8_t* pSlots = reinterpret_cast<const uint8_t*>(&d.dev.aOps);
        const uint8_t* pDriver = reinterpret_cast<const uint8_t*>(&g_DriverOpTable.slots);
        for (size_t i = 0; i < sizeof(DriverOpSlots); ++i) {
            if (i < c.copied)
                EXPECT_EQ(pDriver[i], pSlots[i]) << c.size << " byte " << i;
            else
                EXPECT_EQ(0xAB, pSlots[i]) << c.size << " byte " << i;
        }
        EXPECT_EQ(0, std::memcmp(after, d.dev.reserved244, 4)) << "nothing beyond slot 9";
    }
}

TEST(PlcInit, DeviceIndexOutsideTheTable) {
    PlcDevice* saved[kMaxDevices];
    // Earlier tests may have left pointers in the table, so the check compares with a snapshot and
    // does not expect nulls.
    std::memcpy(saved, g_DevTable, sizeof(saved));
    for (int32_t idx : {-1, 10, 1000, INT32_MIN}) {
        InitDevice d;
        d.dev.nDevIndex = idx;
        EXPECT_EQ(1, d.Init()) << idx << ": PLC_Init goes on";
        EXPECT_EQ(0, std::memcmp(saved, g_DevTable, sizeof(saved))) << idx;
    }
    InitDevice d9;
    // 9 is the last valid index, next to the 10 that left the table alone above.
    d9.dev.nDevIndex = 9;
    ASSERT_EQ(1, d9.Init());
    EXPECT_EQ(&d9.dev, g_DevTable[9]);
}

TEST(PlcInit, DeltaFlagFollowsTheDeviceInitialisedLast) {
    InitDevice delta("Delta_AS300_TCP"), other("T"), lower("T");
    ASSERT_EQ(1, delta.Init());
    EXPECT_EQ(1, g_bDeltaAS300);
    ASSERT_EQ(1, other.Init());
    EXPECT_EQ(0, g_bDeltaAS300);
    // Without this release the next Init would be refused as already initialised and would not
    // reach the flag.
    MB_Release(&delta.dev, 0);
    ASSERT_EQ(1, delta.Init());
    EXPECT_EQ(1, g_bDeltaAS300);
    MB_Release(&delta.dev, 0);
    EXPECT_EQ(1, g_bDeltaAS300) << "MB_Release leaves the flag";
    // Differs from the map's type in case alone. The flag was 1 just before, so the 0 below proves
    // that this failing call wrote it.
    lower.SetType("delta_as300_tcp");
    EXPECT_EQ(0, lower.Init()) << "no plc element of that type";
    EXPECT_EQ(0, g_bDeltaAS300) << "set before the load, whatever its outcome";
}

TEST(PlcInit, ConfigDirWithAndWithoutSeparator) {
    TempDir dir;
    // "cfg" without a separator: the file name is glued to the directory name
    dir.Write("cfgModbusRegMap.xml", kMap);
    InitDevice d;
    // The driver joins directory and file name as they are, so "cfg" leads to cfgModbusRegMap.xml.
    // A caller who wants a directory must end it with a separator.
    d.configDir = dir.Path("cfg");
    d.args.pszConfigDir = d.configDir.c_str();
    ASSERT_EQ(1, d.Init());
    EXPECT_EQ(dir.Path("cfgModbusRegMap.xml"), std::string(d.dev.pPrivate->regMap.szRegMapFile));
#if defined(_WIN32)
    // a backslash separator: the directory followed by the file name
    InitDevice b;
    // Dir() ends in a separator, so replacing the last character changes the separator and not the
    // name.
    std::string back = b.dir.Dir();
    back.back() = '\\';
    b.configDir = back;
    b.args.pszConfigDir = b.configDir.c_str();
    ASSERT_EQ(1, b.Init());
    EXPECT_EQ(back + "ModbusRegMap.xml", std::string(b.dev.pPrivate->regMap.szRegMapFile));
#endif
}

// The slots, the merge callback and the table entry are set before the load and are not undone
// when it fails. Only bInited, bDriverLoaded and pPrivate tell the host that the device is
// unusable.
TEST(PlcInit, FailedLoadLeavesTheDeviceUninitialised) {
    InitDevice d("NoSuchType");
    d.dev.nDevIndex = 2;
    EXPECT_EQ(0, d.Init());
    EXPECT_EQ(0, d.dev.bInited);
    EXPECT_EQ(0, d.dev.bDriverLoaded);
    EXPECT_EQ(nullptr, d.dev.pPrivate);
    EXPECT_EQ(&MB_Open, d.dev.aOps.pfnOpen) << "the operations stay installed";
    EXPECT_EQ(&MB_CanMerge, d.dev.pfnCanMerge);
    EXPECT_EQ(&d.dev, g_DevTable[2]);
    EXPECT_EQ("LoadRegMapFile Start.\r\n", d.output);

    InitDevice missing; // no file in the directory
    missing.configDir = missing.dir.Path("nothere/");
    missing.args.pszConfigDir = missing.configDir.c_str();
    EXPECT_EQ(0, missing.Init());
    EXPECT_EQ(nullptr, missing.dev.pPrivate);
}

TEST(PlcInit, RefusedAtOnce) {
    PlcInitArgs args;
    std::memset(&args, 0, sizeof(args));
    EXPECT_EQ(0, PLC_Init(nullptr, &args));
    InitDevice d;
    ASSERT_EQ(1, d.Init());
    DriverPrivate* pFirst = d.dev.pPrivate;
    // Clearing one slot makes a trace: an init that got past the refusal would install MB_Open
    // here again.
    d.dev.aOps.pfnOpen = nullptr;
    EXPECT_EQ(0, d.Init()) << "already initialised";
    EXPECT_EQ(pFirst, d.dev.pPrivate) << "the first private block stays";
    EXPECT_EQ(nullptr, d.dev.aOps.pfnOpen) << "nothing is changed";
    EXPECT_EQ("", d.output);
}

TEST(PlcInit, TooLongConfigDirOrPlcTypeIsRefused) {
    // decided: refused with 0 before anything is changed or allocated
    InitDevice d;
    d.dev.nDevIndex = 5;
    // Another test may have left a pointer in entry 5; clearing it lets the null check below prove
    // that nothing was stored.
    g_DevTable[5] = nullptr;
    // 244 bytes and the 16 of "ModbusRegMap.xml" make 260, which leaves no room for the NUL in a
    // 260-byte path. One byte less fits, as the next test shows.
    const std::string dir244(244, 'x');
    d.args.pszConfigDir = dir244.c_str();
    EXPECT_EQ(0, d.Init());
    EXPECT_EQ(nullptr, d.dev.aOps.pfnOpen);
    EXPECT_EQ(nullptr, d.dev.pfnCanMerge);
    EXPECT_EQ(nullptr, g_DevTable[5]);
    EXPECT_EQ(nullptr, d.dev.pPrivate);
    EXPECT_EQ("", d.output) << "no load was tried";

    InitDevice t;
    std::memset(t.dev.szPlcType, 'T', sizeof(t.dev.szPlcType)); // 128 bytes, no NUL
    EXPECT_EQ(0, t.Init());
    EXPECT_EQ(nullptr, t.dev.pPrivate);
    EXPECT_EQ(nullptr, t.dev.aOps.pfnOpen);

    InitDevice n; // no directory at all
    n.args.pszConfigDir = nullptr;
    EXPECT_EQ(0, n.Init());
    EXPECT_EQ(0, PLC_Init(&n.dev, nullptr));
}

TEST(PlcInit, LongestConfigDirAndPlcTypeFit) {
    // a directory of 243 bytes gives a path of 259 bytes, which fits with its NUL
    TempDir base;
    std::string dir = base.Dir();
    const std::string sep(1, dir.back());
    // The subtraction is unsigned, so the temporary directory's own path must not exceed 243
    // bytes. A longer one would wrap r to a huge count.
    size_t r = 243 - dir.size();
    while (r > 0) {
        // Each pass uses n + 1 bytes. With r = 200 the rest goes 139, 78, 17, 0, the last name
        // having 16 bytes. At r = 62 a 60-byte name would leave 1, enough for a separator but no
        // name, so 59 is taken and 2 remain.
        size_t n = r > 61 ? 60 : r - 1; // a name and its separator; never leave 1 over
        if (r == 62)
            n = 59;
        dir += std::string(n, 'd') + sep;
        r -= n + 1;
    }
    ASSERT_EQ(243u, dir.size());
    std::error_code ec;
    // The error_code form does not throw; if the directories could not be made, the fopen check
    // below reports it.
    std::filesystem::create_directories(std::filesystem::path(dir), ec);
    {
        std::FILE* f = std::fopen((dir + "ModbusRegMap.xml").c_str(), "wb");
        ASSERT_NE(nullptr, f) << dir;
        std::fputs(kMap, f);
        std::fclose(f);
    }
    InitDevice d(std::string(127, 'Q').c_str());
    d.configDir = dir;
    d.args.pszConfigDir = d.configDir.c_str();
    EXPECT_EQ(0, d.Init()) << "loaded up to the type compare, which finds no 127-Q type";
    // A failed load leaves bInited at 0, so the same device can be tried again without a release.
    d.SetType("T");
    ASSERT_EQ(1, d.Init());
    EXPECT_EQ(259u, std::strlen(d.dev.pPrivate->regMap.szRegMapFile));
}

TEST(PlcInit, MaxReadLenFromTheMap) {
    InitDevice d("R");
    ASSERT_EQ(1, d.Init());
    for (uint8_t n : d.dev.pPrivate->regMap.MaxReadLen)
        EXPECT_EQ(60, n);
}

TEST(PlcInit, OptionsOnlyFromTheSelectedType) {
    // Expected options by type. B follows A in the map and must still get the defaults 0 and 1.
    // For C a MaskWrite of 2 counts as 0 and a MaxPending of 40 is held at 16; for Z a MaxPending
    // of 0 is raised to 1.
    struct Case {
        const char* pszType;
        uint8_t bMaskWrite;
        uint8_t nMaxPending;
    };
    // an earlier element's options never reach a later type; out-of-range values are held
    const char kOptMap[] =
        "<map>\n"
        " <plc plctype=\"A\" MaskWrite=\"1\" MaxPending=\"8\"><wordaddr ResCount=\"1\">"
        "<res Reg=\"D\"><Area RelReg=\"4\" Range=\"0 9\"/></res></wordaddr></plc>\n"
        " <plc plctype=\"B\"><wordaddr ResCount=\"1\">"
        "<res Reg=\"D\"><Area RelReg=\"4\" Range=\"0 9\"/></res></wordaddr></plc>\n"
        " <plc plctype=\"C\" MaskWrite=\"2\" MaxPending=\"40\"><wordaddr ResCount=\"1\">"
        "<res Reg=\"D\"><Area RelReg=\"4\" Range=\"0 9\"/></res></wordaddr></plc>\n"
        " <plc plctype=\"Z\" MaskWrite=\"0\" MaxPending=\"0\"><wordaddr ResCount=\"1\">"
        "<res Reg=\"D\"><Area RelReg=\"4\" Range=\"0 9\"/></res></wordaddr></plc>\n"
        "</map>\n";
    const Case cases[] = {{"A", 1, 8}, {"B", 0, 1}, {"C", 0, 16}, {"Z", 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszType);
        InitDevice d(c.pszType);
        // Takes the place of the map that the constructor wrote; the directory is the same, so
        // args needs no change.
        d.dir.WriteRegMap(kOptMap);
        ASSERT_EQ(1, d.Init());
        EXPECT_EQ(c.bMaskWrite, DeviceOptions(&d.dev).bMaskWrite);
        EXPECT_EQ(c.nMaxPending, DeviceOptions(&d.dev).nMaxPending);
    }
}

TEST(MbRelease, Lifecycle) {
    InitDevice d;
    EXPECT_EQ(0, MB_Release(nullptr, 0));
    ASSERT_EQ(1, d.Init());
    DriverPrivate* pFirst = d.dev.pPrivate;
    (void)pFirst;
    EXPECT_EQ(1, MB_Release(&d.dev, 0));
    EXPECT_EQ(0, d.dev.bInited);
    EXPECT_EQ(nullptr, d.dev.pPrivate);
    EXPECT_EQ(1, d.dev.bDriverLoaded) << "left as it is";
    EXPECT_EQ(&MB_Open, d.dev.aOps.pfnOpen);
    EXPECT_EQ(&MB_CanMerge, d.dev.pfnCanMerge);
    EXPECT_EQ(1, MB_Release(&d.dev, 0)) << "a second release finds no block";
    // Works because the release cleared bInited; bDriverLoaded, still 1, does not block a new
    // init.
    ASSERT_EQ(1, d.Init()) << "initialised again";
    EXPECT_NE(nullptr, d.dev.pPrivate);
    EXPECT_EQ(1, d.dev.bInited);
    // through the installed slot, as the host calls it
    EXPECT_EQ(1, d.dev.aOps.pfnRelease(&d.dev, 0));
    EXPECT_EQ(nullptr, d.dev.pPrivate);
}

// The release must clear bInited even when there is no private block to free, or the device could
// not be initialised again.
TEST(MbRelease, ClearsInitedWithoutABlock) {
    PlcDevice dev;
    std::memset(&dev, 0, sizeof(dev));
    dev.bInited = 1;
    EXPECT_EQ(1, MB_Release(&dev, 0));
    EXPECT_EQ(0, dev.bInited);
}

TEST(PlcInit, ThroughTheInstalledOperations) {
    InitDevice d;
    ASSERT_EQ(1, d.Init());
    // Station 3 differs from the device's default of 1, so the result shows that the tag's own
    // station wins.
    const TagAddr t = MakeTag('W', "D", 12, kNoBit, 3);
    const MbAddr a = MbAddrFromU64(d.dev.aOps.pfnParseAddr(&d.dev, &t));
    EXPECT_EQ(3, a.nStation);
    EXPECT_EQ('4', a.cMbArea);
    EXPECT_EQ(12u, MbAddrGet24(a));
    int32_t n = 0;
    // The first tag covers words 12 and 13, so this one at 14 follows without a gap: the merge is
    // allowed and n is 0.
    const TagAddr t2 = MakeTag('W', "D", 14, kNoBit, 3);
    EXPECT_EQ(1, d.dev.pfnCanMerge(&t, 2, &t2, 1, &n));
    EXPECT_EQ(0, n);
    // kind 3: the host's link; open and close succeed without a socket
    d.link.nKind = kLinkKindHostManaged;
    EXPECT_EQ(1, d.dev.aOps.pfnOpen(&d.dev, 0, 0));
    EXPECT_EQ(1, d.dev.aOps.pfnClose(&d.dev, 0, 0));
}

} // namespace

namespace {

// Offsets and widths of the fields that the driver may write in the host's records.
struct Field {
    size_t nOffset;
    size_t nSize;
};

// Every byte outside the given fields equals the snapshot.
void ExpectOnlyFieldsChanged(const void* pNow, const void* pBefore, size_t nSize,
                             std::initializer_list<Field> fields, const char* pszRecord) {
    const uint8_t* a = static_cast<const uint8_t*>(pNow);
    const uint8_t* b = static_cast<const uint8_t*>(pBefore);
    for (size_t i = 0; i < nSize; ++i) {
        // Bytes inside a listed range are not compared at all. Listing a field permits a change
        // but does not demand one, so the test checks the values that matter separately.
        bool bAllowed = false;
        for (const Field& f : fields)
            bAllowed = bAllowed || (i >= f.nOffset && i < f.nOffset + f.nSize);
        if (!bAllowed) {
            EXPECT_EQ(b[i], a[i]) << pszRecord << " byte " << i;
        }
    }
}

TEST(HostRecords, TheDriverWritesOnlyItsFields) {
    // a substitute host whose own bytes all hold a pattern
    InitDevice d;
    LoopbackListener l;
    ASSERT_TRUE(l.Ok());
    const std::string dir = d.configDir;
    // Over a pattern a stray write of zero shows up too, which it would not in a zeroed record.
    // The fields that the driver reads must then be set again, since the pattern would pass for
    // pointers, flags and sizes.
    std::memset(&d.dev, 0xA5, sizeof(d.dev));
    std::memset(&d.link, 0x5A, sizeof(d.link));
    d.dev.pLink = &d.link;
    d.dev.nDevIndex = 6;
    d.dev.bInited = 0;
    d.dev.pPrivate = nullptr;
    d.dev.nOpTableSize = kDriverOpTableSize;
    d.dev.nDefStation = 1;
    d.dev.nAttempts = 1;
    d.SetType("T");
    d.dev.Conn.nIpAddr = LoopbackAddr();
    d.dev.Conn.nPort = l.Port();
    d.dev.Conn.nTimeoutMs = kWaitBoundMs;
    d.link.nKind = kLinkKindTcpClient;
    d.link.hSocket = kNoSocket;
    d.link.bActive = 1;
    d.link.bEnabled = 1;
    // Must be null so that the open makes its own block; a pattern here would be taken for a block
    // already present, kept, and released by the close.
    d.link.pAuxBlock = nullptr;
    // Taken after the setup, so the test's own writes do not count as the driver's.
    uint8_t devBefore[sizeof(PlcDevice)], linkBefore[sizeof(LinkPort)];
    std::memcpy(devBefore, &d.dev, sizeof(d.dev));
    std::memcpy(linkBefore, &d.link, sizeof(d.link));

    ASSERT_EQ(1, d.Init());
    const TagAddr t = MakeTag('W', "D", 3);
    EXPECT_NE(kNoMbAddr, d.dev.aOps.pfnParseAddr(&d.dev, &t));
    // The last argument may be null when the caller does not want the number back.
    EXPECT_EQ(1, d.dev.pfnCanMerge(&t, 1, &t, 1, nullptr));
    ASSERT_EQ(1, d.dev.aOps.pfnOpen(&d.dev, 0, 0));
    EXPECT_NE(kNoSocket, d.link.hSocket);
    EXPECT_EQ(1, d.dev.aOps.pfnClose(&d.dev, 0, 0));
    EXPECT_EQ(1, d.dev.aOps.pfnRelease(&d.dev, 0));

    // Compared after the whole cycle from init to release. Conn.hSocket is listed because the
    // close resets the link's socket but leaves this copy. Bytes 244 to 247, between the slots and
    // bInited, stay guarded.
    ExpectOnlyFieldsChanged(&d.dev, devBefore, sizeof(PlcDevice),
                            {{152, 4},  // Conn.hSocket
                             {208, 36}, // aOps
                             {248, 4},  // bInited
                             {252, 4},  // bDriverLoaded
                             {264, 4},  // pPrivate
                             {560, 4}}, // pfnCanMerge
                            "PlcDevice");
    ExpectOnlyFieldsChanged(&d.link, linkBefore, sizeof(LinkPort),
                            {{144, 4},  // hSocket
                             {188, 4}}, // pAuxBlock
                            "LinkPort");
    // With bActive and bEnabled both 1 the close frees the block and resets the socket, so both
    // fields are back at their values from before the open.
    EXPECT_EQ(nullptr, d.link.pAuxBlock);
    EXPECT_EQ(kNoSocket, d.link.hSocket);
}

TEST(PlcInit, DeltaRewriteThroughALoadedMap) {
    TempDir dir;
    dir.WriteRegMap("<map><plc plctype=\"Delta_AS300_TCP\"><dwordaddr ResCount=\"1\">"
                    "<res Reg=\"HC\"><Area RelReg=\"4\" BaseAddr=\"0xFC00\" Range=\"0 63\" "
                    "dword=\"1\"/></res></dwordaddr></plc></map>");
    InitDevice d("Delta_AS300_TCP");
    d.configDir = dir.Dir();
    d.args.pszConfigDir = d.configDir.c_str();
    ASSERT_EQ(1, d.Init());
    EXPECT_EQ(1, g_bDeltaAS300);
    // Index 4 in a dword area lies 4 * 2 = 8 words past the base 0xFC00. The map says RelReg 4,
    // yet the area comes out as 'H' for this device type.
    const TagAddr t = MakeTag('D', "HC", 4);
    const MbAddr a = MbAddrFromU64(MB_ParseAddr(&d.dev, &t));
    EXPECT_EQ('H', a.cMbArea);
    EXPECT_EQ(0xFC00u + 8, MbAddrGet24(a));
    // The loaded range itself holds 'H', so the rewrite is in the stored map and not just in the
    // parsed address.
    EXPECT_EQ('H', d.dev.pPrivate->regMap.pAreaD[0].aRange[0].RelReg);
}

} // namespace

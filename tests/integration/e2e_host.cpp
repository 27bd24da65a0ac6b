// A host program that loads the real driver library by its path (LoadLibrary under Windows and
// Wine, dlopen on Linux), finds the export PLC_Init with GetProcAddress/dlsym, and works the
// whole operation table against a Modbus TCP server that holds the pattern of e2e_pattern.h:
// connect failure, PLC_Init with the sample register map, MB_Open, MB_ParseAddr and MB_DataIO
// reads and writes of every area kind, the merge callback, MB_Close, MB_Release.
//
//   e2e_host LIBRARY PORT CONFIGDIR
//
// Exit code 0 when every check passed, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/host_records.h"
#include "tests/integration/e2e_pattern.h"
#include "tests/support/socket_host.h"

namespace {

// Both counters are fed by the two macros below. The failure count decides the exit code of a run
// that reaches its end, and the check count appears in the closing line.
int g_nFailures = 0;
int g_nChecks = 0;

// A failed check is counted and printed and the run goes on, so one run shows several faults. Code
// that needs the condition afterwards, such as a non-null pointer, has to test it again itself.
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        ++g_nChecks;                                                                               \
        if (!(cond)) {                                                                             \
            ++g_nFailures;                                                                         \
            std::printf("FAIL %s:%d: %s\n", __FILE__, __LINE__, #cond);                            \
        }                                                                                          \
    } while (0)

// Each argument is evaluated once, so an operation passed as the actual value runs a single time.
// Both sides are widened to long long, which lets bytes, registers and handles be compared by
// value whatever their own types.
#define CHECK_EQ(expected, actual)                                                                 \
    do {                                                                                           \
        ++g_nChecks;                                                                               \
        const long long e_ = (long long)(expected), a_ = (long long)(actual);                      \
        if (e_ != a_) {                                                                            \
            ++g_nFailures;                                                                         \
            std::printf("FAIL %s:%d: %s: expected %lld, got %lld\n", __FILE__, __LINE__, #actual,  \
                        e_, a_);                                                                   \
        }                                                                                          \
    } while (0)

// The library handle is not kept or closed: the library stays loaded until the process ends, so
// the function pointers that PLC_Init puts in the operation table stay valid.
PFN_PLC_Init LoadPlcInit(const char* pszLibrary) {
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(pszLibrary);
    if (!h) {
        std::printf("LoadLibrary(%s) failed: %lu\n", pszLibrary, GetLastError());
        return nullptr;
    }
    return reinterpret_cast<PFN_PLC_Init>(reinterpret_cast<void*>(GetProcAddress(h, "PLC_Init")));
#else
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // instead of a later call in the middle of a check.
    void* h = dlopen(pszLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::printf("dlopen(%s) failed: %s\n", pszLibrary, dlerror());
        return nullptr;
    }
    return reinterpret_cast<PFN_PLC_Init>(dlsym(h, "PLC_Init"));
#endif
}

// The zeroed station leaves the choice to the device's default station. A name shorter than the
// field is padded with zeros, and one that fills it has no terminator.
TagAddr Tag(char cAccess, const char* pszArea, uint32_t nAddr, uint8_t nBit = kNoBit) {
    TagAddr t;
    std::memset(&t, 0, sizeof(t));
    t.cAccess = cAccess;
    t.nBit = nBit;
    t.nAddr = nAddr;
    std::memcpy(t.szArea, pszArea, strnlen(pszArea, sizeof(t.szArea)));
    // A first byte of 0xFF means that the tag has no second area name; zeros here would not say
    // that.
    std::memset(t.szArea2, 0xFF, sizeof(t.szArea2));
    return t;
}

// Borrows the SocketHost and goes through its installed operation table, so the calls work only
// between a successful PLC_Init and MB_Release.
struct Host {
    SocketHost& h;
    // Without a private block the result is 0xEE, which matches neither 0 nor 1, so a check of the
    // flag fails instead of reading through null.
    uint8_t CommErr() const { return h.dev.pPrivate ? h.dev.pPrivate->bCommErr : 0xEE; }
    uint64_t Parse(const TagAddr& t) { return h.dev.aOps.pfnParseAddr(&h.dev, &t); }
    // Translates the tag first, then hands the 64-bit address over as its low and high halves. The
    // vector's size is the number of values moved, one per bit for an 'X' tag.
    int32_t Io(const TagAddr& t, int32_t nDir, std::vector<uint16_t>& v) {
        const uint64_t a = Parse(t);
        return h.dev.aOps.pfnDataIO(&h.dev, uint32_t(a), uint32_t(a >> 32), nDir, v.data(),
                                    int32_t(v.size()), 0);
    }
    std::vector<uint16_t> Read(const TagAddr& t, size_t n) {
        // The filler is not a value expected at the addresses read here, so an entry that the
        // driver leaves unwritten shows up as a mismatch.
        std::vector<uint16_t> v(n, 0xEEEE);
        CHECK_EQ(1, Io(t, kDirRead, v));
        return v;
    }
    void Write(const TagAddr& t, std::vector<uint16_t> v) { CHECK_EQ(1, Io(t, kDirWrite, v)); }
};

// Numbers bits through the registers, 16 to each, lowest first. Bit address 163 is register 10,
// bit 3; the holding pattern there is 0x100A, so the result is 1.
uint16_t RegBit(uint16_t (*pattern)(uint32_t), uint32_t nBitAddr) {
    return uint16_t(pattern(nBitAddr / 16) >> (nBitAddr % 16) & 1);
}

// Takes a device of its own through a whole life. The open returns 1 although nothing listens: the
// failure shows in bCommErr and in both socket fields, and close and release must still succeed
// without a connection.
void ConnectFailure(PFN_PLC_Init pfnInit, const std::string& configDir) {
    SocketHost h;
    h.Config(configDir, "Modbus_TCP");
    h.dev.nDevIndex = 1;
    h.Target(ClosedLoopbackPort(), 1000);
    CHECK_EQ(1, pfnInit(&h.dev, &h.args));
    CHECK_EQ(1, h.dev.aOps.pfnOpen(&h.dev, 0, 0));
    CHECK_EQ(1, h.dev.pPrivate->bCommErr);
    CHECK_EQ(kNoSocket, h.link.hSocket);
    CHECK_EQ(kNoSocket, h.dev.Conn.hSocket);
    CHECK_EQ(1, h.dev.aOps.pfnClose(&h.dev, 0, 0));
    CHECK_EQ(1, h.dev.aOps.pfnRelease(&h.dev, 0));
}

// The reads must come first: they expect the untouched pattern, and the later write to registers
// 1040 and 1041 falls inside the 300 registers read from 1000 on.
void DataPath(Host& d) {
    // reads of every area kind
    std::vector<uint16_t> v = d.Read(Tag('W', "4X", 100), 10);
    for (uint32_t i = 0; i < 10; ++i)
        CHECK_EQ(PatternHolding(100 + i), v[i]);
    v = d.Read(Tag('W', "3X", 200), 5);
    for (uint32_t i = 0; i < 5; ++i)
        CHECK_EQ(PatternInput(200 + i), v[i]);
    v = d.Read(Tag('X', "0X", 30), 20);
    for (uint32_t i = 0; i < 20; ++i)
        CHECK_EQ(PatternCoil(30 + i), v[i]);
    v = d.Read(Tag('X', "1X", 50), 20);
    for (uint32_t i = 0; i < 20; ++i)
        CHECK_EQ(PatternDiscrete(50 + i), v[i]);
    v = d.Read(Tag('X', "4X", 10, 3), 5);
    for (uint32_t i = 0; i < 5; ++i)
        CHECK_EQ(RegBit(PatternHolding, 10 * 16 + 3 + i), v[i]);
    // Bits 14 and 15 of register 11 are followed by bits 0 and 1 of register 12.
    v = d.Read(Tag('X', "4X", 11, 14), 4); // across a register boundary
    for (uint32_t i = 0; i < 4; ++i)
        CHECK_EQ(RegBit(PatternHolding, 11 * 16 + 14 + i), v[i]);
    v = d.Read(Tag('X', "3X", 20, 0), 16);
    for (uint32_t i = 0; i < 16; ++i)
        CHECK_EQ(RegBit(PatternInput, 20 * 16 + i), v[i]);
    // The length counts 16-bit words, so 4 values are the double words 5 and 6, registers 1010 to
    // 1013.
    v = d.Read(Tag('D', "DW", 5), 4); // double words: registers 1000 + 2 x 5 on
    for (uint32_t i = 0; i < 4; ++i)
        CHECK_EQ(PatternHolding(1010 + i), v[i]);
    // Number 40001 is register 0 in this area, so 40101 is register 100.
    v = d.Read(Tag('W', "HR", 40101), 3); // classic numbering
    for (uint32_t i = 0; i < 3; ++i)
        CHECK_EQ(PatternHolding(100 + i), v[i]);
    v = d.Read(Tag('B', "4X", 7), 2);
    for (uint32_t i = 0; i < 2; ++i)
        CHECK_EQ(PatternHolding(7 + i), v[i]);
    // The chunks start at 1000, 1100 and 1200; checking every value shows that they are joined in
    // order.
    v = d.Read(Tag('W', "4X", 1000), 300); // three chunks under MaxReadLen 100
    for (uint32_t i = 0; i < 300; ++i)
        CHECK_EQ(PatternHolding(1000 + i), v[i]);
    CHECK_EQ(0, d.CommErr());

    // writes, each read back
    d.Write(Tag('W', "4X", 300), {0xA1, 0xA2, 0xA3, 0xA4}); // function 16
    v = d.Read(Tag('W', "4X", 300), 4);
    CHECK(v == std::vector<uint16_t>({0xA1, 0xA2, 0xA3, 0xA4}));
    d.Write(Tag('W', "4X", 600), {0xBEEF}); // function 6
    CHECK_EQ(0xBEEF, d.Read(Tag('W', "4X", 600), 1)[0]);
    // In the pattern only coils 402, 405 and 408 of these ten are 1, so the other seven have to
    // change.
    d.Write(Tag('X', "0X", 400), std::vector<uint16_t>(10, 1)); // function 15
    v = d.Read(Tag('X', "0X", 400), 10);
    CHECK(v == std::vector<uint16_t>(10, 1));
    d.Write(Tag('X', "0X", 700), {7}); // function 5; any non-zero value is 1
    CHECK_EQ(1, d.Read(Tag('X', "0X", 700), 1)[0]);
    // Register 500 holds 0x11F4 and must become 0x11FC, its other bits kept.
    d.Write(Tag('X', "4X", 500, 3), {1}); // a bit in a register, read-modify-write
    CHECK_EQ(PatternHolding(500) | 0x0008, d.Read(Tag('W', "4X", 500), 1)[0]);
    d.Write(Tag('W', "4X", 510, 9), {1}); // a word tag with a bit index (decided case)
    CHECK_EQ(PatternHolding(510) | 0x0200, d.Read(Tag('W', "4X", 510), 1)[0]);
    d.Write(Tag('D', "DW", 20), {0x1111, 0x2222}); // registers 1040 and 1041
    v = d.Read(Tag('W', "4X", 1040), 2);
    CHECK(v == std::vector<uint16_t>({0x1111, 0x2222}));
    d.Write(Tag('W', "HR", 40801), {0xC800, 0xC801}); // registers 800 and 801
    v = d.Read(Tag('W', "4X", 800), 2);
    CHECK(v == std::vector<uint16_t>({0xC800, 0xC801}));
    CHECK_EQ(0, d.CommErr());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::printf("usage: %s LIBRARY PORT CONFIGDIR\n", argv[0]);
        return 2;
    }
    // Without buffering, lines already printed survive a crash inside the library.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const PFN_PLC_Init pfnInit = LoadPlcInit(argv[1]);
    if (!pfnInit) {
        std::printf("FAIL: no export PLC_Init\n");
        return 1;
    }
    const uint16_t nPort = uint16_t(std::atoi(argv[2]));
    std::string configDir = argv[3];

    // Runs and releases its own device before the main one is set up.
    ConnectFailure(pfnInit, configDir);

    SocketHost h;
    h.Config(configDir, "Modbus_TCP");
    h.Target(nPort); // connect time-out and receive time-out: kWaitBoundMs
    h.dev.nDevIndex = 0;
    h.dev.nAttempts = 2;
    CHECK_EQ(1, pfnInit(&h.dev, &h.args));
    CHECK_EQ(1, h.dev.bInited);
    CHECK_EQ(1, h.dev.bDriverLoaded);
    CHECK(h.dev.pPrivate != nullptr);
    CHECK(h.dev.pfnCanMerge != nullptr);
    for (void* p : h.dev.aOps.apReserved)
        CHECK(p == nullptr);
    // The refused second call must also leave the device intact, since everything below goes on
    // using it.
    CHECK_EQ(0, pfnInit(&h.dev, &h.args)); // already initialised
    // The checks above do not stop the run, and the lines below read through this pointer.
    if (!h.dev.pPrivate)
        return 1;
    // The 300-register read in DataPath depends on this limit to be split in three.
    CHECK_EQ(100, h.dev.pPrivate->regMap.MaxReadLen[1]);

    // translation and merge through the installed operations
    Host d{h};
    const TagAddr t = Tag('X', "4X", 10, 3);
    // The address is packed from the lowest byte up: station in byte 0, access letter in byte 1,
    // bit index in byte 3, area letter in byte 4 and a 24-bit address in bytes 5 to 7.
    const uint64_t a = d.Parse(t);
    CHECK_EQ(1, uint8_t(a));                  // station: the default
    CHECK_EQ('X', char(a >> 8));              // access letter
    CHECK_EQ(3, uint8_t(a >> 24));            // bit index
    CHECK_EQ('4', char(a >> 32));             // area letter
    CHECK_EQ(10 * 16 + 3, uint32_t(a >> 40)); // register x 16 + bit
    CHECK_EQ(kNoMbAddr, d.Parse(Tag('W', "NONE", 1)));
    // Ten registers from 100 end at 109, so 110 and 111 lie between the tags: a distance of 2,
    // within the allowed 8.
    const TagAddr t1 = Tag('W', "4X", 100), t2 = Tag('W', "4X", 112);
    int32_t nDistance = 0;
    CHECK_EQ(1, h.dev.pfnCanMerge(&t1, 10, &t2, 8, &nDistance));
    CHECK_EQ(2, nDistance);

    CHECK_EQ(1, h.dev.aOps.pfnOpen(&h.dev, 0, 0));
    // The open returns 1 for a failed connect too, so the socket is what proves the connection.
    CHECK(h.link.hSocket != kNoSocket);
    CHECK_EQ(h.link.hSocket, h.dev.Conn.hSocket);
    CHECK_EQ(0, d.CommErr());

    DataPath(d);

    CHECK_EQ(1, h.dev.aOps.pfnClose(&h.dev, 0, 0));
    CHECK_EQ(kNoSocket, h.link.hSocket);
    CHECK(h.link.pAuxBlock == nullptr);
    CHECK_EQ(1, h.dev.aOps.pfnRelease(&h.dev, 0));
    CHECK_EQ(0, h.dev.bInited);
    CHECK(h.dev.pPrivate == nullptr);

    std::printf("%d checks, %d failed\n", g_nChecks, g_nFailures);
    return g_nFailures ? 1 : 0;
}

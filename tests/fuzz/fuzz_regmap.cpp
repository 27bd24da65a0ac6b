// Fuzz target for the register map: the input is written as ModbusRegMap.xml and loaded by
// PLC_Init for a fixed PLC type; when the load succeeds, tags made from what the map holds
// (every kind, the first areas, the edges of their first ranges, with and without a bit
// index, a station of their own and a second area name) are translated, pairs of them are
// put to the merge test, and the device is released again.
//
// The PLC type is the Delta AS300 one, so the rewrite of its double-word area runs as well.
// Besides the sanitizers (LeakSanitizer included: every load must be released whole), the
// target checks that a failed initialisation leaves the device uninitialised without a block,
// and that every translated address carries the tag's station, access letter and bit index.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "regmap/regmap.h"
#include "tests/support/regmap_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr const char* kFuzzPlcType = "Delta_AS300_TCP";
constexpr uint32_t kDefStation = 1;

[[noreturn]] void Fail() {
    __builtin_trap();
}

// The map file's directory, removed at the end of the run.
const TempDir& Dir() {
    static TempDir dir;
    return dir;
}

// Translates the tag through the installed operation and checks what every result carries.
void Translate(PlcDevice& dev, const TagAddr& t) {
    const uint64_t v = dev.aOps.pfnParseAddr(&dev, &t);
    if (v == kNoMbAddr)
        return;
    const MbAddr a = MbAddrFromU64(v);
    const uint8_t nStation = t.nStation >= 1 && t.nStation <= 254 ? t.nStation : kDefStation;
    const bool bArea2 = uint8_t(t.szArea2[0]) != 0xFF;
    if (a.nStation != nStation || a.cAccess != (bArea2 ? 'W' : t.cAccess))
        Fail();
    // The bit index is the tag's, but for a byte-counted double-word or byte tag, whose bit
    // within its byte becomes a bit within the register.
    const bool bByteBit = dev.pPrivate->regMap.AddrCalcuMode == 1 && a.cAccess != 'W' &&
                          a.cAccess != 'X' && t.nBit <= kMaxBitIndex;
    if (bByteBit ? a.nBit > kMaxBitIndex : a.nBit != t.nBit)
        Fail();
}

void TranslateFromMap(PlcDevice& dev) {
    const RegMap& map = dev.pPrivate->regMap;
    struct Kind {
        char cAccess;
        const RegArea* pAreas;
        uint8_t nAreas;
    } kinds[] = {{'W', map.pAreaW, map.nAreaW},
                 {'X', map.pAreaX, map.nAreaX},
                 {'D', map.pAreaD, map.nAreaD},
                 {'B', map.pAreaB, map.nAreaB}};
    for (const Kind& k : kinds) {
        if (!k.pAreas)
            continue;
        for (uint32_t i = 0; i < k.nAreas && i < 3; ++i) {
            char szName[kTagAreaNameSize + 1];
            std::memcpy(szName, k.pAreas[i].Reg, kTagAreaNameSize);
            szName[kTagAreaNameSize] = 0;
            for (uint32_t j = 0; j < 2; ++j) {
                const RegRange& r = k.pAreas[i].aRange[j];
                const uint32_t aNums[] = {r.RangeLo, r.RangeHi, r.RangeHi + 1};
                for (uint32_t nAddr : aNums) {
                    Translate(dev, MakeTag(k.cAccess, szName, nAddr));
                    Translate(dev, MakeTag(k.cAccess, szName, nAddr, 3, 7));
                    Translate(dev, MakeTag(k.cAccess, szName, nAddr, 15, 255, "W"));
                }
                const TagAddr first = MakeTag(k.cAccess, szName, r.RangeLo);
                const TagAddr second = MakeTag(k.cAccess, szName, r.RangeHi);
                int32_t nDistance = 0;
                const int32_t m = dev.pfnCanMerge(&first, 4, &second, map.MaxSpacing, &nDistance);
                if (m != 0 && m != 1)
                    Fail();
            }
        }
    }
    // The Delta double-word area, whether or not the map names it.
    Translate(dev, MakeTag('D', "HC", 0));
    Translate(dev, MakeTag('D', "HC", 0, kNoBit, 0, "W"));
}

} // namespace

// Any allocation the loader cannot have must come back as a refusal it copes with, not stop the
// run: the sanitizer's allocator returns null instead (an area array is at most 256 entries
// whatever "ResCount" says, but a huge file's text or tree may still be refused).
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = Dir().Path(kRegMapFileName);
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        std::abort();
    if (size && std::fwrite(data, 1, size, fp) != size)
        std::abort();
    std::fclose(fp);

    PlcDevice dev;
    std::memset(&dev, 0, sizeof(dev));
    dev.nDevIndex = 0;
    dev.nDefStation = kDefStation;
    dev.nOpTableSize = kDriverOpTableSize;
    std::strcpy(dev.szPlcType, kFuzzPlcType);
    PlcInitArgs args;
    std::memset(&args, 0, sizeof(args));
    args.pszConfigDir = Dir().Dir().c_str();

    const int32_t r = PLC_Init(&dev, &args);
    if (r == 1) {
        if (dev.bInited != 1 || !dev.pPrivate || !dev.aOps.pfnParseAddr || !dev.pfnCanMerge)
            Fail();
        TranslateFromMap(dev);
    } else if (r == 0) {
        if (dev.bInited != 0 || dev.pPrivate)
            Fail();
    } else {
        Fail();
    }
    if (!dev.aOps.pfnRelease || dev.aOps.pfnRelease(&dev, 0) != 1)
        Fail();
    if (dev.bInited != 0 || dev.pPrivate)
        Fail();
    return 0;
}

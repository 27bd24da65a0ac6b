// The register map load of the large generated map (PLC_Init and MB_Release: file read, parse,
// walk, release), beside tinyxml2 parsing the same file and visiting every attribute.
#include <cstring>
#include <string>

#include <tinyxml2.h>

#include "bench/bench.h"
#include "bench/large_map.h"
#include "driver/driver.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr const char* kPlcType = "Bench_TCP";

struct LargeMapFile {
    TempDir dir;
    LargeMapShape shape;
    std::string text = LargeMapXml(kPlcType, shape);
    bool bOk = dir.WriteRegMap(text);
    std::string Path() const { return dir.Path("ModbusRegMap.xml"); }
};

const LargeMapFile& File() {
    static LargeMapFile f;
    return f;
}

void Counters(benchmark::State& state) {
    const LargeMapFile& f = File();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.text.size()));
    state.counters["areas"] = LargeMapAreas(f.shape);
    state.counters["ranges"] = LargeMapRanges(f.shape);
}

void BM_RegMapLoad_Driver(benchmark::State& state) {
    const LargeMapFile& f = File();
    PlcDevice dev;
    std::memset(&dev, 0, sizeof(dev));
    dev.nOpTableSize = kDriverOpTableSize;
    std::strcpy(dev.szPlcType, kPlcType);
    PlcInitArgs args;
    std::memset(&args, 0, sizeof(args));
    args.pszConfigDir = f.dir.Dir().c_str();
    QuietStdout quiet;
    for (auto _ : state) {
        if (!f.bOk || PLC_Init(&dev, &args) != 1) {
            state.SkipWithError("the generated map did not load");
            return;
        }
        MB_Release(&dev, 0);
    }
    Counters(state);
}
BENCHMARK(BM_RegMapLoad_Driver)->Unit(benchmark::kMillisecond)->UseRealTime();

int64_t Visit(const tinyxml2::XMLElement* e) {
    int64_t n = 0;
    for (; e; e = e->NextSiblingElement()) {
        n += int64_t(std::strlen(e->Name()));
        for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next())
            n += int64_t(std::strlen(a->Name()) + std::strlen(a->Value()));
        n += Visit(e->FirstChildElement());
    }
    return n;
}

void BM_RegMapParse_Tinyxml2(benchmark::State& state) {
    const LargeMapFile& f = File();
    const std::string path = f.Path();
    for (auto _ : state) {
        tinyxml2::XMLDocument doc;
        if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
            state.SkipWithError("tinyxml2 did not parse the generated map");
            return;
        }
        benchmark::DoNotOptimize(Visit(doc.RootElement()));
    }
    Counters(state);
}
BENCHMARK(BM_RegMapParse_Tinyxml2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

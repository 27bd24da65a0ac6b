// The register map load of the large generated map (PLC_Init and MB_Release: file read, parse,
// walk, release), beside tinyxml2 and pugixml parsing the same file and visiting every element
// and attribute; the heap allocations and peak heap of one load of each; and the growth of the
// load with the file for maps of four shapes, up to the reader's file size limit.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml2.h>
#ifdef MB_BENCH_PUGIXML
#include <pugixml.hpp>
#endif

#include "bench/bench.h"
#include "tests/support/large_map.h"
#include "driver/driver.h"
#include "tests/support/temp_dir.h"

namespace {

// The generated maps and the device record both take the type name from here, so the two cannot
// drift apart.
constexpr const char* kPlcType = "Bench_TCP";

// Members are initialised in the order they are declared, and that order matters: text is
// generated from shape, and bOk writes text into dir. Moving bOk or text up would use a member
// before it is constructed.
struct LargeMapFile {
    TempDir dir;
    LargeMapShape shape;
    std::string text = LargeMapXml(kPlcType, shape);
    bool bOk = dir.WriteRegMap(text);
    std::string Path() const { return dir.Path("ModbusRegMap.xml"); }
};

const LargeMapFile& File() {
    // Built on the first call and shared by the driver and parser benchmarks, so they read the
    // same bytes. Each benchmark calls this ahead of its timed loop, which keeps the generation
    // out of the times.
    static LargeMapFile f;
    return f;
}

// To be called after the timed loop, when iterations() is final: 10 iterations over a file of 3 MB
// count as 30 MB processed, which the library turns into a rate.
void Counters(benchmark::State& state) {
    const LargeMapFile& f = File();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.text.size()));
    state.counters["areas"] = LargeMapAreas(f.shape);
    state.counters["ranges"] = LargeMapRanges(f.shape);
}

// One more call of fn, outside the timing: its heap allocations as "allocs/load" and the peak
// of its heap above what was in use before as "peak_KiB".
template <class Fn> void MemoryCounters(benchmark::State& state, Fn fn) {
    // The peak is an absolute figure, so the bytes in use have to be read before fn runs and taken
    // off afterwards: 5 MiB in use before and a peak of 7 MiB give 2048 KiB.
    const int64_t nBefore = AllocInUseBytes();
    AllocPeakReset();
    const uint64_t nAllocs = AllocCount();
    fn();
    state.counters["allocs/load"] = double(AllocCount() - nAllocs);
    state.counters["peak_KiB"] = double(AllocPeakBytes() - nBefore) / 1024.0;
}

// A device record for PLC_Init on a map directory.
struct LoadDevice {
    PlcDevice dev;
    PlcInitArgs args;
    // args keeps a pointer into dir and not a copy, so the string passed in must outlive this
    // object.
    explicit LoadDevice(const std::string& dir) {
        std::memset(&dev, 0, sizeof(dev));
        dev.nOpTableSize = kDriverOpTableSize;
        std::strcpy(dev.szPlcType, kPlcType);
        std::memset(&args, 0, sizeof(args));
        args.pszConfigDir = dir.c_str();
    }
    // A whole cycle, so the same record serves the next iteration and the release is part of the
    // measured time. After a failed PLC_Init there is no MB_Release.
    bool Load() {
        if (PLC_Init(&dev, &args) != 1)
            return false;
        MB_Release(&dev, 0);
        return true;
    }
};

void BM_RegMapLoad_Driver(benchmark::State& state) {
    const LargeMapFile& f = File();
    LoadDevice d(f.dir.Dir());
    QuietStdout quiet;
    for (auto _ : state) {
        // A failure leaves the function before the counters are set, so a skipped run reports none
        // of them.
        if (!f.bOk || !d.Load()) {
            state.SkipWithError("the generated map did not load");
            return;
        }
    }
    Counters(state);
    MemoryCounters(state, [&] { d.Load(); });
}
// UseRealTime also adds "/real_time" to the benchmark's name, and PrintRegMapRatios looks the
// result up under that full name.
BENCHMARK(BM_RegMapLoad_Driver)->Unit(benchmark::kMillisecond)->UseRealTime();

// Siblings are handled by the loop and children by recursion, so the stack grows with the nesting
// and not with the number of elements. The sum makes the walk touch each string: <a b="cd"/> adds
// 1 + 1 + 2 = 4. tinyxml2 finishes its strings on first access, so without this walk part of its
// work would go unmeasured.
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

bool ParseTinyxml2(const std::string& path) {
    // Local on purpose of the measurement: freeing the document falls inside each iteration, as
    // MB_Release does for the driver.
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS)
        return false;
    // Keeps the sum in use, since otherwise the compiler could drop the walk.
    benchmark::DoNotOptimize(Visit(doc.RootElement()));
    return true;
}

void BM_RegMapParse_Tinyxml2(benchmark::State& state) {
    const std::string path = File().Path();
    for (auto _ : state) {
        if (!ParseTinyxml2(path)) {
            state.SkipWithError("tinyxml2 did not parse the generated map");
            return;
        }
    }
    Counters(state);
    MemoryCounters(state, [&] { ParseTinyxml2(path); });
}
BENCHMARK(BM_RegMapParse_Tinyxml2)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef MB_BENCH_PUGIXML
int64_t Visit(const pugi::xml_node& first) {
    int64_t n = 0;
    // next_sibling also returns text and comment nodes, which the tinyxml2 walk passes over by
    // itself, hence the type test. A null node converts to false and ends the loop, so a leaf adds
    // nothing.
    for (pugi::xml_node e = first; e; e = e.next_sibling()) {
        if (e.type() != pugi::node_element)
            continue;
        n += int64_t(std::strlen(e.name()));
        for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute())
            n += int64_t(std::strlen(a.name()) + std::strlen(a.value()));
        n += Visit(e.first_child());
    }
    return n;
}

bool ParsePugixml(const std::string& path) {
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str()))
        return false;
    benchmark::DoNotOptimize(Visit(doc.document_element()));
    return true;
}

void BM_RegMapParse_Pugixml(benchmark::State& state) {
    const std::string path = File().Path();
    for (auto _ : state) {
        if (!ParsePugixml(path)) {
            state.SkipWithError("pugixml did not parse the generated map");
            return;
        }
    }
    Counters(state);
    MemoryCounters(state, [&] { ParsePugixml(path); });
}
BENCHMARK(BM_RegMapParse_Pugixml)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// ---- Growth with the file
// -------------------------------------------------------------------------

struct GrowthShape {
    const char* pszName;
    MapGrowth shape;
};
// Registration and the printed table both loop over this array, so a shape added here appears in
// both.
const GrowthShape kGrowthShapes[] = {{"Realistic", MapGrowth::kRealistic},
                                     {"Flat", MapGrowth::kFlat},
                                     {"Wide", MapGrowth::kWide},
                                     {"Deep", MapGrowth::kDeep},
                                     {"Empty", MapGrowth::kEmpty}};
// File sizes in KiB, each twice the one before, up to the reader's limit of 16 MiB.
const int kGrowthKiB[] = {256, 512, 1024, 2048, 4096, 8192, 16384};

// The generated files, written once each into a directory of their own.
struct GrowthFile {
    TempDir dir;
    size_t nBytes = 0;
    bool bOk = false;
};
// The library may call a benchmark function several times while it settles the iteration count, so
// each file is kept under its shape and size. A failed write is kept too, with bOk false, and is
// not tried again.
GrowthFile& GrowthFileOf(MapGrowth shape, int nKiB) {
    static std::map<std::pair<int, int>, std::unique_ptr<GrowthFile>> files;
    std::unique_ptr<GrowthFile>& f = files[{int(shape), nKiB}];
    if (!f) {
        f.reset(new GrowthFile);
        const std::string text = GrowthMapXml(kPlcType, shape, size_t(nKiB) * 1024);
        // Only the real length is kept, as it need not equal the size asked for. The text itself
        // is dropped here, so the large strings do not pile up in memory.
        f->nBytes = text.size();
        f->bOk = f->dir.WriteRegMap(text);
    }
    return *f;
}

// Registration and lookup share this name; with the size and suffix added it reads, for example,
// "BM_RegMapGrowth_Flat/256/real_time".
std::string GrowthName(const GrowthShape& g) {
    return std::string("BM_RegMapGrowth_") + g.pszName;
}

void BM_RegMapGrowth(benchmark::State& state, MapGrowth shape) {
    GrowthFile& f = GrowthFileOf(shape, int(state.range(0)));
    LoadDevice d(f.dir.Dir());
    QuietStdout quiet;
    for (auto _ : state) {
        if (!f.bOk || !d.Load()) {
            state.SkipWithError("the generated map did not load");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.nBytes));
    state.counters["bytes"] = double(f.nBytes);
    MemoryCounters(state, [&] { d.Load(); });
}

// Runs during static initialisation, so the benchmarks are registered before main starts. Five
// shapes at seven sizes make 35 runs.
const bool g_bGrowthRegistered = [] {
    for (const GrowthShape& g : kGrowthShapes) {
        benchmark::internal::Benchmark* b =
            benchmark::RegisterBenchmark(GrowthName(g).c_str(), BM_RegMapGrowth, g.shape);
        for (int n : kGrowthKiB)
            b->Arg(n);
        b->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    return true;
}();

} // namespace

void PrintRegMapRatios() {
    PrintRatio("map load, driver / tinyxml2", "BM_RegMapLoad_Driver/real_time",
               "BM_RegMapParse_Tinyxml2/real_time");
    PrintRatio("map load, driver / pugixml", "BM_RegMapLoad_Driver/real_time",
               "BM_RegMapParse_Pugixml/real_time");
    PrintRatio("map load, tinyxml2 / pugixml", "BM_RegMapParse_Tinyxml2/real_time",
               "BM_RegMapParse_Pugixml/real_time");
}

// Looks up each run's median by its rebuilt name. The heading waits for the first usable time, so
// nothing is printed when no growth benchmark has a result.
void PrintRegMapGrowth() {
    // Time of each size over the size before it: 2 for a load linear in the file.
    bool bHeading = false;
    for (const GrowthShape& g : kGrowthShapes) {
        // Starts at 0 for each shape, so its first size is not compared with the last size of the
        // shape before.
        double dBefore = 0;
        for (int n : kGrowthKiB) {
            const double dNs =
                BenchMedianNs(GrowthName(g) + "/" + std::to_string(n) + "/real_time");
            if (dNs <= 0) {
                // A gap clears the reference: without 512 KiB, setting 1024 against 256 would show
                // about 4 for a linear load, where the table promises steps of two.
                dBefore = 0;
                continue;
            }
            if (!bHeading) {
                std::printf("\nGrowth of the map load (time, and over the size before):\n");
                bHeading = true;
            }
            // With 10 ms at 512 KiB and 21 ms at 1024 KiB, the second line ends in x2.10.
            if (dBefore > 0)
                std::printf("  %-10s %6d KiB %10.2f ms  x%.2f\n", g.pszName, n, dNs / 1e6,
                            dNs / dBefore);
            else
                std::printf("  %-10s %6d KiB %10.2f ms\n", g.pszName, n, dNs / 1e6);
            dBefore = dNs;
        }
    }
}

// The benchmark program: the driver's own cost, the register map load beside tinyxml2 and
// pugixml with its growth per shape, and Modbus TCP over loopback through the driver, libmodbus
// and a raw socket. After the tables it prints the ratios of the medians and the growth. Without
// --benchmark_repetitions it runs nine repetitions, interleaved at random so that a change of the
// machine's load spreads over all benchmarks, and reports their aggregates.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bench.h"
#include "bench/packet_delay.h"

namespace {

// Raised by NoteAllocations during the run and read at the very end of main, so the tables and
// ratios still come out before the program fails.
bool g_bAllocations = false;

// The console table, and the median (or single) result of every benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Colour codes go to a terminal only; output sent to a file or a pipe keeps the aligned
    // columns without them.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    struct Result {
        double dRealNs = 0;
        double dPerSecond = 0;
    };
    // Keyed by the full reported name, suffixes such as "/real_time" included, so a lookup must
    // spell them out. The map's order is also the order in which PrintDriverOwnTimes lists the
    // cases.
    std::map<std::string, Result> results;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // A failed run leaves no entry, and the ratios that need it are then left out.
            if (r.error_occurred)
                continue;
            // With repetitions the library reports several aggregates per benchmark, and only the
            // median is kept. Without them there is no aggregate, so the one plain run stands in
            // for it.
            const bool bMedian = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            const bool bSingle = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
            if (!bMedian && !bSingle)
                continue;
            Result x;
            // The adjusted time is per iteration in the benchmark's own unit; scaling makes all
            // results comparable, so 2.5 us is stored as 2500.
            x.dRealNs = r.GetAdjustedRealTime() * Scale(r.time_unit);
            auto it = r.counters.find("items_per_second");
            // The counter exists only where the benchmark set its items processed; otherwise the
            // rate stays 0.
            if (it != r.counters.end())
                x.dPerSecond = it->second.value;
            // The run name does not carry the aggregate's suffix, so the key is the same with and
            // without repetitions.
            results[r.run_name.str()] = x;
        }
    }

    const Result* Find(const std::string& name) const {
        auto it = results.find(name);
        return it == results.end() ? nullptr : &it->second;
    }

  private:
    static double Scale(benchmark::TimeUnit u) {
        switch (u) {
            case benchmark::kSecond:
                return 1e9;
            case benchmark::kMillisecond:
                return 1e6;
            case benchmark::kMicrosecond:
                return 1e3;
            default:
                return 1;
        }
    }
};

// Prints a over b, as rates or as times, and nothing when either is missing or b is not positive.
// The two read in opposite directions: 3000 against 1500 per second gives 2.00 and means a is
// twice as fast, while 3000 against 1500 ns also gives 2 and means a is twice as slow.
void PrintRatio(const RatioReporter& rep, const char* pszWhat, const std::string& a,
                const std::string& b, bool bRate) {
    const RatioReporter::Result* x = rep.Find(a);
    const RatioReporter::Result* y = rep.Find(b);
    if (!x || !y)
        return;
    const double dA = bRate ? x->dPerSecond : x->dRealNs;
    const double dB = bRate ? y->dPerSecond : y->dRealNs;
    if (dB <= 0)
        return;
    if (bRate)
        std::printf("  %-58s %10.1f / %10.1f per second = %.2f\n", pszWhat, dA, dB, dA / dB);
    else
        std::printf("  %-34s %12.0f / %12.0f ns = %.3f\n", pszWhat, dA, dB, dA / dB);
}

// Points at main's local reporter, through which the functions below reach the results; while it
// is null they find nothing and print nothing.
const RatioReporter* g_pReporter = nullptr;

// The driver's own time per transfer: the transfer's median minus its device's median alone,
// with each device; and for the loopback reads, that time's share of one exchange.
void PrintDriverOwnTimes(const RatioReporter& rep) {
    // The heading waits for the first matching case, so a filtered run without transfers prints
    // none.
    bool bHeader = false;
    auto median = [&](const std::string& name) {
        const RatioReporter::Result* r = rep.Find(name);
        // A time cannot be negative, so -1 marks a missing result.
        return r ? r->dRealNs : -1.0;
    };
    for (const auto& it : rep.results) {
        const std::string& name = it.first;
        // The null device's entry stands for the whole case, which gives one line per case rather
        // than two. The slash in the prefix keeps BM_DataIO_Log out.
        if (name.compare(0, 10, "BM_DataIO/") != 0 || name.size() < 5 ||
            name.compare(name.size() - 5, 5, "/null") != 0)
            continue;
        // Cuts off the 10 characters of the prefix and the 5 of "/null": of the 27 in
        // "BM_DataIO/read_regs_10/null" the 12 of "read_regs_10" remain.
        const std::string c = name.substr(10, name.size() - 15);
        const double dNull = median(name) - median("BM_Device/" + c + "/null");
        const double dMem = median("BM_DataIO/" + c + "/mem") - median("BM_Device/" + c + "/mem");
        if (!bHeader) {
            std::printf("\nThe driver's own time (transfer minus its device alone):\n");
            bHeader = true;
        }
        std::printf("  %-34s %8.0f ns (null device)  %8.0f ns (mem device)\n", c.c_str(), dNull,
                    dMem);
    }
    // Pairs each in-memory case with the loopback read of the same size. The loopback names end in
    // "/real_time" because those benchmarks are registered with UseRealTime.
    const struct {
        const char* pszCase;
        const char* pszLoopback;
    } kShares[] = {{"read_regs_125", "BM_Loopback_Registers/driver_rcvtimeo/real_time"},
                   {"read_coils_2000", "BM_Loopback_Coils/driver_rcvtimeo/real_time"}};
    for (const auto& s : kShares) {
        const std::string c = s.pszCase;
        const double dOwn = median("BM_DataIO/" + c + "/null") - median("BM_Device/" + c + "/null");
        const double dExchange = median(s.pszLoopback);
        // Skips the share when the loopback read did not run (-1) or when noise makes the
        // difference zero or negative. An own time of 300 ns in an exchange of 15000 ns prints as
        // 2.0 %.
        if (dOwn > 0 && dExchange > 0)
            std::printf("  %-34s %8.0f / %8.0f ns = %.1f %% of a loopback exchange\n", c.c_str(),
                        dOwn, dExchange, 100.0 * dOwn / dExchange);
    }
}

} // namespace

void NoteAllocations() {
    g_bAllocations = true;
}

double BenchMedianNs(const std::string& name) {
    const RatioReporter::Result* r = g_pReporter ? g_pReporter->Find(name) : nullptr;
    return r ? r->dRealNs : 0;
}

// The form for the other benchmark sources compares times, not rates, so a value below 1 means a
// is faster.
void PrintRatio(const char* pszWhat, const std::string& a, const std::string& b) {
    if (g_pReporter)
        PrintRatio(*g_pReporter, pszWhat, a, b, false);
}

// Returns 2 for an argument the library does not know, 1 when a benchmark noted a heap allocation,
// and otherwise 0.
int main(int argc, char** argv) {
    // A network of its own, before any thread starts: the block reads over a link with latency
    // add queue rules there (bench/packet_delay.h); without it they are skipped.
    std::string why;
    if (!EnterPrivateNetwork(&why))
        std::fprintf(stderr, "mb_bench: %s; the block reads with a delay are skipped\n",
                     why.c_str());
    std::vector<char*> args(argv, argv + argc);
    bool bRepetitions = false;
    // Compares just the flag's 23 characters, so any value after it counts. The caller's own
    // repetitions then switch off all three defaults, not only the number.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0)
            bRepetitions = true;
    // Writable arrays, because the argument vector holds char pointers, and static, so that they
    // outlive the parsing.
    static char szRepetitions[] = "--benchmark_repetitions=9";
    static char szInterleave[] = "--benchmark_enable_random_interleaving=true";
    static char szAggregates[] = "--benchmark_report_aggregates_only=true";
    if (!bRepetitions) {
        args.push_back(szRepetitions);
        args.push_back(szInterleave);
        args.push_back(szAggregates);
    }
    // Counted before the closing null is added, as with argv itself, where the null is not part of
    // argc.
    int nArgs = int(args.size());
    args.push_back(nullptr);
    // Initialize takes out the flags it knows and lowers nArgs, so whatever remains after the
    // program's name is unrecognized.
    benchmark::Initialize(&nArgs, args.data());
    if (benchmark::ReportUnrecognizedArguments(nArgs, args.data()))
        return 2;

    RatioReporter rep;
    g_pReporter = &rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    std::printf("\nRatios of the medians:\n");
    PrintRegMapRatios();
    // These compare rates, so above 1 means the first client is the faster one.
    for (const char* pszKind : {"Registers", "Coils"}) {
        const std::string k = std::string("BM_Loopback_") + pszKind + "/";
        const std::string what = std::string("loopback ") + pszKind + ", ";
        PrintRatio(rep, (what + "driver / libmodbus").c_str(), k + "driver_select/real_time",
                   k + "libmodbus/real_time", true);
        PrintRatio(rep, (what + "driver / raw socket").c_str(), k + "driver_select/real_time",
                   k + "raw_socket/real_time", true);
        PrintRatio(rep, (what + "driver rcvtimeo / libmodbus").c_str(),
                   k + "driver_rcvtimeo/real_time", k + "libmodbus/real_time", true);
        PrintRatio(rep, (what + "driver rcvtimeo / raw socket").c_str(),
                   k + "driver_rcvtimeo/real_time", k + "raw_socket/real_time", true);
        PrintRatio(rep, (what + "libmodbus / raw socket").c_str(), k + "libmodbus/real_time",
                   k + "raw_socket/real_time", true);
    }
    // The names are rebuilt here from the benchmark's arguments and must match the registered ones
    // to the letter; a name that differs just loses its line, with no error.
    for (const char* pszNagle : {"0", "1"}) {
        for (const char* pszDelay : {"0", "1", "5"}) {
            const std::string d = std::string("nagle:") + pszNagle + "/delay_ms:" + pszDelay;
            const std::string one = "BM_Block1000_Driver/" + d + "/MaxPending:1/real_time";
            const std::string eight = "BM_Block1000_Driver/" + d + "/MaxPending:8/real_time";
            const std::string lib = "BM_Block1000_Libmodbus/" + d + "/real_time";
            const std::string raw = "BM_Block1000_RawPipelined/" + d + "/real_time";
            const std::string what = "1000 registers, " + d + ", ";
            PrintRatio(rep, (what + "MaxPending 8 / MaxPending 1").c_str(), eight, one, true);
            PrintRatio(rep, (what + "MaxPending 8 / libmodbus").c_str(), eight, lib, true);
            // Here the driver is the divisor: 1.25 means that the raw socket moves a quarter more
            // than the driver with eight pending requests.
            PrintRatio(rep, (what + "raw pipelined / MaxPending 8").c_str(), raw, eight, true);
        }
    }
    for (const char* pszDelay : {"1", "5"}) {
        const std::string d = std::string("delay_ms:") + pszDelay;
        const std::string k = "BM_Block1000_DriverViaProxy/" + d;
        PrintRatio(
            rep,
            ("1000 registers through a TCP proxy, Nagle on, " + d + ", MaxPending 8 / MaxPending 1")
                .c_str(),
            k + "/MaxPending:8/real_time", k + "/MaxPending:1/real_time", true);
    }
    PrintRegMapGrowth();
    PrintDriverOwnTimes(rep);
    benchmark::Shutdown();

    if (g_bAllocations) {
        std::fprintf(stderr, "FAILED: heap allocations on the data path\n");
        return 1;
    }
    return 0;
}

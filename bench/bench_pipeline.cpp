// Block reads over a link with latency: 1000 holding registers (eight requests of 125) read by
// the driver one request at a time (MaxPending 1) and with eight requests under way
// (MaxPending 8), by a libmodbus client 125 registers at a time, and by a raw client that sends
// the eight requests at once. The servers are libmodbus servers on 127.0.0.1, one that answers
// with Nagle's algorithm off and one with it on (as libmodbus's own accept leaves it), each
// reached directly (0 ms) or with every segment held back by 1 ms or 5 ms each way
// (bench/packet_delay.h), the client's acknowledgements as well as its data.
//
// Besides the time, each block's system calls on the client's thread (syscalls/block), the
// slowest block of the run (slowest_ms), and for the driver the receives it asked of the host's
// entry point (recv_calls/block), the most requests it had under way in the last block
// (in_flight: 8 while it pipelines, 1 once it reads one request at a time) and that its own
// socket has Nagle's algorithm off (nodelay).
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/bench.h"
#include "bench/bench_link.h"
#include "bench/block_server.h"
#include "bench/delay_proxy.h"
#include "bench/packet_delay.h"
#include "bench/syscall_count.h"
#include "driver/driver.h"
#include "tests/support/loopback_io.h"
#include "tests/support/regmap_fixtures.h"

namespace {

constexpr int kBlock = BlockServer::kRegisters;
constexpr int kPerRequest = 125;
constexpr int kRequests = kBlock / kPerRequest;
constexpr int kAnswerLen = 9 + 2 * kPerRequest; // MBAP, function code, byte count, data

// The link of one case: the server's port, and the delay its segments go through (null: none).
struct Path {
    uint16_t nPort = 0;
    PacketDelay* pDelay = nullptr;
    std::string why; // empty when the path is there
};

PacketDelay* Delay(int nDelayMs, std::string* pWhy) {
    static std::map<int, std::unique_ptr<PacketDelay>> delays;
    std::unique_ptr<PacketDelay>& d = delays[nDelayMs];
    if (!d) {
        std::unique_ptr<PacketDelay> n(new PacketDelay(nDelayMs * 1000));
        if (!n->Start(pWhy))
            return nullptr;
        d = std::move(n);
    }
    return d.get();
}

// One server for every Nagle setting and delay: the delay goes by the server's port.
const Path& PathOf(bool bNagle, int nDelayMs) {
    static std::map<std::pair<bool, int>, Path> paths;
    static std::map<std::pair<bool, int>, std::unique_ptr<BlockServer>> servers;
    const std::pair<bool, int> key(bNagle, nDelayMs);
    auto it = paths.find(key);
    if (it != paths.end())
        return it->second;
    Path& p = paths[key];
    std::unique_ptr<BlockServer>& s = servers[key];
    s.reset(new BlockServer(!bNagle));
    if (!s->Start()) {
        p.why = "the server did not start";
        return p;
    }
    if (nDelayMs > 0) {
        p.pDelay = Delay(nDelayMs, &p.why);
        if (!p.pDelay || !p.pDelay->Route(s->Port(), &p.why)) {
            p.pDelay = nullptr;
            if (p.why.empty())
                p.why = "no delay";
            return p;
        }
    }
    p.nPort = s->Port();
    return p;
}

bool BlockRight(const uint16_t* v) {
    for (int i = 0; i < kBlock; ++i)
        if (v[i] != BlockServer::ValueOf(i))
            return false;
    return true;
}

// The path of the case, or the benchmark skipped with the reason.
const Path* CasePath(benchmark::State& state) {
    const Path& p = PathOf(state.range(0) != 0, int(state.range(1)));
    if (!p.why.empty()) {
        state.SkipWithError(p.why.c_str());
        return nullptr;
    }
    return &p;
}

// The timed loop of a client: one block per iteration, its system calls counted on this thread.
// False when a block failed (the benchmark is then skipped with the reason).
template <class Fn> bool TimeBlocks(benchmark::State& state, const Path& path, Fn readBlock) {
    SyscallCount calls;
    const uint64_t nSegments = path.pDelay ? path.pDelay->Segments() : 0;
    const uint64_t nCallsBefore = calls.Now();
    std::chrono::steady_clock::duration slowest{0};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!readBlock()) {
            state.SkipWithError("a block read failed");
            return false;
        }
        const auto t = std::chrono::steady_clock::now() - t0;
        slowest = t > slowest ? t : slowest;
    }
    const uint64_t nCalls = calls.Now() - nCallsBefore;
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["slowest_ms"] = std::chrono::duration<double, std::milli>(slowest).count();
    if (calls.Ok())
        state.counters["syscalls/block"] = double(nCalls) / double(state.iterations());
    if (path.pDelay && path.pDelay->Segments() == nSegments) {
        state.SkipWithError("no segment went through the delay");
        return false;
    }
    return true;
}

// The host's entry points as the driver calls them: the requests sent since the last receive.
struct EntryWatch {
    PFN_LinkIo pfnSend = nullptr;
    PFN_LinkIo pfnRecv = nullptr;
    int32_t nSinceRecv = 0;
    int32_t nMaxInFlight = 0; // of the block under way
    int32_t nRecvCalls = 0;
};
EntryWatch g_watch; // the benchmarks run one at a time, on one thread

int32_t MB_STDCALL WatchedSend(LinkPort* pLink, ConnParam* pConn, uint8_t* pBuf, int32_t n) {
    if (++g_watch.nSinceRecv > g_watch.nMaxInFlight)
        g_watch.nMaxInFlight = g_watch.nSinceRecv;
    return g_watch.pfnSend(pLink, pConn, pBuf, n);
}

int32_t MB_STDCALL WatchedRecv(LinkPort* pLink, ConnParam* pConn, uint8_t* pBuf, int32_t n) {
    g_watch.nSinceRecv = 0;
    ++g_watch.nRecvCalls;
    return g_watch.pfnRecv(pLink, pConn, pBuf, n);
}

const char* RegMapFor(int nPending, std::string* pText) {
    *pText = "<ModbusRegMap><plc plctype=\"Bench_TCP\" MaxReadLen=\"125\" MaxPending=\"" +
             std::to_string(nPending) +
             "\"><wordaddr ResCount=\"1\"><res Reg=\"4X\">"
             "<Area AreaType=\"4\" RelReg=\"4\" BaseAddr=\"0\" Range=\"0 65535\"/>"
             "</res></wordaddr></plc></ModbusRegMap>";
    return "Bench_TCP";
}

// One driver run over the path: the driver opens its own socket (MB_Open on a link of kind 4),
// so the socket options it sets for windows apply.
void RunDriverBlocks(benchmark::State& state, const Path* path, int nPending) {
    std::string map;
    const char* pszType = RegMapFor(nPending, &map);
    BenchLink link;
    if (!link.Open(state, path->nPort, map, pszType))
        return;
    int nNoDelay = 0;
    socklen_t nLen = sizeof(nNoDelay);
    getsockopt(int(link.host.link.hSocket), IPPROTO_TCP, TCP_NODELAY, &nNoDelay, &nLen);
    if (nPending > 1 && !nNoDelay) {
        state.SkipWithError("the driver's socket has Nagle's algorithm on");
        return;
    }
    g_watch = EntryWatch();
    g_watch.pfnSend = link.host.link.pfnSend;
    g_watch.pfnRecv = link.host.link.pfnRecv;
    link.host.link.pfnSend = &WatchedSend;
    link.host.link.pfnRecv = &WatchedRecv;
    const uint64_t a = link.Addr(MakeTag('W', "4X", 0));
    uint16_t values[kBlock] = {};
    bool bRight = true;
    const bool bRan = TimeBlocks(state, *path, [&] {
        std::fill(values, values + kBlock, uint16_t(0));
        g_watch.nMaxInFlight = 0;
        if (link.DataIO(a, kDirRead, values, kBlock) != 1)
            return false;
        bRight = bRight && BlockRight(values);
        return true;
    });
    if (!bRan)
        return;
    if (!bRight) {
        state.SkipWithError("wrong values");
        return;
    }
    state.counters["recv_calls/block"] = double(g_watch.nRecvCalls) / double(state.iterations());
    state.counters["in_flight"] = g_watch.nMaxInFlight;
    state.counters["nodelay"] = nNoDelay ? 1 : 0;
}

// args: Nagle on the server (0, 1), delay each way (ms), MaxPending
void BM_Block1000_Driver(benchmark::State& state) {
    const Path* path = CasePath(state);
    if (path)
        RunDriverBlocks(state, path, int(state.range(2)));
}
BENCHMARK(BM_Block1000_Driver)
    ->ArgNames({"nagle", "delay_ms", "MaxPending"})
    ->ArgsProduct({{0, 1}, {0, 1, 5}, {1, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same through a proxy that ends TCP (bench/delay_proxy.h), in front of the server with
// Nagle's algorithm on: the server waits for the proxy's delayed acknowledgement, which nothing
// the driver sets can hasten, so a window is slower than its requests one at a time.
// args: delay each way (ms), MaxPending
void BM_Block1000_DriverViaProxy(benchmark::State& state) {
    static std::map<int, std::unique_ptr<DelayProxy>> proxies;
    static std::map<int, Path> paths;
    const int nDelayMs = int(state.range(0));
    Path& p = paths[nDelayMs];
    std::unique_ptr<DelayProxy>& proxy = proxies[nDelayMs];
    if (!proxy) {
        const Path& server = PathOf(true, 0); // the server reached without the packet delay
        if (!server.why.empty()) {
            p.why = server.why;
        } else {
            proxy.reset(new DelayProxy(server.nPort, nDelayMs));
            if (proxy->Start())
                p.nPort = proxy->Port();
            else
                p.why = "the proxy did not start";
        }
    }
    if (!p.why.empty()) {
        state.SkipWithError(p.why.c_str());
        return;
    }
    RunDriverBlocks(state, &p, int(state.range(1)));
}
BENCHMARK(BM_Block1000_DriverViaProxy)
    ->ArgNames({"delay_ms", "MaxPending"})
    ->ArgsProduct({{1, 5}, {1, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// args: Nagle on the server, delay each way (ms)
void BM_Block1000_Libmodbus(benchmark::State& state) {
    const Path* path = CasePath(state);
    if (!path)
        return;
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", path->nPort);
    if (!ctx || modbus_connect(ctx) != 0) {
        state.SkipWithError("libmodbus could not connect");
        if (ctx)
            modbus_free(ctx);
        return;
    }
    uint16_t values[kBlock] = {};
    bool bRight = true;
    const bool bRan = TimeBlocks(state, *path, [&] {
        std::fill(values, values + kBlock, uint16_t(0));
        for (int i = 0; i < kBlock; i += kPerRequest)
            if (modbus_read_registers(ctx, i, kPerRequest, values + i) != kPerRequest)
                return false;
        bRight = bRight && BlockRight(values);
        return true;
    });
    modbus_close(ctx);
    modbus_free(ctx);
    if (bRan && !bRight)
        state.SkipWithError("wrong values");
}
BENCHMARK(BM_Block1000_Libmodbus)
    ->ArgNames({"nagle", "delay_ms"})
    ->ArgsProduct({{0, 1}, {0, 1, 5}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The least a pipelined client can do: the eight requests in one send, the answers taken as
// they come with as few receives as the stream allows, each receive preceded by TCP_QUICKACK so
// that a server with Nagle's algorithm on gets its acknowledgement at once.
// args: Nagle on the server, delay each way (ms)
void BM_Block1000_RawPipelined(benchmark::State& state) {
    const Path* path = CasePath(state);
    if (!path)
        return;
    const int fd = ConnectLoopback(path->nPort); // Nagle's algorithm off
    if (fd < 0) {
        state.SkipWithError("the raw client could not connect");
        return;
    }
    uint8_t aReq[kRequests * 12];
    uint8_t aAns[kRequests * kAnswerLen];
    uint16_t nId = 0;
    bool bRight = true;
    const bool bRan = TimeBlocks(state, *path, [&] {
        for (int r = 0; r < kRequests; ++r) {
            uint8_t* q = aReq + 12 * r;
            const uint16_t nAddr = uint16_t(r * kPerRequest);
            const uint16_t nTid = uint16_t(nId + r);
            const uint8_t f[12] = {uint8_t(nTid >> 8),  uint8_t(nTid),  0, 0,          0, 6, 1, 3,
                                   uint8_t(nAddr >> 8), uint8_t(nAddr), 0, kPerRequest};
            std::copy(f, f + 12, q);
        }
        if (!SendAll(fd, aReq, sizeof(aReq)))
            return false;
        size_t nGot = 0;
        while (nGot < sizeof(aAns)) {
            const int nOn = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &nOn, sizeof(nOn));
            const ssize_t n = recv(fd, aAns + nGot, sizeof(aAns) - nGot, 0);
            if (n <= 0)
                return false;
            nGot += size_t(n);
        }
        for (int r = 0; r < kRequests && bRight; ++r) {
            const uint8_t* p = aAns + kAnswerLen * r;
            const uint16_t nTid = uint16_t(nId + r);
            bRight = p[0] == uint8_t(nTid >> 8) && p[1] == uint8_t(nTid) && p[7] == 3 &&
                     p[8] == 2 * kPerRequest;
            for (int i = 0; i < kPerRequest && bRight; ++i)
                bRight = (p[9 + 2 * i] << 8 | p[10 + 2 * i]) ==
                         BlockServer::ValueOf(r * kPerRequest + i);
        }
        nId = uint16_t(nId + kRequests);
        return true;
    });
    close(fd);
    if (bRan && !bRight)
        state.SkipWithError("wrong values");
}
BENCHMARK(BM_Block1000_RawPipelined)
    ->ArgNames({"nagle", "delay_ms"})
    ->ArgsProduct({{0, 1}, {0, 1, 5}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

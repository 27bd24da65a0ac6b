// Block reads over a link with latency: 1000 holding registers (eight requests of 125) through
// a proxy that delays each direction by 1 ms or 5 ms, read by the driver one request at a time
// (MaxPending 1), with eight requests under way (MaxPending 8), and by a libmodbus client
// reading 125 registers at a time. All against one libmodbus server on 127.0.0.1, which takes
// the requests of a connection in order, one after the other.
#include <map>
#include <memory>
#include <string>

#include <modbus.h>

#include "bench/bench.h"
#include "bench/bench_link.h"
#include "bench/delay_proxy.h"
#include "driver/driver.h"
#include "tests/support/mb_server.h"
#include "tests/support/regmap_fixtures.h"
#include "tests/support/socket_host.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kBlock = 1000;
constexpr int kPerRequest = 125;

MbServer* BlockServer() {
    static std::unique_ptr<MbServer> s;
    if (!s) {
        s.reset(new MbServer());
        {
            auto lock = s->Lock();
            for (int i = 0; i < kBlock; ++i)
                s->Map()->tab_registers[i] = uint16_t(0x2000 + i);
        }
        if (!s->Start())
            return nullptr;
    }
    return s.get();
}

// One proxy per delay, started on first use.
DelayProxy* Proxy(int nDelayMs) {
    static std::map<int, std::unique_ptr<DelayProxy>> proxies;
    std::unique_ptr<DelayProxy>& p = proxies[nDelayMs];
    if (!p) {
        MbServer* server = BlockServer();
        if (!server)
            return nullptr;
        p.reset(new DelayProxy(server->Port(), nDelayMs));
        if (!p->Start()) {
            p.reset();
            return nullptr;
        }
    }
    return p.get();
}

bool BlockRight(const uint16_t* v) {
    for (int i = 0; i < kBlock; ++i)
        if (v[i] != uint16_t(0x2000 + i))
            return false;
    return true;
}

// args: delay per direction (ms), MaxPending
void BM_Block1000_Driver(benchmark::State& state) {
    const int nDelayMs = int(state.range(0));
    const int nPending = int(state.range(1));
    DelayProxy* proxy = Proxy(nDelayMs);
    if (!proxy) {
        state.SkipWithError("the server or the proxy did not start");
        return;
    }
    const std::string map = "<ModbusRegMap><plc plctype=\"Bench_TCP\" MaxReadLen=\"125\" "
                            "MaxPending=\"" +
                            std::to_string(nPending) +
                            "\"><wordaddr ResCount=\"1\"><res Reg=\"4X\">"
                            "<Area AreaType=\"4\" RelReg=\"4\" BaseAddr=\"0\" Range=\"0 65535\"/>"
                            "</res></wordaddr></plc></ModbusRegMap>";
    BenchLink link;
    if (!link.Open(state, proxy->Port(), map, "Bench_TCP"))
        return;
    const uint64_t a = link.Addr(MakeTag('W', "4X", 0));
    uint16_t values[kBlock] = {};
    for (auto _ : state) {
        if (link.DataIO(a, kDirRead, values, kBlock) != 1) {
            state.SkipWithError("MB_DataIO failed");
            break;
        }
    }
    if (!BlockRight(values))
        state.SkipWithError("wrong values");
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Block1000_Driver)
    ->ArgNames({"delay_ms", "MaxPending"})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Args({5, 1})
    ->Args({5, 8})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// args: delay per direction (ms)
void BM_Block1000_Libmodbus(benchmark::State& state) {
    DelayProxy* proxy = Proxy(int(state.range(0)));
    if (!proxy) {
        state.SkipWithError("the server or the proxy did not start");
        return;
    }
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", proxy->Port());
    if (!ctx || modbus_connect(ctx) != 0) {
        state.SkipWithError("libmodbus could not connect");
        if (ctx)
            modbus_free(ctx);
        return;
    }
    uint16_t values[kBlock] = {};
    for (auto _ : state) {
        for (int i = 0; i < kBlock; i += kPerRequest) {
            if (modbus_read_registers(ctx, i, kPerRequest, values + i) != kPerRequest) {
                state.SkipWithError("modbus_read_registers failed");
                break;
            }
        }
    }
    if (!BlockRight(values))
        state.SkipWithError("wrong values");
    state.SetItemsProcessed(int64_t(state.iterations()));
    modbus_close(ctx);
    modbus_free(ctx);
}
BENCHMARK(BM_Block1000_Libmodbus)
    ->ArgNames({"delay_ms"})
    ->Arg(1)
    ->Arg(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

// Modbus TCP over loopback, all against one libmodbus server on 127.0.0.1: sequential reads of
// 125 holding registers through the driver (PLC_Init, MB_Open, MB_DataIO with the host's real
// socket entry points), through a libmodbus client (modbus_read_registers), and as a raw socket
// ping-pong of the same frames, which is what the wire and the server allow at best.
#include <cerrno>
#include <cstring>
#include <memory>

#include <modbus.h>
#include <unistd.h>

#include "bench/bench.h"
#include "driver/driver.h"
#include "tests/faults/loopback_io.h"
#include "tests/support/mb_server.h"
#include "tests/support/regmap_fixtures.h"
#include "tests/support/socket_host.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kRegisters = 125;
constexpr uint16_t kFirstRegister = 0;

MbServer* Server() {
    static std::unique_ptr<MbServer> s;
    if (!s) {
        s.reset(new MbServer());
        {
            auto lock = s->Lock();
            for (int i = 0; i < kRegisters; ++i)
                s->Map()->tab_registers[kFirstRegister + i] = uint16_t(0x100 + i);
        }
        if (!s->Start())
            return nullptr;
    }
    return s.get();
}

bool Expected(const uint16_t* v) {
    for (int i = 0; i < kRegisters; ++i)
        if (v[i] != uint16_t(0x100 + i))
            return false;
    return true;
}

const char* const kMap = "<ModbusRegMap><plc plctype=\"Bench_TCP\" MaxReadLen=\"125\">"
                         "<wordaddr ResCount=\"1\"><res Reg=\"4X\">"
                         "<Area AreaType=\"4\" RelReg=\"4\" BaseAddr=\"0\" Range=\"0 65535\"/>"
                         "</res></wordaddr></plc></ModbusRegMap>";

void BM_Loopback_Driver(benchmark::State& state) {
    MbServer* server = Server();
    if (!server) {
        state.SkipWithError("the server did not start");
        return;
    }
    SocketHostStartup();
    TempDir dir;
    SocketHost host;
    host.Target(server->Port());
    host.Config(dir.Dir(), "Bench_TCP");
    QuietStdout quiet;
    if (!dir.WriteRegMap(kMap) || PLC_Init(&host.dev, &host.args) != 1) {
        state.SkipWithError("PLC_Init failed");
        return;
    }
    PlcDevice* pDev = &host.dev;
    if (pDev->aOps.pfnOpen(pDev, 0, 0) != 1 || pDev->pPrivate->bCommErr) {
        state.SkipWithError("MB_Open failed");
        pDev->aOps.pfnRelease(pDev, 0);
        return;
    }
    const TagAddr tag = MakeTag('W', "4X", kFirstRegister);
    const uint64_t a = pDev->aOps.pfnParseAddr(pDev, &tag);
    uint16_t values[kRegisters];
    for (auto _ : state) {
        if (pDev->aOps.pfnDataIO(pDev, MbAddrLowWord(a), MbAddrHighWord(a), kDirRead, values,
                                 kRegisters, 0) != 1) {
            state.SkipWithError("MB_DataIO failed");
            break;
        }
    }
    if (!Expected(values))
        state.SkipWithError("wrong values");
    state.SetItemsProcessed(int64_t(state.iterations()));
    pDev->aOps.pfnClose(pDev, 0, 0);
    pDev->aOps.pfnRelease(pDev, 0);
}
BENCHMARK(BM_Loopback_Driver)->UseRealTime();

void BM_Loopback_Libmodbus(benchmark::State& state) {
    MbServer* server = Server();
    if (!server) {
        state.SkipWithError("the server did not start");
        return;
    }
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", server->Port());
    if (!ctx || modbus_connect(ctx) != 0) {
        state.SkipWithError("libmodbus could not connect");
        if (ctx)
            modbus_free(ctx);
        return;
    }
    uint16_t values[kRegisters];
    for (auto _ : state) {
        if (modbus_read_registers(ctx, kFirstRegister, kRegisters, values) != kRegisters) {
            state.SkipWithError("modbus_read_registers failed");
            break;
        }
    }
    if (!Expected(values))
        state.SkipWithError("wrong values");
    state.SetItemsProcessed(int64_t(state.iterations()));
    modbus_close(ctx);
    modbus_free(ctx);
}
BENCHMARK(BM_Loopback_Libmodbus)->UseRealTime();

// The same request frame the driver sends, the whole answer received, nothing else done.
void BM_Loopback_RawSocket(benchmark::State& state) {
    MbServer* server = Server();
    if (!server) {
        state.SkipWithError("the server did not start");
        return;
    }
    const int fd = ConnectLoopback(server->Port());
    if (fd < 0) {
        state.SkipWithError("could not connect");
        return;
    }
    uint8_t req[12] = {0, 0, 0, 0, 0, 6, 1, 0x03, 0, kFirstRegister, 0, kRegisters};
    uint8_t ans[7 + 2 + 2 * kRegisters];
    uint16_t nId = 0;
    for (auto _ : state) {
        req[0] = uint8_t(nId >> 8);
        req[1] = uint8_t(nId);
        if (!SendAll(fd, req, sizeof(req)) || !RecvAll(fd, ans, sizeof(ans)) || ans[0] != req[0] ||
            ans[1] != req[1] || ans[8] != 2 * kRegisters) {
            state.SkipWithError("raw exchange failed");
            break;
        }
        nId = uint16_t(nId + 1);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    close(fd);
}
BENCHMARK(BM_Loopback_RawSocket)->UseRealTime();

} // namespace

// Modbus TCP over loopback, all against one libmodbus server on 127.0.0.1: sequential reads of
// 125 holding registers (function 3) and of 2000 coils (function 1), each through
//  - the driver behind a host whose receive waits in select before every recv (SocketHost,
//    PLC_Init, MB_Open, MB_DataIO with the host's real socket entry points),
//  - the driver behind a host that sets the socket's receive time-out once (SO_RCVTIMEO) and
//    then only calls recv,
//  - a libmodbus client (modbus_read_registers, modbus_read_bits),
//  - a raw socket ping-pong of the same frames, which is what the wire and the server allow at
//    best.
// Per exchange the clients make these system calls (strace -f -c, and their code): raw socket
// send + recv = 2; driver with the SO_RCVTIMEO host send + recv = 2; driver with the select host
// send + select + recv = 3; libmodbus send + 3 × (select + recv) = 7 (header, byte count, data).
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <modbus.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "bench/bench.h"
#include "bench/bench_link.h"
#include "driver/driver.h"
#include "tests/support/loopback_io.h"
#include "tests/support/mb_server.h"
#include "tests/support/regmap_fixtures.h"
#include "tests/support/socket_host.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kRegisters = 125;
constexpr int kCoils = 2000;
constexpr uint16_t kFirstRegister = 0;
constexpr uint16_t kFirstCoil = 0;

uint16_t RegisterValue(int i) {
    return uint16_t(0x100 + i);
}
uint8_t CoilValue(int i) {
    return uint8_t(i % 3 == 0);
}

MbServer* Server() {
    static std::unique_ptr<MbServer> s;
    if (!s) {
        s.reset(new MbServer());
        {
            auto lock = s->Lock();
            for (int i = 0; i < kRegisters; ++i)
                s->Map()->tab_registers[kFirstRegister + i] = RegisterValue(i);
            for (int i = 0; i < kCoils; ++i)
                s->Map()->tab_bits[kFirstCoil + i] = CoilValue(i);
        }
        if (!s->Start())
            return nullptr;
    }
    return s.get();
}

// What a transfer reads, and how its values are checked.
struct Kind {
    const char* pszName;
    int nCount;
    bool bCoils;
};
const Kind kKinds[] = {{"Registers", kRegisters, false}, {"Coils", kCoils, true}};

bool Expected(const Kind& k, const uint16_t* v) {
    for (int i = 0; i < k.nCount; ++i)
        if (v[i] != (k.bCoils ? CoilValue(i) : RegisterValue(i)))
            return false;
    return true;
}

const char* const kMap = "<ModbusRegMap><plc plctype=\"Bench_TCP\" MaxReadLen=\"125\">"
                         "<wordaddr ResCount=\"1\"><res Reg=\"4X\">"
                         "<Area AreaType=\"4\" RelReg=\"4\" BaseAddr=\"0\" Range=\"0 65535\"/>"
                         "</res></wordaddr>"
                         "<bitaddr ResCount=\"1\"><res Reg=\"0X\">"
                         "<Area AreaType=\"0\" RelReg=\"0\" BaseAddr=\"0\" Range=\"0 65535\"/>"
                         "</res></bitaddr></plc></ModbusRegMap>";

// The host's receive with the socket's own time-out: recv until the count or a time-out, error
// or close, with no select before it.
int32_t MB_STDCALL RecvWithSocketTimeout(LinkPort* pLink, ConnParam*, uint8_t* pBuf,
                                         int32_t nBytes) {
    if (pLink->hSocket == kNoSocket || nBytes <= 0)
        return 0;
    const int fd = int(pLink->hSocket);
    int32_t nGot = 0;
    while (nGot < nBytes) {
        const ssize_t n = recv(fd, pBuf + nGot, size_t(nBytes - nGot), 0);
        if (n <= 0)
            break; // the time-out (EAGAIN), an error or a close
        nGot += int32_t(n);
    }
    return nGot;
}

void RunDriver(benchmark::State& state, const Kind& k, bool bSocketTimeout) {
    MbServer* server = Server();
    if (!server) {
        state.SkipWithError("the server did not start");
        return;
    }
    BenchLink link;
    if (!link.Open(state, server->Port(), kMap, "Bench_TCP"))
        return;
    SocketHost& host = link.host;
    if (bSocketTimeout) {
        // the host sets the time-out once, when the link is open
        timeval tv;
        tv.tv_sec = host.nRecvTimeoutMs / 1000;
        tv.tv_usec = (host.nRecvTimeoutMs % 1000) * 1000;
        setsockopt(int(host.link.hSocket), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        host.link.pfnRecv = RecvWithSocketTimeout;
    }
    const TagAddr tag =
        k.bCoils ? MakeTag('X', "0X", kFirstCoil) : MakeTag('W', "4X", kFirstRegister);
    const uint64_t a = link.Addr(tag);
    uint16_t values[kCoils];
    for (auto _ : state) {
        if (link.DataIO(a, kDirRead, values, k.nCount) != 1) {
            state.SkipWithError("MB_DataIO failed");
            break;
        }
    }
    if (!Expected(k, values))
        state.SkipWithError("wrong values");
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void RunLibmodbus(benchmark::State& state, const Kind& k) {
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
    uint16_t values[kCoils];
    uint8_t bits[kCoils];
    for (auto _ : state) {
        const int n = k.bCoils ? modbus_read_bits(ctx, kFirstCoil, k.nCount, bits)
                               : modbus_read_registers(ctx, kFirstRegister, k.nCount, values);
        if (n != k.nCount) {
            state.SkipWithError("libmodbus read failed");
            break;
        }
    }
    if (k.bCoils)
        for (int i = 0; i < k.nCount; ++i)
            values[i] = bits[i];
    if (!Expected(k, values))
        state.SkipWithError("wrong values");
    state.SetItemsProcessed(int64_t(state.iterations()));
    modbus_close(ctx);
    modbus_free(ctx);
}

// The same request frame the driver sends, the whole answer received, nothing else done.
void RunRawSocket(benchmark::State& state, const Kind& k) {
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
    const uint16_t nFirst = k.bCoils ? kFirstCoil : kFirstRegister;
    uint8_t req[12] = {0,
                       0,
                       0,
                       0,
                       0,
                       6,
                       1,
                       uint8_t(k.bCoils ? 0x01 : 0x03),
                       uint8_t(nFirst >> 8),
                       uint8_t(nFirst),
                       uint8_t(k.nCount >> 8),
                       uint8_t(k.nCount)};
    const size_t nData = k.bCoils ? size_t(k.nCount + 7) / 8 : 2 * size_t(k.nCount);
    uint8_t ans[9 + 255];
    uint16_t nId = 0;
    for (auto _ : state) {
        req[0] = uint8_t(nId >> 8);
        req[1] = uint8_t(nId);
        if (!SendAll(fd, req, sizeof(req)) || !RecvAll(fd, ans, 9 + nData) || ans[0] != req[0] ||
            ans[1] != req[1] || ans[8] != nData) {
            state.SkipWithError("raw exchange failed");
            break;
        }
        nId = uint16_t(nId + 1);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    close(fd);
}

// BM_Loopback_<kind>/<client>, registered for both kinds.
struct Registration {
    Registration() {
        for (const Kind& k : kKinds) {
            const std::string base = std::string("BM_Loopback_") + k.pszName + "/";
            benchmark::RegisterBenchmark((base + "driver_select").c_str(),
                                         [&k](benchmark::State& s) { RunDriver(s, k, false); })
                ->UseRealTime();
            benchmark::RegisterBenchmark((base + "driver_rcvtimeo").c_str(),
                                         [&k](benchmark::State& s) { RunDriver(s, k, true); })
                ->UseRealTime();
            benchmark::RegisterBenchmark((base + "libmodbus").c_str(), [&k](benchmark::State& s) {
                RunLibmodbus(s, k);
            })->UseRealTime();
            benchmark::RegisterBenchmark((base + "raw_socket").c_str(), [&k](benchmark::State& s) {
                RunRawSocket(s, k);
            })->UseRealTime();
        }
    }
} g_registration;

} // namespace

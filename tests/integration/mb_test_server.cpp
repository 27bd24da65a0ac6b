// The Modbus TCP server of the end-to-end runs with the real library (the .so under dlopen,
// the DLL under Wine): libmodbus on 127.0.0.1 at an ephemeral port, preloaded with the pattern
// of e2e_pattern.h. It writes its port to the port file, serves until SIGTERM or SIGINT, and
// then writes to the dump file every coil and register that differs from the pattern, as lines
// "coil N V" and "hreg N V", so that the run can check exactly what the host changed.
//
//   mb_test_server PORTFILE DUMPFILE
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "tests/integration/e2e_pattern.h"
#include "tests/support/mb_server.h"

static volatile std::sig_atomic_t g_bStop = 0;
static void OnSignal(int) {
    g_bStop = 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORTFILE DUMPFILE\n", argv[0]);
        return 2;
    }
    MbServer server;
    modbus_mapping_t* m = server.Map();
    if (!m)
        return 1;
    for (int i = 0; i < m->nb_bits; ++i)
        m->tab_bits[i] = PatternCoil(uint32_t(i));
    for (int i = 0; i < m->nb_input_bits; ++i)
        m->tab_input_bits[i] = PatternDiscrete(uint32_t(i));
    for (int i = 0; i < m->nb_registers; ++i)
        m->tab_registers[i] = PatternHolding(uint32_t(i));
    for (int i = 0; i < m->nb_input_registers; ++i)
        m->tab_input_registers[i] = PatternInput(uint32_t(i));
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    if (!server.Start()) {
        std::perror("listen");
        return 1;
    }
    {
        const std::string tmp = std::string(argv[1]) + ".tmp";
        FILE* f = std::fopen(tmp.c_str(), "w");
        if (!f)
            return 1;
        std::fprintf(f, "%u\n", unsigned(server.Port()));
        std::fclose(f);
        std::rename(tmp.c_str(), argv[1]); // the port file appears complete
    }
    while (!g_bStop)
        usleep(20000);
    server.Stop();
    FILE* f = std::fopen(argv[2], "w");
    if (!f)
        return 1;
    for (int i = 0; i < m->nb_bits; ++i)
        if (m->tab_bits[i] != PatternCoil(uint32_t(i)))
            std::fprintf(f, "coil %d %d\n", i, m->tab_bits[i]);
    for (int i = 0; i < m->nb_registers; ++i)
        if (m->tab_registers[i] != PatternHolding(uint32_t(i)))
            std::fprintf(f, "hreg %d %d\n", i, m->tab_registers[i]);
    std::fclose(f);
    std::printf("served %d requests on %d connections\n", server.Requests(), server.Connections());
    return 0;
}

#include "tools/mbhost/interrupt.h"

#include <csignal>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

volatile std::sig_atomic_t g_bInterrupted = 0;
volatile std::sig_atomic_t g_nWaits = 0; // network waits in progress

constexpr char kMessage[] = "mbhost: interrupted\n";

// Only calls that are safe in a signal handler (and from the console's handler thread).
[[noreturn]] void WriteAndExit() {
#if defined(_WIN32)
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kMessage, sizeof(kMessage) - 1, &n, nullptr);
    ExitProcess(kExitInterrupted);
#else
    const ssize_t n = write(STDERR_FILENO, kMessage, sizeof(kMessage) - 1);
    (void)n;
    _exit(kExitInterrupted);
#endif
}

#if defined(_WIN32)
BOOL WINAPI OnConsoleEvent(DWORD nEvent) {
    if (nEvent != CTRL_C_EVENT && nEvent != CTRL_BREAK_EVENT && nEvent != CTRL_CLOSE_EVENT)
        return FALSE;
    g_bInterrupted = 1;
    if (g_nWaits > 0)
        WriteAndExit();
    return TRUE;
}
#else
void OnSignal(int) {
    g_bInterrupted = 1;
    if (g_nWaits > 0)
        WriteAndExit();
}
#endif

} // namespace

void InstallInterruptHandlers() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    struct sigaction act = {};
    act.sa_handler = OnSignal; // no SA_RESTART: a wait in a system call returns at once
    sigemptyset(&act.sa_mask);
    sigaction(SIGINT, &act, nullptr);
    sigaction(SIGTERM, &act, nullptr);
#endif
}

bool Interrupted() {
    return g_bInterrupted != 0;
}

NetworkWait::NetworkWait() {
    g_nWaits = g_nWaits + 1;
    if (g_bInterrupted)
        WriteAndExit();
}

NetworkWait::~NetworkWait() {
    g_nWaits = g_nWaits - 1;
}

void ExitInterrupted() {
    std::fflush(stdout);
    WriteAndExit();
}

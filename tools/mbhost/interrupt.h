// Ctrl-C (SIGINT, SIGTERM; on Windows the console's Ctrl-C, Ctrl-Break and close events).
//
// While mbhost waits on the network (a connect inside the driver, or a receive of the link's
// entry point) an interrupt ends the process at once: "mbhost: interrupted" on standard error
// and exit code 130, without waiting out a time-out. At any other moment it only sets the flag
// that the command's loop tests, so that a poll stops between two rounds as it always did.
#pragma once

// Exit code after an interrupt, as shells report a process ended by SIGINT.
constexpr int kExitInterrupted = 130;

// Installs the handlers. Without this call an interrupt ends the process as the platform does.
void InstallInterruptHandlers();

// Whether an interrupt came.
bool Interrupted();

// A wait on the network: an interrupt during its life ends the process at once, as does an
// interrupt that came before it began.
class NetworkWait {
  public:
    NetworkWait();
    ~NetworkWait();
    NetworkWait(const NetworkWait&) = delete;
    NetworkWait& operator=(const NetworkWait&) = delete;
};

// Writes "mbhost: interrupted" to standard error and ends the process with kExitInterrupted.
[[noreturn]] void ExitInterrupted();

// The simulator plcsim as a process of its own, for the tests that run against it over real
// TCP (Linux): started with its arguments, found listening by its ready line, and stopped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class PlcsimProcess {
  public:
    PlcsimProcess() = default;
    ~PlcsimProcess() { Stop(); }
    PlcsimProcess(const PlcsimProcess&) = delete;
    PlcsimProcess& operator=(const PlcsimProcess&) = delete;

    // Starts pszPath with "--port nPort" (0: an ephemeral one) and the further arguments; true
    // when it says within kWaitBoundMs that it listens, and on which port. No descriptor of
    // this process but standard input and error goes with it: a socket of a proxy or a host
    // kept open in the simulator would hide a close from its peer.
    bool Start(const char* pszPath, uint16_t nPort, const std::vector<std::string>& args = {});
    // Ends it with nSignal (SIGTERM: a clean stop; SIGKILL: a crash), and with SIGKILL when it
    // has not ended within kWaitBoundMs.
    void Stop(int nSignal = 15);
    uint16_t Port() const { return nPort_; }

  private:
    pid_t pid_ = -1;
    uint16_t nPort_ = 0;
};

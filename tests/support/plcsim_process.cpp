/*
 * Starts a child process with its standard output on a pipe and reads that pipe until a ready line
 * names the port. Stop signals the child, waits for it and reaps it. When Start fails after a
 * successful fork, pid_ stays set, so Stop or the destructor still ends the child.
 */
#include "tests/support/plcsim_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "tests/support/wait_bound.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until tEnd, 0 once it has passed.
int MsLeft(Clock::time_point tEnd) {
    // The cast drops fractions, so less than one millisecond left counts as 0.
    const auto n = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - Clock::now());
    return n.count() > 0 ? int(n.count()) : 0;
}

} // namespace

bool PlcsimProcess::Start(const char* pszPath, uint16_t nPort,
                          const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const std::string port = std::to_string(nPort);
    std::vector<const char*> argv = {pszPath, "--port", port.c_str()};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid_ = fork();
    // argv is complete before the fork, so the child makes just system calls until execv replaces
    // it. _exit keeps it from flushing its copy of the parent's stdio buffers.
    if (pid_ == 0) {
        dup2(fds[1], STDOUT_FILENO);
        for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd)
            close(fd);
        execv(pszPath, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    // With the parent's write end closed, a child that dies gives end of file at once instead of a
    // wait until tEnd.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return false;
    }
    // "plcsim: listening on 127.0.0.1:PORT", within the wait bound.
    const Clock::time_point tEnd = Clock::now() + std::chrono::milliseconds(kWaitBoundMs);
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos) {
        pollfd p = {fds[0], POLLIN, 0};
        const int nLeft = MsLeft(tEnd);
        if (nLeft == 0 || poll(&p, 1, nLeft) <= 0 || read(fds[0], &c, 1) != 1)
            break;
        line += c;
    }
    close(fds[0]);
    const size_t colon = line.rfind(':');
    if (line.find("listening") == std::string::npos || colon == std::string::npos)
        return false;
    nPort_ = uint16_t(std::atoi(line.c_str() + colon + 1));
    return nPort_ != 0;
}

void PlcsimProcess::Stop(int nSignal) {
    if (pid_ <= 0)
        return;
    kill(pid_, nSignal);
    const Clock::time_point tEnd = Clock::now() + std::chrono::milliseconds(kWaitBoundMs);
    while (waitpid(pid_, nullptr, WNOHANG) == 0 && MsLeft(tEnd) > 0)
        usleep(20000);
    // Once the loop has reaped the child, waitpid gives -1 here and SIGKILL is skipped; 0 means
    // that it still runs.
    if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

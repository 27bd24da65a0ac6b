// The system calls that the calling thread makes, counted by the kernel (the perf tracepoint of
// every system call's entry), for figures such as the receives a block read takes. Linux only;
// where the tracepoint cannot be read (no tracefs, perf events refused) the count is not had.
#pragma once

#include <cstdint>

class SyscallCount {
  public:
    SyscallCount();
    ~SyscallCount();
    SyscallCount(const SyscallCount&) = delete;
    SyscallCount& operator=(const SyscallCount&) = delete;

    bool Ok() const { return fd_ >= 0; }
    // The calls of this thread since the counter was opened, its own reads not counted.
    uint64_t Now();

  private:
    int fd_ = -1;
    uint64_t nReads_ = 0;
};

#include "bench/syscall_count.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The identifier of the tracepoint raw_syscalls/sys_enter, or -1.
long SysEnterId() {
    for (const char* pszDir : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
        const std::string path = std::string(pszDir) + "/events/raw_syscalls/sys_enter/id";
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            long n = -1;
            if (std::fscanf(f, "%ld", &n) != 1)
                n = -1;
            std::fclose(f);
            if (n >= 0)
                return n;
        }
    }
    return -1;
}

} // namespace

SyscallCount::SyscallCount() {
    const long nId = SysEnterId();
    if (nId < 0)
        return;
    perf_event_attr a;
    std::memset(&a, 0, sizeof(a));
    a.type = PERF_TYPE_TRACEPOINT;
    a.size = sizeof(a);
    a.config = uint64_t(nId);
    a.sample_period = 0;
    a.exclude_kernel = 0;
    // this thread only, on whichever processor it runs
    fd_ = int(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
}

SyscallCount::~SyscallCount() {
    if (fd_ >= 0)
        close(fd_);
}

uint64_t SyscallCount::Now() {
    uint64_t n = 0;
    if (fd_ < 0 || read(fd_, &n, sizeof(n)) != ssize_t(sizeof(n)))
        return 0;
    return n - ++nReads_; // each read counts its own entry
}

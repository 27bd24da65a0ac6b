/*
 * Points descriptor 1 at /dev/null and later back; flushing stdout before each switch sends
 * buffered text to the side where it was printed.
 */
#include "tests/support/quiet_stdout.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

QuietStdout::QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int fd = open("/dev/null", O_WRONLY);
    if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
}

QuietStdout::~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
}

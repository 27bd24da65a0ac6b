// Sends standard output to /dev/null while it lives: the driver prints a line for every register
// map load, which would bury the figures of a benchmark or a load run. The driver still does the
// printing; only where it goes changes.
#pragma once

class QuietStdout {
  public:
    QuietStdout();
    ~QuietStdout();
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

  private:
    int saved_ = -1;
};

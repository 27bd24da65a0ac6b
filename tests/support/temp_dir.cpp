/*
 * Makes a directory of its own under the system's temporary path, writes and reads whole files in
 * binary mode, so that no line ends are translated, and deletes the directory with its contents at
 * destruction. An empty dir_ means that none was made, and the destructor then removes nothing.
 */
#include "tests/support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

TempDir::TempDir() {
    static std::atomic<unsigned> nSerial{0};
    const auto nTick = std::chrono::steady_clock::now().time_since_epoch().count();
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path p =
            base / ("mbtcp-" + std::to_string(nTick) + "-" + std::to_string(nSerial++));
        // create_directory returns false for a directory that exists already, so one made by
        // somebody else is not taken over: the next serial is tried.
        if (fs::create_directory(p, ec)) {
            dir_ = p.string();
            dir_ += char(fs::path::preferred_separator);
            return;
        }
    }
}

TempDir::~TempDir() {
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(fs::path(dir_), ec);
    }
}

bool TempDir::Write(const std::string& name, const std::string& text) const {
    std::ofstream f(Path(name), std::ios::binary | std::ios::trunc);
    f << text;
    return bool(f);
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs a fuzz target once over every file named on the command line, and over every file of
// every directory named there: the saved corpus replayed by a build without libFuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool IsDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RunFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so that a read beyond it is caught.
    std::vector<uint8_t> exact(bytes);
    LLVMFuzzerTestOneInput(exact.data(), exact.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int nRun = 0;
    bool bOk = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!IsDir(arg)) {
            bOk = RunFile(arg) && bOk;
            ++nRun;
            continue;
        }
        DIR* d = opendir(arg.c_str());
        if (!d) {
            std::fprintf(stderr, "cannot list %s\n", arg.c_str());
            bOk = false;
            continue;
        }
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(arg + "/" + e->d_name);
        closedir(d);
        for (const std::string& name : names) {
            bOk = RunFile(name) && bOk;
            ++nRun;
        }
    }
    std::fprintf(stderr, "replayed %d inputs\n", nRun);
    return bOk && nRun > 0 ? 0 : 1;
}

// SPDX-License-Identifier: BSD-2-Clause
// Runs a fuzz target without libFuzzer, over the files and directories named
// on the command line, so every compiler and configuration replays the seed
// corpus and the inputs of past findings.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace fs = std::filesystem;

static void run_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

int main(int argc, char **argv) {
    long runs = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        if (fs::is_directory(arg)) {
            for (const auto &e : fs::directory_iterator(arg))
                if (e.is_regular_file()) run_file(e.path()), ++runs;
        } else {
            run_file(arg), ++runs;
        }
    }
    std::printf("%ld inputs replayed\n", runs);
    return runs > 0 ? 0 : 1;
}

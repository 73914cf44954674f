// Runs kept inputs through a fuzz target, without libFuzzer: the seed
// corpora and the inputs that once found a fault, in the unit tests.
//
//   fuzz_replay TARGET PATH...   (a PATH is a file or a folder of inputs)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/support.h"

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_replay TARGET PATH...\ntargets:");
        for (const std::string& n : fuzz::targetNames())
            std::fprintf(stderr, " %s", n.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    const fuzz::Target* target = fuzz::findTarget(argv[1]);
    if (!target) {
        std::fprintf(stderr, "fuzz_replay: no target named %s\n", argv[1]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 2; i < argc; i++) {
        fs::path p = argv[i];
        if (fs::is_directory(p)) {
            for (const auto& e : fs::directory_iterator(p))
                if (e.is_regular_file())
                    inputs.push_back(e.path());
        } else if (fs::exists(p)) {
            inputs.push_back(p);
        }
        // A folder not there yet holds no inputs (a target without regressions).
    }
    std::sort(inputs.begin(), inputs.end());
    target->setup();
    for (const fs::path& p : inputs) {
        std::ifstream in(p, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fuzz::setCurrentInput(p.string());
        target->run(data.data(), data.size());
    }
    std::printf("%s: %zu inputs replayed, all properties held\n", argv[1], inputs.size());
    return 0;
}

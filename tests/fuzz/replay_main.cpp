// Runs a fuzz target's entry point on saved inputs, without libFuzzer, so that every build the
// suite runs in (gcc, the controller's CPU under emulation, the sanitizers) replays the corpus.
//   fuzz_replay_<target> FILE|DIR...     a directory's files in name order, so a failure repeats
// A broken invariant aborts in the target; the input it broke on is the last one named.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

bool collect(const fs::path& path, std::vector<fs::path>& inputs) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(path, error))
            if (entry.is_regular_file()) files.push_back(entry.path());
        if (error) {
            std::fprintf(stderr, "fuzz replay: cannot list %s: %s\n", path.c_str(), error.message().c_str());
            return false;
        }
        std::sort(files.begin(), files.end());
        inputs.insert(inputs.end(), files.begin(), files.end());
        return true;
    }
    if (fs::is_regular_file(path, error)) {
        inputs.push_back(path);
        return true;
    }
    std::fprintf(stderr, "fuzz replay: %s is no file or directory\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Before the target's initialisation: it may send standard output to /dev/null.
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i)
        if (!collect(argv[i], inputs)) return 2;
    if (inputs.empty()) {
        // A replay of nothing would pass whatever the target does.
        std::fprintf(stderr, "fuzz replay: no inputs\n");
        return 2;
    }

    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

    for (const fs::path& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (file.bad()) {
            std::fprintf(stderr, "fuzz replay: cannot read %s\n", path.c_str());
            return 2;
        }
        std::fprintf(stderr, "%s (%zu bytes)\n", path.c_str(), bytes.size());
        // A buffer of exactly the input's size, as libFuzzer gives, so that ASan sees a read past it.
        const std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), data.get());
        LLVMFuzzerTestOneInput(data.get(), bytes.size());
    }
    std::fprintf(stderr, "fuzz replay: %zu inputs, no invariant broken\n", inputs.size());
    return 0;
}

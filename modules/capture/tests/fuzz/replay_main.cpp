// Runs the capture reader's fuzz target without libFuzzer: over the files named on the command line (a corpus or
// a crash to reproduce), or over a fixed set of mutated inputs, so the target builds and runs in every build.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            const std::filesystem::path path = argv[i];
            if (std::filesystem::is_directory(path)) {
                for (const auto& entry : std::filesystem::directory_iterator(path))
                    run_file(entry.path());
            } else {
                run_file(path);
            }
        }
        return 0;
    }
    // Every file and way of changing it (the first byte; only its value modulo 16 matters) with payloads of many
    // lengths; a fixed seed keeps runs equal.
    constexpr int selectors = 16;
    constexpr int payloads_per_length = 4;
    std::mt19937 random(20240611);
    std::size_t runs = 0;
    for (int selector = 0; selector < selectors; ++selector) {
        for (std::size_t length : {0, 1, 2, 4, 12, 27, 28, 29, 32, 33, 64, 200, 1000}) {
            for (int repeat = 0; repeat < payloads_per_length; ++repeat) {
                std::vector<std::uint8_t> input(length + 1);
                input[0] = static_cast<std::uint8_t>(selector);
                for (std::size_t i = 1; i < input.size(); ++i)
                    input[i] = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : 0);
                LLVMFuzzerTestOneInput(input.data(), input.size());
                ++runs;
            }
        }
    }
    std::printf("capture reader: %zu inputs read without a fault\n", runs);
    return 0;
}

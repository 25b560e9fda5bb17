// Runs a fuzz target without libFuzzer, as a unit test of every build: over each file of the corpus directories
// and files named on the command line, and over mutations of each of them (bytes changed, removed, repeated and
// cut off) drawn from a fixed seed, so every run feeds the same inputs. A broken property aborts the test.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

constexpr int mutations_per_seed = 64;

Input read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Input mutate(Input input, std::mt19937& random)
{
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int edit = 0; edit < edits; ++edit) {
        const std::size_t at = input.empty() ? 0 : random() % input.size();
        switch (random() % 5) {
        case 0: // change a byte
            if (!input.empty())
                input[at] = static_cast<std::uint8_t>(random());
            break;
        case 1: // insert a byte
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random()));
            break;
        case 2: // remove a run
            if (!input.empty())
                input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                    input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), at + 1 + random() % 8)));
            break;
        case 3: { // repeat a run
            const std::size_t end = std::min(input.size(), at + 1 + random() % 16);
            const Input run(
                input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(end));
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(end), run.begin(), run.end());
            break;
        }
        default: // cut off the end
            input.resize(at);
        }
    }
    return input;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<Input> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path = argv[i];
        if (std::filesystem::is_directory(path)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path))
                files.push_back(entry.path());
            std::sort(files.begin(), files.end()); // the same order, so the same mutations, on every machine
            for (const auto& file : files)
                seeds.push_back(read_file(file));
        } else {
            seeds.push_back(read_file(path));
        }
    }
    std::mt19937 random(20240611);
    std::size_t runs = 0;
    for (const Input& seed : seeds) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
        ++runs;
        for (int i = 0; i < mutations_per_seed; ++i) {
            const Input input = mutate(seed, random);
            LLVMFuzzerTestOneInput(input.data(), input.size());
            ++runs;
        }
    }
    std::printf("%zu inputs (%zu seeds) ran without a broken property\n", runs, seeds.size());
    return seeds.empty() ? 1 : 0;
}

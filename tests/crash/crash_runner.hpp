#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/result.hpp"

// The crash-consistency runner: a child process writes one kind of file in a loop and is killed with SIGKILL at
// a random moment; the next process then opens everything and checks that what it finds is whole and holds every
// write the child reported as done.
namespace crash {

// What a writer tells the runner: that it is ready to write, then each write that has completed.
class Reporter {
public:
    explicit Reporter(int fd)
        : m_fd(fd)
    {
    }
    void ready() const;
    void done(std::uint64_t sequence) const;

private:
    int m_fd;
};

// One kind of written file.
struct Kind {
    std::string_view name;
    // Runs in the child: writes versions first, first + 1, ... for ever, reporting each once it has completed.
    // Returns only on a failure, which the runner reports.
    std::function<shell::Error(const std::filesystem::path& dir, std::uint64_t first, const Reporter& reporter)> write;
    // Runs in a new process after the kill: opens everything in `dir` and returns the newest version on disk,
    // or what is wrong. `done` is the newest version the writers reported.
    std::function<shell::Result<std::uint64_t>(const std::filesystem::path& dir, std::uint64_t done)> check;
};

// The kinds, by the library that writes them.
[[nodiscard]] std::vector<Kind> vault_kinds(); // vault transactions, media items
[[nodiscard]] std::vector<Kind> http_kinds(); // the cookie jar
[[nodiscard]] std::vector<Kind> host_kinds(); // capture queue entries, device preferences

// Bytes that tell their own version and length, so a torn or mixed file shows: version `sequence`, `size` long.
[[nodiscard]] std::vector<std::uint8_t> versioned_bytes(std::uint64_t sequence, std::size_t size);
// The version of bytes made by versioned_bytes, or none when they are not exactly such bytes.
[[nodiscard]] std::optional<std::uint64_t> version_of(std::string_view bytes);

} // namespace crash

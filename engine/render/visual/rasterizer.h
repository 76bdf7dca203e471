// The outside PDF rasteriser of the visual checks: Poppler's pdftoppm, run as a child process
// without a shell, that turns every page of a PDF into one PNG file.
//
// The program is the first existing file of a fixed list of install places. It runs with its
// standard streams on /dev/null, inside the folder it writes to, in a process group of its own,
// and the caller waits for it by polling every 15 milliseconds. When it has not ended within the
// time limit, the whole group is killed and waited for, and its partial output is never used.
#pragma once

#include "foundation/error.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rasterizer {

// How long a rasterisation may run before it is killed.
inline constexpr std::chrono::milliseconds k_time_limit { 20'000 };
// How often the running rasteriser is checked on.
inline constexpr std::chrono::milliseconds k_poll_interval { 15 };

// The first of "/opt/homebrew/bin/pdftoppm", "/usr/local/bin/pdftoppm" and "/usr/bin/pdftoppm"
// that is an existing file (links followed); nothing when none is.
std::optional<std::filesystem::path> find();

// The resolution argument for a product scale: scale × 72 in the shortest decimal form that reads
// back as the same double, without a fractional part when it is whole ("36", "7.2", "108").
std::string resolution(double scale);

// Rasterises `pdf` at the scale: runs the program as `program -png -r {resolution} {pdf}
// {folder}/pdf`, so that each page p becomes "pdf-{p}.png" in `folder`. Fails with "PDF visual
// checks require Poppler (pdftoppm)" when no program is found, the system's text when it cannot
// be started or waited for, "PDF visual check timed out; choose fewer slides" when it runs past
// the time limit (it is killed first), and "PDF rasterization failed" when it exits with another
// status than success or is ended by a signal.
Result<void> rasterize(std::filesystem::path const& pdf, std::filesystem::path const& folder, double scale);

// A service started for tests may name a stand-in for the program in LUMORA_TEST_RASTERIZER and
// its limit in whole milliseconds in LUMORA_TEST_RASTERIZER_LIMIT_MS, so that a check from outside
// sees a hang end without waiting the full limit.

namespace testing {

// While it lives, rasterize() runs `program` instead of the one find() picks or the environment
// names (an empty path stands for "none found") and kills it after `limit`. Process-wide and not
// thread-safe: tests only.
class Override {
public:
    Override(std::filesystem::path program, std::chrono::milliseconds limit);
    ~Override();
    Override(Override const&) = delete;
    Override& operator=(Override const&) = delete;
};

}

}

// Small file helpers for tests that look at what the engine left on disk. They go straight to
// the system, not through the engine's file-system seam, so injected faults never touch them.
#pragma once

#include "foundation/error.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace test_files {

// The engine's text for an errno value, as its errors carry it.
inline std::string system_text(int code)
{
    return Error::from_errno(code).full_text();
}

inline std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(std::filesystem::path const& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline struct stat lstat_of(std::filesystem::path const& path)
{
    struct stat status { };
    VERIFY(::lstat(path.c_str(), &status) == 0);
    return status;
}

// Permission bits, without the file type.
inline mode_t permissions(std::filesystem::path const& path)
{
    return lstat_of(path).st_mode & 07777;
}
inline ino_t inode(std::filesystem::path const& path)
{
    return lstat_of(path).st_ino;
}

}

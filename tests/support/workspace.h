// What a test sets up around the engine: a private temporary folder that goes away with the test,
// environment variables put back as they were, a workspace for images, and small images the image
// cache accepts. Like the file helpers, these go straight to the system, not through the engine's
// file-system seam.
#pragma once

#include "foundation/error.h"
#include "support/files.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace test_files {

// A fresh folder of mode 0700 (from mkdtemp) in the system's temporary folder, removed with
// everything in it when the guard goes; a folder that cannot be removed fails the running test.
// The path is canonical, so it compares equal to the paths the engine resolves.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "lumora-test")
    {
        auto pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        VERIFY(::mkdtemp(pattern.data()) != nullptr);
        m_path = std::filesystem::canonical(pattern);
    }
    ~TempFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
        if (error)
            ADD_FAILURE() << "Couldn't remove the test folder " << m_path << ": " << error.message();
    }
    TempFolder(TempFolder const&) = delete;
    TempFolder& operator=(TempFolder const&) = delete;

    std::filesystem::path const& path() const { return m_path; }

    // Writes `bytes` to the file `name` in the folder (whose parent must exist) and returns its path.
    std::filesystem::path write(std::string_view name, std::string_view bytes) const
    {
        auto const file = m_path / name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return file;
    }

private:
    std::filesystem::path m_path;
};

// Keeps an environment variable's value and puts it back (or removes the variable again) when the
// guard goes. Given a value, the guard sets the variable to it, or removes it for nullopt; given a
// name alone it changes nothing, and the test may set the variable as it goes.
class ScopedEnv {
public:
    explicit ScopedEnv(std::string name)
        : m_name(std::move(name))
    {
        if (auto const* old = std::getenv(m_name.c_str()))
            m_old = old;
    }
    ScopedEnv(std::string name, std::optional<std::string> const& value)
        : ScopedEnv(std::move(name))
    {
        set(value);
    }
    ~ScopedEnv() { set(m_old); }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    void set(std::optional<std::string> const& value) const
    {
        if (value)
            VERIFY(::setenv(m_name.c_str(), value->c_str(), 1) == 0);
        else
            VERIFY(::unsetenv(m_name.c_str()) == 0);
    }

    std::string m_name;
    std::optional<std::string> m_old;
};

// A workspace folder "deck" (with an "img" folder in it) for documents and their images, and the
// per-user image cache in a folder of its own beside it, both in a fresh temporary folder.
class ImageWorkspace : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(m_folder / "img"); }

    // Writes an image file (and the folders on its way) in the workspace folder.
    std::filesystem::path image(std::string const& name, std::string_view bytes = "image bytes") const
    {
        auto const path = m_folder / name;
        std::filesystem::create_directories(path.parent_path());
        write_file(path, bytes);
        return path;
    }

    TempFolder m_temp { "lumora-images" };
    std::filesystem::path const m_root = m_temp.path();
    std::filesystem::path const m_folder = m_root / "deck";
    std::filesystem::path const m_cache = m_root / "cache";
    ScopedEnv m_saved_cache { "TESSARY_ASSET_CACHE", m_cache.string() };
};

// A 1 × 1 BMP whose grey level is the seed, so that different seeds give different images.
inline std::string tiny_image(uint8_t seed)
{
    std::string out = "BM";
    auto const put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(char(v >> (8 * i) & 0xFF));
    };
    auto const put16 = [&](uint32_t v) {
        out.push_back(char(v & 0xFF));
        out.push_back(char(v >> 8 & 0xFF));
    };
    put32(58);
    put32(0);
    put32(54);
    put32(40);
    put32(1);
    put32(1);
    put16(1);
    put16(24);
    for (int i = 0; i < 6; ++i)
        put32(0);
    out += { char(seed), char(seed), char(seed), 0 };
    return out;
}

// A WBMP multi-byte integer: seven bits a byte, most significant first, the high bit set on all
// but the last.
inline std::string wbmp_integer(uint32_t value)
{
    std::string out;
    do {
        out.insert(out.begin(), char(value & 0x7F));
        value >>= 7;
    } while (value);
    for (size_t i = 0; i + 1 < out.size(); ++i)
        out[i] = char(out[i] | 0x80);
    return out;
}

// The header of a WBMP of the given size (type 0, no extension headers), without its pixels.
inline std::string wbmp_header(uint32_t width, uint32_t height)
{
    return std::string(2, '\0') + wbmp_integer(width) + wbmp_integer(height);
}

}

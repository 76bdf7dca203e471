#include "desktop/session_store.h"
#include "foundation/fs.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using test_files::TempFolder;
using namespace std::chrono_literals;

session::Session snapshot(size_t windows)
{
    auto layout = session::Session::empty("/ws");
    layout.windows.resize(windows);
    return layout;
}

std::vector<std::string> folder_names(std::filesystem::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Counts the session file's replacements (a rename onto its name) in its folder.
class RenameWatch {
public:
    RenameWatch(std::filesystem::path const& folder, std::string name)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
        , m_name(std::move(name))
    {
        VERIFY(m_fd >= 0);
        VERIFY(::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO) >= 0);
    }
    ~RenameWatch() { ::close(m_fd); }

    size_t drain()
    {
        alignas(inotify_event) char buffer[4096];
        while (true) {
            auto const n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return m_count;
            for (char* at = buffer; at < buffer + n;) {
                auto const* event = reinterpret_cast<inotify_event*>(at);
                if (event->len > 0 && m_name == event->name)
                    ++m_count;
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

private:
    int m_fd;
    std::string m_name;
    size_t m_count = 0;
};

TEST(SessionStore, CoalescesSnapshotsIntoOneWriteOfTheNewest)
{
    TempFolder folder;
    auto const file = folder.path() / "layout.json";
    RenameWatch watch(folder.path(), "layout.json");
    auto store = session::Store::start(file).release_value();
    for (size_t i = 1; i <= 10; ++i) {
        ASSERT_THAT(store.save(snapshot(i)), IsOk());
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(watch.drain(), 0u) << "written before the snapshots stopped, after snapshot " << i;
    }
    // Long past the quiet spell: exactly one write, of the tenth.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(watch.drain(), 1u);
    auto loaded = session::Session::load(file, "/ws");
    ASSERT_THAT(loaded, IsOk());
    EXPECT_EQ(loaded->windows.size(), 10u);
    EXPECT_EQ(test_files::permissions(file), 0600u);
    EXPECT_EQ(folder_names(folder.path()), std::vector<std::string> { "layout.json" });
}

TEST(SessionStore, FlushWritesWhatWasSavedBeforeIt)
{
    TempFolder folder;
    auto const file = folder.path() / "sessions" / "layout.json";
    auto store = session::Store::start(file).release_value();
    // Nothing pending: success, and nothing written (the folder is not even made).
    EXPECT_THAT(store.flush(), IsOk());
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));

    ASSERT_THAT(store.save(snapshot(2)), IsOk());
    ASSERT_THAT(store.flush(), IsOk());
    EXPECT_EQ(test_files::read_file(file), snapshot(2).to_text());
    EXPECT_EQ(test_files::permissions(file), 0600u);
}

TEST(SessionStore, ThePathMustHaveAFolder)
{
    auto store = session::Store::start("layout.json").release_value();
    ASSERT_THAT(store.save(snapshot(1)), IsOk());
    EXPECT_THAT(store.flush(), FailsWith("Session folder is missing"));
}

TEST(SessionStore, DroppingTheLastCopyWritesThePendingSnapshot)
{
    TempFolder folder;
    auto const file = folder.path() / "layout.json";
    {
        auto store = session::Store::start(file).release_value();
        auto copy = store;
        ASSERT_THAT(copy.save(snapshot(3)), IsOk());
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(test_files::read_file(file), snapshot(3).to_text());
}

// A failing folder (every open refused, as in a folder the user may not write) reports each
// background attempt, answers a flush with the error and leaves the old file as it was.
TEST(SessionStore, AFailingWriteKeepsTheOldFileAndReportsEachAttempt)
{
    TempFolder folder;
    auto const file = folder.path() / "layout.json";
    auto const old_text = snapshot(1).to_text();
    test_files::write_file(file, old_text);
    auto store = session::Store::start(file).release_value();

    testing::internal::CaptureStderr();
    {
        fs::testing::FailAt refuse(1, EACCES, fs::Op::Open, fs::testing::Repeat::Persist);
        ASSERT_THAT(store.save(snapshot(5)), IsOk());
        std::this_thread::sleep_for(1600ms);
        EXPECT_THAT(store.flush(), FailsWith("Permission denied"));
    }
    auto const log = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = log.find("Save window session: Permission denied\n"); at != std::string::npos;
         at = log.find("Save window session: Permission denied\n", at + 1))
        ++lines;
    // Attempts at about 350, 1050 ms (and perhaps 1750): one line each, never one per wait.
    EXPECT_GE(lines, 2u);
    EXPECT_LE(lines, 3u);
    EXPECT_EQ(test_files::read_file(file), old_text);

    // Once the folder takes writes again, the pending snapshot reaches the file.
    EXPECT_THAT(store.flush(), IsOk());
    EXPECT_EQ(test_files::read_file(file), snapshot(5).to_text());
}

// kill -9 of a process whose writer replaces the file over and over, at random moments: the file
// that remains always parses as a whole layout.
TEST(SessionStore, AKilledWriterNeverLeavesAPartialFile)
{
    TempFolder folder;
    auto const file = folder.path() / "layout.json";
    std::mt19937 random(43);
    for (int round = 0; round < 200; ++round) {
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto store = session::Store::start(file).release_value();
            for (size_t i = 1;; ++i) {
                (void)store.save(snapshot(1 + i % 40));
                (void)store.flush();
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!std::filesystem::exists(file))
            continue;
        auto loaded = session::Session::load(file, "/ws");
        ASSERT_THAT(loaded, IsOk()) << "round " << round;
        // Temporary files of a killed writer may stay behind; they are never the session file.
        for (auto const& entry : std::filesystem::directory_iterator(folder.path()))
            if (entry.path().extension() == ".tmp")
                std::filesystem::remove(entry.path());
    }
}

}

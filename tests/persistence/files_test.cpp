/*
 * Exercises atomic file writes, private folders, content digests and history trimming, mostly on
 * real files in a temporary folder. A typical test puts a file in a known state, arms a fault or a
 * fixed clock for one scope, makes the call, then checks the result, the contents and that no
 * temporary file remains. Faults are placed by counting calls, so setup that goes through fs must
 * finish before the fault object is built. Several tables of cases reuse one path and remove it
 * before each case.
 */
#include "foundation/fs.h"
#include "persistence/files.h"
#include "support/files.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using persistence::Replace;
using test_files::permissions;
using test_files::read_file;
using test_files::ScopedEnv;
using test_files::system_text;
using test_files::TempFolder;
using test_files::write_file;
using testing::ElementsAre;
using testing::IsEmpty;

void set_xattr(stdfs::path const& path, std::string const& name, std::string_view value)
{
    // This goes through the same fs layer that the fault objects count, so a test calls it before
    // arming a fault on opening files or setting attributes. Otherwise the setup would use up the
    // count meant for the code under test.
    auto file = fs::open(path.string(), O_RDONLY);
    VERIFY(file.is_ok());
    VERIFY(fs::set_xattr(file.value(), name, value).is_ok());
}

std::optional<std::string> get_xattr(stdfs::path const& path, std::string const& name)
{
    auto file = fs::open(path.string(), O_RDONLY);
    VERIFY(file.is_ok());
    auto value = fs::get_xattr(file.value(), name);
    // A failed read becomes nullopt, so an absent attribute and an unreadable one look alike to
    // the caller. An attribute that is present but empty comes back as an empty string, which
    // keeps it apart from an absent one.
    if (value.is_error())
        return std::nullopt;
    return value.release_value();
}

// An access-control list in its extended-attribute form: owner, one named user, owning group,
// mask and others, each with the given permission bits.
std::string acl(unsigned owner, unsigned named_user, unsigned group, unsigned mask, unsigned other)
{
    std::string value;
    // Low byte first, whatever the host's own order: put32 writes 1234, which is 0x04d2, as the
    // bytes d2 04 00 00.
    auto put16 = [&](unsigned v) {
        value.push_back(static_cast<char>(v & 0xff));
        value.push_back(static_cast<char>(v >> 8 & 0xff));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xffff);
        put16(v >> 16);
    };
    // An entry takes 2 + 2 + 4 = 8 bytes, so the whole list is 4 + 5 * 8 = 44 bytes. The entries
    // that name nobody carry all ones as their id. Tests compare the list read back byte for byte,
    // so the order and these ids must stay exact.
    auto entry = [&](unsigned tag, unsigned perm, uint32_t id) {
        put16(tag);
        put16(perm);
        put32(id);
    };
    put32(2);
    entry(0x01, owner, 0xffffffff);
    entry(0x02, named_user, 1234);
    entry(0x04, group, 0xffffffff);
    entry(0x10, mask, 0xffffffff);
    entry(0x20, other, 0xffffffff);
    return value;
}

// Gives a test its own folder. m_temp must stay declared before m_folder, because members are
// initialised in declaration order and m_folder takes its path from m_temp.
class FilesTest : public testing::Test {
protected:
    // Names in the folder that are temporary files of atomic writes.
    std::vector<std::string> temporaries(stdfs::path const& folder) const
    {
        std::vector<std::string> names;
        // Looks only at the folder's direct entries, and the order of the names is unspecified.
        // Tests that compare the result expect an empty list or a single name, so they do not
        // depend on that order.
        for (auto const& entry : stdfs::directory_iterator(folder)) {
            auto const name = entry.path().filename().string();
            if (name.starts_with(".tessary-"))
                names.push_back(name);
        }
        return names;
    }
    std::vector<std::string> temporaries() const { return temporaries(m_folder); }

    TempFolder m_temp { "lumora-files" };
    stdfs::path const m_folder = m_temp.path();
};

TEST_F(FilesTest, AtomicWritePublishesTheBytes)
{
    struct Case {
        std::string name;
        std::optional<std::string> before;
        Replace replace;
        std::optional<uint32_t> mode;
        mode_t expected_mode;
    };
    Case const cases[] = {
        { "new file", std::nullopt, Replace::No, std::nullopt, 0600 },
        { "new file with a mode", std::nullopt, Replace::No, 0640, 0640 },
        { "replace an existing file", "old", Replace::Yes, std::nullopt, 0600 },
        { "replace with the old file's mode", "old", Replace::Yes, 0644, 0644 },
        { "replace where nothing exists yet", std::nullopt, Replace::Yes, std::nullopt, 0600 },
        { "empty bytes", "old", Replace::Yes, std::nullopt, 0600 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const path = m_folder / "doc.lumo";
        stdfs::remove(path);
        // The old file is set to 0644 so that the 0600 expected without an explicit mode proves
        // something: a replacement does not inherit the old file's mode. The caller has to pass
        // 0644 to keep it.
        if (c.before) {
            write_file(path, *c.before);
            stdfs::permissions(path, stdfs::perms(0644));
        }
        // The case's name selects the empty contents, so renaming that case would quietly turn it
        // into one more replacement with ordinary bytes.
        std::string const bytes = c.name == "empty bytes" ? "" : "{\"children\": []}\n";
        ASSERT_THAT(persistence::atomic_write(path, bytes, c.replace, c.mode), IsOk());
        EXPECT_EQ(read_file(path), bytes);
        EXPECT_EQ(permissions(path), c.expected_mode);
        EXPECT_THAT(temporaries(), IsEmpty());
    }
}

TEST_F(FilesTest, AtomicWriteToABareNameUsesTheCurrentFolder)
{
    auto const previous = stdfs::current_path();
    // The current folder belongs to the whole process. It is put back before the first assertion,
    // since a failing ASSERT returns at once and would leave later tests running in a folder about
    // to disappear.
    stdfs::current_path(m_folder);
    auto result = persistence::atomic_write("bare.txt", "text", Replace::No);
    stdfs::current_path(previous);
    ASSERT_THAT(result, IsOk());
    EXPECT_EQ(read_file(m_folder / "bare.txt"), "text");
    EXPECT_THAT(temporaries(), IsEmpty());
}

TEST_F(FilesTest, AtomicWriteRefusesDestinationsItMustNotTouch)
{
    write_file(m_folder / "target", "target");
    stdfs::create_symlink(m_folder / "target", m_folder / "link");
    stdfs::create_directory(m_folder / "folder");
    write_file(m_folder / "existing", "existing");
    struct Case {
        std::string name;
        stdfs::path path;
        Replace replace;
        std::string error;
    };
    // A link is refused with the same message whether or not replacing is allowed, so the kind of
    // the destination is judged before its mere existence. Only an ordinary file reaches
    // "Destination already exists". A missing parent folder is reported with the system's own text
    // and is not created.
    Case const cases[] = {
        { "file-system root", "/", Replace::Yes, "Output needs a directory" },
        { "empty path", "", Replace::Yes, "Output needs a directory" },
        { "link to a file, replacing", m_folder / "link", Replace::Yes, "Refusing to replace a symlink or non-file" },
        { "link to a file, not replacing", m_folder / "link", Replace::No,
            "Refusing to replace a symlink or non-file" },
        { "folder", m_folder / "folder", Replace::Yes, "Refusing to replace a symlink or non-file" },
        { "device", "/dev/null", Replace::Yes, "Refusing to replace a symlink or non-file" },
        { "existing file without replace", m_folder / "existing", Replace::No, "Destination already exists" },
        { "missing folder", m_folder / "missing" / "doc.lumo", Replace::Yes, system_text(ENOENT) },
        { "a file where the folder should be", m_folder / "existing" / "doc.lumo", Replace::No, system_text(ENOTDIR) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(persistence::atomic_write(c.path, "new", c.replace), FailsWith(c.error));
    }
    // The link must still be a link and its target unchanged, which rules out both replacing the
    // link and writing through it.
    EXPECT_EQ(stdfs::read_symlink(m_folder / "link"), m_folder / "target");
    EXPECT_EQ(read_file(m_folder / "target"), "target");
    EXPECT_EQ(read_file(m_folder / "existing"), "existing");
    EXPECT_FALSE(stdfs::exists(m_folder / "missing"));
    EXPECT_THAT(temporaries(), IsEmpty());
}

TEST_F(FilesTest, ReplacingKeepsExtendedAttributesAndAnAccessListThatFits)
{
    struct Case {
        std::string name;
        std::string list;
        mode_t old_mode;
        std::optional<uint32_t> mode;
        bool list_copied;
    };
    // Where a file has such a list, the group bits of its mode show the mask. A mask of 4
    // therefore needs 0640 and does not fit a new file made with 0600, so the list is dropped
    // rather than letting more users in. Passing 0640 makes room for the same list, and it is
    // copied.
    Case const cases[] = {
        { "list within the new file's 0600", acl(6, 4, 0, 0, 0), 0600, std::nullopt, true },
        { "list granting the group more than 0600", acl(6, 4, 4, 4, 0), 0640, std::nullopt, false },
        { "list granting others more than 0600", acl(6, 4, 0, 0, 4), 0604, std::nullopt, false },
        { "same list with the old file's mode", acl(6, 4, 4, 4, 0), 0640, 0640, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const path = m_folder / "doc.lumo";
        // Starting from a new file keeps the attributes and the list of the previous case from
        // leaking into this one.
        stdfs::remove(path);
        write_file(path, "old");
        // The mode comes before the list, because changing the mode of a file that already has a
        // list rewrites the list's mask, and the later comparison is byte for byte.
        stdfs::permissions(path, stdfs::perms(c.old_mode));
        set_xattr(path, "user.lumora.tag", "blue");
        set_xattr(path, "user.empty", "");
        // Linux lets only a privileged process set an attribute in the trusted namespace, so this
        // test needs such rights to run.
        set_xattr(path, "trusted.lumora", "t");
        set_xattr(path, "system.posix_acl_access", c.list);

        ASSERT_THAT(persistence::atomic_write(path, "new", Replace::Yes, c.mode), IsOk());
        EXPECT_EQ(read_file(path), "new");
        EXPECT_EQ(get_xattr(path, "user.lumora.tag"), "blue");
        EXPECT_EQ(get_xattr(path, "user.empty"), "");
        EXPECT_EQ(get_xattr(path, "trusted.lumora"), "t");
        if (c.list_copied) {
            EXPECT_EQ(get_xattr(path, "system.posix_acl_access"), c.list);
        } else {
            EXPECT_EQ(get_xattr(path, "system.posix_acl_access"), std::nullopt);
            EXPECT_EQ(permissions(path), 0600u);
        }
        EXPECT_THAT(temporaries(), IsEmpty());
    }
}

TEST_F(FilesTest, AttributesThatCannotBeSetArePassedOverOnlyForSecurityLabels)
{
    auto const path = m_folder / "doc.lumo";
    struct Case {
        std::string name;
        std::string attribute;
        std::optional<std::string> error;
    };
    // A refused trusted or security attribute is passed over and the write succeeds without it. A
    // refused user attribute is data the owner would lose, so the write fails and the old file
    // stays.
    Case const cases[] = {
        { "trusted attribute", "trusted.lumora", std::nullopt },
        { "security attribute", "security.lumora", std::nullopt },
        { "user attribute", "user.lumora", "Preserve file metadata: " + system_text(EPERM) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove(path);
        write_file(path, "old");
        set_xattr(path, c.attribute, "value");
        // Armed only after the test has set its own attribute, so the first counted call is the
        // one that copies the attribute to the new file.
        fs::testing::FailAt refuse(1, EPERM, fs::Op::SetXattr);
        auto result = persistence::atomic_write(path, "new", Replace::Yes);
        EXPECT_TRUE(refuse.fired());
        if (c.error) {
            EXPECT_THAT(result, FailsWith(*c.error));
            EXPECT_EQ(read_file(path), "old");
        } else {
            EXPECT_THAT(result, IsOk());
            EXPECT_EQ(read_file(path), "new");
            EXPECT_EQ(get_xattr(path, c.attribute), std::nullopt);
        }
        EXPECT_THAT(temporaries(), IsEmpty());
    }
}

TEST_F(FilesTest, PreserveMetadataReportsWhatFailed)
{
    write_file(m_folder / "old", "old");
    write_file(m_folder / "new", "new");
    auto target = fs::open((m_folder / "new").string(), O_RDONLY);
    ASSERT_THAT(target, IsOk());
    EXPECT_THAT(persistence::preserve_metadata(m_folder / "absent", *target),
        FailsWith("Preserve file metadata: " + system_text(ENOENT)));
    // The fault starts here so that the earlier check still meets a genuinely missing file. Both
    // failures carry the same prefix, and only the system text tells the causes apart.
    fs::testing::FailAt fail(1, EIO, fs::Op::ListXattrs);
    EXPECT_THAT(persistence::preserve_metadata(m_folder / "old", *target),
        FailsWith("Preserve file metadata: " + system_text(EIO)));
}

// Where a write is made to fail, and what the folder must hold afterwards.
enum class After { Old, New, Absent };

TEST_F(FilesTest, AFailedCallLeavesTheDestinationAsItWasAndNoTemporary)
{
    struct Case {
        std::string name;
        Replace replace;
        fs::Op op;
        size_t nth;
        int error;
        std::optional<std::string> message; // nothing: the write succeeds
        After after;
    };
    auto const eio = system_text(EIO);
    auto const enospc = system_text(ENOSPC);
    // The nth values follow the order of the steps. Opens are the temporary file, the old file for
    // its metadata, then the folder; flushes are the contents, the file again after its mode is
    // set, then the folder. Adding or moving a step shifts these numbers. From the rename or link
    // onwards an error no longer means that nothing changed: the caller gets a failure while the
    // new contents are already in place.
    Case const cases[] = {
        { "disk full creating the temporary", Replace::Yes, fs::Op::Open, 1, ENOSPC, enospc, After::Old },
        { "interrupted create is repeated", Replace::Yes, fs::Op::Open, 1, EINTR, std::nullopt, After::New },
        { "write error", Replace::Yes, fs::Op::Write, 1, EIO, eio, After::Old },
        { "disk full while writing", Replace::Yes, fs::Op::Write, 1, ENOSPC, enospc, After::Old },
        { "interrupted write is continued", Replace::Yes, fs::Op::Write, 1, EINTR, std::nullopt, After::New },
        { "mode cannot be set", Replace::Yes, fs::Op::Fchmod, 1, EIO, eio, After::Old },
        { "old file cannot be opened for its metadata", Replace::Yes, fs::Op::Open, 2, EIO,
            "Preserve file metadata: " + eio, After::Old },
        { "attributes cannot be read", Replace::Yes, fs::Op::GetXattr, 1, EIO, "Preserve file metadata: " + eio,
            After::Old },
        { "flush fails", Replace::Yes, fs::Op::Fsync, 1, EIO, eio, After::Old },
        { "flush after the mode fails", Replace::Yes, fs::Op::Fsync, 2, EIO, eio, After::Old },
        { "interrupted flush is not repeated", Replace::Yes, fs::Op::Fsync, 1, EINTR, system_text(EINTR), After::Old },
        { "rename fails", Replace::Yes, fs::Op::Rename, 1, EIO, eio, After::Old },
        { "folder cannot be opened after the rename", Replace::Yes, fs::Op::Open, 3, EIO, eio, After::New },
        { "folder flush fails after the rename", Replace::Yes, fs::Op::Fsync, 3, EIO, eio, After::New },
        { "disk full creating the link", Replace::No, fs::Op::Link, 1, ENOSPC,
            "Destination exists or could not be published: " + enospc, After::Absent },
        { "temporary name cannot be removed after the link", Replace::No, fs::Op::Unlink, 1, EIO, eio, After::New },
        { "folder flush fails after the link", Replace::No, fs::Op::Fsync, 3, EIO, eio, After::New },
    };
    auto const path = m_folder / "doc.lumo";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove(path);
        if (c.replace == Replace::Yes) {
            write_file(path, "old");
            set_xattr(path, "user.lumora", "kept");
        }
        // Built after the old file and its attribute are ready, because set_xattr opens the file
        // through fs as well and would shift the count of opens.
        fs::testing::FailAt fail(c.nth, c.error, c.op);
        auto result = persistence::atomic_write(path, "new", c.replace, 0600);
        // Without this check, a case whose numbered call is never reached would pass as a plain
        // successful write.
        EXPECT_TRUE(fail.fired());
        if (c.message)
            EXPECT_THAT(result, FailsWith(*c.message));
        else
            EXPECT_THAT(result, IsOk());
        switch (c.after) {
        case After::Old:
            EXPECT_EQ(read_file(path), "old");
            break;
        case After::New:
            EXPECT_EQ(read_file(path), "new");
            break;
        case After::Absent:
            EXPECT_FALSE(stdfs::exists(path));
            break;
        }
        // This holds even where the first removal of the temporary name fails after the link, so
        // the removal has to be tried a second time.
        EXPECT_THAT(temporaries(), IsEmpty());
    }
}

TEST_F(FilesTest, EveryFailingCallIsReportedAndCleanedUp)
{
    auto const path = m_folder / "doc.lumo";
    auto prepare = [&](Replace replace) {
        stdfs::remove(path);
        if (replace == Replace::Yes) {
            write_file(path, "old");
            set_xattr(path, "user.lumora", "kept");
        }
    };
    for (auto const replace : { Replace::Yes, Replace::No }) {
        prepare(replace);
        size_t calls = 0;
        {
            // A successful run is counted first to learn how many calls there are to fail. The
            // counter lives in a scope of its own, so it is gone before the faults are armed. With
            // 20 counted calls, the loops below would make 3 * 20 = 60 runs for this replace mode.
            fs::testing::CountCalls count;
            ASSERT_THAT(persistence::atomic_write(path, "new", replace, 0600), IsOk());
            calls = count.count();
        }
        for (auto const error : { EIO, ENOSPC, EINTR }) {
            for (size_t nth = 1; nth <= calls; ++nth) {
                SCOPED_TRACE(fmt::format("replace {}, {} at call {}", replace == Replace::Yes, error, nth));
                prepare(replace);
                fs::testing::FailAt fail(nth, error);
                auto result = persistence::atomic_write(path, "new", replace, 0600);
                auto const contents = stdfs::exists(path) ? std::optional(read_file(path)) : std::nullopt;
                // Either outcome is allowed, since some failures are retried or passed over. An
                // error must end with the injected cause and leave the new contents or the
                // untouched starting state, never a mixture. A success must have published the new
                // contents.
                if (result.is_error()) {
                    EXPECT_THAT(result.error().full_text(), testing::EndsWith(system_text(error)));
                    EXPECT_THAT(contents,
                        testing::AnyOf(std::optional<std::string>("new"),
                            replace == Replace::Yes ? std::optional<std::string>("old") : std::nullopt));
                } else {
                    EXPECT_EQ(contents, "new");
                }
                EXPECT_THAT(temporaries(), IsEmpty());
            }
        }
    }
}

TEST_F(FilesTest, ADestinationThatAppearsBeforeTheLinkIsNotReplaced)
{
    // The first look at the destination fails, as if nothing were there yet; the file that is
    // there must survive the publication.
    auto const path = m_folder / "doc.lumo";
    write_file(path, "someone else's");
    // The early check would answer "Destination already exists". The EEXIST text expected below
    // shows that the refusal comes from the link call itself, which cannot overwrite a name that
    // is already taken.
    fs::testing::FailAt fail(1, EIO, fs::Op::Lstat);
    EXPECT_THAT(persistence::atomic_write(path, "new", Replace::No),
        FailsWith("Destination exists or could not be published: " + system_text(EEXIST)));
    EXPECT_EQ(read_file(path), "someone else's");
    EXPECT_THAT(temporaries(), IsEmpty());
}

TEST_F(FilesTest, TemporaryNamesCarryProcessTimeAndCounter)
{
    // With every removal failing, the temporary name survives and can be read.
    auto const path = m_folder / "doc.lumo";
    persistence::testing::FixedClock clock(1'700'000'000, 42);
    // The counter is shared by the whole process and earlier writes have moved it, so the test
    // compares with its present value. The name carries the value from before the increment.
    auto const counter = persistence::TEMP_COUNTER.load();
    {
        // The fault has to persist, because a single failed removal is followed by another attempt
        // that would delete the name this test wants to read.
        fs::testing::FailAt fail(1, EIO, fs::Op::Unlink, fs::testing::Repeat::Persist);
        EXPECT_THAT(persistence::atomic_write(path, "new", Replace::No), FailsWith(system_text(EIO)));
    }
    EXPECT_EQ(persistence::TEMP_COUNTER.load(), counter + 1);
    EXPECT_EQ(read_file(path), "new");
    // Seconds and nanoseconds are joined into one number: 1700000000 * 1000000000 + 42 gives
    // 1700000000000000042.
    EXPECT_THAT(temporaries(), ElementsAre(fmt::format(".tessary-{}-1700000000000000042-{}.tmp", getpid(), counter)));
    EXPECT_EQ(permissions(m_folder / temporaries().front()), 0600u);
}

TEST_F(FilesTest, AClockBeforeTheEpochFailsTheWrite)
{
    auto const path = m_folder / "doc.lumo";
    write_file(path, "old");
    // One second before the epoch has no unsigned form for the temporary name, so the write must
    // stop before it touches the destination.
    persistence::testing::FixedClock clock(-1, 0);
    EXPECT_THAT(persistence::atomic_write(path, "new", Replace::Yes), FailsWith("System clock is set before 1970"));
    EXPECT_EQ(read_file(path), "old");
    EXPECT_THAT(temporaries(), IsEmpty());
}

// The content of version i: long enough that a kill often lands inside the write.
std::string version_text(unsigned i)
{
    // The first line names the version, so a reader can rebuild the exact text it should have
    // found. Version 27 is "27", a line break and 262144 + 27 = 262171 letters b. Neighbouring
    // versions differ in letter and nearly always in length, so a cut or mixed file does not
    // match.
    return fmt::format("{}\n", i) + std::string(256 * 1024 + i % 977, static_cast<char>('a' + i % 26));
}

TEST_F(FilesTest, AKilledWriterLeavesOneOfTheWrittenVersions)
{
    auto const path = m_folder / "doc.lumo";
    // Version 0 is in place before the first writer starts, so a kill that comes before any
    // publication still finds a complete file.
    ASSERT_THAT(persistence::atomic_write(path, version_text(0), Replace::No), IsOk());
    std::mt19937 random(20'240'611);
    for (unsigned round = 0; round < 50; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        pid_t const child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // With the read end held by the parent alone, a writer whose parent has died fails at
            // its next mark instead of looping for ever.
            close(progress[0]);
            for (unsigned i = 1;; ++i) {
                // The child leaves through _exit, so it does not run the exit handlers or flush
                // the buffers it inherited from the test process.
                if (persistence::atomic_write(path, version_text(round * 1000 + i), Replace::Yes).is_error())
                    _exit(1);
                if (write(progress[1], "+", 1) != 1)
                    _exit(1);
            }
        }
        // The parent gives up its write end so that a child dying early makes the read below
        // return 0 and fail the test, rather than block for ever.
        close(progress[1]);
        // Let the writer finish a few versions, then kill it somewhere in the next one.
        unsigned const finished = random() % 3;
        char mark;
        for (unsigned i = 0; i < finished; ++i)
            ASSERT_EQ(read(progress[0], &mark, 1), 1);
        // The volatile variable keeps the compiler from removing the loop, whose random length
        // spreads the kill over different points of the write.
        volatile unsigned sink = 0;
        for (unsigned spin = random() % 2'000'000; spin > 0; --spin)
            sink = sink + 1;
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(progress[0]);
        // A writer that met an error would have exited with status 1, so only a death by signal
        // shows that the kill ended a working writer.
        ASSERT_TRUE(WIFSIGNALED(status));

        auto const contents = read_file(path);
        // Without a line break find returns npos, and the minimum brings it back to the end of the
        // text. An empty file gives a length of 0, which from_chars rejects.
        auto const line_end = std::min(contents.find('\n'), contents.size());
        unsigned number = 0;
        auto const parsed = std::from_chars(contents.data(), contents.data() + line_end, number);
        ASSERT_TRUE(parsed.ec == std::errc() && parsed.ptr == contents.data() + line_end)
            << "not a written version: " << contents.substr(0, 40);
        EXPECT_EQ(contents, version_text(number));
        // Round 3 writes versions 3001, 3002 and so on. A kill before 3001 is published leaves an
        // earlier one such as 2002, and 2002 / 1000 = 2 is within the bound.
        EXPECT_TRUE(number == 0 || number / 1000 <= round);
        // A writer killed between creating its temporary file and publishing it leaves that file.
        for (auto const& name : temporaries())
            stdfs::remove(m_folder / name);
    }
}

// Gives HOME a folder made for the test, because the owner of a private folder is compared with
// the owner of HOME. The variable is set while the fixture is constructed; SetUp creates the
// folder itself afterwards.
class PrivateFolderTest : public FilesTest {
protected:
    void SetUp() override { stdfs::create_directory(m_folder / "home"); }

    // Points HOME at a folder owned by another user.
    void home_owned_by_someone_else()
    {
        // Only a privileged process may give a folder away. Any other user points HOME at the root
        // folder instead, which normally belongs to someone else.
        if (getuid() == 0) {
            VERIFY(::chown((m_folder / "home").c_str(), 65534, 65534) == 0);
        } else {
            setenv("HOME", "/", 1);
        }
    }

    std::string refusal(stdfs::path const& path) const
    {
        return fmt::format("{} must be a user-owned directory with mode 0700", path.string());
    }

    ScopedEnv m_home { "HOME", (m_folder / "home").string() };
};

TEST_F(PrivateFolderTest, CreatesAFolderWithMode0700)
{
    auto const path = m_folder / ".tessary";
    ASSERT_THAT(persistence::private_dir(path), IsOk());
    EXPECT_TRUE(stdfs::is_directory(path));
    EXPECT_EQ(permissions(path), 0700u);
    // The second call meets the folder made by the first and must accept it, so callers can ask
    // for the folder each time they need it.
    EXPECT_THAT(persistence::private_dir(path), IsOk());
    EXPECT_THAT(persistence::check_private(path), IsOk());
}

TEST_F(PrivateFolderTest, AFolderMadeByAnotherProcessMeanwhileIsChecked)
{
    auto const path = m_folder / ".tessary";
    ASSERT_TRUE(stdfs::create_directory(path));
    stdfs::permissions(path, stdfs::perms(0700));
    // The first look reports no folder, as if another process made it just after; the mkdir
    // then meets the folder and the check takes over.
    fs::testing::FailAt missing(1, ENOENT, fs::Op::Stat);
    EXPECT_THAT(persistence::private_dir(path), IsOk());
    // The folder already exists, so the call would succeed without the fault too. This check
    // proves that the path through mkdir was taken.
    EXPECT_TRUE(missing.fired());
}

TEST_F(PrivateFolderTest, RefusesFoldersThatAreNotPrivate)
{
    auto const loose = m_folder / "loose";
    stdfs::create_directory(loose);
    // The modes are set explicitly because the process's umask affects what create_directory
    // gives.
    stdfs::permissions(loose, stdfs::perms(0755));
    auto const group_readable = m_folder / "group";
    stdfs::create_directory(group_readable);
    stdfs::permissions(group_readable, stdfs::perms(0740));
    auto const real = m_folder / "real";
    stdfs::create_directory(real);
    stdfs::permissions(real, stdfs::perms(0700));
    // The link leads to a folder that would pass by itself, so its refusal shows that the link is
    // examined and not followed.
    auto const link = m_folder / "link";
    stdfs::create_directory_symlink(real, link);
    auto const file = m_folder / "file";
    write_file(file, "");
    stdfs::permissions(file, stdfs::perms(0600));

    struct Case {
        std::string name;
        stdfs::path path;
    };
    Case const cases[] = {
        { "mode 0755", loose },
        { "group may read", group_readable },
        { "a link to a private folder", link },
        { "a file", file },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(persistence::private_dir(c.path), FailsWith(refusal(c.path)));
        EXPECT_THAT(persistence::check_private(c.path), FailsWith(refusal(c.path)));
    }
    // Never repaired.
    EXPECT_EQ(permissions(loose), 0755u);
    EXPECT_TRUE(stdfs::is_symlink(link));
}

TEST_F(PrivateFolderTest, RefusesAFolderOwnedBySomeoneOtherThanTheHomeOwner)
{
    auto const path = m_folder / ".tessary";
    ASSERT_THAT(persistence::private_dir(path), IsOk());
    // The folder itself is unchanged and was accepted a moment ago. Only the owner of HOME differs
    // now, which shows that the comparison is made anew on each call.
    home_owned_by_someone_else();
    EXPECT_THAT(persistence::check_private(path), FailsWith(refusal(path)));
    EXPECT_THAT(persistence::private_dir(path), FailsWith(refusal(path)));
}

TEST_F(PrivateFolderTest, ReportsWhatCannotBeExamined)
{
    auto const path = m_folder / ".tessary";
    // Only the last folder of a path may be created, so a missing parent is an error and stays
    // missing.
    EXPECT_THAT(persistence::private_dir(m_folder / "missing" / "state"), FailsWith(system_text(ENOENT)));
    EXPECT_FALSE(stdfs::exists(m_folder / "missing"));
    EXPECT_THAT(persistence::check_private(path), FailsWith(system_text(ENOENT)));

    setenv("HOME", (m_folder / "no-home").c_str(), 1);
    EXPECT_THAT(persistence::private_dir(path), FailsWith(system_text(ENOENT)));
    unsetenv("HOME");
    EXPECT_THAT(persistence::check_private(path), FailsWith("HOME unavailable"));
}

TEST(Digests, NameBytesAndPaths)
{
    // Pinned results, because a changed digest would no longer match ones computed earlier. The
    // test of current_hash expects the same 64 digits for a file holding these three bytes.
    EXPECT_EQ(persistence::digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(
        persistence::document_id("/a/b.lumo"), "94a104fa14c785e1a20832163e17cf8d94ca66b559bced54ca036b80a7450f96");
}

TEST_F(FilesTest, CurrentHashDescribesTheFileOnDisk)
{
    auto const small = m_folder / "small";
    write_file(small, "abc");
    auto const limit = m_folder / "limit";
    write_file(limit, "");
    // Growing the file fills it with zero bytes without writing 32 MiB through the test. The limit
    // is 32 * 1024 * 1024 = 33554432 and is still hashed; one byte more switches to a text made of
    // size and modification time.
    stdfs::resize_file(limit, 33'554'432);
    auto const over = m_folder / "over";
    write_file(over, "");
    stdfs::resize_file(over, 33'554'433);
    // The first entry is the access time and the second the modification time. They differ so that
    // using the wrong one would show, and the 999999999 nanoseconds show that the seconds are cut
    // off, not rounded up.
    timespec const times[2] = { { 1'600'000'000, 0 }, { 1'700'000'123, 999'999'999 } };
    ASSERT_EQ(utimensat(AT_FDCWD, over.c_str(), times, 0), 0);

    struct Case {
        std::string name;
        stdfs::path path;
        std::optional<std::string> expected;
    };
    Case const cases[] = {
        { "missing", m_folder / "missing", std::nullopt },
        { "small file", small, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "exactly 32 MiB", limit, "83ee47245398adee79bd9c0a8bc57b821e92aba10f5f9ade8a5d1fae4d8c4302" },
        { "one byte more", over, "oversize:33554433:1700000123" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto hash = persistence::current_hash(c.path);
        ASSERT_THAT(hash, IsOk());
        EXPECT_EQ(*hash, c.expected);
    }
}

TEST_F(FilesTest, CurrentHashRefusesLinksAndOtherNonFiles)
{
    write_file(m_folder / "target", "abc");
    stdfs::create_symlink(m_folder / "target", m_folder / "link");
    stdfs::create_directory(m_folder / "folder");
    for (auto const& path : { m_folder / "link", m_folder / "folder" }) {
        SCOPED_TRACE(path.string());
        EXPECT_THAT(persistence::current_hash(path), FailsWith("Source path became a symlink or non-file"));
    }
    // A missing file is a normal answer of nullopt, but a failed look at the file is an error, so
    // callers cannot mistake an unreadable disk for a deleted file.
    fs::testing::FailAt fail(1, EIO, fs::Op::Lstat);
    EXPECT_THAT(persistence::current_hash(m_folder / "target"), FailsWith(system_text(EIO)));
}

// The file's change time in nanoseconds.
int64_t changed_ns(stdfs::path const& path)
{
    struct stat status { };
    VERIFY(::stat(path.c_str(), &status) == 0);
    return int64_t(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec;
}

// Rewrites the file with `bytes` until its change time moves on from `before`: two writes within
// one tick of the file system's clock share one.
void rewrite_after(stdfs::path const& path, std::string_view bytes, int64_t before)
{
    // Waits 5 ms before each rewrite and gives up after 400 attempts, about two seconds of sleep
    // in total.
    for (int attempt = 0; attempt < 400 && changed_ns(path) == before; ++attempt) {
        ::usleep(5'000);
        write_file(path, bytes);
    }
    VERIFY(changed_ns(path) != before);
}

TEST_F(FilesTest, KeptDiskHashesFollowEveryChangeOfTheFile)
{
    auto const abc = persistence::digest("abc");
    struct Case {
        std::string_view name;
        void (*change)(stdfs::path const& folder, stdfs::path const& file);
        std::optional<std::string> expected;
    };
    // Each change leaves a different trace: a new change time at the same size, a new size,
    // another file under the same name, or no file at all. The rewrite at equal size has to wait
    // for the clock to tick, since nothing else would give it away.
    Case const cases[] = {
        { "unchanged", [](stdfs::path const&, stdfs::path const&) {}, abc },
        { "rewritten at the same size",
            [](stdfs::path const&, stdfs::path const& file) { rewrite_after(file, "abd", changed_ns(file)); },
            persistence::digest("abd") },
        { "grown", [](stdfs::path const&, stdfs::path const& file) { write_file(file, "abcd"); },
            persistence::digest("abcd") },
        { "replaced by a rename",
            [](stdfs::path const& folder, stdfs::path const& file) {
                write_file(folder / "other", "xyz");
                stdfs::rename(folder / "other", file);
            },
            persistence::digest("xyz") },
        { "removed", [](stdfs::path const&, stdfs::path const& file) { stdfs::remove(file); }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const file = m_folder / "kept";
        write_file(file, "abc");
        persistence::DiskHashes hashes;
        {
            // Long after the file's last change, as the digest is taken again and again.
            persistence::testing::FixedClock later(::time(nullptr) + 60, 0);
            ASSERT_EQ(hashes.current(file).value(), abc);
            c.change(m_folder, file);
            // Counting starts after the first lookup, so the unchanged case must answer from the
            // kept digest without opening the file.
            fs::testing::CountCalls opens(fs::Op::Open);
            EXPECT_EQ(hashes.current(file).value(), c.expected);
            if (c.expected == abc) {
                EXPECT_EQ(opens.count(), 0u);
            }
        }
        stdfs::remove(file);
    }
}

TEST_F(FilesTest, AFileChangedJustNowIsReadAgain)
{
    auto const file = m_folder / "recent";
    write_file(file, "abc");
    persistence::DiskHashes hashes;
    // The clock stands at about the time of the write. A second write within the same tick could
    // leave size and change time as they were, so the kept digest is not relied on yet and the
    // file is opened once more.
    persistence::testing::FixedClock now(::time(nullptr), 0);
    ASSERT_EQ(hashes.current(file).value(), persistence::digest("abc"));
    fs::testing::CountCalls opens(fs::Op::Open);
    EXPECT_EQ(hashes.current(file).value(), persistence::digest("abc"));
    EXPECT_EQ(opens.count(), 1u);
    // What a caller may not ask of current_hash, a holder may not either.
    stdfs::remove(file);
    stdfs::create_directory(file);
    EXPECT_THAT(hashes.current(file), FailsWith("Source path became a symlink or non-file"));
}

persistence::HistoryStack stack_of(std::vector<size_t> sizes)
{
    persistence::HistoryStack stack;
    // A size of 0 is raised to 1, so no text is empty. The letters follow the position, which
    // makes neighbouring texts differ.
    for (size_t i = 0; i < sizes.size(); ++i)
        stack.push_back(
            std::make_shared<std::string const>(std::max<size_t>(sizes[i], 1), static_cast<char>('a' + i % 26)));
    return stack;
}

TEST(TrimHistory, KeepsTheNewestTextsWithinTheLimits)
{
    constexpr size_t mib = 1024 * 1024;
    struct Case {
        std::string name;
        std::vector<size_t> sizes;
        size_t kept; // the newest `kept` texts remain
    };
    // Two limits apply, 96 texts and 32 MiB in total, and the oldest go first. Sizes of 8, 8, 16
    // and 16 MiB add up to 48; dropping one text leaves 40, dropping the next leaves 32, which
    // fits, so two remain. A newest text that is too large by itself leaves nothing.
    Case const cases[] = {
        { "empty", {}, 0 },
        { "96 small texts", std::vector<size_t>(96, 10), 96 },
        { "97 small texts", std::vector<size_t>(97, 10), 96 },
        { "exactly 32 MiB", { 16 * mib, 16 * mib }, 2 },
        { "one byte over 32 MiB", { 1, 16 * mib, 16 * mib }, 2 },
        { "over 32 MiB by more than the oldest text", { 8 * mib, 8 * mib, 16 * mib, 16 * mib }, 2 },
        { "newest text alone over 32 MiB", { 10, 32 * mib + 1 }, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto stack = stack_of(c.sizes);
        // Taken before the trimming, which changes the stack in place.
        auto const expected = persistence::HistoryStack(stack.end() - static_cast<std::ptrdiff_t>(c.kept), stack.end());
        persistence::trim_history(stack);
        EXPECT_EQ(stack, expected);
    }
}

}

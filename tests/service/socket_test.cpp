/*
 * Tests binding a listening Unix socket, deriving a default socket path and making one client
 * call, all with real sockets and files in a temporary folder. The bind tests lay out folders,
 * links, locks or a competing socket first, then check the exact error text or the state left on
 * disk. A listener owns its lock and socket file, so the inner blocks decide when both are given
 * up. The call test plays the server itself with canned bytes, which lets it send replies that are
 * malformed on purpose.
 */
#include "foundation/crypto.h"
#include "service/client.h"
#include "service/socket.h"
#include "service/wire.h"
#include "service_fixture.h"

#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace service_test;
using test_files::ScopedEnv;
using test_files::TempFolder;

class SocketFolder : public testing::Test {
protected:
    // Only builds the path. The folder does not exist until bind or the test makes it.
    std::string socket_in(std::string const& name) const { return (m_temp.path() / name / "service.sock").string(); }

    TempFolder m_temp { "lumora-socket" };
};

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type bits but keeps setuid, setgid and sticky, so a stray one of those also fails the
// comparison.
mode_t mode_of(std::string const& path)
{
    struct stat status { };
    VERIFY(::lstat(path.c_str(), &status) == 0);
    return status.st_mode & 07777;
}

TEST_F(SocketFolder, BindMakesAPrivateFolderAndSocket)
{
    auto const path = socket_in("s");
    {
        // Named so that it lives to the end of the block; a temporary would give up the lock
        // before the second bind is tried.
        auto const listener = service::bind(path);
        ASSERT_THAT(listener, IsOk());
        EXPECT_EQ(mode_of((m_temp.path() / "s").string()), 0700u);
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_TRUE(std::filesystem::is_regular_file(m_temp.path() / "s" / "service.lock"));
        // The lock keeps a second listener out even without a socket file.
        std::filesystem::remove(path);
        EXPECT_THAT(service::bind(path),
            FailsWith("Another local document service already owns this socket directory: Resource temporarily "
                      "unavailable"));
    }
    // Dropping the listener removed the socket and released the lock.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_THAT(service::bind(path), IsOk());
}

TEST_F(SocketFolder, BindRefusesFoldersAndFilesItMustNotTake)
{
    std::filesystem::create_directory(m_temp.path() / "open");
    // Set explicitly because the mode from create_directory depends on the umask. 0750 lets the
    // group in, which is enough for a refusal.
    std::filesystem::permissions(m_temp.path() / "open", std::filesystem::perms(0750));
    std::filesystem::create_directory(m_temp.path() / "private");
    std::filesystem::permissions(m_temp.path() / "private", std::filesystem::perms(0700));
    // The target has mode 0700 and would pass by itself, so the refusal can only come from the
    // link.
    std::filesystem::create_directory_symlink(m_temp.path() / "private", m_temp.path() / "link");
    std::filesystem::create_directory(m_temp.path() / "file");
    std::filesystem::permissions(m_temp.path() / "file", std::filesystem::perms(0700));
    m_temp.write("file/service.sock", "keep me");
    std::filesystem::create_directory(m_temp.path() / "lock");
    std::filesystem::permissions(m_temp.path() / "lock", std::filesystem::perms(0700));
    std::filesystem::create_directory(m_temp.path() / "lock" / "service.lock");

    struct Case {
        std::string name;
        std::string path;
        std::string error;
    };
    // Fills the path to exactly 104 bytes: with a temp path of 30 bytes, 73 letters plus the
    // slash. The subtraction is unsigned, so the temp path must stay shorter than 104 bytes.
    auto const long_path = (m_temp.path() / std::string(104 - m_temp.path().string().size() - 1, 'x')).string();
    Case const cases[] = {
        { "a folder others may enter", socket_in("open"), "Socket directory must belong to this user with mode 0700" },
        { "a link to a private folder", socket_in("link"), "Socket directory must be a real directory" },
        { "a regular file at the socket path", socket_in("file"),
            "Refusing to replace a non-socket or foreign socket" },
        { "a lock that is not a file", socket_in("lock"), "Invalid service lock file" },
        { "a path of 104 bytes", long_path,
            "The socket path is 104 bytes long, and the limit is 103. Choose a shorter --socket path" },
        { "a missing parent folder two levels up", (m_temp.path() / "a" / "b" / "service.sock").string(),
            "No such file or directory" },
        { "the root folder", "/", "Socket requires a directory" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(service::bind(c.path), FailsWith(c.error));
    }
    // The refused bind must leave the user's file as it was.
    EXPECT_EQ(test_files::read_file(m_temp.path() / "file" / "service.sock"), "keep me");
    // Here the temp folder itself is the socket directory, and HOME is still untouched.
    EXPECT_THAT(service::bind(m_temp.path().string() + "/home-less"), IsOk());
    {
        ScopedEnv no_home("HOME", std::nullopt);
        // The folder is one bind would accept, so the missing HOME is the only reason left to
        // fail.
        EXPECT_THAT(service::bind(socket_in("private")), FailsWith("HOME unavailable"));
    }
}

TEST_F(SocketFolder, BindTakesPathsUpToTheLimitAndBareNames)
{
    auto const folder = m_temp.path() / "p";
    // One byte goes to the slash: a folder of 32 bytes leaves 70 letters, and 32 + 1 + 70 = 103.
    auto const name_bytes = 103 - folder.string().size() - 1;
    auto const exact = (folder / std::string(name_bytes, 'x')).string();
    ASSERT_EQ(exact.size(), 103u);
    EXPECT_THAT(service::bind(exact), IsOk());

    std::filesystem::create_directory(m_temp.path() / "cwd");
    std::filesystem::permissions(m_temp.path() / "cwd", std::filesystem::perms(0700));
    auto const previous = std::filesystem::current_path();
    // The current folder belongs to the whole process. The checks below are EXPECT, not ASSERT, so
    // a failure still reaches the line that restores it, and the listener is dropped before that,
    // while its bare name still resolves here.
    std::filesystem::current_path(m_temp.path() / "cwd");
    {
        auto const listener = service::bind("bare.sock");
        EXPECT_THAT(listener, IsOk());
        EXPECT_TRUE(std::filesystem::exists(m_temp.path() / "cwd" / "bare.sock"));
    }
    std::filesystem::current_path(previous);
}

TEST_F(SocketFolder, BindReplacesAStaleSocketButNotALiveOne)
{
    auto const path = socket_in("s");
    std::filesystem::create_directory(m_temp.path() / "s");
    // The raw bind below makes no folder, so the test does, with the mode service::bind demands;
    // otherwise the folder check would fail first.
    std::filesystem::permissions(m_temp.path() / "s", std::filesystem::perms(0700));
    // A socket that still listens but holds no lock, as a service of another kind would.
    int const live = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // copy adds no terminator; the zeroed struct and the spared last byte supply it.
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(live, reinterpret_cast<sockaddr const*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(live, 4), 0);
    EXPECT_THAT(service::bind(path), FailsWith("An existing service is active"));
    // A refusal must not unlink the socket of the running service. Closing the descriptor later
    // leaves the file too, which is what makes it stale.
    EXPECT_TRUE(std::filesystem::exists(path));
    // Closed, it is stale: the next bind replaces it.
    ::close(live);
    EXPECT_THAT(service::bind(path), IsOk());
}

TEST_F(SocketFolder, DefaultSocketDependsOnlyOnTheCanonicalRoots)
{
    std::filesystem::create_directories(m_temp.path() / "ws" / "out");
    std::filesystem::create_directory_symlink(m_temp.path() / "ws", m_temp.path() / "link");
    ScopedEnv tmpdir("TMPDIR", "/tmp/sockets");
    auto const plain = service::default_socket(m_temp.path() / "ws", m_temp.path() / "ws" / "out");
    // Both arguments go through the link, and "link/out/.." resolves back to "ws", so the paths
    // differ as text but name the same folders.
    auto const linked = service::default_socket(m_temp.path() / "link" / "out" / "..", m_temp.path() / "link" / "out");
    ASSERT_THAT(plain, IsOk());
    EXPECT_EQ(plain.value(), linked.value());
    // The hash covers both canonical roots joined by a colon; its first 16 hex digits name the
    // folder. This relies on the temp path itself being free of links.
    auto const digest
        = crypto::sha256_hex((m_temp.path() / "ws").string() + ":" + (m_temp.path() / "ws" / "out").string());
    EXPECT_EQ(plain.value(), std::filesystem::path("/tmp/sockets/tessary-" + digest.substr(0, 16)) / "service.sock");
    EXPECT_THAT(
        service::default_socket(m_temp.path() / "missing", m_temp.path()), FailsWith("No such file or directory"));

    // Without TMPDIR a private runtime folder is used, a shared one is not.
    ScopedEnv no_tmpdir("TMPDIR", std::nullopt);
    std::filesystem::create_directory(m_temp.path() / "run");
    std::filesystem::permissions(m_temp.path() / "run", std::filesystem::perms(0700));
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", (m_temp.path() / "run").string());
        // Two parent_path steps strip "service.sock" and the hashed folder, leaving the base
        // folder that was chosen.
        EXPECT_EQ(service::default_socket(m_temp.path() / "ws", m_temp.path()).value().parent_path().parent_path(),
            m_temp.path() / "run");
    }
    // With 0755 others can enter the runtime folder, so the choice falls back to /tmp.
    std::filesystem::permissions(m_temp.path() / "run", std::filesystem::perms(0755));
    ScopedEnv runtime("XDG_RUNTIME_DIR", (m_temp.path() / "run").string());
    EXPECT_EQ(service::default_socket(m_temp.path() / "ws", m_temp.path()).value().parent_path().parent_path(), "/tmp");
}

// A service that answers every connection with one fixed line (or closes without one).
class FixedReply {
public:
    // Binds and listens before the thread starts, so a client can connect as soon as the
    // constructor returns. The thread serves a single connection and ends.
    explicit FixedReply(std::string path, std::string line)
        : m_path(std::move(path))
    {
        m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        m_path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        VERIFY(::bind(m_socket, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) == 0);
        VERIFY(::listen(m_socket, 4) == 0);
        m_thread = std::thread([this, line] {
            int const connection = ::accept(m_socket, nullptr, nullptr);
            // One read of at most 256 bytes, whose content is ignored. An empty line sends
            // nothing, so the client sees only the end of the stream.
            char buffer[256];
            (void)::recv(connection, buffer, sizeof(buffer), 0);
            (void)::send(connection, line.data(), line.size(), MSG_NOSIGNAL);
            ::close(connection);
        });
    }
    ~FixedReply()
    {
        // Blocks until the thread has accepted a client, so a test must connect once to each
        // instance or it hangs here.
        m_thread.join();
        ::close(m_socket);
    }

private:
    std::string m_path;
    int m_socket { -1 };
    std::thread m_thread;
};

TEST_F(SocketFolder, CallReadsTheReplyEnvelope)
{
    std::filesystem::create_directory(m_temp.path() / "c");
    struct Case {
        std::string_view name;
        std::string line;
        // A value means the call must succeed with this JSON; nullopt means it must fail with the
        // error text. A missing result counts as null, while "ok" must be a real boolean.
        std::optional<std::string> result;
        std::string error;
    };
    Case const cases[] = {
        { "a result", "{\"ok\":true,\"result\":{\"a\":1}}\n", R"({"a":1})", "" },
        { "no result", "{\"ok\":true}\n", "null", "" },
        { "ok as text", "{\"ok\":\"true\",\"result\":1}\n", std::nullopt, "Local service failed" },
        { "an error", "{\"error\":\"Document not open; call open_document first\",\"ok\":false}\n", std::nullopt,
            "Document not open; call open_document first" },
        { "an error that is not text", "{\"error\":3,\"ok\":false}\n", std::nullopt, "Local service failed" },
        { "no reply", "", std::nullopt,
            "Malformed local service response: unexpected end of JSON input at line 1 column 1" },
        { "not UTF-8", "\"\xff\"\n", std::nullopt, "stream did not contain valid UTF-8" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const path = (m_temp.path() / "c" / "fixed.sock").string();
        // Closing a socket leaves its file behind, and binding to an existing path fails, so each
        // round clears the one before.
        std::filesystem::remove(path);
        FixedReply service(path, c.line);
        auto const reply = service::call(path, method("status"));
        if (c.result)
            EXPECT_EQ(reply.value(), parse(*c.result));
        else
            EXPECT_THAT(reply, FailsWith(c.error));
    }
    auto const nowhere = (m_temp.path() / "c" / "none.sock").string();
    EXPECT_THAT(service::call(nowhere, method("status")),
        FailsWith(
            "No local document service at " + nowhere + "; start serve or the desktop app: No such file or directory"));
    // The padding alone fills the limit, so the JSON around it pushes the request over whatever
    // the limit is.
    auto const huge = json::Value::object({ { "pad", json::Value(std::string(service::MAX_REQUEST_BYTES, 'a')) } });
    auto const path = (m_temp.path() / "c" / "big.sock").string();
    FixedReply service(path, "");
    // The destructor still waits for a connection, so the test ends only if call connects even for
    // a request it refuses.
    EXPECT_THAT(service::call(path, huge), FailsWith("Request too large"));
}

}

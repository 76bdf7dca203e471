/*
 * Moves bytes over a UNIX-domain stream socket and builds the reply lines sent on it. Calls
 * interrupted by a signal are repeated, and partial sends continue with the remaining bytes.
 * send_within waits between rounds of send_now, while send_all relies on the socket's own blocking
 * and time-outs.
 */
#include "service/wire.h"

#include "foundation/json_writer.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

namespace service {

Result<fs::Fd> connect(std::string const& path)
{
    sockaddr_un address {};
    // At least one zero byte must remain after the path as its terminator: with 108 bytes of room,
    // 107 pass and 108 are refused.
    if (path.size() >= sizeof(address.sun_path))
        return Error::from_errno(ENAMETOOLONG);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    fs::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.is_open())
        return Error::from_errno(errno);
    for (;;) {
        if (::connect(socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof(address)) == 0)
            return socket;
        if (errno != EINTR)
            return Error::from_errno(errno);
    }
}

// The limits hold for each single recv or send, not for a whole line, and an expired one shows up
// as EAGAIN in read_line or send_all. Zero seconds means waiting without limit.
Result<void> set_timeouts(fs::Fd const& socket, std::chrono::seconds read, std::chrono::seconds write)
{
    for (auto const& [option, seconds] : { std::pair { SO_RCVTIMEO, read }, std::pair { SO_SNDTIMEO, write } }) {
        timeval const limit { .tv_sec = static_cast<time_t>(seconds.count()), .tv_usec = 0 };
        if (::setsockopt(socket.get(), SOL_SOCKET, option, &limit, sizeof(limit)) != 0)
            return Error::from_errno(errno);
    }
    return {};
}

// The line keeps its newline. A result without one means that the peer closed early or the limit
// was reached, and it may be empty, so the caller has to look at the last character. Bytes that
// arrive behind the newline in the same chunk are dropped, which suits one line per connection.
Result<std::string> read_line(fs::Fd const& socket, size_t limit)
{
    std::string line;
    std::array<char, 8192> buffer;
    while (line.size() < limit) {
        // With a limit of 10000, a full first read of 8192 bytes leaves at most 1808 for the next,
        // so the line cannot outgrow the limit.
        auto const wanted = std::min(buffer.size(), limit - line.size());
        auto const got = ::recv(socket.get(), buffer.data(), wanted, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno(errno);
        }
        if (got == 0)
            break;
        std::string_view const chunk(buffer.data(), static_cast<size_t>(got));
        if (auto const end = chunk.find('\n'); end != std::string_view::npos) {
            line.append(chunk.substr(0, end + 1));
            break;
        }
        line.append(chunk);
    }
    return line;
}

Result<void> send_all(fs::Fd const& socket, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error; otherwise SIGPIPE would by default
        // end the process.
        auto const sent = ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return {};
}

// Returns the unsent tail, empty when everything went out. It is a view into the caller's bytes,
// which must outlive it. A full socket buffer is no error here.
Result<std::string_view> send_now(fs::Fd const& socket, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto const sent = ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return Error::from_errno(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return bytes;
}

Result<void> send_within(fs::Fd const& socket, std::string_view bytes, std::chrono::milliseconds limit)
{
    for (;;) {
        bytes = TRY(send_now(socket, bytes));
        if (bytes.empty())
            return {};
        pollfd watched { socket.get(), POLLOUT, 0 };
        // The limit starts anew on each wait: with 5000 ms, a peer that makes room every 4 seconds
        // still gets the whole reply. A hang-up also wakes the poll, and the next send_now then
        // reports the error.
        int const ready = ::poll(&watched, 1, static_cast<int>(limit.count()));
        if (ready < 0 && errno != EINTR)
            return Error::from_errno(errno);
        if (ready == 0)
            return Error::from_errno(EAGAIN);
    }
}

std::string reply_line(Result<json::Value> const& outcome, json::KeptTexts& kept)
{
    if (outcome.is_error())
        return reply_line(outcome);
    // The envelope is written by hand so that the kept texts can supply the value. It must match
    // the other overload byte for byte, which debug builds verify.
    std::string line = "{\"ok\":true,\"result\":";
    kept.write(outcome.value(), line);
    line.append("}\n");
#ifndef NDEBUG
    VERIFY(line == reply_line(outcome));
#endif
    return line;
}

std::string reply_line(Result<json::Value> const& outcome)
{
    json::RecordWriter writer;
    if (outcome.is_ok()) {
        writer.field("ok", json::Value(true));
        writer.field("result", outcome.value());
    } else {
        writer.field("error", json::Value(outcome.error().full_text()));
        writer.field("ok", json::Value(false));
    }
    auto line = std::move(writer).finish();
    // The newline is what read_line stops at; a result of 3 goes out as {"ok":true,"result":3}
    // followed by it.
    line.push_back('\n');
    return line;
}

}

#include "service/request_line.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace service {

namespace {

// The first room a line's buffer gets beyond what it holds inline.
constexpr size_t k_first_room = 16'384;

using Clock = std::chrono::steady_clock;

// Waits until the socket has bytes to read (or has ended) or the time is up; false when it is.
Result<bool> wait_readable(fs::Fd const& socket, Clock::time_point until)
{
    for (;;) {
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd watched { socket.get(), POLLIN, 0 };
        int const ready = ::poll(&watched, 1, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno(errno);
        }
        if (ready > 0)
            return true;
    }
}

}

bool LineBudget::take(size_t bytes)
{
    size_t left = m_left.load();
    do {
        if (left < bytes)
            return false;
    } while (!m_left.compare_exchange_weak(left, left - bytes));
    return true;
}

void LineBudget::give_back(size_t bytes)
{
    m_left.fetch_add(bytes);
}

bool LineRoom::reserve(size_t bytes)
{
    size_t const needed = bytes > LINE_ALLOWANCE_BYTES ? bytes - LINE_ALLOWANCE_BYTES : 0;
    if (needed <= m_taken)
        return true;
    if (!m_budget.take(needed - m_taken))
        return false;
    m_taken = needed;
    return true;
}

Result<std::string> read_request_line(
    fs::Fd const& socket, size_t limit, LineDeadlines deadlines, LineRoom& room, std::string_view arrived)
{
    std::string line;
    // Appends a chunk read up to its line feed, within the line's room; true once the line ended.
    auto take = [&](std::string_view chunk) -> Result<bool> {
        auto const end = chunk.find('\n');
        if (end != std::string_view::npos)
            chunk = chunk.substr(0, end + 1);
        if (line.size() + chunk.size() > line.capacity()) {
            // The buffer grows into a new one of exactly the planned size, which the line's room
            // must cover first.
            size_t const planned
                = std::min(limit, std::max({ 2 * line.capacity(), k_first_room, line.size() + chunk.size() }));
            if (!room.reserve(planned))
                return Error(std::string(k_lines_budget_taken));
            std::string bigger;
            bigger.reserve(planned);
            bigger.append(line);
            line.swap(bigger);
        }
        line.append(chunk);
        return end != std::string_view::npos;
    };
    std::array<char, 8192> buffer;
    // Until the first byte the wait is for it; from then on the deadline is the whole line's.
    auto until = Clock::now() + (arrived.empty() ? deadlines.first_byte : deadlines.whole_line);
    bool begun = !arrived.empty();
    if (begun && TRY(take(arrived.substr(0, std::min(arrived.size(), limit)))))
        return line;
    while (line.size() < limit) {
        if (!TRY(wait_readable(socket, until)))
            return Error::from_errno(EAGAIN);
        auto const wanted = std::min(buffer.size(), limit - line.size());
        auto const got = ::recv(socket.get(), buffer.data(), wanted, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return Error::from_errno(errno);
        }
        if (got == 0)
            break;
        if (!begun) {
            begun = true;
            until = Clock::now() + deadlines.whole_line;
        }
        if (TRY(take(std::string_view(buffer.data(), static_cast<size_t>(got)))))
            break;
    }
    return line;
}

}

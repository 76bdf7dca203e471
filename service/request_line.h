// How the server reads the one request line of a connection, so that no client can hold the
// service by how it sends.
//
// A line has one deadline from its first byte: a client that sends a byte now and then keeps its
// connection, and with it a place among the service's connections, no longer than one that sends
// nothing. Before the first byte the connection waits as long again.
//
// The memory of all lines in flight is bounded together. Each line may grow to a small allowance
// of its own (bounded by the number of connections); beyond it the line takes its room from one
// budget shared by every connection, and keeps it until its request has been answered, since the
// request read from the line takes about as much. A line that finds the budget taken is refused
// at once, so many large requests at the same moment are turned away instead of exhausting the
// memory of the process.
#pragma once

#include "foundation/error.h"
#include "foundation/fs.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace service {

// The room every line has without taking from the shared budget.
inline constexpr size_t LINE_ALLOWANCE_BYTES = 65'536;
// The shared room of all lines beyond their allowance: 32 lines of the longest size at once.
inline constexpr size_t REQUEST_LINES_BUDGET_BYTES = 268'435'456;

// The answer to a line that finds the shared budget taken.
inline constexpr std::string_view k_lines_budget_taken
    = "The document service is reading too many large requests; try again shortly";

// The bytes left for lines beyond their allowance, shared by every connection.
class LineBudget {
public:
    explicit LineBudget(size_t bytes)
        : m_left(bytes)
    {
    }
    LineBudget(LineBudget const&) = delete;
    LineBudget& operator=(LineBudget const&) = delete;

    // Takes `bytes` from the budget; false, taking nothing, when fewer are left.
    bool take(size_t bytes);
    void give_back(size_t bytes);
    size_t left() const { return m_left.load(); }

private:
    std::atomic<size_t> m_left;
};

// The room one line holds: its allowance, and what it took from the budget, given back when the
// line's request has been answered and this is dropped.
class LineRoom {
public:
    explicit LineRoom(LineBudget& budget)
        : m_budget(budget)
    {
    }
    ~LineRoom() { m_budget.give_back(m_taken); }
    LineRoom(LineRoom const&) = delete;
    LineRoom& operator=(LineRoom const&) = delete;

    // Makes room for a line of `bytes`; false when the budget cannot give what is missing.
    bool reserve(size_t bytes);

private:
    LineBudget& m_budget;
    size_t m_taken { 0 };
};

struct LineDeadlines {
    // How long the connection waits for the first byte of the line.
    std::chrono::milliseconds first_byte;
    // How long the whole line may take from its first byte.
    std::chrono::milliseconds whole_line;
};

// Reads through an 8 KiB buffer up to and including the first line feed, or to the end of the
// stream, at most `limit` bytes; nothing after the line feed is kept. The line's buffer grows only
// within the room `room` can reserve: when it cannot, the answer is k_lines_budget_taken. A
// deadline that passes is the system's time-out error, as a time-out of the socket would give; an
// interrupted wait or read is repeated. `arrived` is what was already read off the socket (at most
// one buffer's worth, by the accept loop): the line begins with it, as with a first read that
// returned those bytes, and the deadline of the whole line runs from now when it is not empty.
Result<std::string> read_request_line(
    fs::Fd const& socket, size_t limit, LineDeadlines deadlines, LineRoom& room, std::string_view arrived = {});
}

// The wire of the local document service, shared by its clients and its server: one request
// line per connection, one reply line, both compact JSON ended by a line feed. Every socket is
// opened close-on-exec, and writes never raise SIGPIPE (a peer that hung up is an error, not the
// end of the process).
#pragma once

#include "foundation/error.h"
#include "foundation/fs.h"
#include "foundation/json.h"
#include "foundation/kept_texts.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace service {

// The longest request text a client sends (the line feed not counted), which is also the
// longest line the server accepts (the line feed counted).
inline constexpr size_t MAX_REQUEST_BYTES = 8'388'608;
// The longest reply line a client reads.
inline constexpr size_t MAX_REPLY_BYTES = 67'108'864;

// The text of bytes that are not valid UTF-8, on either side.
inline constexpr std::string_view k_invalid_utf8 = "stream did not contain valid UTF-8";

// Connects a close-on-exec UNIX-domain stream socket to `path`; the system's error on failure.
Result<fs::Fd> connect(std::string const& path);

// Read and write time-outs of a connection.
Result<void> set_timeouts(fs::Fd const& socket, std::chrono::seconds read, std::chrono::seconds write);

// Reads through an 8 KiB buffer up to and including the first line feed, or to the end of the
// stream, at most `limit` bytes; nothing after the line feed is kept. An interrupted read is
// repeated; a time-out is the system's error.
Result<std::string> read_line(fs::Fd const& socket, size_t limit);

// Writes all of `bytes` without raising SIGPIPE.
Result<void> send_all(fs::Fd const& socket, std::string_view bytes);

// Writes all of `bytes` without raising SIGPIPE, waiting at most `limit` each time the peer's
// buffer is full (as a write time-out of the socket would): a wait that runs out is the system's
// time-out error. An interrupted write or wait is repeated.
Result<void> send_within(fs::Fd const& socket, std::string_view bytes, std::chrono::milliseconds limit);

// Writes as much of `bytes` as the socket takes now, without waiting and without raising
// SIGPIPE: the bytes it could not take yet, or the system's error.
Result<std::string_view> send_now(fs::Fd const& socket, std::string_view bytes);

// The reply line of an outcome: {"ok":true,"result":R} or {"error":E,"ok":false}, E being the
// message and its causes joined by ": ", followed by a line feed.
std::string reply_line(Result<json::Value> const& outcome);
// The same line, a result's kept parts copied from their kept texts.
std::string reply_line(Result<json::Value> const& outcome, json::KeptTexts& kept);

}

// The session writer: the shell queues layout snapshots without waiting for the disk, and one
// writer thread writes the newest of them once 350 ms have passed without a new one.
//
// Crash safety of the session file: a write goes to a private temporary file in the same folder
// (created exclusively, mode 0600), which is synced before it is renamed over the session file;
// the folder is synced after the rename so that the rename itself survives a power loss. The
// session file is therefore always one complete layout, older or newer, and never truncated.
// Nothing here removes the session file; a failed write leaves it as it was.
#pragma once

#include "desktop/session.h"
#include "foundation/error.h"

#include <chrono>
#include <filesystem>
#include <memory>

namespace session {

// The quiet spell after the newest snapshot before it is written, and the pause after a failed
// background write.
inline constexpr std::chrono::milliseconds QUIET_PERIOD { 350 };
// How long a flush waits for the writer's answer.
inline constexpr std::chrono::seconds FLUSH_WAIT { 5 };

class Channel;

// A sending end of the writer's channel. Copies share the one writer; the channel closes when the
// last copy is gone, and the writer then makes one last attempt and ends.
class Store {
public:
    // Starts the writer thread (detached) for the session file at `path`; fails with "failed to
    // spawn thread" when the thread cannot start.
    static Result<Store> start(std::filesystem::path path);

    // Queues the snapshot and returns at once; fails with "sending on a closed channel" when the
    // writer has ended.
    Result<void> save(Session snapshot) const;
    // Makes the writer write its pending snapshot now and waits (at most 5 s) for the outcome:
    // the write error's text, "timed out waiting on channel", "sending on a closed channel" or
    // "channel is empty and sending half is closed".
    Result<void> flush() const;

private:
    class Sender;
    explicit Store(std::shared_ptr<Sender> sender)
        : m_sender(std::move(sender))
    {
    }
    std::shared_ptr<Sender> m_sender;
};

// Writes `snapshot` over the file at `path` atomically (see above). Exposed for the writer's
// tests.
Result<void> write_atomic(std::filesystem::path const& path, Session const& snapshot);

}

// The assistant's start-up configuration and the state the shell hands it. The assistant itself
// (conversations, the agent and the model server) comes later; until then this keeps what
// start-up and set-up give it, so that the shell's side is already in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

// What the agent is told about its model.
struct Model {
    std::string base_url;
    std::string model;
};

struct ChatConfig {
    std::string socket;
    std::filesystem::path root;
    std::filesystem::path exports;
    Model model;
    std::optional<std::vector<std::string>> agent_command;
    uint16_t port = 8080;
    // False when the app defaults name an endpoint: the application then runs no model server.
    bool managed = true;
};

// A window's agent folder: "lumora-chat-{pid}-{label}" in the temporary folder.
std::filesystem::path agent_dir(std::string const& label);

// The local model runtime's server on `port`, with the app defaults' endpoint and model in place
// of its own when they are given.
ChatConfig chat_config(std::string socket, std::filesystem::path root, std::filesystem::path exports,
    std::optional<std::vector<std::string>> agent_command, std::optional<std::string> const& endpoint,
    std::optional<std::string> const& model);

class Chats {
public:
    explicit Chats(ChatConfig config)
        : m_config(std::move(config))
    {
    }
    ChatConfig const& config() const { return m_config; }

    void use_sessions_dir(std::filesystem::path folder);
    // Set once; a later call changes nothing.
    void set_settings_file(std::filesystem::path file);
    std::optional<std::filesystem::path> sessions_dir() const;
    std::optional<std::filesystem::path> settings_file() const;

    // A window has closed: its conversation ends and its agent folder is removed with all its
    // contents (a missing folder, or one that cannot be removed, is no error). The stored
    // sessions stay. A label the assistant does not know finds nothing to remove.
    void close(std::string const& label);
    // The application ends: the local model servers stop and a model download is cancelled.
    // Conversations and agent processes end with the process.
    void shutdown();

private:
    ChatConfig m_config;
    mutable std::mutex m_lock;
    std::optional<std::filesystem::path> m_sessions_dir;
    std::optional<std::filesystem::path> m_settings_file;
};

}

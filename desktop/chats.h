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

private:
    ChatConfig m_config;
    mutable std::mutex m_lock;
    std::optional<std::filesystem::path> m_sessions_dir;
    std::optional<std::filesystem::path> m_settings_file;
};

}

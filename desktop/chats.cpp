#include "desktop/chats.h"

#include <fmt/format.h>
#include <system_error>
#include <unistd.h>

namespace desktop {

ChatConfig chat_config(std::string socket, std::filesystem::path root, std::filesystem::path exports,
    std::optional<std::vector<std::string>> agent_command, std::optional<std::string> const& endpoint,
    std::optional<std::string> const& model)
{
    ChatConfig config;
    config.socket = std::move(socket);
    config.root = std::move(root);
    config.exports = std::move(exports);
    config.model = Model { fmt::format("http://127.0.0.1:{}/v1", config.port), "default" };
    if (endpoint)
        config.model.base_url = *endpoint;
    if (model)
        config.model.model = *model;
    config.agent_command = std::move(agent_command);
    config.managed = !endpoint.has_value();
    return config;
}

std::filesystem::path agent_dir(std::string const& label)
{
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    if (error)
        folder = "/tmp";
    return folder / fmt::format("lumora-chat-{}-{}", ::getpid(), label);
}

void Chats::close(std::string const& label)
{
    // Only a plain name: the folder is removed with everything in it, so a label can never reach
    // outside the temporary folder.
    if (label.empty() || label == "." || label == ".." || label.find('/') != std::string::npos)
        return;
    std::error_code ignored;
    std::filesystem::remove_all(agent_dir(label), ignored);
}

void Chats::shutdown()
{
    // No model server or download runs yet: the chat panel that starts them comes with the
    // assistant, and stops them here.
}

void Chats::use_sessions_dir(std::filesystem::path folder)
{
    std::lock_guard lock(m_lock);
    m_sessions_dir = std::move(folder);
}

void Chats::set_settings_file(std::filesystem::path file)
{
    std::lock_guard lock(m_lock);
    if (!m_settings_file)
        m_settings_file = std::move(file);
}

std::optional<std::filesystem::path> Chats::sessions_dir() const
{
    std::lock_guard lock(m_lock);
    return m_sessions_dir;
}

std::optional<std::filesystem::path> Chats::settings_file() const
{
    std::lock_guard lock(m_lock);
    return m_settings_file;
}

}

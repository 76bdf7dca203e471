// What the service tests share: a private socket folder, a service served in process on a thread
// of the test with a handler the test controls, and raw clients that speak the wire directly.
#pragma once

#include "foundation/json.h"
#include "foundation/json_reader.h"
#include "service/client.h"
#include "service/server.h"
#include "service/socket.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace service_test {

inline json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

inline json::Value method(std::string_view name)
{
    return json::Value::object({ { "method", json::Value(name) } });
}

// Answers requests with a function the test gives; the replies that come again are those
// `repeats` names (none without it).
class FunctionHandler final : public service::RequestHandler {
public:
    using Function = std::function<Result<json::Value>(json::Value const&)>;
    using Repeats = std::function<bool(json::Value const&)>;
    explicit FunctionHandler(Function function, Repeats repeats = {})
        : m_function(std::move(function))
        , m_repeats(std::move(repeats))
    {
    }
    Result<json::Value> handle(json::Value const& request) override { return m_function(request); }
    bool repeats(json::Value const& request) override { return m_repeats && m_repeats(request); }

private:
    Function m_function;
    Repeats m_repeats;
};

// A service on a thread of the test, on "s/service.sock" in a fresh folder.
class InProcessService {
public:
    explicit InProcessService(FunctionHandler::Function function, FunctionHandler::Repeats repeats = {})
    {
        auto listener = service::bind(m_socket);
        VERIFY(listener.is_ok());
        m_thread
            = std::thread([this, function, repeats,
                              listener = std::make_shared<service::LocalListener>(listener.release_value())]() mutable {
                  m_result = std::make_unique<Result<void>>(service::serve(std::move(*listener),
                      std::make_unique<FunctionHandler>(function, repeats), service::ServeMode::InProcess));
                  listener.reset();
              });
    }
    ~InProcessService()
    {
        if (m_thread.joinable()) {
            (void)service::call(m_socket, method("shutdown"));
            m_thread.join();
        }
    }
    InProcessService(InProcessService const&) = delete;
    InProcessService& operator=(InProcessService const&) = delete;

    std::string const& socket() const { return m_socket; }
    // Waits until serve has returned; its result.
    Result<void> const& join()
    {
        m_thread.join();
        return *m_result;
    }

private:
    test_files::TempFolder m_temp { "lumora-service" };
    std::string const m_socket = (m_temp.path() / "s" / "service.sock").string();
    std::unique_ptr<Result<void>> m_result;
    std::thread m_thread;
};

// A raw connection to a socket: sends bytes as given and reads the whole reply.
inline int raw_connect(std::string const& path)
{
    int const socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    VERIFY(::connect(socket, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) == 0);
    return socket;
}

inline std::string read_to_end(int socket)
{
    std::string reply;
    char buffer[4096];
    for (;;) {
        auto const got = ::recv(socket, buffer, sizeof(buffer), 0);
        if (got <= 0)
            return reply;
        reply.append(buffer, static_cast<size_t>(got));
    }
}

// Sends `bytes`, closes the sending side and returns every byte of the reply.
inline std::string roundtrip(std::string const& path, std::string_view bytes)
{
    int const socket = raw_connect(path);
    for (size_t sent = 0; sent < bytes.size();) {
        auto const n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(socket, SHUT_WR);
    auto reply = read_to_end(socket);
    ::close(socket);
    return reply;
}

}

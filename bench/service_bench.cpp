// The "status" round trip through service::call (connect, one line, one reply, close) against a
// bare UNIX-socket echo that does the same exchange with nothing behind it, in one binary; and the
// same "status" line sent by the echo's own client, which reads the reply as bytes, so that the
// two differ only in what serves them. A "status" repeated with nothing between is answered from
// the worker's last reply without waking the worker; BM_StatusAfterRequestRoundTrip times a
// "status" that follows another request (untimed), which the worker answers. Each benchmark
// reports the p50 and p99 of its round trips in microseconds, and the binary ends with the ratios
// of the p50s.
#include "foundation/json.h"
#include "reporter.h"
#include "service/client.h"
#include "service/server.h"
#include "service/socket.h"
#include "workspace/workspace.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::filesystem::path bench_folder()
{
    static auto const folder = [] {
        std::string pattern = "/tmp/lumora-bench-XXXXXX";
        VERIFY(::mkdtemp(pattern.data()) != nullptr);
        std::filesystem::create_directory(std::filesystem::path(pattern) / "ws");
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// The service of an empty workspace, on a thread of this process for the benchmark's life.
std::string const& service_socket()
{
    static auto const path = [] {
        auto const socket = (bench_folder() / "s" / "service.sock").string();
        auto workspace = workspace::Workspace::create(bench_folder() / "ws", bench_folder() / "out");
        auto listener = service::bind(socket);
        VERIFY(workspace.is_ok() && listener.is_ok());
        std::thread([listener = std::make_shared<service::LocalListener>(listener.release_value()),
                        workspace = std::make_shared<workspace::Workspace>(workspace.release_value())] {
            (void)service::serve(std::move(*listener), std::move(*workspace), service::ServeMode::InProcess);
        }).detach();
        return socket;
    }();
    return path;
}

// The anchor: accept, read one line, write it back, close; no threads, no JSON.
std::string const& echo_socket()
{
    static auto const path = [] {
        auto const socket = (bench_folder() / "echo.sock").string();
        int const listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        socket.copy(address.sun_path, sizeof(address.sun_path) - 1);
        VERIFY(::bind(listening, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) == 0);
        VERIFY(::listen(listening, 1024) == 0);
        std::thread([listening] {
            for (;;) {
                int const connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
                std::string line;
                char buffer[8192];
                while (line.find('\n') == std::string::npos) {
                    auto const got = ::recv(connection, buffer, sizeof(buffer), 0);
                    if (got <= 0)
                        break;
                    line.append(buffer, static_cast<size_t>(got));
                }
                (void)::send(connection, line.data(), line.size(), MSG_NOSIGNAL);
                ::close(connection);
            }
        }).detach();
        return socket;
    }();
    return path;
}

void exchange_once(std::string const& path, std::string_view line)
{
    int const connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    VERIFY(::connect(connection, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) == 0);
    (void)::send(connection, line.data(), line.size(), MSG_NOSIGNAL);
    char buffer[8192];
    while (::recv(connection, buffer, sizeof(buffer), 0) > 0) { }
    ::close(connection);
}

constexpr std::string_view k_status_line = "{\"method\":\"status\"}\n";

void echo_once(std::string const& path)
{
    exchange_once(path, k_status_line);
}

// Round-trip times of every thread, gathered for the percentiles.
std::mutex g_mutex;
std::vector<double> g_times;
// The p50 of each benchmark run, by its name with its thread count.
std::map<std::string, double> g_p50s;

// Times `exchange` on each round, after `before` (not timed).
template<typename Exchange, typename Before> void measure(benchmark::State& state, Exchange exchange, Before before)
{
    std::vector<double> times;
    for (auto _ : state) {
        before();
        auto const began = std::chrono::steady_clock::now();
        exchange();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count());
    }
    {
        std::lock_guard lock(g_mutex);
        g_times.insert(g_times.end(), times.begin(), times.end());
    }
    if (state.thread_index() == 0) {
        // The last thread to finish reports for all; benchmark joins them before the counters.
        state.counters["p50_us"] = 0;
        state.counters["p99_us"] = 0;
    }
}

template<typename Exchange> void measure(benchmark::State& state, Exchange exchange)
{
    measure(state, exchange, [] {});
}

void report(benchmark::State& state, std::string const& name)
{
    if (state.thread_index() != 0)
        return;
    std::lock_guard lock(g_mutex);
    std::sort(g_times.begin(), g_times.end());
    if (!g_times.empty()) {
        state.counters["p50_us"] = g_times[g_times.size() / 2];
        state.counters["p99_us"] = g_times[g_times.size() * 99 / 100];
        g_p50s[name + "/threads:" + std::to_string(state.threads())] = g_times[g_times.size() / 2];
    }
    g_times.clear();
}

void BM_EchoRoundTrip(benchmark::State& state)
{
    auto const& path = echo_socket();
    measure(state, [&] { echo_once(path); });
    report(state, "BM_EchoRoundTrip");
}

void BM_StatusRoundTrip(benchmark::State& state)
{
    auto const& path = service_socket();
    auto const request = json::Value::object({ { "method", json::Value("status") } });
    measure(state, [&] { benchmark::DoNotOptimize(service::call(path, request)); });
    report(state, "BM_StatusRoundTrip");
}

// "status" sent and read by the echo's client: the service's side of the round trip alone.
void BM_StatusLineRoundTrip(benchmark::State& state)
{
    auto const& path = service_socket();
    measure(state, [&] { echo_once(path); });
    report(state, "BM_StatusLineRoundTrip");
}

// The "status" line right after another request (an unknown method, answered with its error and
// not timed): the worker answers it, as it does the first "status" after any change.
void BM_StatusAfterRequestRoundTrip(benchmark::State& state)
{
    auto const& path = service_socket();
    auto const status = [&] { echo_once(path); };
    auto const other = [&] { exchange_once(path, "{\"method\":\"bench_other\"}\n"); };
    measure(state, status, other);
    report(state, "BM_StatusAfterRequestRoundTrip");
}

BENCHMARK(BM_EchoRoundTrip)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_StatusRoundTrip)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_StatusLineRoundTrip)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_StatusAfterRequestRoundTrip)->Threads(1)->UseRealTime();

void print_p50_ratio(std::string const& measured, std::string const& anchor)
{
    auto const a = g_p50s.find(measured);
    auto const b = g_p50s.find(anchor);
    if (a == g_p50s.end() || b == g_p50s.end() || b->second <= 0)
        return;
    std::printf("p50 %s/%s = %.2fx\n", measured.c_str(), anchor.c_str(), a->second / b->second);
}

}

int main(int argc, char** argv)
{
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    for (auto const* threads : { "/threads:1", "/threads:16" }) {
        print_p50_ratio(std::string("BM_StatusRoundTrip") + threads, std::string("BM_EchoRoundTrip") + threads);
        print_p50_ratio(std::string("BM_StatusLineRoundTrip") + threads, std::string("BM_EchoRoundTrip") + threads);
    }
    print_p50_ratio("BM_StatusAfterRequestRoundTrip/threads:1", "BM_EchoRoundTrip/threads:1");
    std::filesystem::remove_all(bench_folder());
    return 0;
}

// Errors are user-facing English sentences. An Error carries its message and the chain of
// causes below it; full_text() joins them with ": " ("Operation 3 failed: Text range exceeds
// content"). Result<T> holds a value or an Error, and TRY propagates the error to the caller.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class [[nodiscard]] Error {
public:
    explicit Error(std::string message) { m_chain.push_back(std::move(message)); }

    // The system's own text for an errno value, e.g. "No such file or directory".
    static Error from_errno(int code);

    // The outermost message.
    std::string const& message() const { return m_chain.front(); }
    // Messages from the outermost down to the root cause.
    std::vector<std::string> const& chain() const { return m_chain; }
    std::string full_text() const;

    // Puts `context` in front: the current error becomes its cause.
    Error with_context(std::string context) &&
    {
        m_chain.insert(m_chain.begin(), std::move(context));
        return std::move(*this);
    }
    Error with_context(std::string context) const& { return Error(*this).with_context(std::move(context)); }

    bool operator==(Error const&) const = default;

private:
    std::vector<std::string> m_chain;
};

namespace detail {
[[noreturn]] void verify_failed(char const* expression, char const* file, int line);
}

// A broken invariant is a bug: stop at once.
#define VERIFY(expr)                                                                                                   \
    do {                                                                                                               \
        if (!(expr)) [[unlikely]]                                                                                      \
            ::detail::verify_failed(#expr, __FILE__, __LINE__);                                                        \
    } while (0)
#define VERIFY_NOT_REACHED() ::detail::verify_failed("not reached", __FILE__, __LINE__)

template<typename T> class [[nodiscard]] Result {
public:
    using ValueType = T;

    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }
    template<typename U>
    requires(
        std::is_constructible_v<T,
            U&&> && !std::is_same_v<std::remove_cvref_t<U>, Error> && !std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, Result>)
        Result(U&& value)
        : m_state(std::in_place_index<0>, T(std::forward<U>(value)))
    {
    }

    bool is_ok() const { return m_state.index() == 0; }
    bool is_error() const { return m_state.index() == 1; }

    T& value() &
    {
        VERIFY(is_ok());
        return std::get<0>(m_state);
    }
    T const& value() const&
    {
        VERIFY(is_ok());
        return std::get<0>(m_state);
    }
    T release_value()
    {
        VERIFY(is_ok());
        return std::move(std::get<0>(m_state));
    }
    Error const& error() const
    {
        VERIFY(is_error());
        return std::get<1>(m_state);
    }
    Error release_error()
    {
        VERIFY(is_error());
        return std::move(std::get<1>(m_state));
    }

    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }

    Result with_context(std::string context) &&
    {
        if (is_error())
            return std::move(std::get<1>(m_state)).with_context(std::move(context));
        return std::move(*this);
    }

private:
    std::variant<T, Error> m_state;
};

template<> class [[nodiscard]] Result<void> {
public:
    using ValueType = void;

    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
    {
    }

    bool is_ok() const { return !m_error.has_value(); }
    bool is_error() const { return m_error.has_value(); }
    void release_value() const { VERIFY(is_ok()); }
    Error const& error() const
    {
        VERIFY(is_error());
        return *m_error;
    }
    Error release_error()
    {
        VERIFY(is_error());
        return std::move(*m_error);
    }

    Result with_context(std::string context) &&
    {
        if (m_error)
            m_error = std::move(*m_error).with_context(std::move(context));
        return std::move(*this);
    }

private:
    // Success costs nothing: no error is built until there is one.
    std::optional<Error> m_error;
};

// Evaluates a Result; on error returns the error from the enclosing function, otherwise yields
// the value. Works for Result<void> too.
#define TRY(expr)                                                                                                      \
    ({                                                                                                                 \
        auto _try_result = (expr);                                                                                     \
        if (_try_result.is_error()) [[unlikely]]                                                                       \
            return _try_result.release_error();                                                                        \
        _try_result.release_value();                                                                                   \
    })

#include "foundation/error.h"

#include <cstring>

Error Error::from_errno(int code)
{
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    char const* text = strerror_r(code, buffer, sizeof buffer);
    return Error(text);
}

std::string Error::full_text() const
{
    std::string text;
    for (size_t i = 0; i < m_chain.size(); ++i) {
        if (i > 0)
            text += ": ";
        text += m_chain[i];
    }
    return text;
}

namespace detail {
void verify_failed(char const* expression, char const* file, int line)
{
    std::fprintf(stderr, "VERIFY(%s) failed at %s:%d\n", expression, file, line);
    std::abort();
}
}

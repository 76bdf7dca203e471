/*
 * Parses SVG path data in one pass, appending to a Path as it goes. The outer loop takes a command
 * letter, and the inner one reads groups of arguments for as long as numbers follow. The Reader
 * holds the position in the text, while the parser keeps the current point, the subpath's start
 * and the last control points, which later relative and smooth commands depend on. The first error
 * drops everything read so far; no partial path is returned.
 */
#include "render/shapes/svg_path.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace render {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads the numbers and flags of one command's arguments.
class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    void skip_space()
    {
        while (m_at < m_text.size() && is_space(m_text[m_at]))
            ++m_at;
    }
    // White space with at most one comma in it.
    void skip_separator()
    {
        skip_space();
        // A second comma stays unread, so "1,,2" fails at the next number.
        if (m_at < m_text.size() && m_text[m_at] == ',') {
            ++m_at;
            skip_space();
        }
    }
    bool at_end() const { return m_at >= m_text.size(); }
    // Neither peek() nor take() checks bounds; call at_end() first.
    char peek() const { return m_text[m_at]; }
    char take() { return m_text[m_at++]; }

    // Whether a number starts here.
    bool at_number() const
    {
        if (at_end())
            return false;
        auto const c = m_text[m_at];
        // Looks at the first character only: a lone "-" passes here and is then refused by
        // number().
        return is_digit(c) || c == '-' || c == '+' || c == '.';
    }

    // sign? (digits ('.' digits?)? | '.' digits) (('e' | 'E') sign? digits)?
    std::optional<float> number()
    {
        skip_separator();
        auto const begin = m_at;
        auto at = m_at;
        // Moves past a run of digits and tells whether there was at least one.
        auto const digits = [&] {
            auto const start = at;
            while (at < m_text.size() && is_digit(m_text[at]))
                ++at;
            return at > start;
        };
        if (at < m_text.size() && (m_text[at] == '-' || m_text[at] == '+'))
            ++at;
        auto const whole = digits();
        bool fraction = false;
        // A second point ends the number, so ".5.5-1e2" reads as 0.5, 0.5 and -100. "5." is
        // accepted as 5, since digits on one side are enough.
        if (at < m_text.size() && m_text[at] == '.') {
            ++at;
            fraction = digits();
        }
        if (!whole && !fraction)
            return std::nullopt;
        if (at < m_text.size() && (m_text[at] == 'e' || m_text[at] == 'E')) {
            auto exponent = at + 1;
            if (exponent < m_text.size() && (m_text[exponent] == '-' || m_text[exponent] == '+'))
                ++exponent;
            // The exponent is taken only when a digit follows. Otherwise the "e" stays in the
            // text, where it is neither a number nor a known command, so the parse fails there.
            if (exponent < m_text.size() && is_digit(m_text[exponent])) {
                at = exponent;
                digits();
            }
        }
        // from_chars takes no leading plus.
        auto const first = m_text[begin] == '+' ? begin + 1 : begin;
        double value = 0;
        auto const parsed = std::from_chars(m_text.data() + first, m_text.data() + at, value);
        // The conversion has to end exactly where the scan above did, so both agree on how long
        // the number is.
        if (parsed.ec != std::errc() || parsed.ptr != m_text.data() + at)
            return std::nullopt;
        // Checked after narrowing: 1e39 is a valid double but becomes infinite as a float.
        auto const single = float(value);
        if (!std::isfinite(single))
            return std::nullopt;
        m_at = at;
        return single;
    }

    std::optional<bool> flag()
    {
        skip_separator();
        if (at_end() || (peek() != '0' && peek() != '1'))
            return std::nullopt;
        // Takes a single character, so "01-4" after the rotation of an arc gives the flags 0 and 1
        // and then the number -4. number() would read "01" as one value.
        return take() == '1';
    }

    // Whether another group of arguments follows the last one (a number after an optional comma).
    bool more_arguments()
    {
        auto const saved = m_at;
        skip_separator();
        if (at_number())
            return true;
        // Puts the separator back, so that a comma with no number behind it is still there for the
        // caller to reject.
        m_at = saved;
        return false;
    }

private:
    // A view, not a copy: the text must outlive the reader.
    std::string_view m_text;
    size_t m_at { 0 };
};

}

Result<Path> parse_svg_path(std::string_view data)
{
    auto const invalid = [] { return Error("Invalid SVG path data"); };
    Reader reader(data);
    Path path;
    Point current;
    // Where the current subpath began; closing returns the current point here.
    Point start;
    // The control point the smooth forms reflect, when the previous command left one.
    std::optional<Point> last_cubic_control;
    std::optional<Point> last_quad_control;

    reader.skip_space();
    while (!reader.at_end()) {
        auto const letter = reader.take();
        bool const relative = letter >= 'a' && letter <= 'z';
        // Lower case folds to upper, so one switch serves both forms. Other characters pass
        // through unchanged and end in the default case, which is also how a number in the place
        // of a command is refused.
        auto const command = char(relative ? letter - ('a' - 'A') : letter);
        if (command == 'Z') {
            path.close();
            // A relative command after the close is measured from the subpath's start, not from
            // the last point drawn.
            current = start;
            last_cubic_control.reset();
            last_quad_control.reset();
            reader.skip_space();
            continue;
        }
        auto const number = [&]() -> Result<float> {
            auto const value = reader.number();
            if (!value)
                return invalid();
            return *value;
        };
        // Relative points are measured from the current point, which moves only once the whole
        // group is read. From (10, 10), "c 1 0 2 0 3 0" gives (11, 10), (12, 10) and (13, 10).
        auto const point = [&]() -> Result<Point> {
            auto const x = TRY(number());
            auto const y = TRY(number());
            if (relative)
                return Point { current.x + x, current.y + y };
            return Point { x, y };
        };
        bool first_group = true;
        // The body runs before the test, so a command without arguments fails instead of being
        // skipped.
        do {
            std::optional<Point> cubic_control;
            std::optional<Point> quad_control;
            switch (command) {
            case 'M': {
                auto const p = TRY(point());
                // "m 1 1 2 0" from the origin moves to (1, 1) and draws a line to (3, 1); the
                // start stays at (1, 1).
                if (first_group) {
                    path.move_to(p);
                    start = p;
                } else {
                    path.line_to(p);
                }
                current = p;
                break;
            }
            case 'L': {
                auto const p = TRY(point());
                path.line_to(p);
                current = p;
                break;
            }
            case 'H': {
                auto const x = TRY(number());
                current = { relative ? current.x + x : x, current.y };
                path.line_to(current);
                break;
            }
            case 'V': {
                auto const y = TRY(number());
                current = { current.x, relative ? current.y + y : y };
                path.line_to(current);
                break;
            }
            case 'C':
            case 'S': {
                // The smooth form mirrors the last cubic control through the current point: with
                // current (10, 0) and control (8, 3) it is (12, -3). Without a preceding cubic,
                // the current point itself serves.
                Point first = current;
                if (command == 'C')
                    first = TRY(point());
                else if (last_cubic_control)
                    first = { 2 * current.x - last_cubic_control->x, 2 * current.y - last_cubic_control->y };
                auto const second = TRY(point());
                auto const end = TRY(point());
                path.cubic_to(first, second, end);
                cubic_control = second;
                current = end;
                break;
            }
            case 'Q':
            case 'T': {
                Point control = current;
                if (command == 'Q')
                    control = TRY(point());
                else if (last_quad_control)
                    control = { 2 * current.x - last_quad_control->x, 2 * current.y - last_quad_control->y };
                auto const end = TRY(point());
                path.quad_to(control, end);
                // The mirrored control is stored as well, so a run of T commands keeps reflecting
                // from one to the next.
                quad_control = control;
                current = end;
                break;
            }
            case 'A': {
                // Radii and rotation are plain numbers in both forms; only the end point can be
                // relative.
                auto const rx = TRY(number());
                auto const ry = TRY(number());
                auto const turn = TRY(number());
                auto const large = reader.flag();
                if (!large)
                    return invalid();
                auto const sweep = reader.flag();
                if (!sweep)
                    return invalid();
                auto const end = TRY(point());
                path.svg_arc_to(rx, ry, turn, *large, *sweep, end);
                current = end;
                break;
            }
            default:
                return invalid();
            }
            // Replaced after each group, so a cubic clears the quadratic control and the reverse,
            // and lines, moves and arcs clear both. Repeated groups of a smooth command reflect
            // the group before.
            last_cubic_control = cubic_control;
            last_quad_control = quad_control;
            first_group = false;
        } while (reader.more_arguments());
        reader.skip_space();
        if (!reader.at_end() && reader.at_number())
            return invalid();
        // Catches a comma left after the last argument, as in "L 1 2, Z".
        if (!reader.at_end() && reader.peek() == ',')
            return invalid();
    }
    // Finite arguments can still overflow when added: two relative moves of 3e38 pass the range of
    // a float.
    if (!path.is_finite())
        return invalid();
    return path;
}

}

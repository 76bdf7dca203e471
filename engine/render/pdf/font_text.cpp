/*
 * Parses the embedded metadata texts into tables that last as long as the program, each on the
 * first call of its accessor. The texts pass through read and font_text_of, which check their
 * shape with VERIFY instead of returning an error. The tables are function-local statics, so
 * threads that arrive together still build each one once.
 */
#include "render/pdf/font_text.h"

#include "foundation/error.h"
#include "foundation/json_reader.h"

namespace font_text {

namespace {

// The metadata is part of the executable: a text that does not read is a broken build.
json::Value read(std::string_view text)
{
    auto value = json::read_strict(text);
    VERIFY(value.is_ok());
    return value.release_value();
}

FontText font_text_of(json::Value const& value)
{
    // The object test comes first, so the members are looked up only in an object.
    VERIFY(value.is_object() && value["sha256"].is_string() && value["ligatures"].is_object());
    return { std::string(value["sha256"].as_string()), value["ligatures"] };
}

}

std::span<LibraryText const> library()
{
    static std::vector<LibraryText> const entries = [] {
        auto const list = read(library_json());
        VERIFY(list.is_array());
        std::vector<LibraryText> entries;
        entries.reserve(list.size());
        for (auto const& item : list.as_array()) {
            auto text = font_text_of(item);
            // font_text_of has already verified that the item is an object.
            VERIFY(item["file"].is_string() && item["names"].is_array());
            std::vector<std::string> names;
            for (auto const& name : item["names"].as_array()) {
                VERIFY(name.is_string());
                names.emplace_back(name.as_string());
            }
            // Entries keep the order of the JSON array; nothing is sorted here.
            entries.push_back({ std::string(item["file"].as_string()), std::move(text.sha256), std::move(names),
                std::move(text.ligatures) });
        }
        return entries;
    }();
    return entries;
}

FontText const& caveat()
{
    static FontText const text = font_text_of(read(caveat_json()));
    return text;
}

// The transparent comparator lets callers look a style up by string_view without building a
// string.
std::map<std::string, FontText, std::less<>> const& instrument_serif()
{
    static auto const styles = [] {
        auto const value = read(instrument_serif_json());
        VERIFY(value.is_object());
        std::map<std::string, FontText, std::less<>> styles;
        for (auto const& member : value.as_object())
            styles.emplace(member.key, font_text_of(member.value));
        return styles;
    }();
    return styles;
}

}

// Just enough JSON for the virtual controller's output lines and its settings file, and for the
// test harness that reads those lines. Numbers are parsed and printed without the C locale, so a
// user's locale never changes the format.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vctrl {

class JsonValue
{
public:
    enum class Type
    {
        Null,
        Bool,
        Number,
        String,
        Array,
        Object
    };

    Type type = Type::Null;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    std::vector<JsonValue> items;                           // Array
    std::vector<std::pair<std::string, JsonValue>> members; // Object, in file order

    // Member of an object, or null when absent or when this is no object.
    const JsonValue* find(std::string_view key) const;
    // True for a number without a fractional part that fits an int.
    bool isInt() const;
    int asInt() const { return static_cast<int>(number); }
};

// Parses one complete JSON text (surrounding white space allowed). On failure returns false and
// describes the first problem, with its byte offset, in `error`.
bool ParseJson(std::string_view text, JsonValue& out, std::string& error);

// A JSON string literal, quotes included.
std::string JsonQuote(std::string_view text);

// "[1,2,3]"
template <typename Container> std::string JsonIntArray(const Container& values)
{
    std::string out = "[";
    bool first = true;
    for (auto v : values) {
        if (!first)
            out += ',';
        first = false;
        out += std::to_string(static_cast<long long>(v));
    }
    out += ']';
    return out;
}

} // namespace vctrl

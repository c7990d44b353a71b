// JSON texts that people write by hand (preset exports, set lists): comments (// and /* */) and
// trailing commas are accepted, size and nesting are bounded before the parser sees the text,
// and every value's place in the text (line and column) is kept, so that a refusal can say where
// the value is.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>

// A text that is not JSON, or is longer or deeper than allowed. The message says where.
class JsonTextError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct JsonPlace
{
    int line = 0; // 1-based; 0: not known
    int column = 0;
    // "line 3, column 17", or empty when not known.
    std::string Text() const;
};

struct JsonDocument
{
    nlohmann::ordered_json root;
    // The place of each value, by its JSON pointer ("/Entries/2/Program Change"; "" the root).
    std::map<std::string, JsonPlace> places;

    JsonPlace PlaceOf(const std::string& pointer) const;
};

// `kind` names the text in the refusals ("preset": "not a preset: longer than the 256 KiB a
// preset can need"). The parser's own errors read "not JSON: parse error at line 2, column 5: …".
JsonDocument ParseJsonText(const std::string& text, std::size_t maxBytes, int maxDepth,
                           const std::string& kind);

// Skips blanks and comments (// and /* */) from `i` in `text`: the position of the next
// meaningful character, or the text's end.
std::size_t SkipJsonBlanks(const std::string& text, std::size_t i);

// A JSON pointer one step below `parent`.
std::string JsonPointerChild(const std::string& parent, const std::string& key);
std::string JsonPointerChild(const std::string& parent, std::size_t index);

// A value of a file, quoted in a message: short, one line, control characters escaped; "an
// object" or "a list" for those.
std::string QuotedJsonValue(const nlohmann::ordered_json& value);

// At most `limit` characters of `text` for a message: longer ones are cut and end in "...".
std::string JsonExcerpt(const std::string& text, std::size_t limit = 40);

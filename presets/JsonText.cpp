#include "presets/JsonText.h"

#include <algorithm>
#include <vector>

namespace {

// A container being scanned: its pointer, and where in it the scan is.
struct Frame
{
    std::string pointer;
    bool object = false;
    bool expectingKey = false; // an object, after '{' or ','
    std::string key;           // an object: the key of the value to come
    size_t index = 0;          // a list: the index of the value to come
};

// Walks the text once: blanks out trailing commas (a hand edit that removed the last field
// leaves one), checks the nesting and notes where each value begins. What is no JSON is left to
// the parser, which says so with its place.
class Scanner
{
public:
    Scanner(const std::string& text, int maxDepth, const std::string& what)
        : text(text), out(text), maxDepth(maxDepth), what(what)
    {
    }

    std::string Run(std::map<std::string, JsonPlace>& places)
    {
        size_t i = 0;
        char previous = 0; // the last character outside strings and comments
        while (i < text.size()) {
            i = Advance(SkipJsonBlanks(text, i));
            if (i >= text.size())
                break;
            const char c = text[i];
            if (c == '"') {
                const size_t start = i;
                // A string, to its closing quote; a newline in it is the parser's to report.
                for (++i; i < text.size() && text[i] != '"' && text[i] != '\n'; ++i)
                    if (text[i] == '\\')
                        ++i;
                ++i;
                if (!frames.empty() && frames.back().object && frames.back().expectingKey) {
                    frames.back().key = Decoded(start, i);
                    frames.back().expectingKey = false;
                } else {
                    Note(places, start);
                }
                previous = '"';
                Advance(i);
                continue;
            }
            if (c == '{' || c == '[') {
                if (int(frames.size()) + 1 > maxDepth)
                    throw JsonTextError(what + ": nested deeper than " + std::to_string(maxDepth) +
                                        " levels at line " + std::to_string(line));
                Note(places, i);
                Frame frame;
                frame.pointer = ValuePointer();
                frame.object = c == '{';
                frame.expectingKey = frame.object;
                frames.push_back(frame);
            } else if (c == '}' || c == ']') {
                if (!frames.empty())
                    frames.pop_back();
            } else if (c == ',') {
                if (!frames.empty()) {
                    if (frames.back().object)
                        frames.back().expectingKey = true;
                    else
                        ++frames.back().index;
                }
                // Only a comma after a value trails; one after nothing is left to the parser.
                if (previous != ',' && previous != '{' && previous != '[') {
                    const size_t after = SkipJsonBlanks(text, i + 1);
                    if (after < text.size() && (text[after] == '}' || text[after] == ']'))
                        out[i] = ' ';
                }
            } else if (c != ':') {
                // A number or a literal, to the next delimiter.
                Note(places, i);
                while (i + 1 < text.size() &&
                       std::string(" \t\r\n,:]}[{\"/").find(text[i + 1]) == std::string::npos)
                    Advance(++i);
            }
            previous = c;
            Advance(++i);
        }
        return out;
    }

private:
    // Moves the line count up to `to`.
    size_t Advance(size_t to)
    {
        for (; counted < to && counted < text.size(); ++counted) {
            if (text[counted] == '\n') {
                ++line;
                lineStart = counted + 1;
            }
        }
        return to;
    }

    std::string ValuePointer() const
    {
        if (frames.empty())
            return "";
        const Frame& frame = frames.back();
        return frame.object ? JsonPointerChild(frame.pointer, frame.key)
                            : JsonPointerChild(frame.pointer, frame.index);
    }

    void Note(std::map<std::string, JsonPlace>& places, size_t at)
    {
        Advance(at);
        places.emplace(ValuePointer(), JsonPlace{line, int(at - lineStart) + 1});
    }

    std::string Decoded(size_t start, size_t end) const
    {
        try {
            return nlohmann::json::parse(text.substr(start, end - start)).get<std::string>();
        } catch (const std::exception&) {
            return text.substr(start, end - start); // the parser will refuse it
        }
    }

    const std::string& text;
    std::string out;
    int maxDepth;
    std::string what;
    std::vector<Frame> frames;
    int line = 1;
    size_t lineStart = 0;
    size_t counted = 0;
};

std::string Escaped(const std::string& key)
{
    std::string result;
    for (char c : key) {
        if (c == '~')
            result += "~0";
        else if (c == '/')
            result += "~1";
        else
            result += c;
    }
    return result;
}

} // namespace

size_t SkipJsonBlanks(const std::string& text, size_t i)
{
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
            if (i == std::string::npos)
                return text.size();
        } else if (text.compare(i, 2, "/*") == 0) {
            i = text.find("*/", i + 2);
            if (i == std::string::npos)
                return text.size();
            i += 2;
        } else {
            break;
        }
    }
    return i;
}

std::string JsonPlace::Text() const
{
    if (line <= 0)
        return std::string();
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

JsonPlace JsonDocument::PlaceOf(const std::string& pointer) const
{
    const auto found = places.find(pointer);
    return found == places.end() ? JsonPlace() : found->second;
}

std::string JsonPointerChild(const std::string& parent, const std::string& key)
{
    return parent + "/" + Escaped(key);
}

std::string JsonPointerChild(const std::string& parent, std::size_t index)
{
    return parent + "/" + std::to_string(index);
}

std::string QuotedJsonValue(const nlohmann::ordered_json& value)
{
    if (value.is_object())
        return "an object";
    if (value.is_array())
        return "a list";
    if (value.is_string())
        return nlohmann::ordered_json(JsonExcerpt(value.get<std::string>())).dump();
    return JsonExcerpt(value.dump());
}

std::string JsonExcerpt(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    // Cut on a character boundary of UTF-8, so that the excerpt stays valid text.
    std::size_t end = limit > 3 ? limit - 3 : 0;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end) + "...";
}

JsonDocument ParseJsonText(const std::string& text, std::size_t maxBytes, int maxDepth,
                           const std::string& kind)
{
    if (text.size() > maxBytes)
        throw JsonTextError("not a " + kind + ": longer than the " +
                            std::to_string(maxBytes / 1024) + " KiB a " + kind + " can need");
    // The library's reader takes a NUL byte for the end of the text: what follows would be left
    // unread.
    if (const size_t nul = text.find('\0'); nul != std::string::npos) {
        const size_t lineStart = text.rfind('\n', nul);
        const size_t column = lineStart == std::string::npos ? nul + 1 : nul - lineStart;
        const long line = 1 + std::count(text.begin(), text.begin() + long(nul), '\n');
        throw JsonTextError("not JSON: a NUL byte at line " + std::to_string(line) +
                            ", column " + std::to_string(column));
    }
    JsonDocument document;
    const std::string prepared = Scanner(text, maxDepth, "not a " + kind).Run(document.places);
    try {
        document.root = nlohmann::ordered_json::parse(prepared, nullptr, true, true);
    } catch (const nlohmann::ordered_json::parse_error& e) {
        // The library's text begins with its own tag: keep what it says about the place.
        std::string message = e.what();
        const std::string::size_type tag = message.find("] ");
        if (tag != std::string::npos)
            message = message.substr(tag + 2);
        throw JsonTextError("not JSON: " + JsonExcerpt(message, 160));
    }
    return document;
}

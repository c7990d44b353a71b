/*
 * Turns JSON text into a tree of JsonValue nodes, answers simple queries on that tree, and quotes
 * strings for output. Parsing is recursive descent over one shared position: each parse method
 * starts at the first character of its construct and, on success, leaves the position just past
 * its last one. A failure records its message and returns false, which every caller passes
 * straight up. ParseJson wraps a parser that lives for one call, and JsonQuote writes strings that
 * the parser reads back unchanged.
 */
#include "Json.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vctrl {

namespace {

// The outermost value has depth 0, so 65 nested arrays still parse when the innermost is empty,
// while any value inside that one has depth 65 and is refused.
constexpr int MAX_DEPTH = 64; // deep enough for any file we write, shallow enough for the stack

// Holds only a view of the text, so the caller's characters must stay alive and unchanged while it
// runs. Results go into the JsonValue passed in, which may be partly filled after a failure.
class Parser
{
public:
    explicit Parser(std::string_view text) : text(text) {}

    bool parseDocument(JsonValue& out)
    {
        skipSpace();
        if (!parseValue(out, 0))
            return false;
        skipSpace();
        // Without this check a text such as "1 2" would pass as the number 1.
        if (pos != text.size())
            return fail("unexpected text after the value");
        return true;
    }

    std::string error;

private:
    std::string_view text;
    size_t pos = 0;

    // Returns false so that callers can fail in one statement. Only the first message is kept,
    // with the position at that moment; for "[1,]" it names the ']' at offset 3.
    bool fail(const std::string& what)
    {
        if (error.empty())
            error = what + " at offset " + std::to_string(pos);
        return false;
    }

    void skipSpace()
    {
        while (pos < text.size() &&
               (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }

    // Needs pos within the text, which parseValue has checked, since substr throws beyond the end.
    // A text shorter than the word gives a shorter piece and fails the comparison.
    bool literal(std::string_view word)
    {
        if (text.substr(pos, word.size()) != word)
            return fail("invalid literal");
        pos += word.size();
        return true;
    }

    // Chooses the parser from the first character alone. Callers skip white space beforehand,
    // because a blank here counts as an unexpected character.
    bool parseValue(JsonValue& out, int depth)
    {
        // Objects and arrays recurse through here, so this one test bounds the stack that hostile
        // or damaged input can use.
        if (depth > MAX_DEPTH)
            return fail("nesting too deep");
        if (pos >= text.size())
            return fail("unexpected end of text");
        char c = text[pos];
        switch (c) {
        case '{':
            return parseObject(out, depth);
        case '[':
            return parseArray(out, depth);
        case '"':
            out.type = JsonValue::Type::String;
            return parseString(out.string);
        case 't':
            out.type = JsonValue::Type::Bool;
            out.boolean = true;
            return literal("true");
        case 'f':
            out.type = JsonValue::Type::Bool;
            out.boolean = false;
            return literal("false");
        case 'n':
            out.type = JsonValue::Type::Null;
            return literal("null");
        default:
            if (c == '-' || (c >= '0' && c <= '9'))
                return parseNumber(out);
            return fail(std::string("unexpected character '") + c + "'");
        }
    }

    // Members are appended in text order and duplicates are kept; find then returns the first of
    // them.
    bool parseObject(JsonValue& out, int depth)
    {
        out.type = JsonValue::Type::Object;
        ++pos; // '{'
        skipSpace();
        // The empty object is handled before the loop, because the loop demands a member each time
        // round. That is also why a comma directly before '}' is an error.
        if (pos < text.size() && text[pos] == '}') {
            ++pos;
            return true;
        }
        for (;;) {
            skipSpace();
            if (pos >= text.size() || text[pos] != '"')
                return fail("expected a member name");
            std::string key;
            if (!parseString(key))
                return false;
            skipSpace();
            if (pos >= text.size() || text[pos] != ':')
                return fail("expected ':'");
            ++pos;
            skipSpace();
            JsonValue value;
            if (!parseValue(value, depth + 1))
                return false;
            out.members.emplace_back(std::move(key), std::move(value));
            skipSpace();
            if (pos < text.size() && text[pos] == ',') {
                ++pos;
                continue;
            }
            if (pos < text.size() && text[pos] == '}') {
                ++pos;
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    // Works like parseObject without the names: "[]" is accepted here, while "[1,]" fails because
    // a value must follow each comma.
    bool parseArray(JsonValue& out, int depth)
    {
        out.type = JsonValue::Type::Array;
        ++pos; // '['
        skipSpace();
        if (pos < text.size() && text[pos] == ']') {
            ++pos;
            return true;
        }
        for (;;) {
            skipSpace();
            JsonValue value;
            if (!parseValue(value, depth + 1))
                return false;
            out.items.push_back(std::move(value));
            skipSpace();
            if (pos < text.size() && text[pos] == ',') {
                ++pos;
                continue;
            }
            if (pos < text.size() && text[pos] == ']') {
                ++pos;
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    // Encodes one code point in one to four bytes. For example 0x20AC takes the third branch: 0xE0
    // | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC. Surrogates must not reach this method;
    // parseString combines or rejects them first.
    static void appendUtf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Reads exactly four hex digits in either case, most significant first: "00e9" gives 0xE9. The
    // length is checked up front, so the loop can index without testing for the end.
    bool parseHex4(unsigned& out)
    {
        if (pos + 4 > text.size())
            return fail("truncated \\u escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text[pos++];
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= static_cast<unsigned>(c - 'A' + 10);
            else
                return fail("invalid \\u escape");
        }
        return true;
    }

    // Appends the decoded characters to `out`, so callers pass an empty string. Bytes from 0x80 up
    // are copied as they are, without checking that they form valid UTF-8.
    bool parseString(std::string& out)
    {
        ++pos; // opening quote
        for (;;) {
            if (pos >= text.size())
                return fail("unterminated string");
            char c = text[pos++];
            if (c == '"')
                return true;
            // The cast matters where char is signed: bytes from 0x80 up would be negative there
            // and be mistaken for control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("control character in string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos >= text.size())
                return fail("unterminated string");
            char e = text[pos++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned cp = 0;
                if (!parseHex4(cp))
                    return false;
                if (cp >= 0xD800 && cp < 0xDC00) {
                    unsigned low = 0;
                    if (text.substr(pos, 2) != "\\u")
                        return fail("lone surrogate");
                    pos += 2;
                    if (!parseHex4(low) || low < 0xDC00 || low >= 0xE000)
                        return fail("invalid surrogate pair");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    return fail("lone surrogate");
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                return fail("invalid escape");
            }
        }
    }

    // Checks the shape of the number by hand and converts only afterwards, so "1.", "1e+" or a
    // lone '-' is refused before from_chars sees it.
    bool parseNumber(JsonValue& out)
    {
        size_t start = pos;
        if (text[pos] == '-')
            ++pos;
        // Advances over a run of digits and tells whether there was at least one, as each part of
        // a number requires.
        auto digits = [&] {
            size_t from = pos;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
                ++pos;
            return pos > from;
        };
        if (!digits())
            return fail("invalid number");
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            if (!digits())
                return fail("invalid number");
        }
        if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
            ++pos;
            if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
                ++pos;
            if (!digits())
                return fail("invalid number");
        }
        out.type = JsonValue::Type::Number;
        const char* first = text.data() + start;
        const char* last = text.data() + pos;
        auto result = std::from_chars(first, last, out.number); // locale-independent
        // A value that a double cannot hold, such as 1e400, is an error here and does not become
        // infinity.
        if (result.ec != std::errc() || result.ptr != last)
            return fail("number out of range");
        return true;
    }
};

} // namespace

// Searches linearly and returns the first match. The pointer refers into this object's own
// `members`, so it must not be used after they change or the object is gone.
const JsonValue* JsonValue::find(std::string_view key) const
{
    if (type != Type::Object)
        return nullptr;
    for (const auto& member : members)
        if (member.first == key)
            return &member.second;
    return nullptr;
}

// Judges the value and not the spelling, so 3.0 and 1e2 count as integers. Call it before asInt,
// because converting a double outside the int range is undefined.
bool JsonValue::isInt() const
{
    return type == Type::Number && std::floor(number) == number &&
           number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max();
}

bool ParseJson(std::string_view text, JsonValue& out, std::string& error)
{
    Parser parser(text);
    // Clears earlier content first, since the parser appends to strings, items and members and
    // would otherwise mix old with new.
    out = JsonValue();
    bool ok = parser.parseDocument(out);
    // Empty after a success, so an old message in the caller's string does not survive.
    error = parser.error;
    return ok;
}

std::string JsonQuote(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        // The unsigned copy keeps the range test and the shift below correct for bytes from 0x80
        // up, which a signed char would make negative.
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

} // namespace vctrl

/*
 * Turns one line of text into a Command: the line is cut into words, the first word picks a
 * branch, and that branch checks its arguments before filling the fields of its kind. A bad line
 * comes back as kind Error with a text to show, and a blank line or one whose first word begins
 * with # comes back as None. No state is kept between calls, so each line stands on its own.
 */
#include "Commands.h"

#include <charconv>
#include <vector>

namespace vctrl {

namespace {

constexpr size_t MAX_RAW_BYTES = 256;
// Far more than a controller sends (a real one sends a few hundred readings a second at most):
// a flood is for seeing what the receiving side does with too much.
constexpr int MAX_FLOOD_RATE = 100000;
constexpr double MAX_FLOOD_SECONDS = 86400;

// The words are views into `line`, so its buffer must outlive them. Carriage returns count as
// blanks, which lets lines ending in CR LF parse like others.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        // Trailing blanks leave `i` equal to `start`. Dropping that empty word is what lets
        // ParseCommand read words[0][0] without a length check.
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The whole word must be a number: "12x" stops at the x and fails, as do an empty word and a value
// too large for int.
bool ParseNumber(std::string_view word, int base, int& out)
{
    const char* last = word.data() + word.size();
    auto result = std::from_chars(word.data(), last, out, base);
    return result.ec == std::errc() && result.ptr == last;
}

Command Error(std::string text)
{
    Command c;
    c.kind = Command::Kind::Error;
    c.error = std::move(text);
    return c;
}

} // namespace

Command ParseCommand(std::string_view line)
{
    std::vector<std::string_view> words = Words(line);
    Command c;
    if (words.empty() || words[0][0] == '#')
        return c;
    std::string_view verb = words[0];

    if (verb == "breath" || verb == "bite") {
        int value = 0;
        if (words.size() != 2 || !ParseNumber(words[1], 10, value) || value < 0 ||
            value >= CURVE_POINTS)
            return Error(std::string(verb) + " takes one raw sensor value 0..127");
        c.kind = Command::Kind::Reading;
        c.sensor = verb == "breath" ? 0 : 1;
        c.value = value;
        return c;
    }
    if (verb == "raw") {
        if (words.size() < 2 || words.size() - 1 > MAX_RAW_BYTES)
            return Error("raw takes 1 to 256 hexadecimal bytes");
        for (size_t i = 1; i < words.size(); ++i) {
            std::string_view word = words[i];
            // from_chars takes no 0x prefix in base 16, so it is cut off here. A bare "0x" keeps
            // its x and is then rejected.
            if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
                word.remove_prefix(2);
            int byte = 0;
            if (!ParseNumber(word, 16, byte) || byte < 0 || byte > 0xFF)
                return Error("raw: '" + std::string(words[i]) + "' is not a byte in hexadecimal");
            c.bytes.push_back(static_cast<unsigned char>(byte));
        }
        c.kind = Command::Kind::Raw;
        return c;
    }
    if (verb == "flood") {
        int rate = 0;
        double seconds = 0;
        // Without exactly four words this view is empty, so the parse fails harmlessly and the
        // count test below reports the line.
        const std::string_view last = words.size() == 4 ? words[3] : std::string_view();
        const auto parsed = std::from_chars(last.data(), last.data() + last.size(), seconds);
        if (words.size() != 4 || (words[1] != "breath" && words[1] != "bite") ||
            !ParseNumber(words[2], 10, rate) || rate < 1 || rate > MAX_FLOOD_RATE ||
            parsed.ec != std::errc() || parsed.ptr != last.data() + last.size() ||
            !(seconds > 0 && seconds <= MAX_FLOOD_SECONDS))
            return Error("flood takes a sensor (breath or bite), readings a second (1..100000) "
                         "and seconds (up to 86400), e.g. flood breath 10000 12");
        c.kind = Command::Kind::Flood;
        c.sensor = words[1] == "breath" ? 0 : 1;
        c.rate = rate;
        c.seconds = seconds;
        return c;
    }
    if (words.size() == 1 && verb == "state") {
        c.kind = Command::Kind::State;
        return c;
    }
    if (words.size() == 1 && (verb == "quit" || verb == "exit")) {
        c.kind = Command::Kind::Quit;
        return c;
    }
    // Known verbs with surplus words, such as "state now", also end here. The echo is cut to 80
    // characters to keep the message short.
    return Error("unknown command '" + std::string(line.substr(0, 80)) +
                 "'; try breath N, bite N, raw HH.., flood SENSOR RATE SECONDS, state or quit");
}

} // namespace vctrl

#include "PresetJson.h"

#include "link/UploadMessages.h"
#include "model/Routing.h"
#include "model/SettingUnits.h"
#include "presets/JsonText.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

using Json = nlohmann::ordered_json;

namespace {
const char* const VERSION_KEY = "Format Version";
const char* const CHANNEL_KEY = "MIDI Channel";
const char* const MESSAGE_KEY = "MIDI Message";
const char* const CC_KEY = "MIDI CC";
const char* const TS_KEY = "MIDI TS";
const char* const TABLE_KEY = "Output Table";

// The first version, without "Format Version": the settings as 0..1000 slider positions.
constexpr int FIRST_VERSION = 1;

struct Place
{
    int line = 0;
    int column = 0;
};
// Where each key of the text stands, by its path of keys from the top ("Breath", "Breath" NUL
// "Bending"): keys are unique in a preset, so each path has one place.
using KeyPlaces = std::map<std::string, Place>;

std::string PathOf(const std::string& parent, const std::string& key)
{
    return parent.empty() ? key : parent + '\0' + key;
}

// Gives a refusal the place of the key it is about, unless it has one.
[[noreturn]] void RethrowAt(const PresetJsonError& e, const KeyPlaces& places,
                            const std::string& path)
{
    const auto place = places.find(path);
    if (e.line > 0 || place == places.end())
        throw e;
    throw PresetJsonError(e.what(), place->second.line, place->second.column);
}

// A value of the file, quoted in a message: short, one line, control characters escaped.
std::string Quoted(const Json& value)
{
    return QuotedJsonValue(value);
}

// A key of the file, as a field name in a message.
std::string KeyText(const std::string& key)
{
    const std::string quoted = Json(JsonExcerpt(key)).dump();
    return quoted.substr(1, quoted.size() - 2);
}

std::string Field(int sensor, const std::string& key)
{
    return std::string(SENSOR_WORDS[sensor]) + "." + KeyText(key);
}

// An integer in low..high, or PresetJsonError naming the field.
int IntegerIn(const Json& value, const std::string& field, long long low, long long high)
{
    if (!value.is_number_integer())
        throw PresetJsonError(field + ": " + Quoted(value) + " is not a whole number");
    // Unsigned JSON numbers above the signed range compare as out of range, not wrapped.
    const bool huge =
        value.is_number_unsigned() &&
        value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<long long>::max());
    const long long n = huge ? 0 : value.get<long long>();
    if (huge || n < low || n > high)
        throw PresetJsonError(field + ": " + Quoted(value) + " is out of range " +
                              std::to_string(low) + ".." + std::to_string(high));
    return static_cast<int>(n);
}

// The range a setting's field shows, in its words: "-100 % .. +100 %", "0 .. 127".
std::string ShownRange(int setting)
{
    if (UnitOfSetting(setting) == SettingUnit::Filter)
        return "\"Off\" or " + FormatSetting(setting, FILTER_THRESHOLD) + " .. " +
               FormatSetting(setting, SETTING_MAX);
    return FormatSetting(setting, SETTING_MIN) + " .. " + FormatSetting(setting, SETTING_MAX);
}

// A setting as the window shows it, to the position its field would take.
int SettingFromShown(const Json& value, int setting, const std::string& field)
{
    const bool filter = UnitOfSetting(setting) == SettingUnit::Filter;
    if (filter && value.is_string()) {
        std::string word = value.get<std::string>();
        for (char& c : word)
            c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        if (word != "off")
            throw PresetJsonError(field + ": " + Quoted(value) +
                                  " is neither \"Off\" nor a number");
        return SETTING_MIN;
    }
    if (!value.is_number())
        throw PresetJsonError(field + ": " + Quoted(value) + " is not a number (" +
                              ShownRange(setting) + ")");
    const double shown = value.get<double>();
    const double low = filter ? FILTER_THRESHOLD : ShownValue(setting, SETTING_MIN);
    const double high = ShownValue(setting, SETTING_MAX);
    if (!(shown >= low && shown <= high))
        throw PresetJsonError(field + ": " + Quoted(value) + " is out of range " +
                              ShownRange(setting));
    return PositionOfValue(setting, shown);
}

// A setting as the file shows it: version 1 kept positions, version 2 what the window shows.
Json SettingToShown(int setting, int position)
{
    if (UnitOfSetting(setting) == SettingUnit::Filter && position < FILTER_THRESHOLD)
        return "Off";
    const double shown = ShownValue(setting, position);
    if (shown == std::floor(shown))
        return static_cast<int>(shown);
    return shown;
}

int MessageFromJson(const Json& value, const std::string& field, int version)
{
    std::string names;
    for (int m = 0; m < MESSAGE_TYPE_COUNT; ++m) {
        if (value.is_string() && value.get<std::string>() == MESSAGE_TYPE_NAMES[m])
            return m;
        names += std::string(m ? ", " : "") + "\"" + MESSAGE_TYPE_NAMES[m] + "\"";
    }
    if (version > FIRST_VERSION && value.is_number_integer())
        return IntegerIn(value, field, 0, MESSAGE_TYPE_COUNT - 1);
    throw PresetJsonError(field + ": " + Quoted(value) + " is not one of " + names);
}

// "Breath Controller", "[Breath Controller]" or the box's item "2  [Breath Controller]".
int ControllerFromJson(const Json& value, const std::string& field, int version)
{
    if (version > FIRST_VERSION && value.is_string()) {
        std::string name = value.get<std::string>();
        const auto first = name.find_first_not_of(' ');
        name = first == std::string::npos ? std::string() : name.substr(first);
        name.erase(name.find_last_not_of(' ') + 1);
        for (int n = 0; n < MIDI_CC_COUNT && !name.empty(); ++n) {
            const std::string item = MidiCcItemText(n);
            const auto open = item.find('[');
            if (name == item)
                return n;
            if (open != std::string::npos &&
                (name == item.substr(open) ||
                 name == item.substr(open + 1, item.size() - open - 2)))
                return n;
        }
        throw PresetJsonError(field + ": " + Quoted(value) +
                              " is no controller number 0..127 nor the name of one");
    }
    return IntegerIn(value, field, 0, MIDI_CC_COUNT - 1);
}

void ReadField(const std::string& key, const Json& value, int s, int version, PresetData& data,
               const Json*& table);

void ReadSensor(const Json& object, int s, int version, PresetData& data, const KeyPlaces& places)
{
    if (!object.is_object())
        throw PresetJsonError(std::string(SENSOR_WORDS[s]) + ": " + Quoted(object) +
                              " is not an object");
    const Json* table = nullptr;
    for (const auto& [key, value] : object.items()) {
        try {
            ReadField(key, value, s, version, data, table);
        } catch (const PresetJsonError& e) {
            RethrowAt(e, places, PathOf(SENSOR_WORDS[s], key));
        }
    }
    // The table is what the settings give; one that says otherwise was edited in vain.
    if (table) {
        try {
            const SensorUpload upload = SensorUploadFor(s, data.settings[s], data.routing[s]);
            const std::string field = Field(s, TABLE_KEY);
            if (!table->is_array() || table->size() != static_cast<size_t>(CURVE_POINTS))
                throw PresetJsonError(field + ": not a list of " + std::to_string(CURVE_POINTS) +
                                      " values");
            for (int i = 0; i < CURVE_POINTS; ++i) {
                const Json& entry = (*table)[static_cast<size_t>(i)];
                if (!entry.is_number_integer() || entry.get<long long>() != upload.table[i])
                    throw PresetJsonError(field + "[" + std::to_string(i) + "]: " + Quoted(entry) +
                                          " differs from " + std::to_string(upload.table[i]) +
                                          ", which the settings give (leave the table out to "
                                          "have it computed)");
            }
        } catch (const PresetJsonError& e) {
            RethrowAt(e, places, PathOf(SENSOR_WORDS[s], TABLE_KEY));
        }
    }
}

// One field of a sensor's object; the "Output Table" is only found here, and checked once the
// settings it follows from are all read.
void ReadField(const std::string& key, const Json& value, int s, int version, PresetData& data,
               const Json*& table)
{
    const std::string field = Field(s, key);
    bool known = false;
    for (int k = 0; k < SETTING_COUNT; ++k) {
        if (key == SETTING_WORDS[k]) {
            data.settings[s][k] = version == FIRST_VERSION
                                      ? IntegerIn(value, field, SETTING_MIN, SETTING_MAX)
                                      : SettingFromShown(value, k, field);
            known = true;
        }
    }
    if (known)
        return;
    Routing& routing = data.routing[s];
    if (key == CHANNEL_KEY)
        routing.channel = IntegerIn(value, field, 1, MIDI_CHANNEL_COUNT) - 1;
    else if (key == MESSAGE_KEY)
        routing.message = MessageFromJson(value, field, version);
    else if (key == CC_KEY)
        routing.cc = ControllerFromJson(value, field, version);
    else if (key == TS_KEY)
        routing.ts = IntegerIn(value, field, std::numeric_limits<int32_t>::min(),
                               std::numeric_limits<int32_t>::max());
    else if (key == TABLE_KEY)
        table = &value;
    else
        throw PresetJsonError(field + ": unknown field");
}

// The text with trailing commas blanked out (a hand edit that removed the last field leaves
// one), after checking its size and nesting. Comments are left to the parser, which skips them.
std::string Prepared(const std::string& text, std::vector<Place>& keys)
{
    if (text.size() > PRESET_JSON_MAX_BYTES)
        throw PresetJsonError("not a preset: longer than the " +
                              std::to_string(PRESET_JSON_MAX_BYTES / 1024) +
                              " KiB a preset can need");
    std::string out = text;
    int depth = 0;
    char previous = 0; // the last character outside strings and comments
    int line = 1;
    size_t lineStart = 0;
    size_t i = 0;
    while (i < text.size()) {
        const size_t next = SkipJsonBlanks(text, i);
        for (; i < next; ++i)
            if (text[i] == '\n') {
                ++line;
                lineStart = i + 1;
            }
        if (i >= text.size())
            break;
        const char c = text[i];
        if (c == '"') {
            // A string, to its closing quote; a newline in it is the parser's error to report.
            const Place place{line, static_cast<int>(i - lineStart) + 1};
            for (++i; i < text.size() && text[i] != '"' && text[i] != '\n'; ++i)
                if (text[i] == '\\')
                    ++i;
            ++i;
            // A string followed by a colon is a key: the parser reports its keys in this order.
            const size_t after = SkipJsonBlanks(text, i);
            if (after < text.size() && text[after] == ':')
                keys.push_back(place);
            previous = '"';
            continue;
        }
        if (c == '{' || c == '[') {
            if (++depth > PRESET_JSON_MAX_DEPTH)
                throw PresetJsonError("not a preset: nested deeper than " +
                                      std::to_string(PRESET_JSON_MAX_DEPTH) + " levels at line " +
                                      std::to_string(line));
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && previous != ',' && previous != '{' && previous != '[') {
            // Only a comma after a value trails; one after nothing is left to the parser.
            const size_t after = SkipJsonBlanks(text, i + 1);
            if (after < text.size() && (text[after] == '}' || text[after] == ']'))
                out[i] = ' ';
        }
        previous = c;
        ++i;
    }
    return out;
}
} // namespace

std::string PresetToJson(const PresetData& data)
{
    Json root = Json::object();
    root[VERSION_KEY] = PRESET_JSON_VERSION;
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        Json sensor = Json::object();
        for (int k = 0; k < SETTING_COUNT; ++k)
            sensor[SETTING_WORDS[k]] = SettingToShown(k, data.settings[s][k]);
        const Routing& routing = data.routing[s];
        sensor[CHANNEL_KEY] = routing.channel + 1;
        sensor[MESSAGE_KEY] = MESSAGE_TYPE_NAMES[routing.message];
        sensor[CC_KEY] = routing.cc;
        sensor[TS_KEY] = routing.ts;
        // A placeholder, replaced below by the table on one line.
        sensor[TABLE_KEY] = std::string(TABLE_KEY) + " " + SENSOR_WORDS[s];
        root[SENSOR_WORDS[s]] = sensor;
    }
    std::string text = root.dump(2);
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const SensorUpload upload = SensorUploadFor(s, data.settings[s], data.routing[s]);
        const Json table = std::vector<int>(std::begin(upload.table), std::end(upload.table));
        const std::string placeholder = Json(std::string(TABLE_KEY) + " " + SENSOR_WORDS[s]).dump();
        text.replace(text.find(placeholder), placeholder.size(), table.dump());
    }
    return text + "\n";
}

namespace {
// The place after `offset` bytes were read, counted as the JSON library counts it: lines from 1,
// the column as the bytes read on the line (so the byte at which it stopped).
Place LibraryPlace(const std::string& text, std::size_t offset)
{
    Place place{1, 0};
    std::size_t i = 0;
    for (; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++place.line;
            place.column = 0;
        } else {
            ++place.column;
        }
    }
    // The end of the text counts as one more read.
    place.column += static_cast<int>(offset - i);
    return place;
}

// Builds the value as the library's own reader does, and on the way refuses a key given twice
// and finds where the parser stopped, and where each key stands.
class PresetReader : public nlohmann::detail::json_sax_dom_parser<Json>
{
public:
    PresetReader(Json& root, const std::string& text, const std::vector<Place>& keyPlaces)
        : nlohmann::detail::json_sax_dom_parser<Json>(root, false), text(text), keyPlaces(keyPlaces)
    {
    }

    bool start_object(std::size_t elements)
    {
        objects.push_back({});
        return json_sax_dom_parser::start_object(elements);
    }
    bool end_object()
    {
        objects.pop_back();
        Ended();
        return json_sax_dom_parser::end_object();
    }
    bool start_array(std::size_t elements)
    {
        ++arrays;
        return json_sax_dom_parser::start_array(elements);
    }
    bool end_array()
    {
        --arrays;
        Ended();
        return json_sax_dom_parser::end_array();
    }
    bool key(std::string& name)
    {
        const Place place = keyCount < keyPlaces.size() ? keyPlaces[keyCount] : Place{};
        ++keyCount;
        Object& object = objects.back();
        object.current = name;
        std::string path;
        const bool outside = arrays > 0; // keys inside a list are no preset's fields
        for (const Object& enclosing : objects)
            path = PathOf(path, enclosing.current);
        if (!object.names.insert(name).second) {
            std::string field;
            for (const Object& enclosing : objects)
                field += (field.empty() ? "" : ".") + KeyText(enclosing.current);
            failure = PresetJsonError(field + " is given twice", place.line, place.column);
            return false;
        }
        if (!outside)
            places[path] = place;
        return json_sax_dom_parser::key(name);
    }
    // Values that are no object or list end the root when they are all there is.
    bool null()
    {
        Ended();
        return json_sax_dom_parser::null();
    }
    bool boolean(bool value)
    {
        Ended();
        return json_sax_dom_parser::boolean(value);
    }
    bool number_integer(Json::number_integer_t value)
    {
        Ended();
        return json_sax_dom_parser::number_integer(value);
    }
    bool number_unsigned(Json::number_unsigned_t value)
    {
        Ended();
        return json_sax_dom_parser::number_unsigned(value);
    }
    bool number_float(Json::number_float_t value, const std::string& text)
    {
        Ended();
        return json_sax_dom_parser::number_float(value, text);
    }
    bool string(std::string& value)
    {
        Ended();
        return json_sax_dom_parser::string(value);
    }
    template <class Exception>
    bool parse_error(std::size_t offset, const std::string& token, const Exception& e)
    {
        failure = Refusal(offset, token, e);
        return false;
    }

    std::optional<PresetJsonError> failure;
    KeyPlaces places;

private:
    struct Object
    {
        std::set<std::string> names;
        std::string current;
    };

    void Ended() { rootEnded = objects.empty() && arrays == 0; }

    // The library's words without its tag and place ("[json.exception.parse_error.101] parse
    // error at line 2, column 25: "), and the place it stopped at, counted as it counts.
    template <class Exception>
    PresetJsonError Refusal(std::size_t offset, const std::string& token, const Exception& e) const
    {
        std::string what = e.what();
        const std::string::size_type at = what.find(" at line ");
        const std::string::size_type tag = what.find("] ");
        if (at != std::string::npos && what.find(": ", at) != std::string::npos)
            what = what.substr(what.find(": ", at) + 2);
        else if (tag != std::string::npos)
            what = what.substr(tag + 2);
        const Place place = LibraryPlace(text, offset);
        if (rootEnded)
            return PresetJsonError("not JSON: more after the JSON value", place.line, place.column);
        // A number beyond what a double holds ("1e400").
        if (what.rfind("number overflow", 0) == 0)
            return PresetJsonError("not JSON: " + JsonExcerpt(token) + " is too large a number",
                                   place.line, place.column);
        return PresetJsonError("not JSON: " + JsonExcerpt(what, 160), place.line, place.column);
    }

    const std::string& text;
    const std::vector<Place>& keyPlaces;
    std::size_t keyCount = 0;
    std::vector<Object> objects;
    int arrays = 0;
    bool rootEnded = false;
};

} // namespace

std::string PresetJsonError::Located() const
{
    if (line <= 0)
        return what();
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what();
}

PresetData PresetFromJson(const std::string& text)
{
    std::vector<Place> keyPlaces;
    const std::string prepared = Prepared(text, keyPlaces);
    Json root;
    PresetReader reader(root, prepared, keyPlaces);
    // The library's reader takes a NUL byte for the end of the text: what follows one would be
    // left unread. The parse stops there, and anything after it is refused.
    const std::size_t nul = prepared.find('\0');
    const bool parsed = Json::sax_parse(
        prepared.begin(),
        nul == std::string::npos ? prepared.end()
                                 : prepared.begin() + static_cast<std::ptrdiff_t>(nul),
        &reader, nlohmann::detail::input_format_t::json, true, true);
    if (!parsed) {
        if (reader.failure)
            throw *reader.failure;
        throw PresetJsonError("not JSON");
    }
    if (nul != std::string::npos) {
        const Place place = LibraryPlace(text, nul + 1);
        throw PresetJsonError("not JSON: more after the JSON value (a NUL byte)", place.line,
                              place.column);
    }
    if (!root.is_object())
        throw PresetJsonError("not a preset: the JSON text is not an object");
    int version = FIRST_VERSION;
    const auto versionField = root.find(VERSION_KEY);
    if (versionField != root.end()) {
        try {
            version = IntegerIn(*versionField, VERSION_KEY, FIRST_VERSION, PRESET_JSON_VERSION);
        } catch (const PresetJsonError& e) {
            RethrowAt(e, reader.places, VERSION_KEY);
        }
    }
    PresetData data = PresetData::Defaults();
    for (const auto& [key, value] : root.items()) {
        if (key == VERSION_KEY)
            continue;
        int sensor = -1;
        for (int s = 0; s < SENSOR_COUNT; ++s)
            if (key == SENSOR_WORDS[s])
                sensor = s;
        try {
            if (sensor < 0)
                throw PresetJsonError(KeyText(key) +
                                      ": unknown field (the sensors are \"Breath\" and \"Bite\")");
            ReadSensor(value, sensor, version, data, reader.places);
        } catch (const PresetJsonError& e) {
            RethrowAt(e, reader.places, key);
        }
    }
    return data;
}

#include "PresetJson.h"

#include "link/UploadMessages.h"
#include "model/Routing.h"
#include "model/SettingUnits.h"
#include "presets/JsonText.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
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

void ReadSensor(const Json& object, int s, int version, PresetData& data)
{
    if (!object.is_object())
        throw PresetJsonError(std::string(SENSOR_WORDS[s]) + ": " + Quoted(object) +
                              " is not an object");
    const Json* table = nullptr;
    for (const auto& [key, value] : object.items()) {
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
            continue;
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
    // The table is what the settings give; one that says otherwise was edited in vain.
    if (table) {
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
                                      ", which the settings give (leave the table out to have "
                                      "it computed)");
        }
    }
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

PresetData PresetFromJson(const std::string& text)
{
    Json root;
    try {
        root = ParseJsonText(text, PRESET_JSON_MAX_BYTES, PRESET_JSON_MAX_DEPTH, "preset").root;
    } catch (const JsonTextError& e) {
        throw PresetJsonError(e.what());
    }
    if (!root.is_object())
        throw PresetJsonError("not a preset: the JSON text is not an object");
    int version = FIRST_VERSION;
    const auto versionField = root.find(VERSION_KEY);
    if (versionField != root.end())
        version = IntegerIn(*versionField, VERSION_KEY, FIRST_VERSION, PRESET_JSON_VERSION);
    PresetData data = PresetData::Defaults();
    for (const auto& [key, value] : root.items()) {
        if (key == VERSION_KEY)
            continue;
        int sensor = -1;
        for (int s = 0; s < SENSOR_COUNT; ++s)
            if (key == SENSOR_WORDS[s])
                sensor = s;
        if (sensor < 0)
            throw PresetJsonError(KeyText(key) +
                                  ": unknown field (the sensors are \"Breath\" and \"Bite\")");
        ReadSensor(value, sensor, version, data);
    }
    return data;
}

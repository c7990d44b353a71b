#include "PresetJson.h"

#include "link/UploadMessages.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

using Json = nlohmann::ordered_json;

namespace {
const char* const CHANNEL_KEY = "MIDI Channel";
const char* const MESSAGE_KEY = "MIDI Message";
const char* const CC_KEY = "MIDI CC";
const char* const TS_KEY = "MIDI TS";
const char* const TABLE_KEY = "Output Table";

std::string Field(int sensor, const std::string& key)
{
    return std::string(SENSOR_WORDS[sensor]) + "." + key;
}

// An integer in low..high, or PresetJsonError naming the field.
int IntegerIn(const Json& value, const std::string& field, long long low, long long high)
{
    if (!value.is_number_integer())
        throw PresetJsonError(field + ": " + value.dump() + " is not a whole number");
    // Unsigned JSON numbers above the signed range compare as out of range, not wrapped.
    if (value.is_number_unsigned() &&
        value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<long long>::max()))
        throw PresetJsonError(field + ": " + value.dump() + " is out of range " +
                              std::to_string(low) + ".." + std::to_string(high));
    const long long n = value.get<long long>();
    if (n < low || n > high)
        throw PresetJsonError(field + ": " + value.dump() + " is out of range " +
                              std::to_string(low) + ".." + std::to_string(high));
    return static_cast<int>(n);
}

int MessageFromJson(const Json& value, const std::string& field)
{
    std::string names;
    for (int m = 0; m < MESSAGE_TYPE_COUNT; ++m) {
        if (value.is_string() && value.get<std::string>() == MESSAGE_TYPE_NAMES[m])
            return m;
        names += std::string(m ? ", " : "") + "\"" + MESSAGE_TYPE_NAMES[m] + "\"";
    }
    throw PresetJsonError(field + ": " + value.dump() + " is not one of " + names);
}

void ReadSensor(const Json& object, int s, PresetData& data)
{
    if (!object.is_object())
        throw PresetJsonError(std::string(SENSOR_WORDS[s]) + ": not an object");
    const Json* table = nullptr;
    for (const auto& [key, value] : object.items()) {
        const std::string field = Field(s, key);
        bool known = false;
        for (int k = 0; k < SETTING_COUNT; ++k) {
            if (key == SETTING_WORDS[k]) {
                data.settings[s][k] = IntegerIn(value, field, SETTING_MIN, SETTING_MAX);
                known = true;
            }
        }
        if (known)
            continue;
        Routing& routing = data.routing[s];
        if (key == CHANNEL_KEY)
            routing.channel = IntegerIn(value, field, 1, MIDI_CHANNEL_COUNT) - 1;
        else if (key == MESSAGE_KEY)
            routing.message = MessageFromJson(value, field);
        else if (key == CC_KEY)
            routing.cc = IntegerIn(value, field, 0, MIDI_CC_COUNT - 1);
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
                throw PresetJsonError(field + "[" + std::to_string(i) + "]: " + entry.dump() +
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
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        Json sensor = Json::object();
        for (int k = 0; k < SETTING_COUNT; ++k)
            sensor[SETTING_WORDS[k]] = data.settings[s][k];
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
        root = Json::parse(text);
    } catch (const Json::parse_error& e) {
        // The library's text begins with its own tag: keep what it says about the place.
        std::string what = e.what();
        const std::string::size_type tag = what.find("] ");
        if (tag != std::string::npos)
            what = what.substr(tag + 2);
        throw PresetJsonError("not JSON: " + what);
    }
    if (!root.is_object())
        throw PresetJsonError("not a preset: the JSON text is not an object");
    PresetData data = PresetData::Defaults();
    for (const auto& [key, value] : root.items()) {
        int sensor = -1;
        for (int s = 0; s < SENSOR_COUNT; ++s)
            if (key == SENSOR_WORDS[s])
                sensor = s;
        if (sensor < 0)
            throw PresetJsonError(key +
                                  ": unknown field (the sensors are \"Breath\" and \"Bite\")");
        ReadSensor(value, sensor, data);
    }
    return data;
}

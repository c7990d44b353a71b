/*
 * Stores the settings of all sensors in a JSON file and reads them back. SettingsMembers and
 * SettingsFromJson are the two directions for one sensor and must agree on member names, while
 * LoadStoreFile and SaveStoreFile handle the whole file around them. Loading checks everything
 * before it touches the caller's settings, and saving replaces the old file only once the new one
 * is complete.
 */
#include "SettingsFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vctrl {

namespace {

// Loading accepts this number alone, so raising it makes existing files unreadable unless
// LoadStoreFile learns to take the old one too.
constexpr int FILE_FORMAT = 1;

// Fetches a required integer member within low..high, both included, and leaves `out` alone on
// failure. An `object` that is no JSON object gives the "missing" error, because find returns null
// for it.
bool ReadInt(const JsonValue& object, const char* key, int low, int high, int& out,
             std::string& error)
{
    const JsonValue* v = object.find(key);
    if (!v) {
        error = std::string("missing \"") + key + "\"";
        return false;
    }
    // isInt comes first, as asInt is only meaningful for a number that fits an int.
    if (!v->isInt() || v->asInt() < low || v->asInt() > high) {
        error = std::string("\"") + key + "\" must be an integer " + std::to_string(low) + ".." +
                std::to_string(high);
        return false;
    }
    out = v->asInt();
    return true;
}

// Reads errno, so call it right after the failed call, before any cleanup that could change it.
std::string SystemError(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

// Leaves out the enclosing braces so that a caller can put members of its own beside these, as
// SaveStoreFile does with "sensor".
std::string SettingsMembers(const SensorSettings& s)
{
    return "\"table\":" + JsonIntArray(s.table) + ",\"attack\":" + std::to_string(s.attack) +
           ",\"decay\":" + std::to_string(s.decay) + ",\"channel\":" + std::to_string(s.channel) +
           ",\"cc\":" + std::to_string(s.cc) + ",\"ts\":" + std::to_string(s.ts) +
           ",\"message\":" + std::to_string(s.message);
}

// Every member is required, and unknown ones are ignored. The values collect in a local copy, so
// `settings` changes only when all of them are valid.
bool SettingsFromJson(const JsonValue& object, SensorSettings& settings, std::string& error)
{
    if (object.type != JsonValue::Type::Object) {
        error = "sensor settings must be an object";
        return false;
    }
    SensorSettings s;
    const JsonValue* table = object.find("table");
    if (!table || table->type != JsonValue::Type::Array ||
        table->items.size() != static_cast<size_t>(CURVE_POINTS)) {
        error = "\"table\" must be an array of 128 integers";
        return false;
    }
    for (int i = 0; i < CURVE_POINTS; ++i) {
        const JsonValue& v = table->items[i];
        if (!v.isInt() || v.asInt() < 0 || v.asInt() > 127) {
            error = "\"table\" entry " + std::to_string(i) + " must be an integer 0..127";
            return false;
        }
        s.table[i] = v.asInt();
    }
    if (!ReadInt(object, "attack", 0, FILTER_VALUE_MAX, s.attack, error) ||
        !ReadInt(object, "decay", 0, FILTER_VALUE_MAX, s.decay, error) ||
        !ReadInt(object, "channel", 0, MIDI_CHANNEL_COUNT - 1, s.channel, error) ||
        !ReadInt(object, "cc", 0, 127, s.cc, error) ||
        !ReadInt(object, "ts", 0, 127, s.ts, error) ||
        !ReadInt(object, "message", 0, MESSAGE_TYPE_COUNT - 1, s.message, error))
        return false;
    settings = s;
    return true;
}

// `existed` is true as soon as the path is found, even if loading then fails, so a caller can tell
// a missing file from an unusable one.
bool LoadStoreFile(const std::string& path, SensorArray& settings, bool& existed,
                   std::string& error)
{
    existed = false;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return true; // first run: factory settings
        error = SystemError("cannot open", path);
        return false;
    }
    existed = true;
    // stat follows symbolic links, so a link to a regular file passes. Directories and pipes stop
    // here; opening a pipe for reading could block.
    if (!S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = SystemError("cannot open", path);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = SystemError("cannot read", path);
        return false;
    }

    JsonValue root;
    std::string parseError;
    // An empty file fails here too, with "unexpected end of text at offset 0".
    if (!ParseJson(text.str(), root, parseError)) {
        error = path + ": " + parseError;
        return false;
    }
    const JsonValue* format = root.find("format");
    if (!format || !format->isInt() || format->asInt() != FILE_FORMAT) {
        error = path + ": not a settings file of format " + std::to_string(FILE_FORMAT);
        return false;
    }
    const JsonValue* sensors = root.find("sensors");
    if (!sensors || sensors->type != JsonValue::Type::Array) {
        error = path + ": \"sensors\" must be an array";
        return false;
    }
    // Starting from the caller's values means that sensors the file does not list keep them, and
    // an error in a later entry leaves `settings` untouched.
    SensorArray loaded = settings;
    for (const JsonValue& entry : sensors->items) {
        int sensor = 0;
        std::string fieldError;
        // The order matters: the sensor number is range-checked before it serves as an index. If a
        // sensor is listed twice, the later entry wins.
        if (!ReadInt(entry, "sensor", 0, SENSOR_COUNT - 1, sensor, fieldError) ||
            !SettingsFromJson(entry, loaded[sensor], fieldError)) {
            error = path + ": " + fieldError;
            return false;
        }
    }
    settings = loaded;
    return true;
}

// Writes a neighbouring ".tmp" file and renames it over the real one. Both are in the same
// directory, so the rename replaces the file in one step, and a failure before it leaves the old
// settings in place.
bool SaveStoreFile(const std::string& path, const std::string& controllerName,
                   const SensorArray& settings, std::string& error)
{
    std::string text = "{\"format\":" + std::to_string(FILE_FORMAT) +
                       ",\"name\":" + JsonQuote(controllerName) + ",\"sensors\":[";
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        if (s)
            text += ",\n";
        text += "{\"sensor\":" + std::to_string(s) + "," + SettingsMembers(settings[s]) + "}";
    }
    text += "]}\n";

    std::string temporary = path + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = SystemError("cannot create", temporary);
        return false;
    }
    // write may take only part of the text or be interrupted by a signal, so the loop continues
    // from the bytes already accepted.
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The message is built before close and unlink, which could overwrite errno.
            error = SystemError("cannot write", temporary);
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the real name
    // on an incomplete file.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        error = SystemError("cannot write", temporary);
        ::unlink(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = SystemError("cannot replace", path);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace vctrl

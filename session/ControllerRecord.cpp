/*
 * Keeps what a controller was last sent in a small JSON file whose name follows the controller's
 * lock, so that programs which share nothing else can agree on it. WriteControllerRecord turns a
 * record into text and hands it to ReplaceFile. ReadControllerRecord bounds the size, parses the
 * text into a fresh record and compares the identity before the caller's record changes. Beside
 * each record lies a mark file, on which CalibrationMark holds a flock while a calibration is
 * under way. Both paths come from ControllerRecordPath, so without a private folder there is
 * neither record nor mark.
 */
#include "session/ControllerRecord.h"

#include "link/ControllerLink.h"
#include "store/RuntimeFolder.h"
#include "store/SafeFile.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr const char* RECORD_FOLDER = "mvl-records";
// Format and version are both compared on reading, and a text that differs in either is refused
// whole. Raise the version when the meaning of a key changes.
constexpr const char* RECORD_FORMAT = "mvl-controller-record";
constexpr int RECORD_VERSION = 1;
// A record is a few kilobytes; anything much longer is no record of ours.
constexpr size_t RECORD_MAX_BYTES = 64 * 1024;

// Indexed by the value of SentKind, so the order must be that of the enum. The words stand in the
// files, so changing one makes existing records unreadable.
const char* const KIND_WORDS[] = {"window", "preset", "stored", "calibration"};
// Indexed by the value of SentState in the same way: 0 is "being sent", 1 is "holds".
const char* const STATE_WORDS[] = {"being sent", "holds"};

// The record's base name: the controller lock's name with another ending, so that both follow
// one identity.
std::string BaseName(const std::string& name, const std::string& path)
{
    // For example "/run/x/abc.lock" becomes "abc.lock" once the folder is cut off, and "abc" once
    // the ending is.
    std::string lock = ControllerLock::PathFor(name, path);
    const size_t slash = lock.rfind('/');
    if (slash != std::string::npos)
        lock.erase(0, slash + 1);
    const std::string ending = ".lock";
    // The comparison is strict, so a name that is nothing but ".lock" is kept rather than cut down
    // to an empty one.
    if (lock.size() > ending.size() &&
        lock.compare(lock.size() - ending.size(), ending.size(), ending) == 0)
        lock.erase(lock.size() - ending.size());
    return lock;
}

// Writes what SettingsFromJson reads back. A key added here must be optional there, or come with a
// new RECORD_VERSION, because at() throws on a missing key.
nlohmann::json SettingsToJson(const SentSettings& sent)
{
    nlohmann::json sensors = nlohmann::json::array();
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const Routing& r = sent.data.routing[s];
        sensors.push_back({{"settings", std::vector<int>(sent.data.settings[s],
                                                         sent.data.settings[s] + SETTING_COUNT)},
                           {"channel", r.channel},
                           {"cc", r.cc},
                           {"message", r.message},
                           {"ts", r.ts}});
    }
    nlohmann::json json = {{"kind", KIND_WORDS[int(sent.kind)]}, {"sensors", sensors}};
    // An empty name is left out, and reading takes a missing key as an empty name.
    if (!sent.preset.empty())
        json["preset"] = sent.preset;
    return json;
}

// Throws instead of clamping: one value outside low..high makes RecordFromJson refuse the record,
// so altered settings are never taken for what the controller holds.
int InRange(const nlohmann::json& value, int low, int high)
{
    const int v = value.get<int>();
    if (v < low || v > high)
        throw std::out_of_range("value out of range");
    return v;
}

// Reports each failure by an exception, its own or one of the JSON library's for a missing key or
// wrong type. RecordFromJson, which calls it, turns them all into false.
SentSettings SettingsFromJson(const nlohmann::json& json)
{
    SentSettings sent;
    const std::string kind = json.at("kind").get<std::string>();
    bool known = false;
    for (int k = 0; k < 4; ++k)
        if (kind == KIND_WORDS[k]) {
            sent.kind = SentKind(k);
            known = true;
        }
    if (!known)
        throw std::out_of_range("unknown kind");
    if (json.contains("preset"))
        sent.preset = json.at("preset").get<std::string>();
    const nlohmann::json& sensors = json.at("sensors");
    // The size must match exactly. The loop below indexes by SENSOR_COUNT, and a shorter array
    // would be read past its end.
    if (!sensors.is_array() || sensors.size() != SENSOR_COUNT)
        throw std::out_of_range("sensors");
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const nlohmann::json& sensor = sensors[size_t(s)];
        const nlohmann::json& settings = sensor.at("settings");
        if (!settings.is_array() || settings.size() != SETTING_COUNT)
            throw std::out_of_range("settings");
        for (int k = 0; k < SETTING_COUNT; ++k)
            sent.data.settings[s][k] = InRange(settings[size_t(k)], SETTING_MIN, SETTING_MAX);
        Routing& r = sent.data.routing[s];
        // Channels are kept counting from 0, so with 16 channels the range is 0..15.
        r.channel = InRange(sensor.at("channel"), 0, MIDI_CHANNEL_COUNT - 1);
        r.cc = InRange(sensor.at("cc"), 0, MIDI_CC_COUNT - 1);
        r.message = InRange(sensor.at("message"), 0, MESSAGE_TYPE_COUNT - 1);
        r.ts = InRange(sensor.at("ts"), 0, 127);
    }
    return sent;
}

} // namespace

bool operator==(const SentSettings& a, const SentSettings& b)
{
    return a.kind == b.kind && a.preset == b.preset && a.data == b.data;
}

// Makes the folder when it is missing, then judges it whether it was just made or already there.
// The folder is judged afresh on each call and nothing is cached.
std::string ControllerRecordFolder(std::string* why)
{
    const wxString runtime = PrivateRuntimeFolder(RECORD_FOLDER);
    if (runtime.empty()) {
        if (why)
            *why = "no private runtime folder";
        return std::string();
    }
    const std::string folder = std::string(runtime.utf8_str()) + "/" + RECORD_FOLDER;
    // EEXIST is no failure here: another program of the user may have made the folder first. What
    // stands at that path is judged next.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (why)
            *why = folder + ": " + std::strerror(errno);
        return std::string();
    }
    if (const char* problem = WhyNotPrivateFolder(folder)) {
        if (why)
            *why = folder + ": " + problem;
        return std::string();
    }
    return folder;
}

std::string ControllerRecordPath(const std::string& name, const std::string& path)
{
    if (IsNoController(name, path))
        return std::string();
    const std::string folder = ControllerRecordFolder();
    const std::string base = BaseName(name, path);
    if (folder.empty() || base.empty())
        return std::string();
    return folder + "/" + base + ".json";
}

// The ordered JSON type keeps the keys in the order they are set here, which puts format and
// version at the top for a person reading the file.
std::string RecordToJson(const ControllerRecord& record)
{
    nlohmann::ordered_json json;
    json["format"] = RECORD_FORMAT;
    json["version"] = RECORD_VERSION;
    json["name"] = record.name;
    json["path"] = record.path;
    json["state"] = STATE_WORDS[int(record.state)];
    json["sent"] = SettingsToJson(record.sent);
    json["bite"] = record.bitePresent;
    json["program"] = record.program;
    json["pid"] = record.pid;
    json["when"] = record.when;
    // These two keys go with a calibration table alone, and the reader demands both for that kind.
    // Leaving one out would make the record unreadable.
    if (record.sent.kind == SentKind::CalibrationTable) {
        json["sensor"] = record.calibratingSensor;
        json["before"] = SettingsToJson(record.before);
    }
    if (record.permanentKnown) {
        json["permanent"] = SettingsToJson(record.permanent);
        json["permanentWhen"] = record.permanentWhen;
    }
    // Invalid UTF-8 in a device name is kept as replacement characters, not an exception.
    return json.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Either fills the whole record or leaves it as it was: parsing goes into a local one, copied at
// the end. Every exception on the way means false.
bool RecordFromJson(const std::string& text, ControllerRecord& record)
{
    try {
        const nlohmann::json json = nlohmann::json::parse(text);
        if (json.at("format").get<std::string>() != RECORD_FORMAT ||
            json.at("version").get<int>() != RECORD_VERSION)
            return false;
        ControllerRecord read;
        read.name = json.at("name").get<std::string>();
        read.path = json.at("path").get<std::string>();
        const std::string state = json.at("state").get<std::string>();
        if (state == STATE_WORDS[0])
            read.state = SentState::BeingSent;
        else if (state == STATE_WORDS[1])
            read.state = SentState::Holds;
        else
            return false;
        read.sent = SettingsFromJson(json.at("sent"));
        read.bitePresent = json.at("bite").get<bool>();
        read.program = json.at("program").get<std::string>();
        read.pid = json.at("pid").get<long>();
        read.when = json.at("when").get<std::int64_t>();
        if (read.sent.kind == SentKind::CalibrationTable) {
            read.calibratingSensor = InRange(json.at("sensor"), 0, SENSOR_COUNT - 1);
            read.before = SettingsFromJson(json.at("before"));
            // What is to be sent back after a calibration must be real settings. A table here
            // would put the controller back into the state the calibration was to end.
            if (read.before.kind == SentKind::CalibrationTable)
                return false;
        }
        // The permanent settings are optional, but once they are there, their time must be there
        // too, or at() throws and the record is refused.
        if (json.contains("permanent")) {
            read.permanentKnown = true;
            read.permanent = SettingsFromJson(json.at("permanent"));
            read.permanentWhen = json.at("permanentWhen").get<std::int64_t>();
        }
        record = read;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ReadControllerRecord(const std::string& name, const std::string& path,
                          ControllerRecord& record)
{
    const std::string file = ControllerRecordPath(name, path);
    if (file.empty())
        return false;
    struct stat st;
    // A controller that was never sent anything has no file, so this is an ordinary answer and
    // comes before any attempt to open one.
    if (lstat(file.c_str(), &st) != 0)
        return false;
    RegularFileInputStream in(file);
    if (!in.Failure().empty())
        return false;
    std::string text;
    char buffer[4096];
    // Stops one buffer past the limit at the latest, at 65536 + 4096 = 69632 bytes, so a huge file
    // is never read whole. A text of exactly 65536 bytes still passes.
    while (text.size() <= RECORD_MAX_BYTES) {
        in.Read(buffer, sizeof buffer);
        const size_t got = in.LastRead();
        if (got == 0)
            break;
        text.append(buffer, got);
    }
    if (text.size() > RECORD_MAX_BYTES)
        return false;
    ControllerRecord read;
    // A record of another controller under this name (two identities, one hash) is not this one's.
    if (!RecordFromJson(text, read) || read.path != path || (path.empty() && read.name != name))
        return false;
    record = read;
    return true;
}

bool WriteControllerRecord(const ControllerRecord& record, std::string& why)
{
    const std::string file = ControllerRecordPath(record.name, record.path);
    if (file.empty()) {
        // An empty path does not tell why, so the folder is asked again for its reason. If it
        // gives none, the identity was the trouble.
        ControllerRecordFolder(&why);
        if (why.empty())
            why = "no controller";
        return false;
    }
    const std::string text = RecordToJson(record);
    return ReplaceFile(file, text.data(), text.size(), why);
}

std::string ThisProgramName()
{
    // The C library's name for the running program, without its folder.
    return program_invocation_short_name ? program_invocation_short_name : "";
}

std::string ProgramShownName(const std::string& program)
{
    if (program == "MVLMidiBreathCtrl")
        return "the window";
    return program.empty() ? "another program" : program;
}

std::int64_t NowMilliseconds()
{
    // The system clock counts from the epoch, so times written by different programs can be
    // compared. It can step back when the clock is set, so it is unfit for measuring durations.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string DescribeSent(const SentSettings& sent)
{
    // There is no default on purpose: the compiler can then warn about a kind that was added but
    // not handled. The calibration table leaves the switch for the text at the end.
    switch (sent.kind) {
    case SentKind::WindowSettings:
        return "the window's settings";
    case SentKind::PresetFile:
        return sent.preset.empty() ? "a preset" : sent.preset;
    case SentKind::StoredSettings:
        return "the settings made permanent";
    case SentKind::CalibrationTable:
        break;
    }
    return "a calibration's table";
}

// ---- The calibration's mark --------------------------------------------------------------------

namespace {
std::string MarkPath(const std::string& name, const std::string& path)
{
    const std::string record = ControllerRecordPath(name, path);
    if (record.empty())
        return std::string();
    // The 5 is the length of ".json", so ".../abc.json" gives ".../abc.calibrating". Keep it in
    // step with the ending ControllerRecordPath adds.
    return record.substr(0, record.size() - 5) + ".calibrating";
}

int OpenMark(const std::string& file)
{
    // A symbolic link at this path is refused. The descriptor is closed on exec, since a child
    // that inherited it would keep the lock after this program ended.
    return open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
}
} // namespace

std::unique_ptr<CalibrationMark> CalibrationMark::Take(const std::string& name,
                                                       const std::string& path)
{
    const std::string file = MarkPath(name, path);
    if (file.empty())
        return nullptr;
    const int fd = OpenMark(file);
    if (fd < 0)
        return nullptr;
    // Does not wait: a mark held elsewhere gives null at once. The kernel ties the lock to the
    // open file and drops it when the process ends, even by a kill, while the file itself stays
    // behind.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique. From here on the object owns
    // the descriptor.
    return std::unique_ptr<CalibrationMark>(new CalibrationMark(fd));
}

bool CalibrationMark::Held(const std::string& name, const std::string& path)
{
    const std::string file = MarkPath(name, path);
    if (file.empty())
        return false;
    // A lock of its own (a new open file) is refused while anybody holds it, this process too.
    const int fd = OpenMark(file);
    if (fd < 0)
        return false;
    // Any refusal counts as held. If the lock was free, this took it for a moment, and the close
    // below gives it back.
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

CalibrationMark::~CalibrationMark()
{
    close(fd); // releases the mark
}

/*
 * Converts a set list between JSON text and checked entries, finds the entry an incoming MIDI
 * message selects, and edits the entries. Reading passes the text to the JSON parser, then through
 * Reader, which turns each object into an entry, and last through the conflict test; the first
 * refusal ends it with a SetListError. MIDI bytes are first classified into a SelectMessage with
 * numbers as players count them, which is then compared with the stored ones, both in performance
 * and when learning. Channel 0 in a SelectMessage stands for every channel. Preset names are kept
 * relative to the list's folder where possible, so the folder must be set before paths are
 * resolved or entries added.
 */
#include "presets/SetList.h"

#include "presets/JsonText.h"
#include "presets/PresetFile.h"
#include "store/SafeFile.h"

#include <wx/filename.h>

#include <cstdint>
#include <fstream>
#include <limits>

using Json = nlohmann::ordered_json;

namespace {
// Keys are compared exactly, and one that is not expected at its level is refused. "Channel"
// serves at two levels: in an entry it belongs to the program change, inside "Footswitch" to the
// footswitch.
const char* const VERSION_KEY = "Format Version";
const char* const ENTRIES_KEY = "Entries";
const char* const NAME_KEY = "Name";
const char* const PRESET_KEY = "Preset";
const char* const PROGRAM_KEY = "Program Change";
const char* const CHANNEL_KEY = "Channel";
const char* const FOOTSWITCH_KEY = "Footswitch";
const char* const NOTE_KEY = "Note";
const char* const CONTROL_KEY = "Control Change";

std::string Quoted(const Json& value)
{
    return QuotedJsonValue(value);
}

// Reads one JSON document, saying where each refusal is.
class Reader
{
public:
    explicit Reader(const JsonDocument& document) : document(document) {}

    // Never returns, so callers go on to use a value after its check without an else branch. A
    // message reads like "entry 2.Channel: 17 is out of range 1..16", with the place in the text
    // in front when there is one.
    [[noreturn]] void Refuse(const std::string& pointer, const std::string& field,
                             const std::string& why) const
    {
        const std::string place = document.PlaceOf(pointer).Text();
        throw SetListError((place.empty() ? "" : place + ": ") + field + ": " + why);
    }

    // Both bounds are inclusive, and they must fit an int because the result is narrowed to one.
    int IntegerIn(const Json& value, const std::string& pointer, const std::string& field,
                  long long low, long long high) const
    {
        // A number parsed as floating point fails here even when its value is whole, such as 64.0.
        if (!value.is_number_integer())
            Refuse(pointer, field, Quoted(value) + " is not a whole number");
        // An unsigned value above the long long maximum would turn negative in the conversion
        // below, so it is noticed first and reported as out of range.
        const bool huge = value.is_number_unsigned() &&
                          value.get<uint64_t>() > uint64_t(std::numeric_limits<long long>::max());
        const long long n = huge ? 0 : value.get<long long>();
        if (huge || n < low || n > high)
            Refuse(pointer, field,
                   Quoted(value) + " is out of range " + std::to_string(low) + ".." +
                       std::to_string(high));
        return int(n);
    }

    std::string Text(const Json& value, const std::string& pointer, const std::string& field) const
    {
        if (!value.is_string())
            Refuse(pointer, field, Quoted(value) + " is not a text");
        return value.get<std::string>();
    }

    // Needs exactly one of "Note" and "Control Change", and a channel. The keys may come in any
    // order, so what is missing is known only after the loop.
    SelectMessage Footswitch(const Json& object, const std::string& pointer,
                             const std::string& field) const
    {
        if (!object.is_object())
            Refuse(pointer, field,
                   Quoted(object) + " is not an object such as {\"Note\": 60, \"Channel\": 1}");
        SelectMessage message;
        bool kindGiven = false, channelGiven = false;
        for (const auto& [key, value] : object.items()) {
            const std::string at = JsonPointerChild(pointer, key);
            const std::string inner = field + "." + key;
            if (key == NOTE_KEY || key == CONTROL_KEY) {
                if (kindGiven)
                    Refuse(at, inner, "a footswitch is a note or a control change, not both");
                kindGiven = true;
                message.kind = key == NOTE_KEY ? SelectMessage::Kind::Note
                                               : SelectMessage::Kind::ControlChange;
                message.number = IntegerIn(value, at, inner, 0, 127);
            } else if (key == CHANNEL_KEY) {
                channelGiven = true;
                message.channel = IntegerIn(value, at, inner, 1, 16);
            } else {
                Refuse(at, inner,
                       "unknown field (\"Note\" or \"Control Change\", and \"Channel\")");
            }
        }
        if (!kindGiven)
            Refuse(pointer, field, "needs \"Note\" or \"Control Change\"");
        if (!channelGiven)
            Refuse(pointer, field, "needs its \"Channel\" (1..16)");
        return message;
    }

    // `index` counts from 0 and the messages from 1, so index 0 is reported as "entry 1". The
    // channel is optional here, unlike in a footswitch; without it the program change keeps the
    // channel of a fresh entry.
    SetListEntry Entry(const Json& object, const std::string& pointer, size_t index) const
    {
        const std::string field = "entry " + std::to_string(index + 1);
        if (!object.is_object())
            Refuse(pointer, field, Quoted(object) + " is not an object");
        SetListEntry entry;
        bool presetGiven = false, programGiven = false;
        for (const auto& [key, value] : object.items()) {
            const std::string at = JsonPointerChild(pointer, key);
            const std::string inner = field + "." + key;
            if (key == NAME_KEY) {
                entry.name = Text(value, at, inner);
            } else if (key == PRESET_KEY) {
                entry.preset = Text(value, at, inner);
                // Only an empty name is refused at this point. Whether the file exists is tested
                // when ReadSetListPresets loads it.
                if (entry.preset.empty())
                    Refuse(at, inner, "names no file");
                presetGiven = true;
            } else if (key == PROGRAM_KEY) {
                entry.programChange.number = IntegerIn(value, at, inner, 1, 128);
                programGiven = true;
            } else if (key == CHANNEL_KEY) {
                entry.programChange.channel = IntegerIn(value, at, inner, 1, 16);
            } else if (key == FOOTSWITCH_KEY) {
                entry.footswitch = Footswitch(value, at, inner);
                // The footswitch message counts only while this flag is set; matching, conflict
                // tests and writing all ask the flag first.
                entry.hasFootswitch = true;
            } else {
                Refuse(at, inner, "unknown field");
            }
        }
        if (!presetGiven)
            Refuse(pointer, field, "needs a \"Preset\"");
        if (!programGiven)
            Refuse(pointer, field, "needs a \"Program Change\" (1..128)");
        return entry;
    }

private:
    const JsonDocument& document;
};

std::string ChannelText(int channel)
{
    return channel == 0 ? std::string() : " on channel " + std::to_string(channel);
}

// The selecting message these bytes are, on their channel, or false.
bool Classify(const unsigned char* bytes, size_t length, SelectMessage& message)
{
    // Only the statuses 0x80 to 0xEF carry a channel. Lower bytes are data without a status, and
    // 0xF0 upwards are system messages.
    if (!bytes || length < 2 || bytes[0] < 0x80 || bytes[0] >= 0xF0)
        return false;
    const int status = bytes[0] & 0xF0;
    // The low four bits hold channels 0..15, shown as 1..16. The bytes C2 04 thus give Program
    // Change 5 on channel 3. This is set before the kind is known, so `message` has no meaning
    // after a false return.
    message.channel = (bytes[0] & 0x0F) + 1;
    if (status == 0xC0) {
        message.kind = SelectMessage::Kind::ProgramChange;
        message.number = (bytes[1] & 0x7F) + 1;
        return true;
    }
    // A program change is complete with two bytes; notes and control changes need the third.
    if (length < 3)
        return false;
    // A note-on with velocity 0 is a note-off by the MIDI standard, so releasing the key selects
    // nothing.
    if (status == 0x90 && bytes[2] > 0) {
        message.kind = SelectMessage::Kind::Note;
        message.number = bytes[1] & 0x7F;
        return true;
    }
    // Switch controllers count as on from 64 upwards, so the press selects and the release,
    // usually value 0, does not.
    if (status == 0xB0 && bytes[2] >= 64) {
        message.kind = SelectMessage::Kind::ControlChange;
        message.number = bytes[1] & 0x7F;
        return true;
    }
    return false;
}
} // namespace

bool SelectMessage::Matches(const unsigned char* bytes, size_t length) const
{
    SelectMessage arrived;
    if (!Classify(bytes, length, arrived))
        return false;
    // An arrived message has a channel from 1 to 16, so only the stored channel can be the 0 that
    // takes them all.
    return arrived.kind == kind && arrived.number == number &&
           (channel == 0 || channel == arrived.channel);
}

// Tells whether one arriving message could select both. Either side may be 0: note 60 on every
// channel overlaps note 60 on channel 3, while channels 2 and 3 do not overlap.
bool SelectMessage::Overlaps(const SelectMessage& other) const
{
    return kind == other.kind && number == other.number &&
           (channel == 0 || other.channel == 0 || channel == other.channel);
}

std::string SelectMessage::Text() const
{
    switch (kind) {
    case Kind::ProgramChange:
        return "Program Change " + std::to_string(number) + ChannelText(channel);
    case Kind::Note:
        return "Note " + std::to_string(number) + ChannelText(channel);
    case Kind::ControlChange:
        break;
    }
    return "Control Change " + std::to_string(number) + ChannelText(channel);
}

// Gives the form ParseSelectMessage reads, such as "cc:64:1". Channel 0 is left out, since the
// parser takes only 1..16 there.
std::string SelectMessage::Word() const
{
    const char* kindWord = kind == Kind::ProgramChange ? "pc" : kind == Kind::Note ? "note" : "cc";
    return std::string(kindWord) + ":" + std::to_string(number) +
           (channel ? ":" + std::to_string(channel) : std::string());
}

// `message` is written only on success and `error` only on failure.
bool ParseSelectMessage(const std::string& word, SelectMessage& message, std::string& error)
{
    // Starting with one empty part keeps parts[0] and back() valid for an empty word. "cc:64:1"
    // gives three parts, and "cc:" gives an empty second one, which the number check refuses.
    std::vector<std::string> parts(1);
    for (char c : word) {
        if (c == ':')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    // Only one to three digits get as far as stoi, so it can neither throw nor overflow; signs and
    // spaces are refused.
    auto number = [](const std::string& text, int low, int high, int& out) {
        if (text.empty() || text.size() > 3 ||
            text.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out = std::stoi(text);
        return out >= low && out <= high;
    };
    SelectMessage parsed;
    int low = 0, high = 127;
    if (parts[0] == "pc") {
        parsed.kind = SelectMessage::Kind::ProgramChange;
        low = 1;
        high = 128;
    } else if (parts[0] == "note") {
        parsed.kind = SelectMessage::Kind::Note;
    } else if (parts[0] == "cc") {
        parsed.kind = SelectMessage::Kind::ControlChange;
    } else {
        error = "\"" + word +
                "\" is no message: pc:1..128, note:0..127 or cc:0..127, each with "
                "an optional :channel 1..16 (cc:64:1)";
        return false;
    }
    if (parts.size() < 2 || parts.size() > 3 || !number(parts[1], low, high, parsed.number)) {
        error = "\"" + word + "\": the number of " + parts[0] + " is " + std::to_string(low) +
                ".." + std::to_string(high);
        return false;
    }
    // "cc:64:0" is refused; to leave the channel open, the third part is omitted.
    if (parts.size() == 3 && !number(parts[2], 1, 16, parsed.channel)) {
        error = "\"" + word + "\": the channel is 1..16";
        return false;
    }
    message = parsed;
    return true;
}

bool SelectMessageOf(const unsigned char* bytes, size_t length, SelectMessage& message)
{
    return Classify(bytes, length, message);
}

// Also answers for an index past the end or an entry without a name: index 2 gives "Song 3".
std::string SetList::Label(size_t index) const
{
    if (index < entries.size() && !entries[index].name.empty())
        return entries[index].name;
    return "Song " + std::to_string(index + 1);
}

std::string SetList::PresetPath(size_t index) const
{
    // at() throws std::out_of_range for a bad index, which also covers the unchecked access below.
    const wxFileName name(wxString::FromUTF8(entries.at(index).preset));
    if (name.IsAbsolute() || folder.empty())
        return entries[index].preset;
    // With the folder "/home/band", "solo.mvl" becomes "/home/band/solo.mvl".
    wxFileName inFolder(name);
    inFolder.MakeAbsolute(wxString::FromUTF8(folder));
    return inFolder.GetFullPath().utf8_string();
}

// The first match in list order wins, and -1 means none. A list that passed the conflict test has
// at most one match for a message.
int SetList::EntryFor(const unsigned char* bytes, size_t length) const
{
    for (size_t k = 0; k < entries.size(); ++k) {
        if (entries[k].programChange.Matches(bytes, length) ||
            (entries[k].hasFootswitch && entries[k].footswitch.Matches(bytes, length)))
            return int(k);
    }
    return -1;
}

std::string SetList::Conflict() const
{
    auto messagesOf = [this](size_t k) {
        std::vector<SelectMessage> messages = {entries[k].programChange};
        if (entries[k].hasFootswitch)
            messages.push_back(entries[k].footswitch);
        return messages;
    };
    // Each pair of entries is compared once, and the first clash ends the search. If one message
    // takes every channel and the other only channel 3, the text names channel 3, the case in
    // which both respond.
    for (size_t a = 0; a < entries.size(); ++a)
        for (size_t b = a + 1; b < entries.size(); ++b)
            for (const SelectMessage& first : messagesOf(a))
                for (const SelectMessage& second : messagesOf(b))
                    if (first.Overlaps(second))
                        return Label(a) + " and " + Label(b) + " are both selected by " +
                               (first.channel ? first : second).Text();
    return std::string();
}

// Returns the index of the new entry, which goes to the end of the list.
size_t SetList::Add(const std::string& path)
{
    SetListEntry entry;
    entry.preset = PresetNameIn(folder, path);
    // Suggests the lowest free number: with 1, 2 and 4 in use it is 3. Channels are ignored, so a
    // number used on a single channel counts as taken and the suggestion cannot overlap it.
    for (int number = 1; number <= 128; ++number) {
        bool used = false;
        for (const SetListEntry& other : entries)
            used = used || other.programChange.number == number;
        if (!used) {
            entry.programChange.number = number;
            break;
        }
    }
    // With all 128 taken, the first is suggested again; the save refuses until it is changed.
    entries.push_back(entry);
    return entries.size() - 1;
}

// `to` is the entry's index after the move: moving 0 to 2 in A, B, C gives B, C, A. An index
// outside the list changes nothing.
void SetList::Move(size_t from, size_t to)
{
    if (from >= entries.size() || to >= entries.size() || from == to)
        return;
    // Copied first, because erasing destroys the element and shifts those behind it.
    const SetListEntry moved = entries[from];
    entries.erase(entries.begin() + long(from));
    entries.insert(entries.begin() + long(to), moved);
}

void SetList::Remove(size_t index)
{
    if (index < entries.size())
        entries.erase(entries.begin() + long(index));
}

// The entry changes only when the result is true; otherwise `refusal` says why.
bool SetList::Learn(size_t index, const unsigned char* bytes, size_t length, std::string& refusal)
{
    SelectMessage message;
    if (index >= entries.size() || !SelectMessageOf(bytes, length, message)) {
        refusal = "not a program change, a note or a footswitch press";
        return false;
    }
    // The entry itself is skipped, so learning the message it already has succeeds.
    for (size_t k = 0; k < entries.size(); ++k) {
        if (k == index)
            continue;
        // Overlaps is used on the stored messages so that one open to every channel also blocks
        // the learned one.
        if (entries[k].programChange.Overlaps(message) ||
            (entries[k].hasFootswitch && entries[k].footswitch.Overlaps(message))) {
            refusal = message.Text() + " selects " + Label(k) + " already";
            return false;
        }
    }
    SetListEntry& entry = entries[index];
    // A program change replaces the entry's own, while a note or control change becomes its
    // footswitch. The learned message carries the channel it arrived on, so an entry that took
    // every channel then takes only that one.
    if (message.kind == SelectMessage::Kind::ProgramChange) {
        entry.programChange = message;
    } else {
        entry.hasFootswitch = true;
        entry.footswitch = message;
    }
    return true;
}

SetList SetListFromJson(const std::string& text, const std::string& folder)
{
    JsonDocument document;
    try {
        // Parser errors are turned into SetListError, so callers have one type to catch for a
        // refused text.
        document = ParseJsonText(text, SET_LIST_MAX_BYTES, SET_LIST_MAX_DEPTH, "set list");
    } catch (const JsonTextError& e) {
        throw SetListError(e.what());
    }
    const Reader reader(document);
    const Json& root = document.root;
    if (!root.is_object())
        reader.Refuse("", "the set list", "the JSON text is not an object");
    SetList list;
    list.folder = folder;
    bool versionGiven = false, entriesGiven = false;
    for (const auto& [key, value] : root.items()) {
        const std::string at = JsonPointerChild("", key);
        if (key == VERSION_KEY) {
            // Equal bounds let exactly one version through.
            reader.IntegerIn(value, at, key, SET_LIST_VERSION, SET_LIST_VERSION);
            versionGiven = true;
        } else if (key == ENTRIES_KEY) {
            if (!value.is_array())
                reader.Refuse(at, key, Quoted(value) + " is not a list");
            // Tested before any entry is converted, so an overlong list is refused without
            // building it.
            if (value.size() > SET_LIST_MAX_ENTRIES)
                reader.Refuse(at, key,
                              "more than " + std::to_string(SET_LIST_MAX_ENTRIES) + " entries");
            for (size_t k = 0; k < value.size(); ++k)
                list.entries.push_back(reader.Entry(value[k], JsonPointerChild(at, k), k));
            entriesGiven = true;
        } else {
            reader.Refuse(at, key, "unknown field (\"Format Version\" and \"Entries\")");
        }
    }
    if (!versionGiven)
        throw SetListError("not a set list: \"Format Version\": 1 is missing");
    if (!entriesGiven)
        throw SetListError("not a set list: \"Entries\" is missing");
    // An overlap concerns two entries, so it can be tested only once all of them are read.
    const std::string conflict = list.Conflict();
    if (!conflict.empty())
        throw SetListError(conflict);
    return list;
}

std::string SetListToJson(const SetList& list)
{
    Json root = Json::object();
    root[VERSION_KEY] = SET_LIST_VERSION;
    Json entries = Json::array();
    for (const SetListEntry& entry : list.entries) {
        Json item = Json::object();
        if (!entry.name.empty())
            item[NAME_KEY] = entry.name;
        item[PRESET_KEY] = entry.preset;
        item[PROGRAM_KEY] = entry.programChange.number;
        // Channel 0 is expressed by leaving the key out, as the reader refuses 0.
        if (entry.programChange.channel)
            item[CHANNEL_KEY] = entry.programChange.channel;
        if (entry.hasFootswitch) {
            Json footswitch = Json::object();
            footswitch[entry.footswitch.kind == SelectMessage::Kind::Note ? NOTE_KEY
                                                                          : CONTROL_KEY] =
                entry.footswitch.number;
            // The reader demands a footswitch channel from 1 to 16, so 0 is written as 1.
            footswitch[CHANNEL_KEY] = entry.footswitch.channel ? entry.footswitch.channel : 1;
            item[FOOTSWITCH_KEY] = footswitch;
        }
        entries.push_back(item);
    }
    root[ENTRIES_KEY] = entries;
    // dump throws when a name or path is not valid UTF-8.
    return root.dump(2) + "\n";
}

SetList ReadSetListFile(const std::string& path)
{
    RegularFileInputStream file(path);
    std::string text;
    char buffer[8192];
    // Stops as soon as the text exceeds the limit, so a huge file costs at most one buffer more
    // than that. The excess is kept, so the parser, given the same limit, sees that the text is
    // too long.
    while (file.IsOk() && text.size() <= SET_LIST_MAX_BYTES) {
        file.Read(buffer, sizeof buffer);
        text.append(buffer, file.LastRead());
        if (file.LastRead() == 0)
            break;
    }
    // A read error also ends the loop, so it is told apart from the end of the file here, before a
    // partial text is parsed.
    if (!file.Failure().empty())
        throw SetListError(path + ": " + file.Failure());
    try {
        // The folder is made absolute now, so a later change of the working directory does not
        // move the presets.
        wxFileName name(wxString::FromUTF8(path));
        name.MakeAbsolute();
        return SetListFromJson(text, name.GetPath().utf8_string());
    } catch (const SetListError& e) {
        throw SetListError(path + ": " + e.what());
    }
}

bool WriteSetListFile(const std::string& path, const SetList& list, std::string& failure)
{
    // The text is complete before the file is touched, so an exception while making it leaves the
    // old file as it was.
    const std::string text = SetListToJson(list);
    return ReplaceFile(path, text.data(), text.size(), failure);
}

// Gives one preset per entry, in the same order, so an index is valid for both. The first file
// that fails ends it with an exception that names the entry.
std::vector<PresetData> ReadSetListPresets(const SetList& list)
{
    std::vector<PresetData> presets;
    for (size_t k = 0; k < list.entries.size(); ++k) {
        const std::string path = list.PresetPath(k);
        const std::string who = list.Label(k) + " (" + list.entries[k].preset + ")";
        const wxString file = wxString::FromUTF8(path);
        if (!wxFileName::FileExists(file))
            throw SetListError(who + ": no such file");
        PresetData data;
        wxString unreadable;
        switch (ReadPresetFile(file, data, unreadable)) {
        case PresetReadResult::Ok:
            presets.push_back(data);
            // Goes on with the next entry, past the throw below the switch, which is reached only
            // for a corrupt file.
            continue;
        case PresetReadResult::NewerVersion:
            throw SetListError(who + ": saved by a newer version");
        case PresetReadResult::Corrupt:
            break;
        }
        // A filled `unreadable` means that reading failed; an empty one means that the contents
        // were refused.
        throw SetListError(who + (unreadable.empty()
                                      ? std::string(": corrupt or invalid preset file")
                                      : ": cannot be read: " + unreadable.utf8_string()));
    }
    return presets;
}

// Gives the form PresetPath resolves again. In "/home/band", the path "/home/band/sets/solo.mvl"
// becomes "sets/solo.mvl", while "/media/stick/solo.mvl" would need leading ".." parts and stays
// absolute.
std::string PresetNameIn(const std::string& folder, const std::string& path)
{
    wxFileName name(wxString::FromUTF8(path));
    name.MakeAbsolute();
    const wxString base = wxString::FromUTF8(folder);
    // MakeRelativeTo changes the object it is called on, so it works on a copy and `name` remains
    // absolute for the last return.
    wxFileName relative(name);
    if (!folder.empty() && relative.MakeRelativeTo(base) &&
        !relative.GetFullPath().StartsWith(".."))
        return relative.GetFullPath().utf8_string();
    return name.GetFullPath().utf8_string();
}

#include "presets/PresetRecord.h"

#include "presets/XteaStreams.h"

#include <wx/datstrm.h>
#include <wx/stream.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t PRESET_MAGIC = 0x4D564C00u; // "\0LVM" as little-endian bytes
constexpr uint32_t CHECKSUM_SEED = 0x12345678u;
constexpr int RANDOM_PREFIX_WORDS = 16;
constexpr int RECORD_WORDS = 12; // channel, cc, ts, message, eight settings

// Word positions inside a sensor record.
enum RecordWord
{
    WORD_CHANNEL,
    WORD_CC,
    WORD_TS,
    WORD_MESSAGE,
    WORD_FIRST_SETTING,
};

// Reads little-endian words and bytes and notices a short read, which the data stream itself
// does not report (it hands back whatever was in its buffer).
class RecordReader
{
public:
    explicit RecordReader(wxInputStream& source) : source(source), data(source)
    {
        data.BigEndianOrdered(false);
    }

    bool Word(int32_t& value)
    {
        const wxUint32 word = data.Read32();
        if (source.LastRead() != 4)
            return false;
        value = static_cast<int32_t>(word);
        return true;
    }

    bool Byte(int& value)
    {
        const wxUint8 byte = data.Read8();
        if (source.LastRead() != 1)
            return false;
        value = byte;
        return true;
    }

private:
    wxInputStream& source;
    wxDataInputStream data;
};

void ApplyRecord(const int32_t* words, Routing& routing, int settings[SETTING_COUNT],
                 int settingsInFile, bool hasMessage)
{
    int w = 0;
    routing.channel = words[w++];
    routing.cc = words[w++];
    routing.ts = words[w++];
    routing.message = hasMessage ? words[w++] : MSG_CONTROL_CHANGE;
    for (int k = 0; k < settingsInFile; ++k)
        settings[k] = words[w++];
}

bool InRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

// Values that would index tables or reach the controller out of range make the file unusable.
// The TS value is forwarded as it is, so any value is taken.
bool AllInRange(const PresetData& data)
{
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const Routing& r = data.routing[s];
        if (!InRange(r.channel, 0, MIDI_CHANNEL_COUNT - 1) ||
            !InRange(r.message, 0, MESSAGE_TYPE_COUNT - 1) || !InRange(r.cc, 0, MIDI_CC_COUNT - 1))
            return false;
        for (int k = 0; k < SETTING_COUNT; ++k)
            if (!InRange(data.settings[s][k], SETTING_MIN, SETTING_MAX))
                return false;
    }
    return true;
}

} // namespace

PresetData PresetData::Defaults()
{
    PresetData data;
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        data.routing[s] = Routing();
        data.routing[s].cc = DEFAULT_MIDI_CC[s];
        for (int k = 0; k < SETTING_COUNT; ++k)
            data.settings[s][k] = SETTING_DEFAULTS[k];
    }
    return data;
}

bool WritePreset(wxOutputStream& file, const PresetData& data)
{
    XteaOutputStream cipher(file, PRESET_KEY, PRESET_IV);
    {
        wxDataOutputStream out(cipher);
        out.BigEndianOrdered(false);

        // The random prefix makes two files of the same settings differ throughout.
        for (int i = 0; i < RANDOM_PREFIX_WORDS; ++i)
            out.Write32(static_cast<wxUint32>(std::rand()));
        out.Write32(PRESET_MAGIC);
        out.Write32(static_cast<wxUint32>(PRESET_VERSION));
        out.Write32(0); // reserved
        out.Write8(static_cast<wxUint8>(SENSOR_COUNT));

        uint32_t checksum = CHECKSUM_SEED;
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            const Routing& r = data.routing[s];
            int32_t words[RECORD_WORDS] = {r.channel, r.cc, r.ts, r.message};
            for (int k = 0; k < SETTING_COUNT; ++k)
                words[WORD_FIRST_SETTING + k] = data.settings[s][k];
            for (int32_t word : words) {
                out.Write32(static_cast<wxUint32>(word));
                checksum ^= static_cast<uint32_t>(word);
            }
        }
        out.Write32(checksum);
    }
    // The last block is short and reaches the file only now; judge success after it.
    const bool cipherOk = cipher.Close();
    return cipherOk && file.GetLastError() == wxSTREAM_NO_ERROR;
}

PresetReadResult ReadPreset(wxInputStream& file, PresetData& out)
{
    XteaInputStream cipher(file, PRESET_KEY, PRESET_IV);
    RecordReader in(cipher);

    int32_t word = 0;
    for (int i = 0; i < RANDOM_PREFIX_WORDS; ++i)
        if (!in.Word(word))
            return PresetReadResult::Corrupt;

    int32_t magic = 0;
    if (!in.Word(magic) || static_cast<uint32_t>(magic) != PRESET_MAGIC)
        return PresetReadResult::Corrupt;

    int32_t version = 0;
    int32_t reserved = 0;
    if (!in.Word(version) || !in.Word(reserved))
        return PresetReadResult::Corrupt;
    if (version > PRESET_VERSION)
        return PresetReadResult::NewerVersion;

    int recordCount = 0;
    int wordCount;
    switch (version) {
    case 4:
        if (!in.Byte(recordCount))
            return PresetReadResult::Corrupt;
        wordCount = RECORD_WORDS * recordCount;
        break;
    case 3:
        wordCount = RECORD_WORDS * SENSOR_COUNT;
        break;
    case 2:
        wordCount = 10;
        break;
    default: // 1, and anything below it
        wordCount = 9;
        break;
    }

    std::vector<int32_t> words(static_cast<size_t>(wordCount));
    uint32_t checksum = CHECKSUM_SEED;
    for (int32_t& w : words) {
        if (!in.Word(w))
            return PresetReadResult::Corrupt;
        checksum ^= static_cast<uint32_t>(w);
    }
    int32_t stored = 0;
    if (!in.Word(stored) || static_cast<uint32_t>(stored) != checksum)
        return PresetReadResult::Corrupt;
    if (file.GetLastError() == wxSTREAM_READ_ERROR)
        return PresetReadResult::Corrupt;

    PresetData data = PresetData::Defaults();
    if (version >= 3) {
        // Version 3 holds exactly two records; version 4 may hold more, and only the first
        // two have a sensor to go to.
        const int applied = version == 3 ? SENSOR_COUNT : std::min(recordCount, SENSOR_COUNT);
        for (int s = 0; s < applied; ++s)
            ApplyRecord(&words[static_cast<size_t>(RECORD_WORDS * s)], data.routing[s],
                        data.settings[s], SETTING_COUNT, true);
    } else {
        // Older files hold the breath sensor alone and no filter settings.
        ApplyRecord(words.data(), data.routing[0], data.settings[0], SETTING_ATTACK_FILTER,
                    version == 2);
    }

    if (!AllInRange(data))
        return PresetReadResult::Corrupt;
    out = data;
    return PresetReadResult::Ok;
}

bool operator==(const PresetData& a, const PresetData& b)
{
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const Routing& x = a.routing[s];
        const Routing& y = b.routing[s];
        if (x.channel != y.channel || x.cc != y.cc || x.message != y.message || x.ts != y.ts)
            return false;
        for (int k = 0; k < SETTING_COUNT; ++k)
            if (a.settings[s][k] != b.settings[s][k])
                return false;
    }
    return true;
}

// Fuzzes the preset reader, the one place where the program parses a file that anybody can hand
// it. Each input is read twice:
//
//  - as it is, the way a file arrives from disk: this reaches the cipher stream and the short-file
//    handling, but hardly ever gets past the magic word;
//  - taken as plaintext and enciphered first, so that the reader sees the fuzzer's own bytes
//    behind the cipher and the version, count, checksum and range handling gets exercised.
//
// For the plaintext the expected outcome is worked out here, from the documented layout, and the
// reader must agree with it. For every input: a failed read leaves the output untouched, and a
// successful one holds only values in range and survives a write and a second read unchanged.
#include "presets/PresetRecord.h"
#include "presets/Xtea.h"

#include <wx/mstream.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t MAGIC = 0x4D564C00u;
constexpr uint32_t CHECKSUM_SEED = 0x12345678u;
constexpr size_t HEADER_SIZE = 76; // prefix, magic, version, reserved
constexpr int RECORD_WORDS = 12;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "preset reader fault: %s\n", what);
    std::abort();
}

void Expect(bool condition, const char* what)
{
    if (!condition)
        Fail(what);
}

// Values no record can hold, so that any write to a failed read's output shows.
PresetData Untouched()
{
    PresetData data;
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        data.routing[s].channel = -1001;
        data.routing[s].cc = -1002;
        data.routing[s].message = -1003;
        data.routing[s].ts = -1004;
        for (int k = 0; k < SETTING_COUNT; ++k)
            data.settings[s][k] = -2000 - k;
    }
    return data;
}

bool InRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

// ---- The expected outcome for a plaintext, from the format's description -------------------

uint32_t WordAt(const uint8_t* bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

struct Expected
{
    PresetReadResult result = PresetReadResult::Corrupt;
    PresetData data = PresetData::Defaults();
};

void ApplyWords(const std::vector<int32_t>& words, size_t first, Routing& routing, int* settings,
                int settingCount, bool hasMessage)
{
    size_t w = first;
    routing.channel = words[w++];
    routing.cc = words[w++];
    routing.ts = words[w++];
    routing.message = hasMessage ? words[w++] : MSG_CONTROL_CHANGE;
    for (int k = 0; k < settingCount; ++k)
        settings[k] = words[w++];
}

Expected ExpectedOutcome(const uint8_t* bytes, size_t size)
{
    Expected expected;
    if (size < HEADER_SIZE || WordAt(bytes, 64) != MAGIC)
        return expected;
    const int32_t version = static_cast<int32_t>(WordAt(bytes, 68));
    if (version > 4) {
        expected.result = PresetReadResult::NewerVersion;
        return expected;
    }

    size_t at = HEADER_SIZE;
    size_t wordCount = 0;
    int records = 0;
    if (version == 4) {
        if (size < at + 1)
            return expected;
        records = bytes[at++];
        wordCount = static_cast<size_t>(RECORD_WORDS) * static_cast<size_t>(records);
    } else if (version == 3) {
        wordCount = 24;
    } else if (version == 2) {
        wordCount = 10;
    } else {
        wordCount = 9;
    }
    if (size < at + 4 * (wordCount + 1))
        return expected;

    std::vector<int32_t> words(wordCount);
    uint32_t checksum = CHECKSUM_SEED;
    for (size_t i = 0; i < wordCount; ++i) {
        words[i] = static_cast<int32_t>(WordAt(bytes, at + 4 * i));
        checksum ^= static_cast<uint32_t>(words[i]);
    }
    if (WordAt(bytes, at + 4 * wordCount) != checksum)
        return expected;

    PresetData& data = expected.data;
    if (version >= 3) {
        const int applied = version == 3 ? 2 : (records < 2 ? records : 2);
        for (int s = 0; s < applied; ++s)
            ApplyWords(words, static_cast<size_t>(RECORD_WORDS * s), data.routing[s],
                       data.settings[s], SETTING_COUNT, true);
    } else {
        ApplyWords(words, 0, data.routing[0], data.settings[0], 6, version == 2);
    }

    // A value that would index a table or reach the controller out of range makes the file
    // unusable; the TS value is only forwarded, so it may be anything.
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const Routing& r = data.routing[s];
        if (!InRange(r.channel, 0, 15) || !InRange(r.cc, 0, 127) || !InRange(r.message, 0, 4))
            return expected;
        for (int k = 0; k < SETTING_COUNT; ++k)
            if (!InRange(data.settings[s][k], 0, 1000))
                return expected;
    }
    expected.result = PresetReadResult::Ok;
    return expected;
}

// ---- Reading ------------------------------------------------------------------------------

PresetReadResult CheckedRead(const uint8_t* bytes, size_t size, PresetData& out)
{
    // An exact-size copy, so that a read beyond the end is a heap overflow the sanitizer sees.
    std::vector<uint8_t> file(bytes, bytes + size);
    wxMemoryInputStream stream(file.data(), file.size());
    out = Untouched();
    const PresetReadResult result = ReadPreset(stream, out);
    switch (result) {
    case PresetReadResult::Ok:
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            const Routing& r = out.routing[s];
            Expect(InRange(r.channel, 0, MIDI_CHANNEL_COUNT - 1), "channel out of range");
            Expect(InRange(r.cc, 0, MIDI_CC_COUNT - 1), "controller number out of range");
            Expect(InRange(r.message, 0, MESSAGE_TYPE_COUNT - 1), "message type out of range");
            for (int k = 0; k < SETTING_COUNT; ++k)
                Expect(InRange(out.settings[s][k], SETTING_MIN, SETTING_MAX),
                       "setting out of range");
        }
        break;
    case PresetReadResult::Corrupt:
    case PresetReadResult::NewerVersion:
        Expect(out == Untouched(), "a failed read changed its output");
        break;
    default:
        Fail("unknown read result");
    }
    return result;
}

void CheckRoundTrip(const PresetData& data)
{
    wxMemoryOutputStream written;
    Expect(WritePreset(written, data), "writing a read preset failed");
    std::vector<uint8_t> file(written.GetLength());
    written.CopyTo(file.data(), file.size());
    Expect(file.size() == static_cast<size_t>(PRESET_FILE_SIZE), "written preset has wrong size");
    PresetData again;
    Expect(CheckedRead(file.data(), file.size(), again) == PresetReadResult::Ok,
           "a written preset does not read back");
    Expect(again == data, "a written preset reads back different");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PresetData out;
    if (CheckedRead(data, size, out) == PresetReadResult::Ok)
        CheckRoundTrip(out);

    std::vector<uint8_t> cipherText(data, data + size);
    XteaCfb(PRESET_KEY, PRESET_IV).Encipher(cipherText.data(), cipherText.size());
    const PresetReadResult result = CheckedRead(cipherText.data(), cipherText.size(), out);
    const Expected expected = ExpectedOutcome(data, size);
    Expect(result == expected.result, "read result differs from the format's");
    if (result == PresetReadResult::Ok) {
        Expect(out == expected.data, "read values differ from the format's");
        CheckRoundTrip(out);
    }
    return 0;
}

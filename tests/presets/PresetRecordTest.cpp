/*
 * Checks the preset reader and writer against the file layout, which is built here by hand instead
 * of with the writer. A FileLayout goes through Plaintext and Encipher into Read, and the result
 * is compared as text with a PresetData from Make. Read tests start from a Sentinel value, so a
 * refused file can be seen to have left the output alone. Writer tests go the other way: they
 * decipher what WritePreset produced and check it field by field, then read it back.
 */
#include "presets/PresetRecord.h"

#include "TestStreams.h"
#include "presets/Xtea.h"

#include <gtest/gtest.h>
#include <wx/mstream.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t MAGIC = 0x4D564C00u;
// Starting value of the checksum, into which every word after the header is XORed. A file without
// records therefore ends in this value itself.
constexpr uint32_t SEED = 0x12345678u;

// ---- Building files from the documented layout --------------------------------------------

void PutWord(std::vector<uint8_t>& bytes, uint32_t word)
{
    // Least significant byte first, whatever the byte order of the machine.
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(word >> shift));
}

uint32_t GetWord(const std::vector<uint8_t>& bytes, size_t at)
{
    // Each byte is widened before shifting; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit. Working by bytes also allows odd offsets, which the words after
    // the count byte have. The caller must leave four bytes from `at`.
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Describes a file that may be wrong on purpose. Nothing checks that the count fits the words or
// the version, so tests can set a bad checksum, magic or version and leave the rest correct.
struct FileLayout
{
    FileLayout(int32_t version, std::optional<int> count, std::vector<int32_t> words,
             std::optional<uint32_t> checksum = std::nullopt)
        : version(version), count(count), words(std::move(words)), checksum(checksum)
    {
    }

    int32_t version;
    std::optional<int> count;         // the count byte, written for version 4 files only
    std::vector<int32_t> words;       // everything between the header and the checksum
    std::optional<uint32_t> checksum; // default: the correct one
    uint32_t magic = MAGIC;
};

// Offsets in the result: prefix at 0, magic at 64, version at 68, reserved word at 72, then the
// count byte at 76 if there is one. The words follow at 77, or at 76 without a count.
std::vector<uint8_t> Plaintext(const FileLayout& layout)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 16; ++i)
        PutWord(bytes, 0x01010101u * static_cast<uint32_t>(i + 1)); // ignored on reading
    PutWord(bytes, layout.magic);
    PutWord(bytes, static_cast<uint32_t>(layout.version));
    PutWord(bytes, 0xDEADBEEFu); // reserved, ignored on reading
    // Depends on the optional and not on the version, so a file with a version above 4 can carry a
    // count byte too.
    if (layout.count)
        bytes.push_back(static_cast<uint8_t>(*layout.count));
    uint32_t checksum = SEED;
    for (int32_t w : layout.words) {
        PutWord(bytes, static_cast<uint32_t>(w));
        checksum ^= static_cast<uint32_t>(w);
    }
    PutWord(bytes, layout.checksum.value_or(checksum));
    return bytes;
}

// Works on its own copy of the bytes. A new cipher object is made for each call, so every file
// starts from PRESET_IV and not from the feedback left by an earlier one.
std::vector<uint8_t> Encipher(std::vector<uint8_t> bytes, const XteaKey& key = PRESET_KEY)
{
    XteaCfb(key, PRESET_IV).Encipher(bytes.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> Decipher(std::vector<uint8_t> bytes)
{
    XteaCfb(PRESET_KEY, PRESET_IV).Decipher(bytes.data(), bytes.size());
    return bytes;
}

// One record in file order: four routing words, then the settings. With all eight settings it is
// 12 words, or 48 bytes, and Make relies on that length.
std::vector<int32_t> Record(int channel, int cc, int ts, int message, std::vector<int> settings)
{
    std::vector<int32_t> words = {channel, cc, ts, message};
    words.insert(words.end(), settings.begin(), settings.end());
    return words;
}

std::vector<int32_t> Concat(std::vector<int32_t> a, const std::vector<int32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<int32_t> BREATH = Record(3, 11, 7, 2, {100, 200, 300, 900, 50, 950, 10, 20});
const std::vector<int32_t> BITE = Record(15, 127, -4, 4, {1000, 0, 1000, 0, 1000, 0, 1000, 999});
// Out of range in channel, cc, message and every setting. A file holding it as third record still
// reads as Ok, which shows that the range checks cover just the records that have a sensor.
const std::vector<int32_t> THIRD = Record(99, 999, 0, 99, {-1, -1, -1, -1, -1, -1, -1, -1});

// ---- Comparing results ----------------------------------------------------------------------

std::string Describe(const PresetData& d)
{
    std::ostringstream text;
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const Routing& r = d.routing[s];
        text << "[ch " << r.channel << " cc " << r.cc << " ts " << r.ts << " msg " << r.message
             << " settings";
        for (int k = 0; k < SETTING_COUNT; ++k)
            text << ' ' << d.settings[s][k];
        text << "] ";
    }
    return text.str();
}

// Builds the expected data from the same words that go into the file. An empty record leaves that
// sensor at its defaults, as a file without a record for it should.
PresetData Make(const std::vector<int32_t>& breath, const std::vector<int32_t>& bite)
{
    PresetData d = PresetData::Defaults();
    // The order matches the sensor index: 0 is breath, 1 is bite. The array must have an entry for
    // each sensor, since the loop runs to SENSOR_COUNT.
    const std::vector<int32_t>* records[] = {&breath, &bite};
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        if (records[s]->empty())
            continue;
        const std::vector<int32_t>& w = *records[s];
        d.routing[s].channel = w[0];
        d.routing[s].cc = w[1];
        d.routing[s].ts = w[2];
        d.routing[s].message = w[3];
        for (int k = 0; k < SETTING_COUNT; ++k)
            d.settings[s][k] = w[4 + k];
    }
    return d;
}

// A value no reader would produce, to see that a failed read leaves `out` alone.
PresetData Sentinel()
{
    PresetData d;
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        // ts accepts any value, so -77 could be read there. The other fields cannot take it from a
        // valid file, which keeps the whole distinguishable from a real result.
        d.routing[s] = Routing{-77, -77, -77, -77};
        for (int k = 0; k < SETTING_COUNT; ++k)
            d.settings[s][k] = -77;
    }
    return d;
}

PresetReadResult Read(const std::vector<uint8_t>& file, PresetData& out)
{
    // The stream reads straight from the vector's memory without copying it, so the vector must
    // outlive the stream.
    wxMemoryInputStream stream(file.data(), file.size());
    return ReadPreset(stream, out);
}

// A macro and not a function, so a failure is reported at the line of the test and the caller can
// append a message with <<.
#define EXPECT_PRESET_EQ(actual, expected) EXPECT_EQ(Describe(actual), Describe(expected))

// ---- Defaults -------------------------------------------------------------------------------

TEST(PresetData, DefaultsAreTheSettingAndRoutingDefaults)
{
    const PresetData d = PresetData::Defaults();
    EXPECT_PRESET_EQ(d, Make(Record(0, 2, 9, 0, {500, 500, 0, 1000, 0, 1000, 0, 0}),
                             Record(0, 1, 9, 0, {500, 500, 0, 1000, 0, 1000, 0, 0})));
}

// ---- Reading every version ------------------------------------------------------------------

struct VersionCase
{
    const char* what;
    FileLayout layout;
    PresetData expected;
};

std::vector<VersionCase> VersionCases()
{
    // Version 2 holds one record with six settings, so the last two settings and the whole second
    // sensor take defaults. Version 1 also lacks the message: its fourth word, 800, is already the
    // first setting, and the message becomes 0.
    const std::vector<int32_t> v2Words = {5, 64, 12, 3, 800, 100, 10, 990, 20, 980};
    const std::vector<int32_t> v1Words = {5, 64, 12, 800, 100, 10, 990, 20, 980};
    const PresetData v2Expected =
        Make(Record(5, 64, 12, 3, {800, 100, 10, 990, 20, 980, 0, 0}), {});
    const PresetData v1Expected =
        Make(Record(5, 64, 12, 0, {800, 100, 10, 990, 20, 980, 0, 0}), {});
    // The version 3 case puts BITE before BREATH to show that position alone decides which sensor
    // a record belongs to.
    return {
        {"v4 count 2", {4, 2, Concat(BREATH, BITE)}, Make(BREATH, BITE)},
        {"v4 count 0", {4, 0, {}, SEED}, PresetData::Defaults()},
        {"v4 count 1", {4, 1, BREATH}, Make(BREATH, {})},
        // The third record is read and checksummed but has no sensor, so its values are moot.
        {"v4 count 3", {4, 3, Concat(Concat(BREATH, BITE), THIRD)}, Make(BREATH, BITE)},
        {"v3", {3, std::nullopt, Concat(BITE, BREATH)}, Make(BITE, BREATH)},
        {"v2", {2, std::nullopt, v2Words}, v2Expected},
        {"v1", {1, std::nullopt, v1Words}, v1Expected},
        {"v0 reads as v1", {0, std::nullopt, v1Words}, v1Expected},
        {"v-3 reads as v1", {-3, std::nullopt, v1Words}, v1Expected},
        {"v INT_MIN reads as v1", {INT32_MIN, std::nullopt, v1Words}, v1Expected},
    };
}

TEST(ReadPreset, EveryVersionAppliesWhatItHoldsAndDefaultsTheRest)
{
    for (const VersionCase& c : VersionCases()) {
        PresetData out = Sentinel();
        EXPECT_EQ(Read(Encipher(Plaintext(c.layout)), out), PresetReadResult::Ok) << c.what;
        EXPECT_PRESET_EQ(out, c.expected) << c.what;
    }
}

TEST(ReadPreset, CountByteTakesUpTo255Records)
{
    std::vector<int32_t> words;
    // 255 is the largest count a byte can hold, and read as a signed byte it would be -1. The
    // first two records are the ones applied; the other 253 must still be read to reach the
    // checksum.
    for (int r = 0; r < 255; ++r)
        words = Concat(words, r == 0 ? BITE : (r == 1 ? BREATH : THIRD));
    PresetData out = Sentinel();
    EXPECT_EQ(Read(Encipher(Plaintext({4, 255, words})), out), PresetReadResult::Ok);
    EXPECT_PRESET_EQ(out, Make(BITE, BREATH));
}

TEST(ReadPreset, NewerVersionIsRefusedAndLeavesOutAlone)
{
    for (int32_t version : {5, 6, 1000, INT32_MAX}) {
        PresetData out = Sentinel();
        // Everything but the version is a correct version 4 file, so the version alone must cause
        // the refusal, and with its own result instead of Corrupt.
        const FileLayout layout{version, 2, Concat(BREATH, BITE)};
        EXPECT_EQ(Read(Encipher(Plaintext(layout)), out), PresetReadResult::NewerVersion)
            << "version " << version;
        EXPECT_PRESET_EQ(out, Sentinel());
    }
}

// ---- Corrupt files --------------------------------------------------------------------------

TEST(ReadPreset, WrongMagicChecksumOrKeyIsCorrupt)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> file;
    };
    FileLayout badMagic{4, 2, Concat(BREATH, BITE)};
    // The magic with its four bytes reversed, which a reader using the wrong byte order would
    // accept.
    badMagic.magic = 0x004C564Du;
    FileLayout badChecksum{4, 2, Concat(BREATH, BITE)};
    badChecksum.checksum = SEED ^ 1u;
    // With no words the correct checksum is SEED, so zero is what a checksum started without the
    // seed would give.
    FileLayout zeroChecksum{4, 0, {}, 0u};
    // The checksum of a count-3 file covers all 36 words, not only the two applied records.
    FileLayout partialChecksum{4, 3, Concat(Concat(BREATH, BITE), THIRD)};
    uint32_t firstTwo = SEED;
    for (int32_t w : Concat(BREATH, BITE))
        firstTwo ^= static_cast<uint32_t>(w);
    partialChecksum.checksum = firstTwo;

    XteaKey otherKey = PRESET_KEY;
    otherKey[0] ^= 0x01;
    const std::vector<uint8_t> good = Plaintext({4, 2, Concat(BREATH, BITE)});

    // The 200-byte text is longer than a two-record file, so it cannot be refused merely for being
    // short.
    const Case cases[] = {
        {"wrong magic", Encipher(Plaintext(badMagic))},
        {"checksum off by one bit", Encipher(Plaintext(badChecksum))},
        {"checksum zero", Encipher(Plaintext(zeroChecksum))},
        {"checksum over two of three records", Encipher(Plaintext(partialChecksum))},
        {"another key", Encipher(good, otherKey)},
        {"not enciphered", good},
        {"empty", {}},
        {"text file", std::vector<uint8_t>(200, 'x')},
    };
    for (const Case& c : cases) {
        PresetData out = Sentinel();
        EXPECT_EQ(Read(c.file, out), PresetReadResult::Corrupt) << c.what;
        EXPECT_PRESET_EQ(out, Sentinel()) << c.what;
    }
}

TEST(ReadPreset, EveryTruncationIsCorrupt)
{
    // Versions with and without a count byte, so every field is cut somewhere.
    const std::vector<uint8_t> files[] = {
        Encipher(Plaintext({4, 2, Concat(BREATH, BITE)})),
        Encipher(Plaintext({4, 0, {}, SEED})),
        Encipher(Plaintext({1, std::nullopt, {5, 64, 12, 800, 100, 10, 990, 20, 980}})),
    };
    for (const std::vector<uint8_t>& file : files) {
        // Runs from an empty file to one byte short of complete. The three files are 177, 81 and
        // 116 bytes long, so the cuts fall inside every field, the checksum included.
        for (size_t length = 0; length < file.size(); ++length) {
            PresetData out = Sentinel();
            const std::vector<uint8_t> cut(file.begin(), file.begin() + length);
            ASSERT_EQ(Read(cut, out), PresetReadResult::Corrupt)
                << "length " << length << " of " << file.size();
            EXPECT_PRESET_EQ(out, Sentinel());
        }
    }
}

TEST(ReadPreset, ReadErrorIsCorrupt)
{
    const std::vector<uint8_t> file = Encipher(Plaintext({4, 2, Concat(BREATH, BITE)}));
    // In this 177-byte file the points are the very start, the end of the prefix, the middle of
    // the first record and the last byte of the checksum.
    for (size_t failAfter : {0u, 64u, 100u, 176u}) {
        FailingInputStream stream(file, failAfter);
        PresetData out = Sentinel();
        EXPECT_EQ(ReadPreset(stream, out), PresetReadResult::Corrupt) << "fail after " << failAfter;
        EXPECT_PRESET_EQ(out, Sentinel());
    }
}

TEST(ReadPreset, OutOfRangeValuesAreCorruptButTsIsTakenAsItIs)
{
    struct Case
    {
        size_t word; // within the breath record
        int32_t value;
        bool ok;
    };
    // Words 0, 1 and 3 are channel, cc and message, each tried at the edges of its range: 0 to 15,
    // 0 to 127 and 0 to 4. Word 2 is ts, which must pass at both ends of int32_t.
    const Case cases[] = {
        {0, -1, false},  {0, 16, false},       {0, 15, true},        {1, -1, false},
        {1, 128, false}, {1, 127, true},       {3, -1, false},       {3, 5, false},
        {3, 4, true},    {2, INT32_MIN, true}, {2, INT32_MAX, true},
    };
    for (const Case& c : cases) {
        // Each value is put into one record at a time with the other left valid, so a check that
        // covered just one sensor would be noticed.
        for (int sensor = 0; sensor < SENSOR_COUNT; ++sensor) {
            std::vector<int32_t> breath = BREATH;
            std::vector<int32_t> bite = BITE;
            (sensor == 0 ? breath : bite)[c.word] = c.value;
            PresetData out = Sentinel();
            const PresetReadResult result =
                Read(Encipher(Plaintext({4, 2, Concat(breath, bite)})), out);
            EXPECT_EQ(result, c.ok ? PresetReadResult::Ok : PresetReadResult::Corrupt)
                << "sensor " << sensor << " word " << c.word << " = " << c.value;
            if (c.ok) {
                EXPECT_PRESET_EQ(out, Make(breath, bite));
            }
        }
    }
    // Every one of the eight settings, both ends.
    for (int k = 0; k < SETTING_COUNT; ++k) {
        // The nearest values outside the allowed 0 to 1000.
        for (int32_t value : {-1, 1001}) {
            std::vector<int32_t> bite = BITE;
            // Settings begin at word 4 of a record, after the routing words.
            bite[4 + static_cast<size_t>(k)] = value;
            PresetData out = Sentinel();
            EXPECT_EQ(Read(Encipher(Plaintext({4, 2, Concat(BREATH, bite)})), out),
                      PresetReadResult::Corrupt)
                << "setting " << k << " = " << value;
            EXPECT_PRESET_EQ(out, Sentinel());
        }
    }
    // Older layouts are checked as well.
    PresetData out = Sentinel();
    // The fourth word, message 7, is above the limit of 4. In the version 1 file below it is the
    // last setting, 5000, that is too large.
    EXPECT_EQ(
        Read(Encipher(Plaintext({2, std::nullopt, {0, 2, 9, 7, 500, 500, 0, 1000, 0, 1000}})), out),
        PresetReadResult::Corrupt);
    EXPECT_EQ(
        Read(Encipher(Plaintext({1, std::nullopt, {0, 2, 9, 500, 500, 0, 1000, 0, 5000}})), out),
        PresetReadResult::Corrupt);
    EXPECT_PRESET_EQ(out, Sentinel());
}

// ---- Writing --------------------------------------------------------------------------------

std::vector<uint8_t> Written(const PresetData& data)
{
    wxMemoryOutputStream memory;
    // An EXPECT and not an ASSERT, because an ASSERT returns without a value and cannot be used in
    // a function that returns one.
    EXPECT_TRUE(WritePreset(memory, data));
    return BytesOf(memory);
}

TEST(WritePreset, WritesTheVersion4LayoutEnciphered)
{
    const PresetData data = Make(BREATH, BITE);
    // A fixed seed makes the prefix predictable. The same seed is set again below to replay the
    // numbers, which works only if the writer takes its 16 from the generator before any other use
    // of it.
    std::srand(4242);
    const std::vector<uint8_t> file = Written(data);
    ASSERT_EQ(file.size(), static_cast<size_t>(PRESET_FILE_SIZE));
    // 64 bytes of prefix, 12 of header, 1 for the count, 96 for two records and 4 for the
    // checksum.
    EXPECT_EQ(PRESET_FILE_SIZE, 177);

    const std::vector<uint8_t> plain = Decipher(file);
    // The prefix is the C library generator's next 16 numbers.
    std::srand(4242);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(GetWord(plain, 4 * i), static_cast<uint32_t>(std::rand())) << "prefix word " << i;
    EXPECT_EQ(GetWord(plain, 64), MAGIC);
    EXPECT_EQ(std::vector<uint8_t>(plain.begin() + 64, plain.begin() + 68),
              (std::vector<uint8_t>{0x00, 0x4C, 0x56, 0x4D}));
    EXPECT_EQ(GetWord(plain, 68), 4u);
    // The reserved word is written as zero although reading ignores it.
    EXPECT_EQ(GetWord(plain, 72), 0u);
    EXPECT_EQ(plain[76], 2);
    const std::vector<int32_t> records = Concat(BREATH, BITE);
    uint32_t checksum = SEED;
    for (size_t i = 0; i < records.size(); ++i) {
        // Record words start right after the count byte at 76. The last of the 24 is at 77 + 4 *
        // 23 = 169, which puts the checksum at 173.
        EXPECT_EQ(GetWord(plain, 77 + 4 * i), static_cast<uint32_t>(records[i])) << "word " << i;
        checksum ^= static_cast<uint32_t>(records[i]);
    }
    EXPECT_EQ(GetWord(plain, 173), checksum);

    // Nothing of the record shows through.
    EXPECT_NE(std::vector<uint8_t>(file.begin() + 64, file.begin() + 68),
              std::vector<uint8_t>(plain.begin() + 64, plain.begin() + 68));
}

TEST(WritePreset, TwoWritesDifferThroughoutAndBothReadBack)
{
    const PresetData data = Make(BREATH, BITE);
    const std::vector<uint8_t> first = Written(data);
    // The generator is not reseeded between the two writes, so the second file gets a different
    // prefix for the same data.
    const std::vector<uint8_t> second = Written(data);
    ASSERT_EQ(first.size(), second.size());
    // The random prefix changes the first block, and feedback carries that to every block.
    for (size_t block = 0; block < first.size(); block += 8) {
        // 177 bytes are 22 blocks of eight and one single byte, so the last block has to be cut to
        // the end of the file.
        const size_t end = std::min(block + 8, first.size());
        EXPECT_FALSE(std::equal(first.begin() + block, first.begin() + end, second.begin() + block))
            << "block at " << block;
    }

    for (const std::vector<uint8_t>* file : {&first, &second}) {
        PresetData out = Sentinel();
        EXPECT_EQ(Read(*file, out), PresetReadResult::Ok);
        EXPECT_PRESET_EQ(out, data);
    }
}

TEST(WritePreset, DefaultsAndExtremesRoundTrip)
{
    // The second entry pairs the highest allowed values with the lowest, and gives ts both ends of
    // int32_t to show that the sign survives the unsigned words in the file.
    const PresetData cases[] = {
        PresetData::Defaults(),
        Make(Record(15, 127, INT32_MIN, 4, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}),
             Record(0, 0, INT32_MAX, 0, {0, 0, 0, 0, 0, 0, 0, 0})),
    };
    for (const PresetData& data : cases) {
        PresetData out = Sentinel();
        EXPECT_EQ(Read(Written(data), out), PresetReadResult::Ok);
        EXPECT_PRESET_EQ(out, data);
    }
}

TEST(WritePreset, ReportsAFailingFileIncludingTheLastShortBlock)
{
    // 176 bytes are exactly the 22 whole blocks, so at that budget just the final single byte is
    // refused. A writer that ignored the result of that last write would report success.
    for (size_t budget : {0u, 8u, 100u, 168u, 176u}) {
        LimitedOutputStream file(budget);
        EXPECT_FALSE(WritePreset(file, PresetData::Defaults())) << "budget " << budget;
    }
    // A budget of exactly the file size must succeed, which shows that the failures above come
    // from the missing room and that nothing is written past byte 177.
    LimitedOutputStream file(177);
    EXPECT_TRUE(WritePreset(file, PresetData::Defaults()));
    EXPECT_EQ(file.bytes.size(), 177u);
}

} // namespace

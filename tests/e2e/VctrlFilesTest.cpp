// The virtual controller's JSON reader, settings file and command lines.
#include "Commands.h"
#include "Json.h"
#include "SettingsFile.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace vctrl;

namespace {

// Returns the file's bytes unchanged. A file that cannot be opened gives an empty string, so a
// comparison with the expected text then fails.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held before. The stream is a temporary that is destroyed at the end of
// the statement, so the text is flushed and the file closed before a caller loads it.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// Settings that differ from the factory ones, with a table falling from 127. The damaged-file
// cases search the saved text for these very values (channel 15, attack 492, cc 74, ts 0), so a
// change here needs the same change there.
SensorSettings Sample(int sensor)
{
    SensorSettings s = SensorSettings::Factory(sensor);
    for (int i = 0; i < CURVE_POINTS; ++i)
        s.table[i] = 127 - i;
    s.attack = 492;
    s.decay = 3;
    s.channel = 15;
    s.cc = 74;
    s.ts = 0;
    s.message = MSG_PITCH_BEND_BOTH;
    return s;
}

} // namespace

TEST(VctrlJson, ParsesWhatTheControllerWrites)
{
    // The name holds a quote, a backslash, a newline, a tab and a control character, so JsonQuote
    // must escape what the parser would refuse or misread if it stood raw in a string.
    std::string line = "{\"event\":\"ready\",\"name\":" + JsonQuote("Breath \"A\"\\\n\t\x01") +
                       ",\"bytes\":[176,83,4],\"bite\":true,\"none\":null,\"x\":-1.25e1}";
    JsonValue v;
    std::string error;
    ASSERT_TRUE(ParseJson(line, v, error)) << error;
    EXPECT_EQ(v.find("event")->string, "ready");
    EXPECT_EQ(v.find("name")->string, "Breath \"A\"\\\n\t\x01");
    ASSERT_EQ(v.find("bytes")->items.size(), 3u);
    EXPECT_EQ(v.find("bytes")->items[1].asInt(), 83);
    EXPECT_TRUE(v.find("bite")->boolean);
    EXPECT_EQ(v.find("none")->type, JsonValue::Type::Null);
    // -1.25e1 is -12.5, which binary floating point holds exactly, so comparing with EQ is sound.
    EXPECT_EQ(v.find("x")->number, -12.5);
    EXPECT_FALSE(v.find("x")->isInt());
    // An absent key gives a null pointer, whereas a key whose value is null gives a JsonValue of
    // type Null.
    EXPECT_EQ(v.find("missing"), nullptr);

    // A bare string with blanks around it is a whole document too. The surrogate pair joins to one
    // code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8, after the two
    // bytes of U+00E9.
    ASSERT_TRUE(ParseJson(" \"\\u00e9\\ud83d\\ude00\" ", v, error)) << error;
    EXPECT_EQ(v.string, "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(VctrlJson, RejectsMalformedText)
{
    const char* bad[] = {"",       "{",           "{\"a\":}",  "[1,]",     "[1 2]",
                         "\"open", "01x",         "{\"a\" 1}", "tru",      "-",
                         "1.",     "\"\\ud800\"", "[1] [2]",   "\"a\nb\"", "{\"a\":1,}"};
    for (const char* text : bad) {
        JsonValue v;
        std::string error;
        EXPECT_FALSE(ParseJson(text, v, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    // A thousand arrays opened and none closed: nesting this deep must end in an ordinary refusal,
    // not in an exhausted stack.
    std::string deep(1000, '[');
    JsonValue v;
    std::string error;
    EXPECT_FALSE(ParseJson(deep, v, error));
}

TEST(VctrlStoreFile, SavesAndLoadsEverySetting)
{
    std::string path = MakeTestSubdirectory("store") + "/controller.json";
    SensorArray settings = {Sample(0), SensorSettings::Factory(1)};
    std::string error;
    ASSERT_TRUE(SaveStoreFile(path, "Breath Controller 3.1-17000001", settings, error)) << error;

    // Starts from factory values, so the sample settings of sensor 0 can only come from the file.
    SensorArray loaded = {SensorSettings::Factory(0), SensorSettings::Factory(1)};
    bool existed = false;
    ASSERT_TRUE(LoadStoreFile(path, loaded, existed, error)) << error;
    EXPECT_TRUE(existed);
    EXPECT_EQ(loaded[0], settings[0]);
    EXPECT_EQ(loaded[1], settings[1]);
    // stat fails when the name does not exist, which is what a completed save must leave for the
    // .tmp path.
    struct stat info;
    EXPECT_NE(stat((path + ".tmp").c_str(), &info), 0) << "temporary file left behind";
}

TEST(VctrlStoreFile, MissingFileMeansFactorySettings)
{
    // Both start values are the opposite of a fresh start: existed must be cleared by the call,
    // while the settings must come through untouched. The caller therefore fills in its defaults
    // before loading.
    SensorArray loaded = {Sample(0), Sample(1)};
    bool existed = true;
    std::string error;
    ASSERT_TRUE(
        LoadStoreFile(MakeTestSubdirectory("none") + "/absent.json", loaded, existed, error));
    EXPECT_FALSE(existed);
    EXPECT_EQ(loaded[0], Sample(0)); // left alone
}

TEST(VctrlStoreFile, DamagedFilesAreRefusedNotReplaced)
{
    std::string dir = MakeTestSubdirectory("damaged");
    std::string good;
    {
        std::string error;
        SensorArray settings = {Sample(0), Sample(1)};
        ASSERT_TRUE(SaveStoreFile(dir + "/good.json", "x", settings, error));
        good = ReadFile(dir + "/good.json");
    }
    // Changes the first match in a copy of the good file, so each case has a single fault. A
    // search text that is not found fails the test and then makes std::string::replace throw, so
    // no case can run on an undamaged file. The searches rely on the file being written without
    // blanks after colons and commas.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // Numbers go just past their limit: channel 16 after 15, table entry 128 after 127, attack
    // 16384 where 14 bits end at 16383. The short table loses its first two entries.
    const std::pair<std::string, std::string> cases[] = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"format", replace("\"format\":1", "\"format\":2")},
        {"channel", replace("\"channel\":15", "\"channel\":16")},
        {"message", replace("\"message\":4", "\"message\":5")},
        {"attack", replace("\"attack\":492", "\"attack\":16384")},
        {"table", replace("[127,126,", "[128,126,")},
        {"short table", replace("[127,126,", "[")},
        {"fraction", replace("\"cc\":74", "\"cc\":74.5")},
        {"missing ts", replace("\"ts\":0,", "")},
        {"sensor", replace("\"sensor\":1", "\"sensor\":2")},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        std::string path = dir + "/bad.json";
        WriteFile(path, text);
        SensorArray loaded = {SensorSettings::Factory(0), SensorSettings::Factory(1)};
        bool existed = false;
        std::string error;
        EXPECT_FALSE(LoadStoreFile(path, loaded, existed, error));
        EXPECT_FALSE(error.empty());
        // With the bad sensor number, the entry of sensor 0 is still valid, yet it must not reach
        // the caller: settings are handed over only once the whole file has been accepted.
        EXPECT_EQ(loaded[0], SensorSettings::Factory(0)) << "partly loaded";
        EXPECT_EQ(ReadFile(path), text) << "file changed";
    }
    // A path that exists but cannot be read as a file must not pass for a missing one, which would
    // count as success.
    SensorArray loaded;
    bool existed = false;
    std::string error;
    EXPECT_FALSE(LoadStoreFile(dir, loaded, existed, error)) << "a directory";
}

TEST(VctrlStoreFile, UnwritableLocationIsAnError)
{
    std::string error;
    SensorArray settings = {Sample(0), Sample(1)};
    // Saving does not create missing parent directories.
    EXPECT_FALSE(
        SaveStoreFile(MakeTestSubdirectory("w") + "/no/such/dir/file.json", "x", settings, error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

TEST(VctrlCommands, Lines)
{
    using K = Command::Kind;
    // The loop below compares only the fields that belong to the expected kind; in other rows they
    // are fillers. Rate and seconds have defaults so that only flood rows need to give them.
    struct Case
    {
        const char* line;
        K kind;
        int sensor;
        int value;
        Bytes bytes;
        int rate = 0;
        double seconds = 0;
    };
    // The rows pin both ends of each range: readings 0 to 127, flood rates 1 to 100000, seconds
    // above 0 up to 86400. Raw bytes are hexadecimal with or without 0x, so "raw 100" is 256 and
    // too big for a byte. "nan" needs its own row because every ordering comparison with it is
    // false, so a test for too small or too large alone would let it through.
    const Case cases[] = {
        {"breath 93", K::Reading, 0, 93, {}},
        {"  bite\t0\r", K::Reading, 1, 0, {}},
        {"breath 127", K::Reading, 0, 127, {}},
        {"raw b0 02 40", K::Raw, 0, 0, {0xB0, 0x02, 0x40}},
        {"raw 0xE0 0 7F", K::Raw, 0, 0, {0xE0, 0x00, 0x7F}},
        {"flood breath 10000 12", K::Flood, 0, 0, {}, 10000, 12},
        {"flood bite 1 0.5", K::Flood, 1, 0, {}, 1, 0.5},
        {"flood breath 100000 86400", K::Flood, 0, 0, {}, 100000, 86400},
        {"state", K::State, 0, 0, {}},
        {"quit", K::Quit, 0, 0, {}},
        {"", K::None, 0, 0, {}},
        {"   ", K::None, 0, 0, {}},
        {"# a comment", K::None, 0, 0, {}},
        {"breath 128", K::Error, 0, 0, {}},
        {"breath -1", K::Error, 0, 0, {}},
        {"breath 9x", K::Error, 0, 0, {}},
        {"breath", K::Error, 0, 0, {}},
        {"breath 1 2", K::Error, 0, 0, {}},
        {"bite 1.5", K::Error, 0, 0, {}},
        {"raw", K::Error, 0, 0, {}},
        {"raw 100", K::Error, 0, 0, {}},
        {"raw zz", K::Error, 0, 0, {}},
        {"Breath 1", K::Error, 0, 0, {}},
        {"state now", K::Error, 0, 0, {}},
        {"flood breath 10000", K::Error, 0, 0, {}},
        {"flood 10000 12", K::Error, 0, 0, {}},
        {"flood pedal 10000 12", K::Error, 0, 0, {}},
        {"flood breath 0 12", K::Error, 0, 0, {}},
        {"flood breath 100001 12", K::Error, 0, 0, {}},
        {"flood breath 10000 0", K::Error, 0, 0, {}},
        {"flood breath 10000 -1", K::Error, 0, 0, {}},
        {"flood breath 10000 86401", K::Error, 0, 0, {}},
        {"flood breath 10000 12s", K::Error, 0, 0, {}},
        {"flood breath 10000 nan", K::Error, 0, 0, {}},
        {"flood breath 10000 12 3", K::Error, 0, 0, {}},
    };
    for (const Case& c : cases) {
        Command command = ParseCommand(c.line);
        EXPECT_EQ(command.kind, c.kind) << c.line;
        if (c.kind == K::Reading) {
            EXPECT_EQ(command.sensor, c.sensor) << c.line;
            EXPECT_EQ(command.value, c.value) << c.line;
        }
        if (c.kind == K::Raw) {
            EXPECT_EQ(command.bytes, c.bytes) << c.line;
        }
        if (c.kind == K::Flood) {
            EXPECT_EQ(command.sensor, c.sensor) << c.line;
            EXPECT_EQ(command.rate, c.rate) << c.line;
            // Exact comparison works because 0.5 and the whole numbers used here have exact binary
            // forms.
            EXPECT_EQ(command.seconds, c.seconds) << c.line;
        }
        if (c.kind == K::Error) {
            EXPECT_FALSE(command.error.empty()) << c.line;
        }
    }
}

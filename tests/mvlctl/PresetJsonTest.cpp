// The preset as JSON: export writes what the window shows, import takes each value to the
// position the window's field would, reads the first version's files, refuses what it cannot take
// with a message naming the field, and stays within its limits on hostile texts.
#include "PresetJson.h"

#include "link/UploadMessages.h"
#include "model/SettingUnits.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <sstream>

namespace {

using Json = nlohmann::ordered_json;

// Gives the two sensors different, mostly extreme settings, so that a mix-up of sensors, fields or
// ends of a range shows up. The arrays follow the order of the SETTING_ indices: Bending,
// Symmetry, Sensor Min, Sensor Max, MIDI Min, MIDI Max, Attack Filter, Decay Filter. A change to
// that order means reordering these lists too.
PresetData Sample()
{
    PresetData data = PresetData::Defaults();
    // These are slider positions, not shown values: MIDI Max 945 is shown as 120, and Bending 652
    // as 30.4. Attack Filter 10 is the lowest position shown as a number.
    const int breath[SETTING_COUNT] = {652, 350, 80, 900, 30, 945, 10, 420};
    // MIDI Min lies above MIDI Max here, an inverted range that export and import must carry like
    // any other. Decay Filter 9 is shown as "Off", so it reads back as 0 and not as 9; this preset
    // therefore survives a round trip as text, not position by position.
    const int bite[SETTING_COUNT] = {0, 1000, 0, 1000, 1000, 0, 1000, 9};
    for (int k = 0; k < SETTING_COUNT; ++k) {
        data.settings[0][k] = breath[k];
        data.settings[1][k] = bite[k];
    }
    // The order is channel index, controller number, message, TS. The channel counts from 0, so 15
    // is exported as 16.
    data.routing[0] = {15, 127, MSG_PITCH_BEND_BOTH, INT_MIN};
    data.routing[1] = {0, 0, MSG_AFTERTOUCH, INT_MAX};
    return data;
}

// A sensor's object with one field set, in the current format.
std::string WithField(const std::string& sensor, const std::string& key, const std::string& value)
{
    // Key and value are pasted in unescaped: a string value must bring its own quotes, and a key
    // may hold a JSON escape for the parser to decode. The version is fixed at 2, so the tests of
    // first-version texts write their JSON out themselves.
    return R"({"Format Version": 2, ")" + sensor + R"(": {")" + key + R"(": )" + value + "}}";
}

// The message PresetFromJson refuses `text` with (after its place, when `located`), or
// "accepted".
std::string Refusal(const std::string& text, bool located = false)
{
    // Only PresetJsonError is turned into text. Any other exception leaves the helper and fails
    // the test, so a refusal of the wrong type cannot pass as a message.
    try {
        PresetFromJson(text);
    } catch (const PresetJsonError& e) {
        return located ? e.Located() : e.what();
    }
    return "accepted";
}

std::string Located(const std::string& text)
{
    return Refusal(text, true);
}

// The string constructor repeats a single char only; this also repeats a character of several
// bytes, such as the two-byte "é".
std::string Repeat(const std::string& text, int times)
{
    std::string repeated;
    for (int i = 0; i < times; ++i)
        repeated += text;
    return repeated;
}

} // namespace

// Expected values come from the scales: Bending is (position - 500) / 5, so 652 gives 30.4. Sensor
// and MIDI limits are position * 127 / 1000 rounded down, so 804 gives 102 and 7 gives 0. The
// filters show "Off" below 10 and the position itself from there on.
TEST(PresetJson, ExportShowsTheWindowsValues)
{
    const struct
    {
        int setting;
        int position;
        // Held as Json because a shown value is either a number or the word "Off"; its dump() is
        // also the exact spelling looked for in the exported text.
        Json shown;
    } cases[] = {
        {SETTING_BENDING, 0, -100},        {SETTING_BENDING, 500, 0},
        {SETTING_BENDING, 652, 30.4},      {SETTING_BENDING, 1000, 100},
        {SETTING_SYMMETRY, 0, 0},          {SETTING_SYMMETRY, 1, 0.1},
        {SETTING_SYMMETRY, 333, 33.3},     {SETTING_SYMMETRY, 1000, 100},
        {SETTING_SENSOR_MIN, 0, 0},        {SETTING_SENSOR_MAX, 804, 102},
        {SETTING_MIDI_MIN, 7, 0},          {SETTING_MIDI_MAX, 945, 120},
        {SETTING_MIDI_MAX, 1000, 127},     {SETTING_ATTACK_FILTER, 0, "Off"},
        {SETTING_ATTACK_FILTER, 9, "Off"}, {SETTING_DECAY_FILTER, 10, 10},
        {SETTING_DECAY_FILTER, 420, 420},  {SETTING_DECAY_FILTER, 1000, 1000},
    };
    for (const auto& c : cases) {
        PresetData data = PresetData::Defaults();
        data.settings[1][c.setting] = c.position;
        const std::string text = PresetToJson(data);
        const Json json = Json::parse(text);
        // This comparison ties the value to its sensor and field but treats 100 and 100.0 as
        // equal. The text search below checks the spelling, and the comma it ends with keeps 10
        // from matching the start of 100.
        EXPECT_EQ(c.shown, json.at("Bite").at(SETTING_WORDS[c.setting]))
            << SETTING_WORDS[c.setting] << " at " << c.position;
        // As a player reads it: "30.4", not "30.399999999999999"; "100", not "100.0".
        EXPECT_NE(std::string::npos, text.find(": " + c.shown.dump() + ","))
            << SETTING_WORDS[c.setting] << " at " << c.position << "\n"
            << text;
    }

    const PresetData data = Sample();
    const Json json = Json::parse(PresetToJson(data));
    // The order can be checked because ordered_json keeps the keys as they stand in the text; the
    // plain json type sorts them and would put "Bite" first.
    EXPECT_EQ(2, json.begin().value()) << "the format version comes first";
    EXPECT_EQ("Format Version", json.begin().key());
    const Json& breath = json.at("Breath");
    EXPECT_EQ(16, breath.at("MIDI Channel")); // channel index 15, shown as the window shows it
    EXPECT_EQ("Pitch Bend Both", breath.at("MIDI Message"));
    EXPECT_EQ(127, breath.at("MIDI CC"));
    EXPECT_EQ(INT_MIN, breath.at("MIDI TS"));
    EXPECT_EQ(1, json.at("Bite").at("MIDI Channel"));
    EXPECT_EQ("Aftertouch", json.at("Bite").at("MIDI Message"));
    // The output table is the one the controller receives for these settings.
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const SensorUpload upload = SensorUploadFor(s, data.settings[s], data.routing[s]);
        const Json& table = json.at(SENSOR_WORDS[s]).at("Output Table");
        // Must be an ASSERT: the loop indexes a const array, where an index past the end is
        // undefined behaviour, so a short table has to end the test here.
        ASSERT_EQ(size_t(CURVE_POINTS), table.size());
        for (int i = 0; i < CURVE_POINTS; ++i)
            EXPECT_EQ(upload.table[i], table[i]) << SENSOR_WORDS[s] << " entry " << i;
    }
}

// The expected position is the lowest one that shows the value, found by rounding up. 64 * 1000 /
// 127 is 503.9, giving 504, which shows as 64 again, whereas 503 would show as 63. In the same way
// 20 gives 158 and 110 gives 867. Bending moves in steps of 0.2, so -0.2 is one position below the
// middle, 499.
TEST(PresetJson, ImportTakesTheWindowsFieldPositions)
{
    const struct
    {
        const char* key;
        const char* value;
        int position;
    } cases[] = {
        {"Bending", "-100", 0},
        {"Bending", "0", 500},
        {"Bending", "30.4", 652},
        {"Bending", "-0.2", 499},
        {"Bending", "100.0", 1000},
        {"Symmetry", "0", 0},
        {"Symmetry", "0.1", 1},
        {"Symmetry", "33.3", 333},
        {"Symmetry", "100", 1000},
        {"Sensor Min", "0", 0},
        {"Sensor Min", "64", 504},
        {"Sensor Max", "127", 1000},
        {"MIDI Min", "20", 158},
        {"MIDI Max", "120", 945}, // the value the window shows, not position 120 (step 15)
        {"MIDI Max", "110", 867},
        {"Attack Filter", "\"Off\"", 0},
        {"Attack Filter", "\"off\"", 0},
        {"Attack Filter", "10", 10},
        {"Decay Filter", "250", 250},
        {"Decay Filter", "1000", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + ": " + c.value);
        const PresetData data = PresetFromJson(WithField("Breath", c.key, c.value));
        int setting = 0;
        // Finds the index for the key. The loop has no bound, so each key in the table must be
        // spelled exactly as in SETTING_WORDS. The std::string on the right makes this a
        // comparison of text rather than of pointers.
        while (SETTING_WORDS[setting] != std::string(c.key))
            ++setting;
        // The field's parser, asked next, takes plain text: a JSON string is unquoted for it
        // first, so "\"Off\"" is passed as Off, while a number is passed as it is written.
        EXPECT_EQ(c.position, data.settings[0][setting]);
        // The same position as typing the value into the window's field.
        EXPECT_EQ(ParseSetting(setting, Json::parse(c.value).is_string()
                                            ? Json::parse(c.value).get<std::string>()
                                            : c.value),
                  c.position);
        // Everything else keeps its default.
        PresetData expected = PresetData::Defaults();
        // Comparing the whole preset also covers the Bite sensor and both routings, so an import
        // that disturbs a field absent from the text fails here.
        expected.settings[0][setting] = c.position;
        EXPECT_TRUE(data == expected);
    }

    // Each row lists the complete routing, so the unnamed fields must still hold Breath's
    // defaults: channel index 0, controller 2, Control Change, TS 9. The current format takes a
    // message by name or by number, and a controller by number, by name with or without brackets,
    // or by both together.
    const struct
    {
        const char* key;
        const char* value;
        Routing routing;
    } routings[] = {
        {"MIDI Channel", "1", {0, 2, MSG_CONTROL_CHANGE, 9}},
        {"MIDI Channel", "16", {15, 2, MSG_CONTROL_CHANGE, 9}},
        {"MIDI Message", "\"Pitch Bend Down\"", {0, 2, MSG_PITCH_BEND_DOWN, 9}},
        {"MIDI Message", "4", {0, 2, MSG_PITCH_BEND_BOTH, 9}},
        {"MIDI CC", "0", {0, 0, MSG_CONTROL_CHANGE, 9}},
        {"MIDI CC", "127", {0, 127, MSG_CONTROL_CHANGE, 9}},
        {"MIDI CC", "\"Channel Volume\"", {0, 7, MSG_CONTROL_CHANGE, 9}},
        {"MIDI CC", "\"[Modulation Wheel]\"", {0, 1, MSG_CONTROL_CHANGE, 9}},
        {"MIDI CC", "\"64  [Sustain On/Off]\"", {0, 64, MSG_CONTROL_CHANGE, 9}},
        {"MIDI TS", "-2147483648", {0, 2, MSG_CONTROL_CHANGE, INT_MIN}},
    };
    for (const auto& c : routings) {
        SCOPED_TRACE(std::string(c.key) + ": " + c.value);
        const PresetData data = PresetFromJson(WithField("Breath", c.key, c.value));
        EXPECT_EQ(c.routing.channel, data.routing[0].channel);
        EXPECT_EQ(c.routing.message, data.routing[0].message);
        EXPECT_EQ(c.routing.cc, data.routing[0].cc);
        EXPECT_EQ(c.routing.ts, data.routing[0].ts);
    }
    // An empty object is a valid preset: missing sensors and fields are no error and keep their
    // defaults.
    EXPECT_TRUE(PresetFromJson("{}") == PresetData::Defaults());
}

// Every position of every setting: the export read back lands where the window's field would
// put the shown value, and exporting that gives the same text.
TEST(PresetJson, ExportImportExportIsTheSameText)
{
    // Breath runs up through the positions while Bite runs down, so the two differ everywhere but
    // in the middle and swapped sensors would be noticed.
    for (int p = SETTING_MIN; p <= SETTING_MAX; ++p) {
        PresetData data = Sample();
        for (int k = 0; k < SETTING_COUNT; ++k) {
            data.settings[0][k] = p;
            data.settings[1][k] = SETTING_MAX - p;
        }
        const std::string text = PresetToJson(data);
        const PresetData back = PresetFromJson(text);
        // Text is compared because positions need not come back the same: several positions can
        // share one shown value. MIDI Min 7 is shown as 0 and reads back as 0. ASSERT stops at the
        // first bad position instead of reporting up to a thousand.
        ASSERT_EQ(text, PresetToJson(back)) << "position " << p;
        for (int k = 0; k < SETTING_COUNT; ++k) {
            const std::string shown = FormatSetting(k, p);
            // Pins down which of the positions sharing a shown value the import picks: the one the
            // window's field gives for the same text.
            ASSERT_EQ(ParseSetting(k, shown), back.settings[0][k]) << SETTING_WORDS[k] << " " << p;
        }
        for (int s = 0; s < SENSOR_COUNT; ++s) {
            ASSERT_EQ(data.routing[s].channel, back.routing[s].channel);
            ASSERT_EQ(data.routing[s].message, back.routing[s].message);
            ASSERT_EQ(data.routing[s].cc, back.routing[s].cc);
            ASSERT_EQ(data.routing[s].ts, back.routing[s].ts);
        }
    }
    // Goes through the message types, alternating between the sensors. Here the whole preset can
    // be compared, because the default positions read back unchanged.
    for (int m = 0; m < MESSAGE_TYPE_COUNT; ++m) {
        PresetData data = PresetData::Defaults();
        data.routing[m % 2].message = m;
        EXPECT_TRUE(PresetFromJson(PresetToJson(data)) == data) << m;
    }
}

// The first version (no "Format Version") kept the slider positions; its files read as before.
TEST(PresetJson, FirstVersionFilesKeepTheirPositions)
{
    const std::string first = R"({
  "Breath": {"Bending": 652, "Symmetry": 350, "Sensor Min": 80, "Sensor Max": 900,
             "MIDI Min": 30, "MIDI Max": 120, "Attack Filter": 9, "Decay Filter": 420,
             "MIDI Channel": 16, "MIDI Message": "Pitch Bend Both", "MIDI CC": 127,
             "MIDI TS": 5},
  "Bite": {"MIDI Max": 945}
})";
    const PresetData data = PresetFromJson(first);
    // Two of these would turn out differently in the current format: MIDI Max 120 would become
    // position 945, and Attack Filter 9 would be refused, as numbers there start at 10.
    const int breath[SETTING_COUNT] = {652, 350, 80, 900, 30, 120, 9, 420};
    for (int k = 0; k < SETTING_COUNT; ++k)
        EXPECT_EQ(breath[k], data.settings[0][k]) << SETTING_WORDS[k];
    EXPECT_EQ(945, data.settings[1][SETTING_MIDI_MAX]);
    // Only the settings are stored differently in the first version; its channel also counts from
    // 1, so 16 becomes index 15.
    EXPECT_EQ(15, data.routing[0].channel);
    EXPECT_EQ(MSG_PITCH_BEND_BOTH, data.routing[0].message);
    EXPECT_EQ(127, data.routing[0].cc);

    // Its output table was computed from positions, and is checked against them.
    PresetData old = Sample();
    // Position 120 tells the two readings apart: taken as a shown value it would become 945, and
    // the table computed below would no longer match.
    old.settings[0][SETTING_MIDI_MAX] = 120;
    const SensorUpload upload = SensorUploadFor(0, old.settings[0], old.routing[0]);
    // Builds a first-version file from a current export: the version is dropped, and the loop then
    // puts the raw positions in place of the shown values, for example 9 instead of "Off" for
    // Bite's Decay Filter.
    Json firstExport = Json::parse(PresetToJson(old));
    firstExport.erase("Format Version");
    for (int s = 0; s < SENSOR_COUNT; ++s)
        for (int k = 0; k < SETTING_COUNT; ++k)
            firstExport[SENSOR_WORDS[s]][SETTING_WORDS[k]] = old.settings[s][k];
    firstExport["Breath"]["Output Table"] =
        std::vector<int>(std::begin(upload.table), std::end(upload.table));
    // The import must succeed for this to pass, so it covers the table check as well: a table that
    // differs from the settings is refused with an exception.
    EXPECT_EQ(120, PresetFromJson(firstExport.dump()).settings[0][SETTING_MIDI_MAX]);
}

TEST(PresetJson, RefusalsNameTheFieldAndWhatItTakes)
{
    // The export of the defaults with one table entry changed.
    Json edited = Json::parse(PresetToJson(PresetData::Defaults()));
    // In the default table entry 5 is 5, so 9 is a change the settings cannot explain.
    edited["Breath"]["Output Table"][5] = 9;
    // The settings changed but the table not.
    Json stale = Json::parse(PresetToJson(PresetData::Defaults()));
    // With the upper limit lowered to 60, entry 1 comes out as 0 while the table still holds 1.
    // Entry 0 agrees, so index 1 is the first difference and the one reported.
    stale["Bite"]["MIDI Max"] = 60;

    // Rows made by WithField use the current format, and hand-written ones without a version use
    // the first. That is why message number 1 and a controller name are refused below though the
    // current format takes both. Limits are probed one step outside, such as 100.2 or 2147483648.
    // 18446744073709551615 would turn into -1, a valid TS, if it were narrowed to int before the
    // range check.
    const struct
    {
        std::string json;
        // May be just the beginning of the message; the rest is then left unchecked.
        std::string message;
    } cases[] = {
        {WithField("Breath", "Bending", "100.2"),
         "Breath.Bending: 100.2 is out of range -100 % .. +100 %"},
        {WithField("Breath", "Bending", "\"+30 %\""),
         "Breath.Bending: \"+30 %\" is not a number (-100 % .. +100 %)"},
        {WithField("Bite", "Symmetry", "-1"), "Bite.Symmetry: -1 is out of range 0 % .. 100 %"},
        {WithField("Bite", "Sensor Min", "128"), "Bite.Sensor Min: 128 is out of range 0 .. 127"},
        {WithField("Bite", "MIDI Max", "-1"), "Bite.MIDI Max: -1 is out of range 0 .. 127"},
        {WithField("Bite", "MIDI Max", "true"), "Bite.MIDI Max: true is not a number (0 .. 127)"},
        {WithField("Breath", "Attack Filter", "5"),
         "Breath.Attack Filter: 5 is out of range \"Off\" or 10 .. 1000"},
        {WithField("Breath", "Decay Filter", "1001"),
         "Breath.Decay Filter: 1001 is out of range \"Off\" or 10 .. 1000"},
        {WithField("Breath", "Decay Filter", "\"On\""),
         "Breath.Decay Filter: \"On\" is neither \"Off\" nor a number"},
        {WithField("Breath", "Decay Filter", "\"5\""),
         "Breath.Decay Filter: \"5\" is neither \"Off\" nor a number"},
        {WithField("Bite", "MIDI Channel", "0"), "Bite.MIDI Channel: 0 is out of range 1..16"},
        {WithField("Breath", "MIDI Channel", "17"),
         "Breath.MIDI Channel: 17 is out of range 1..16"},
        {WithField("Bite", "MIDI CC", "128"), "Bite.MIDI CC: 128 is out of range 0..127"},
        {WithField("Bite", "MIDI CC", "\"Breath\""),
         "Bite.MIDI CC: \"Breath\" is no controller number 0..127 nor the name of one"},
        {WithField("Breath", "MIDI TS", "2147483648"),
         "Breath.MIDI TS: 2147483648 is out of range -2147483648..2147483647"},
        {WithField("Breath", "MIDI TS", "18446744073709551615"),
         "Breath.MIDI TS: 18446744073709551615 is out of range"},
        {WithField("Breath", "MIDI Message", "\"Pitch Bend\""),
         "Breath.MIDI Message: \"Pitch Bend\" is not one of \"Control Change\", \"Aftertouch\", "
         "\"Pitch Bend Up\", \"Pitch Bend Down\", \"Pitch Bend Both\""},
        {WithField("Breath", "MIDI Message", "5"), "Breath.MIDI Message: 5 is out of range 0..4"},
        {WithField("Breath", "Bendng", "5"), "Breath.Bendng: unknown field"},
        {R"({"Format Version": 3})", "Format Version: 3 is out of range 1..2"},
        {R"({"Format Version": "2"})", "Format Version: \"2\" is not a whole number"},
        {R"({"Mouth": {}})", "Mouth: unknown field"},
        {R"({"Breath": [1, 2]})", "Breath: a list is not an object"},
        {R"([1, 2])", "not a preset: the JSON text is not an object"},
        {"{\"Breath\": ", "not JSON: syntax error while parsing value - unexpected end of input"},
        // The first version: positions, whole numbers only.
        {R"({"Breath": {"Bending": 1001}})", "Breath.Bending: 1001 is out of range 0..1000"},
        {R"({"Breath": {"Bending": 500.5}})", "Breath.Bending: 500.5 is not a whole number"},
        {R"({"Breath": {"MIDI Message": 1}})", "Breath.MIDI Message: 1 is not one of"},
        {R"({"Breath": {"MIDI CC": "Breath Controller"}})",
         "Breath.MIDI CC: \"Breath Controller\" is not a whole number"},
        {R"({"Breath": {"Output Table": [1, 2]}})",
         "Breath.Output Table: not a list of 128 values"},
        {edited.dump(), "Breath.Output Table[5]: 9 differs from 5, which the settings give"},
        {stale.dump(), "Bite.Output Table[1]: 1 differs from 0, which the settings give"},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters because the edited exports carry two whole output tables.
        SCOPED_TRACE(c.json.substr(0, 80));
        const std::string refusal = Refusal(c.json);
        // rfind with position 0 matches only at the very start, so this means "begins with". The
        // refusal itself is printed on failure.
        EXPECT_EQ(0u, refusal.rfind(c.message, 0)) << refusal;
    }
}

// What a hand edit leaves: the comma before a removed last field, and notes as comments.
TEST(PresetJson, HandEditsWithTrailingCommasAndComments)
{
    const std::string exported = PresetToJson(Sample());
    // Removing the "Output Table" lines, as the table's refusal suggests, leaves a comma before
    // "}".
    std::string edited;
    // Filtering by line works because the export writes each output table on a single line; if it
    // were spread over several, its numbers would be left behind as broken JSON.
    std::istringstream lines(exported);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Output Table") == std::string::npos)
            edited += line + "\n";
    // Checks the premise: without a comma left before the closing brace, the import below would
    // prove nothing about trailing commas.
    ASSERT_NE(std::string::npos, edited.find(",\n  }")) << edited;
    // A missing table is accepted, and the export computes it anew from the settings, so the full
    // original text comes back.
    EXPECT_EQ(exported, PresetToJson(PresetFromJson(edited)));

    const std::string commented = R"({
  "Format Version": 2,
  // louder for the stage
  "Breath": {"MIDI Max": 110, /* was 120 */ "MIDI CC": 7,},
  "Bite": {"MIDI Channel": 2 // the synth's second part
           , },
})";
    const PresetData data = PresetFromJson(commented);
    EXPECT_EQ(867, data.settings[0][SETTING_MIDI_MAX]);
    EXPECT_EQ(7, data.routing[0].cc);
    EXPECT_EQ(1, data.routing[1].channel);

    // Commas and brackets inside strings and comments are text, not structure.
    EXPECT_EQ("Breath.x,}: unknown field", Refusal(R"({"Breath": {"x,}": 1}})"));
    // The message quotes the value with its comma intact. If trailing commas were dropped inside
    // strings too, it would read "a]".
    EXPECT_EQ(0u, Refusal(WithField("Breath", "MIDI Message", "\"a,]\""))
                      .rfind("Breath.MIDI Message: \"a,]\" is not one of", 0));
    // The ",}" inside the comment must not count as a trailing comma, nor its brackets as opened
    // lists.
    EXPECT_TRUE(PresetFromJson("{\"Bite\": {} /* ,} [[[[ */}") == PresetData::Defaults());

    // What is still no JSON is named with its line and column.
    const struct
    {
        std::string json;
        // Lines and columns count from 1 in the text as the user wrote it, so handling comments
        // and trailing commas must not shift them. Column 25 in the first row is the second comma;
        // column 29 in the unclosed comment is just past the last of its 28 characters.
        std::string message;
    } broken[] = {
        {"{\n\"Breath\": {\"Bending\": 1,, }\n}",
         "line 2, column 25: not JSON: syntax error while parsing object key"},
        {"{\n\n  , }", "line 3, column 3: not JSON: syntax error while parsing object key"},
        {"{\"Bite\": {}} /* never closed",
         "line 1, column 29: not JSON: more after the JSON value"},
        {"{\"Bite\": {\"MIDI CC\": 1 2}}",
         "line 1, column 24: not JSON: syntax error while parsing object"},
    };
    for (const auto& c : broken)
        EXPECT_EQ(0u, Located(c.json).rfind(c.message, 0)) << c.json << "\n" << Located(c.json);
}

// Every refusal that has a place in the text says where: the key of the field at fault, where
// the parser stopped, or the first byte after the value. A field given twice, anything after the
// value (also behind a NUL byte, where the parser would stop reading) and a number too large for
// any field are refused.
TEST(PresetJson, RefusalsSayWhereAndRefuseWhatIsReadTwiceOrLeftOver)
{
    const struct
    {
        // A std::string and not a char pointer, because two rows hold a NUL byte. They are built
        // with an explicit length; from the literal alone the text would end at the NUL.
        std::string json;
        // For a repeated field the place is that of the second key: the second "Bite" starts at
        // column 14. For a number too large for a double it is the number's last character, so
        // 1e400, which begins at column 24, is reported at column 28.
        std::string refusal;
    } cases[] = {
        {"{\n  \"Breath\": {\n    \"Bending\": 10,\n    \"Bending\": 20\n  }\n}",
         "line 4, column 5: Breath.Bending is given twice"},
        {"{\"Bite\": {}, \"Bite\": {\"MIDI CC\": 3}}", "line 1, column 14: Bite is given twice"},
        {"{\"Format Version\": 2, \"Format Version\": 1}",
         "line 1, column 23: Format Version is given twice"},
        // The same key in two objects is no repetition.
        {"{\"Breath\": {\"MIDI CC\": 3}, \"Bite\": {\"MIDI CC\": 4}}", "accepted"},
        {"{\"Bite\": {}}\n\n  x", "line 3, column 3: not JSON: more after the JSON value"},
        {std::string("{\"Bite\": {}}\n\0garbage", 22),
         "line 2, column 1: not JSON: more after the JSON value (a NUL byte)"},
        {std::string("{\"Bite\": {}}\0", 13),
         "line 1, column 13: not JSON: more after the JSON value (a NUL byte)"},
        {"{\"Bite\": {}} // a note\n/* and another */\n", "accepted"},
        {"{\"Breath\": {\"Bending\": 1e400}}",
         "line 1, column 28: not JSON: 1e400 is too large a number"},
        {"{\"Breath\": {\"MIDI TS\": -1e400}}",
         "line 1, column 29: not JSON: -1e400 is too large a number"},
        {"{\n  \"Bite\": {\"MIDI Channel\": 17}\n}",
         "line 2, column 12: Bite.MIDI Channel: 17 is out of range 1..16"},
        {"{\"Breath\": {\"Output Table\": [1]}}",
         "line 1, column 13: Breath.Output Table: not a list of 128 values"},
        {"\n\n {\"Mouth\": {}}", "line 3, column 3: Mouth: unknown field"},
        {"{\"Breath\": 5}", "line 1, column 2: Breath: 5 is not an object"},
        {"[1, 2]", "not a preset: the JSON text is not an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The last row expects no place at all: a text whose top level is not an object is refused
        // as a whole.
        EXPECT_EQ(0u, Located(c.json).rfind(c.refusal, 0)) << Located(c.json);
    }
}

// Hostile texts: deep nesting (100 000 levels crashed the program on its stack), huge values
// (echoed whole into the message), long keys with control characters.
TEST(PresetJson, HostileTextsAreRefusedShortly)
{
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ("not a preset: nested deeper than 16 levels at line 1", Refusal(deep));
    const std::string deepValue = "{\n\"Breath\": {\n\"MIDI CC\": " + std::string(100000, '[') +
                                  "1" + std::string(100000, ']') + "}}";
    EXPECT_EQ("not a preset: nested deeper than 16 levels at line 3", Refusal(deepValue));
    // Up to the limit, nesting is the value's own fault, not the text's.
    const std::string allowed =
        R"({"Bite": {"MIDI CC": )" + std::string(14, '[') + std::string(14, ']') + "}}";
    // The two objects and 14 lists make exactly 16 levels, so the text passes the depth check and
    // the field's own check refuses the value.
    EXPECT_EQ("Bite.MIDI CC: a list is not a whole number", Refusal(allowed));

    // One byte over the limit, and nothing but spaces: the message about length shows that the
    // size is checked before the text is parsed.
    const std::string huge(PRESET_JSON_MAX_BYTES + 1, ' ');
    EXPECT_EQ("not a preset: longer than the 256 KiB a preset can need", Refusal(huge));

    // These texts stay below the size limit, so it is their content that is refused. An excerpt
    // keeps at most 37 bytes, counted before escaping: the escape character and "[2J" are 4 bytes,
    // which leaves 33 of the k's. With "é", 1 + 19 + 8 * 2 makes 36 bytes, and a ninth would be
    // split at the 37th, so the cut comes earlier.
    const struct
    {
        std::string json;
        std::string message;
    } cases[] = {
        {WithField("Breath", "MIDI Message", "\"" + std::string(200000, 'x') + "\""),
         "Breath.MIDI Message: \"" + std::string(37, 'x') + "...\" is not one of"},
        {WithField("Bite", "MIDI Max", "\"" + std::string(200000, 'y') + "\""),
         "Bite.MIDI Max: \"" + std::string(37, 'y') + "...\" is not a number (0 .. 127)"},
        {WithField("Bite", "\\u001b[2J" + std::string(100000, 'k'), "1"),
         "Bite.\\u001b[2J" + std::string(33, 'k') + "...: unknown field"},
        {"{\"" + std::string(100000, 'z') + "\": 1}",
         std::string(37, 'z') + "...: unknown field (the sensors are \"Breath\" and \"Bite\")"},
        // Cut on a whole character: "é" is two bytes, and the excerpt's 37th byte would split one.
        {WithField("Breath", "MIDI Message",
                   "\"x" + std::string(19, 'a') + Repeat("\xc3\xa9", 12) + "\""),
         "Breath.MIDI Message: \"x" + std::string(19, 'a') + Repeat("\xc3\xa9", 8) +
             "...\" is not one of"},
    };
    for (const auto& c : cases) {
        const std::string refusal = Refusal(c.json);
        EXPECT_EQ(0u, refusal.rfind(c.message, 0)) << refusal.substr(0, 300);
        // The check above sees only the beginning; this one catches a message that still carries
        // the long value further on.
        EXPECT_LT(refusal.size(), 200u);
    }
}

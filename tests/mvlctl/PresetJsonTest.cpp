// The preset as JSON: what export prints, that import gives back the same preset, and that
// import refuses a value it cannot take with a message naming the field.
#include "PresetJson.h"

#include "link/UploadMessages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>

namespace {

PresetData Sample()
{
    PresetData data = PresetData::Defaults();
    const int breath[SETTING_COUNT] = {720, 350, 80, 900, 30, 960, 10, 420};
    const int bite[SETTING_COUNT] = {0, 1000, 0, 1000, 1000, 0, 1000, 9};
    for (int k = 0; k < SETTING_COUNT; ++k) {
        data.settings[0][k] = breath[k];
        data.settings[1][k] = bite[k];
    }
    data.routing[0] = {15, 127, MSG_PITCH_BEND_BOTH, INT_MIN};
    data.routing[1] = {0, 0, MSG_AFTERTOUCH, INT_MAX};
    return data;
}

} // namespace

TEST(PresetJson, ExportShowsTheWindowsWordsAndValues)
{
    const PresetData data = Sample();
    const auto json = nlohmann::json::parse(PresetToJson(data));
    const auto& breath = json.at("Breath");
    EXPECT_EQ(720, breath.at("Bending"));
    EXPECT_EQ(420, breath.at("Decay Filter"));
    EXPECT_EQ(16, breath.at("MIDI Channel")); // channel index 15, shown as the window shows it
    EXPECT_EQ("Pitch Bend Both", breath.at("MIDI Message"));
    EXPECT_EQ(127, breath.at("MIDI CC"));
    EXPECT_EQ(INT_MIN, breath.at("MIDI TS"));
    EXPECT_EQ(1, json.at("Bite").at("MIDI Channel"));
    EXPECT_EQ("Aftertouch", json.at("Bite").at("MIDI Message"));
    // The output table is the one the controller receives for these settings.
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        const SensorUpload upload = SensorUploadFor(s, data.settings[s], data.routing[s]);
        const auto& table = json.at(SENSOR_WORDS[s]).at("Output Table");
        ASSERT_EQ(size_t(CURVE_POINTS), table.size());
        for (int i = 0; i < CURVE_POINTS; ++i)
            EXPECT_EQ(upload.table[i], table[i]) << SENSOR_WORDS[s] << " entry " << i;
    }
    // The default curve is straight: entry i is i.
    const auto defaults = nlohmann::json::parse(PresetToJson(PresetData::Defaults()));
    EXPECT_EQ(77, defaults.at("Bite").at("Output Table")[77]);
}

TEST(PresetJson, ImportOfTheExportGivesTheSamePreset)
{
    PresetData everyMessage = PresetData::Defaults();
    for (int m = 0; m < MESSAGE_TYPE_COUNT; ++m) {
        everyMessage.routing[m % 2].message = m;
        EXPECT_TRUE(PresetFromJson(PresetToJson(everyMessage)) == everyMessage) << m;
    }
    for (const PresetData& data : {PresetData::Defaults(), Sample()})
        EXPECT_TRUE(PresetFromJson(PresetToJson(data)) == data);
}

TEST(PresetJson, FieldsLeftOutKeepTheirDefaults)
{
    const PresetData data = PresetFromJson(R"({"Bite": {"Bending": 10, "MIDI Channel": 3}})");
    PresetData expected = PresetData::Defaults();
    expected.settings[1][SETTING_BENDING] = 10;
    expected.routing[1].channel = 2;
    EXPECT_TRUE(data == expected);
    EXPECT_TRUE(PresetFromJson("{}") == PresetData::Defaults());
}

TEST(PresetJson, RefusalsNameTheField)
{
    // The export of the defaults with one table entry changed.
    auto edited = nlohmann::ordered_json::parse(PresetToJson(PresetData::Defaults()));
    edited["Breath"]["Output Table"][5] = 9;
    // The settings changed but the table not.
    auto stale = nlohmann::ordered_json::parse(PresetToJson(PresetData::Defaults()));
    stale["Bite"]["MIDI Max"] = 500;

    const struct
    {
        std::string json;
        std::string message;
    } cases[] = {
        {R"({"Breath": {"Bending": 1001}})", "Breath.Bending: 1001 is out of range 0..1000"},
        {R"({"Bite": {"Sensor Min": -1}})", "Bite.Sensor Min: -1 is out of range 0..1000"},
        {R"({"Bite": {"MIDI Channel": 0}})", "Bite.MIDI Channel: 0 is out of range 1..16"},
        {R"({"Breath": {"MIDI Channel": 17}})", "Breath.MIDI Channel: 17 is out of range 1..16"},
        {R"({"Bite": {"MIDI CC": 128}})", "Bite.MIDI CC: 128 is out of range 0..127"},
        {R"({"Breath": {"MIDI TS": 2147483648}})",
         "Breath.MIDI TS: 2147483648 is out of range -2147483648..2147483647"},
        {R"({"Breath": {"Decay Filter": 18446744073709551615}})",
         "Breath.Decay Filter: 18446744073709551615 is out of range 0..1000"},
        {R"({"Breath": {"Bending": "500"}})", "Breath.Bending: \"500\" is not a whole number"},
        {R"({"Breath": {"Bending": 500.5}})", "Breath.Bending: 500.5 is not a whole number"},
        {R"({"Breath": {"MIDI Message": "Pitch Bend"}})",
         "Breath.MIDI Message: \"Pitch Bend\" is not one of \"Control Change\", \"Aftertouch\", "
         "\"Pitch Bend Up\", \"Pitch Bend Down\", \"Pitch Bend Both\""},
        {R"({"Breath": {"MIDI Message": 1}})", "Breath.MIDI Message: 1 is not one of"},
        {R"({"Breath": {"Bendng": 5}})", "Breath.Bendng: unknown field"},
        {R"({"Mouth": {}})", "Mouth: unknown field"},
        {R"({"Breath": [1, 2]})", "Breath: not an object"},
        {R"([1, 2])", "not a preset"},
        {R"({"Breath": )", "not JSON: "},
        {R"({"Breath": {"Output Table": [1, 2]}})",
         "Breath.Output Table: not a list of 128 values"},
        {edited.dump(), "Breath.Output Table[5]: 9 differs from 5, which the settings give"},
        {stale.dump(), "Bite.Output Table[1]: 1 differs from 0, which the settings give"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 80));
        try {
            PresetFromJson(c.json);
            ADD_FAILURE() << "accepted";
        } catch (const PresetJsonError& e) {
            EXPECT_EQ(0u, std::string(e.what()).rfind(c.message, 0)) << e.what();
        }
    }
}

// The user guide's table of starter presets says what the preset files written for installation
// hold, in the units the window shows: each sensor's settings and routing that differ from the
// defaults, and nothing else.
#include "model/Routing.h"
#include "model/SettingUnits.h"
#include "presets/PresetFile.h"
#include "presets/PresetLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Splits a table row at its bars and trims the spaces: "| a | b |" gives "a" and "b". Text after
// the last bar is left out.
std::vector<std::string> Cells(const std::string& row)
{
    std::vector<std::string> cells;
    // In a line without a bar, find gives npos and adding 1 wraps it to 0. The loop then finds no
    // bar either, so ordinary prose yields no cells.
    size_t start = row.find('|') + 1;
    for (size_t bar = row.find('|', start); bar != std::string::npos;
         start = bar + 1, bar = row.find('|', start)) {
        std::string cell = row.substr(start, bar - start);
        // For a cell of spaces only, the search gives npos and the erase empties it; the next line
        // then leaves it empty.
        cell.erase(0, cell.find_first_not_of(' '));
        cell.erase(cell.find_last_not_of(' ') + 1);
        cells.push_back(cell);
    }
    return cells;
}

// "Bending +30 %, Symmetry 80 %, Sensor Min 5", or "as the defaults": what the window shows
// differently from the defaults.
std::string Differences(const PresetData& data, int s)
{
    const PresetData defaults = PresetData::Defaults();
    std::vector<std::string> items;
    for (int k = 0; k < SETTING_COUNT; ++k) {
        // The texts shown are compared, not the stored numbers, so a difference too small to
        // appear in the window is not expected in the guide.
        const std::string shown = FormatSetting(k, data.settings[s][k]);
        if (shown != FormatSetting(k, defaults.settings[s][k]))
            items.push_back(std::string(SETTING_WORDS[k]) + " " + shown);
    }
    const Routing& routing = data.routing[s];
    const Routing& usual = defaults.routing[s];
    // Channels are stored from 0 and shown from 1, so a stored 4 reads "MIDI Channel 5". The
    // controller number below is shown as stored.
    if (routing.channel != usual.channel)
        items.push_back("MIDI Channel " + std::to_string(routing.channel + 1));
    if (routing.message != usual.message)
        items.push_back(std::string("MIDI Message ") + MESSAGE_TYPE_NAMES[routing.message]);
    if (routing.cc != usual.cc)
        items.push_back("MIDI CC " + std::to_string(routing.cc));
    if (items.empty())
        return "as the defaults";
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

} // namespace

TEST(StarterPresetGuide, TableSaysWhatTheFilesHold)
{
    const char* source = std::getenv("MVL_SOURCE_DIR");
    ASSERT_NE(nullptr, source);
    std::ifstream guide(std::string(source) + "/docs/user-guide.md");
    ASSERT_TRUE(guide) << "no user guide";

    // The rows of the table under its header.
    std::map<std::string, std::vector<std::string>> rows;
    bool inTable = false;
    for (std::string line; std::getline(guide, line);) {
        // Comparing cells instead of the raw line lets the header be padded in any way.
        if (Cells(line) == std::vector<std::string>{"preset", "breath", "bite", "what it is for"}) {
            inTable = true;
            // Skipped here, since the line of dashes also starts with a bar and would be taken for
            // a preset.
            std::getline(guide, line); // the separator
            continue;
        }
        // The first line that does not begin with a bar ends the table, so later tables in the
        // guide are not read.
        if (inTable && line.rfind("|", 0) != 0)
            break;
        if (inTable)
            rows[Cells(line).at(0)] = Cells(line);
    }
    ASSERT_FALSE(rows.empty()) << "no table \"| preset | breath | bite | what it is for |\"";

    const std::vector<wxString> files = PresetFilesIn(MVL_STARTER_BUILD_DIR);
    ASSERT_FALSE(files.empty()) << "no starter presets in " << MVL_STARTER_BUILD_DIR;
    // The loop finds a row for each file; equal counts then show that no row is left over. Being
    // an EXPECT, it lets the loop go on and name the title that is missing.
    EXPECT_EQ(files.size(), rows.size()) << "the table lists another number of presets";
    for (const wxString& file : files) {
        const std::string title = StarterPresetTitle(file).utf8_string();
        SCOPED_TRACE(title);
        PresetData data;
        wxString unreadable;
        ASSERT_EQ(PresetReadResult::Ok, ReadPresetFile(file, data, unreadable));
        // Checked before rows[title] below, because indexing a map with an unknown key would add
        // an empty row.
        ASSERT_EQ(1u, rows.count(title)) << "not in the guide's table";
        const std::vector<std::string>& row = rows[title];
        // The cells are indexed next, so a row with a missing or extra bar must stop the test
        // here.
        ASSERT_EQ(4u, row.size());
        EXPECT_EQ(Differences(data, 0), row[1]) << "breath";
        EXPECT_EQ(Differences(data, 1), row[2]) << "bite";
    }
}

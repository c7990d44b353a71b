// Set list files: the messages that select (program changes counted from 1, note-ons, control
// change presses, channels), the JSON text with its refusals and their places, two entries on one
// message, the round trip through the writer, and the presets read once with the entry named
// when one cannot be read.
#include "presets/SetList.h"

#include "presets/PresetFile.h"

#include "FileAccess.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Program numbers are given as a player counts them, from 1, while note and controller numbers go
// in as sent. Channel 0 stands for every channel, 1 to 16 for that one only.
SelectMessage Message(SelectMessage::Kind kind, int number, int channel)
{
    SelectMessage message;
    message.kind = kind;
    message.number = number;
    message.channel = channel;
    return message;
}

const auto PC = SelectMessage::Kind::ProgramChange;
const auto NOTE = SelectMessage::Kind::Note;
const auto CC = SelectMessage::Kind::ControlChange;

// The refusal a text gets, or "(accepted)".
std::string Refusal(const std::string& text)
{
    try {
        // The list itself is thrown away, since only the refusal matters here. The folder is
        // needed to call the reader but no preset file has to exist in it.
        SetListFromJson(text, "/show");
    } catch (const SetListError& e) {
        // Only a SetListError counts as a refusal. Another exception type escapes and fails the
        // test that called.
        return e.what();
    }
    return "(accepted)";
}

} // namespace

// Each row gives raw MIDI bytes to Matches. The second row, for example, sends C5 7F: the low half
// of the status byte is 5, so channel 6, which channel 0 accepts, and 7F is 127, which counted
// from 1 is program 128.
TEST(SelectMessage, MatchesWhatItNames)
{
    struct Case
    {
        SelectMessage message;
        // A row needs at least two bytes even when it shows a message cut short, because the
        // failure text below prints the first two.
        std::vector<unsigned char> bytes;
        bool matches;
    } cases[] = {
        // Program numbers as synthesizers show them: C0 00 is 1, C0 7F is 128.
        {Message(PC, 1, 0), {0xC0, 0x00}, true},
        {Message(PC, 128, 0), {0xC5, 0x7F}, true},
        {Message(PC, 2, 0), {0xC0, 0x02}, false},
        // A channel given is that channel only (1..16 on the wire 0..15).
        {Message(PC, 3, 16), {0xCF, 0x02}, true},
        {Message(PC, 3, 1), {0xC1, 0x02}, false},
        // A note selects on its note-on; a note-on of velocity 0 is a note-off.
        {Message(NOTE, 60, 10), {0x99, 60, 100}, true},
        {Message(NOTE, 60, 10), {0x99, 60, 0}, false},
        {Message(NOTE, 60, 10), {0x89, 60, 64}, false},
        // A footswitch's control change: pressed (64 and up) selects, let go does not.
        {Message(CC, 80, 1), {0xB0, 80, 127}, true},
        {Message(CC, 80, 1), {0xB0, 80, 64}, true},
        {Message(CC, 80, 1), {0xB0, 80, 63}, false},
        {Message(CC, 80, 1), {0xB0, 81, 127}, false},
        // Not a program change, whatever the number.
        {Message(PC, 81, 0), {0xB0, 80, 127}, false},
        // Cut short, or no status byte at all.
        {Message(CC, 80, 1), {0xB0, 80}, false},
        {Message(PC, 1, 0), {0x00, 0x00}, false},
        {Message(PC, 1, 0), {0xF0, 0x00, 0xF7}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.matches, c.message.Matches(c.bytes.data(), c.bytes.size()))
            << c.message.Text() << " against " << int(c.bytes[0]) << " " << int(c.bytes[1]);
}

// A word is kind:number with an optional :channel. Leaving the channel out gives 0, every channel,
// but writing 0 is refused, as "cc:64:0" shows, so a word has one way to say it. Programs run from
// 1 to 128, controllers from 0 to 127.
TEST(SelectMessage, WordsOfTheCommandLine)
{
    struct Case
    {
        const char* word;
        bool accepted;
        // Compared only in accepted rows; refused rows leave it at its default.
        SelectMessage message;
    } cases[] = {
        {"pc:1", true, Message(PC, 1, 0)},
        {"pc:128:16", true, Message(PC, 128, 16)},
        {"note:60:10", true, Message(NOTE, 60, 10)},
        {"cc:0", true, Message(CC, 0, 0)},
        {"pc:0", false, {}},
        {"pc:129", false, {}},
        {"cc:128", false, {}},
        {"cc:64:0", false, {}},
        {"cc:64:17", false, {}},
        {"cc:-1", false, {}},
        {"cc:64:1:2", false, {}},
        {"cc", false, {}},
        {"pitch:3", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SelectMessage parsed;
        std::string error;
        EXPECT_EQ(c.accepted, ParseSelectMessage(c.word, parsed, error)) << c.word;
        if (c.accepted) {
            EXPECT_TRUE(parsed == c.message) << c.word << " gave " << parsed.Text();
            // Word() must give back the very text that was parsed, so accepted rows have to be
            // written in the form it produces: "cc:0" without a channel, not with one added.
            EXPECT_EQ(c.word, parsed.Word());
        } else {
            // The error has to quote the refused word, so that a user with several on the command
            // line can tell which one is meant.
            EXPECT_NE(std::string::npos, error.find(c.word)) << error;
        }
    }
}

TEST(SetListJson, ReadsEntriesInOrderWithCommentsAndTrailingCommas)
{
    const SetList list = SetListFromJson(R"(// tonight
{
  "Format Version": 1,
  "Entries": [
    {"Name": "Opener", "Preset": "brass.mvl", "Program Change": 1},
    /* the slow one */
    {"Preset": "/presets/ballad.mvl", "Program Change": 3, "Channel": 2,
     "Footswitch": {"Control Change": 80, "Channel": 1},},
    {"Preset": "songs/flute.mvl", "Program Change": 3, "Channel": 3,
     "Footswitch": {"Note": 60, "Channel": 10}},
  ],
})",
                                         "/show");
    // An ASSERT, because the lines below index the entries and must not run on a shorter list.
    ASSERT_EQ(3u, list.entries.size());
    EXPECT_EQ("Opener", list.Label(0));
    // An entry without a name is labelled by its place counted from 1, so the one at index 1 is
    // "Song 2".
    EXPECT_EQ("Song 2", list.Label(1));
    // A relative preset path is joined to the folder handed to the reader; an absolute one, as in
    // the next entry, stays as it is.
    EXPECT_EQ("/show/brass.mvl", list.PresetPath(0));
    EXPECT_EQ("/presets/ballad.mvl", list.PresetPath(1));
    EXPECT_EQ("/show/songs/flute.mvl", list.PresetPath(2));
    EXPECT_TRUE(list.entries[1].programChange == Message(PC, 3, 2));
    EXPECT_TRUE(list.entries[1].hasFootswitch);
    EXPECT_TRUE(list.entries[1].footswitch == Message(CC, 80, 1));
    EXPECT_FALSE(list.entries[0].hasFootswitch);

    // The entries' messages select them, on their channels.
    struct Case
    {
        std::vector<unsigned char> bytes;
        // Index of the entry expected, or -1 when no entry answers the message.
        int entry;
    } cases[] = {
        {{0xC0, 0x00}, 0},   {{0xCF, 0x00}, 0},   {{0xC1, 0x02}, 1},
        {{0xC2, 0x02}, 2},   {{0xC0, 0x02}, -1},  {{0xB0, 80, 127}, 1},
        {{0xB0, 80, 0}, -1}, {{0x99, 60, 90}, 2}, {{0x90, 60, 90}, -1},
    };
    // The first entry names no channel, so program 1 selects it on channel 1 (C0) and on channel
    // 16 (CF) alike. Program 3 belongs to two entries, told apart by channel: C1 gives entry 1, C2
    // gives entry 2, and C0 gives none. The footswitches work the same way: note 60 counts on
    // channel 10 (99) but not on channel 1 (90).
    for (const Case& c : cases)
        EXPECT_EQ(c.entry, list.EntryFor(c.bytes.data(), c.bytes.size()))
            << int(c.bytes[0]) << " " << int(c.bytes[1]);
}

TEST(SetListJson, RefusalsSayWhere)
{
    const std::string head = "{\"Format Version\": 1, \"Entries\": [\n";
    struct Case
    {
        // A std::string and not a pointer, since one row holds a NUL byte. That row passes its
        // length, 42: 37 bytes of complete JSON, the NUL and 4 bytes after it. Without the length
        // the string would end at the NUL and the text would look like a good, empty list.
        std::string text;
        std::string refusal;
    } cases[] = {
        {head + "{\"Preset\": \"a.mvl\", \"Program Change\": 200}]}",
         "line 2, column 39: entry 1.Program Change: 200 is out of range 1..128"},
        {head + "{\"Preset\": \"a.mvl\", \"Program Change\": 0}]}",
         "line 2, column 39: entry 1.Program Change: 0 is out of range 1..128"},
        {head + "{\"Preset\": \"a.mvl\", \"Program Change\": 1},\n  {\"Preset\": \"b.mvl\", "
                "\"Program Change\": 2, \"Channel\": 17}]}",
         "line 3, column 55: entry 2.Channel: 17 is out of range 1..16"},
        {head + "{\"Preset\": \"a.mvl\", \"Program Change\": \"3\"}]}",
         "line 2, column 39: entry 1.Program Change: \"3\" is not a whole number"},
        {head + "{\"Preset\": \"a.mvl\"}]}",
         "line 2, column 1: entry 1: needs a \"Program Change\" (1..128)"},
        {head + "{\"Program Change\": 4}]}", "line 2, column 1: entry 1: needs a \"Preset\""},
        {head + "{\"Preset\": \"a.mvl\", \"Program Change\": 4, \"Colour\": 1}]}",
         "line 2, column 52: entry 1.Colour: unknown field"},
        {head +
             "{\"Preset\": \"a.mvl\", \"Program Change\": 4,\n \"Footswitch\": {\"Note\": 60}}]}",
         "line 3, column 16: entry 1.Footswitch: needs its \"Channel\" (1..16)"},
        {head + "{\"Preset\": \"a.mvl\", \"Program Change\": 4,\n \"Footswitch\": {\"Note\": 60, "
                "\"Control Change\": 1, \"Channel\": 1}}]}",
         "line 3, column 47: entry 1.Footswitch.Control Change: a footswitch is a note or a "
         "control change, not both"},
        {head + "{\"Preset\": \"a.mvl\", \"Program Change\": 4,\n \"Footswitch\": {\"Note\": 128, "
                "\"Channel\": 1}}]}",
         "line 3, column 25: entry 1.Footswitch.Note: 128 is out of range 0..127"},
        {head + "{\"Preset\": \"\", \"Program Change\": 4}]}",
         "line 2, column 12: entry 1.Preset: names no file"},
        {"{\"Format Version\": 2, \"Entries\": []}",
         "line 1, column 20: Format Version: 2 is out of range 1..1"},
        {"{\"Entries\": []}", "not a set list: \"Format Version\": 1 is missing"},
        {"{\"Format Version\": 1}", "not a set list: \"Entries\" is missing"},
        {"[1, 2]", "line 1, column 1: the set list: the JSON text is not an object"},
        // What follows a NUL byte would go unread.
        {std::string("{\"Format Version\": 1,\n \"Entries\": []}\0{\"more\": 1}", 42),
         "not JSON: a NUL byte at line 2, column 16"},
        // The parser's own errors keep its place.
        {"{\"Format Version\": 1,\n \"Entries\": [}\n",
         "not JSON: parse error at line 2, column 14"},
        // Two entries on one message, whatever their channels allow.
        {head + "{\"Preset\": \"a.mvl\", \"Program Change\": 4},\n{\"Name\": \"Encore\", "
                "\"Preset\": \"b.mvl\", \"Program Change\": 4, \"Channel\": 9}]}",
         "Song 1 and Encore are both selected by Program Change 4 on channel 9"},
        {head + "{\"Preset\": \"a.mvl\", \"Program Change\": 4, \"Footswitch\": {\"Note\": 60, "
                "\"Channel\": 2}},\n{\"Preset\": \"b.mvl\", \"Program Change\": 5, "
                "\"Footswitch\": {\"Note\": 60, \"Channel\": 2}}]}",
         "Song 1 and Song 2 are both selected by Note 60 on channel 2"},
    };
    for (const Case& c : cases) {
        const std::string refusal = Refusal(c.text);
        // Position 0 means that the refusal starts with the expected text. What follows is left
        // open, because the JSON parser adds its own wording after the place.
        EXPECT_EQ(0u, refusal.find(c.refusal)) << c.text << "\n  gave: " << refusal;
    }
    // One program change on two channels is two messages.
    EXPECT_EQ("(accepted)",
              Refusal(head + "{\"Preset\": \"a.mvl\", \"Program Change\": 4, \"Channel\": 1},\n"
                             "{\"Preset\": \"b.mvl\", \"Program Change\": 4, \"Channel\": 2}]}"));
}

// The values sit at the edges where a writer could lose something: quotes inside a name, no name,
// a channel left open, the highest channel, and note 0, which is a real note and must not be taken
// for a missing one.
TEST(SetListJson, WrittenListReadsBackTheSame)
{
    SetList list;
    list.folder = "/show";
    SetListEntry first;
    first.name = "Opener \"loud\"";
    first.preset = "brass.mvl";
    first.programChange = Message(PC, 128, 0);
    SetListEntry second;
    second.preset = "/elsewhere/ballad.mvl";
    second.programChange = Message(PC, 1, 16);
    second.hasFootswitch = true;
    second.footswitch = Message(NOTE, 0, 10);
    list.entries = {first, second};

    // The folder is not taken from the JSON text but passed in again, so both lists need the same
    // one for their relative paths to agree.
    const SetList back = SetListFromJson(SetListToJson(list), "/show");
    ASSERT_EQ(2u, back.entries.size());
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(list.entries[k].name, back.entries[k].name);
        EXPECT_EQ(list.entries[k].preset, back.entries[k].preset);
        EXPECT_TRUE(list.entries[k].programChange == back.entries[k].programChange);
        EXPECT_EQ(list.entries[k].hasFootswitch, back.entries[k].hasFootswitch);
        // Compared for the first entry too, which has no footswitch: reading must leave its
        // message at the default.
        EXPECT_TRUE(list.entries[k].footswitch == back.entries[k].footswitch);
    }
    // Comparing the two texts also covers whatever the writer puts out that the loop does not
    // compare.
    EXPECT_EQ(SetListToJson(list), SetListToJson(back));
}

TEST(SetListFile, PresetsAreReadOnceAndAFaultNamesTheEntry)
{
    const std::string dir = MakeTestSubdirectory("setlist");
    PresetData brass = PresetData::Defaults();
    // A mark that tells this preset from the other, so that the order of the presets read can be
    // checked.
    brass.settings[0][0] = 900;
    ASSERT_TRUE(SavePresetFile(wxString::FromUTF8(dir + "/brass.mvl"), brass));
    ASSERT_TRUE(SavePresetFile(wxString::FromUTF8(dir + "/ballad.mvl"), PresetData::Defaults()));
    // This file exists but is no preset, so it must be refused with other words than a file that
    // is not there.
    WriteText(dir + "/broken.mvl", "not a preset at all, not even close to one");
    WriteText(dir + "/set.json", R"({"Format Version": 1, "Entries": [
        {"Preset": "brass.mvl", "Program Change": 1},
        {"Name": "Ballad", "Preset": "ballad.mvl", "Program Change": 2}]})");

    const SetList list = ReadSetListFile(dir + "/set.json");
    // The presets come back in the order of the entries, one for each, so an entry's index also
    // finds its preset.
    const std::vector<PresetData> presets = ReadSetListPresets(list);
    ASSERT_EQ(2u, presets.size());
    EXPECT_EQ(900, presets[0].settings[0][0]);
    EXPECT_EQ(PresetData::Defaults().settings[0][0], presets[1].settings[0][0]);

    struct Case
    {
        const char* preset;
        const char* refusal;
    } cases[] = {
        {"missing.mvl", "Ballad (missing.mvl): no such file"},
        {"broken.mvl", "Ballad (broken.mvl): corrupt or invalid preset file"},
    };
    for (const Case& c : cases) {
        // Each case spoils a fresh copy, and only its second entry. The first still reads well, so
        // the refusal must name the entry at fault: its label, then the preset as the list writes
        // it, not the joined path.
        SetList faulty = list;
        faulty.entries[1].preset = c.preset;
        try {
            ReadSetListPresets(faulty);
            // Reached only when nothing was thrown; it records the failure and lets the next case
            // run.
            ADD_FAILURE() << c.preset << " was read";
        } catch (const SetListError& e) {
            EXPECT_EQ(c.refusal, std::string(e.what()));
        }
    }

    // A file written and read back; the refusal of a bad file names the file.
    std::string failure;
    // Writing reports trouble through its result and the text, whereas reading throws a
    // SetListError.
    ASSERT_TRUE(WriteSetListFile(dir + "/copy.json", list, failure)) << failure;
    // The copy lies in the same folder as the original, so its relative "brass.mvl" still leads to
    // the same file.
    EXPECT_EQ(dir + "/brass.mvl", ReadSetListFile(dir + "/copy.json").PresetPath(0));
    WriteText(dir + "/bad.json", "{\"Format Version\": 1, \"Entries\": 3}");
    try {
        ReadSetListFile(dir + "/bad.json");
        ADD_FAILURE() << "a bad set list was read";
    } catch (const SetListError& e) {
        EXPECT_EQ(dir + "/bad.json: line 1, column 34: Entries: 3 is not a list",
                  std::string(e.what()));
    }
    // A preset inside the folder is named relative to it, which lets the folder be moved as a
    // whole; one outside keeps its full path.
    EXPECT_EQ("brass.mvl", PresetNameIn(dir, dir + "/brass.mvl"));
    EXPECT_EQ("/elsewhere/x.mvl", PresetNameIn(dir, "/elsewhere/x.mvl"));
}

TEST(SetListEditing, AddMoveRemoveAndLearn)
{
    SetList list;
    list.folder = "/show";
    // Add returns the index of the new entry, which goes at the end.
    EXPECT_EQ(0u, list.Add("/show/brass.mvl"));
    EXPECT_EQ(1u, list.Add("/elsewhere/ballad.mvl"));
    // This frees number 1, so the next Add has to look for a gap. Counting on from the number of
    // entries would give 3.
    list.entries[0].programChange.number = 2; // the player's own number
    EXPECT_EQ(2u, list.Add("/show/songs/flute.mvl"));
    EXPECT_EQ("brass.mvl", list.entries[0].preset);
    EXPECT_EQ("/elsewhere/ballad.mvl", list.entries[1].preset);
    EXPECT_EQ("songs/flute.mvl", list.entries[2].preset);
    // The lowest program change no entry uses: 1 is free again, 2 is taken.
    EXPECT_EQ(1, list.entries[2].programChange.number);

    // Move takes the entry out and puts it in at the new index, and those between shift by one:
    // brass, ballad, flute becomes flute, brass, ballad. A swap would leave ballad in the middle.
    list.Move(2, 0);
    EXPECT_EQ("songs/flute.mvl", list.entries[0].preset);
    EXPECT_EQ("brass.mvl", list.entries[1].preset);
    // The target is the index the entry has afterwards, so 2 makes it the last of three and
    // restores the first order.
    list.Move(0, 2);
    EXPECT_EQ("songs/flute.mvl", list.entries[2].preset);
    list.Move(0, 9); // nowhere: nothing moves
    EXPECT_EQ("brass.mvl", list.entries[0].preset);

    // The rows run in order on one list, and the refused ones depend on those before: C4 09 is
    // refused for entry 2 because the first row taught it to entry 1. The refusal names the owner
    // by its label, so entry 1 appears as "Song 2".
    struct Case
    {
        size_t entry;
        std::vector<unsigned char> bytes;
        bool learnt;
        const char* refusal;
    } cases[] = {
        {1, {0xC4, 0x09}, true, ""},    // Program Change 10 on channel 5
        {0, {0xB0, 80, 127}, true, ""}, // a footswitch press
        {2, {0xC4, 0x09}, false, "Program Change 10 on channel 5 selects Song 2 already"},
        {2, {0xB0, 80, 127}, false, "Control Change 80 on channel 1 selects Song 1 already"},
        {2, {0xB0, 80, 0}, false, "not a program change, a note or a footswitch press"},
        {2, {0x99, 38, 90}, true, ""}, // a drum pad's note
    };
    for (const Case& c : cases) {
        std::string refusal;
        EXPECT_EQ(c.learnt, list.Learn(c.entry, c.bytes.data(), c.bytes.size(), refusal));
        // A learnt message must leave the refusal empty.
        EXPECT_EQ(c.refusal, refusal);
    }
    // The temporary vector lives until the end of the full expression, so its data stays valid
    // during the call.
    EXPECT_EQ(1, list.EntryFor(std::vector<unsigned char>{0xC4, 0x09}.data(), 2));
    EXPECT_EQ(0, list.EntryFor(std::vector<unsigned char>{0xB0, 80, 127}.data(), 3));
    // Velocity 1 here against the 90 that was learnt: how hard the pad is struck is no part of
    // what selects.
    EXPECT_EQ(2, list.EntryFor(std::vector<unsigned char>{0x99, 38, 1}.data(), 3));
    // An empty text means that no two entries answer to the same message.
    EXPECT_EQ("", list.Conflict());

    // The entries behind the removed one move up, so ballad goes from index 1 to 0 and indexes
    // kept from before no longer fit.
    list.Remove(0);
    ASSERT_EQ(2u, list.entries.size());
    EXPECT_EQ("/elsewhere/ballad.mvl", list.entries[0].preset);
}

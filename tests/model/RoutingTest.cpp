/*
 * Covers the rules for where a sensor's values are sent, a Routing of channel, message, controller
 * number and TS value. RoutingConflicts decides whether two sensors get in each other's way,
 * RoutingFailureMessage words the refusal, and SanitizedRouting replaces values out of range. The
 * remaining tests cover choosing a controller by typing digits, the labels of the controller list
 * and the firmware notices. Channels and sensors count from 0 in the code, while the texts show
 * channels from 1. Only the digit typing keeps state between calls, in a string owned by the
 * caller.
 */
#include "model/Routing.h"

#include "model/CoreConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sets the fields by name, so the argument order here (channel, message, cc) is independent of the
// order in which Routing declares them.
Routing MakeRouting(int channel, int message, int cc, int ts = DEFAULT_MIDI_TS)
{
    Routing r;
    r.channel = channel;
    r.message = message;
    r.cc = cc;
    r.ts = ts;
    return r;
}

struct ConflictCase
{
    // Printed when the case fails; it plays no part in the comparison.
    const char* what;
    Routing breath;
    Routing bite;
    bool conflicts;
};

TEST(RoutingConflicts, SameChannelAndSameKindOfMessage)
{
    // The channels must be equal before anything else matters. Two control changes then clash only
    // on the same number, whereas the three pitch bend variants count as one kind, since a MIDI
    // channel has a single pitch bend: up and down on channel 5 conflict.
    const ConflictCase cases[] = {
        {"CC same number", MakeRouting(0, MSG_CONTROL_CHANGE, 2),
         MakeRouting(0, MSG_CONTROL_CHANGE, 2), true},
        {"CC different numbers", MakeRouting(0, MSG_CONTROL_CHANGE, 2),
         MakeRouting(0, MSG_CONTROL_CHANGE, 1), false},
        {"CC same number, other channel", MakeRouting(0, MSG_CONTROL_CHANGE, 2),
         MakeRouting(1, MSG_CONTROL_CHANGE, 2), false},
        {"CC and aftertouch", MakeRouting(0, MSG_CONTROL_CHANGE, 2),
         MakeRouting(0, MSG_AFTERTOUCH, 2), false},
        {"both aftertouch", MakeRouting(0, MSG_AFTERTOUCH, 2), MakeRouting(0, MSG_AFTERTOUCH, 1),
         true},
        {"aftertouch, other channel", MakeRouting(0, MSG_AFTERTOUCH, 2),
         MakeRouting(1, MSG_AFTERTOUCH, 2), false},
        {"pitch bend up and down", MakeRouting(5, MSG_PITCH_BEND_UP, 2),
         MakeRouting(5, MSG_PITCH_BEND_DOWN, 1), true},
        {"pitch bend both and up", MakeRouting(15, MSG_PITCH_BEND_BOTH, 2),
         MakeRouting(15, MSG_PITCH_BEND_UP, 1), true},
        {"pitch bend same variant", MakeRouting(3, MSG_PITCH_BEND_DOWN, 2),
         MakeRouting(3, MSG_PITCH_BEND_DOWN, 1), true},
        {"pitch bend, other channel", MakeRouting(3, MSG_PITCH_BEND_UP, 2),
         MakeRouting(4, MSG_PITCH_BEND_UP, 2), false},
        {"pitch bend and aftertouch", MakeRouting(0, MSG_PITCH_BEND_UP, 2),
         MakeRouting(0, MSG_AFTERTOUCH, 2), false},
        {"pitch bend and CC, same cc value", MakeRouting(0, MSG_PITCH_BEND_UP, 2),
         MakeRouting(0, MSG_CONTROL_CHANGE, 2), false},
        // Numbers of non-CC messages are not compared.
        {"aftertouch ignores cc", MakeRouting(0, MSG_AFTERTOUCH, 7),
         MakeRouting(0, MSG_AFTERTOUCH, 9), true},
    };
    for (const ConflictCase& c : cases) {
        EXPECT_EQ(RoutingConflicts(c.breath, c.bite), c.conflicts) << c.what;
        // The answer must not depend on which sensor is given first, so each case runs both ways.
        EXPECT_EQ(RoutingConflicts(c.bite, c.breath), c.conflicts) << c.what << " (swapped)";
    }
}

TEST(RoutingFailureMessage, NamesTheBoxTheSensorAndTheOneInTheWay)
{
    // The wording shared by the expected messages. The first case spells its message out in full,
    // so this piece is itself held against a literal text.
    const std::string rule = " sensor. No two sensors must be set to the same combination of "
                             "MIDI Channel, Message or CCs. ";
    const struct
    {
        // The box whose change was refused; it selects "MIDI CC", "MIDI Message" or "MIDI Channel"
        // at the start of the text.
        RoutingField field;
        // The sensor being changed, 0 for breath and 1 for bite. The text names the other one as
        // standing in the way.
        int sensor;
        // Filled in the order of the struct: channel, cc, message, ts. That differs from
        // MakeRouting, so {0, 2, MSG_CONTROL_CHANGE, 9} is channel 1 and CC 2 in the text. The
        // number appears only for a control change.
        Routing other;
        std::string message;
    } cases[] = {
        {RoutingField::Cc,
         1,
         {0, 2, MSG_CONTROL_CHANGE, 9},
         "Failed changing MIDI CC for Bite sensor. No two sensors must be set to the same "
         "combination of MIDI Channel, Message or CCs. The Breath sensor is set to MIDI Channel 1, "
         "Control Change, MIDI CC 2"},
        {RoutingField::Cc,
         0,
         {15, 127, MSG_CONTROL_CHANGE, 9},
         "Failed changing MIDI CC for Breath" + rule +
             "The Bite sensor is set to MIDI Channel 16, Control Change, MIDI CC 127"},
        {RoutingField::Message,
         0,
         {3, 1, MSG_PITCH_BEND_BOTH, 9},
         "Failed changing MIDI Message for Breath" + rule +
             "The Bite sensor is set to MIDI Channel 4, Pitch Bend Both"},
        {RoutingField::Message,
         1,
         {0, 2, MSG_AFTERTOUCH, 9},
         "Failed changing MIDI Message for Bite" + rule +
             "The Breath sensor is set to MIDI Channel 1, Aftertouch"},
        {RoutingField::Channel,
         0,
         {4, 7, MSG_PITCH_BEND_UP, 9},
         "Failed changing MIDI Channel for Breath" + rule +
             "The Bite sensor is set to MIDI Channel 5, Pitch Bend Up"},
        {RoutingField::Channel,
         1,
         {9, 0, MSG_CONTROL_CHANGE, 9},
         "Failed changing MIDI Channel for Bite" + rule +
             "The Breath sensor is set to MIDI Channel 10, Control Change, MIDI CC 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoutingFailureMessage(c.field, c.sensor, c.other), c.message);
}

TEST(TypeControllerDigit, DigitsChooseTheControllerOfThatNumber)
{
    // A digit is added to those before it as long as the number stays within 127; otherwise it
    // starts a new number. "1271" gives 1, 12 and 127, and then 1271 is too large, so the last key
    // gives 1.
    const struct
    {
        std::string keys;
        std::vector<int> chosen; // after each key
    } cases[] = {
        {"7", {7}},
        {"127", {1, 12, 127}},
        {"128", {1, 12, 8}}, // 128 is no controller: the 8 begins anew
        {"1271", {1, 12, 127, 1}},
        {"64", {6, 64}},
        {"99", {9, 99}},
        {"999", {9, 99, 9}},
        {"007", {0, 0, 7}},
        {"0127", {0, 1, 12, 127}},
        {"13", {1, 13}},
        {"200", {2, 20, 0}}, // 200 too: the last 0 alone
    };
    for (const auto& c : cases) {
        // Carries the digits typed so far from one call to the next, so each case needs a fresh
        // one.
        std::string typed;
        std::vector<int> chosen;
        // Subtracting '0' turns the character into the digit's value, which is what the function
        // takes.
        for (char key : c.keys)
            chosen.push_back(TypeControllerDigit(typed, key - '0'));
        EXPECT_EQ(c.chosen, chosen) << c.keys;
    }
}

TEST(MidiCcItemText, BareNumbersAndTheNamedControllers)
{
    // The number of blanks varies with the digits so that the names line up roughly; a controller
    // without a name is the bare number, with no blanks after it.
    EXPECT_EQ(MidiCcItemText(0), "0    [Bank Select]");
    EXPECT_EQ(MidiCcItemText(2), "2    [Breath Controller]");
    EXPECT_EQ(MidiCcItemText(4), "4");
    EXPECT_EQ(MidiCcItemText(8), "8    [Balance]");
    EXPECT_EQ(MidiCcItemText(9), "9");
    EXPECT_EQ(MidiCcItemText(10), "10  [Pan]");
    EXPECT_EQ(MidiCcItemText(64), "64  [Sustain On/Off]");
    EXPECT_EQ(MidiCcItemText(79), "79  [Sound Controller 10]");
    EXPECT_EQ(MidiCcItemText(84), "84  [Portamento Control]");
    EXPECT_EQ(MidiCcItemText(85), "85");
    EXPECT_EQ(MidiCcItemText(95), "95  [Effects 5 Depth]");
    EXPECT_EQ(MidiCcItemText(96), "96");
    EXPECT_EQ(MidiCcItemText(127), "127");
}

TEST(MidiCcItemText, FortyOneNamesAlignedAfterTheNumber)
{
    int named = 0;
    for (int n = 0; n < MIDI_CC_COUNT; ++n) {
        const std::string text = MidiCcItemText(n);
        const std::string number = std::to_string(n);
        // Ends the test on a mismatch, because the checks below look at the position just after
        // the number, and compare throws if that lies beyond the end of the text.
        ASSERT_EQ(text.compare(0, number.size(), number), 0) << text;
        // Nothing after the number means the controller has no name, so it is not counted.
        if (text.size() == number.size())
            continue;
        ++named;
        // Four blanks after a one-digit number, two after a two-digit one.
        const std::string gap = n < 10 ? "    [" : "  [";
        EXPECT_EQ(text.compare(number.size(), gap.size(), gap), 0) << text;
        EXPECT_EQ(text.back(), ']') << text;
    }
    // The loop accepts a bare number anywhere, so only this total notices a name that was lost or
    // added.
    EXPECT_EQ(named, 41);
}

TEST(FirmwareNoticeText, FullTextsEndWithTheSupportAddress)
{
    // The address is joined to the text as an adjacent string literal, so MVL_SUPPORT_EMAIL has to
    // remain a macro that expands to a literal.
    const std::string tail =
        " and either your breath controller has an earlier version, or it was impossible to "
        "determine the version. If required it is possible to update your breath controller "
        "firmware. To do so please contact " MVL_SUPPORT_EMAIL;
    EXPECT_EQ(FirmwareNoticeText(FirmwareNotice::AftertouchAndPitchBend),
              "IMPORTANT: Aftertouch and Pitch Bend require firmware version 2.0 or later" + tail);
    EXPECT_EQ(FirmwareNoticeText(FirmwareNotice::PitchBendDownAndBoth),
              "IMPORTANT: Pitch Bend Down and Both require firmware version 3.0 or later" + tail);
    EXPECT_EQ(FirmwareNoticeText(FirmwareNotice::Filters),
              "IMPORTANT: Attack and Decay Filters require firmware version 3.0 or later" + tail);
    // The expected texts use the same macro as the tail, so an empty address would go unnoticed in
    // the comparisons above.
    EXPECT_FALSE(std::string(MVL_SUPPORT_EMAIL).empty());
}

struct SanitizeCase
{
    Routing in;
    // Decides the replacement for a bad controller number: 2 for sensor 0 and 1 for sensor 1. A
    // bad channel or message becomes 0 for either.
    int sensor;
    Routing out;
};

TEST(SanitizedRouting, OutOfRangeFieldsTakeTheSensorsDefaults)
{
    // Valid are channels 0 to 15, messages 0 to 4 and controller numbers 0 to 127. Channel 16
    // therefore becomes 0 while message 1 and CC 40 beside it stay as they are.
    const SanitizeCase cases[] = {
        // In range: unchanged, including the extremes.
        {MakeRouting(15, 4, 127, 3), 0, MakeRouting(15, 4, 127, 3)},
        {MakeRouting(0, 0, 0, 9), 1, MakeRouting(0, 0, 0, 9)},
        // Each field is replaced on its own.
        {MakeRouting(16, 1, 40), 0, MakeRouting(0, 1, 40)},
        {MakeRouting(-1, 1, 40), 1, MakeRouting(0, 1, 40)},
        {MakeRouting(3, 5, 40), 0, MakeRouting(3, 0, 40)},
        {MakeRouting(3, -2, 40), 0, MakeRouting(3, 0, 40)},
        {MakeRouting(3, 2, 128), 0, MakeRouting(3, 2, 2)},
        {MakeRouting(3, 2, -1), 1, MakeRouting(3, 2, 1)},
        // The TS value is only stored and forwarded: it is never touched.
        {MakeRouting(99, 99, 999, -12345), 1, MakeRouting(0, 0, 1, -12345)},
    };
    for (const SanitizeCase& c : cases) {
        const Routing r = SanitizedRouting(c.in, c.sensor);
        // Shows the input of the failing case, since the rows carry no label.
        SCOPED_TRACE("in " + std::to_string(c.in.channel) + "/" + std::to_string(c.in.message) +
                     "/" + std::to_string(c.in.cc) + " sensor " + std::to_string(c.sensor));
        // Compared field by field, so a failure tells which one was replaced wrongly or should
        // have been left alone.
        EXPECT_EQ(r.channel, c.out.channel);
        EXPECT_EQ(r.message, c.out.message);
        EXPECT_EQ(r.cc, c.out.cc);
        EXPECT_EQ(r.ts, c.out.ts);
    }
}

} // namespace

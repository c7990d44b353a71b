// The decisions the window and mvlctl take alike from a controller's name and the breath
// sensor's settings: whether there is a bite sensor or the user must say, and which firmware
// notices are due.
#include "model/FirmwareVersion.h"
#include "model/ResponseCurve.h"
#include "model/Routing.h"

#include <gtest/gtest.h>

// Runs tables of names and settings through the functions behind the bite sensor decision and the
// firmware notices. DecideBiteSensor works from the name alone and leaves the answer to the user
// when the exact prefix is missing. A notice rests on two separate questions:
// FirmwareGateTriggered looks at the message and filters without the name, and FirmwareTooOld
// looks at the name without the settings.
TEST(DecideBiteSensor, TheNameTellsOrTheUserMustSay)
{
    const struct
    {
        const char* name;
        BiteSensorDecision decision;
    } cases[] = {
        {"Breath Controller 3.1-17000001", BiteSensorDecision::Present},
        {"Breath Controller 4.0-18000000", BiteSensorDecision::Present},
        {"Breath Controller 2.9-17000001", BiteSensorDecision::Absent}, // firmware too old
        {"Breath Controller 3.1-16000001", BiteSensorDecision::Absent}, // another model
        {"Breath Controller", BiteSensorDecision::Absent},              // no version at all
        {"breath controller 3.1-17000001", BiteSensorDecision::AskUser},
        {"Software Synth", BiteSensorDecision::AskUser},
        {"", BiteSensorDecision::AskUser},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.decision, DecideBiteSensor(c.name)) << c.name;
}

TEST(FirmwareGates, LookAtTheBreathSensorsMessageAndFilters)
{
    // A filter counts as off only at this value. An attack or decay of 0 is a filter in use, which
    // is why the last row, with decay 0, triggers the notice.
    const int off = FILTER_OFF;
    const struct
    {
        FirmwareNotice notice;
        int message, attack, decay;
        bool triggered;
    } cases[] = {
        {FirmwareNotice::AftertouchAndPitchBend, MSG_CONTROL_CHANGE, 0, 0, false},
        {FirmwareNotice::AftertouchAndPitchBend, MSG_AFTERTOUCH, off, off, true},
        {FirmwareNotice::AftertouchAndPitchBend, MSG_PITCH_BEND_UP, off, off, true},
        {FirmwareNotice::AftertouchAndPitchBend, MSG_PITCH_BEND_DOWN, off, off, false},
        {FirmwareNotice::PitchBendDownAndBoth, MSG_PITCH_BEND_UP, off, off, false},
        {FirmwareNotice::PitchBendDownAndBoth, MSG_PITCH_BEND_DOWN, off, off, true},
        {FirmwareNotice::PitchBendDownAndBoth, MSG_PITCH_BEND_BOTH, off, off, true},
        {FirmwareNotice::Filters, MSG_AFTERTOUCH, off, off, false},
        {FirmwareNotice::Filters, MSG_CONTROL_CHANGE, 492, off, true},
        {FirmwareNotice::Filters, MSG_CONTROL_CHANGE, off, 0, true},
    };
    // The inputs are printed with a failure because the rows have no label of their own.
    for (const auto& c : cases)
        EXPECT_EQ(c.triggered, FirmwareGateTriggered(c.notice, c.message, c.attack, c.decay))
            << static_cast<int>(c.notice) << " message " << c.message << " attack " << c.attack
            << " decay " << c.decay;
}

TEST(FirmwareGates, OldOrUnreadableFirmwareIsTooOld)
{
    // Version 2.0 satisfies the first notice but not the other two, which ask for 3.0. A name
    // without a version, or without the prefix, fails all three.
    const struct
    {
        const char* name;
        bool tooOldForAftertouch, tooOldForPitchBendDown, tooOldForFilters;
    } cases[] = {
        {"Breath Controller 1.9-17000001", true, true, true},
        {"Breath Controller 2.0-18000001", false, true, true},
        {"Breath Controller 3.0-17000001", false, false, false},
        {"Breath Controller", true, true, true},
        {"Software Synth", true, true, true},
    };
    for (const auto& c : cases) {
        // Adds the name to a failure of any of the three checks below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tooOldForAftertouch,
                  FirmwareTooOld(FirmwareNotice::AftertouchAndPitchBend, c.name));
        EXPECT_EQ(c.tooOldForPitchBendDown,
                  FirmwareTooOld(FirmwareNotice::PitchBendDownAndBoth, c.name));
        EXPECT_EQ(c.tooOldForFilters, FirmwareTooOld(FirmwareNotice::Filters, c.name));
    }
}

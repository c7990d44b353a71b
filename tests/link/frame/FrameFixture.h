// A main window built on the fake MIDI system and HID library, with a configuration file written
// before it is built, for tests of the programming and monitor handlers.
#pragma once

#include "support/FakeHid.h"
#include "support/TestClock.h"
#include "support/FakeMidiSystem.h"
#include "support/FrameProbe.h"

#include <gtest/gtest.h>
#include <wx/string.h>

#include <map>
#include <string>
#include <vector>

// The fake MIDI system, able also to break an output off in the middle of what it sends.
class FrameMidiSystem : public FakeMidiSystem
{
public:
    int failOnSend = -1;    // the send of this number (from 0, counted from the last breakage
                            // or from breakSends) throws
    int sendBreakages = 0;  // how many times that may still happen
    int sendsCounted = 0;

    void breakSends(int at, int times)
    {
        failOnSend = at;
        sendBreakages = times;
        sendsCounted = 0;
    }

    std::unique_ptr<MidiOutput> makeOutput(const std::string& clientName) override;
};

// Controller names whose firmware decides the bite sensor without asking the user.
extern const char* const BITE_CONTROLLER;   // firmware 3.1, model 0x17: breath and bite
extern const char* const BREATH_CONTROLLER; // firmware 2.0, model 0x16: breath only

class FrameTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A device with one input and one output port and the given device path; its friendly name is
    // `name`. With a HID path, the fake HID library knows a device there, which answers queries.
    void AddController(const std::string& name, const std::string& path,
                       const std::string& hidPath = "");
    // Removes the controller's ports, as unplugging it would.
    void UnplugController();

    // Configuration entries to write before the window is built.
    void SetConfig(const wxString& key, long value) { numbers[key] = value; }
    void SetConfig(const wxString& key, const wxString& value) { texts[key] = value; }

    // Writes the configuration and builds the window. Unless `keepTimers`, the start-up upload
    // and the watch are stopped and the start-up upload's record is cleared, so that each test
    // runs them when it wants.
    void Build(bool keepTimers = false);
    // Adds the controller, stores it as "MIDI Device" and builds.
    void BuildWith(const std::string& name, const std::string& path = "usb:1-2",
                   const std::string& hidPath = "");

    FrameProbe probe() { return FrameProbe{*frame}; }

    // The log's lines without their time stamps.
    std::vector<std::string> LogLines();
    // Lines logged since `mark` (a LogLines().size() taken earlier).
    std::vector<std::string> LogSince(size_t mark);
    size_t LogMark() { return LogLines().size(); }
    wxString Status();
    // Runs the update-UI handlers and returns the monitor button's label.
    wxString MonitorLabel();
    // Every entry of the configuration file as it is on disk now, "key" -> "value".
    std::map<std::string, std::string> ConfigFileEntries();
    std::string ConfigPath() const;

    FrameMidiSystem midi;
    FakeHidApi hid;
    // The monitor's clock: the real one unless a test points it at testClock (which lives as long
    // as the window) before building.
    MonitorClock* monitorClock = &SteadyMonitorClock();
    TestClock testClock;
    MidiMainFrame* frame = nullptr;

private:
    std::map<wxString, long> numbers;
    std::map<wxString, wxString> texts;
};

// How often `line` occurs in `lines`.
int Count(const std::vector<std::string>& lines, const std::string& line);

// The wire messages the controller must receive for one sensor with these settings and routing,
// written out from the protocol's controller numbers.
std::vector<std::vector<unsigned char>> ExpectedSensorMessages(int sensor,
                                                               const int settings[SETTING_COUNT],
                                                               const Routing& routing);

extern const std::string NOT_FOUND; // the controller-not-found line, no controller chosen
// The same for a chosen controller that is not plugged in.
extern const std::string BITE_UNPLUGGED;
extern const std::string BREATH_UNPLUGGED;

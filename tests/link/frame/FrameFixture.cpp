/*
 * Sets up a main window for tests that run it against fake MIDI and HID devices. Settings and
 * controllers are collected first, then written to disk or to the fakes, and only then is the
 * window constructed; it is destroyed again while the fakes still exist. MIDI outputs are wrapped
 * so that a test can make a chosen send throw, with the failure counters kept in the shared MIDI
 * system object. The remaining functions read back the log, labels and stored entries, and build
 * the message sequence that an upload is compared with.
 */
#include "FrameFixture.h"

#include "model/ResponseCurve.h"
#include "support/GuiTestUtil.h"

#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/statusbr.h>
#include <wx/tokenzr.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

const char* const BITE_CONTROLLER = "Breath Controller 3.1-17000001";
const char* const BREATH_CONTROLLER = "Breath Controller 2.0-16000001";
const std::string NOT_FOUND =
    "Error: controller not found. Please check \"Select Controller\" under the File Menu";
const std::string BITE_UNPLUGGED =
    "Error: Breath Controller 3.1 is not plugged in. The settings are kept; the next change after "
    "it is plugged in again sends them all";
const std::string BREATH_UNPLUGGED =
    "Error: Breath Controller 2.0 is not plugged in. The settings are kept; the next change after "
    "it is plugged in again sends them all";

namespace {
// Holds a reference to the system, which must therefore outlive the output. The counters live
// there and not here, so counting runs on when one output is replaced by another.
class BreakingOutput : public MidiOutput
{
public:
    BreakingOutput(FrameMidiSystem& system, std::unique_ptr<MidiOutput> inner)
        : system(system), inner(std::move(inner))
    {
    }
    PortScan& ports() override { return inner->ports(); }
    void openPort(unsigned port, const std::string& name) override { inner->openPort(port, name); }
    void reconnect(unsigned port) override { inner->reconnect(port); }
    void sendMessage(const std::vector<unsigned char>& message) override
    {
        // Tested before counting, so numbers start at 0. After breakSends(2, 2), two messages pass
        // and the third throws without reaching the inner output; the count restarts, two more
        // pass, the next throws, and from then on sends go through.
        if (system.sendBreakages > 0 && system.sendsCounted == system.failOnSend) {
            --system.sendBreakages;
            system.sendsCounted = 0;
            throw std::runtime_error("fake: the port went away");
        }
        ++system.sendsCounted;
        inner->sendMessage(message);
    }

private:
    FrameMidiSystem& system;
    std::unique_ptr<MidiOutput> inner;
};
} // namespace

std::unique_ptr<MidiOutput> FrameMidiSystem::makeOutput(const std::string& clientName)
{
    // The qualified call reaches the base class; an unqualified one would recurse.
    return std::make_unique<BreakingOutput>(*this, FakeMidiSystem::makeOutput(clientName));
}

void FrameTest::SetUp()
{
    // The window's configuration store is named after the application.
    wxTheApp->SetAppName(APP_INTERNAL_NAME);
    // Otherwise wxWidgets may end the main loop when a test's last window is deleted, though later
    // tests still need the application.
    wxTheApp->SetExitOnFrameDelete(false);
    std::remove(ConfigPath().c_str());
}

void FrameTest::TearDown()
{
    if (!frame)
        return;
    // The fakes are members of the fixture: the window must be gone before they are.
    MidiMainFrame* doomed = frame;
    // Cleared first, so the fixture keeps no dangling pointer even if the wait below fails.
    frame = nullptr;
    doomed->Destroy();
    const bool gone = PumpUntil(
        [doomed] {
            // Destroy() only schedules a top-level window for deletion; idle processing carries it
            // out. The check afterwards just looks the pointer up in the pending list and never
            // dereferences it.
            wxTheApp->ProcessIdle();
            return !wxTheApp->IsScheduledForDestruction(doomed);
        },
        std::chrono::seconds(5));
    ASSERT_TRUE(gone) << "the main window was not destroyed";
}

std::string FrameTest::ConfigPath() const
{
    const char* dir = std::getenv("XDG_CONFIG_HOME");
    return std::string(dir ? dir : ".") + "/" + APP_INTERNAL_NAME + ".conf";
}

void FrameTest::AddController(const std::string& name, const std::string& path,
                              const std::string& hidPath)
{
    midi.inputs.push_back({name + ":0", path});
    midi.outputs.push_back({name + ":1", path});
    midi.friendlyNames[path] = name;
    if (!hidPath.empty()) {
        midi.hidPaths[path] = hidPath;
        hid.add(hidPath);
    }
}

void FrameTest::UnplugController()
{
    // Friendly names, HID paths and the HID device stay, so a test can plug the controller back in
    // by restoring saved copies of these two lists.
    midi.inputs.clear();
    midi.outputs.clear();
}

void FrameTest::Build(bool keepTimers)
{
    {
        // The inner block closes this store before the window is constructed. An existing file is
        // read first, so a second Build() in one test keeps what the earlier window saved, except
        // for keys set through SetConfig().
        wxFileConfig file(wxEmptyString, wxEmptyString, ConfigPath(), wxEmptyString,
                          wxCONFIG_USE_LOCAL_FILE);
        for (const auto& [key, value] : numbers)
            file.Write(key, value);
        // Written after the numbers, so a key set both ways ends up with its text.
        for (const auto& [key, value] : texts)
            file.Write(key, value);
        ASSERT_TRUE(file.Flush());
    }
    frame = new MidiMainFrame(APP_TITLE, midi, hid, *monitorClock);
    if (!keepTimers) {
        probe().uploadTimer().Stop();
        probe().holdStartupUpload();
        probe().watchTimer().Stop();
        midi.sessions.clear();
    }
}

void FrameTest::BuildWith(const std::string& name, const std::string& path,
                          const std::string& hidPath)
{
    AddController(name, path, hidPath);
    SetConfig("MIDI Device", wxString::FromUTF8(name));
    Build();
}

std::vector<std::string> FrameTest::LogLines()
{
    std::vector<std::string> lines;
    // In this mode empty tokens are skipped: blank lines and the final newline add no entry and do
    // not count towards a mark.
    wxStringTokenizer tokens(probe().log(), "\n", wxTOKEN_STRTOK);
    while (tokens.HasMoreTokens()) {
        const wxString line = tokens.GetNextToken();
        // Every line is "<local time>: <message>"; the time itself contains no ": ".
        const int cut = line.Find(": ");
        // Find() gives the first match, so "12:00:01: Error: x" becomes "Error: x". A line without
        // the separator is kept whole.
        lines.push_back((cut == wxNOT_FOUND ? line : line.Mid(cut + 2)).utf8_string());
    }
    return lines;
}

std::vector<std::string> FrameTest::LogSince(size_t mark)
{
    std::vector<std::string> lines = LogLines();
    // If the log has become shorter than the mark, the range below would start past its end.
    if (mark > lines.size())
        return {};
    return std::vector<std::string>(lines.begin() + static_cast<long>(mark), lines.end());
}

wxString FrameTest::Status()
{
    return frame->GetStatusBar()->GetStatusText(0);
}

wxString FrameTest::MonitorLabel()
{
    frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    return probe().monitorButton()->GetLabelText();
}

std::map<std::string, std::string> FrameTest::ConfigFileEntries()
{
    wxFileConfig file(wxEmptyString, wxEmptyString, ConfigPath(), wxEmptyString,
                      wxCONFIG_USE_LOCAL_FILE);
    std::map<std::string, std::string> entries;
    wxString key;
    long cookie = 0;
    // Walks the entries of the root group only, without descending into subgroups.
    for (bool more = file.GetFirstEntry(key, cookie); more;
         more = file.GetNextEntry(key, cookie))
        entries[key.utf8_string()] = file.Read(key, wxString()).utf8_string();
    return entries;
}

int Count(const std::vector<std::string>& lines, const std::string& line)
{
    int n = 0;
    for (const std::string& l : lines)
        n += l == line ? 1 : 0;
    return n;
}

std::vector<std::vector<unsigned char>> ExpectedSensorMessages(int sensor,
                                                               const int settings[SETTING_COUNT],
                                                               const Routing& routing)
{
    // Settings 0 to 5 shape the curve, 6 is attack and 7 is decay. These values come from called
    // functions, so a comparison checks message order and encoding rather than the curve's
    // arithmetic.
    const ResponseCurve curve =
        ComputeResponseCurve(settings[0], settings[1], settings[2], settings[3], settings[4],
                             settings[5]);
    int table[CURVE_POINTS];
    FillOutputTable(curve, table);
    const int attack = FilterValue(settings[6]);
    const int decay = FilterValue(settings[7]);
    static const unsigned char codes[MESSAGE_TYPE_COUNT] = {0x0B, 0x0D, 0x0E, 0x2E, 0x3E};

    auto cc = [](int controller, int value) {
        // The status byte is fixed to Control Change on channel 1; the routed channel travels as
        // data under controller 0x50.
        return std::vector<unsigned char>{0xB0, static_cast<unsigned char>(controller),
                                          static_cast<unsigned char>(value)};
    };
    std::vector<std::vector<unsigned char>> m;
    // Controller 0x53 is used twice: here it opens the sequence with 4 for sensor 0 or 5 for
    // sensor 1, and at the end it carries the message type's code.
    m.push_back(cc(0x53, 4 + sensor));
    for (int i = 0; i < CURVE_POINTS; ++i) {
        m.push_back(cc(0x10, i));
        m.push_back(cc(0x30, table[i]));
    }
    // A data byte holds seven bits, so the value goes out in two halves, high one first: 300 would
    // be sent as 2 and 44, since 2 * 128 + 44 = 300.
    m.push_back(cc(0x11, (attack >> 7) & 0x7F));
    m.push_back(cc(0x31, attack & 0x7F));
    m.push_back(cc(0x12, (decay >> 7) & 0x7F));
    m.push_back(cc(0x32, decay & 0x7F));
    m.push_back(cc(0x50, routing.channel));
    m.push_back(cc(0x51, routing.cc));
    m.push_back(cc(0x52, routing.ts));
    m.push_back(cc(0x53, codes[routing.message]));
    return m;
}

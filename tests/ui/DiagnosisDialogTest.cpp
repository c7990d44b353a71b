// Help > "Diagnose connection…": the dialog shows the checks of mvlctl doctor --json on the same
// fixture computer, copies them as the text mvlctl doctor prints, and looks again when asked; the
// menu item opens it on the window's own MIDI system and configuration.
#include "ui/DiagnosisDialog.h"

#include "Doctor.h"
#include "FrameTestSupport.h"
#include "support/DiagnosisFixture.h"
#include "ui/Identifiers.h"
#include "ui/MidiMainFrame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/modalhook.h>
#include <wx/stattext.h>

#include <cerrno>
#include <sstream>

namespace {
// Holds the dialog's labels against the output of the command-line check, with one
// DiagnosisFixture feeding both sides so that they can be compared check by check. DoctorJson runs
// the command and parses what it prints, Shown reads a row's label back by window name, and Press
// runs a button's handler without a mouse. The menu test answers the modal dialog through a hook
// instead of showing it. The dialogs created here call back into a fixture on the stack, so they
// are destroyed and events pumped before it goes out of scope.
const std::string NAME = "Breath Controller 3.1-17000001";

// CommandContext asks for a HidApi; this one yields no device for any path.
class NullHid : public HidApi
{
public:
    std::unique_ptr<HidDevice> open(const std::string&) override { return nullptr; }
};

// What mvlctl doctor --json prints on the fixture, one object per check.
std::vector<nlohmann::json> DoctorJson(DiagnosisFixture& computer, int& status)
{
    NullHid hid;
    std::ostringstream out, errors;
    CommandContext context{computer.midi, hid, *computer.config, out, errors};
    status = DoctorCommand(context, computer.probe, computer.alsa, wxString(), true);
    std::vector<nlohmann::json> checks;
    std::istringstream lines(out.str());
    std::string line;
    // The output is a series of JSON objects, one a line, not one JSON value, so each line is
    // parsed by itself. A line that is not JSON throws and fails the test.
    while (std::getline(lines, line))
        checks.push_back(nlohmann::json::parse(line));
    return checks;
}

// The label a row's control shows, with the line breaks of its wrapping undone; empty when the
// dialog has no such control.
wxString Shown(wxWindow& dialog, const char* part, size_t n)
{
    // The cast gives null both when no window has the name and when it is not a static text, so
    // one test covers the two cases.
    auto* text = dynamic_cast<wxStaticText*>(
        wxWindow::FindWindowByName(DiagnosisDialog::RowName(part, n), &dialog));
    if (!text)
        return {};
    wxString label = text->GetLabelText();
    label.Replace("\n", " ");
    return label;
}

// Searches the direct children only and compares the whole label, so the caller writes the
// mnemonic's ampersand too. Null when nothing matches.
wxButton* ButtonLabelled(wxWindow& dialog, const wxString& label)
{
    for (wxWindow* child : dialog.GetChildren())
        if (auto* button = dynamic_cast<wxButton*>(child))
            if (button->GetLabel() == label)
                return button;
    return nullptr;
}

// The event is handled before this returns, so callers can check the outcome at once. As a command
// event it also reaches handlers bound on the parent dialog.
void Press(wxButton& button)
{
    wxCommandEvent click(wxEVT_BUTTON, button.GetId());
    click.SetEventObject(&button);
    button.GetEventHandler()->ProcessEvent(click);
}

struct State
{
    const char* what;
    // Runs on a new fixture before either side looks at it.
    std::function<void(DiagnosisFixture&)> arrange;
    int status;
};

class DiagnosisDialogTest : public testing::Test
{
};

TEST_F(DiagnosisDialogTest, ShowsTheChecksOfDoctorJsonOnTheSameComputer)
{
    const State states[] = {
        {"all well", [](DiagnosisFixture& c) { c.Store(NAME, c.Plug("1-2", NAME, 1, 3)); }, 0},
        {"HID node closed, no rule",
         [](DiagnosisFixture& c) {
             c.Plug("1-2", NAME, 1, 3);
             // The device stays plugged in; opening its node is what fails, with the errno of a
             // missing permission.
             c.probe.openErrors[c.Node("hidraw3")] = EACCES;
         },
         1},
        {"nothing attached", [](DiagnosisFixture&) {}, 3},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.what);
        DiagnosisFixture computer("dialog");
        state.arrange(computer);
        int status = -1;
        const std::vector<nlohmann::json> doctor = DoctorJson(computer, status);
        EXPECT_EQ(status, state.status);
        // Stops here on a wrong count: with no checks the loop below would compare nothing and
        // pass.
        ASSERT_EQ(doctor.size(), 7u);

        auto* dialog = new DiagnosisDialog(nullptr, [&computer] { return computer.Run(); });
        dialog->Show();
        wxYield();
        for (size_t n = 0; n < doctor.size(); ++n) {
            SCOPED_TRACE(doctor[n]["check"].get<std::string>());
            EXPECT_EQ(Shown(*dialog, "check", n).utf8_string(), doctor[n]["check"]);
            EXPECT_EQ(Shown(*dialog, "verdict", n), doctor[n]["ok"].get<bool>() ? "OK" : "Problem");
            EXPECT_EQ(Shown(*dialog, "detail", n).utf8_string(), doctor[n]["detail"]);
            const std::string fix = doctor[n]["fix"];
            // A fix of "X" must read "To fix: X". Without a fix, an absent control and an empty
            // label both count, as Shown returns an empty string for either.
            EXPECT_EQ(Shown(*dialog, "fix", n).utf8_string(), fix.empty() ? "" : "To fix: " + fix);
        }
        // Rows count from 0, so the number of checks is the first index past the last row.
        EXPECT_EQ(Shown(*dialog, "check", doctor.size()), "") << "no row beyond the checks";
        dialog->Destroy();
        wxYield();
    }
}

TEST_F(DiagnosisDialogTest, CopiesTheTextOfDoctorAndDiagnosesAgainWhenAsked)
{
    DiagnosisFixture computer("dialog");
    int runs = 0;
    auto* dialog = new DiagnosisDialog(nullptr, [&] {
        ++runs;
        return computer.Run();
    });
    dialog->Show();
    wxYield();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(Shown(*dialog, "verdict", 0), "Problem");

    // Plugged in meanwhile: Diagnose again sees it.
    computer.Plug("1-2", NAME, 1, 3);
    wxButton* again = ButtonLabelled(*dialog, "&Diagnose again");
    ASSERT_NE(again, nullptr);
    // The handler runs inside Press, so the second look is already counted on the next line.
    Press(*again);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(Shown(*dialog, "verdict", 0), "OK");
    EXPECT_THAT(Shown(*dialog, "detail", 0).utf8_string(), testing::HasSubstr(NAME + " at 1-2"));

    wxButton* copy = ButtonLabelled(*dialog, "&Copy as text");
    ASSERT_NE(copy, nullptr);
    Press(*copy);
    wxString copied;
    // The clipboard may be busy or not filled yet, so a failed attempt is repeated. The locker
    // closes the clipboard at the end of each attempt.
    ASSERT_TRUE(PumpUntil([&] {
        wxClipboardLocker clipboard;
        wxTextDataObject text;
        if (!clipboard || !wxTheClipboard->GetData(text))
            return false;
        copied = text.GetText();
        return true;
    }));
    // Nothing was plugged or unplugged since the second look, so a further run must give the same
    // text.
    EXPECT_EQ(copied.utf8_string(), DiagnosisText(computer.Run()));
    dialog->Destroy();
    wxYield();
}

// Answers the diagnosis dialog without showing it, keeping what it showed.
class DiagnosisDialogHook : public wxModalDialogHook
{
public:
    std::vector<std::string> checks;
    int shown = 0;

protected:
    int Enter(wxDialog* dialog) override
    {
        auto* diagnosis = dynamic_cast<DiagnosisDialog*>(dialog);
        // wxID_NONE lets any other dialog open as usual; another value becomes the result of
        // ShowModal without the dialog appearing.
        if (!diagnosis)
            return wxID_NONE;
        ++shown;
        for (const DiagnosisCheck& check : diagnosis->GetDiagnosis().checks)
            checks.push_back(check.check);
        return wxID_CLOSE;
    }
    void Exit(wxDialog*) override {}
};

class DiagnosisMenuTest : public FrameTest
{
};

TEST_F(DiagnosisMenuTest, HelpDiagnoseConnectionOpensTheDialog)
{
    MakeFrame();
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar->FindItem(ID_DIAGNOSE_CONNECTION), nullptr);
    EXPECT_EQ(bar->GetLabel(ID_DIAGNOSE_CONNECTION),
              wxString::FromUTF8("&Diagnose connection\u2026"));
    EXPECT_EQ(bar->FindItem(ID_DIAGNOSE_CONNECTION)->GetMenu(),
              bar->GetMenu(bar->FindMenu("Help")));

    DiagnosisDialogHook hook;
    // Must be registered before the event: the menu handler would otherwise wait in ShowModal for
    // somebody to close the dialog.
    hook.Register();
    wxCommandEvent menu(wxEVT_MENU, ID_DIAGNOSE_CONNECTION);
    frame->GetEventHandler()->ProcessEvent(menu);
    hook.Unregister();
    EXPECT_EQ(hook.shown, 1);
    EXPECT_EQ(hook.checks,
              (std::vector<std::string>{"USB device", "ALSA", "HID", "JACK and PipeWire",
                                        "Another program", "Two controllers", "Configuration"}));
}
} // namespace

// What the tests that build the main window on fakes share: a fresh configuration file for every
// test, the fake MIDI system and HID library, the frame's life and log, and expectations for the
// program's modal dialogs (the controller selection dialog and message boxes).
#pragma once

#include "ui/SelCtrlDialog.h"
#include "support/FakeHid.h"
#include "support/FakeMidiSystem.h"
#include "support/FrameProbe.h"
#include "support/GuiTestUtil.h"
#include "support/ModalAnswer.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/listbox.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/tokenzr.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

// Answers the controller selection dialog with what the action does to it.
template <>
class wxExpectModal<SelCtrlDialog> : public ModalAnswer<SelCtrlDialog>
{
public:
    using ModalAnswer<SelCtrlDialog>::ModalAnswer;
};

// Selects `row` of the list (or nothing for -1) and presses OK.
inline wxExpectModal<SelCtrlDialog> ChooseRow(int row, wxArrayString* shownRows = nullptr)
{
    return wxExpectModal<SelCtrlDialog>([row, shownRows](SelCtrlDialog& dialog) {
        wxListBox* list = dialog.GetListBox();
        if (shownRows)
            *shownRows = list->GetStrings();
        if (row < 0)
            list->SetSelection(wxNOT_FOUND);
        else
            list->SetSelection(row);
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        dialog.GetEventHandler()->ProcessEvent(ok);
        return dialog.GetReturnCode();
    });
}

inline wxExpectModal<SelCtrlDialog> CancelSelection()
{
    return wxExpectModal<SelCtrlDialog>([](SelCtrlDialog&) { return int(wxID_CANCEL); });
}

// A message box answered with `answer` (wxID_YES, wxID_NO, wxID_OK); its caption, text and
// style are kept for the test to check, and `whileShown` runs while it is up.
struct SeenMessageBox
{
    wxString caption;
    wxString message;
    long style = 0;
};

class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog, ExpectMessageBox>
{
public:
    ExpectMessageBox(int answer, SeenMessageBox* seen,
                     std::function<void()> whileShown = std::function<void()>())
        : answer(answer), seen(seen), whileShown(std::move(whileShown))
    {
    }

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        if (seen) {
            seen->caption = dialog->GetCaption();
            seen->message = dialog->GetMessage();
            seen->style = dialog->GetMessageDialogStyle();
        }
        if (whileShown)
            whileShown();
        return answer;
    }
    wxString GetDefaultDescription() const override { return "a message box"; }

private:
    int answer;
    SeenMessageBox* seen;
    std::function<void()> whileShown;
};

// Any modal dialog that no expectation claims fails the test and is cancelled, so that a test
// never waits for a dialog nobody will answer.
class UnexpectedDialogGuard : public wxModalDialogHook
{
public:
    UnexpectedDialogGuard() { Register(); }
    ~UnexpectedDialogGuard() override { Unregister(); }

protected:
    int Enter(wxDialog* dialog) override
    {
        ADD_FAILURE() << "unexpected modal dialog \"" << dialog->GetTitle().utf8_str() << "\"";
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

// A test name made of the letters and digits of `text`, other characters as '_'.
inline std::string TestNameOf(const std::string& text)
{
    std::string name;
    for (char c : text)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

inline std::string ConfigFilePath()
{
    const char* dir = std::getenv("XDG_CONFIG_HOME");
    return std::string(dir ? dir : ".") + "/" + APP_INTERNAL_NAME + ".conf";
}

// Writes the configuration file as it would be on disk, one "key=value" line each.
inline void WriteConfigText(const std::string& text)
{
    std::ofstream out(ConfigFilePath(), std::ios::binary | std::ios::trunc);
    out << text;
}

// Reads a key from the file on disk, as the next start of the program would.
inline wxString StoredString(const wxString& key, const wxString& missing = "<missing>")
{
    wxFileConfig stored(wxEmptyString, wxEmptyString, wxString::FromUTF8(ConfigFilePath()),
                        wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    wxString value;
    return stored.Read(key, &value) ? value : missing;
}

class FrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The configuration store is named after the application.
        wxTheApp->SetAppName(APP_INTERNAL_NAME);
        RemoveConfig();
    }

    void TearDown() override
    {
        DestroyFrame();
        RemoveConfig();
    }

    MidiMainFrame& MakeFrame()
    {
        frame = new MidiMainFrame(APP_TITLE, midi, hid);
        return *frame;
    }

    void DestroyFrame()
    {
        if (!frame)
            return;
        frame->Destroy();
        frame = nullptr;
        // Deferred deletion happens at idle time.
        for (int i = 0; i < 3; ++i) {
            wxTheApp->ProcessIdle();
            PumpFor(std::chrono::milliseconds(5));
        }
    }

    static void RemoveConfig()
    {
        std::error_code ec;
        std::filesystem::remove(ConfigFilePath(), ec);
    }

    // A device with one input and one output port whose friendly name is `name`.
    void AddDevice(const std::string& name, const std::string& path,
                   const std::string& hidPath = std::string())
    {
        midi.inputs.push_back({name + " MIDI 1", path});
        midi.outputs.push_back({name + " MIDI 1", path});
        midi.friendlyNames[path] = name;
        if (!hidPath.empty())
            midi.hidPaths[path] = hidPath;
    }

    FrameProbe Probe() { return FrameProbe{*frame}; }

    wxArrayString LogLines()
    {
        return wxStringTokenize(Probe().log(), "\n", wxTOKEN_STRTOK);
    }

    // Lines of the log that contain `text`.
    int CountInLog(const wxString& text)
    {
        int count = 0;
        for (const wxString& line : LogLines())
            if (line.Contains(text))
                ++count;
        return count;
    }

    // The message of a log line: what follows the time stamp and ": ".
    static wxString MessageOf(const wxString& line)
    {
        const size_t colon = line.find(": ");
        return colon == wxString::npos ? wxString() : line.substr(colon + 2);
    }

    // Index of the first log line whose message is exactly `message`; -1 when there is none.
    int LogIndexOf(const wxString& message)
    {
        const wxArrayString lines = LogLines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (MessageOf(lines[i]) == message)
                return static_cast<int>(i);
        return -1;
    }

    // Log lines whose message is exactly `message`.
    int CountMessage(const wxString& message)
    {
        int count = 0;
        for (const wxString& line : LogLines())
            if (MessageOf(line) == message)
                ++count;
        return count;
    }

    FakeMidiSystem midi;
    FakeHidApi hid;
    MidiMainFrame* frame = nullptr;
    UnexpectedDialogGuard dialogGuard;
};

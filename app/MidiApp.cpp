#include "app/MidiApp.h"

#include "app/SingleInstance.h"
#include "ui/MidiMainFrame.h"

#include <glib-unix.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/log.h>

#include <csignal>
#include <cstdlib>
#include <ctime>

namespace {
// SIGTERM, SIGHUP (a closed terminal, a logout) and SIGINT end the program as its Exit does, on
// the main loop: a dialog under way (a calibration) ends as if cancelled first, so that what it
// owes the controller is sent back before the window closes.
gboolean EndOnSignal(gpointer)
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal())
            dialog->EndModal(wxID_CANCEL);
    wxGetApp().CallAfter([] {
        if (wxWindow* top = wxGetApp().GetTopWindow())
            top->Close(true);
    });
    return G_SOURCE_CONTINUE;
}
} // namespace

void MidiApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    // One optional file name and nothing else: no switches, not even the standard ones.
    static const wxCmdLineEntryDesc description[] = {
        {wxCMD_LINE_PARAM, nullptr, nullptr, "file name", wxCMD_LINE_VAL_STRING,
         wxCMD_LINE_PARAM_OPTIONAL},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
    };
    parser.SetDesc(description);
    parser.SetSwitchChars("-");
}

bool MidiApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    if (parser.GetParamCount() > 0)
        fileName = parser.GetParam(0);
    return true;
}

bool MidiApp::OnCmdLineError(wxCmdLineParser& parser)
{
    parser.Usage();
    return false;
}

bool MidiApp::OnInit()
{
    SetAppName(APP_INTERNAL_NAME);
    if (!wxApp::OnInit())
        return false;

    // The preset writer's random prefix comes from the C library generator.
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    wxArrayString notices;
    if (!ClaimFirstInstance(fileName, instanceChecker, ipcServer, &notices, &handedOver))
        return handedOver; // OnRun then ends the start, successfully

    wxInitAllImageHandlers();
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        g_unix_signal_add(signal, EndOnSignal, nullptr);
    auto* frame = new MidiMainFrame(APP_TITLE);
    frame->Show(true);
    SetTopWindow(frame);
    // Why the single-instance service is not where it would usually be, in the message log.
    for (const wxString& line : notices)
        wxLogMessage("%s", line);
    if (!fileName.empty())
        frame->LoadPreset(fileName);
    return true;
}

int MidiApp::OnRun()
{
    // A second start that handed its preset over has done its work.
    if (handedOver)
        return 0;
    return wxApp::OnRun();
}

int MidiApp::OnExit()
{
    delete instanceChecker;
    instanceChecker = nullptr;
    delete ipcServer;
    ipcServer = nullptr;
    return 0;
}

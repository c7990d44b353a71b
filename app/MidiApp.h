// The application object: command line, random seed, the single-instance decision and the main
// window.
#pragma once

#include <wx/app.h>
#include <wx/cmdline.h>

class MidiServer;
class wxSingleInstanceChecker;

class MidiApp : public wxApp
{
public:
    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    bool OnCmdLineError(wxCmdLineParser& parser) override;

private:
    wxString fileName;
    wxSingleInstanceChecker* instanceChecker = nullptr;
    MidiServer* ipcServer = nullptr;
    bool handedOver = false; // a second start that gave its file to the first instance
};

wxDECLARE_APP(MidiApp);

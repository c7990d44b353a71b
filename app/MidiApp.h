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
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    bool OnCmdLineError(wxCmdLineParser& parser) override;

private:
    wxString fileName;
    wxSingleInstanceChecker* instanceChecker = nullptr;
    MidiServer* ipcServer = nullptr;
};

wxDECLARE_APP(MidiApp);

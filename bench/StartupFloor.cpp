// mvl_startup_floor: the floor of the program's start-up and idle figures. The same application
// steps and the same main window, controls and first render, but on a MIDI system that has no
// ports and creates no client, so whatever the program costs beyond this is its MIDI side.
// scripts/startup-bench.sh runs it beside the program.
#include "app/SingleInstance.h"
#include "ui/MidiMainFrame.h"

#include <wx/app.h>
#include <wx/image.h>

#include <stdexcept>

namespace {
class NoPorts : public PortScan
{
public:
    unsigned count() override { return 0; }
    std::string name(unsigned) override { throw std::out_of_range("no ports"); }
    std::string devicePath(unsigned) override { throw std::out_of_range("no ports"); }
};

class NoMidi : public MidiSystem
{
public:
    std::unique_ptr<PortScan> scan(PortDirection, const std::string&) override
    {
        return std::make_unique<NoPorts>();
    }
    std::unique_ptr<MidiOutput> makeOutput(const std::string&) override
    {
        throw std::runtime_error("no MIDI system in the floor");
    }
    std::unique_ptr<MidiInput> makeInput(const std::string&, unsigned) override
    {
        throw std::runtime_error("no MIDI system in the floor");
    }
    std::string friendlyName(const std::string&) override { return {}; }
    std::string hidPath(const std::string&) override { return {}; }
};

class FloorApp : public wxApp
{
public:
    bool OnInit() override
    {
        SetAppName(APP_INTERNAL_NAME);
        if (!wxApp::OnInit())
            return false;
        if (!ClaimFirstInstance(wxEmptyString, checker, server))
            return false;
        wxInitAllImageHandlers();
        auto* frame = new MidiMainFrame(APP_TITLE, midi);
        frame->Show(true);
        SetTopWindow(frame);
        return true;
    }
    int OnExit() override
    {
        delete checker;
        delete server;
        return 0;
    }

private:
    NoMidi midi;
    wxSingleInstanceChecker* checker = nullptr;
    MidiServer* server = nullptr;
};
} // namespace

wxIMPLEMENT_APP(FloorApp);

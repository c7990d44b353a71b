/*
 * Brings up the main window next to a virtual controller child and takes both down again. The
 * controller's name is made first, since the home and the child are both given it.
 */
#include "BenchWindow.h"

#include "link/MidiApi.h"
#include "ui/MidiMainFrame.h"

#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {
class BenchApp : public wxApp
{
public:
    // Replaces the base version, which would parse the command line and reject options it does not
    // know.
    bool OnInit() override { return true; }
};
} // namespace

bool StartBenchWindow(int argc, char** argv, const char* program, const std::string& tag,
                      BenchWindow& window)
{
    setenv(MIDI_API_VARIABLE, "jack", 0);
    const std::string name =
        "Breath Controller 3.1-17000001 " + tag + "-" + std::to_string(::getpid());
    window.home = MakeBenchHome(tag, name);
    if (window.home.empty())
        return false;
    window.controller = StartVirtualController(program, name);
    if (!window.controller)
        return false;
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "%s: no display (run it under xvfb-run)\n", program);
        return false;
    }
    wxTheApp->SetAppName(APP_INTERNAL_NAME);
    window.frame = new MidiMainFrame(APP_TITLE);
    window.frame->Show();
    return true;
}

void EndBenchWindow(BenchWindow& window)
{
    window.controller.reset();
    wxEntryCleanup();
    // Follows the cleanup, which destroys the frame, so the window no longer needs its home.
    std::filesystem::remove_all(window.home);
}

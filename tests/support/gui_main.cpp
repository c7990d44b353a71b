// Entry point of the GUI and end-to-end tests: a real toolkit application on the test display.
// The tests run from OnRun, so the application is fully initialised and timers and events are
// dispatched whenever a test pumps the loop.
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <cstring>

namespace {
class TestApp : public wxApp
{
public:
    bool OnInit() override { return true; }
    int OnRun() override { return RUN_ALL_TESTS(); }
};

bool ListingOnly(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    // gtest takes its own flags out of argv, so look for the listing request first.
    const bool listing = ListingOnly(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    if (listing)
        return RUN_ALL_TESTS(); // lists the tests; needs no display
    SetUpTestEnvironment();
    InstallAssertHandler();
    wxApp::SetInstance(new TestApp);
    return wxEntry(argc, argv);
}

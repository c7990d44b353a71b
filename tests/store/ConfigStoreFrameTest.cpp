// The main window on an account without a configuration folder (a new account, a minimal
// desktop): the controller chosen at the first start is kept, and the next start uses it without
// asking, with no error in the log either time.
#include "ui/FrameTestSupport.h"

#include "support/TestEnvironment.h"

#include <filesystem>
#include <optional>

namespace {

const char* const BC31 = "Breath Controller 3.1-17000001";

class FreshAccountTest : public FrameTest
{
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        if (const char* old = std::getenv("HOME"))
            previousHome = old;
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            previousConfigHome = old;
        home = MakeTestSubdirectory("fresh-home");
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
    }

    void TearDown() override
    {
        setenv("HOME", previousHome.c_str(), 1);
        if (previousConfigHome)
            setenv("XDG_CONFIG_HOME", previousConfigHome->c_str(), 1);
        FrameTest::TearDown();
    }

    // Log lines of the toolkit's error level, the program's own errors and the store's failure.
    std::string ErrorLines()
    {
        std::string errors;
        for (const wxString& line : LogLines())
            if (line.Lower().Contains("error") || line.Contains("Cannot save"))
                errors += line.utf8_string() + "\n";
        return errors;
    }

    std::string home;
    std::string previousHome;
    std::optional<std::string> previousConfigHome;
};

TEST_F(FreshAccountTest, TheChosenControllerIsKeptForTheNextStart)
{
    AddDevice("USB MIDI Interface", "/dev/fake/usb");
    AddDevice(BC31, "/dev/fake/bc31");
    ASSERT_FALSE(std::filesystem::exists(home + "/.config"));

    wxTEST_DIALOG(MakeFrame(), ChooseRow(0));
    EXPECT_EQ(Probe().deviceName(), BC31);
    EXPECT_EQ("", ErrorLines());
    DestroyFrame();
    EXPECT_TRUE(std::filesystem::is_regular_file(home + "/.config/MVLMidiBreathCtrl.conf"));

    // No dialog this time: the guard fails the test for any.
    midi.sessions.clear();
    MakeFrame();
    EXPECT_EQ(Probe().deviceName(), BC31);
    EXPECT_EQ(Probe().devicePath(), "/dev/fake/bc31");
    EXPECT_EQ("", ErrorLines());
    // The settings go to the controller, the second output port, once the window is seen.
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return !midi.sessions.empty(); }));
    EXPECT_EQ(midi.sessions[0].port, 1);
}

} // namespace

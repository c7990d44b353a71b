// The configuration file and the built program: a new account without a configuration folder
// keeps the chosen controller; a program killed while it replaces the file, at the rename or at
// any moment of its start, leaves the old file or the new one, whole.
#include "ProgramSession.h"
#include "VirtualController.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace e2e;

namespace {

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Waits until `done` holds or `timeout` passes; returns `done()`.
template <typename Done> bool WaitUntil(Done done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class ConfigFileEndToEnd : public ProgramTest
{
protected:
    ConfigFileEndToEnd() : ProgramTest("config-file") {}

    void SetUp() override
    {
        setenv("NO_AT_BRIDGE", "1", 1);
        ProgramTest::SetUp();
    }

    void StartController(const std::string& name)
    {
        controller = std::make_unique<VirtualControllerProcess>(
            std::vector<std::string>{"--api", "jack", "--name", name});
        std::string error;
        ASSERT_TRUE(controller->waitReady(error)) << error;
    }

    // Starts the program with `variables` ("NAME=value") added to its environment.
    void StartProgram(const std::vector<std::pair<std::string, std::string>>& variables = {})
    {
        for (const auto& [name, value] : variables)
            setenv(name.c_str(), value.c_str(), 1);
        program = std::make_unique<ChildProcess>(std::vector<std::string>{ProgramPath()},
                                                 dir + "/program.log");
        for (const auto& variable : variables)
            unsetenv(variable.first.c_str());
    }

    // Ends the program with SIGKILL and waits until it is gone.
    void KillProgram()
    {
        ::kill(program->pid(), SIGKILL);
        program->wait(10s);
        program.reset();
    }

    // A stored controller name that the running controller's name begins with: the program
    // completes it and adds the device path at its start, so every start writes the file.
    static std::string OldConfiguration(const std::string& storedName)
    {
        std::string text = "MIDI\\ Device=" + storedName + "\n";
        for (const char* sensor : {"Breath", "Bite"})
            for (const char* setting : {"Bending", "Symmetry", "Sensor\\ Min", "Sensor\\ Max"})
                text += std::string(sensor) + "\\ " + setting + "=" + "437\n";
        return text;
    }
};

// A new account: no ~/.config. The controller chosen at the first start is stored; the next
// start uses it without asking (a dialog would hold back the upload), and neither start logs an
// error.
TEST_F(ConfigFileEndToEnd, AFreshHomeKeepsTheChosenController)
{
    std::string why;
    ASSERT_TRUE(ProgramDriver::Available(why)) << why;
    const std::string name = ControllerName("fresh");
    unsetenv("XDG_CONFIG_HOME");
    ASSERT_FALSE(Exists(dir + "/home/.config"));
    StartController(name);

    unsetenv("NO_AT_BRIDGE"); // the driver finds the program in the accessibility tree
    StartProgram();
    setenv("NO_AT_BRIDGE", "1", 1);
    ProgramDriver first(program->pid());
    const CommandResult chosen = first.chooseController(name);
    ASSERT_EQ(0, chosen.status) << chosen.err;
    ASSERT_TRUE(controller->waitFor("upload", 10s)) << "no upload after the choice";
    const std::string stored = dir + "/home/.config/MVLMidiBreathCtrl.conf";
    EXPECT_TRUE(WaitUntil([&] { return Exists(stored); }, 5s));
    CommandResult log = first.log();
    ASSERT_EQ(0, log.status) << log.err;
    EXPECT_EQ(std::string::npos, log.out.find("Error")) << log.out;
    program->stop();
    program.reset();
    EXPECT_NE(std::string::npos, ReadFile(stored).find(name)) << ReadFile(stored);

    unsetenv("NO_AT_BRIDGE");
    StartProgram();
    setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(controller->waitFor("upload", 10s)) << "the stored controller was not used";
    ProgramDriver second(program->pid());
    log = second.waitLog("Welcome");
    ASSERT_EQ(0, log.status) << log.err;
    EXPECT_EQ(std::string::npos, log.out.find("Error")) << log.out;
    EXPECT_EQ(std::string::npos, log.out.find("Cannot save")) << log.out;
}

// Another program holds the configuration's lock while the window starts (which stores the
// controller again, completed): the window shows and answers at once, sends its settings, leaves
// the file alone while the lock is held, and writes it once the lock is free.
TEST_F(ConfigFileEndToEnd, AStartWhileAnotherHoldsTheLockShowsTheWindowAndSavesLater)
{
    std::string why;
    ASSERT_TRUE(ProgramDriver::Available(why)) << why;
    const std::string name = ControllerName("held");
    StartController(name);
    const std::string old = OldConfiguration(name.substr(0, name.size() - 2));
    std::ofstream(ConfigPath(), std::ios::binary | std::ios::trunc) << old;
    ForeignLockHolder other(ConfigPath() + ".lock");
    ASSERT_TRUE(other.held);

    unsetenv("NO_AT_BRIDGE");
    StartProgram();
    setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(controller->waitFor("upload", 15s)) << "no upload while the lock is held";
    ProgramDriver driver(program->pid());
    const CommandResult log = driver.waitLog("Welcome", 15s);
    ASSERT_EQ(0, log.status) << "the window does not answer: " << log.err;
    EXPECT_EQ(old, ReadFile(ConfigPath())) << "written past the lock";
    // A second start hands over to it and ends.
    ChildProcess second({ProgramPath()}, dir + "/second.log");
    EXPECT_EQ(0, second.wait(15s)) << ReadFile(dir + "/second.log");

    other.Release();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ReadFile(ConfigPath()).find("MIDI\\ Device\\ Path=jack:" + name) !=
                   std::string::npos;
        },
        10s))
        << ReadFile(ConfigPath());
    EXPECT_TRUE(program->running());
}

// Killed just before, and just after, the new file is renamed into place.
TEST_F(ConfigFileEndToEnd, AKillAtTheRenameLeavesTheOldOrTheNewFileWhole)
{
    const std::string name = ControllerName("rename");
    StartController(name);
    const std::string old = OldConfiguration(name.substr(0, name.size() - 2));
    for (const bool afterRename : {false, true}) {
        SCOPED_TRACE(afterRename ? "killed after the rename" : "killed at the rename");
        std::ofstream(ConfigPath(), std::ios::binary | std::ios::trunc) << old;
        std::vector<std::pair<std::string, std::string>> shim = {
            {"LD_PRELOAD", MVL_KILL_AT_RENAME_PATH},
            {"MVL_KILL_AT_RENAME", "/MVLMidiBreathCtrl.conf"}};
        if (afterRename)
            shim.push_back({"MVL_KILL_AFTER_RENAME", "1"});
        StartProgram(shim);
        // It ends by itself, at the rename, or the test fails on the time-out.
        EXPECT_EQ(-1, program->wait(30s));
        EXPECT_FALSE(program->running()) << "the program never replaced the file";
        program.reset();
        const std::string now = ReadFile(ConfigPath());
        if (afterRename) {
            EXPECT_NE(std::string::npos, now.find("MIDI\\ Device=" + name + "\n")) << now;
            EXPECT_NE(std::string::npos, now.find("MIDI\\ Device\\ Path=jack:" + name)) << now;
        } else {
            EXPECT_TRUE(now == old) << "the file holds:\n" << now;
        }
    }
}

// Starts killed at random moments, while the program reads, completes and writes the file: after
// each, the file is the old one or the new one, byte for byte.
TEST_F(ConfigFileEndToEnd, KillsAtRandomMomentsOfAStartNeverLoseTheFile)
{
    const std::string name = ControllerName("random");
    StartController(name);
    const std::string old = OldConfiguration(name.substr(0, name.size() - 2));

    // One start left alone: the new file, and how long a start takes to write it.
    std::ofstream(ConfigPath(), std::ios::binary | std::ios::trunc) << old;
    const auto started = std::chrono::steady_clock::now();
    StartProgram();
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(ConfigPath()) != old; }, 20s));
    const auto writeTime = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    KillProgram();
    const std::string fresh = ReadFile(ConfigPath());
    ASSERT_NE(std::string::npos, fresh.find(name)) << fresh;

    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(0, writeTime.count() * 3 / 2);
    int oldKept = 0, newKept = 0;
    for (int i = 0; i < 12; ++i) {
        std::ofstream(ConfigPath(), std::ios::binary | std::ios::trunc) << old;
        StartProgram();
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        KillProgram();
        const std::string now = ReadFile(ConfigPath());
        if (now == old)
            ++oldKept;
        else if (now == fresh)
            ++newKept;
        else
            ADD_FAILURE() << "start " << i << " (seed " << seed << ") left:\n" << now;
    }
    std::printf("a start writes after %ld ms; kills left the old file %d times, the new one %d "
                "times\n",
                static_cast<long>(writeTime.count()), oldKept, newKept);
}

} // namespace

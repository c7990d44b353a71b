// The kept output link: one client between uploads, the controller found by identity before
// every send, reopening after failures and moves, nothing made without a stored controller.
#include "link/ControllerLink.h"

#include "link/RtMidiSystem.h"
#include "support/FakeMidiSystem.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
using Messages = std::vector<std::vector<unsigned char>>;

const std::string PATH = "/sys/devices/usb1/1-2";
const std::string NAME = "Breath Controller 3.1-17000001";
const Messages UPLOAD = {{0xB0, 0x53, 0x05}, {0xB0, 0x10, 0x01}, {0xB0, 0x30, 0x7F}};

class ControllerLinkTest : public testing::Test
{
protected:
    void SetUp() override
    {
        midi.outputs = {{"Synth:Synth MIDI 1 20:0", "/sys/devices/usb1/1-1"},
                        {"Breath Controller:Breath Controller MIDI 1 24:0", PATH}};
        midi.inputs = midi.outputs;
        midi.friendlyNames[PATH] = NAME;
    }

    FakeMidiSystem midi;
};
} // namespace

// Three uploads: one client, one port opened once, every message on it in order.
TEST_F(ControllerLinkTest, KeepsOneClientAndOnePortAcrossUploads)
{
    ControllerLink link(midi);
    for (int upload = 0; upload < 3; ++upload)
        ASSERT_TRUE(link.send(NAME, PATH, UPLOAD).sent()) << "upload " << upload;
    EXPECT_EQ(1, midi.outputsMade);
    EXPECT_EQ(1, midi.outputsAlive);
    // A controller replaced under the same name would have lost the connection: every later
    // upload makes sure of it.
    EXPECT_EQ(2, midi.reconnects);
    ASSERT_EQ(1u, midi.sessions.size());
    EXPECT_EQ(1, midi.sessions[0].port);
    Messages expected;
    for (int upload = 0; upload < 3; ++upload)
        expected.insert(expected.end(), UPLOAD.begin(), UPLOAD.end());
    EXPECT_EQ(expected, midi.allSent());
}

// Without a stored controller nothing is created to find that out; the name alone or the path
// alone is an identity.
TEST_F(ControllerLinkTest, NoStoredControllerMakesNoClient)
{
    const struct
    {
        std::string name, path;
        bool stored;
    } cases[] = {{"", "", false},
                 {"Null", "", false},
                 {"Breath", "", true},
                 {"Null", PATH, true},
                 {"", PATH, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.stored, !IsNoController(c.name, c.path)) << c.name << " | " << c.path;
        FakeMidiSystem empty; // no ports: a stored identity is looked up and not found
        ControllerLink link(empty);
        const LinkResult result = link.send(c.name, c.path, UPLOAD);
        EXPECT_EQ(LinkResult::Status::NotFound, result.status);
        EXPECT_TRUE(result.error.empty());
        EXPECT_EQ(c.stored ? 1 : 0, empty.outputsMade) << c.name << " | " << c.path;
    }
}

// The controller replaced in the same socket comes back as another port (another name, another
// number): the link finds it by its path and opens it through a fresh client; the old one goes.
TEST_F(ControllerLinkTest, FindsAMovedOrReplacedController)
{
    ControllerLink link(midi);
    ASSERT_TRUE(link.send(NAME, PATH, UPLOAD).sent());
    midi.outputs = {{"Synth:Synth MIDI 1 20:0", "/sys/devices/usb1/1-1"},
                    {"Other:Other MIDI 1 32:0", "/sys/devices/usb1/1-4"},
                    {"Breath Controller:Breath Controller MIDI 1 36:0", PATH}};
    ASSERT_TRUE(link.send(NAME, PATH, UPLOAD).sent());
    ASSERT_EQ(2u, midi.sessions.size());
    EXPECT_EQ(2, midi.sessions[1].port);
    EXPECT_EQ(UPLOAD, midi.sessions[1].messages);
    EXPECT_EQ(2, midi.outputsMade);
    EXPECT_EQ(1, midi.outputsAlive);
    EXPECT_EQ("Breath Controller:Breath Controller MIDI 1 36:0", link.openPortName());

    // The same port at another number (a device before it went away) stays open.
    midi.outputs.erase(midi.outputs.begin() + 1);
    ASSERT_TRUE(link.send(NAME, PATH, UPLOAD).sent());
    EXPECT_EQ(2u, midi.sessions.size());
    EXPECT_EQ(2, midi.outputsMade);
}

// Unplugged: not found, and the port to where it was is closed; plugged in again: found and
// opened anew.
TEST_F(ControllerLinkTest, UnpluggedControllerIsNotFoundAndFoundAgainLater)
{
    ControllerLink link(midi);
    ASSERT_TRUE(link.send(NAME, PATH, UPLOAD).sent());
    const auto plugged = midi.outputs;
    midi.outputs.pop_back();
    EXPECT_EQ(LinkResult::Status::NotFound, link.send(NAME, PATH, UPLOAD).status);
    EXPECT_FALSE(link.hasOpenPort());
    EXPECT_EQ(0, midi.outputsAlive);
    midi.outputs = plugged;
    ASSERT_TRUE(link.send(NAME, PATH, UPLOAD).sent());
    ASSERT_EQ(2u, midi.sessions.size());
    EXPECT_EQ(1, midi.sessions[1].port);
}

// Failures to open or send are retried from the beginning with a new client, up to three
// attempts; the third failure is returned with the library's text.
TEST_F(ControllerLinkTest, RetriesFromTheBeginningWithANewClient)
{
    const struct
    {
        int openFailures, sendFailures;
        LinkResult::Status status;
        int made;
        std::string error;
    } cases[] = {
        {1, 0, LinkResult::Status::Sent, 2, ""},
        {2, 0, LinkResult::Status::Sent, 3, ""},
        {3, 0, LinkResult::Status::SendFailed, 3, "fake: error opening output port"},
        {0, 2, LinkResult::Status::Sent, 3, ""},
        {0, 3, LinkResult::Status::SendFailed, 3, "fake: error sending message"},
    };
    for (const auto& c : cases) {
        FakeMidiSystem fresh;
        fresh.outputs = midi.outputs;
        fresh.friendlyNames = midi.friendlyNames;
        fresh.outputOpenFailures = c.openFailures;
        fresh.sendFailures = c.sendFailures;
        ControllerLink link(fresh);
        const LinkResult result = link.send(NAME, PATH, UPLOAD, ControllerLink::RetryPause::None);
        const std::string label =
            std::to_string(c.openFailures) + " open, " + std::to_string(c.sendFailures) + " send";
        EXPECT_EQ(c.status, result.status) << label;
        EXPECT_EQ(c.error, result.error) << label;
        EXPECT_EQ(c.made, fresh.outputsMade) << label;
        EXPECT_EQ(c.status == LinkResult::Status::Sent ? 1 : 0, fresh.outputsAlive) << label;
        // Every message of a successful attempt arrives once, in order.
        if (c.status == LinkResult::Status::Sent) {
            ASSERT_FALSE(fresh.sessions.empty());
            EXPECT_EQ(UPLOAD, fresh.sessions.back().messages) << label;
        }
    }
    // A failure on a port kept open from an earlier upload is retried as well.
    ControllerLink link(midi);
    ASSERT_TRUE(link.send(NAME, PATH, UPLOAD).sent());
    midi.sendFailures = 1;
    EXPECT_TRUE(link.send(NAME, PATH, UPLOAD).sent());
    EXPECT_EQ(2, midi.outputsMade);
    EXPECT_EQ(UPLOAD, midi.sessions.back().messages);
}

// The port list cannot be read: not found, with the library's text, and not retried. No MIDI
// system at all: every attempt fails to make a client.
TEST_F(ControllerLinkTest, LibraryErrorsAreReturnedNotLogged)
{
    midi.scanFailAfter = 0;
    ControllerLink link(midi);
    LinkResult result = link.send(NAME, "", UPLOAD);
    EXPECT_EQ(LinkResult::Status::NotFound, result.status);
    EXPECT_EQ("fake: port enumeration failed", result.error);
    EXPECT_EQ(1, midi.outputsMade);
    EXPECT_EQ(0, midi.outputsAlive);

    midi.scanFailAfter = -1;
    midi.scanError = "no MIDI system";
    result = link.send(NAME, PATH, UPLOAD, ControllerLink::RetryPause::None);
    EXPECT_EQ(LinkResult::Status::SendFailed, result.status);
    EXPECT_EQ("no MIDI system", result.error);
    EXPECT_TRUE(midi.sessions.empty());
}

// ---- One programmer at a time ------------------------------------------------------------------

namespace {
class ControllerLockTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const std::string dir = MakeTestSubdirectory("controller-lock");
        std::filesystem::create_directories(dir + "/run");
        chmod((dir + "/run").c_str(), 0700);
        runtime.emplace("XDG_RUNTIME_DIR", dir + "/run");
    }

    // A process that holds the lock of (NAME, PATH) for `hold`, then ends; returns when the
    // child holds it.
    pid_t HoldInAnotherProcess(std::chrono::milliseconds hold)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return -1;
        const pid_t child = fork();
        if (child == 0) {
            std::string failure;
            auto lock = ControllerLock::Take(NAME, PATH, failure);
            const char word = lock ? 'y' : 'n';
            (void)!write(ready[1], &word, 1);
            std::this_thread::sleep_for(hold);
            _exit(0);
        }
        char word = 0;
        close(ready[1]);
        (void)!read(ready[0], &word, 1);
        close(ready[0]);
        return word == 'y' ? child : -1;
    }

    std::optional<ScopedEnv> runtime;
};
} // namespace

// A second program waits while the first programs the controller, and gets the lock once it is
// done; one that waits too short is told so. Another controller is not held up.
TEST_F(ControllerLockTest, AnotherProgramWaitsForTheHolder)
{
    const pid_t holder = HoldInAnotherProcess(std::chrono::milliseconds(400));
    ASSERT_GT(holder, 0);
    std::string failure;
    EXPECT_EQ(nullptr, ControllerLock::Take(NAME, PATH, failure, std::chrono::milliseconds(50)));
    EXPECT_EQ("another program is programming the controller", failure);
    EXPECT_NE(nullptr, ControllerLock::Take("Other Controller", "/sys/devices/usb1/1-9", failure,
                                            std::chrono::milliseconds(50)));

    const auto started = std::chrono::steady_clock::now();
    const auto lock = ControllerLock::Take(NAME, PATH, failure, std::chrono::seconds(10));
    EXPECT_NE(nullptr, lock) << failure;
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    int status = 0;
    waitpid(holder, &status, 0);
}

// Taken again by its holder (an upload inside the store command's guard) it only counts; the
// lock goes with the last guard. The name identifies a controller without a device path.
TEST_F(ControllerLockTest, TheHolderMayTakeItAgain)
{
    std::string failure;
    auto outer = ControllerLock::Take(NAME, PATH, failure);
    ASSERT_NE(nullptr, outer);
    auto inner = ControllerLock::Take(NAME, PATH, failure, std::chrono::milliseconds(0));
    ASSERT_NE(nullptr, inner) << failure;
    inner.reset();
    EXPECT_NE(ControllerLock::PathFor(NAME, PATH), ControllerLock::PathFor(NAME, ""));
    EXPECT_EQ(ControllerLock::PathFor(NAME, ""), ControllerLock::PathFor(NAME, ""));
    EXPECT_EQ(0u, ControllerLock::PathFor(NAME, PATH).rfind(std::getenv("XDG_RUNTIME_DIR"), 0));

    // Still held after the inner guard went; let go with the last. (Asked through a descriptor
    // of its own, as another program would: a forked child would share the holder's lock.)
    const std::string file = ControllerLock::PathFor(NAME, PATH);
    auto heldByTheGuards = [&] {
        const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
        const bool busy = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (fd >= 0)
            close(fd);
        return busy;
    };
    EXPECT_TRUE(heldByTheGuards()) << "the lock was let go too early";
    outer.reset();
    EXPECT_FALSE(heldByTheGuards()) << "the lock was kept after its last guard";
}

// What an output must wait on JACK before closing: three periods and a little more, never less
// than the 60 ms short periods always had, and enough for the longest periods when unknown.
TEST(JackDrainTimeTest, CoversThePeriodsWhateverTheirLength)
{
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    const struct
    {
        long periodUs;
        long expectedMs;
    } cases[] = {
        {1333, 60},    // 64 frames at 48 kHz
        {21333, 73},   // 1024 frames at 48 kHz
        {170666, 521}, // 8192 frames at 48 kHz
        {185759, 567}, // 8192 frames at 44.1 kHz
        {0, 600},      // not known
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expectedMs,
                  std::chrono::duration_cast<milliseconds>(JackDrainTime(microseconds(c.periodUs)))
                      .count())
            << c.periodUs << " us";
}

// The single-instance decision and hand-off inside one process: the private service directory,
// the first instance's claim, stale sockets and locks, the topic and modal-dialog refusals, and
// real hand-offs over the socket to an in-process server with a main window behind it.
#include "app/SingleInstance.h"

#include "InstanceTestUtil.h"
#include "presets/PresetRecord.h"
#include "support/FakeHid.h"
#include "support/FakeMidiSystem.h"
#include "support/FrameProbe.h"
#include "support/GuiTestUtil.h"
#include "support/TestEnvironment.h"
#include "ui/MidiMainFrame.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const EXPECTED_BUSY_TEXT = "Sorry, the existing instance may be too busy too respond.\n"
                                       "Please close any open dialogs and retry.";

std::string Std(const wxString& text)
{
    return std::string(text.utf8_str());
}

std::string ServiceStem()
{
    return "MVLMidiBreathCtrl-" + Std(wxGetUserId());
}

mode_t ModeOf(const std::string& path)
{
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st.st_mode;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A connection the server accepted but that never got a socket: deleting it must not try to
// say goodbye to a peer.
struct DiscardConnection
{
    void operator()(wxConnectionBase* connection) const
    {
        connection->SetConnected(false);
        delete connection;
    }
};
using Accepted = std::unique_ptr<wxConnectionBase, DiscardConnection>;

// Runs `body` with an event loop active, as in the running program: a connecting client then
// keeps dispatching events while it waits, so an in-process server can answer it.
void WithActiveLoop(const std::function<void()>& body)
{
    wxGUIEventLoop loop;
    wxEventLoopActivator activate(&loop);
    body();
}

// Runs `body` from inside `dialog`'s modal loop, then ends the dialog.
void WhileModal(wxDialog& dialog, const std::function<void()>& body)
{
    bool ran = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        body();
        ran = true;
        dialog.EndModal(wxID_CANCEL);
    });
    timer.StartOnce(50);
    dialog.ShowModal();
    EXPECT_TRUE(ran);
}

// Each test gets its own runtime and temporary directories.
class SingleInstanceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        runDir = MakeTestSubdirectory("run");
        chmod(runDir.c_str(), 0700);
        tmpDir = MakeTestSubdirectory("tmp");
        runtimeEnv.emplace("XDG_RUNTIME_DIR", runDir);
        tmpEnv.emplace("TMPDIR", tmpDir);
        service = runDir + "/" + ServiceStem();
        lock = service + ".lock";
    }

    void TearDown() override
    {
        delete server;
        delete checker;
    }

    std::string FallbackDir() const { return tmpDir + "/mvl-" + std::to_string(geteuid()); }

    std::string runDir, tmpDir, service, lock;
    std::optional<ScopedEnv> runtimeEnv, tmpEnv;
    wxSingleInstanceChecker* checker = nullptr;
    MidiServer* server = nullptr;
};

// ---- Where the service lives --------------------------------------------------------------

TEST_F(SingleInstanceTest, ServiceSitsInThePrivateRuntimeDirectory)
{
    EXPECT_EQ(Std(IpcServiceName()), service);
    EXPECT_EQ(Std(InstanceLockPath()), lock);
    EXPECT_FALSE(fs::exists(FallbackDir()));
}

struct UnsafeRuntime
{
    const char* name;
    // Prepares the directory and returns the value XDG_RUNTIME_DIR gets (nullopt: unset).
    std::function<std::optional<std::string>(const std::string& scratch)> arrange;
    bool needsRoot = false; // giving a directory to another user does
};

void PrintTo(const UnsafeRuntime& c, std::ostream* out)
{
    *out << c.name;
}

class UnsafeRuntimeTest : public SingleInstanceTest,
                          public testing::WithParamInterface<UnsafeRuntime>
{
};

TEST_P(UnsafeRuntimeTest, FallsBackToAPrivateDirectoryOfItsOwn)
{
    if (GetParam().needsRoot && geteuid() != 0)
        GTEST_SKIP() << "changing a directory's owner needs root";
    const std::string scratch = MakeTestSubdirectory("scratch");
    const std::optional<std::string> value = GetParam().arrange(scratch);
    ScopedEnv runtime("XDG_RUNTIME_DIR", value);

    const std::string expected = FallbackDir() + "/" + ServiceStem();
    EXPECT_EQ(Std(IpcServiceName()), expected);
    EXPECT_EQ(Std(InstanceLockPath()), expected + ".lock");
    EXPECT_EQ(ModeOf(FallbackDir()) & 07777, 0700u);
}

std::optional<std::string> DirectoryWithMode(const std::string& scratch, mode_t mode)
{
    const std::string dir = scratch + "/runtime";
    fs::create_directory(dir);
    chmod(dir.c_str(), mode);
    return dir;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeRuntimeTest,
    testing::Values(
        UnsafeRuntime{"Unset", [](const std::string&) { return std::nullopt; }},
        UnsafeRuntime{"Relative", [](const std::string&) { return std::string("run"); }},
        UnsafeRuntime{"Missing",
                      [](const std::string& s) { return std::optional(s + "/nothing"); }},
        UnsafeRuntime{"OthersMayEnter",
                      [](const std::string& s) { return DirectoryWithMode(s, 0755); }},
        UnsafeRuntime{"OthersMayWrite",
                      [](const std::string& s) { return DirectoryWithMode(s, 0777); }},
        UnsafeRuntime{"NotADirectory",
                      [](const std::string& s) {
                          std::ofstream(s + "/file") << "x";
                          return std::optional(s + "/file");
                      }},
        UnsafeRuntime{"SymbolicLink",
                      [](const std::string& s) {
                          DirectoryWithMode(s, 0700);
                          fs::create_directory_symlink(s + "/runtime", s + "/link");
                          return std::optional(s + "/link");
                      }},
        UnsafeRuntime{"OwnedByAnotherUser",
                      [](const std::string& s) {
                          auto dir = DirectoryWithMode(s, 0700);
                          EXPECT_EQ(chown(dir->c_str(), geteuid() + 4242, static_cast<gid_t>(-1)),
                                    0);
                          return dir;
                      },
                      true},
        UnsafeRuntime{"TooLongForASocketName",
                      [](const std::string& s) {
                          std::string dir = s + "/" + std::string(100, 'd');
                          fs::create_directory(dir);
                          chmod(dir.c_str(), 0700);
                          return std::optional(dir);
                      }}),
    [](const testing::TestParamInfo<UnsafeRuntime>& info) { return info.param.name; });

TEST_F(SingleInstanceTest, OwnFallbackDirectoryOpenToReadingIsClosed)
{
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    fs::create_directory(FallbackDir());
    chmod(FallbackDir().c_str(), 0755);

    EXPECT_EQ(Std(IpcServiceName()), FallbackDir() + "/" + ServiceStem());
    EXPECT_EQ(ModeOf(FallbackDir()) & 07777, 0700u);
}

TEST_F(SingleInstanceTest, UnsafeFallbackDirectoryGivesNoService)
{
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    fs::create_directory(FallbackDir());
    chmod(FallbackDir().c_str(), 0777); // others may have put anything there

    EXPECT_TRUE(IpcServiceName().empty());
    EXPECT_EQ(Std(InstanceLockPath()), Std(wxGetHomeDir()) + "/" + ServiceStem() + ".lock");
    EXPECT_EQ(ModeOf(FallbackDir()) & 07777, 0777u) << "a foreign-writable directory is left alone";

    // The instance still runs alone, without a service.
    ASSERT_TRUE(ClaimFirstInstance("", checker, server));
    EXPECT_NE(checker, nullptr);
    EXPECT_EQ(server, nullptr);
}

TEST_F(SingleInstanceTest, FallbackThatIsASymbolicLinkIsRefused)
{
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    const std::string elsewhere = MakeTestSubdirectory("elsewhere");
    chmod(elsewhere.c_str(), 0700);
    fs::create_directory_symlink(elsewhere, FallbackDir());

    EXPECT_TRUE(IpcServiceName().empty());
}

// ---- The first instance ---------------------------------------------------------------------

TEST_F(SingleInstanceTest, FirstInstanceHoldsTheLockAndAPrivateSocket)
{
    ASSERT_TRUE(ClaimFirstInstance("", checker, server));
    ASSERT_NE(checker, nullptr);
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(S_ISSOCK(ModeOf(service)));
    EXPECT_EQ(ModeOf(service) & 077, 0u) << "nobody else may connect";
    EXPECT_TRUE(S_ISREG(ModeOf(lock)));
    EXPECT_EQ(ReadAll(lock).c_str(), std::to_string(getpid()));

    delete server;
    server = nullptr;
    delete checker;
    checker = nullptr;
    EXPECT_FALSE(fs::exists(service)) << "the socket goes with the server";
    EXPECT_FALSE(fs::exists(lock)) << "the lock goes with the checker";
}

TEST_F(SingleInstanceTest, LeftoverSocketOfACrashedInstanceIsReplaced)
{
    ASSERT_TRUE(LeaveStaleSocket(service));
    ASSERT_TRUE(fs::exists(service));
    ASSERT_FALSE(SomebodyListens(service));

    ASSERT_TRUE(ClaimFirstInstance("", checker, server));
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(SomebodyListens(service));
    PumpFor(20ms); // lets the server see the probe connection go
}

TEST_F(SingleInstanceTest, LiveServiceOfSomebodyElseIsNotTakenOver)
{
    const int listener = ListenAt(service);
    ASSERT_GE(listener, 0);
    struct stat before = {};
    stat(service.c_str(), &before);

    ASSERT_TRUE(ClaimFirstInstance("", checker, server));
    EXPECT_NE(checker, nullptr);
    EXPECT_EQ(server, nullptr);
    struct stat after = {};
    stat(service.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the listening socket must stay in place";
    EXPECT_TRUE(SomebodyListens(service));
    close(listener);
}

struct StaleLock
{
    const char* name;
    bool takeLock;
    bool endHolder;
};

void PrintTo(const StaleLock& c, std::ostream* out)
{
    *out << c.name;
}

class StaleLockTest : public SingleInstanceTest, public testing::WithParamInterface<StaleLock>
{
};

TEST_P(StaleLockTest, DoesNotBlockTheNextStart)
{
    ForeignInstance holder(lock, GetParam().takeLock);
    if (GetParam().endHolder)
        holder.end();
    ASSERT_TRUE(fs::exists(lock));

    DialogCatcher boxes;
    ASSERT_TRUE(ClaimFirstInstance("", checker, server));
    EXPECT_TRUE(boxes.seen.empty());
    ASSERT_NE(checker, nullptr);
    EXPECT_FALSE(checker->IsAnotherRunning());
    EXPECT_EQ(ReadAll(lock).c_str(), std::to_string(getpid()));
}

INSTANTIATE_TEST_SUITE_P(Cases, StaleLockTest,
                         testing::Values(
                             // The crashed instance's process is gone.
                             StaleLock{"HolderEnded", true, true},
                             // Its process id now belongs to a live process that holds no lock.
                             StaleLock{"IdReusedByAnUnrelatedProcess", false, false}),
                         [](const testing::TestParamInfo<StaleLock>& info) {
                             return info.param.name;
                         });

// ---- A second instance -------------------------------------------------------------------

TEST_F(SingleInstanceTest, SecondInstanceWithoutServiceShowsTheBusyMessage)
{
    ForeignInstance first(lock);
    DialogCatcher boxes;

    EXPECT_FALSE(ClaimFirstInstance("some.mvl", checker, server));
    EXPECT_EQ(checker, nullptr);
    EXPECT_EQ(server, nullptr);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(Std(boxes.seen[0].message), EXPECTED_BUSY_TEXT);
    EXPECT_EQ(Std(boxes.seen[0].caption), "Morvaline MIDI Breath Controller");
    EXPECT_TRUE(boxes.seen[0].style & wxOK);
    EXPECT_TRUE(boxes.seen[0].style & wxICON_INFORMATION);
    EXPECT_FALSE(boxes.seen[0].style & (wxCANCEL | wxYES_NO));
}

// ---- The server's refusals ----------------------------------------------------------------

TEST_F(SingleInstanceTest, TopicIsComparedWithoutRegardToCase)
{
    MidiServer midiServer;
    const struct
    {
        const char* topic;
        bool accepted;
    } cases[] = {
        {"MVLMidiBreathCtrl", true},
        {"mvlmidibreathctrl", true},
        {"MVLMIDIBREATHCTRL", true},
        {"MvLmIdIbReAtHcTrL", true},
        {"", false},
        {"MVLMidiBreathCtrl ", false},
        {"MVLMidiBreathCtr", false},
        {"OtherProgram", false},
    };
    for (const auto& c : cases) {
        Accepted connection(midiServer.OnAcceptConnection(c.topic));
        EXPECT_EQ(connection != nullptr, c.accepted) << "topic \"" << c.topic << "\"";
        if (connection) {
            EXPECT_NE(dynamic_cast<MidiConnection*>(connection.get()), nullptr);
        }
    }
}

TEST_F(SingleInstanceTest, RefusesWhileADialogIsModal)
{
    MidiServer midiServer;
    wxDialog dialog(nullptr, wxID_ANY, "Some dialog");
    WhileModal(dialog, [&] {
        EXPECT_TRUE(midiServer.ModalDialogShown());
        EXPECT_EQ(Accepted(midiServer.OnAcceptConnection(IPC_TOPIC)), nullptr);
    });
    EXPECT_FALSE(midiServer.ModalDialogShown());
    Accepted after(midiServer.OnAcceptConnection(IPC_TOPIC));
    EXPECT_NE(after, nullptr);
}

TEST_F(SingleInstanceTest, AcceptsWhileADialogIsOnlyShown)
{
    MidiServer midiServer;
    auto* dialog = new wxDialog(nullptr, wxID_ANY, "Modeless");
    dialog->Show();
    PumpFor(20ms);
    Accepted connection(midiServer.OnAcceptConnection(IPC_TOPIC));
    EXPECT_NE(connection, nullptr);
    dialog->Destroy();
    PumpFor(20ms);
}

TEST_F(SingleInstanceTest, RefusesWhileANativeMessageBoxIsModal)
{
    // GTK's message box is neither among the toolkit's windows nor IsModal(); only the modal
    // dialog hook tells that it is up.
    using Respond = void (*)(void* dialog, int response);
    const auto respond = reinterpret_cast<Respond>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
    ASSERT_NE(respond, nullptr);
    constexpr int GTK_RESPONSE_OK = -5;

    MidiServer midiServer;
    wxMessageDialog box(nullptr, "Question", "Caption", wxOK);
    bool checked = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        EXPECT_TRUE(midiServer.ModalDialogShown());
        EXPECT_EQ(Accepted(midiServer.OnAcceptConnection(IPC_TOPIC)), nullptr);
        checked = true;
        respond(box.GetHandle(), GTK_RESPONSE_OK);
    });
    timer.StartOnce(50);
    box.ShowModal();
    EXPECT_TRUE(checked);
    EXPECT_FALSE(midiServer.ModalDialogShown());
    Accepted after(midiServer.OnAcceptConnection(IPC_TOPIC));
    EXPECT_NE(after, nullptr);
}

// ---- Hand-offs to a running first instance with its window --------------------------------

class HandOffTest : public SingleInstanceTest
{
protected:
    void SetUp() override
    {
        SingleInstanceTest::SetUp();
        configEnv.emplace("XDG_CONFIG_HOME", MakeTestSubdirectory("config"));
        frame = new MidiMainFrame(APP_TITLE, midi, hid);
        frame->Show();
        wxTheApp->SetTopWindow(frame);
        PumpFor(20ms);
    }

    void TearDown() override
    {
        wxTheApp->SetTopWindow(nullptr);
        frame->Destroy();
        PumpFor(30ms);
        SingleInstanceTest::TearDown();
    }

    // The first instance's service, served in this process.
    void Serve()
    {
        server = new MidiServer;
        ASSERT_TRUE(server->Create(service));
    }

    // A second start in this process: its checker sees the foreign lock, its client talks to the
    // server above.
    bool SecondStart(const std::string& fileName)
    {
        wxSingleInstanceChecker* secondChecker = nullptr;
        MidiServer* secondServer = nullptr;
        bool first = true;
        WithActiveLoop([&] { first = ClaimFirstInstance(fileName, secondChecker, secondServer); });
        EXPECT_EQ(secondChecker, nullptr);
        EXPECT_EQ(secondServer, nullptr);
        delete secondServer;
        delete secondChecker;
        return first;
    }

    std::string WritePresetWithBending(int bending)
    {
        const std::string path = MakeTestSubdirectory("presets") + "/handed.mvl";
        PresetData data = PresetData::Defaults();
        data.settings[0][SETTING_BENDING] = bending;
        data.routing[1].channel = 5;
        wxFileOutputStream file(path);
        EXPECT_TRUE(WritePreset(file, data));
        EXPECT_TRUE(file.Close());
        return path;
    }

    FakeMidiSystem midi;
    FakeHidApi hid;
    MidiMainFrame* frame = nullptr;
    std::optional<ScopedEnv> configEnv;
};

TEST_F(HandOffTest, PresetNamedBySecondStartIsLoadedByTheFirst)
{
    Serve();
    ForeignInstance first(lock);
    const std::string path = WritePresetWithBending(123);
    DialogCatcher boxes;
    const fs::path oldDirectory = fs::current_path();
    // Named relative to the second start's directory, which the first does not share.
    fs::current_path(fs::path(path).parent_path());
    EXPECT_FALSE(SecondStart("handed.mvl"));
    fs::current_path(oldDirectory);
    EXPECT_TRUE(boxes.seen.empty()) << "the hand-off went through";

    FrameProbe probe{*frame};
    ASSERT_TRUE(PumpUntil([&] { return probe.slider(0, SETTING_BENDING)->GetValue() == 123; }));
    EXPECT_EQ(probe.midiChannel(1), 5);
    EXPECT_EQ(Std(frame->GetTitle()), "Morvaline MIDI Breath Controller - handed.mvl");
    EXPECT_EQ(Std(probe.config().Read("LastPreset", wxString())), path);
    EXPECT_TRUE(probe.log().Contains("Preset handed.mvl loaded"));
}

TEST_F(HandOffTest, SecondStartWithoutFileBringsTheWindowBack)
{
    Serve();
    ForeignInstance first(lock);
    frame->Hide();
    PumpFor(20ms);
    const wxString titleBefore = frame->GetTitle();
    const wxString logBefore = FrameProbe{*frame}.log();
    DialogCatcher boxes;

    EXPECT_FALSE(SecondStart(""));
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(PumpUntil([&] { return frame->IsShown() && !frame->IsIconized(); }));
    EXPECT_EQ(frame->GetTitle(), titleBefore);
    EXPECT_EQ(FrameProbe{*frame}.log(), logBefore) << "nothing is loaded or reported";
}

TEST_F(HandOffTest, ModalDialogInTheFirstMakesTheSecondShowTheBusyMessage)
{
    Serve();
    ForeignInstance first(lock);
    const std::string path = WritePresetWithBending(321);
    FrameProbe probe{*frame};
    const int bendingBefore = probe.slider(0, SETTING_BENDING)->GetValue();
    const wxString titleBefore = frame->GetTitle();

    wxDialog dialog(frame, wxID_ANY, "Select controller");
    // Catches only the box the second start shows: registered once the dialog is up.
    std::optional<DialogCatcher> catcher;
    WhileModal(dialog, [&] {
        catcher.emplace();
        EXPECT_FALSE(SecondStart(path));
    });
    ASSERT_TRUE(catcher);
    ASSERT_EQ(catcher->seen.size(), 1u);
    EXPECT_EQ(Std(catcher->seen[0].message), EXPECTED_BUSY_TEXT);
    catcher.reset();

    PumpFor(100ms);
    EXPECT_EQ(probe.slider(0, SETTING_BENDING)->GetValue(), bendingBefore);
    EXPECT_EQ(frame->GetTitle(), titleBefore);
    EXPECT_FALSE(probe.config().HasEntry("LastPreset"));
}
} // namespace

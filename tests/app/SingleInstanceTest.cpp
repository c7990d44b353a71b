// The single-instance decision and hand-off inside one process: the private service directory,
// the first instance's claim, stale sockets and locks, the topic and modal-dialog refusals, and
// real hand-offs over the socket to an in-process server with a main window behind it.
#include "app/SingleInstance.h"
#include "store/RuntimeFolder.h"
#include "store/SafeFile.h"

#include "InstanceTestUtil.h"
#include "presets/PresetRecord.h"
#include "support/FakeHid.h"
#include "support/FakeMidiSystem.h"
#include "support/FrameProbe.h"
#include "support/GuiTestUtil.h"
#include "support/TestEnvironment.h"
#include "ui/MidiMainFrame.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

// A start without XDG_RUNTIME_DIR (over ssh, from cron) finds the login manager's folder for the
// user, the one the desktop's variable names, so both starts meet there; a variable that names
// another private folder keeps its instances apart (a sandbox, these tests); where there is no
// such folder, XDG_RUNTIME_DIR serves as before, and a folder of the wrong kind there is refused
// with its reason.
TEST_F(SingleInstanceTest, AStartWithoutTheVariableFindsTheUsersOwnRuntimeFolder)
{
    const std::string root = MakeTestSubdirectory("run-user");
    const std::string own = root + "/" + std::to_string(geteuid());
    const std::string socket = ServiceStem();
    wxArrayString notices;
    EXPECT_EQ(Std(PrivateRuntimeFolder(socket, &notices, root)), runDir);
    EXPECT_TRUE(notices.empty()) << notices[0];

    ASSERT_TRUE(fs::create_directory(own));
    chmod(own.c_str(), 0700);
    const std::string elsewhere = MakeTestSubdirectory("elsewhere");
    chmod(elsewhere.c_str(), 0700);
    const struct
    {
        std::optional<std::string> variable;
        std::string folder;
    } cases[] = {{own, own},
                 {std::nullopt, own},
                 {std::string(""), own},
                 {elsewhere, elsewhere},
                 {runDir, runDir}};
    for (const auto& c : cases) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.variable);
        EXPECT_EQ(Std(PrivateRuntimeFolder(socket, nullptr, root)), c.folder)
            << "XDG_RUNTIME_DIR=" << c.variable.value_or("(unset)");
    }

    ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
    chmod(own.c_str(), 0777);
    notices.clear();
    EXPECT_NE(Std(PrivateRuntimeFolder(socket, &notices, root)), own);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].Contains(own)) << notices[0];
    EXPECT_TRUE(notices[0].Contains("other users can write to it")) << notices[0];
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

// Another user who makes the shared fallback folder first must not leave the program without its
// service: the folder is refused, with a line that says so, and one in the user's own cache
// folder takes its place.
struct TakenFallback
{
    const char* name;
    std::function<void(const std::string& fallback, const std::string& scratch)> arrange;
    const char* reason;
    bool needsRoot = false;
};

void PrintTo(const TakenFallback& c, std::ostream* out)
{
    *out << c.name;
}

class TakenFallbackTest : public SingleInstanceTest,
                          public testing::WithParamInterface<TakenFallback>
{
protected:
    void SetUp() override
    {
        SingleInstanceTest::SetUp();
        if (GetParam().needsRoot && geteuid() != 0)
            GTEST_SKIP() << "giving a folder to another user needs root";
        runtimeEnv.emplace("XDG_RUNTIME_DIR", std::nullopt);
        cacheDir = MakeTestSubdirectory("cache");
        cacheEnv.emplace("XDG_CACHE_HOME", cacheDir);
        GetParam().arrange(FallbackDir(), MakeTestSubdirectory("scratch"));
        before = fs::symlink_status(FallbackDir());
    }

    std::string cacheDir;
    std::optional<ScopedEnv> cacheEnv;
    fs::file_status before;
};

TEST_P(TakenFallbackTest, UsesAPrivateFolderInTheUsersCache)
{
    wxArrayString notices;
    ASSERT_TRUE(ClaimFirstInstance("", checker, server, &notices));
    ASSERT_NE(server, nullptr) << "the program has a service all the same";

    const fs::path service(Std(IpcServiceName()));
    const fs::path folder = service.parent_path();
    EXPECT_EQ(folder.parent_path(), fs::path(cacheDir));
    EXPECT_EQ(folder.filename().string().rfind("mvl-", 0), 0u) << folder;
    EXPECT_EQ(service.filename(), ServiceStem());
    EXPECT_EQ(ModeOf(folder) & 07777, 0700u);
    EXPECT_TRUE(SomebodyListens(service));
    EXPECT_EQ(Std(InstanceLockPath()), service.string() + ".lock");

    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].Contains(FallbackDir())) << notices[0];
    EXPECT_TRUE(notices[0].Contains(GetParam().reason)) << notices[0];
    const fs::file_status after = fs::symlink_status(FallbackDir());
    EXPECT_EQ(after.type(), before.type());
    EXPECT_EQ(after.permissions(), before.permissions()) << "the stranger's folder is left alone";
    PumpFor(20ms); // lets the server see the probe connection go
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TakenFallbackTest,
    testing::Values(TakenFallback{"OthersMayWrite",
                                  [](const std::string& fallback, const std::string&) {
                                      fs::create_directory(fallback);
                                      chmod(fallback.c_str(), 0777);
                                  },
                                  "other users can write to it"},
                    TakenFallback{"OwnedByAnotherUser",
                                  [](const std::string& fallback, const std::string&) {
                                      fs::create_directory(fallback);
                                      chmod(fallback.c_str(), 0700);
                                      EXPECT_EQ(chown(fallback.c_str(), geteuid() + 4242,
                                                      static_cast<gid_t>(-1)),
                                                0);
                                  },
                                  "belongs to another user", true},
                    TakenFallback{"SymbolicLink",
                                  [](const std::string& fallback, const std::string& scratch) {
                                      chmod(scratch.c_str(), 0700);
                                      fs::create_directory_symlink(scratch, fallback);
                                  },
                                  "symbolic link"},
                    TakenFallback{"NotAFolder",
                                  [](const std::string& fallback, const std::string&) {
                                      std::ofstream(fallback) << "x";
                                  },
                                  "not a folder"}),
    [](const testing::TestParamInfo<TakenFallback>& info) { return info.param.name; });

TEST_F(SingleInstanceTest, WithoutAPrivateFolderAnywhereRunsWithoutAService)
{
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    fs::create_directory(FallbackDir());
    chmod(FallbackDir().c_str(), 0777);
    // No folder can be made in a cache folder that is a file.
    const std::string notAFolder = MakeTestSubdirectory("cache") + "/file";
    std::ofstream(notAFolder) << "x";
    ScopedEnv cache("XDG_CACHE_HOME", notAFolder);

    wxArrayString notices;
    EXPECT_TRUE(PrivateRuntimeDirectory(&notices).empty());
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_TRUE(notices[0].Contains(FallbackDir())) << notices[0];
    EXPECT_TRUE(notices[1].Contains(notAFolder)) << notices[1];
    EXPECT_TRUE(IpcServiceName().empty());
    EXPECT_EQ(Std(InstanceLockPath()), Std(wxGetHomeDir()) + "/" + ServiceStem() + ".lock");
    EXPECT_EQ(ModeOf(FallbackDir()) & 07777, 0777u) << "a foreign-writable directory is left alone";

    // The instance still runs alone, without a service.
    ASSERT_TRUE(ClaimFirstInstance("", checker, server));
    EXPECT_NE(checker, nullptr);
    EXPECT_EQ(server, nullptr);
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
    bool SecondStart(const std::string& fileName, const std::string& startupId = "")
    {
        wxSingleInstanceChecker* secondChecker = nullptr;
        MidiServer* secondServer = nullptr;
        bool first = true;
        WithActiveLoop([&] {
            first = ClaimFirstInstance(fileName, secondChecker, secondServer, nullptr, nullptr,
                                       startupId);
        });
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
    // The window's own start-up report (its connection watch, a second after it opened) comes
    // first, so that only what the hand-off does can change the log below.
    ASSERT_TRUE(
        PumpUntil([&] { return FrameProbe{*frame}.log().Contains("controller not found"); }));
    frame->Hide();
    PumpFor(20ms);
    const wxString titleBefore = frame->GetTitle();
    const wxString logBefore = FrameProbe{*frame}.log();
    DialogCatcher boxes;

    EXPECT_FALSE(SecondStart(""));
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(PumpUntil([&] { return frame->IsShown() && !frame->IsIconized(); }));
    EXPECT_EQ(frame->GetTitle(), titleBefore);
    EXPECT_EQ(Std(FrameProbe{*frame}.log()), Std(logBefore)) << "nothing is loaded or reported";
}

// A launcher's startup identifier travels with the hand-off, and the first instance presents its
// window with it: on X11 GTK takes the time of the click that started the second start from it
// and gives it to the window manager as the window's user time (its focus-stealing check).
// With a preset, the window loads it and is not brought forward.
TEST_F(HandOffTest, SecondStartBringsTheWindowForwardWithTheLaunchersStartupId)
{
    Serve();
    ForeignInstance first(lock);
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(frame->GetHandle()); }));
    GdkWindow* window = gtk_widget_get_window(frame->GetHandle());
    const auto userTime = [window]() -> long {
        GdkAtom type = nullptr;
        gint format = 0;
        gint length = 0;
        guchar* data = nullptr;
        long time = -1;
        if (gdk_property_get(window, gdk_atom_intern_static_string("_NET_WM_USER_TIME"),
                             gdk_atom_intern_static_string("CARDINAL"), 0, 1, FALSE, &type,
                             &format, &length, &data) &&
            format == 32 && length >= int(sizeof(long)))
            time = *reinterpret_cast<long*>(data);
        g_free(data);
        return time;
    };

    const std::string path = WritePresetWithBending(321);
    EXPECT_FALSE(SecondStart(path, "launcher-1_TIME1111"));
    FrameProbe probe{*frame};
    ASSERT_TRUE(PumpUntil([&] { return probe.slider(0, SETTING_BENDING)->GetValue() == 321; }));
    EXPECT_NE(userTime(), 1111) << "a preset hand-off does not bring the window forward";

    EXPECT_FALSE(SecondStart("", "launcher-2_TIME4242"));
    EXPECT_TRUE(PumpUntil([&] { return userTime() == 4242; })) << userTime();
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

// ---- Hostile messages to the first instance -------------------------------------------------

// A peer that writes raw bytes to the service, as any process of the user could.
class RawPeer
{
public:
    explicit RawPeer(const std::string& path)
    {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        connected = fd >= 0 &&
                    connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawPeer()
    {
        if (fd >= 0)
            close(fd);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool Send(const std::string& bytes)
    {
        return connected &&
               send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Pumps events until the server has closed the connection; the bytes it answered before
    // that are in `answer`.
    bool ClosedByServer(std::chrono::milliseconds timeout)
    {
        return PumpUntil(
            [&] {
                char buffer[64];
                const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
                if (got > 0)
                    answer.append(buffer, size_t(got));
                return got == 0 || (got < 0 && errno != EAGAIN);
            },
            timeout);
    }

    bool connected = false;
    std::string answer;

private:
    int fd = -1;
};

std::string U32(uint32_t value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes.push_back(char((value >> (8 * i)) & 0xff));
    return bytes;
}

std::string Connect(const std::string& topic)
{
    return "\x0a" + U32(uint32_t(topic.size())) + topic;
}

std::string Execute(uint8_t format, const std::string& data)
{
    return std::string{'\x01', char(format)} + U32(uint32_t(data.size())) + data;
}

struct Hostile
{
    const char* name;
    std::string bytes;
    bool dropped;       // the server closes the connection (otherwise it waits for the rest)
    std::string answer; // what the server answers meanwhile
};

void PrintTo(const Hostile& c, std::ostream* out)
{
    *out << c.name;
}

const std::string FAIL_ANSWER = "\x09";
const std::string CONNECT_ANSWER = "\x0a";

class HostileMessageTest : public HandOffTest, public testing::WithParamInterface<Hostile>
{
};

// Whatever a peer sends, the first instance neither loads anything from it nor allocates what a
// length claims nor stops answering: the hand-off that follows works, while the hostile
// connection is still open.
TEST_P(HostileMessageTest, LeavesTheServiceAnswering)
{
    Serve();
    ForeignInstance first(lock);
    FrameProbe probe{*frame};
    const wxString titleBefore = frame->GetTitle();

    RawPeer peer(service);
    ASSERT_TRUE(peer.connected);
    ASSERT_TRUE(peer.Send(GetParam().bytes));
    if (GetParam().dropped) {
        EXPECT_TRUE(peer.ClosedByServer(3000ms)) << "the connection was not closed";
        EXPECT_EQ(peer.answer, GetParam().answer);
    } else {
        EXPECT_FALSE(peer.ClosedByServer(300ms)) << "a message in pieces is awaited";
        EXPECT_EQ(peer.answer, GetParam().answer);
    }
    EXPECT_EQ(frame->GetTitle(), titleBefore) << "nothing was loaded";
    EXPECT_FALSE(probe.config().HasEntry("LastPreset"));

    const std::string path = WritePresetWithBending(123);
    DialogCatcher boxes;
    EXPECT_FALSE(SecondStart(path));
    EXPECT_TRUE(boxes.seen.empty()) << "the hand-off after it went through";
    EXPECT_TRUE(PumpUntil([&] { return probe.slider(0, SETTING_BENDING)->GetValue() == 123; }));
    EXPECT_TRUE(probe.log().Contains("Preset handed.mvl loaded"));
    // Only a connection whose topic was accepted is left, waiting for the rest of its message.
    const size_t waiting = !GetParam().dropped && GetParam().answer == CONNECT_ANSWER ? 1 : 0;
    EXPECT_TRUE(PumpUntil([&] { return server->ConnectionCount() == waiting; }))
        << "open connections: " << server->ConnectionCount();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileMessageTest,
    testing::Values(
        // 21 bytes that claim a topic of 2 GB.
        Hostile{"HugeTopic", "\x0a" + U32(0x80000000u) + "MVLMidiBreathCtr", true, FAIL_ANSWER},
        Hostile{"TopicOfFourGigabytes", "\x0a" + U32(0xffffffffu), true, FAIL_ANSWER},
        Hostile{"TopicJustTooLong", "\x0a" + U32(handoff::MAX_TOPIC_BYTES + 1), true, FAIL_ANSWER},
        Hostile{"UnknownFirstCode", "\xff\xff\xff\xff\xff", true, FAIL_ANSWER},
        Hostile{"Garbage", "GET / HTTP/1.0\r\n\r\n", true, FAIL_ANSWER},
        Hostile{"ExecuteBeforeConnect", Execute(17, "/x.mvl"), true, FAIL_ANSWER},
        Hostile{"WrongTopic", Connect("OtherProgram"), true, FAIL_ANSWER},
        Hostile{"FormatCode255", Connect(IPC_TOPIC) + Execute(255, "/x.mvl"), true,
                CONNECT_ANSWER + FAIL_ANSWER},
        Hostile{"FormatCodeZero", Connect(IPC_TOPIC) + Execute(0, "/x.mvl"), true,
                CONNECT_ANSWER + FAIL_ANSWER},
        Hostile{"HugeExecuteData", Connect(IPC_TOPIC) + "\x01\x11" + U32(0x7fffffffu) + "/x.mvl",
                true, CONNECT_ANSWER + FAIL_ANSWER},
        Hostile{"OddSizedUtf16", Connect(IPC_TOPIC) + Execute(13, "abc"), true,
                CONNECT_ANSWER + FAIL_ANSWER},
        Hostile{"UnknownCodeAfterConnect", Connect(IPC_TOPIC) + "\xff", true,
                CONNECT_ANSWER + FAIL_ANSWER},
        Hostile{"RequestInsteadOfExecute", Connect(IPC_TOPIC) + "\x02" + U32(1) + "x\x01", true,
                CONNECT_ANSWER + FAIL_ANSWER},
        Hostile{"TruncatedConnect", "\x0a" + U32(17) + "MVLMidi", false, ""},
        Hostile{"TruncatedLength", Connect(IPC_TOPIC) + "\x01\x11\x20", false, CONNECT_ANSWER},
        Hostile{"TruncatedExecute", Connect(IPC_TOPIC) + "\x01\x11" + U32(40) + "/tmp/x", false,
                CONNECT_ANSWER}),
    [](const testing::TestParamInfo<Hostile>& info) { return info.param.name; });

} // namespace

// ---- Hand-offs and dialogs, floods ------------------------------------------------------------

namespace {
// The wire bytes of a second start: the topic, then the file name as UTF-8 text with its
// terminating NUL, as the toolkit's connection sends a string.
std::string ConnectBytes()
{
    return std::string("\x0a\x11\0\0\0", 5) + "MVLMidiBreathCtrl";
}

std::string ExecuteBytes(const std::string& text)
{
    return Execute(17, text + std::string(1, '\0'));
}

} // namespace

// A hand-off accepted just before a dialog opened is carried out only once the dialog is gone:
// the preset must not change the settings under it.
TEST_F(HandOffTest, AHandOffArrivingUnderADialogWaitsUntilItCloses)
{
    Serve();
    const std::string path = WritePresetWithBending(222);
    FrameProbe probe{*frame};
    const int bendingBefore = probe.slider(0, SETTING_BENDING)->GetValue();
    ASSERT_NE(bendingBefore, 222);
    RawPeer peer(service);
    ASSERT_TRUE(peer.Send(ConnectBytes()));
    ASSERT_TRUE(PumpUntil([&] { return server->ConnectionCount() == 1; }));

    wxDialog dialog(frame, wxID_ANY, "About");
    WhileModal(dialog, [&] {
        ASSERT_TRUE(peer.Send(ExecuteBytes(path)));
        PumpFor(300ms);
        EXPECT_EQ(probe.slider(0, SETTING_BENDING)->GetValue(), bendingBefore)
            << "the preset was loaded under the dialog";
    });
    EXPECT_TRUE(PumpUntil([&] { return probe.slider(0, SETTING_BENDING)->GetValue() == 222; }));
    EXPECT_EQ(Std(frame->GetTitle()), "Morvaline MIDI Breath Controller - handed.mvl");
}

// A flood of hand-offs naming files of 16 KiB of control characters: each name is logged escaped
// and cut, the log keeps its last few thousand lines, and the window answers at once after it.
TEST_F(HandOffTest, AFloodOfHostileNamesLeavesTheWindowResponsive)
{
    Serve();
    FrameProbe probe{*frame};
    std::string name = "/nonexistent/";
    while (name.size() < 16000)
        name += std::string("\x1b[2J\x07\x01\n", 8);
    constexpr int HANDOFFS = 100;
    for (int i = 0; i < HANDOFFS; ++i) {
        RawPeer peer(service);
        ASSERT_TRUE(peer.Send(ConnectBytes()));
        ASSERT_TRUE(PumpUntil([&] { return server->ConnectionCount() >= 1; }));
        ASSERT_TRUE(peer.Send(ExecuteBytes(name + std::to_string(i) + ".mvl")));
        PumpFor(5ms);
    }
    ASSERT_TRUE(PumpUntil(
        [&] { return probe.log().Contains(std::to_string(HANDOFFS - 1) + ".mvl"); }, 30s));
    const wxString log = probe.log();
    size_t longest = 0;
    for (const wxString& line : wxSplit(log, '\n'))
        longest = std::max(longest, line.length());
    EXPECT_LT(longest, 2 * LOG_NAME_LIMIT) << "a name was logged whole";
    EXPECT_FALSE(log.Contains("\x1b")) << "an escape reached the log raw";

    // The window answers: a log line and a turn of the event loop, each well under 100 ms.
    using Clock = std::chrono::steady_clock;
    Clock::duration slowest{};
    for (int i = 0; i < 10; ++i) {
        const auto started = Clock::now();
        wxLogMessage("probe %d", i);
        wxLog::FlushActive();
        bool ran = false;
        frame->CallAfter([&] { ran = true; });
        while (!ran)
            wxTheApp->Yield(true);
        slowest = std::max(slowest, Clock::now() - started);
    }
    EXPECT_LT(slowest, 100ms);

    // The log keeps its last few thousand lines.
    for (int i = 0; i < 6000; ++i)
        wxLogMessage("line %d", i);
    wxLog::FlushActive();
    const wxString trimmed = probe.log();
    const long lines = static_cast<long>(trimmed.Freq('\n'));
    EXPECT_LE(lines, 4600);
    EXPECT_GE(lines, 4000);
    EXPECT_TRUE(trimmed.Contains("line 5999"));
    EXPECT_FALSE(trimmed.Contains("line 1000\n"));
}

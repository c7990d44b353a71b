// mvlctl follow as a separate process against the virtual controller over the test command's
// JACK server, with a second virtual device as the footswitch (its raw messages are the
// footswitch's): program changes, a footswitch's control change and the next and previous
// messages select entries and the controller holds each entry's tables; the controller's own
// messages select nothing; unplugged and back, it gets the current entry; a set list that cannot
// be followed is refused before anything is sent; SIGTERM ends it with status 0.
#include "ProgramSession.h"
#include "VirtualController.h"

#include "link/UploadMessages.h"
#include "presets/PresetFile.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace e2e;

namespace {

std::string MvlctlPath()
{
    if (const char* dir = std::getenv("MVL_BINARY_DIR"); dir && *dir)
        return std::string(dir) + "/tools/mvlctl/mvlctl";
    return MVL_MVLCTL_PATH;
}

PresetData PresetWithBending(int bending, int midiMax)
{
    PresetData data = PresetData::Defaults();
    data.settings[0][SETTING_BENDING] = bending;
    data.settings[0][SETTING_MIDI_MAX] = midiMax;
    return data;
}

std::vector<int> BreathTable(const PresetData& data)
{
    const SensorUpload upload = SensorUploadFor(0, data.settings[0], data.routing[0]);
    return std::vector<int>(std::begin(upload.table), std::end(upload.table));
}

std::vector<int> TableOf(const ControllerLine& line)
{
    std::vector<int> table;
    if (const vctrl::JsonValue* values = line.json.find("table"))
        for (const vctrl::JsonValue& value : values->items)
            table.push_back(value.asInt());
    return table;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

class FollowEndToEnd : public testing::Test
{
protected:
    std::string dir;
    std::string controllerName;
    std::string footswitchName;
    std::unique_ptr<VirtualControllerProcess> controller;
    std::unique_ptr<VirtualControllerProcess> footswitch;
    std::unique_ptr<ChildProcess> follow;
    std::string followOutput;
    ScopedEnv api{"MVL_MIDI_API", std::string("jack")};
    const std::vector<PresetData> presets = {
        PresetWithBending(100, 1000), PresetWithBending(500, 800), PresetWithBending(900, 600)};

    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(JackServerAnswers(why)) << why;
        dir = MakeTestSubdirectory("follow");
        UsePrivateHome(dir);
        // Names of this test alone: the server is shared with the other end-to-end tests.
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string tag = std::to_string(getpid()) + "-" + test.substr(0, 12);
        controllerName = "Breath Controller 3.1-1700" + std::to_string(getpid() % 10000);
        footswitchName = "Footswitch " + tag;
        controller = StartDevice(controllerName);
        footswitch = StartDevice(footswitchName);
        const char* files[] = {"brass.mvl", "ballad.mvl", "flute.mvl"};
        for (size_t k = 0; k < 3; ++k)
            ASSERT_TRUE(SavePresetFile(wxString::FromUTF8(dir + "/" + files[k]), presets[k]));
        WriteSetList("set.json", R"(// tonight's show
{
  "Format Version": 1,
  "Entries": [
    {"Name": "Opener", "Preset": "brass.mvl", "Program Change": 1},
    {"Preset": "ballad.mvl", "Program Change": 2},
    {"Preset": "flute.mvl", "Program Change": 3,
     "Footswitch": {"Control Change": 80, "Channel": 1}},
  ],
})");
    }

    void TearDown() override
    {
        if (follow)
            follow->stop();
        if (HasFailure())
            std::fprintf(stderr, "--- mvlctl follow said:\n%s\n", ReadFile(followOutput).c_str());
    }

    std::unique_ptr<VirtualControllerProcess> StartDevice(const std::string& name)
    {
        auto device = std::make_unique<VirtualControllerProcess>(
            std::vector<std::string>{"--api", "jack", "--name", name});
        std::string error;
        EXPECT_TRUE(device->waitReady(error)) << error;
        return device;
    }

    void WriteSetList(const std::string& file, const std::string& text)
    {
        std::ofstream(dir + "/" + file) << text;
    }

    // Starts mvlctl follow and waits until it listens.
    void StartFollow(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {MvlctlPath(), "follow"});
        followOutput = dir + "/follow.out";
        follow = std::make_unique<ChildProcess>(arguments, followOutput);
        ASSERT_TRUE(WaitForOutput("Ctrl+C ends", 1)) << "mvlctl follow did not start listening";
    }

    // Waits until the output holds `part` at least `times` times.
    bool WaitForOutput(const std::string& part, size_t times,
                       std::chrono::milliseconds timeout = 15s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Count(ReadFile(followOutput), part) >= times)
                return true;
            if (follow && !follow->running())
                return Count(ReadFile(followOutput), part) >= times;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The footswitch presses: its raw message; then the switch line and the breath sensor's
    // table of the entry at the controller.
    void ExpectSwitch(const std::string& raw, size_t entry, const std::string& line)
    {
        const size_t before = Count(ReadFile(followOutput), line);
        footswitch->command("raw " + raw);
        EXPECT_TRUE(WaitForOutput(line, before + 1)) << raw << ": no line \"" << line << "\"";
        ExpectHolds(entry, raw);
    }

    void ExpectHolds(size_t entry, const std::string& what)
    {
        // The breath sensor's data is the last of an upload.
        for (;;) {
            const std::optional<ControllerLine> upload = controller->waitFor("upload", 10s);
            ASSERT_TRUE(upload) << what << ": the controller got no upload";
            if (upload->json.find("sensor")->asInt() != 0)
                continue;
            EXPECT_EQ(BreathTable(presets[entry]), TableOf(*upload))
                << what << ": the controller does not hold entry " << entry + 1;
            return;
        }
    }
};

TEST_F(FollowEndToEnd, ProgramChangesFootswitchAndStepsSelectEntries)
{
    // Every input but the controller's own.
    ASSERT_NO_FATAL_FAILURE(StartFollow({dir + "/set.json", "--device", controllerName, "--next",
                                         "cc:81:1", "--previous", "cc:82:1"}));
    const std::string to = " sent to Breath Controller 3.1";
    ExpectSwitch("c0 02", 2, "Song 3: flute.mvl" + to);
    ExpectSwitch("c0 00", 0, "Opener: brass.mvl" + to);
    ExpectSwitch("b0 51 7f", 1, "Song 2: ballad.mvl" + to);
    // The footswitch let go selects nothing; the previous entry.
    footswitch->command("raw b0 51 00");
    ExpectSwitch("b0 52 7f", 0, "Opener: brass.mvl" + to);
    ExpectSwitch("b0 50 7f", 2, "Song 3: flute.mvl" + to);

    // The controller's own program change selects nothing: the next upload is the footswitch's.
    controller->command("raw c0 01");
    ExpectSwitch("c0 00", 0, "Opener: brass.mvl" + to);

    ::kill(follow->pid(), SIGTERM);
    EXPECT_EQ(0, follow->wait(5s));
    // One line per switch, and none for the controller's message.
    const std::string said = ReadFile(followOutput);
    EXPECT_EQ(3u, Count(said, "Opener: brass.mvl" + to + "\n"));
    EXPECT_EQ(1u, Count(said, "Song 2: ballad.mvl"));
}

TEST_F(FollowEndToEnd, TheControllerBackGetsTheCurrentEntry)
{
    ASSERT_NO_FATAL_FAILURE(
        StartFollow({dir + "/set.json", "--device", controllerName, "--from", footswitchName}));
    ExpectSwitch("c0 01", 1, "Song 2: ballad.mvl sent to Breath Controller 3.1");

    // Unplugged: its ports go. Back under the same name with its own settings.
    EXPECT_EQ(0, controller->finish());
    controller.reset();
    EXPECT_TRUE(WaitForOutput(
        "mvlctl: Breath Controller 3.1 is not plugged in; Song 2 goes to it when it is back", 1));
    controller = StartDevice(controllerName);
    EXPECT_TRUE(WaitForOutput("Song 2: ballad.mvl sent to Breath Controller 3.1 again", 1));
    ExpectHolds(1, "back");

    // Ctrl+C ends it as well.
    ::kill(follow->pid(), SIGINT);
    EXPECT_EQ(0, follow->wait(5s));
}

TEST_F(FollowEndToEnd, RefusedBeforeAnythingIsSent)
{
    std::ofstream(dir + "/broken.mvl") << "not a preset, in any version";
    WriteSetList("missing.json", R"({"Format Version": 1, "Entries": [
        {"Preset": "brass.mvl", "Program Change": 1},
        {"Name": "Encore", "Preset": "gone.mvl", "Program Change": 2}]})");
    WriteSetList("broken.json", R"({"Format Version": 1, "Entries": [
        {"Preset": "broken.mvl", "Program Change": 1}]})");
    WriteSetList("twice.json", R"({"Format Version": 1, "Entries": [
        {"Preset": "brass.mvl", "Program Change": 1},
        {"Preset": "ballad.mvl", "Program Change": 1, "Channel": 4}]})");
    WriteSetList("range.json", R"({"Format Version": 1, "Entries": [
        {"Preset": "brass.mvl", "Program Change": 129}]})");
    struct Case
    {
        std::vector<std::string> arguments;
        int status;
        std::string says;
    } cases[] = {
        {{dir + "/missing.json"}, 1, "Encore (gone.mvl): no such file"},
        {{dir + "/broken.json"}, 1, "Song 1 (broken.mvl): corrupt or invalid preset file"},
        {{dir + "/twice.json"},
         1,
         "Song 1 and Song 2 are both selected by Program Change 1 on channel 4"},
        {{dir + "/range.json"},
         1,
         "line 2, column 51: entry 1.Program Change: 129 is out of range 1..128"},
        {{dir + "/nothing.json"}, 1, "nothing.json: No such file"},
        {{dir + "/set.json", "--next", "pc:3"}, 2, "--next Program Change 3 selects Song 3 too"},
        {{dir + "/set.json", "--next", "pc:200"}, 2, "\"pc:200\""},
        {{dir + "/set.json", "--from", "No Such Footswitch"},
         3,
         "MIDI input \"No Such Footswitch\" not found"},
    };
    for (Case& c : cases) {
        c.arguments.insert(c.arguments.begin(), {MvlctlPath(), "follow"});
        c.arguments.insert(c.arguments.end(), {"--device", controllerName});
        const CommandResult result = RunCommand(c.arguments, 20s);
        EXPECT_EQ(c.status, result.status) << c.says << "\n" << result.err;
        EXPECT_EQ(1, std::count(result.err.begin(), result.err.end(), '\n')) << result.err;
        EXPECT_NE(std::string::npos, result.err.find(c.says)) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
    controller->collectFor(500ms);
    EXPECT_TRUE(controller->linesOf("upload").empty()) << "something was sent";
}

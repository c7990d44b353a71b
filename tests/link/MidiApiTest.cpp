#include "link/MidiApi.h"
#include "link/PortDiscovery.h"
#include "link/RtMidiSystem.h"

#include "LogCapture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace {
bool AlsaSequencerPresent()
{
    return std::filesystem::exists("/dev/snd/seq");
}

// A JACK server name nobody runs, so that no JACK server is reachable whatever runs elsewhere.
std::string AbsentJackServer()
{
    return "mvl-absent-" + std::to_string(getpid());
}

std::string ErrorText(const std::function<void()>& make)
{
    try {
        make();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}
} // namespace

TEST(MidiApi, UnknownApiNameIsAClearError)
{
    ScopedEnv api("MVL_MIDI_API", "bogus");
    for (const auto& make : std::vector<std::function<void()>>{[] { MakeRtMidiOut("test"); },
                                                               [] { MakeRtMidiIn("test", 100); }}) {
        try {
            make();
            ADD_FAILURE() << "an unknown API was accepted";
        } catch (const std::invalid_argument& e) {
            const std::string text = e.what();
            EXPECT_NE(std::string::npos, text.find("MVL_MIDI_API")) << text;
            EXPECT_NE(std::string::npos, text.find("\"bogus\"")) << text;
            EXPECT_NE(std::string::npos, text.find("alsa")) << text;
            EXPECT_NE(std::string::npos, text.find("jack")) << text;
        }
    }
}

// The order the objects are tried in, and the choice the port lookups make from it: a name
// chooses its API alone; without one, the compiled APIs in RtMidi's order, never RtMidi's own
// pick of whichever has ports.
TEST(MidiApi, CandidatesFollowTheNameOrRtMidisOrder)
{
    using Apis = std::vector<RtMidi::Api>;
    const Apis compiled{RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK};
    const struct
    {
        const char* named;
        Apis expected;
    } cases[] = {
        {nullptr, compiled},
        {"", compiled},
        {"alsa", {RtMidi::LINUX_ALSA}},
        {"jack", {RtMidi::UNIX_JACK}},
        {"core", {}}, // an API of another system, not compiled here
        {"JACK", {}}, // RtMidi's names are lower case
        {"bogus", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, MidiApiCandidates(c.named, compiled))
            << (c.named ? c.named : "(unset)");
    EXPECT_EQ(Apis{}, MidiApiCandidates("jack", Apis{RtMidi::LINUX_ALSA}));
}

TEST(MidiApi, ChoiceIsTheFirstUsableCandidateWhateverHasPorts)
{
    using Apis = std::vector<RtMidi::Api>;
    const Apis both{RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK};
    const struct
    {
        Apis candidates;
        bool alsaOpens, jackAnswers;
        RtMidi::Api expected;
    } cases[] = {
        // A sequencer that opens is the choice even when a JACK server has ports and it has
        // none: RtMidi's own choice would take JACK there.
        {both, true, true, RtMidi::LINUX_ALSA},
        {both, false, true, RtMidi::UNIX_JACK},
        {both, true, false, RtMidi::LINUX_ALSA},
        {both, false, false, RtMidi::UNSPECIFIED},
        {{RtMidi::UNIX_JACK}, true, true, RtMidi::UNIX_JACK},
        {{RtMidi::UNIX_JACK}, true, false, RtMidi::UNSPECIFIED},
        {{}, true, true, RtMidi::UNSPECIFIED},
    };
    for (const auto& c : cases) {
        std::vector<RtMidi::Api> asked;
        const RtMidi::Api chosen = ChooseMidiApi(c.candidates, [&](RtMidi::Api api) {
            asked.push_back(api);
            return api == RtMidi::LINUX_ALSA ? c.alsaOpens : c.jackAnswers;
        });
        EXPECT_EQ(c.expected, chosen) << c.alsaOpens << c.jackAnswers << c.candidates.size();
        // Nothing past the choice is asked: asking JACK opens a client on its server.
        const auto end = std::find(c.candidates.begin(), c.candidates.end(), chosen);
        EXPECT_EQ(Apis(c.candidates.begin(), end == c.candidates.end() ? end : end + 1), asked);
    }
}

class NoMidiSystem : public testing::Test
{
protected:
    void SetUp() override
    {
        if (AlsaSequencerPresent())
            GTEST_SKIP() << "this machine has an ALSA sequencer (/dev/snd/seq), so MIDI objects "
                            "can be created; the no-MIDI case cannot be set up here";
    }
    ScopedEnv jack{"JACK_DEFAULT_SERVER", AbsentJackServer().c_str()};
};

TEST_F(NoMidiSystem, CreationThrowsTheFirstError)
{
    ScopedEnv api("MVL_MIDI_API", std::nullopt);
    // The default API (ALSA) fails first; JACK, tried next, fails too. The ALSA error is the one
    // reported.
    for (const std::string& text :
         {ErrorText([] { MakeRtMidiOut("test"); }), ErrorText([] { MakeRtMidiIn("test", 100); })}) {
        EXPECT_NE(std::string::npos, text.find("ALSA")) << text;
        EXPECT_EQ(std::string::npos, text.find("JACK")) << text;
    }
}

TEST_F(NoMidiSystem, ChosenApiThatCannotBeReachedThrows)
{
    {
        ScopedEnv api("MVL_MIDI_API", "jack");
        for (const std::string& text : {ErrorText([] { MakeRtMidiOut("test"); }),
                                        ErrorText([] { MakeRtMidiIn("test", 100); })})
            EXPECT_NE(std::string::npos, text.find("JACK server not running")) << text;
    }
    {
        ScopedEnv api("MVL_MIDI_API", "alsa");
        const std::string text = ErrorText([] { MakeRtMidiOut("test"); });
        EXPECT_NE(std::string::npos, text.find("ALSA")) << text;
    }
}

// The real system reports the library's failure through the port lookups, which do not throw.
TEST_F(NoMidiSystem, LookupsLogTheErrorAndFindNothing)
{
    ScopedEnv api("MVL_MIDI_API", std::nullopt);
    RtMidiSystem midi;
    EXPECT_THROW(midi.scan(PortDirection::Input, INPUT_CLIENT_NAME), std::exception);
    EXPECT_THROW(midi.makeInput(INPUT_CLIENT_NAME, INPUT_QUEUE_SIZE), std::exception);
    EXPECT_THROW(midi.makeOutput(OUTPUT_CLIENT_NAME), std::exception);

    LogCapture log;
    std::vector<std::string> names, paths;
    ListControllers(midi, names, paths);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(paths.empty());
    EXPECT_EQ(-1, FindInputPort(midi, "Breath Controller", ""));
    EXPECT_EQ(-1, FindOutputPort(midi, "", "/sys/devices/usb1/1-2"));
    ASSERT_EQ(3u, log.lines.size());
    for (const auto& line : log.lines)
        EXPECT_NE(std::string::npos, line.find("ALSA")) << line;
}

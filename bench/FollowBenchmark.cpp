// A set list followed over a JACK server: a footswitch (a JACK client of this process) sends a
// program change, the follower (FollowInputs and SetListFollower on a thread of their own, as
// mvlctl follow runs them) selects the entry and uploads its preset; the time is from the
// program change until the virtual controller holds both sensors' data.
//
//   BM_ConnectedClientUpload   the floor: the same uploads from a session whose output client
//                              is connected already, from the call until the controller holds
//   BM_ProgramChangeToHeld     the program change to the controller holding the entry
#include "VirtualControllerChild.h"

#include "link/MidiApi.h"
#include "presets/SetList.h"
#include "session/FollowInputs.h"
#include "session/Session.h"
#include "session/SetListFollower.h"

#include <RtMidi.h>
#include <benchmark/benchmark.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/sstream.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Two presets whose tables differ, so that every switch sends both sensors' data.
std::vector<PresetData> TwoPresets()
{
    std::vector<PresetData> presets(2, PresetData::Defaults());
    presets[0].settings[0][SETTING_BENDING] = 200;
    presets[1].settings[0][SETTING_BENDING] = 800;
    return presets;
}

SetList TwoSongs()
{
    SetList list;
    for (int k = 0; k < 2; ++k) {
        SetListEntry entry;
        entry.preset = "song" + std::to_string(k + 1) + ".mvl";
        entry.programChange.number = k + 1;
        list.entries.push_back(entry);
    }
    return list;
}

// The controller these benchmarks send to, started once.
VirtualControllerChild& Controller(std::string& name)
{
    static std::string controllerName =
        "Breath Controller 3.1-17000001 follow-" + std::to_string(::getpid());
    static std::unique_ptr<VirtualControllerChild> child;
    if (!child) {
        child = std::make_unique<VirtualControllerChild>(VirtualControllerBinary(), controllerName);
    }
    name = controllerName;
    return *child;
}

std::unique_ptr<wxFileConfig> EmptyConfig()
{
    wxStringInputStream empty("");
    return std::make_unique<wxFileConfig>(empty);
}

void BM_ConnectedClientUpload(benchmark::State& state)
{
    wxLogNull quiet; // the session logs its first upload
    std::string name;
    VirtualControllerChild& controller = Controller(name);
    const auto config = EmptyConfig();
    Session session(*config, DefaultMidiSystem());
    session.UseController(wxString::FromUTF8(name), wxString::FromUTF8("jack:" + name));
    session.ControllerIdentified(true);
    const std::vector<PresetData> presets = TwoPresets();
    // Connected before timing starts.
    if (!session.Upload().sent()) {
        state.SkipWithError("the virtual controller's port was not found");
        return;
    }
    long expected = controller.uploads() + SENSOR_COUNT;
    controller.waitForUploads(expected, 2s);
    size_t k = 0;
    for (auto _ : state) {
        const auto began = Clock::now();
        session.SetData(presets[k++ % 2]);
        if (!session.Upload().sent()) {
            state.SkipWithError("the upload failed");
            break;
        }
        expected += SENSOR_COUNT;
        if (!controller.waitForUploads(expected, 2s)) {
            state.SkipWithError("the controller did not get the upload");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
    }
    session.ReleaseLink();
}
BENCHMARK(BM_ConnectedClientUpload)->UseManualTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

void BM_ProgramChangeToHeld(benchmark::State& state)
{
    std::string name;
    VirtualControllerChild& controller = Controller(name);
    // The footswitch: an output port of a client of its own.
    const std::string footswitchName = "Bench Footswitch " + std::to_string(::getpid());
    std::unique_ptr<RtMidiOut> footswitch;
    try {
        footswitch = MakeRtMidiOut(footswitchName);
        footswitch->openVirtualPort("out");
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    // The follower on a thread of its own, as mvlctl follow runs it.
    std::atomic<bool> stop{false};
    std::atomic<bool> listening{false};
    std::string failure;
    std::thread follow([&] {
        wxLogNull quiet;
        const auto config = EmptyConfig();
        Session session(*config, DefaultMidiSystem());
        session.UseController(wxString::FromUTF8(name), wxString::FromUTF8("jack:" + name));
        session.ControllerIdentified(true);
        SetListFollower follower(session, TwoSongs(), TwoPresets());
        FollowInputs inputs(DefaultMidiSystem(), name, "jack:" + name, footswitchName);
        try {
            inputs.Open();
        } catch (const std::exception& e) {
            failure = e.what();
            listening = true;
            return;
        }
        listening = true;
        while (!stop) {
            for (const auto& message : inputs.Take(100ms)) {
                SetListSwitch done;
                follower.Handle(message.data(), message.size(), done);
            }
        }
        session.ReleaseLink();
    });
    while (!listening)
        std::this_thread::sleep_for(10ms);
    if (!failure.empty()) {
        follow.join();
        state.SkipWithError(failure.c_str());
        return;
    }
    std::this_thread::sleep_for(100ms); // the connection settles, untimed
    long expected = controller.uploads();
    unsigned char program = 0;
    for (auto _ : state) {
        const std::vector<unsigned char> change = {0xC0, program};
        program ^= 1;
        const auto began = Clock::now();
        footswitch->sendMessage(&change);
        expected += SENSOR_COUNT;
        if (!controller.waitForUploads(expected, 2s)) {
            state.SkipWithError("the controller did not get the entry");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
    }
    stop = true;
    follow.join();
}
BENCHMARK(BM_ProgramChangeToHeld)->UseManualTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);
} // namespace

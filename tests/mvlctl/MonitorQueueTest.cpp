// mvlctl monitor on a MIDI controller whose output nobody reads for a while (a blocked pipe): the
// readings waiting are bounded, the oldest are dropped and the warning says how many, and the
// newest are printed once the reader takes output again.
#include "Commands.h"

#include "support/FakeHid.h"
#include "support/FakeMidiSystem.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/sstream.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// An output that takes nothing until it is opened, as a pipe whose reader has stopped reading.
class GateBuffer : public std::streambuf
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
        changed.notify_all();
    }
    bool waitBlocked(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [this] { return blocked; });
    }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return taken;
    }

protected:
    int_type overflow(int_type c) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!opened) {
            blocked = true;
            changed.notify_all();
            changed.wait(lock, [this] { return opened; });
        }
        taken += traits_type::to_char_type(c);
        return c;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    bool blocked = false;
    std::string taken;
};

TEST(MonitorQueue, AReaderThatFallsBehindCostsBoundedMemory)
{
    FakeMidiSystem midi;
    midi.inputs.push_back({"Controller:0", "usb:1-2"});
    midi.outputs.push_back({"Controller:0", "usb:1-2"});
    midi.friendlyNames["usb:1-2"] = "Breath Controller 3.1-17000001";
    FakeHidApi hid;
    // The breath sensor on channel pressure, channel 1.
    wxStringInputStream stored("MIDI Device=Breath Controller\nBreath MIDI Channel=0\n"
                               "Breath MIDI Message=1\n");
    wxFileConfig config(stored);
    GateBuffer gate;
    std::ostream out(&gate);
    std::ostringstream errors;
    CommandContext context{midi, hid, config, out, errors};

    int status = -1;
    std::thread monitor([&] { status = MonitorCommand(context, DeviceChoice{}, false); });
    // The first reading is taken, and its printing blocks.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!midi.deliver({0xD0, 1}) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(gate.waitBlocked(10s)) << "the monitor never printed";

    const size_t flood = 3 * MONITOR_QUEUE_LIMIT;
    for (size_t i = 0; i < flood; ++i)
        ASSERT_TRUE(midi.deliver({0xD0, static_cast<unsigned char>(i % 128)}));
    gate.open();
    const size_t expectedLines = 1 + MONITOR_QUEUE_LIMIT;
    const auto printed = std::chrono::steady_clock::now() + 10s;
    auto lines = [&] {
        const std::string text = gate.text();
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    while (lines() < expectedLines && std::chrono::steady_clock::now() < printed)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(200ms); // anything more would be a fault
    std::raise(SIGINT);                 // Ctrl+C: the monitor's own handler takes it
    monitor.join();

    EXPECT_EQ(EXIT_OK, status);
    EXPECT_EQ(expectedLines, lines());
    EXPECT_EQ("mvlctl: " + std::to_string(flood - MONITOR_QUEUE_LIMIT) +
                  " readings dropped: the output did not take them fast enough\n",
              errors.str());
    // The newest readings are the ones kept: the last printed is the last sent.
    const std::string text = gate.text();
    const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_EQ("Breath " + std::to_string((flood - 1) % 128) + " at",
              last.substr(0, last.find(" at") + 3))
        << last;
}

} // namespace

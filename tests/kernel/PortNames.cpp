// The ALSA sequencer's ports as RtMidi's ALSA back end numbers and names them, and as the
// program's MIDI system lists them (its port lists, and the port list of an output object), one
// line each in order: "<who> <direction> <name>", who being rtmidi, scan or output. The kernel
// tier compares them: the program finds, stores and opens ports by these names and numbers.
#include "link/MidiSystem.h"

#include <RtMidi.h>

#include <iostream>
#include <memory>

namespace {
template <class Midi> void PrintRtMidi(Midi& midi, const char* direction)
{
    const unsigned count = midi.getPortCount();
    for (unsigned k = 0; k < count; ++k)
        std::cout << "rtmidi " << direction << " " << midi.getPortName(k) << "\n";
}

void PrintScan(PortScan& scan, const char* who, const char* direction)
{
    const unsigned count = scan.count();
    for (unsigned k = 0; k < count; ++k)
        std::cout << who << " " << direction << " " << scan.name(k) << "\n";
}
} // namespace

int main()
{
    try {
        RtMidiIn in(RtMidi::LINUX_ALSA, "names");
        RtMidiOut out(RtMidi::LINUX_ALSA, "names");
        PrintRtMidi(in, "in");
        PrintRtMidi(out, "out");
        MidiSystem& midi = DefaultMidiSystem();
        PrintScan(*midi.scan(PortDirection::Input, INPUT_CLIENT_NAME), "scan", "in");
        PrintScan(*midi.scan(PortDirection::Output, OUTPUT_CLIENT_NAME), "scan", "out");
        const std::unique_ptr<MidiOutput> output = midi.makeOutput(OUTPUT_CLIENT_NAME);
        PrintScan(output->ports(), "output", "out");
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}

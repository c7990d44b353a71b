// The main window in a benchmark's own process beside the virtual controller over JACK, as the
// window benchmarks (mvl_bench_window, mvl_bench_monitor) start it.
#pragma once

#include "VirtualControllerChild.h"

#include <memory>
#include <string>

class MidiMainFrame;

struct BenchWindow
{
    std::string home;
    std::unique_ptr<VirtualControllerChild> controller;
    MidiMainFrame* frame = nullptr;
};

// The JACK API unless MVL_MIDI_API says otherwise, a home of its own (MakeBenchHome) whose
// configuration names a controller of its own, that controller started, the toolkit started and
// the window shown. False, with the reason on standard error after `program`'s name, when any of
// it fails.
bool StartBenchWindow(int argc, char** argv, const char* program, const std::string& tag,
                      BenchWindow& window);
// The window, the controller and the toolkit gone, and the home removed.
void EndBenchWindow(BenchWindow& window);

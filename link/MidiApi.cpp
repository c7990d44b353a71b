/*
 * Creates RtMidi input and output objects by trying candidate APIs in turn until one constructs
 * and, for JACK, reaches a server. Both factories hand a constructor lambda to Create, which takes
 * its order from MidiApiCandidates and checks each new object with RequireServer. The environment
 * variable is read again for each creation, so no choice is remembered between objects.
 */
#include "link/MidiApi.h"

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <vector>

const char* const MIDI_API_VARIABLE = "MVL_MIDI_API";

namespace {
void RecordProblem(RtMidiError::Type, const std::string& text, void* userData)
{
    // Keeps the first text and replaces an empty one, because RequireServer reads an empty string
    // as "no error came".
    auto* problem = static_cast<std::string*>(userData);
    if (problem->empty())
        *problem = text.empty() ? std::string("MIDI error without a description") : text;
}

// RtMidi creates a JACK object without a server and only warns; asking it for its ports makes it
// try to connect again, and the warning of that attempt tells whether a server answers.
template <class Midi> void RequireServer(Midi& midi)
{
    if (midi.getCurrentApi() != RtMidi::UNIX_JACK)
        return;
    std::string problem;
    // Must be set before the port query, since RtMidi only prints a warning when no callback is
    // there. It points at a local string, so it has to be removed before this function returns.
    midi.setErrorCallback(&RecordProblem, &problem);
    midi.getPortCount();
    // Without a callback RtMidi throws its errors again, which is what every caller relies on.
    midi.setErrorCallback(nullptr, nullptr);
    if (!problem.empty())
        throw RtMidiError(problem, RtMidiError::DRIVER_ERROR);
}

std::string CompiledApiNames()
{
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    std::string names;
    for (RtMidi::Api api : apis) {
        if (!names.empty())
            names += ", ";
        names += RtMidi::getApiName(api);
    }
    return names;
}

template <class Midi, class Make> std::unique_ptr<Midi> Create(Make make)
{
    const char* forced = std::getenv(MIDI_API_VARIABLE);
    // Rejected here, a misspelt name gets an error that lists the valid ones; further on it would
    // only produce an empty candidate list.
    if (forced != nullptr && *forced != '\0' &&
        RtMidi::getCompiledApiByName(forced) == RtMidi::UNSPECIFIED)
        throw std::invalid_argument(std::string(MIDI_API_VARIABLE) + " is \"" + forced +
                                    "\", which is not a MIDI API of this program; use one of: " +
                                    CompiledApiNames());

    std::exception_ptr firstError;
    for (RtMidi::Api api : MidiApiCandidates()) {
        try {
            std::unique_ptr<Midi> midi = make(api);
            // If this throws, the unique_ptr destroys the object before the next API is tried.
            RequireServer(*midi);
            return midi;
        } catch (const std::exception&) {
            // When ALSA fails and then JACK does too, the caller sees ALSA's error.
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
    // Reached only with an empty candidate list, as a failed candidate leaves firstError set.
    throw std::runtime_error("no MIDI API is available");
}
} // namespace

std::unique_ptr<RtMidiIn> MakeRtMidiIn(const std::string& clientName, unsigned queueSize)
{
    return Create<RtMidiIn>(
        [&](RtMidi::Api api) { return std::make_unique<RtMidiIn>(api, clientName, queueSize); });
}

std::unique_ptr<RtMidiOut> MakeRtMidiOut(const std::string& clientName)
{
    return Create<RtMidiOut>(
        [&](RtMidi::Api api) { return std::make_unique<RtMidiOut>(api, clientName); });
}

std::vector<RtMidi::Api> MidiApiCandidates(const char* named,
                                           const std::vector<RtMidi::Api>& compiled)
{
    if (named == nullptr || *named == '\0')
        return compiled;
    // With ALSA and JACK compiled, "jack" gives JACK alone, so nothing falls back to ALSA when its
    // server does not answer.
    for (RtMidi::Api api : compiled)
        if (RtMidi::getApiName(api) == named)
            return {api};
    return {};
}

std::vector<RtMidi::Api> MidiApiCandidates()
{
    std::vector<RtMidi::Api> compiled;
    RtMidi::getCompiledApi(compiled);
    return MidiApiCandidates(std::getenv(MIDI_API_VARIABLE), compiled);
}

RtMidi::Api ChooseMidiApi(const std::vector<RtMidi::Api>& candidates,
                          const std::function<bool(RtMidi::Api)>& usable)
{
    // Stops at the first yes, so later candidates are not probed.
    for (RtMidi::Api api : candidates)
        if (usable(api))
            return api;
    return RtMidi::UNSPECIFIED;
}

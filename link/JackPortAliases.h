// The aliases JACK keeps for a port. The server's own "system" client names its MIDI ports
// "midi_capture_N" and puts the ALSA device they lead to into the aliases only. The only place
// that talks to libjack directly, behind a small interface so that device identity can be worked
// out from aliases a test gives.
#pragma once

#include <memory>
#include <string>
#include <vector>

class JackPortAliases
{
public:
    virtual ~JackPortAliases() = default;
    // The aliases of the port with this full name ("client:port"); none when there is no such
    // port or no server.
    virtual std::vector<std::string> aliases(const std::string& portName) = 0;
};

// The running JACK server (never started). Connects on the first query, so that an object that
// is never asked costs nothing, and stays connected for the life of the object.
std::unique_ptr<JackPortAliases> OpenJackPortAliases();

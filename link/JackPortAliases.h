// The aliases JACK keeps for a port. The server's own "system" client names its MIDI ports
// "midi_capture_N" and puts the ALSA device they lead to into the aliases only. Read here, behind a
// small interface, so that device identity can be worked out from aliases a test gives.
#pragma once

#include <jack/types.h>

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

// The aliases as `client`, an open client the caller keeps for longer than the result, sees them.
std::unique_ptr<JackPortAliases> JackPortAliasesOf(jack_client_t* client);

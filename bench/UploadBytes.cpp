// Writes the bytes mvlctl upload sends for a preset to a controller with both sensors, for the
// floor of the upload over real USB MIDI to send the same.
//
//   mvl_upload_bytes PRESET > BYTES-FILE
#include "link/UploadMessages.h"
#include "presets/PresetFile.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PRESET\n", argv[0]);
        return 2;
    }
    PresetData preset;
    wxString unreadable;
    if (ReadPresetFile(wxString::FromUTF8(argv[1]), preset, unreadable) != PresetReadResult::Ok) {
        std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return 1;
    }
    const bool present[SENSOR_COUNT] = {true, true};
    for (const MidiMessage& message : UploadMessagesFor(preset.settings, preset.routing, present))
        std::fwrite(message.data(), 1, message.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

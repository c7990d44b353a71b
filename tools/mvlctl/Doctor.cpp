#include "Doctor.h"

#include "Output.h"

#include "link/MidiApi.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

std::string DiagnosisJson(const Diagnosis& diagnosis)
{
    std::string lines;
    for (const DiagnosisCheck& check : diagnosis.checks) {
        const nlohmann::ordered_json object = {
            {"check", check.check}, {"ok", check.ok}, {"detail", check.detail}, {"fix", check.fix}};
        // Names from outside are in the texts: invalid UTF-8 is replaced, not a failure.
        lines +=
            object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    }
    return lines;
}

int DoctorCommand(CommandContext& context, DeviceProbe& probe, AlsaClientInfo& alsa,
                  const wxString& device, bool json)
{
    const char* api = std::getenv(MIDI_API_VARIABLE);
    DiagnosisSources sources{probe, alsa, context.midi, context.config, api ? api : ""};
    const Diagnosis diagnosis = Diagnose(sources, device.utf8_string());
    if (json) {
        context.out << DiagnosisJson(diagnosis);
    } else {
        // Each line as one shown name: a device's name cannot act on the terminal.
        const std::string text = DiagnosisText(diagnosis);
        size_t begin = 0;
        while (begin < text.size()) {
            const size_t end = text.find('\n', begin);
            context.out << Shown(text.substr(begin, end - begin)) << "\n";
            begin = end == std::string::npos ? text.size() : end + 1;
        }
    }
    context.out.flush();
    return diagnosis.ExitStatus();
}

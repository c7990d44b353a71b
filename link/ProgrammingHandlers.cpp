// Programming the controller: the settings upload after every change, and the store command
// that makes them permanent in the controller and in the configuration store.
#include "link/PortDiscovery.h"
#include "link/WireFormat.h"
#include "ui/MidiMainFrame.h"

#include <wx/button.h>
#include <wx/config.h>
#include <wx/log.h>
#include <wx/slider.h>

#include <chrono>
#include <exception>
#include <thread>

namespace {
constexpr int ATTEMPTS = 3;

void Pause10ms()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void LogSendFailure(const std::exception& e)
{
    wxLogMessage("Error: failed sending data to controller");
    wxLogMessage("%s", wxString::FromUTF8(e.what()));
}
} // namespace

void MidiMainFrame::UploadSettings()
{
    // Build every message first: an attempt then only sends, and a retry resends all of it.
    std::vector<MidiMessage> messages;
    for (int s = SENSOR_COUNT - 1; s >= 0; --s) {
        if (!sensorPresent[s])
            continue;
        SensorUpload upload;
        upload.sensor = s;
        std::copy(std::begin(outputTable[s]), std::end(outputTable[s]), upload.table);
        upload.attack = attackFilterValue[s];
        upload.decay = decayFilterValue[s];
        upload.routing.channel = midiChannel[s];
        upload.routing.cc = midiCc[s];
        upload.routing.message = midiMessage[s];
        upload.routing.ts = midiTs[s];
        const auto sensorMessages = EncodeSensorUpload(upload);
        messages.insert(messages.end(), sensorMessages.begin(), sensorMessages.end());
    }

    if (SendToController(messages, RetryPause::After10ms))
        ReportUploadReached();
}

bool MidiMainFrame::SendToController(const std::vector<MidiMessage>& messages, RetryPause pause)
{
    // Every attempt starts from the beginning: a failed upload is resent whole, never resumed.
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        try {
            std::unique_ptr<MidiOutput> out = midiSystem->makeOutput(OUTPUT_CLIENT_NAME);
            const int port = FindOutputPort(*midiSystem, *out, deviceName.ToStdString(wxConvUTF8),
                                            devicePath.ToStdString(wxConvUTF8));
            if (port < 0) {
                LogControllerNotFound();
                return false;
            }
            out->openPort(static_cast<unsigned>(port), OUTPUT_PORT_NAME);
            Pause10ms();
            for (const MidiMessage& message : messages)
                out->sendMessage(message);
            return true;
        } catch (const std::exception& e) {
            if (attempt == ATTEMPTS - 1)
                LogSendFailure(e);
            if (pause == RetryPause::After10ms)
                Pause10ms();
        }
    }
    return false;
}

void MidiMainFrame::OnMakePermanent(wxCommandEvent&)
{
    // The store command makes permanent what the controller last received. A change made less
    // than 250 ms ago has not been sent yet: send it first, or the controller would keep its
    // previous settings while the log and the configuration claim the new ones.
    if (uploadTimer.IsRunning()) {
        uploadTimer.Stop();
        UploadSettings();
    }
    if (!SendToController({StoreCommand()}, RetryPause::None))
        return;

    wxLogMessage("Permanent changes successful");
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        if (!sensorPresent[s])
            continue;
        const wxString word = SENSOR_WORDS[s];
        for (int k = 0; k < SETTING_COUNT; ++k)
            config->Write(word + " " + SETTING_WORDS[k], long(sliders[s][k]->GetValue()));
        config->Write(word + " MIDI Channel", long(midiChannel[s]));
        config->Write(word + " MIDI CC", long(midiCc[s]));
        config->Write(word + " MIDI Message", long(midiMessage[s]));
        config->Write(word + " MIDI TS", long(midiTs[s]));
    }
    config->Flush();
    permanentButton->Disable();
}

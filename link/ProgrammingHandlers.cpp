// Programming the controller: the settings upload after every change, and the store command
// that makes them permanent in the controller and in the configuration store.
#include "link/PortDiscovery.h"
#include "link/StoredSettings.h"
#include "link/UploadMessages.h"
#include "store/SafeFile.h"
#include "ui/MidiMainFrame.h"

#include <wx/button.h>
#include <wx/config.h>
#include <wx/log.h>
#include <wx/slider.h>

#include <chrono>
#include <exception>
#include <thread>

namespace {
constexpr size_t LIBRARY_TEXT_LIMIT = 1024;

// The library's error text, with the port and device names inside it (UTF-8, from anybody)
// escaped and cut as a logged name is, at a length no message of its own reaches.
void LogLibraryText(const std::string& text)
{
    wxString message = wxString::FromUTF8(text);
    if (message.empty())
        message = wxString::From8BitData(text.c_str());
    wxLogMessage("%s", EscapedForLog(message, LIBRARY_TEXT_LIMIT));
}
} // namespace

bool MidiMainFrame::UploadSettings()
{
    SensorUpload uploads[SENSOR_COUNT];
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        SensorUpload& upload = uploads[s];
        upload.sensor = s;
        std::copy(std::begin(outputTable[s]), std::end(outputTable[s]), upload.table);
        upload.attack = attackFilterValue[s];
        upload.decay = decayFilterValue[s];
        upload.routing.channel = midiChannel[s];
        upload.routing.cc = midiCc[s];
        upload.routing.message = midiMessage[s];
        upload.routing.ts = midiTs[s];
    }
    const bool sent = SendToController(EncodeUpload(uploads, sensorPresent), RetryPause::After10ms);
    if (sent)
        ReportUploadReached();
    return sent;
}

bool MidiMainFrame::SendToController(const std::vector<MidiMessage>& messages, RetryPause pause)
{
    // The link keeps its output client between uploads and finds the controller by identity
    // before every send; every attempt starts from the beginning.
    if (!controllerLink)
        controllerLink = std::make_unique<ControllerLink>(*midiSystem);
    if (!linkIdleTimer) {
        // A kept JACK client wakes the program every period: let it go once uploads stop.
        linkIdleTimer = std::make_unique<wxTimer>(this);
        Bind(
            wxEVT_TIMER, [this](wxTimerEvent&) { controllerLink->release(); },
            linkIdleTimer->GetId());
    }
    linkIdleTimer->StartOnce(LINK_IDLE_MS);
    const std::string name = deviceName.ToStdString(wxConvUTF8);
    const std::string path = devicePath.ToStdString(wxConvUTF8);
    // Another program of this project programming the same controller finishes first.
    std::unique_ptr<ControllerLock> lock;
    if (!IsNoController(name, path)) {
        std::string failure;
        lock = ControllerLock::Take(name, path, failure);
        if (!lock) {
            wxLogMessage("Error: %s", wxString::FromUTF8(failure));
            return false;
        }
    }
    const LinkResult result =
        controllerLink->send(name, path, messages,
                             pause == RetryPause::After10ms ? ControllerLink::RetryPause::After10ms
                                                            : ControllerLink::RetryPause::None);
    switch (result.status) {
    case LinkResult::Status::Sent:
        return true;
    case LinkResult::Status::NotFound:
        if (!result.error.empty())
            LogLibraryText(result.error);
        LogControllerNotFound();
        return false;
    case LinkResult::Status::SendFailed:
        wxLogMessage("Error: failed sending data to controller");
        LogLibraryText(result.error);
        return false;
    }
    return false;
}

void MidiMainFrame::OnMakePermanent(wxCommandEvent&)
{
    // The store command makes permanent what the controller last received. A change made less
    // than 250 ms ago has not been sent yet: send it first, or the controller would keep its
    // previous settings while the log and the configuration claim the new ones. When that upload
    // fails (already logged), the controller does not hold the settings, so nothing is stored
    // and the button stays enabled for another try. No other program sends anything between the
    // upload and the store command, and success is claimed only once the command has left.
    const std::string name = deviceName.ToStdString(wxConvUTF8);
    const std::string path = devicePath.ToStdString(wxConvUTF8);
    std::unique_ptr<ControllerLock> lock;
    if (!IsNoController(name, path)) {
        std::string failure;
        lock = ControllerLock::Take(name, path, failure);
        if (!lock) {
            wxLogMessage("Error: %s", wxString::FromUTF8(failure));
            return;
        }
    }
    if (uploadTimer.IsRunning()) {
        uploadTimer.Stop();
        if (!UploadSettings())
            return;
    }
    if (!SendToController({StoreCommand()}, RetryPause::None))
        return;
    controllerLink->waitUntilSent();

    wxLogMessage("Permanent changes successful");
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        if (!sensorPresent[s])
            continue;
        int settings[SETTING_COUNT];
        for (int k = 0; k < SETTING_COUNT; ++k)
            settings[k] = sliders[s][k]->GetValue();
        Routing routing;
        routing.channel = midiChannel[s];
        routing.cc = midiCc[s];
        routing.message = midiMessage[s];
        routing.ts = midiTs[s];
        WriteStoredSensor(*config, s, settings, routing);
    }
    config->Flush();
    permanentButton->Disable();
}

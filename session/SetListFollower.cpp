#include "session/SetListFollower.h"

#include <wx/filename.h>

SetListFollower::SetListFollower(Session& session, SetList list, std::vector<PresetData> presets)
    : session(session), list(std::move(list)), presets(std::move(presets)),
      lastHolds(session.Holds())
{
    if (this->presets.size() != this->list.entries.size())
        throw SetListError("the set list's presets were not all read");
    session.AddListener(this);
}

SetListFollower::~SetListFollower()
{
    session.RemoveListener(this);
}

void SetListFollower::OnSessionControllerChanged()
{
    const ControllerHolds now = session.Holds();
    if (now == ControllerHolds::NotPluggedIn || now == ControllerHolds::NoController)
        back = false;
    else if (lastHolds == ControllerHolds::NotPluggedIn)
        back = true;
    lastHolds = now;
}

void SetListFollower::SetStepMessages(const SelectMessage* nextMessage,
                                      const SelectMessage* previousMessage)
{
    const SelectMessage* given[] = {nextMessage, previousMessage};
    const char* words[] = {"--next", "--previous"};
    for (int k = 0; k < 2; ++k) {
        if (!given[k])
            continue;
        for (size_t e = 0; e < list.entries.size(); ++e) {
            const SetListEntry& entry = list.entries[e];
            if (entry.programChange.Overlaps(*given[k]) ||
                (entry.hasFootswitch && entry.footswitch.Overlaps(*given[k])))
                throw SetListError(std::string(words[k]) + " " + given[k]->Text() + " selects " +
                                   list.Label(e) + " too");
        }
    }
    if (nextMessage && previousMessage && nextMessage->Overlaps(*previousMessage))
        throw SetListError("--next and --previous are both " + nextMessage->Text());
    hasNext = nextMessage != nullptr;
    hasPrevious = previousMessage != nullptr;
    if (hasNext)
        next = *nextMessage;
    if (hasPrevious)
        previous = *previousMessage;
}

bool SetListFollower::Handle(const unsigned char* bytes, size_t length, SetListSwitch& done)
{
    if (hasNext && next.Matches(bytes, length))
        return Step(+1, done);
    if (hasPrevious && previous.Matches(bytes, length))
        return Step(-1, done);
    const int entry = list.EntryFor(bytes, length);
    if (entry < 0)
        return false;
    done = Select(size_t(entry));
    return true;
}

SetListSwitch SetListFollower::Select(size_t entry)
{
    current = int(entry);
    SetListSwitch done;
    done.entry = entry;
    // As a preset loaded from its file: the calibration kept for this controller applies, and
    // the controller's record names the file.
    session.LoadPresetData(presets.at(entry), FileName(entry));
    sent = session.Data();
    done.result = session.Upload();
    // What went to it is the entry, not a return.
    back = false;
    return done;
}

bool SetListFollower::Step(int direction, SetListSwitch& done)
{
    if (list.entries.empty())
        return false;
    int to = current < 0 ? 0 : current + (direction > 0 ? 1 : -1);
    if (to < 0 || to >= int(list.entries.size()))
        return false;
    done = Select(size_t(to));
    return true;
}

bool SetListFollower::CheckController(SetListSwitch& done)
{
    session.CheckPresence();
    return ResendIfBack(done);
}

bool SetListFollower::ResendIfBack(SetListSwitch& done)
{
    if (!back || current < 0)
        return false;
    back = false;
    done.entry = size_t(current);
    done.again = true;
    if (HoldsCurrent()) {
        // The session sent the entry by itself when it saw it come back ("Send settings when
        // plugged in").
        done.result.status = LinkResult::Status::Sent;
        return true;
    }
    // A controller that came back is a new device to the MIDI system: an output kept from
    // before may still name its port (the sequencer gives it the same client number) and
    // reach nothing.
    session.ReleaseLink();
    // The settings shown: the entry's, with any change the player made in the window since.
    done.result = session.Upload();
    return true;
}

bool SetListFollower::HoldsCurrent() const
{
    return current >= 0 && session.Holds() == ControllerHolds::WindowSettings &&
           session.Data() == sent;
}

std::string SetListFollower::StatusText() const
{
    const std::string controller = session.ShownDeviceName();
    if (!HoldsCurrent())
        return ControllerStatusText(session.DeviceNameUtf8(), session.Holds(), controller);
    return controller + " \u2014 holds " + list.Label(size_t(current)) + " (" +
           FileName(size_t(current)) + ")";
}

std::string SetListFollower::FileName(size_t entry) const
{
    return wxFileName(wxString::FromUTF8(list.entries.at(entry).preset))
        .GetFullName()
        .utf8_string();
}

std::string SetListFollower::Line(const SetListSwitch& done) const
{
    const std::string head = list.Label(done.entry) + ": " + FileName(done.entry);
    const std::string controller = session.ShownDeviceName();
    switch (done.result.status) {
    case LinkResult::Status::Sent:
        return head + " sent to " + controller + (done.again ? " again" : "");
    case LinkResult::Status::NotFound:
        return head + " not sent: " + controller + " is not plugged in";
    case LinkResult::Status::SendFailed:
        break;
    }
    return head + " not sent: " + done.result.error;
}

// Following a set list: a message that selects an entry (its program change, its footswitch, or
// the messages that step to the next and previous entry) puts the entry's preset into the session
// and sends it at once, as an upload of the same preset would; when the controller goes away and
// comes back, the entry it should hold is sent again. mvlctl follow and the window's "Follow set
// list" both run one. The presets were read when the set list was opened, not at each switch.
#pragma once

#include "link/ControllerLink.h"
#include "model/ControllerStatus.h"
#include "presets/SetList.h"
#include "session/Session.h"

#include <string>
#include <vector>

// One entry sent (or not) to the controller.
struct SetListSwitch
{
    size_t entry = 0;
    LinkResult result;
    bool again = false; // the controller came back and was sent the current entry again
};

class SetListFollower : private SessionListener
{
public:
    // `presets` are the entries' presets in order (ReadSetListPresets). The session has the
    // controller; it must outlive the follower.
    SetListFollower(Session& session, SetList list, std::vector<PresetData> presets);
    ~SetListFollower() override;
    SetListFollower(const SetListFollower&) = delete;
    SetListFollower& operator=(const SetListFollower&) = delete;

    // The messages that step through the list. Refused (SetListError) when one of them selects
    // an entry too, or both are the same.
    void SetStepMessages(const SelectMessage* next, const SelectMessage* previous);

    // What a message that arrived does. Nothing (false) when it selects nothing, or steps past
    // an end of the list.
    bool Handle(const unsigned char* bytes, size_t length, SetListSwitch& done);
    // Selects an entry and sends its preset.
    SetListSwitch Select(size_t entry);
    // One entry on (+1) or back (-1); before any entry was selected both give the first. False
    // at an end of the list.
    bool Step(int direction, SetListSwitch& done);
    // After the session saw the controller come back (whoever looked): the current entry goes
    // to it again (true, `done` saying how it went).
    bool ResendIfBack(SetListSwitch& done);
    // The connection watch's look at the controller (Session::CheckPresence), then ResendIfBack.
    bool CheckController(SetListSwitch& done);
    // Whether the controller holds the current entry's settings as they were sent.
    bool HoldsCurrent() const;
    // The status bar's words while following: "Breath Controller 3.1 — holds Song 3
    // (ballad.mvl)" while it holds the current entry; otherwise the session's own words.
    std::string StatusText() const;

    // The entry selected last; -1 before any.
    int Current() const { return current; }
    const SetList& List() const { return list; }

    // "Song 3: ballad.mvl sent to Breath Controller 3.1", or "… not sent: …" with why.
    std::string Line(const SetListSwitch& done) const;

private:
    void OnSessionControllerChanged() override;
    std::string FileName(size_t entry) const;

    Session& session;
    SetList list;
    std::vector<PresetData> presets;
    bool hasNext = false, hasPrevious = false;
    SelectMessage next, previous;
    int current = -1;
    // What the current entry came to in the session (the kept calibration applied).
    PresetData sent;
    ControllerHolds lastHolds;
    bool back = false; // the controller came back since the last ResendIfBack
};

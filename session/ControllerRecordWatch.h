// Follows the chosen controller's record for a program with an event loop (the window): a file
// watch on the records' folder tells the session at once when another program of the user wrote
// it, and while another program calibrates the controller, its mark is looked at twice a second,
// so that a calibration whose program died is repaired within a second. GUI-free (wxBase).
#pragma once

#include <wx/event.h>
#include <wx/fswatcher.h>
#include <wx/timer.h>

#include <memory>

class Session;

class ControllerRecordWatch : public wxEvtHandler
{
public:
    static constexpr int MARK_LOOK_MS = 500;

    // `session` must outlive the watch.
    explicit ControllerRecordWatch(Session& session);
    ~ControllerRecordWatch() override;
    ControllerRecordWatch(const ControllerRecordWatch&) = delete;
    ControllerRecordWatch& operator=(const ControllerRecordWatch&) = delete;

    // Whether the folder is watched (there is one, and the system's watch could be set).
    bool Watching() const { return watching; }

private:
    void OnChange(wxFileSystemWatcherEvent& event);
    void OnTimer(wxTimerEvent& event);
    void Follow();

    Session& session;
    std::unique_ptr<wxFileSystemWatcher> watcher;
    wxTimer markTimer;
    bool watching = false;
};

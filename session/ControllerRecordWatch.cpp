#include "session/ControllerRecordWatch.h"

#include "session/ControllerRecord.h"
#include "session/Session.h"

#include <wx/filename.h>
#include <wx/fswatcher.h>
#include <wx/evtloop.h>
#include <wx/log.h>

ControllerRecordWatch::ControllerRecordWatch(Session& session) : session(session)
{
    markTimer.SetOwner(this);
    Bind(wxEVT_TIMER, &ControllerRecordWatch::OnTimer, this);
    const std::string folder = ControllerRecordFolder();
    // The system's watch is read by the running event loop; without one (a test that pumps
    // events itself) the record is followed when asked.
    if (folder.empty() || !wxEventLoopBase::GetActive()) {
        Follow();
        return;
    }
    watcher = std::make_unique<wxFileSystemWatcher>();
    watcher->SetOwner(this);
    Bind(wxEVT_FSWATCHER, &ControllerRecordWatch::OnChange, this);
    // A folder that cannot be watched leaves the window as it was before records: it follows
    // its own sends only. Not worth a line in the player's log.
    wxLogNull quiet;
    wxFileName dir;
    dir.AssignDir(wxString::FromUTF8(folder));
    watching = watcher->Add(dir, wxFSW_EVENT_CREATE | wxFSW_EVENT_MODIFY | wxFSW_EVENT_RENAME);
    Follow();
}

ControllerRecordWatch::~ControllerRecordWatch()
{
    markTimer.Stop();
    if (watcher)
        watcher->RemoveAll();
}

void ControllerRecordWatch::OnChange(wxFileSystemWatcherEvent& event)
{
    // Only records: the calibration marks beside them change without saying anything.
    if (event.GetNewPath().GetExt() == "json" || event.GetPath().GetExt() == "json")
        Follow();
}

void ControllerRecordWatch::OnTimer(wxTimerEvent&)
{
    Follow();
}

void ControllerRecordWatch::Follow()
{
    session.FollowRecord();
    if (session.AwaitsOtherCalibration()) {
        if (!markTimer.IsRunning())
            markTimer.Start(MARK_LOOK_MS, wxTIMER_CONTINUOUS);
    } else {
        markTimer.Stop();
    }
}

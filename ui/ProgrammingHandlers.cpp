// Programming the controller: the settings upload after every change, and Make permanent, which
// the session carries out (the window's settings first, then the store command).
#include "ui/MidiMainFrame.h"

#include <wx/button.h>

bool MidiMainFrame::UploadSettings()
{
    return session->Upload().sent();
}

void MidiMainFrame::OnMakePermanent(wxCommandEvent&)
{
    // The upload a pending change waits for goes out with it now. When either part fails
    // (logged), nothing is stored and the button stays enabled for another try.
    uploadTimer.Stop();
    if (session->MakePermanent().stored())
        permanentButton->Disable();
}

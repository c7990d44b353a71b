// Helpers for the single-instance tests: another instance's lock held by a real child process,
// environment variables set for one test, and modal dialogs answered without a person.
#pragma once

#include "support/TestEnvironment.h"

#include <wx/modalhook.h>
#include <wx/string.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// A child process that holds the instance lock the way a running first instance does: it
// writes its process id into the lock file (mode 0600) and keeps an fcntl lock on it until this
// object goes. With `takeLock` false it writes its id but locks nothing, like an unrelated
// process that happens to have the id a crashed instance once had.
class ForeignInstance
{
public:
    explicit ForeignInstance(const std::string& lockPath, bool takeLock = true);
    ~ForeignInstance();
    ForeignInstance(const ForeignInstance&) = delete;
    ForeignInstance& operator=(const ForeignInstance&) = delete;

    pid_t pid() const { return child; }
    // Ends the child as a crash would end an instance: the lock goes, the file stays.
    void end();

private:
    pid_t child = -1;
    int control = -1; // closing it tells the child to end
};

// Records every modal dialog the toolkit is about to show and answers it with `answer` instead
// of showing it. Registered last, it is asked before any other hook.
class DialogCatcher : public wxModalDialogHook
{
public:
    struct Seen
    {
        wxString className;
        wxString message; // message boxes: the text
        wxString caption;
        long style = 0;
    };

    explicit DialogCatcher(int answer = wxID_OK) : answer(answer) { Register(); }
    ~DialogCatcher() override { Unregister(); }

    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

    std::vector<Seen> seen;

private:
    int answer;
};

// Binds a Unix socket at `path` and closes it again: the file stays and nobody listens, as
// after a crash. Returns false when the socket could not be made.
bool LeaveStaleSocket(const std::string& path);
// A socket listening at `path`; returns its descriptor or -1.
int ListenAt(const std::string& path);
// True when something accepts connections at `path`.
bool SomebodyListens(const std::string& path);

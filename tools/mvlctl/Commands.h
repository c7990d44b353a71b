// The commands of mvlctl. Each returns the exit status; a failure throws CommandFailure, whose
// text main prints as the one line on standard error.
#pragma once

#include "link/HidApi.h"
#include "link/MidiSystem.h"
#include "session/Monitor.h"

#include <wx/string.h>

#include <cstddef>
#include <ostream>
#include <stdexcept>

class wxConfigBase;

enum ExitStatus
{
    EXIT_OK = 0,
    EXIT_FAILED = 1,    // a file unreadable or corrupt, a refused value, sending failed, no MIDI
    EXIT_USAGE = 2,     // the command line is wrong
    EXIT_NO_DEVICE = 3, // the controller was not found, or went away while monitored
};

class CommandFailure : public std::runtime_error
{
public:
    CommandFailure(int status, const std::string& message)
        : std::runtime_error(message), exitStatus(status)
    {
    }
    int status() const { return exitStatus; }

private:
    int exitStatus;
};

struct CommandContext
{
    MidiSystem& midi;
    HidApi& hid;
    wxConfigBase& config;
    std::ostream& out;
    std::ostream& errors; // warnings; failures are thrown
    // Whether `out` is a terminal, which may show a line that keeps changing.
    bool terminal = false;
    MonitorClock& clock = SteadyMonitorClock(); // the monitor's; tests give their own
};

// Which controller a command works on and whether it has a bite sensor.
struct DeviceChoice
{
    wxString device; // --device: a name (or its beginning) or a device path; empty: the stored one
    wxString bite;   // --bite: "yes", "no" or empty (decided from the name)
};

// Sends what the core libraries log to a keeper of the last message instead of standard error.
void InstallCommandLog();
std::string LastLogMessage();
// The configuration store's last word on why it cannot be written.
std::string LastStoreMessage();

int ListCommand(CommandContext& context, bool all);
int UploadCommand(CommandContext& context, const wxString& presetPath, const DeviceChoice& choice,
                  bool permanent);
int ApplyCommand(CommandContext& context, const DeviceChoice& choice);
// Readings waiting for a reader that does not keep up (a blocked pipe) beyond this many are
// dropped, the oldest first, and counted in a warning.
constexpr size_t MONITOR_QUEUE_LIMIT = Monitor::WAITING_LIMIT;
struct MonitorOptions
{
    int seconds = 0;      // > 0: ends by itself after this long (status 0)
    bool summary = false; // the summary of playing at the end instead of each reading
};
// `presetPath`: read the readings against this preset instead of the settings made permanent.
int MonitorCommand(CommandContext& context, const DeviceChoice& choice, bool json,
                   const wxString& presetPath = wxString(),
                   const MonitorOptions& options = MonitorOptions());
// Calibrates one sensor ("breath" or "bite") step by step: a line on `inputFd` (Enter) ends each
// step; the readings show live on one line. Ends by sending back the settings the controller held
// before (what was last sent to it, else the stored settings), with the new calibration applied
// when one was made; Ctrl+C, the end of the input or an error send them back unchanged.
int CalibrateCommand(CommandContext& context, const DeviceChoice& choice, const wxString& sensor,
                     int inputFd = 0);
// Follows a set list: a message on the MIDI inputs (`from`, or every input but the controller's
// own) that selects an entry sends the entry's preset, one line per switch; `next` and
// `previous` (KIND:NUMBER[:CHANNEL] words, may be empty) step through the list. Ends on Ctrl+C
// or SIGTERM (status 0). A set list that cannot be followed is refused before anything is sent.
int FollowCommand(CommandContext& context, const wxString& setListPath, const DeviceChoice& choice,
                  const wxString& from, const wxString& next, const wxString& previous);
int ExportCommand(CommandContext& context, const wxString& presetPath);
// `force`: replace a read-only preset file too.
int ImportCommand(CommandContext& context, const wxString& jsonPath, const wxString& presetPath,
                  bool force = false);

// Collects what the code under test logs, in place of the active log target, for the life of the
// object.
#pragma once

#include <wx/log.h>

#include <string>
#include <vector>

class LogCapture
{
public:
    LogCapture() : previous(wxLog::SetActiveTarget(new Target(lines))) {}
    ~LogCapture() { delete wxLog::SetActiveTarget(previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines;

private:
    class Target : public wxLog
    {
    public:
        explicit Target(std::vector<std::string>& lines) : lines(lines) {}

    protected:
        void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override
        {
            lines.push_back(message.utf8_string());
        }

    private:
        std::vector<std::string>& lines;
    };

    wxLog* previous;
};

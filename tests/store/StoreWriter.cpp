// The configuration store in a process of its own, for the tests that kill a writer or need a user
// for whom file permissions hold. Opens the store (the user's file from the environment, no
// machine-wide file), sets each KEY=VALUE argument and flushes; then sets "Second Write" and
// flushes again. Prints every line the store logs, and "flushed" or "not flushed" after each
// flush. With --as-nobody, a process started by root first becomes the user "nobody". With
// --keys PREFIX COUNT it instead sets PREFIX0 ... PREFIX<COUNT-1>, flushing after each, to race
// another writer.
#include "store/ConfigStore.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {
class PrintLog : public wxLog
{
protected:
    void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override
    {
        std::printf("log: %s\n", message.utf8_str().data());
        std::fflush(stdout);
    }
};

bool BecomeNobody()
{
    if (geteuid() != 0)
        return true;
    const passwd* nobody = getpwnam("nobody");
    if (!nobody)
        return false;
    return setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0;
}

void Report(bool flushed)
{
    std::printf("%s\n", flushed ? "flushed" : "not flushed");
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--as-nobody") == 0) {
        if (!BecomeNobody()) {
            std::fprintf(stderr, "store writer: cannot become nobody\n");
            return 2;
        }
        first = 2;
    }
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 2;
    delete wxLog::SetActiveTarget(new PrintLog);

    auto store = OpenConfigStore(ConfigFilePath(), wxEmptyString);
    if (argc - first == 3 && std::strcmp(argv[first], "--keys") == 0) {
        const int count = std::atoi(argv[first + 2]);
        bool all = true;
        for (int i = 0; i < count; ++i) {
            store->Write(wxString::FromUTF8(argv[first + 1]) + wxString::Format("%d", i), i);
            all = store->Flush() && all;
        }
        Report(all);
        return 0;
    }
    for (int i = first; i < argc; ++i) {
        const wxString argument = wxString::FromUTF8(argv[i]);
        store->Write(argument.BeforeFirst('='), argument.AfterFirst('='));
    }
    Report(store->Flush());
    store->Write("Second Write", "1");
    Report(store->Flush());
    store.reset();
    return 0;
}

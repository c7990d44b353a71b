/*
 * Stands in for other program instances in one test process: a forked child plays the process
 * behind a lock file, small socket functions play its service, and a modal hook records dialogs.
 * Parent and child are tied by two pipes. The child reports one byte when its file is ready, then
 * blocks until the parent closes the control pipe, and the parent then reaps it.
 */
#include "InstanceTestUtil.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// The child of a fork in a threaded process may only make plain system calls.
[[noreturn]] void RunLockHolder(const char* lockPath, bool takeLock, int ready, int control)
{
    const int fd = open(lockPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || fchmod(fd, 0600) != 0)
        _exit(2);
    if (takeLock) {
        struct flock lock = {};
        // With l_start and l_len left zero the lock covers the whole file. It lasts until this
        // process exits or closes the file, so fd stays open.
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &lock) != 0)
            _exit(3);
    }
    char digits[24];
    int n = 0;
    // Digits come out lowest first: 507 is stored as "705", turned round below, and written as
    // four bytes with the zero.
    for (pid_t p = getpid(); p > 0; p /= 10)
        digits[n++] = static_cast<char>('0' + p % 10);
    char text[24];
    for (int i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    text[n] = '\0';
    // The toolkit writes the terminating zero too.
    if (write(fd, text, static_cast<size_t>(n) + 1) != n + 1)
        _exit(4);
    const char byte = 1;
    if (write(ready, &byte, 1) != 1)
        _exit(5);
    char ignored;
    while (read(control, &ignored, 1) > 0) {
    }
    _exit(0);
}

sockaddr_un AddressOf(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    return address;
}
} // namespace

ForeignInstance::ForeignInstance(const std::string& lockPath, bool takeLock)
{
    int ready[2];
    int controlPipe[2];
    if (pipe(ready) != 0 || pipe(controlPipe) != 0)
        throw std::runtime_error("pipe failed");
    child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        close(ready[0]);
        // While the child held its own copy of this write end, its read would never see end of
        // file and end() would wait forever.
        close(controlPipe[1]);
        RunLockHolder(lockPath.c_str(), takeLock, ready[1], controlPipe[0]);
    }
    // With this copy closed, a child that exits early makes the read below return 0 instead of
    // blocking.
    close(ready[1]);
    close(controlPipe[0]);
    control = controlPipe[1];
    char byte = 0;
    const bool up = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!up) {
        // The destructor does not run when a constructor throws, so the child is reaped here.
        end();
        throw std::runtime_error("the lock holder did not start");
    }
}

ForeignInstance::~ForeignInstance()
{
    end();
}

void ForeignInstance::end()
{
    if (control >= 0) {
        close(control);
        control = -1;
    }
    if (child > 0) {
        int status = 0;
        waitpid(child, &status, 0);
        child = -1;
    }
}

int DialogCatcher::Enter(wxDialog* dialog)
{
    Seen entry;
    entry.className = dialog->GetClassInfo()->GetClassName();
    entry.caption = dialog->GetTitle();
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
        entry.message = box->GetMessage();
        entry.caption = box->GetCaption();
        entry.style = box->GetMessageDialogStyle();
    }
    seen.push_back(entry);
    // Any value but wxID_NONE keeps the toolkit from showing the dialog.
    return answer;
}

bool LeaveStaleSocket(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const sockaddr_un address = AddressOf(path);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return bound;
}

int ListenAt(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    const sockaddr_un address = AddressOf(path);
    // Nothing here accepts; the kernel completes connections into the backlog, which is enough for
    // SomebodyListens.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SomebodyListens(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const sockaddr_un address = AddressOf(path);
    // A socket file without a listener refuses the connection. A live server sees this probe come
    // and go.
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

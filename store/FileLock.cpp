/*
 * Keeps one table for the whole process, from lock path to the descriptor that carries the flock
 * and the number of guards alive on it. Take opens the file, then under heldMutex either joins an
 * existing entry or tries the flock without blocking, and sleeps between rounds until the
 * deadline. The destructor locks the same mutex, drops one count and closes the descriptor with
 * the last guard. Entries are keyed by the path text, so callers must spell a path the same way to
 * share its lock.
 */
#include "store/FileLock.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
struct Held
{
    int fd = -1;
    int guards = 0;
};
std::mutex heldMutex;
std::map<std::string, Held> held;

constexpr std::chrono::milliseconds LOOK_AGAIN{10};
} // namespace

std::string LockHeldText(const std::string& lockPath)
{
    return "\"" + lockPath + "\" is held by another program";
}

std::unique_ptr<FileLock> FileLock::Nothing()
{
    // The empty path marks a guard without a table entry; the destructor returns on it at once.
    return std::unique_ptr<FileLock>(new FileLock(std::string()));
}

std::unique_ptr<FileLock> FileLock::Take(const std::string& path, std::chrono::milliseconds wait,
                                         std::string& why, Failure* failure)
{
    if (failure)
        *failure = Failure::None;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = "\"" + path + "\": " + std::strerror(errno);
        if (failure)
            *failure = Failure::CannotOpen;
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(heldMutex);
            auto entry = held.find(path);
            if (entry != held.end()) {
                // This process holds it already: the descriptor opened here is not needed.
                ++entry->second.guards;
                close(fd);
                return std::unique_ptr<FileLock>(new FileLock(path));
            }
            // LOCK_NB matters here: a blocking flock would keep heldMutex and stall the other
            // guards of this process.
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                held[path] = Held{fd, 1};
                return std::unique_ptr<FileLock>(new FileLock(path));
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                why = "\"" + path + "\": " + std::strerror(errno);
                close(fd);
                if (failure)
                    *failure = Failure::CannotOpen;
                return nullptr;
            }
        }
        // Checked after the attempt, so a wait of zero still tries once.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(LOOK_AGAIN);
    }
    close(fd);
    why = LockHeldText(path);
    if (failure)
        *failure = Failure::HeldElsewhere;
    return nullptr;
}

FileLock::~FileLock()
{
    if (path.empty())
        return;
    std::lock_guard<std::mutex> lock(heldMutex);
    auto entry = held.find(path);
    // With two guards the first to go leaves 1 and returns; the second reaches 0 and falls through
    // to the close.
    if (entry == held.end() || --entry->second.guards > 0)
        return;
    close(entry->second.fd); // releases the lock
    held.erase(entry);
}

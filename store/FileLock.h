// A lock file that the programs of this project take before they change a file they share (the
// configuration): an flock on a file beside it, taken with a bounded wait. A second holder in the
// same process shares the first one's lock instead of waiting on its own process.
#pragma once

#include <chrono>
#include <memory>
#include <string>

class FileLock
{
public:
    // How long a program that may wait waits for another one to let go.
    static constexpr std::chrono::milliseconds WAIT{10000};

    enum class Failure
    {
        None,
        HeldElsewhere, // another process held it all the time allowed
        CannotOpen,    // the lock file cannot be made or opened (a folder that cannot be written)
    };

    // Takes the lock on the file at `path` (made when missing, mode 0600), waiting up to `wait`
    // (zero: only a look). Null on failure; `why` then says it in words that name the file:
    // "\"/home/jo/.config/MVLMidiBreathCtrl.conf.lock\" is held by another program", or the
    // system's words for a file that cannot be opened.
    static std::unique_ptr<FileLock> Take(const std::string& path, std::chrono::milliseconds wait,
                                          std::string& why, Failure* failure = nullptr);
    // A guard that holds nothing, for a store that has no lock file.
    static std::unique_ptr<FileLock> Nothing();

    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    const std::string& Path() const { return path; }

private:
    explicit FileLock(std::string path) : path(std::move(path)) {}
    std::string path;
};

// The words of a lock held by another program, as Take gives them.
std::string LockHeldText(const std::string& lockPath);

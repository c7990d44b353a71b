// A folder turned into a full disk for a test: a small tmpfs mounted over it (root only), a file
// put back in it, and the rest filled until a write meets ENOSPC. Unmounted when it goes.
#pragma once

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

class FullFolder
{
public:
    // `file` (a path inside `folder`) gets `text` before the rest is filled.
    FullFolder(const std::string& folder, const std::string& file, const std::string& text)
        : path(folder)
    {
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") !=
            0) {
            problem = "cannot mount a tmpfs on " + folder +
                      " to fill it (run the tests as root): " + std::strerror(errno);
            return;
        }
        mounted = true;
        std::ofstream(file, std::ios::binary) << text;
        const int filler = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (filler < 0) {
            problem = "cannot make the filler: " + std::string(std::strerror(errno));
            return;
        }
        const std::string block(4096, 'x');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        const int error = errno;
        close(filler);
        if (error != ENOSPC)
            problem = "filling stopped with " + std::string(std::strerror(error));
    }
    ~FullFolder()
    {
        if (mounted)
            ::umount2(path.c_str(), MNT_DETACH);
    }
    FullFolder(const FullFolder&) = delete;
    FullFolder& operator=(const FullFolder&) = delete;

    // Empty when the folder is full; otherwise why not.
    const std::string& Problem() const { return problem; }

private:
    std::string path;
    bool mounted = false;
    std::string problem;
};

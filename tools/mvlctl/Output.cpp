/*
 * Collects output in a buffer and writes it to a descriptor, keeping the first error. Both
 * overflow and flush go through one write loop, and OutputError flushes first so that bytes still
 * waiting can fail too. The rest words that error, polls for a lost reader and escapes outside
 * names.
 */
#include "Output.h"

#include "store/SafeFile.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <poll.h>
#include <unistd.h>

CheckedOutputBuffer::int_type CheckedOutputBuffer::overflow(int_type c)
{
    if (!writeOut())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int CheckedOutputBuffer::sync()
{
    return writeOut() ? 0 : -1;
}

bool CheckedOutputBuffer::writeOut()
{
    const char* next = pbase();
    const char* end = pptr();
    // Reset before the write, even after a failure: pending bytes are then dropped and overflow()
    // still has room for its character.
    setp(buffer, buffer + sizeof buffer);
    if (failure != 0)
        return false;
    while (next < end) {
        const ssize_t written = write(fd, next, static_cast<size_t>(end - next));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            return false;
        }
        // A write may take only part: 3000 of 8192 bytes leaves 5192 for the next pass.
        next += written;
    }
    return true;
}

int OutputError(std::ostream& out)
{
    out.flush();
    if (auto* checked = dynamic_cast<CheckedOutputBuffer*>(out.rdbuf());
        checked && checked->error())
        return checked->error();
    return out.good() ? 0 : EIO;
}

std::string OutputFailure(int error)
{
    return std::string("cannot write to standard output: ") + std::strerror(error);
}

bool ReaderGone(int fd)
{
    // With no events requested, poll still reports POLLERR and POLLHUP; the zero timeout keeps it
    // from waiting.
    pollfd watch = {fd, 0, 0};
    return poll(&watch, 1, 0) == 1 && (watch.revents & (POLLERR | POLLHUP)) != 0;
}

std::string Shown(const std::string& text)
{
    wxString wide = wxString::FromUTF8(text);
    // FromUTF8 returns an empty string for invalid UTF-8.
    if (wide.empty() && !text.empty())
        wide = wxString::From8BitData(text.data(), text.size()); // not UTF-8: byte by byte
    return EscapedForLog(wide, std::string::npos).utf8_string();
}

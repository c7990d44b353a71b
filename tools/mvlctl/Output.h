// What mvlctl writes, checked: standard output goes straight to its descriptor through a buffer
// that keeps the first failure (a full disk, a reader that went away), so that a command whose
// output was lost does not end as if all was well. And names from outside (devices, files, JSON
// keys) shown so that they cannot act on the terminal or break a line.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

class CheckedOutputBuffer : public std::streambuf
{
public:
    explicit CheckedOutputBuffer(int fd) : fd(fd) { setp(buffer, buffer + sizeof buffer); }
    ~CheckedOutputBuffer() override { sync(); }
    CheckedOutputBuffer(const CheckedOutputBuffer&) = delete;
    CheckedOutputBuffer& operator=(const CheckedOutputBuffer&) = delete;

    // The system's error number of the first write that failed; 0 while all went out. After a
    // failure nothing more is written, and the stream reports the failure too.
    int error() const { return failure; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool writeOut();

    int fd;
    int failure = 0;
    char buffer[8192];
};

// The error of the checked buffer behind `out`, or EIO when the stream failed otherwise; 0 when
// all went out.
int OutputError(std::ostream& out);

// The one line that says what happened to the output: "cannot write to standard output: …".
std::string OutputFailure(int error);

// True when the descriptor is a pipe or socket whose reader has gone away: a command that prints
// until interrupted stops then, even while it has nothing to print.
bool ReaderGone(int fd);

// `text` (UTF-8, or any bytes) as mvlctl shows a name from outside: control characters, line
// separators and text-direction marks as escapes, whole (see EscapedForLog).
std::string Shown(const std::string& text);

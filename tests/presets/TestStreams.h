// Parent streams for the cipher-stream and preset tests: they remember what they were asked
// and can be told to fail part way.
#pragma once

#include <wx/mstream.h>
#include <wx/stream.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Accepts `budget` bytes, then fails every write with a write error. Records the size of each
// write it is given and keeps the bytes it accepted.
class LimitedOutputStream : public wxOutputStream
{
public:
    explicit LimitedOutputStream(size_t budget = SIZE_MAX) : budget(budget) {}

    std::vector<uint8_t> bytes;
    std::vector<size_t> writeSizes;

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override;

private:
    size_t budget;
};

// Delivers `data`, but only its first `failAfter` bytes; a read beyond them fails with a read
// error (not end of stream), as a failing disk would.
class FailingInputStream : public wxInputStream
{
public:
    FailingInputStream(std::vector<uint8_t> data, size_t failAfter)
        : data(std::move(data)), failAfter(failAfter)
    {
    }

protected:
    size_t OnSysRead(void* buffer, size_t size) override;

private:
    std::vector<uint8_t> data;
    size_t failAfter;
    size_t position = 0;
};

// The contents of a memory output stream.
std::vector<uint8_t> BytesOf(const wxMemoryOutputStream& stream);

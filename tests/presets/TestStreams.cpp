/*
 * Implements parent streams that fail at a chosen byte, so that tests can see how code above them
 * copes with a partial write or read. Both pass on what still fits, return that count and set the
 * stream's last error. A helper copies out what a memory stream has collected.
 */
#include "TestStreams.h"

#include <algorithm>
#include <cstring>

size_t LimitedOutputStream::OnSysWrite(const void* buffer, size_t size)
{
    // Records the size asked for, before the budget cuts it.
    writeSizes.push_back(size);
    const size_t accepted = std::min(size, budget);
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    bytes.insert(bytes.end(), p, p + accepted);
    budget -= accepted;
    m_lasterror = accepted == size ? wxSTREAM_NO_ERROR : wxSTREAM_WRITE_ERROR;
    return accepted;
}

size_t FailingInputStream::OnSysRead(void* buffer, size_t size)
{
    const size_t limit = std::min(failAfter, data.size());
    // The inner min keeps the unsigned subtraction from wrapping if the position is past the
    // limit.
    const size_t available = limit - std::min(position, limit);
    const size_t n = std::min(size, available);
    if (n > 0)
        std::memcpy(buffer, data.data() + position, n);
    position += n;
    // A short read is the end of the stream only when all data was delivered. With 10 bytes and
    // failAfter 4, a read of 6 returns 4 and sets a read error.
    if (n < size)
        m_lasterror = position >= data.size() ? wxSTREAM_EOF : wxSTREAM_READ_ERROR;
    return n;
}

std::vector<uint8_t> BytesOf(const wxMemoryOutputStream& stream)
{
    std::vector<uint8_t> bytes(stream.GetSize());
    if (!bytes.empty())
        stream.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

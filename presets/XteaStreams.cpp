/*
 * Puts the feedback cipher between a wxWidgets stream and its parent. Output is gathered and
 * enciphered in an 8-byte block that goes to the parent when full, with the remainder sent on
 * closing. Input is fetched and deciphered a block at a time, then handed out in whatever portions
 * the caller asks for. Both directions report the parent's failures through their own error state.
 */
#include "presets/XteaStreams.h"

#include <algorithm>
#include <cstring>

XteaOutputStream::XteaOutputStream(wxOutputStream& parent, const XteaKey& key, const XteaBlock& iv)
    : wxFilterOutputStream(parent), cipher(key, iv)
{
}

XteaOutputStream::~XteaOutputStream()
{
    // The base class knows nothing of the pending block, so it must be written while this part of
    // the object still exists. After an explicit Close() this call only returns the kept result.
    Close();
}

bool XteaOutputStream::WritePending(size_t size)
{
    m_parent_o_stream->Write(pending.data(), size);
    m_lasterror = m_parent_o_stream->GetLastError();
    // A parent that drops bytes without saying so has failed all the same.
    if (m_lasterror == wxSTREAM_NO_ERROR && m_parent_o_stream->LastWrite() != size)
        m_lasterror = wxSTREAM_WRITE_ERROR;
    pendingSize = 0;
    return m_lasterror == wxSTREAM_NO_ERROR;
}

size_t XteaOutputStream::OnSysWrite(const void* buffer, size_t size)
{
    if (closed)
        m_lasterror = wxSTREAM_WRITE_ERROR;
    // After a failed block the cipher state no longer matches what the parent holds.
    if (m_lasterror != wxSTREAM_NO_ERROR || !m_parent_o_stream)
        return 0;

    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    // With 3 bytes pending and 20 given, blocks complete after 5 and 13 bytes and 7 bytes stay
    // pending, so 20 is returned. If the second block fails, the result is 5.
    size_t accepted = 0; // bytes of this call up to the end of the last block written
    for (size_t i = 0; i < size;) {
        const size_t take = std::min(size - i, XTEA_BLOCK_SIZE - pendingSize);
        std::memcpy(pending.data() + pendingSize, bytes + i, take);
        // The caller's buffer is const, so the bytes are enciphered in the copy, and only the
        // newly added ones.
        cipher.Encipher(pending.data() + pendingSize, take);
        pendingSize += take;
        i += take;
        if (pendingSize == XTEA_BLOCK_SIZE) {
            if (!WritePending(XTEA_BLOCK_SIZE))
                return accepted;
            accepted = i;
        }
    }
    return size; // the rest waits in the pending block
}

bool XteaOutputStream::Close()
{
    if (closed)
        return closeResult;
    closed = true;

    // After an earlier error the short block is dropped instead of written behind a gap. The base
    // class is still closed below, and either failure makes the result false.
    bool ok = m_lasterror == wxSTREAM_NO_ERROR && m_parent_o_stream;
    if (ok && pendingSize > 0)
        ok = WritePending(pendingSize);
    pendingSize = 0;
    const bool parentClosed = wxFilterOutputStream::Close();
    closeResult = ok && parentClosed;
    return closeResult;
}

XteaInputStream::XteaInputStream(wxInputStream& parent, const XteaKey& key, const XteaBlock& iv)
    : wxFilterInputStream(parent), cipher(key, iv)
{
}

size_t XteaInputStream::OnSysRead(void* buffer, size_t size)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        if (blockPosition == blockSize) {
            if (lastBlock) {
                m_lasterror = endState;
                break;
            }
            m_parent_i_stream->Read(block.data(), XTEA_BLOCK_SIZE);
            const size_t got = m_parent_i_stream->LastRead();
            const wxStreamError parentState = m_parent_i_stream->GetLastError();
            if (got == 0) {
                // Without this substitution, a read that got nothing would stop with no error to
                // explain it.
                m_lasterror = parentState == wxSTREAM_NO_ERROR ? wxSTREAM_EOF : parentState;
                break;
            }
            cipher.Decipher(block.data(), got);
            blockSize = got;
            blockPosition = 0;
            if (got < XTEA_BLOCK_SIZE) {
                lastBlock = true;
                // The state is kept back until the short block is used up. With 11 bytes in the
                // parent, a read of 11 succeeds with no error set, and the next one returns 0 at
                // end of stream.
                endState = parentState == wxSTREAM_READ_ERROR ? wxSTREAM_READ_ERROR : wxSTREAM_EOF;
            }
        }
        const size_t take = std::min(size - done, blockSize - blockPosition);
        std::memcpy(out + done, block.data() + blockPosition, take);
        blockPosition += take;
        done += take;
    }
    return done;
}

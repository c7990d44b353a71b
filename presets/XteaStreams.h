// Filter streams that encipher and decipher with XTEA in 64-bit cipher feedback, block by block.
#pragma once

#include "presets/Xtea.h"

#include <wx/stream.h>

// Enciphers what is written to it. Every 8 gathered bytes go to the parent in one write, after
// which this stream takes over the parent's error state; a write stops at the first parent error
// and reports the bytes accepted before the failing block. A pending short block (1 to 7 bytes)
// is written unpadded by Close() or, failing that, by the destructor. Nothing can be written
// after Close().
class XteaOutputStream : public wxFilterOutputStream
{
public:
    XteaOutputStream(wxOutputStream& parent, const XteaKey& key = PRESET_KEY,
                     const XteaBlock& iv = PRESET_IV);
    ~XteaOutputStream() override;

    // Writes the pending short block and closes the parent if this stream owns it. True when
    // every byte written to this stream has reached the parent without error.
    bool Close() override;

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override;

private:
    // Hands `size` bytes of the pending block to the parent and takes over its state.
    bool WritePending(size_t size);

    XteaCfb cipher;
    XteaBlock pending{};
    size_t pendingSize = 0;
    bool closed = false;
    bool closeResult = false;
};

// Deciphers what is read from it. At the start of each block it reads 8 bytes from the parent.
// If the parent delivers nothing, the read stops and the stream takes over the parent's state
// (end of stream when the parent reports no error). If it delivers n < 8 bytes, those n bytes
// are the last ones: a read that goes beyond them ends with the stream at end of stream, or in
// the parent's read error if that is why the block was short.
class XteaInputStream : public wxFilterInputStream
{
public:
    XteaInputStream(wxInputStream& parent, const XteaKey& key = PRESET_KEY,
                    const XteaBlock& iv = PRESET_IV);

    // The filter base peeks at the parent, which holds ciphertext; peek at our own bytes.
    char Peek() override { return wxInputStream::Peek(); }

protected:
    size_t OnSysRead(void* buffer, size_t size) override;

private:
    XteaCfb cipher;
    XteaBlock block{};
    size_t blockSize = 0;     // deciphered bytes in `block`
    size_t blockPosition = 0; // bytes of `block` already handed out
    bool lastBlock = false;   // `block` was short: nothing follows it
    wxStreamError endState = wxSTREAM_EOF;
};

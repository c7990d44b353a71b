// The XTEA block cipher (encipher direction) and 64-bit cipher feedback over it, used to keep
// preset files from casual reading. Free of the toolkit so it can be tested and reused alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t XTEA_BLOCK_SIZE = 8;
constexpr std::size_t XTEA_KEY_SIZE = 16;

using XteaKey = std::array<uint8_t, XTEA_KEY_SIZE>;     // four words, least significant byte first
using XteaBlock = std::array<uint8_t, XTEA_BLOCK_SIZE>; // also the initialisation vector
using XteaKeyWords = std::array<uint32_t, 4>;

// The key and initialisation vector built into this program for preset files.
extern const XteaKey PRESET_KEY;
extern const XteaBlock PRESET_IV;

// Word i of the key from bytes 4i..4i+3, least significant first.
XteaKeyWords XteaKeyWordsOf(const XteaKey& key);

// The published reference encipherment: 32 cycles on the words v[0] (y) and v[1] (z).
void XteaEncipherWords(uint32_t v[2], const XteaKeyWords& key);

// Enciphers one block in place: y from bytes 0..3, z from bytes 4..7, least significant first.
void XteaEncipherBlock(uint8_t block[XTEA_BLOCK_SIZE], const XteaKeyWords& key);

// 64-bit cipher feedback. The feedback register starts as the initialisation vector; each block
// of up to 8 bytes is XORed with XTEA(register), and the ciphertext block becomes the register.
// Bytes may come in any split across calls: the result equals one call over the whole stream.
// A last block shorter than 8 bytes is simply the end; nothing is padded.
class XteaCfb
{
public:
    XteaCfb(const XteaKey& key, const XteaBlock& iv);

    void Encipher(uint8_t* data, std::size_t size);
    void Decipher(uint8_t* data, std::size_t size);

    // Bytes taken in the current block, 0..7.
    std::size_t BlockOffset() const { return offset; }

private:
    uint8_t KeystreamByte();

    XteaKeyWords keyWords;
    XteaBlock feedback;  // last ciphertext block (the IV before the first)
    XteaBlock keystream; // XTEA(feedback) for the current block
    std::size_t offset = 0;
};

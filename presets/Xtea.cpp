/*
 * Enciphers 8-byte blocks with XTEA and builds a bytewise stream cipher on top. The key is turned
 * into words once, at construction; after that the register is enciphered at the start of each
 * block to make 8 keystream bytes, and every data byte is XORed with one of them. Both directions
 * feed the ciphertext back into the register, so deciphering needs no inverse of the block cipher.
 * The object carries the state of one stream, whose bytes must pass through in order.
 */
#include "presets/Xtea.h"

#include "model/CoreConfig.h"

namespace {

// The arrays take their length from the initializer, so the assertions below stop the build when a
// configured key or vector has the wrong size.
constexpr uint8_t PRESET_KEY_BYTES[] = MVL_PRESET_KEY_BYTES;
constexpr uint8_t PRESET_IV_BYTES[] = MVL_PRESET_IV_BYTES;
static_assert(sizeof PRESET_KEY_BYTES == XTEA_KEY_SIZE, "the preset key must have 16 bytes");
static_assert(sizeof PRESET_IV_BYTES == XTEA_BLOCK_SIZE, "the preset IV must have 8 bytes");

template <std::size_t N> constexpr std::array<uint8_t, N> ToArray(const uint8_t (&bytes)[N])
{
    std::array<uint8_t, N> result{};
    for (std::size_t i = 0; i < N; ++i)
        result[i] = bytes[i];
    return result;
}

uint32_t LoadLittleEndian(const uint8_t* p)
{
    // Shifts make the result independent of the host's byte order: bytes 01 02 03 04 give
    // 0x04030201.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreLittleEndian(uint32_t value, uint8_t* p)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

} // namespace

const XteaKey PRESET_KEY = ToArray(PRESET_KEY_BYTES);
const XteaBlock PRESET_IV = ToArray(PRESET_IV_BYTES);

XteaKeyWords XteaKeyWordsOf(const XteaKey& key)
{
    XteaKeyWords words;
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = LoadLittleEndian(&key[4 * i]);
    return words;
}

void XteaEncipherWords(uint32_t v[2], const XteaKeyWords& key)
{
    constexpr uint32_t delta = 0x9E3779B9u;
    uint32_t y = v[0];
    uint32_t z = v[1];
    uint32_t sum = 0;
    // The sum advances between the two halves, so they pick key words from different values: the
    // first cycle uses key[0] for y, then key[3] for z. The arithmetic relies on unsigned 32-bit
    // wraparound.
    for (int cycle = 0; cycle < 32; ++cycle) {
        y += (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
        sum += delta;
        z += (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
    }
    v[0] = y;
    v[1] = z;
}

void XteaEncipherBlock(uint8_t block[XTEA_BLOCK_SIZE], const XteaKeyWords& key)
{
    uint32_t v[2] = {LoadLittleEndian(block), LoadLittleEndian(block + 4)};
    XteaEncipherWords(v, key);
    StoreLittleEndian(v[0], block);
    StoreLittleEndian(v[1], block + 4);
}

XteaCfb::XteaCfb(const XteaKey& key, const XteaBlock& iv)
    : keyWords(XteaKeyWordsOf(key)), feedback(iv), keystream{}
{
}

uint8_t XteaCfb::KeystreamByte()
{
    // At offset 0 the register holds 8 complete ciphertext bytes, or the initialisation vector.
    // Later calls in the block must not encipher again, since the register is being overwritten.
    if (offset == 0) {
        keystream = feedback;
        XteaEncipherBlock(keystream.data(), keyWords);
    }
    return keystream[offset];
}

void XteaCfb::Encipher(uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        data[i] ^= KeystreamByte();
        // The keystream of this block is already made, so the register can take the
        // ciphertext byte by byte.
        feedback[offset] = data[i];
        offset = (offset + 1) % XTEA_BLOCK_SIZE;
    }
}

void XteaCfb::Decipher(uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        // Saved first because the next line overwrites it with plaintext, and the register needs
        // the ciphertext.
        const uint8_t cipherByte = data[i];
        data[i] = cipherByte ^ KeystreamByte();
        feedback[offset] = cipherByte;
        offset = (offset + 1) % XTEA_BLOCK_SIZE;
    }
}

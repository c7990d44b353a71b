/*
 * Tests the block cipher from the inside out. Published vectors first pin the word-level cipher,
 * where byte order plays no part; the next test then fixes how key and block bytes form words. On
 * that ground the cipher feedback mode is recomputed by hand from single block calls and compared
 * with XteaCfb. The last tests check what follows from the mode: splitting the data changes
 * nothing, and a wrong key, a wrong IV or a damaged byte spoils only as much as the feedback
 * reaches.
 */
#include "presets/Xtea.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// The casts come before the shifts because a byte promotes to int, and a value from 0x80 up
// shifted by 24 would not fit it. Bytes 41 42 43 44 (hex) give 0x41424344.
uint32_t BigEndianWord(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

struct Vector
{
    // Bytes stand in the order of the published big-endian words, so they go through BigEndianWord
    // and not through XteaEncipherBlock, which reads words the other way round.
    XteaKey key;
    XteaBlock plain;
    XteaBlock cipher;
};

constexpr XteaKey COUNTING_KEY = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                  0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
constexpr XteaKey ZERO_KEY = {};

// Published XTEA test vectors. The first six are the self-test vectors of PolarSSL/mbed TLS
// (library/xtea.c), also used by FFmpeg's libavutil/xtea.c; the last four are from Bouncy
// Castle's XTEA tests. All give key, plaintext and ciphertext with big-endian words.
const Vector PUBLISHED_VECTORS[] = {
    {COUNTING_KEY,
     {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48},
     {0x49, 0x7d, 0xf3, 0xd0, 0x72, 0x61, 0x2c, 0xb5}},
    {COUNTING_KEY,
     {0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41},
     {0xe7, 0x8f, 0x2d, 0x13, 0x74, 0x43, 0x41, 0xd8}},
    {COUNTING_KEY,
     {0x5a, 0x5b, 0x6e, 0x27, 0x89, 0x48, 0xd7, 0x7f},
     {0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41}},
    {ZERO_KEY,
     {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48},
     {0xa0, 0x39, 0x05, 0x89, 0xf8, 0xb8, 0xef, 0xa5}},
    {ZERO_KEY,
     {0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41},
     {0xed, 0x23, 0x37, 0x5a, 0x82, 0x1a, 0x8c, 0x2d}},
    {ZERO_KEY,
     {0x70, 0xe1, 0x22, 0x5d, 0x6e, 0x4e, 0x76, 0x55},
     {0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41}},
    {ZERO_KEY, {0, 0, 0, 0, 0, 0, 0, 0}, {0xde, 0xe9, 0xd4, 0xd8, 0xf7, 0x13, 0x1e, 0xd9}},
    {ZERO_KEY, {1, 2, 3, 4, 5, 6, 7, 8}, {0x06, 0x5c, 0x1b, 0x89, 0x75, 0xc6, 0xa8, 0x16}},
    {{0x01, 0x23, 0x45, 0x67, 0x12, 0x34, 0x56, 0x78, 0x23, 0x45, 0x67, 0x89, 0x34, 0x56, 0x78,
      0x9a},
     {0, 0, 0, 0, 0, 0, 0, 0},
     {0x1f, 0xf9, 0xa0, 0x26, 0x1a, 0xc6, 0x42, 0x64}},
    {{0x01, 0x23, 0x45, 0x67, 0x12, 0x34, 0x56, 0x78, 0x23, 0x45, 0x67, 0x89, 0x34, 0x56, 0x78,
      0x9a},
     {1, 2, 3, 4, 5, 6, 7, 8},
     {0x8c, 0x67, 0x15, 0x5b, 0x2e, 0xf9, 0x1e, 0xad}},
};

TEST(Xtea, ReferenceCipherMatchesPublishedVectors)
{
    for (size_t n = 0; n < std::size(PUBLISHED_VECTORS); ++n) {
        const Vector& t = PUBLISHED_VECTORS[n];
        const XteaKeyWords key = {BigEndianWord(&t.key[0]), BigEndianWord(&t.key[4]),
                                  BigEndianWord(&t.key[8]), BigEndianWord(&t.key[12])};
        uint32_t v[2] = {BigEndianWord(&t.plain[0]), BigEndianWord(&t.plain[4])};
        XteaEncipherWords(v, key);
        EXPECT_EQ(v[0], BigEndianWord(&t.cipher[0])) << "vector " << n;
        EXPECT_EQ(v[1], BigEndianWord(&t.cipher[4])) << "vector " << n;
    }
}

// The file format stores words least significant byte first: the same published vector with
// every word's bytes reversed must come out with every word's bytes reversed.
TEST(Xtea, BlockAndKeyBytesAreLittleEndianWords)
{
    XteaKey key;
    XteaBlock block;
    // Reverses the bytes inside each group of four: key[0] takes index 3, key[1] takes 2, and
    // key[5] takes 4 + 3 - 1 = 6.
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = COUNTING_KEY[(i / 4) * 4 + 3 - i % 4];
    // The first published vector with its words turned round: 41 42 43 44 becomes 44 43 42 41, and
    // the cipher word 49 7d f3 d0 becomes d0 f3 7d 49.
    const XteaBlock plain = {0x44, 0x43, 0x42, 0x41, 0x48, 0x47, 0x46, 0x45};
    const XteaBlock expected = {0xd0, 0xf3, 0x7d, 0x49, 0xb5, 0x2c, 0x61, 0x72};

    const XteaKeyWords words = XteaKeyWordsOf(key);
    EXPECT_EQ(words[0], 0x00010203u);
    EXPECT_EQ(words[3], 0x0c0d0e0fu);

    block = plain;
    XteaEncipherBlock(block.data(), words);
    EXPECT_EQ(block, expected);
}

std::vector<uint8_t> Sequence(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    return bytes;
}

const XteaKey TEST_KEY = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                          0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const XteaBlock TEST_IV = {0xa5, 0x5a, 0x0f, 0xf0, 0x3c, 0xc3, 0x69, 0x96};

TEST(XteaCfb, EachBlockIsPlaintextXorCipherOfThePreviousCiphertext)
{
    const std::vector<uint8_t> plain = Sequence(21); // two full blocks and a short one
    std::vector<uint8_t> data = plain;
    XteaCfb(TEST_KEY, TEST_IV).Encipher(data.data(), data.size());

    const XteaKeyWords words = XteaKeyWordsOf(TEST_KEY);
    XteaBlock feedback = TEST_IV;
    for (size_t start = 0; start < plain.size(); start += XTEA_BLOCK_SIZE) {
        // XteaEncipherBlock works in place, so a copy is enciphered and feedback stays free to
        // take the new ciphertext.
        XteaBlock keystream = feedback;
        XteaEncipherBlock(keystream.data(), words);
        // The last pass covers bytes 16 to 20 only and uses 5 of the 8 keystream bytes; the rest
        // are dropped.
        for (size_t i = start; i < std::min(start + XTEA_BLOCK_SIZE, plain.size()); ++i) {
            EXPECT_EQ(data[i], plain[i] ^ keystream[i - start]) << "byte " << i;
            // The ciphertext byte, not the plaintext, feeds the next block.
            feedback[i - start] = data[i];
        }
    }
}

TEST(XteaCfb, RoundTripsAndAnySplitGivesTheSameBytes)
{
    for (size_t size : {0u, 1u, 7u, 8u, 9u, 16u, 177u}) {
        const std::vector<uint8_t> plain = Sequence(size);
        std::vector<uint8_t> whole = plain;
        XteaCfb(TEST_KEY, TEST_IV).Encipher(whole.data(), whole.size());
        // With no bytes both vectors are empty and equal, so the difference can be asked only of
        // the other sizes.
        if (size > 0) {
            EXPECT_NE(whole, plain) << "size " << size;
        }

        for (size_t chunk : {1u, 3u, 5u, 8u, 13u}) {
            std::vector<uint8_t> pieces = plain;
            // One object has to live through all the pieces, as it holds the feedback and the
            // place inside the block. With 177 bytes BlockOffset ends at 177 % 8 = 1.
            XteaCfb encipher(TEST_KEY, TEST_IV);
            for (size_t at = 0; at < size; at += chunk)
                encipher.Encipher(pieces.data() + at, std::min(chunk, size - at));
            EXPECT_EQ(pieces, whole) << "size " << size << ", chunk " << chunk;
            EXPECT_EQ(encipher.BlockOffset(), size % XTEA_BLOCK_SIZE);

            XteaCfb decipher(TEST_KEY, TEST_IV);
            for (size_t at = 0; at < size; at += chunk)
                decipher.Decipher(pieces.data() + at, std::min(chunk, size - at));
            EXPECT_EQ(pieces, plain) << "size " << size << ", chunk " << chunk;
        }
    }
}

TEST(XteaCfb, WrongKeyGarblesEverythingWrongIvOnlyTheFirstBlock)
{
    const std::vector<uint8_t> plain = Sequence(24);
    std::vector<uint8_t> cipher = plain;
    XteaCfb(TEST_KEY, TEST_IV).Encipher(cipher.data(), cipher.size());

    XteaKey otherKey = TEST_KEY;
    // One changed key bit is enough. Each of the three blocks must differ somewhere, which does
    // not mean in all 8 bytes.
    otherKey[15] ^= 1;
    std::vector<uint8_t> wrongKey = cipher;
    XteaCfb(otherKey, TEST_IV).Decipher(wrongKey.data(), wrongKey.size());
    for (size_t block = 0; block < 3; ++block)
        EXPECT_FALSE(std::equal(plain.begin() + 8 * block, plain.begin() + 8 * block + 8,
                                wrongKey.begin() + 8 * block))
            << "block " << block;

    // Cipher feedback resynchronises after one block: the register then holds ciphertext only.
    XteaBlock otherIv = TEST_IV;
    otherIv[0] ^= 0x80;
    std::vector<uint8_t> wrongIv = cipher;
    XteaCfb(TEST_KEY, otherIv).Decipher(wrongIv.data(), wrongIv.size());
    EXPECT_FALSE(std::equal(plain.begin(), plain.begin() + 8, wrongIv.begin()));
    EXPECT_TRUE(std::equal(plain.begin() + 8, plain.end(), wrongIv.begin() + 8));
}

// A damaged ciphertext byte garbles the same plaintext byte (by the same bits) and the whole
// next block, whose keystream it feeds, and nothing else.
TEST(XteaCfb, OneFlippedCiphertextByteAltersThatByteAndTheNextBlockOnly)
{
    const std::vector<uint8_t> plain = Sequence(35); // blocks 0..3 full, block 4 three bytes
    std::vector<uint8_t> cipher = plain;
    XteaCfb(TEST_KEY, TEST_IV).Encipher(cipher.data(), cipher.size());

    for (size_t flipped : {0u, 5u, 13u, 31u, 33u}) {
        std::vector<uint8_t> damaged = cipher;
        damaged[flipped] ^= 0x24;
        XteaCfb(TEST_KEY, TEST_IV).Decipher(damaged.data(), damaged.size());

        // Flipping byte 13 hits block 1, so bytes 16 to 23 may change; byte 31 reaches the short
        // block, 32 to 34. For byte 33 nextBlock is 40, past the 35 bytes, and all other bytes
        // must stay as they were.
        const size_t nextBlock = (flipped / XTEA_BLOCK_SIZE + 1) * XTEA_BLOCK_SIZE;
        const size_t nextEnd = std::min(nextBlock + XTEA_BLOCK_SIZE, plain.size());
        for (size_t i = 0; i < plain.size(); ++i) {
            if (i == flipped) {
                EXPECT_EQ(damaged[i], plain[i] ^ 0x24) << "flipped " << flipped;
            } else if (i < nextBlock || i >= nextEnd) {
                EXPECT_EQ(damaged[i], plain[i]) << "flipped " << flipped << ", byte " << i;
            }
        }
        if (nextBlock < plain.size()) {
            int changed = 0;
            for (size_t i = nextBlock; i < nextEnd; ++i)
                changed += damaged[i] != plain[i];
            // A garbled byte can by chance equal the right one, so this exact count holds for the
            // fixed key, IV and data; changing these may call for other flipped positions.
            EXPECT_EQ(changed, static_cast<int>(nextEnd - nextBlock)) << "flipped " << flipped;
        }
    }
}

} // namespace

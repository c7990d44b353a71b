/*
 * Checks the two enciphering stream filters against one whole-buffer run of the same cipher.
 * Sequence makes the plaintext and Enciphered turns it into the expected ciphertext. The output
 * tests watch what reaches the parent stream and when: full 8 byte blocks go out as they fill, and
 * a shorter rest waits for Close or the destructor. The input tests run the other way, feeding
 * ciphertext through a parent stream and comparing the plaintext that comes out. The error tests
 * use parents that stop after a set number of bytes.
 */
#include "presets/XteaStreams.h"

#include "TestStreams.h"

#include <gtest/gtest.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

const XteaKey KEY = {0x4b, 0x65, 0x79, 0x20, 0x66, 0x6f, 0x72, 0x20,
                     0x74, 0x65, 0x73, 0x74, 0x73, 0x21, 0x21, 0x21};
const XteaBlock IV = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// The bytes run 3, 32, 61 and so on modulo 256. As 29 is odd, the values repeat only after 256
// bytes, so a lost, doubled or swapped byte in the 177 byte cases shows up in a comparison.
std::vector<uint8_t> Sequence(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 29 + 3);
    return bytes;
}

std::vector<uint8_t> Enciphered(std::vector<uint8_t> bytes)
{
    // A fresh cipher object starts from IV each time, as a new stream does; reusing one would
    // carry on from the feedback of the last call.
    XteaCfb(KEY, IV).Encipher(bytes.data(), bytes.size());
    return bytes;
}

// Reads until the stream stops, `chunk` bytes at a time.
std::vector<uint8_t> ReadAll(wxInputStream& stream, size_t chunk)
{
    std::vector<uint8_t> result;
    std::vector<uint8_t> buffer(chunk);
    for (;;) {
        stream.Read(buffer.data(), chunk);
        const size_t got = stream.LastRead();
        result.insert(result.end(), buffer.begin(), buffer.begin() + got);
        // A short read is the only way out, so chunk must not be 0. When the data is a multiple of
        // chunk one more read is needed: 8 bytes by 4 gives reads of 4, 4 and 0.
        if (got < chunk)
            return result;
    }
}

TEST(XteaOutputStream, WritesTheCipherFeedbackBytesWhateverTheSplit)
{
    // The sizes lie on both sides of the 8 byte block, and 177 is 22 blocks and one byte. Size 0
    // never enters the write loop, yet Close must still succeed and leave the parent empty.
    for (size_t size : {0u, 1u, 7u, 8u, 9u, 177u}) {
        for (size_t chunk : {1u, 4u, 8u, 11u}) {
            const std::vector<uint8_t> plain = Sequence(size);
            wxMemoryOutputStream memory;
            {
                XteaOutputStream cipher(memory, KEY, IV);
                for (size_t at = 0; at < size; at += chunk) {
                    const size_t n = std::min(chunk, size - at);
                    cipher.Write(plain.data() + at, n);
                    EXPECT_EQ(cipher.LastWrite(), n);
                    EXPECT_TRUE(cipher.IsOk());
                }
                EXPECT_TRUE(cipher.Close());
            }
            EXPECT_EQ(BytesOf(memory), Enciphered(plain)) << "size " << size << ", chunk " << chunk;
        }
    }
}

TEST(XteaOutputStream, GathersWholeBlocksAndWritesTheShortOneOnClose)
{
    LimitedOutputStream parent;
    XteaOutputStream cipher(parent, KEY, IV);
    const std::vector<uint8_t> plain = Sequence(18);

    cipher.Write(plain.data(), 3);
    cipher.Write(plain.data() + 3, 3);
    EXPECT_TRUE(parent.writeSizes.empty()) << "nothing before a block is complete";
    // Six bytes are waiting here. The first 2 of these 10 complete block one and the other 8 make
    // block two, which gives two parent writes in one call.
    cipher.Write(plain.data() + 6, 10);
    EXPECT_EQ(parent.writeSizes, (std::vector<size_t>{8, 8}));
    cipher.Write(plain.data() + 16, 2);
    EXPECT_EQ(parent.writeSizes.size(), 2u);

    EXPECT_TRUE(cipher.Close());
    EXPECT_EQ(parent.writeSizes, (std::vector<size_t>{8, 8, 2}));
    EXPECT_EQ(parent.bytes, Enciphered(plain));

    // Closed is closed: a second Close writes nothing, a later write is refused.
    EXPECT_TRUE(cipher.Close());
    cipher.Write(plain.data(), 1);
    EXPECT_EQ(cipher.LastWrite(), 0u);
    EXPECT_EQ(cipher.GetLastError(), wxSTREAM_WRITE_ERROR);
    EXPECT_EQ(parent.writeSizes.size(), 3u);
}

TEST(XteaOutputStream, DestructionWritesThePendingShortBlock)
{
    wxMemoryOutputStream memory;
    const std::vector<uint8_t> plain = Sequence(13);
    {
        XteaOutputStream cipher(memory, KEY, IV);
        cipher.Write(plain.data(), plain.size());
        EXPECT_EQ(memory.GetSize(), 8u);
    }
    EXPECT_EQ(BytesOf(memory), Enciphered(plain));
}

TEST(XteaOutputStream, StopsAtTheFirstParentErrorAndReportsBytesBeforeTheFailingBlock)
{
    const std::vector<uint8_t> plain = Sequence(40);

    // The second block fails: 8 bytes of this call were accepted.
    {
        LimitedOutputStream parent(8);
        XteaOutputStream cipher(parent, KEY, IV);
        // 20 bytes are two blocks and 4 more. The parent takes block one and refuses block two,
        // and the refused attempt is also recorded in writeSizes, hence 2 entries.
        cipher.Write(plain.data(), 20);
        EXPECT_EQ(cipher.LastWrite(), 8u);
        EXPECT_EQ(cipher.GetLastError(), wxSTREAM_WRITE_ERROR);
        EXPECT_EQ(parent.writeSizes.size(), 2u) << "no block after the failing one";
        cipher.Write(plain.data() + 20, 8);
        EXPECT_EQ(cipher.LastWrite(), 0u);
        EXPECT_EQ(parent.writeSizes.size(), 2u);
        EXPECT_FALSE(cipher.Close());
        EXPECT_EQ(parent.writeSizes.size(), 2u) << "no short block after an error";
    }
    // The failing block began in an earlier call: none of this call's bytes were accepted.
    {
        LimitedOutputStream parent(0);
        XteaOutputStream cipher(parent, KEY, IV);
        cipher.Write(plain.data(), 5);
        EXPECT_EQ(cipher.LastWrite(), 5u);
        EXPECT_TRUE(cipher.IsOk());
        // Of these 10 bytes 3 complete the block begun with the earlier 5. That block is refused,
        // and the count cannot go back on the 5 already reported as written, so it is 0.
        cipher.Write(plain.data() + 5, 10);
        EXPECT_EQ(cipher.LastWrite(), 0u);
        EXPECT_EQ(cipher.GetLastError(), wxSTREAM_WRITE_ERROR);
    }
    // Only the last short block fails: Close reports it.
    {
        LimitedOutputStream parent(16);
        XteaOutputStream cipher(parent, KEY, IV);
        cipher.Write(plain.data(), 17);
        EXPECT_EQ(cipher.LastWrite(), 17u);
        EXPECT_TRUE(cipher.IsOk());
        EXPECT_FALSE(cipher.Close());
        EXPECT_EQ(cipher.GetLastError(), wxSTREAM_WRITE_ERROR);
    }
}

TEST(XteaInputStream, DeliversThePlaintextWhateverTheSplitThenEndOfStream)
{
    for (size_t size : {1u, 7u, 8u, 9u, 16u, 177u}) {
        // A chunk of 200 is longer than the largest text, so one read has to give everything and
        // report the end.
        for (size_t chunk : {1u, 4u, 8u, 10u, 200u}) {
            const std::vector<uint8_t> cipherText = Enciphered(Sequence(size));
            wxMemoryInputStream memory(cipherText.data(), cipherText.size());
            XteaInputStream cipher(memory, KEY, IV);
            EXPECT_EQ(ReadAll(cipher, chunk), Sequence(size))
                << "size " << size << ", chunk " << chunk;
            EXPECT_TRUE(cipher.Eof()) << "size " << size << ", chunk " << chunk;
        }
    }
}

TEST(XteaInputStream, ReadBeyondAShortLastBlockReturnsItsBytesAndReportsEnd)
{
    const std::vector<uint8_t> cipherText = Enciphered(Sequence(13));
    wxMemoryInputStream memory(cipherText.data(), cipherText.size());
    XteaInputStream cipher(memory, KEY, IV);

    uint8_t buffer[16] = {};
    cipher.Read(buffer, 8);
    EXPECT_EQ(cipher.LastRead(), 8u);
    EXPECT_TRUE(cipher.IsOk());
    // The first read ended exactly on a block and left the stream good; the end shows only when
    // more is asked for. Here 16 are wanted and 13 - 8 = 5 remain.
    cipher.Read(buffer, 16);
    EXPECT_EQ(cipher.LastRead(), 5u);
    EXPECT_TRUE(cipher.Eof());
    const std::vector<uint8_t> plain = Sequence(13);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5),
              std::vector<uint8_t>(plain.begin() + 8, plain.end()));
    cipher.Read(buffer, 1);
    EXPECT_EQ(cipher.LastRead(), 0u);
    EXPECT_TRUE(cipher.Eof());
}

TEST(XteaInputStream, TakesWholeBlocksFromTheParent)
{
    const std::vector<uint8_t> cipherText = Enciphered(Sequence(24));
    wxMemoryInputStream memory(cipherText.data(), cipherText.size());
    XteaInputStream cipher(memory, KEY, IV);
    uint8_t buffer[4];
    cipher.Read(buffer, 4);
    // Asking for 4 bytes takes a whole block from the parent; the next 4 come from the held rest,
    // and only byte nine moves the parent to 16.
    EXPECT_EQ(memory.TellI(), 8);
    cipher.Read(buffer, 4);
    EXPECT_EQ(memory.TellI(), 8);
    cipher.Read(buffer, 1);
    EXPECT_EQ(memory.TellI(), 16);
    // Peek shows the next plaintext byte without taking it.
    EXPECT_EQ(static_cast<uint8_t>(cipher.Peek()), Sequence(24)[9]);
    cipher.Read(buffer, 1);
    EXPECT_EQ(buffer[0], Sequence(24)[9]);
}

TEST(XteaInputStream, EmptyParentGivesNothingAndEndOfStream)
{
    wxMemoryInputStream memory("", 0);
    XteaInputStream cipher(memory, KEY, IV);
    uint8_t buffer[4];
    cipher.Read(buffer, 4);
    EXPECT_EQ(cipher.LastRead(), 0u);
    EXPECT_TRUE(cipher.Eof());
}

TEST(XteaInputStream, TakesOverTheParentsReadError)
{
    const std::vector<uint8_t> plain = Sequence(32);
    // Failing on a block boundary: the parent delivers nothing for the third block.
    {
        FailingInputStream parent(Enciphered(plain), 16);
        XteaInputStream cipher(parent, KEY, IV);
        EXPECT_EQ(ReadAll(cipher, 4), std::vector<uint8_t>(plain.begin(), plain.begin() + 16));
        EXPECT_EQ(cipher.GetLastError(), wxSTREAM_READ_ERROR);
    }
    // Failing inside a block: the bytes before the failure, then the read error, not EOF.
    {
        FailingInputStream parent(Enciphered(plain), 11);
        XteaInputStream cipher(parent, KEY, IV);
        // Reads of 4, 4 and 3 bytes: the last is short, so ReadAll stops with the 11 bytes that
        // arrived.
        EXPECT_EQ(ReadAll(cipher, 4), std::vector<uint8_t>(plain.begin(), plain.begin() + 11));
        EXPECT_EQ(cipher.GetLastError(), wxSTREAM_READ_ERROR);
    }
}

TEST(XteaStreams, RoundTripThroughMemory)
{
    const std::vector<uint8_t> plain = Sequence(177);
    wxMemoryOutputStream memory;
    {
        XteaOutputStream out(memory, KEY, IV);
        out.Write(plain.data(), plain.size());
    }
    const std::vector<uint8_t> stored = BytesOf(memory);
    // Cipher feedback needs no padding, so 177 bytes stay 177.
    EXPECT_EQ(stored.size(), plain.size());
    EXPECT_NE(stored, plain);

    wxMemoryInputStream source(stored.data(), stored.size());
    XteaInputStream in(source, KEY, IV);
    EXPECT_EQ(ReadAll(in, 12), plain);
}

} // namespace

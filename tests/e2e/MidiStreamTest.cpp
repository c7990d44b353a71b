// The rawmidi byte stream of the USB gadget split back into messages: a byte stream has no
// boundaries, so what a read returns may end inside a message or use running status.
#include "MidiStream.h"

#include <gtest/gtest.h>

using namespace vctrl;

namespace {

std::vector<Bytes> Split(const Bytes& stream, size_t chunk)
{
    MidiStream splitter;
    std::vector<Bytes> messages;
    for (size_t at = 0; at < stream.size(); at += chunk)
        splitter.feed(stream.data() + at, std::min(chunk, stream.size() - at), messages);
    return messages;
}

struct StreamCase
{
    const char* what;
    Bytes stream;
    std::vector<Bytes> messages;
};

TEST(MidiStream, SplitsTheStreamIntoMessagesHoweverItIsCut)
{
    const StreamCase cases[] = {
        {"control changes", {0xB0, 2, 64, 0xB1, 7, 100}, {{0xB0, 2, 64}, {0xB1, 7, 100}}},
        {"running status", {0xB0, 2, 64, 2, 65, 3, 1}, {{0xB0, 2, 64}, {0xB0, 2, 65}, {0xB0, 3, 1}}},
        {"two-byte messages", {0xD0, 5, 6, 0xC3, 9}, {{0xD0, 5}, {0xD0, 6}, {0xC3, 9}}},
        {"real time inside a message", {0xB0, 2, 0xF8, 64}, {{0xF8}, {0xB0, 2, 64}}},
        {"SysEx", {0xF0, 0x7E, 1, 0xF7, 0xE0, 0, 64}, {{0xF0, 0x7E, 1, 0xF7}, {0xE0, 0, 64}}},
        {"SysEx ended by a status byte", {0xF0, 1, 2, 0xB0, 2, 3}, {{0xF0, 1, 2}, {0xB0, 2, 3}}},
        {"system common cancels running status", {0xB0, 2, 3, 0xF6, 4, 5}, {{0xB0, 2, 3}, {0xF6}}},
        {"data before any status", {5, 6, 0xB0, 2, 3}, {{0xB0, 2, 3}}},
        {"a message cut short stays pending", {0xB0, 2}, {}},
    };
    for (const StreamCase& c : cases)
        for (size_t chunk : {size_t{1}, size_t{2}, c.stream.size()})
            EXPECT_EQ(Split(c.stream, chunk), c.messages)
                << c.what << ", read " << chunk << " at a time";
}

} // namespace

/*
 * Fixes the exact bytes sent to the controller. An upload selects the sensor, sends the curve as
 * pairs of index and value, then attack, decay and routing, and closes with the message type. The
 * tests start from one common upload and change the part they examine.
 */
#include "link/WireFormat.h"

#include <gtest/gtest.h>

namespace {
// 0xB0 is the status byte of a Control Change on the first MIDI channel. The channel chosen in the
// routing travels as data and does not alter it.
MidiMessage Cc(unsigned char controller, unsigned char value)
{
    return {0xB0, controller, value};
}

// Each table entry equals its index, which keeps the expected sequence simple but cannot reveal an
// index swapped with its value. TableEntriesFollowTheirIndex covers that.
SensorUpload RisingUpload(int sensor)
{
    SensorUpload upload;
    upload.sensor = sensor;
    for (int i = 0; i < CURVE_POINTS; ++i)
        upload.table[i] = i;
    upload.attack = 16383; // filter off
    upload.decay = 492;
    upload.routing.channel = 15;
    upload.routing.cc = 2;
    upload.routing.message = MSG_PITCH_BEND_DOWN;
    upload.routing.ts = 9;
    return upload;
}
} // namespace

// Message types outside the known ones, below or above, fall back to the Control Change code.
TEST(WireFormat, MessageTypeCodes)
{
    const struct
    {
        int message;
        unsigned char code;
    } cases[] = {
        {MSG_CONTROL_CHANGE, 0x0B},
        {MSG_AFTERTOUCH, 0x0D},
        {MSG_PITCH_BEND_UP, 0x0E},
        {MSG_PITCH_BEND_DOWN, 0x2E},
        {MSG_PITCH_BEND_BOTH, 0x3E},
        {-1, 0x0B},
        {5, 0x0B},
        {1000, 0x0B},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.code, MessageTypeCode(c.message)) << "message type " << c.message;
}

// With 128 curve points the sequence has 265 messages: one to select the sensor, 256 for the
// table, two each for attack and decay, and four for channel, CC, TS and type.
TEST(WireFormat, SensorUploadIsTheWholeSequenceInOrder)
{
    const SensorUpload upload = RisingUpload(0);
    const std::vector<MidiMessage> messages = EncodeSensorUpload(upload);
    ASSERT_EQ(static_cast<size_t>(SENSOR_UPLOAD_MESSAGES), messages.size());

    std::vector<MidiMessage> expected;
    expected.push_back(Cc(0x53, 0x04));
    for (int i = 0; i < CURVE_POINTS; ++i) {
        expected.push_back(Cc(0x10, static_cast<unsigned char>(i)));
        expected.push_back(Cc(0x30, static_cast<unsigned char>(i)));
    }
    // Fourteen-bit values are split into a high and a low half of seven bits: 16383 = 127 * 128 +
    // 127, so both halves are 0x7F.
    expected.push_back(Cc(0x11, 0x7F)); // attack slider below 10: 16383
    expected.push_back(Cc(0x31, 0x7F));
    expected.push_back(Cc(0x12, 0x03)); // 492 = 3 * 128 + 108
    expected.push_back(Cc(0x32, 0x6C));
    expected.push_back(Cc(0x50, 0x0F)); // channel 16
    expected.push_back(Cc(0x51, 0x02));
    expected.push_back(Cc(0x52, 0x09));
    expected.push_back(Cc(0x53, 0x2E)); // pitch bend down, and the end of the sensor's data
    EXPECT_EQ(expected, messages);
}

// The first and the last message use the same controller number, 0x53, and only the value tells
// selecting a sensor (4 or 5) from the closing type code.
TEST(WireFormat, BiteSensorIsSelectedWithFive)
{
    SensorUpload upload = RisingUpload(1);
    upload.routing.message = MSG_AFTERTOUCH;
    const std::vector<MidiMessage> messages = EncodeSensorUpload(upload);
    ASSERT_EQ(static_cast<size_t>(SENSOR_UPLOAD_MESSAGES), messages.size());
    EXPECT_EQ(Cc(0x53, 0x05), messages.front());
    EXPECT_EQ(Cc(0x53, 0x0D), messages.back());
}

TEST(WireFormat, TableEntriesFollowTheirIndex)
{
    SensorUpload upload = RisingUpload(0);
    // Gives values unlike their index, such as 37 for entry 1 and 20 for entry 4 (148 - 128).
    for (int i = 0; i < CURVE_POINTS; ++i)
        upload.table[i] = (i * 37) % 128;
    const std::vector<MidiMessage> messages = EncodeSensorUpload(upload);
    ASSERT_EQ(static_cast<size_t>(SENSOR_UPLOAD_MESSAGES), messages.size());
    for (int i = 0; i < CURVE_POINTS; ++i) {
        // Message 0 selects the sensor, so entry i takes positions 1 + 2i and 2 + 2i.
        EXPECT_EQ(Cc(0x10, static_cast<unsigned char>(i)), messages[1 + 2 * i]);
        EXPECT_EQ(Cc(0x30, static_cast<unsigned char>((i * 37) % 128)), messages[2 + 2 * i]);
    }
}

// Values that come from a preset or the configuration store unchecked must not put a status byte
// into a data position, which would make the controller read the rest of the upload wrongly.
TEST(WireFormat, EveryMessageIsAValidControlChangeWhateverTheValues)
{
    SensorUpload upload = RisingUpload(0);
    // 200 is 128 + 72, so 72 is sent. It is expected at position 263, after the selection, 256
    // table messages, four for attack and decay, channel and CC.
    upload.routing.ts = 200;
    upload.routing.cc = 300;
    upload.routing.channel = -1;
    upload.attack = 20000;
    upload.decay = -5;
    // The smallest value that no longer fits in seven bits.
    upload.table[3] = 128;
    for (const MidiMessage& message : EncodeSensorUpload(upload)) {
        ASSERT_EQ(3u, message.size());
        EXPECT_EQ(0xB0, message[0]);
        EXPECT_LT(message[1], 0x80);
        EXPECT_LT(message[2], 0x80);
    }
    // In-range values are sent as they are; out-of-range ones keep their low seven bits.
    EXPECT_EQ(Cc(0x52, 200 & 0x7F), EncodeSensorUpload(upload)[263]);
}

// Shares controller 0x53 with the sensor selection and the type codes, so its value 1 must differ
// from all of those.
TEST(WireFormat, StoreCommand)
{
    EXPECT_EQ(Cc(0x53, 0x01), StoreCommand());
}

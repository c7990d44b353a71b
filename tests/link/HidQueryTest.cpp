/*
 * Checks the sensor query from the bytes it sends to the readings it leaves in the reply. A
 * scripted device first returns chosen byte counts, which pins down the exact report and the
 * handling of short, failed and excess transfers. The same query then runs over the fake HID
 * layer, where a timeout and an unplugging are switched on under an open device. The last test
 * asks the default HID layer for paths that cannot be opened.
 */
#include "link/HidApi.h"

#include "support/FakeHid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
// Answers with the counts a test sets and records exactly what it was asked.
class ScriptedHidDevice : public HidDevice
{
public:
    // The defaults are the counts of a successful query: nine bytes written, eight read.
    int writeResult = 9;
    int readResult = 8;
    unsigned char answer[8] = {};

    std::vector<unsigned char> written;
    size_t readLength = 0;
    int readTimeoutMs = -1;

    int write(const unsigned char* data, size_t length) override
    {
        written.assign(data, data + length);
        return writeResult;
    }
    int readTimeout(unsigned char* data, size_t length, int milliseconds) override
    {
        readLength = length;
        readTimeoutMs = milliseconds;
        // A negative result cast to size_t would become huge and copy the full length, so failures
        // copy nothing. The minimum keeps a claimed 9 within the 8-byte buffer.
        if (readResult > 0)
            std::memcpy(data, answer, std::min(static_cast<size_t>(readResult), length));
        return readResult;
    }
};
} // namespace

TEST(QuerySensors, WritesTheQueryReportAndReadsTheReply)
{
    ScriptedHidDevice device;
    // Bytes 0 and 1 hold the values, bytes 4 and 5 tell whether each is present: 90 with 1 is a
    // reading, 17 with 0 is not.
    const unsigned char answer[8] = {90, 17, 0xAA, 0xBB, 1, 0, 0xCC, 0xDD};
    std::memcpy(device.answer, answer, sizeof(answer));
    SensorQueryReply reply;
    ASSERT_TRUE(QuerySensors(device, reply));
    EXPECT_EQ((std::vector<unsigned char>{0, 0xF0, 0, 0, 0, 0, 0, 0, 0}), device.written);
    EXPECT_EQ(8u, device.readLength);
    EXPECT_EQ(100, device.readTimeoutMs);
    EXPECT_EQ(0, std::memcmp(answer, reply.bytes, sizeof(answer)));
    EXPECT_TRUE(reply.hasReading(0));
    EXPECT_EQ(90u, reply.reading(0));
    EXPECT_FALSE(reply.hasReading(1));
}

TEST(QuerySensors, FailsUnlessBothCountsAreRight)
{
    const struct
    {
        // Too many bytes fail just as too few do: see {10, 8} and {9, 9}.
        int written, read;
    } cases[] = {{8, 8}, {-1, 8}, {0, 8}, {9, 7}, {9, 0}, {9, -1}, {10, 8}, {9, 9}};
    for (const auto& c : cases) {
        ScriptedHidDevice device;
        device.writeResult = c.written;
        device.readResult = c.read;
        // Byte 4 of the answer is nonzero, so an answer kept despite the failure would differ from
        // the cleared reply.
        std::memset(device.answer, 0x55, sizeof(device.answer));
        SensorQueryReply reply;
        reply.bytes[4] = 0; // no reading before
        EXPECT_FALSE(QuerySensors(device, reply)) << c.written << " written, " << c.read << " read";
        // A failed query leaves no reading behind for the poll to show.
        EXPECT_FALSE(reply.hasReading(0)) << c.written << " written, " << c.read << " read";
    }
}

TEST(QuerySensors, OverTheFakeDevice)
{
    FakeHidApi hid;
    auto state = hid.add("/dev/hidraw3");
    const unsigned char answer[8] = {12, 34, 0, 0, 1, 1, 0, 0};
    std::memcpy(state->reply, answer, sizeof(answer));
    std::unique_ptr<HidDevice> device = hid.open("/dev/hidraw3");
    ASSERT_TRUE(device);

    SensorQueryReply reply;
    EXPECT_TRUE(QuerySensors(*device, reply));
    EXPECT_EQ(1, state->queries);
    EXPECT_EQ(34u, reply.reading(1));
    EXPECT_TRUE(reply.hasReading(1));

    state->timeOut = true;
    EXPECT_FALSE(QuerySensors(*device, reply));
    state->timeOut = false;
    // The timeout is cleared first, so this failure comes from the absence alone.
    state->present = false; // unplugged while open
    EXPECT_FALSE(QuerySensors(*device, reply));
}

TEST(DefaultHidApi, MissingDevicesDoNotOpen)
{
    EXPECT_EQ(nullptr, DefaultHidApi().open(""));
    EXPECT_EQ(nullptr, DefaultHidApi().open("/dev/hidraw-that-does-not-exist"));
}

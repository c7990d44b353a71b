// The controller's HID interface behind a small interface, so that tests can give the monitor a
// device that answers, times out or disappears.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class HidDevice
{
public:
    virtual ~HidDevice() = default; // closes the device
    // Returns the count written, or -1 on error.
    virtual int write(const unsigned char* data, size_t length) = 0;
    // Returns the count read, 0 on time-out, -1 on error.
    virtual int readTimeout(unsigned char* data, size_t length, int milliseconds) = 0;
};

class HidApi
{
public:
    virtual ~HidApi() = default;
    // Opens the device at path; null when it cannot be opened.
    virtual std::unique_ptr<HidDevice> open(const std::string& path) = 0;
};

// hidapi over hidraw.
HidApi& DefaultHidApi();

// The sensor query: report 0xF0 then seven zeros, preceded by report number 0 (9 bytes written);
// the reply is 8 bytes, read with a 100 ms time-out. True when both counts are right.
struct SensorQueryReply
{
    unsigned char bytes[8] = {};
    bool hasReading(int sensor) const { return bytes[4 + sensor] != 0; }
    unsigned reading(int sensor) const { return bytes[sensor]; }
};
bool QuerySensors(HidDevice& device, SensorQueryReply& reply);

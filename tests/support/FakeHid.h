// A HID device whose answers a test controls: it answers the sensor query, times out, or has
// disappeared.
#pragma once

#include "link/HidApi.h"

#include <map>
#include <memory>
#include <string>

struct FakeHidState
{
    bool present = true;        // false: open fails, and an open device reports errors
    bool timeOut = false;       // reads return 0
    unsigned char reply[8] = {}; // what the next query returns
    int queries = 0;
    int opens = 0;
    int openDevices = 0; // devices currently open
};

class FakeHidApi : public HidApi
{
public:
    // Devices by path; a path not in the map cannot be opened.
    std::map<std::string, std::shared_ptr<FakeHidState>> devices;

    std::shared_ptr<FakeHidState> add(const std::string& path);
    std::unique_ptr<HidDevice> open(const std::string& path) override;
};

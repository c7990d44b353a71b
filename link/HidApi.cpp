#include "link/HidApi.h"

#include <hidapi.h>

#include <cstring>
#include <mutex>

namespace {
class HidapiDevice : public HidDevice
{
public:
    explicit HidapiDevice(hid_device* handle) : handle(handle) {}
    ~HidapiDevice() override { hid_close(handle); }
    HidapiDevice(const HidapiDevice&) = delete;
    HidapiDevice& operator=(const HidapiDevice&) = delete;

    int write(const unsigned char* data, size_t length) override
    {
        return hid_write(handle, data, length);
    }
    int readTimeout(unsigned char* data, size_t length, int milliseconds) override
    {
        return hid_read_timeout(handle, data, length, milliseconds);
    }

private:
    hid_device* handle;
};

class HidapiApi : public HidApi
{
public:
    std::unique_ptr<HidDevice> open(const std::string& path) override
    {
        static std::once_flag initialised;
        std::call_once(initialised, [] { hid_init(); });
        if (path.empty())
            return nullptr;
        hid_device* handle = hid_open_path(path.c_str());
        if (handle == nullptr)
            return nullptr;
        return std::make_unique<HidapiDevice>(handle);
    }
};
} // namespace

HidApi& DefaultHidApi()
{
    static HidapiApi api;
    return api;
}

bool QuerySensors(HidDevice& device, SensorQueryReply& reply)
{
    const unsigned char query[9] = {0, 0xF0, 0, 0, 0, 0, 0, 0, 0};
    if (device.write(query, sizeof(query)) != static_cast<int>(sizeof(query)))
        return false;
    // Read into a scratch buffer so that a short or failed read leaves no half-new reply behind.
    unsigned char bytes[sizeof(reply.bytes)] = {};
    if (device.readTimeout(bytes, sizeof(bytes), 100) != static_cast<int>(sizeof(bytes)))
        return false;
    std::memcpy(reply.bytes, bytes, sizeof(bytes));
    return true;
}

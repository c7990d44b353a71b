#include "link/HidApi.h"

#include <hidapi.h>

#include <dlfcn.h>

#include <cstring>
#include <mutex>

namespace {
// hidapi's hidraw back end, loaded when a HID device is first opened: most runs of the programs
// never open one, and loading it (with libudev) at every start costs more than the open.
struct Hidapi
{
    decltype(&hid_init) init = nullptr;
    decltype(&hid_open_path) openPath = nullptr;
    decltype(&hid_write) write = nullptr;
    decltype(&hid_read_timeout) readTimeout = nullptr;
    decltype(&hid_close) close = nullptr;

    // Null when the library cannot be loaded: then no HID device opens.
    static const Hidapi* Loaded()
    {
        static const Hidapi* const loaded = Load();
        return loaded;
    }

private:
    static const Hidapi* Load()
    {
        void* library = dlopen(MVL_HIDAPI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return nullptr;
        static Hidapi api;
        api.init = reinterpret_cast<decltype(&hid_init)>(dlsym(library, "hid_init"));
        api.openPath = reinterpret_cast<decltype(&hid_open_path)>(dlsym(library, "hid_open_path"));
        api.write = reinterpret_cast<decltype(&hid_write)>(dlsym(library, "hid_write"));
        api.readTimeout =
            reinterpret_cast<decltype(&hid_read_timeout)>(dlsym(library, "hid_read_timeout"));
        api.close = reinterpret_cast<decltype(&hid_close)>(dlsym(library, "hid_close"));
        if (!api.init || !api.openPath || !api.write || !api.readTimeout || !api.close ||
            api.init() != 0)
            return nullptr;
        return &api; // the library stays loaded for the life of the process
    }
};

class HidapiDevice : public HidDevice
{
public:
    HidapiDevice(const Hidapi& api, hid_device* handle) : api(api), handle(handle) {}
    ~HidapiDevice() override { api.close(handle); }
    HidapiDevice(const HidapiDevice&) = delete;
    HidapiDevice& operator=(const HidapiDevice&) = delete;

    int write(const unsigned char* data, size_t length) override
    {
        return api.write(handle, data, length);
    }
    int readTimeout(unsigned char* data, size_t length, int milliseconds) override
    {
        return api.readTimeout(handle, data, length, milliseconds);
    }

private:
    const Hidapi& api;
    hid_device* handle;
};

class HidapiApi : public HidApi
{
public:
    std::unique_ptr<HidDevice> open(const std::string& path) override
    {
        if (path.empty())
            return nullptr;
        const Hidapi* api = Hidapi::Loaded();
        if (api == nullptr)
            return nullptr;
        hid_device* handle = api->openPath(path.c_str());
        if (handle == nullptr)
            return nullptr;
        return std::make_unique<HidapiDevice>(*api, handle);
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

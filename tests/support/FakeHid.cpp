/*
 * Plays a HID device from a state object that the test and each opened device share, so a change
 * the test makes takes effect on the next call.
 */
#include "support/FakeHid.h"

#include <cstring>

namespace {
class FakeHidDevice : public HidDevice
{
public:
    // The parameter hides the member and is empty after the move, hence this->state.
    explicit FakeHidDevice(std::shared_ptr<FakeHidState> state) : state(std::move(state))
    {
        ++this->state->openDevices;
    }
    ~FakeHidDevice() override { --state->openDevices; }

    int write(const unsigned char* data, size_t length) override
    {
        if (!state->present)
            return -1;
        // Counts only a nine-byte write that starts with 0 and 0xF0; other writes succeed
        // uncounted.
        if (length == 9 && data[0] == 0 && data[1] == 0xF0)
            ++state->queries;
        return static_cast<int>(length);
    }
    // Returns at once, whatever the timeout. Absence wins over a time-out, and at most the eight
    // reply bytes are copied.
    int readTimeout(unsigned char* data, size_t length, int) override
    {
        if (!state->present)
            return -1;
        if (state->timeOut)
            return 0;
        size_t n = length < sizeof(state->reply) ? length : sizeof(state->reply);
        std::memcpy(data, state->reply, n);
        return static_cast<int>(n);
    }

private:
    std::shared_ptr<FakeHidState> state;
};
} // namespace

// Adding a path again replaces its state, but a device already open keeps the old one.
std::shared_ptr<FakeHidState> FakeHidApi::add(const std::string& path)
{
    auto state = std::make_shared<FakeHidState>();
    devices[path] = state;
    return state;
}

std::unique_ptr<HidDevice> FakeHidApi::open(const std::string& path)
{
    auto it = devices.find(path);
    if (it == devices.end() || !it->second->present)
        return nullptr;
    ++it->second->opens;
    return std::make_unique<FakeHidDevice>(it->second);
}

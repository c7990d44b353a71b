// The controller's side of the programming protocol, without any MIDI transport: bytes of one
// message in, events out. It keeps what a real controller keeps per sensor (output table, filter
// values, routing) as working settings, copies them to permanent settings on the store command,
// and turns raw sensor values into the MIDI messages the controller would send.
#pragma once

#include "model/Sensors.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vctrl {

using Bytes = std::vector<unsigned char>;

constexpr int FILTER_VALUE_MAX = 16383;
// Messages of one sensor's data after its select message: 256 table messages, four filter
// messages, three routing messages and the message type.
constexpr int SENSOR_DATA_MESSAGES = 2 * CURVE_POINTS + 8;

struct SensorSettings
{
    std::array<int, CURVE_POINTS> table{};
    int attack = FILTER_VALUE_MAX;
    int decay = FILTER_VALUE_MAX;
    int channel = 0;
    int cc = 0;
    int ts = 9;
    int message = 0; // 0 Control Change, 1 Aftertouch, 2/3/4 Pitch Bend Up/Down/Both

    // What a controller fresh from the factory holds: a straight table, filters off, the
    // sensor's default routing.
    static SensorSettings Factory(int sensor);
    bool operator==(const SensorSettings& other) const;
    bool operator!=(const SensorSettings& other) const { return !(*this == other); }
};

struct ControllerEvent
{
    enum class Kind
    {
        Upload,   // a sensor's complete data arrived in order; `sensor`, `settings`
        Store,    // store command; `stored` holds the permanent settings of every sensor
        Violation // `reason`
    };
    Kind kind = Kind::Violation;
    int sensor = -1;
    SensorSettings settings;
    std::array<SensorSettings, SENSOR_COUNT> stored;
    std::string reason;
};

// Message-type index of a controller-83 value, or -1 when the value is no message-type code.
int MessageTypeFromCode(int code);

class ControllerState
{
public:
    explicit ControllerState(bool hasBiteSensor);

    bool hasSensor(int sensor) const;
    const SensorSettings& working(int sensor) const { return workingSettings[sensor]; }
    const SensorSettings& permanent(int sensor) const { return permanentSettings[sensor]; }
    // Power-up from saved settings: both working and permanent become `settings`.
    void restore(int sensor, const SensorSettings& settings);

    // One complete MIDI message as the port delivered it.
    std::vector<ControllerEvent> feed(const unsigned char* bytes, size_t length);
    std::vector<ControllerEvent> feed(const Bytes& message)
    {
        return feed(message.data(), message.size());
    }

    // True while a sensor's data has started and not yet ended.
    bool inSensorData() const { return current >= 0; }

private:
    bool biteSensor;
    std::array<SensorSettings, SENSOR_COUNT> workingSettings;
    std::array<SensorSettings, SENSOR_COUNT> permanentSettings;

    int current = -1;           // sensor whose data is arriving, -1 between uploads
    int position = 0;           // messages of the current sensor's data received so far
    bool broken = false;        // a violation was reported in the current data
    bool ignoring = false;      // data of a sensor this controller lacks, dropped silently
    bool strayReported = false; // data outside any sensor's data was reported once already
    int lastIndex = -1;         // table index sent last, -1 before the first

    void select(int sensor, std::vector<ControllerEvent>& events);
    void store(std::vector<ControllerEvent>& events);
    void endMessageType(int message, std::vector<ControllerEvent>& events);
    void dataMessage(unsigned char controller, unsigned char value,
                     std::vector<ControllerEvent>& events);
    void apply(unsigned char controller, unsigned char value, std::vector<ControllerEvent>& events);
    void abandonCurrent(const std::string& because, std::vector<ControllerEvent>& events);
    // Reports a violation inside the current sensor's data, which then no longer counts as an
    // upload; the message still takes its place in the sequence.
    void rejectInData(const std::string& reason, std::vector<ControllerEvent>& events);
};

// The bite sensor exists on firmware 3 and later of the hardware models 0x17 and 0x18, which the
// controller's name tells: "Breath Controller <major>.<minor>-<build, hex>", model = build >> 24.
bool NameHasBiteSensor(const std::string& name);

// The message a sensor sends for `value` (0..127, 0..128 for Pitch Bend Down) under its routing.
// Pitch bend values are chosen so that the reading formulas of the utility give back exactly
// `value`. Empty when the value cannot be sent with that message type.
Bytes EncodeReadingValue(int message, int channel, int cc, int value);
// A raw sensor value 0..127 through the sensor's output table and routing. Empty when `raw` is
// out of range.
Bytes EncodeReading(const SensorSettings& settings, int raw);

} // namespace vctrl

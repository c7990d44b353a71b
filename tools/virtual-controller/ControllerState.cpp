/*
 * Follows the programming protocol as a state machine fed one message at a time, and encodes
 * sensor readings in the other direction. A select opens a sensor's data, the data messages write
 * straight into its working settings, and a message-type code closes it; the store command copies
 * the working settings to the permanent ones. Departures from the expected sequence come back as
 * Violation events while usable values are still applied. The position in the sequence lives in
 * the object between calls, so messages must be fed in the order they arrived.
 */
#include "ControllerState.h"

#include <cstdio>

namespace vctrl {

namespace {

constexpr unsigned char STATUS_CC_CHANNEL_1 = 0xB0;
constexpr unsigned char CTRL_INDEX = 0x10;
constexpr unsigned char CTRL_VALUE = 0x30;
// Each 14-bit filter value travels as two 7-bit halves. The controller of the low half is that of
// the high half plus 0x20, as is usual in MIDI.
constexpr unsigned char CTRL_ATTACK_HIGH = 0x11;
constexpr unsigned char CTRL_ATTACK_LOW = 0x31;
constexpr unsigned char CTRL_DECAY_HIGH = 0x12;
constexpr unsigned char CTRL_DECAY_LOW = 0x32;
constexpr unsigned char CTRL_CHANNEL = 0x50;
constexpr unsigned char CTRL_CC = 0x51;
constexpr unsigned char CTRL_TS = 0x52;
// One controller carries store, sensor select and message type; feed tells them apart by value
// alone, so these codes must stay distinct from those in MessageTypeFromCode.
constexpr unsigned char CTRL_COMMAND = 0x53;
constexpr unsigned char COMMAND_STORE = 1;
constexpr unsigned char COMMAND_SELECT_BREATH = 4;
constexpr unsigned char COMMAND_SELECT_BITE = 5;

constexpr auto SENSOR_NAMES = SensorTable<const char*>("breath", "bite");
static_assert(PerSensor<decltype(SENSOR_NAMES)>, "SENSOR_NAMES: one name per sensor");

std::string Hex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

std::string DescribeBytes(const unsigned char* bytes, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        if (i)
            out += ' ';
        out += Hex(bytes[i]);
    }
    return out;
}

// `sensor` indexes the name table unchecked, so it must be a valid sensor index and not the -1
// that `current` holds between uploads.
std::string SensorLabel(int sensor)
{
    return "sensor " + std::to_string(sensor) + " (" + SENSOR_NAMES[sensor] + ")";
}

// The controller expected at a position of a sensor's data, and for table indices the value.
struct Expected
{
    unsigned char controller;
    int value; // -1: any
};

// Positions count from 0 after the select. Position 6 expects index 3 and position 7 any value for
// it; 256 is the high half of attack and 263 the closing command. Later positions are held at the
// last entry so that the lookup stays inside `tail`.
Expected ExpectedAt(int position)
{
    if (position < 2 * CURVE_POINTS)
        return position % 2 == 0 ? Expected{CTRL_INDEX, position / 2} : Expected{CTRL_VALUE, -1};
    static const unsigned char tail[] = {CTRL_ATTACK_HIGH, CTRL_ATTACK_LOW, CTRL_DECAY_HIGH,
                                         CTRL_DECAY_LOW,   CTRL_CHANNEL,    CTRL_CC,
                                         CTRL_TS,          CTRL_COMMAND};
    int k = position - 2 * CURVE_POINTS;
    if (k >= static_cast<int>(sizeof tail))
        k = sizeof tail - 1;
    return Expected{tail[k], -1};
}

// CTRL_COMMAND is left out because feed handles it before asking.
bool IsDataController(unsigned char controller)
{
    switch (controller) {
    case CTRL_INDEX:
    case CTRL_VALUE:
    case CTRL_ATTACK_HIGH:
    case CTRL_ATTACK_LOW:
    case CTRL_DECAY_HIGH:
    case CTRL_DECAY_LOW:
    case CTRL_CHANNEL:
    case CTRL_CC:
    case CTRL_TS:
        return true;
    default:
        return false;
    }
}

ControllerEvent Violation(std::string reason)
{
    ControllerEvent event;
    event.kind = ControllerEvent::Kind::Violation;
    event.reason = std::move(reason);
    return event;
}

} // namespace

SensorSettings SensorSettings::Factory(int sensor)
{
    SensorSettings s;
    for (int i = 0; i < CURVE_POINTS; ++i)
        s.table[i] = i;
    s.attack = FILTER_VALUE_MAX;
    s.decay = FILTER_VALUE_MAX;
    s.channel = DEFAULT_MIDI_CHANNEL;
    s.cc = DEFAULT_MIDI_CC[sensor];
    s.ts = DEFAULT_MIDI_TS;
    s.message = DEFAULT_MIDI_MESSAGE;
    return s;
}

bool SensorSettings::operator==(const SensorSettings& other) const
{
    return table == other.table && attack == other.attack && decay == other.decay &&
           channel == other.channel && cc == other.cc && ts == other.ts && message == other.message;
}

// Failure is -1 because 0 is itself a valid message type, Control Change; feed therefore tests for
// >= 0.
int MessageTypeFromCode(int code)
{
    switch (code) {
    case 0x0B:
        return MSG_CONTROL_CHANGE;
    case 0x0D:
        return MSG_AFTERTOUCH;
    case 0x0E:
        return MSG_PITCH_BEND_UP;
    case 0x2E:
        return MSG_PITCH_BEND_DOWN;
    case 0x3E:
        return MSG_PITCH_BEND_BOTH;
    default:
        return -1;
    }
}

// An absent bite sensor gets factory settings too, so both arrays hold usable values for every
// sensor index.
ControllerState::ControllerState(bool hasBiteSensor) : biteSensor(hasBiteSensor)
{
    for (int s = 0; s < SENSOR_COUNT; ++s)
        workingSettings[s] = permanentSettings[s] = SensorSettings::Factory(s);
}

bool ControllerState::hasSensor(int sensor) const
{
    return sensor == 0 || (sensor == 1 && biteSensor);
}

void ControllerState::restore(int sensor, const SensorSettings& settings)
{
    workingSettings[sensor] = permanentSettings[sensor] = settings;
}

std::vector<ControllerEvent> ControllerState::feed(const unsigned char* bytes, size_t length)
{
    std::vector<ControllerEvent> events;
    // The length is tested first so that bytes[0] is not read from an empty message. A message
    // rejected here leaves an upload in progress untouched: it takes no position and does not mark
    // the data broken.
    if (length != 3 || bytes[0] != STATUS_CC_CHANNEL_1) {
        events.push_back(Violation("not a Control Change on channel 1: " +
                                   (length ? DescribeBytes(bytes, length) : "empty message")));
        return events;
    }
    unsigned char controller = bytes[1];
    unsigned char value = bytes[2];
    // Everything past this point relies on both bytes being 0..127: apply uses the value as a
    // table index and as a 7-bit half. Unlike the rejection above, this one uses up a position in
    // the current data.
    if (controller > 0x7F || value > 0x7F) {
        rejectInData("data byte out of range 0..127: " + DescribeBytes(bytes, length), events);
        return events;
    }
    if (controller == CTRL_COMMAND) {
        int message = MessageTypeFromCode(value);
        // Values 4 and 5 become sensors 0 and 1 by subtracting COMMAND_SELECT_BREATH.
        if (value == COMMAND_STORE)
            store(events);
        else if (value == COMMAND_SELECT_BREATH || value == COMMAND_SELECT_BITE)
            select(value - COMMAND_SELECT_BREATH, events);
        else if (message >= 0)
            endMessageType(message, events);
        else
            rejectInData("controller 0x53 value " + Hex(value) +
                             " is no store, sensor select or message-type code",
                         events);
        return events;
    }
    if (!IsDataController(controller)) {
        events.push_back(Violation("controller " + Hex(controller) +
                                   " is not part of the programming protocol"));
        return events;
    }
    dataMessage(controller, value, events);
    return events;
}

// Only `current` is cleared; the next select resets the other progress fields. Values already
// applied stay in the working settings.
void ControllerState::abandonCurrent(const std::string& because,
                                     std::vector<ControllerEvent>& events)
{
    // Data with a violation is known to be broken; one report is enough.
    if (!broken)
        events.push_back(Violation(
            SensorLabel(current) + " data incomplete: " + std::to_string(position) + " of " +
            std::to_string(SENSOR_DATA_MESSAGES) + " messages before " + because));
    current = -1;
}

void ControllerState::rejectInData(const std::string& reason, std::vector<ControllerEvent>& events)
{
    events.push_back(Violation(reason));
    // Between uploads there is no sequence to spoil, so the violation is only reported.
    if (current >= 0) {
        broken = true;
        ++position;
    }
}

void ControllerState::select(int sensor, std::vector<ControllerEvent>& events)
{
    // This must come before `current` changes, since the report names the old sensor and its
    // position.
    if (current >= 0)
        abandonCurrent("the select of sensor " + std::to_string(sensor), events);
    ignoring = false;
    strayReported = false;
    // `current` stays -1 for an absent sensor, and `ignoring` makes the messages that follow pass
    // without further reports.
    if (!hasSensor(sensor)) {
        events.push_back(Violation("select of " + SensorLabel(sensor) +
                                   ", which this controller does not have"));
        ignoring = true;
        return;
    }
    current = sensor;
    position = 0;
    broken = false;
    // Without this reset, a value arriving before any index would overwrite the entry last
    // addressed in the previous upload.
    lastIndex = -1;
}

void ControllerState::store(std::vector<ControllerEvent>& events)
{
    if (current >= 0)
        abandonCurrent("the store command", events);
    ignoring = false;
    strayReported = false;
    // All sensors are copied, including whatever an interrupted upload had already written to the
    // working settings.
    permanentSettings = workingSettings;
    ControllerEvent event;
    event.kind = ControllerEvent::Kind::Store;
    event.stored = permanentSettings;
    events.push_back(event);
}

void ControllerState::endMessageType(int message, std::vector<ControllerEvent>& events)
{
    if (current < 0) {
        if (ignoring) {
            ignoring = false; // end of an absent sensor's data, already reported at its select
            return;
        }
        events.push_back(Violation("message type outside a sensor's data (no sensor select)"));
        return;
    }
    // `position` does not yet count this message, so complete data stands at 263: 256 table, 4
    // filter and 3 routing messages.
    if (!broken && position != SENSOR_DATA_MESSAGES - 1) {
        events.push_back(Violation(SensorLabel(current) + " message type after " +
                                   std::to_string(position) + " of " +
                                   std::to_string(SENSOR_DATA_MESSAGES - 1) + " data messages"));
        broken = true;
    }
    // Like the hardware, apply what arrived even when the data was broken; only a clean
    // upload is reported as one.
    workingSettings[current].message = message;
    if (!broken) {
        ControllerEvent event;
        event.kind = ControllerEvent::Kind::Upload;
        event.sensor = current;
        event.settings = workingSettings[current];
        events.push_back(event);
    }
    current = -1;
}

void ControllerState::dataMessage(unsigned char controller, unsigned char value,
                                  std::vector<ControllerEvent>& events)
{
    if (current < 0) {
        if (ignoring)
            return;
        // One report covers a whole run of stray data; the next select or store allows a new one.
        if (!strayReported)
            events.push_back(Violation("controller " + Hex(controller) +
                                       " outside a sensor's data (no sensor select)"));
        strayReported = true;
        return;
    }
    // Order is checked only up to the first violation, because one lost message shifts all later
    // ones. If the value for index 2 is lost, index 3 arrives at position 5, where a value is
    // expected, and everything after it would mismatch as well.
    if (!broken) {
        Expected expected = ExpectedAt(position);
        if (controller != expected.controller || (expected.value >= 0 && value != expected.value)) {
            std::string want = "controller " + Hex(expected.controller);
            if (expected.value >= 0)
                want += " value " + std::to_string(expected.value);
            events.push_back(Violation(SensorLabel(current) + " message " +
                                       std::to_string(position + 1) + " out of order: expected " +
                                       want + ", got controller " + Hex(controller) + " value " +
                                       std::to_string(value)));
            broken = true;
        }
    }
    apply(controller, value, events);
    ++position;
}

void ControllerState::apply(unsigned char controller, unsigned char value,
                            std::vector<ControllerEvent>& events)
{
    SensorSettings& s = workingSettings[current];
    switch (controller) {
    case CTRL_INDEX:
        lastIndex = value;
        break;
    // A value with no index before it has no place in the table and is dropped.
    case CTRL_VALUE:
        if (lastIndex >= 0)
            s.table[lastIndex] = value;
        break;
    // Each half replaces its own 7 bits and keeps the others, so either may come first. From
    // 16383, a high half of 7 gives 7 * 128 + 127 = 1023, and a low half of 104 then gives 896 +
    // 104 = 1000.
    case CTRL_ATTACK_HIGH:
        s.attack = (value << 7) | (s.attack & 0x7F);
        break;
    case CTRL_ATTACK_LOW:
        s.attack = (s.attack & ~0x7F) | value;
        break;
    case CTRL_DECAY_HIGH:
        s.decay = (value << 7) | (s.decay & 0x7F);
        break;
    case CTRL_DECAY_LOW:
        s.decay = (s.decay & ~0x7F) | value;
        break;
    case CTRL_CHANNEL:
        // The previous channel is kept. `broken` is set directly rather than through rejectInData
        // because dataMessage advances `position` after this call, and the message would otherwise
        // count twice.
        if (value >= MIDI_CHANNEL_COUNT) {
            events.push_back(Violation(SensorLabel(current) + " channel " + std::to_string(value) +
                                       " out of range 0..15"));
            broken = true;
        } else
            s.channel = value;
        break;
    case CTRL_CC:
        s.cc = value;
        break;
    case CTRL_TS:
        s.ts = value;
        break;
    default:
        break;
    }
}

bool NameHasBiteSensor(const std::string& name)
{
    int major = 0;
    int minor = 0;
    unsigned build = 0;
    // All three fields must parse; the minor number is read only to reach the build. A build of
    // 17000005 gives model 0x17.
    if (std::sscanf(name.c_str(), "Breath Controller %d.%d-%x", &major, &minor, &build) != 3)
        return false;
    unsigned model = (build >> 24) & 0xFFu;
    return major > 2 && (model == 0x17 || model == 0x18);
}

Bytes EncodeReadingValue(int message, int channel, int cc, int value)
{
    // The channel is ORed into the low four bits of the status byte, so 16 or more would change
    // the message type.
    if (channel < 0 || channel >= MIDI_CHANNEL_COUNT || value < 0)
        return {};
    auto ch = static_cast<unsigned char>(channel);
    auto v = static_cast<unsigned char>(value);
    switch (message) {
    case MSG_CONTROL_CHANGE:
        if (value > 127 || cc < 0 || cc > 127)
            return {};
        return {static_cast<unsigned char>(0xB0 | ch), static_cast<unsigned char>(cc), v};
    case MSG_AFTERTOUCH:
        if (value > 127)
            return {};
        return {static_cast<unsigned char>(0xD0 | ch), v};
    case MSG_PITCH_BEND_UP: {
        // Bend 8192 + 64 * value: the upper half of the range; reading = 2*msb - 128 + (lsb>>6).
        if (value > 127)
            return {};
        // For 93, msb is 64 + 46 = 110 and lsb 0x40: bend 110 * 128 + 64 = 14144, and the reading
        // is 220 - 128 + 1 = 93. Pitch bend messages carry the lsb first.
        auto msb = static_cast<unsigned char>(64 + value / 2);
        auto lsb = static_cast<unsigned char>((value & 1) ? 0x40 : 0x00);
        return {static_cast<unsigned char>(0xE0 | ch), lsb, msb};
    }
    case MSG_PITCH_BEND_DOWN: {
        // Bend 8192 - 64 * value, down to 0 for 128; reading = 128 - 2*msb - (lsb>>6).
        if (value > 128)
            return {};
        // For 93, d is 35, so msb is 17 and lsb 0x40: the reading is 128 - 34 - 1 = 93. A value of
        // 0 gives msb 64, the centre.
        int d = 128 - value;
        auto msb = static_cast<unsigned char>(d >> 1);
        auto lsb = static_cast<unsigned char>((d & 1) ? 0x40 : 0x00);
        return {static_cast<unsigned char>(0xE0 | ch), lsb, msb};
    }
    case MSG_PITCH_BEND_BOTH:
        // The whole range, centre at 64; reading = msb.
        if (value > 127)
            return {};
        return {static_cast<unsigned char>(0xE0 | ch), 0x00, v};
    default:
        return {};
    }
}

// The table output, not `raw`, is what gets encoded, so the result is also empty when that output
// or the routing does not fit the message type. Attack, decay and ts play no part here.
Bytes EncodeReading(const SensorSettings& settings, int raw)
{
    if (raw < 0 || raw >= CURVE_POINTS)
        return {};
    return EncodeReadingValue(settings.message, settings.channel, settings.cc, settings.table[raw]);
}

} // namespace vctrl

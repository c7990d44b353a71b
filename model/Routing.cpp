/*
 * Decides whether two sensors' routings collide, words the refusals, and decides when a firmware
 * notice applies. The functions hold no state: callers pass routings, message types or a device
 * name and get a verdict or a text back. Both refusal texts describe routings through
 * DescribeRouting, so they word a routing alike. Sensor 1 is the second entry of the per-sensor
 * tables, and any other index is treated as sensor 0.
 */
#include "model/Routing.h"

#include "model/FirmwareVersion.h"
#include "model/ResponseCurve.h"

#include "model/CoreConfig.h"

#include <string>

// Both sensors are taken as present; the caller has to leave out a missing one. The CC numbers
// count only when both send Control Change, so a leftover equal number under another message type
// is no conflict.
bool RoutingConflicts(const Routing& breath, const Routing& bite)
{
    if (breath.channel != bite.channel)
        return false;
    if (IsPitchBend(breath.message) && IsPitchBend(bite.message))
        return true;
    if (breath.message == MSG_AFTERTOUCH && bite.message == MSG_AFTERTOUCH)
        return true;
    return breath.message == MSG_CONTROL_CHANGE && bite.message == MSG_CONTROL_CHANGE &&
           breath.cc == bite.cc;
}

// `sensor` is the one whose change was refused and `other` the routing of the opposite sensor.
// Swapping them would still give a fluent sentence, but a false one.
std::string RoutingFailureMessage(RoutingField field, int sensor, const Routing& other)
{
    std::string message = "Failed changing MIDI ";
    switch (field) {
    case RoutingField::Cc:
        message += "CC for ";
        break;
    case RoutingField::Message:
        message += "Message for ";
        break;
    case RoutingField::Channel:
        message += "Channel for ";
        break;
    }
    message += SENSOR_WORDS[sensor == 1 ? 1 : 0];
    message += " sensor. No two sensors must be set to the same combination of MIDI Channel, "
               "Message or CCs";
    // Which sensor is in the way, and with what.
    message += std::string(". The ") + SENSOR_WORDS[sensor == 1 ? 0 : 1] + " sensor is set to " +
               DescribeRouting(other);
    return message;
}

// Channels are stored from 0 and shown from 1, so channel 0 reads "MIDI Channel 1". A message type
// out of range borrows the first name rather than reading past the table.
std::string DescribeRouting(const Routing& routing)
{
    std::string text =
        "MIDI Channel " + std::to_string(routing.channel + 1) + ", " +
        MESSAGE_TYPE_NAMES[routing.message >= 0 && routing.message < MESSAGE_TYPE_COUNT
                               ? routing.message
                               : 0];
    if (routing.message == MSG_CONTROL_CHANGE)
        text += ", MIDI CC " + std::to_string(routing.cc);
    return text;
}

std::string RoutingClashMessage(const Routing& breath, const Routing& bite)
{
    return std::string("The ") + SENSOR_WORDS[0] + " and " + SENSOR_WORDS[1] +
           " sensors clash. No two sensors must be set to the same combination of MIDI "
           "Channel, Message or CCs. The " +
           SENSOR_WORDS[0] + " sensor is set to " + DescribeRouting(breath) + ", the " +
           SENSOR_WORDS[1] + " sensor to " + DescribeRouting(bite);
}

namespace {

struct NamedController
{
    int number;
    // One-digit numbers get four blanks and two-digit ones two, which roughly lines up the names
    // in the list.
    const char* text; // follows the number, leading blanks included
};

// The controller numbers the MIDI standard names, as the CC box lists them.
const NamedController NAMED_CONTROLLERS[] = {
    {0, "    [Bank Select]"},
    {1, "    [Modulation Wheel]"},
    {2, "    [Breath Controller]"},
    {3, "    [Foot Controller]"},
    {5, "    [Portamento Time]"},
    {7, "    [Channel Volume]"},
    {8, "    [Balance]"},
    {10, "  [Pan]"},
    {11, "  [Expression]"},
    {12, "  [Effect Control 1]"},
    {13, "  [Effect Control 2]"},
    {16, "  [General Purpose 1]"},
    {17, "  [General Purpose 2]"},
    {18, "  [General Purpose 3]"},
    {19, "  [General Purpose 4]"},
    {64, "  [Sustain On/Off]"},
    {65, "  [Portamento On/Off]"},
    {66, "  [Sostenuto On/Off]"},
    {67, "  [Soft On/Off]"},
    {68, "  [Legato On/Off]"},
    {69, "  [Hold 2 On/Off]"},
    {70, "  [Sound Controller 1]"},
    {71, "  [Sound Controller 2]"},
    {72, "  [Sound Controller 3]"},
    {73, "  [Sound Controller 4]"},
    {74, "  [Sound Controller 5]"},
    {75, "  [Sound Controller 6]"},
    {76, "  [Sound Controller 7]"},
    {77, "  [Sound Controller 8]"},
    {78, "  [Sound Controller 9]"},
    {79, "  [Sound Controller 10]"},
    {80, "  [General Purpose 5]"},
    {81, "  [General Purpose 6]"},
    {82, "  [General Purpose 7]"},
    {83, "  [General Purpose 8]"},
    {84, "  [Portamento Control]"},
    {91, "  [Effects 1 Depth]"},
    {92, "  [Effects 2 Depth]"},
    {93, "  [Effects 3 Depth]"},
    {94, "  [Effects 4 Depth]"},
    {95, "  [Effects 5 Depth]"},
};

// Begins with a blank because it continues the notice's sentence, and ends with one because the
// support address follows directly.
const char* const FIRMWARE_UPDATE_TAIL =
    " and either your breath controller has an earlier version, or it was impossible to "
    "determine the version. If required it is possible to update your breath controller "
    "firmware. To do so please contact ";

} // namespace

std::string MidiCcItemText(int n)
{
    // std::to_string of an int uses no locale.
    std::string text = std::to_string(n);
    for (const NamedController& named : NAMED_CONTROLLERS) {
        if (named.number == n) {
            text += named.text;
            break;
        }
    }
    return text;
}

// `digit` must be 0..9, and `typed` is rewritten to the digits that still count. "0" then 7
// becomes "7"; "12" then 8 makes 128, which is too large, so the new number starts at "8".
int TypeControllerDigit(std::string& typed, int digit)
{
    typed += char('0' + digit);
    // Leading zeros add nothing; at most three digits are worth keeping.
    const size_t first = typed.find_first_not_of('0');
    typed = first == std::string::npos ? "0" : typed.substr(first);
    // The length is tested first, so std::stoi gets at most three digits and cannot overflow.
    if (typed.size() > 3 || std::stoi(typed) >= MIDI_CC_COUNT)
        typed = std::string(1, char('0' + digit));
    return std::stoi(typed);
}

std::string FirmwareNoticeText(FirmwareNotice notice)
{
    std::string text;
    switch (notice) {
    case FirmwareNotice::AftertouchAndPitchBend:
        text = "IMPORTANT: Aftertouch and Pitch Bend require firmware version 2.0 or later";
        break;
    case FirmwareNotice::PitchBendDownAndBoth:
        text = "IMPORTANT: Pitch Bend Down and Both require firmware version 3.0 or later";
        break;
    case FirmwareNotice::Filters:
        text = "IMPORTANT: Attack and Decay Filters require firmware version 3.0 or later";
        break;
    }
    return text + FIRMWARE_UPDATE_TAIL + MVL_SUPPORT_EMAIL;
}

// Each field is repaired by itself, so one bad value does not cost the others. A CC of 200 becomes
// the sensor's default, not the nearest limit, and the CC is checked even when the message type
// does not use it.
Routing SanitizedRouting(Routing routing, int sensor)
{
    if (routing.channel < 0 || routing.channel >= MIDI_CHANNEL_COUNT)
        routing.channel = DEFAULT_MIDI_CHANNEL;
    if (routing.message < 0 || routing.message >= MESSAGE_TYPE_COUNT)
        routing.message = DEFAULT_MIDI_MESSAGE;
    if (routing.cc < 0 || routing.cc >= MIDI_CC_COUNT)
        routing.cc = DEFAULT_MIDI_CC[sensor == 1 ? 1 : 0];
    return routing;
}

bool FirmwareGateTriggered(FirmwareNotice notice, int breathMessage, int breathAttack,
                           int breathDecay)
{
    switch (notice) {
    case FirmwareNotice::AftertouchAndPitchBend:
        return breathMessage == MSG_AFTERTOUCH || breathMessage == MSG_PITCH_BEND_UP;
    case FirmwareNotice::PitchBendDownAndBoth:
        // Relies on the order of the message constants: any type numbered above MSG_PITCH_BEND_UP
        // triggers this gate, so a new type added after it would too.
        return breathMessage > MSG_PITCH_BEND_UP;
    case FirmwareNotice::Filters:
        // These are filter values as FilterValue gives them, not slider positions. Position 0
        // gives FILTER_OFF, but a bare 0 passed here would count as a filter in use.
        return breathAttack != FILTER_OFF || breathDecay != FILTER_OFF;
    }
    return false;
}

bool FirmwareTooOld(FirmwareNotice notice, const std::string& deviceName)
{
    const unsigned required = notice == FirmwareNotice::AftertouchAndPitchBend ? 2 : 3;
    return !ParseFirmwareVersion(deviceName).atLeast(required);
}

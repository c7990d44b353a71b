// The routing rule (no two present sensors may send the same thing), the texts of the routing
// boxes and the firmware notices.
#pragma once

#include "model/Sensors.h"

#include <string>

// True when two present sensors would send on the same MIDI stream: same channel and either both
// pitch bends (any variant), both aftertouch, or both Control Change with the same number.
bool RoutingConflicts(const Routing& breath, const Routing& bite);

// Which routing box a change came from, for the refusal message.
enum class RoutingField
{
    Cc,
    Message,
    Channel
};

// "Failed changing MIDI CC for Bite sensor. No two sensors must ..." and its variants, followed
// by what the other sensor is set to (". The Breath sensor is set to MIDI Channel 1, Control
// Change, MIDI CC 2").
std::string RoutingFailureMessage(RoutingField field, int sensor, const Routing& other);
// A sensor's routing in those words: "MIDI Channel 1, Control Change, MIDI CC 2".
std::string DescribeRouting(const Routing& routing);
// Two routings that conflict, for a whole set refused at once (a preset sent from a terminal):
// "The Breath and Bite sensors clash. No two sensors must be set to the same combination of MIDI
// Channel, Message or CCs. The Breath sensor is set to MIDI Channel 1, Control Change, MIDI CC 2,
// the Bite sensor to MIDI Channel 1, Control Change, MIDI CC 2".
std::string RoutingClashMessage(const Routing& breath, const Routing& bite);

// Judges a change of one routing value before it is made: the routing boxes ask it.
class RoutingJudge
{
public:
    virtual ~RoutingJudge() = default;
    virtual bool AcceptRouting(int sensor, RoutingField field, int value) = 0;
};

// Item n of the MIDI CC box: the number and, for the named controllers, its name.
std::string MidiCcItemText(int n);

// Digits typed on the MIDI CC box choose the controller of that number: `typed` holds the
// digits typed so far (the caller clears it after a pause), `digit` the new one. "1", "2", "7"
// give 1, 12, 127; a digit that would lead past 127 begins a new number ("12", "8" gives 8).
int TypeControllerDigit(std::string& typed, int digit);

// One-time notices for features that need newer controller firmware.
enum class FirmwareNotice
{
    AftertouchAndPitchBend, // gate A, firmware 2.0
    PitchBendDownAndBoth,   // gate B, firmware 3.0
    Filters,                // attack and decay filters, firmware 3.0
};
std::string FirmwareNoticeText(FirmwareNotice notice);

// Whether the breath sensor's settings use what the notice is about (its gate). The gates look
// at the breath sensor only: its message type, and its attack and decay filter values.
bool FirmwareGateTriggered(FirmwareNotice notice, int breathMessage, int breathAttack,
                           int breathDecay);
// Whether the controller of this name is too old for what the notice is about (an unreadable
// version counts as too old).
bool FirmwareTooOld(FirmwareNotice notice, const std::string& deviceName);

// Clamps routing values read from outside (configuration store) into their ranges; a value out
// of range takes the sensor's default.
Routing SanitizedRouting(Routing routing, int sensor);

// Reading what the controller sends: which sensor a MIDI message belongs to and its value, and
// where on a sensor's output table a value lies.
#pragma once

#include "model/Sensors.h"

#include <cstddef>
#include <string>

// The parts of a sensor's routing the monitor needs, packed so that the MIDI thread can read them
// from one atomic word.
struct MonitorRouting
{
    int channel = 0;
    int message = 0;
    int cc = 0;

    unsigned pack() const;
    static MonitorRouting unpack(unsigned word);
};

struct MonitorReading
{
    int sensor = -1; // -1: the message is not a reading of any sensor
    int value = 0;
};

// Classifies one complete MIDI message against both sensors' routing, sensor 0 first.
// Negative readings (a bend in the other direction) count as no reading.
MonitorReading ClassifyMidiInput(const unsigned char* bytes, size_t length,
                                 const MonitorRouting routing[SENSOR_COUNT]);

// Where a reading lies on the curve: the marker sits at `point` plus `fraction` of the way to
// the next point, and hides after `hideAfterMs`.
struct MarkerLocation
{
    int point = 0;
    float fraction = 0.0f;
    int hideAfterMs = 400;
};
MarkerLocation LocateReading(const int table[CURVE_POINTS], unsigned value);

// A message of a kind readings come as (Control Change, channel pressure, pitch bend) that matches
// no sensor's routing: the controller holds other settings than these.
bool IsForeignReading(const unsigned char* bytes, size_t length,
                      const MonitorRouting routing[SENSOR_COUNT]);
// Such a message in words: "Control Change 2 on channel 1", "Aftertouch on channel 3", "Pitch Bend
// on channel 1"; empty for other messages.
std::string DescribeReadingMessage(const unsigned char* bytes, size_t length);

// The controller programming protocol: Control Change messages on channel 1.
#pragma once

#include "model/Sensors.h"

#include <vector>

using MidiMessage = std::vector<unsigned char>;

// Controller numbers of the protocol.
enum WireController : unsigned char
{
    WIRE_INDEX = 0x10,
    WIRE_VALUE = 0x30,
    WIRE_ATTACK_HIGH = 0x11,
    WIRE_ATTACK_LOW = 0x31,
    WIRE_DECAY_HIGH = 0x12,
    WIRE_DECAY_LOW = 0x32,
    WIRE_CHANNEL = 0x50,
    WIRE_CC = 0x51,
    WIRE_TS = 0x52,
    WIRE_COMMAND = 0x53, // sensor select, message type, or store
};
constexpr unsigned char WIRE_STATUS = 0xB0;
constexpr unsigned char WIRE_STORE = 1;
constexpr unsigned char WIRE_SELECT_BASE = 4; // + sensor
constexpr int SENSOR_UPLOAD_MESSAGES = 265;

// Everything the controller receives for one sensor.
struct SensorUpload
{
    int sensor = 0;
    int table[CURVE_POINTS] = {};
    int attack = 0;
    int decay = 0;
    Routing routing;
};

// Code of a message type on the wire (0x0B, 0x0D, 0x0E, 0x2E, 0x3E; any other value 0x0B).
unsigned char MessageTypeCode(int message);

// The 265 messages of one sensor, in order.
std::vector<MidiMessage> EncodeSensorUpload(const SensorUpload& upload);
MidiMessage StoreCommand();

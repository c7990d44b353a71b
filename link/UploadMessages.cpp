/*
 * Turns slider positions and routings into the list of messages for the controller, in two steps:
 * SensorUploadFor computes what one sensor needs, and EncodeUpload turns the present sensors'
 * results into messages. UploadMessagesFor chains the two. Nothing is sent here, and the list does
 * not include StoreCommand.
 */
#include "link/UploadMessages.h"

#include "model/ResponseCurve.h"

SensorUpload SensorUploadFor(int sensor, const int settings[SETTING_COUNT], const Routing& routing)
{
    SensorUpload upload;
    upload.sensor = sensor;
    const ResponseCurve curve = ComputeResponseCurve(
        settings[SETTING_BENDING], settings[SETTING_SYMMETRY], settings[SETTING_SENSOR_MIN],
        settings[SETTING_SENSOR_MAX], settings[SETTING_MIDI_MIN], settings[SETTING_MIDI_MAX]);
    FillOutputTable(curve, upload.table);
    upload.attack = FilterValue(settings[SETTING_ATTACK_FILTER]);
    upload.decay = FilterValue(settings[SETTING_DECAY_FILTER]);
    upload.routing = routing;
    return upload;
}

std::vector<MidiMessage> EncodeUpload(const SensorUpload uploads[SENSOR_COUNT],
                                      const bool present[SENSOR_COUNT])
{
    // Built whole before anything is sent: a retry then resends all of it from the start.
    std::vector<MidiMessage> messages;
    // Counting down puts the highest sensor index first. An absent sensor adds nothing: two
    // present ones give 2 x 265 = 530 messages, none gives an empty list.
    for (int s = SENSOR_COUNT - 1; s >= 0; --s) {
        if (!present[s])
            continue;
        const auto sensorMessages = EncodeSensorUpload(uploads[s]);
        messages.insert(messages.end(), sensorMessages.begin(), sensorMessages.end());
    }
    return messages;
}

std::vector<MidiMessage> UploadMessagesFor(const int settings[SENSOR_COUNT][SETTING_COUNT],
                                           const Routing routing[SENSOR_COUNT],
                                           const bool present[SENSOR_COUNT])
{
    // Absent sensors are computed too and dropped only in EncodeUpload, so settings and routing
    // must hold values for every sensor.
    SensorUpload uploads[SENSOR_COUNT];
    for (int s = 0; s < SENSOR_COUNT; ++s)
        uploads[s] = SensorUploadFor(s, settings[s], routing[s]);
    return EncodeUpload(uploads, present);
}

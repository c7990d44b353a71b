// The virtual controller's protocol state machine, fed with the program's own encoder output and
// with broken variants of it, and its readings checked against the program's reading classifier.
#include "ControllerState.h"

#include "link/MonitorInput.h"
#include "link/WireFormat.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vctrl;

namespace {

using Kind = ControllerEvent::Kind;

// Builds a complete upload that the tests then alter or cut. Table and controller number depend on
// the sensor, so data credited to the wrong sensor fails a comparison with Expected().
SensorUpload MakeUpload(int sensor, int message)
{
    SensorUpload upload;
    upload.sensor = sensor;
    // For sensor 1 the difference from i is 6i + 13, which is odd and so not a multiple of 128.
    // The truncation test relies on this to tell an entry that arrived from one still at its start
    // value i.
    for (int i = 0; i < CURVE_POINTS; ++i)
        upload.table[i] = (i * 7 + sensor * 13) % 128; // every entry differs from the factory one
    upload.attack = 492;
    upload.decay = FILTER_VALUE_MAX;
    // Channels count from 0, so 15 is the last of the sixteen; a Control Change on it has the
    // status byte 0xBF.
    upload.routing.channel = 15;
    upload.routing.cc = 7 + sensor;
    upload.routing.message = message;
    upload.routing.ts = 9;
    return upload;
}

// Turns what was sent into what the controller should hold afterwards. Events and state are
// compared with it as a whole, so a setting added to the upload has to be copied here too.
SensorSettings Expected(const SensorUpload& upload)
{
    SensorSettings s;
    std::copy(std::begin(upload.table), std::end(upload.table), s.table.begin());
    s.attack = upload.attack;
    s.decay = upload.decay;
    s.channel = upload.routing.channel;
    s.cc = upload.routing.cc;
    s.ts = upload.routing.ts;
    s.message = upload.routing.message;
    return s;
}

// Passes the messages one at a time and joins the events in order of arrival. The state lives on
// after the call, so a test can send part of a sequence here and the rest with feed() or a second
// call.
std::vector<ControllerEvent> FeedAll(ControllerState& state, const std::vector<MidiMessage>& list)
{
    std::vector<ControllerEvent> events;
    for (const MidiMessage& m : list)
        for (ControllerEvent& e : state.feed(m))
            events.push_back(std::move(e));
    return events;
}

// Keeps the order of arrival, so the first element is the first event of that kind.
std::vector<ControllerEvent> OfKind(const std::vector<ControllerEvent>& events, Kind kind)
{
    std::vector<ControllerEvent> out;
    std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                 [kind](const ControllerEvent& e) { return e.kind == kind; });
    return out;
}

// Joins the reasons of the violations, one per line, as failure text for the assertions. It is
// empty when nothing was violated.
std::string Reasons(const std::vector<ControllerEvent>& events)
{
    std::string text;
    for (const auto& e : OfKind(events, Kind::Violation))
        text += e.reason + "\n";
    return text;
}

} // namespace

TEST(ControllerState, FullUploadOfBothSensorsThenStore)
{
    ControllerState state(true);
    // The bite sensor goes first so that sensor number and order of arrival differ: events[0] must
    // carry sensor 1, taken from the select message.
    SensorUpload bite = MakeUpload(1, MSG_AFTERTOUCH);
    SensorUpload breath = MakeUpload(0, MSG_PITCH_BEND_DOWN);
    std::vector<MidiMessage> wire = EncodeSensorUpload(bite);
    std::vector<MidiMessage> breathWire = EncodeSensorUpload(breath);
    wire.insert(wire.end(), breathWire.begin(), breathWire.end());

    std::vector<ControllerEvent> events = FeedAll(state, wire);
    // One event for each finished upload and none for the messages in between: 530 messages give 2
    // events.
    ASSERT_EQ(events.size(), 2u) << Reasons(events);
    EXPECT_EQ(events[0].kind, Kind::Upload);
    EXPECT_EQ(events[0].sensor, 1);
    EXPECT_EQ(events[0].settings, Expected(bite));
    EXPECT_EQ(events[1].kind, Kind::Upload);
    EXPECT_EQ(events[1].sensor, 0);
    EXPECT_EQ(events[1].settings, Expected(breath));
    // Uploads change only the working settings.
    EXPECT_EQ(state.permanent(0), SensorSettings::Factory(0));
    EXPECT_EQ(state.permanent(1), SensorSettings::Factory(1));

    events = state.feed(StoreCommand());
    ASSERT_EQ(events.size(), 1u) << Reasons(events);
    EXPECT_EQ(events[0].kind, Kind::Store);
    // stored is indexed by sensor, not by order of upload, and a single store command makes the
    // working settings of both sensors permanent.
    EXPECT_EQ(events[0].stored[0], Expected(breath));
    EXPECT_EQ(events[0].stored[1], Expected(bite));
    EXPECT_EQ(state.permanent(0), Expected(breath));
    EXPECT_EQ(state.permanent(1), Expected(bite));
}

TEST(ControllerState, EveryMessageTypeCodeAndFilterEdge)
{
    struct Case
    {
        int message;
        int attack;
        int decay;
        int channel;
        int cc;
        int ts;
    };
    // The filter values sit at the edges of the split into two 7-bit halves: 127 is 0 and 127, 128
    // is 1 and 0, 16256 is 127 and 0, 16383 is 127 and 127, 8191 is 63 and 127. Swapped halves or
    // a lost carry would show.
    const Case cases[] = {
        {MSG_CONTROL_CHANGE, 0, 0, 0, 0, 0},
        {MSG_AFTERTOUCH, 1, 127, 1, 127, 127},
        {MSG_PITCH_BEND_UP, 128, 16256, 9, 64, 9},
        {MSG_PITCH_BEND_DOWN, 16383, 16382, 14, 2, 1},
        {MSG_PITCH_BEND_BOTH, 8191, 8192, 15, 1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ControllerState state(true);
        SensorUpload upload = MakeUpload(0, c.message);
        upload.attack = c.attack;
        upload.decay = c.decay;
        // The routing takes channel, controller number, message type, TS in that order, which is
        // not the field order of Case.
        upload.routing = {c.channel, c.cc, c.message, c.ts};
        auto events = FeedAll(state, EncodeSensorUpload(upload));
        ASSERT_EQ(events.size(), 1u) << Reasons(events);
        EXPECT_EQ(events[0].settings, Expected(upload));
    }
}

TEST(ControllerState, TruncatedUploadIsReportedAndNotCounted)
{
    // Messages kept of the 265, and what ends the data.
    struct Case
    {
        // Counts the select message too, so kept - 1 data messages arrive; with 1 only the select
        // is sent.
        size_t kept;
        bool endWithStore; // else a select of the breath sensor
    };
    const Case cases[] = {{1, false}, {2, false},  {100, false}, {264, false},
                          {1, true},  {150, true}, {264, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kept " << c.kept << (c.endWithStore ? " store" : ""));
        ControllerState state(true);
        SensorUpload upload = MakeUpload(1, MSG_CONTROL_CHANGE);
        auto wire = EncodeSensorUpload(upload);
        wire.resize(c.kept);
        auto events = FeedAll(state, wire);
        // A cut alone raises nothing, since the state cannot know that no more data will come. The
        // next command brings the report.
        EXPECT_TRUE(events.empty()) << Reasons(events);
        EXPECT_TRUE(state.inSensorData());

        events = state.feed(c.endWithStore ? StoreCommand() : MidiMessage{0xB0, 0x53, 0x04});
        auto violations = OfKind(events, Kind::Violation);
        ASSERT_EQ(violations.size(), 1u);
        EXPECT_NE(
            violations[0].reason.find("incomplete: " + std::to_string(c.kept - 1) + " of 264"),
            std::string::npos)
            << violations[0].reason;
        EXPECT_TRUE(OfKind(events, Kind::Upload).empty());
        // An incomplete upload does not hold up the store: the violation and the Store event both
        // come from the same command.
        EXPECT_EQ(OfKind(events, Kind::Store).size(), c.endWithStore ? 1u : 0u);
        // What arrived is applied, as on the hardware: the table entries sent before the cut.
        int entries = static_cast<int>(c.kept - 1) / 2;
        // An entry takes two messages, its index and then its value, and is applied only with the
        // value. With 100 kept there are 99 data messages, so entries 0 to 48 have changed and the
        // index of entry 49 has no effect. With 264 kept the quotient is 131 and the whole table
        // has arrived.
        for (int i = 0; i < CURVE_POINTS; ++i)
            ASSERT_EQ(state.working(1).table[i], i < entries ? upload.table[i] : i)
                << "entry " << i;
    }
}

TEST(ControllerState, MessageTypeBeforeTheDataIsCompleteIsAViolation)
{
    ControllerState state(true);
    auto wire = EncodeSensorUpload(MakeUpload(0, MSG_PITCH_BEND_UP));
    // Position 258 is the low half of the attack. From there every message comes one place early,
    // yet the upload as a whole is reported once.
    wire.erase(wire.begin() + 258); // one filter message missing
    auto events = FeedAll(state, wire);
    ASSERT_EQ(OfKind(events, Kind::Violation).size(), 1u) << Reasons(events);
    EXPECT_TRUE(OfKind(events, Kind::Upload).empty());
    // The message type ends the sensor's data even when something is missing before it, and its
    // own value is still applied.
    EXPECT_FALSE(state.inSensorData());
    EXPECT_EQ(state.working(0).message, MSG_PITCH_BEND_UP);
}

TEST(ControllerState, ReorderedUploadGivesOneViolationAndNoUpload)
{
    // Positions in the 265 messages to swap, and the violations expected.
    struct Case
    {
        int a;
        int b;
        size_t violations;
    };
    // Position 0 is the select, 1 to 256 are the table as index and value pairs, 257 to 260 attack
    // and decay, 261 the channel, 262 the controller number, 263 TS and 264 the message type.
    const Case swaps[] = {
        {1, 2, 1},     // value before its index
        {1, 3, 1},     // two indices swapped
        {257, 258, 1}, // attack high and low
        {259, 261, 1}, // decay high and channel
        {261, 262, 1}, // channel and controller number
        {263, 264, 2}, // TS after the message type, which ended the data: TS is stray as well
    };
    for (auto [a, b, count] : swaps) {
        SCOPED_TRACE(testing::Message() << "swap " << a << " " << b);
        ControllerState state(true);
        SensorUpload upload = MakeUpload(0, MSG_CONTROL_CHANGE);
        auto wire = EncodeSensorUpload(upload);
        std::swap(wire[a], wire[b]);
        auto events = FeedAll(state, wire);
        // Only the first message out of order is reported; those after it stay silent, or one swap
        // near the start would give hundreds of violations.
        EXPECT_EQ(OfKind(events, Kind::Violation).size(), count) << Reasons(events);
        EXPECT_TRUE(OfKind(events, Kind::Upload).empty());
        // The next, correct upload is accepted again.
        events = FeedAll(state, EncodeSensorUpload(upload));
        // The same state object is used on purpose: a new select starts the sequence afresh, so a
        // spoilt upload leaves nothing behind that blocks the next.
        ASSERT_EQ(events.size(), 1u) << Reasons(events);
        EXPECT_EQ(events[0].kind, Kind::Upload);
        EXPECT_EQ(state.working(0), Expected(upload));
    }
}

TEST(ControllerState, OutOfRangeValuesAreViolationsAndNotApplied)
{
    struct Case
    {
        int position;        // index in the 265 messages
        unsigned char value; // replaces the value byte
        const char* reasonPart;
    };
    // 16 is a valid MIDI data byte but no channel, while 0x80 and above cannot be a data byte at
    // all, hence the two different reasons.
    const Case cases[] = {
        {261, 16, "channel 16 out of range"},  // channel index 16 sent as its low bits
        {261, 0x80, "data byte out of range"}, // channel with the top bit set
        {263, 0xC8, "data byte out of range"}, // TS 200
        {2, 0x90, "data byte out of range"},   // a table value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reasonPart);
        ControllerState state(true);
        auto wire = EncodeSensorUpload(MakeUpload(0, MSG_CONTROL_CHANGE));
        // Only the value byte changes. Status and controller number stay right, so the order is
        // intact and the violation can come from the value alone.
        wire[c.position][2] = c.value;
        auto events = FeedAll(state, wire);
        auto violations = OfKind(events, Kind::Violation);
        ASSERT_EQ(violations.size(), 1u) << Reasons(events);
        EXPECT_NE(violations[0].reason.find(c.reasonPart), std::string::npos)
            << violations[0].reason;
        EXPECT_TRUE(OfKind(events, Kind::Upload).empty());
        // A refused channel leaves the 0 that was there before. In the other cases the channel
        // message is good and its 15 is applied, although the upload as a whole does not count.
        EXPECT_EQ(state.working(0).channel, c.position == 261 ? 0 : 15);
    }
}

TEST(ControllerState, DataWithoutSelectIsReportedOncePerRun)
{
    ControllerState state(true);
    auto wire = EncodeSensorUpload(MakeUpload(0, MSG_CONTROL_CHANGE));
    wire.erase(wire.begin()); // the select is lost
    auto events = FeedAll(state, wire);
    auto violations = OfKind(events, Kind::Violation);
    // One for the stray data, one for the message type that ends it.
    ASSERT_EQ(violations.size(), 2u) << Reasons(events);
    EXPECT_NE(violations[0].reason.find("outside a sensor's data"), std::string::npos);
    EXPECT_NE(violations[1].reason.find("message type outside"), std::string::npos);
    // With no sensor selected the data has no place to go, so nothing is applied.
    EXPECT_EQ(state.working(0), SensorSettings::Factory(0));
}

TEST(ControllerState, BiteDataForAControllerWithoutBiteSensor)
{
    ControllerState state(false);
    SensorUpload breath = MakeUpload(0, MSG_CONTROL_CHANGE);
    auto wire = EncodeSensorUpload(MakeUpload(1, MSG_CONTROL_CHANGE));
    auto breathWire = EncodeSensorUpload(breath);
    wire.insert(wire.end(), breathWire.begin(), breathWire.end());
    auto events = FeedAll(state, wire);
    // All 265 messages for the absent sensor give a single violation, and the breath upload right
    // behind them is taken as usual.
    ASSERT_EQ(events.size(), 2u) << Reasons(events);
    EXPECT_EQ(events[0].kind, Kind::Violation);
    EXPECT_NE(events[0].reason.find("does not have"), std::string::npos) << events[0].reason;
    EXPECT_EQ(events[1].kind, Kind::Upload);
    EXPECT_EQ(events[1].settings, Expected(breath));
}

TEST(ControllerState, ForeignMessagesAreViolationsThatLeaveAnUploadIntact)
{
    const MidiMessage foreign[] = {
        {},                       // empty
        {0xB0, 0x10},             // Control Change of 2 bytes
        {0xB1, 0x10, 0x00},       // channel 2
        {0x90, 0x40, 0x7F},       // note on
        {0xD0, 0x10},             // channel pressure
        {0xB0, 0x53, 0x01, 0x00}, // 4 bytes
        {0xB0, 0x07, 0x64},       // a controller the protocol does not use
    };
    for (const MidiMessage& extra : foreign) {
        SCOPED_TRACE(testing::Message() << "size " << extra.size());
        ControllerState state(true);
        SensorUpload upload = MakeUpload(1, MSG_PITCH_BEND_BOTH);
        auto wire = EncodeSensorUpload(upload);
        // Position 99 holds the index of entry 49 and position 100 its value, so the extra message
        // falls between the two. The pending index must survive it, or the settings would differ
        // at the end.
        wire.insert(wire.begin() + 100, extra);
        auto events = FeedAll(state, wire);
        ASSERT_EQ(events.size(), 2u) << Reasons(events);
        EXPECT_EQ(events[0].kind, Kind::Violation);
        EXPECT_EQ(events[1].kind, Kind::Upload);
        EXPECT_EQ(events[1].settings, Expected(upload));
    }
}

TEST(ControllerState, UnknownCommandValues)
{
    for (unsigned char value : {0, 2, 3, 6, 10, 12, 0x0F, 0x1E, 0x7F}) {
        SCOPED_TRACE(static_cast<int>(value));
        ControllerState state(true);
        auto events = state.feed(MidiMessage{0xB0, 0x53, value});
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, Kind::Violation);
        // None of these values may act as a store or otherwise touch the permanent settings.
        EXPECT_EQ(state.permanent(0), SensorSettings::Factory(0));
    }
}

TEST(ControllerState, RestoredSettingsAreWorkingAndPermanent)
{
    ControllerState state(true);
    SensorSettings saved = Expected(MakeUpload(1, MSG_AFTERTOUCH));
    state.restore(1, saved);
    EXPECT_EQ(state.working(1), saved);
    EXPECT_EQ(state.permanent(1), saved);
    // Storing straight after the restore shows that the working settings were replaced too,
    // because the store takes its values from them. The other sensor keeps its factory settings.
    auto events = state.feed(StoreCommand());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].stored[1], saved);
    EXPECT_EQ(events[0].stored[0], SensorSettings::Factory(0));
}

TEST(ControllerReadings, EveryValueClassifiesBackToItself)
{
    // The utility's classifier is the reference: the virtual controller must send exactly what
    // the hardware would, for every value, message type and a few channels.
    for (int message = 0; message < MESSAGE_TYPE_COUNT; ++message) {
        for (int channel : {0, 5, 15}) {
            MonitorRouting routing[SENSOR_COUNT];
            routing[0] = {channel, message, 74};
            // The second sensor gets a channel other than the tested one, 1 for 0 and 0 for 5 or
            // 15, so a reading can be credited to sensor 0 only.
            routing[1] = {channel == 0 ? 1 : 0, MSG_CONTROL_CHANGE, 1}; // never matches
            // A bend step is 64 units from the centre 8192. Downwards 128 steps reach exactly 0,
            // but upwards they would give 16384, one above the 14-bit maximum, so 127 is the top
            // there.
            int top = message == MSG_PITCH_BEND_DOWN ? 128 : 127;
            for (int value = 0; value <= top; ++value) {
                Bytes bytes = EncodeReadingValue(message, channel, 74, value);
                ASSERT_FALSE(bytes.empty()) << message << " " << value;
                // Starts at 1 because byte 0 is the status byte, which has its top bit set.
                for (size_t i = 1; i < bytes.size(); ++i)
                    ASSERT_LT(bytes[i], 0x80) << "data byte " << i;
                MonitorReading reading = ClassifyMidiInput(bytes.data(), bytes.size(), routing);
                ASSERT_EQ(reading.sensor, 0) << "type " << message << " value " << value;
                ASSERT_EQ(reading.value, value) << "type " << message << " channel " << channel;
            }
            // A value just outside the range gives no bytes; it is not clamped to the nearest
            // valid one.
            EXPECT_TRUE(EncodeReadingValue(message, channel, 74, top + 1).empty());
            EXPECT_TRUE(EncodeReadingValue(message, channel, 74, -1).empty());
        }
    }
}

TEST(ControllerReadings, MessageShapes)
{
    // Known encodings: centre of the bend range is 0x2000 (lsb 0, msb 64).
    EXPECT_EQ(EncodeReadingValue(MSG_CONTROL_CHANGE, 2, 11, 100), (Bytes{0xB2, 11, 100}));
    // Channel pressure has a single data byte, so the controller number 11 does not appear.
    EXPECT_EQ(EncodeReadingValue(MSG_AFTERTOUCH, 3, 11, 100), (Bytes{0xD3, 100}));
    EXPECT_EQ(EncodeReadingValue(MSG_PITCH_BEND_UP, 0, 0, 0), (Bytes{0xE0, 0x00, 0x40}));
    // 8192 + 127 * 64 = 16320, which is 127 * 128 + 64: low byte 0x40 first, then high byte 0x7F.
    EXPECT_EQ(EncodeReadingValue(MSG_PITCH_BEND_UP, 0, 0, 127), (Bytes{0xE0, 0x40, 0x7F}));
    EXPECT_EQ(EncodeReadingValue(MSG_PITCH_BEND_DOWN, 0, 0, 0), (Bytes{0xE0, 0x00, 0x40}));
    EXPECT_EQ(EncodeReadingValue(MSG_PITCH_BEND_DOWN, 0, 0, 128), (Bytes{0xE0, 0x00, 0x00}));
    // In this mode the value is the high byte itself and the low byte stays 0, so 64 is the centre
    // and 93 lies above it.
    EXPECT_EQ(EncodeReadingValue(MSG_PITCH_BEND_BOTH, 1, 0, 93), (Bytes{0xE1, 0x00, 93}));
    EXPECT_TRUE(EncodeReadingValue(MSG_CONTROL_CHANGE, 16, 11, 1).empty());
    EXPECT_TRUE(EncodeReadingValue(MSG_CONTROL_CHANGE, 0, 128, 1).empty());
    EXPECT_TRUE(EncodeReadingValue(5, 0, 0, 1).empty());
}

TEST(ControllerReadings, RawValueGoesThroughTheOutputTable)
{
    SensorSettings s = Expected(MakeUpload(0, MSG_CONTROL_CHANGE));
    // Both entries differ from what MakeUpload() put there, 11 at 93 and 0 at 0, so the result
    // shows that the current table is read.
    s.table[93] = 17;
    s.table[0] = 127;
    EXPECT_EQ(EncodeReading(s, 93), (Bytes{0xBF, 7, 17}));
    EXPECT_EQ(EncodeReading(s, 0), (Bytes{0xBF, 7, 127}));
    // The raw value is an index into the table, so anything outside 0 to 127 must be turned down
    // before the lookup.
    EXPECT_TRUE(EncodeReading(s, 128).empty());
    EXPECT_TRUE(EncodeReading(s, -1).empty());
}

TEST(ControllerModel, BiteSensorFromTheName)
{
    // The accepted names have version 3.0 or later and a serial starting with 17 or 18, with or
    // without 0x. The others fail on an older serial, an older version, a missing part, letter
    // case or another device name.
    const std::pair<const char*, bool> cases[] = {
        {"Breath Controller 3.1-17000001", true},
        {"Breath Controller 3.0-18ABCDEF", true},
        {"Breath Controller 4.2-0x17000001", true},
        {"Breath Controller 3.1-16000001", false},
        {"Breath Controller 2.9-18000001", false},
        {"Breath Controller 3.1", false},
        {"Breath Controller", false},
        {"breath controller 3.1-17000001", false},
        {"Other Device 3.1-17000001", false},
    };
    for (auto [name, bite] : cases)
        EXPECT_EQ(NameHasBiteSensor(name), bite) << name;
}

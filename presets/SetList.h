// Set lists: the presets of a performance in the order of its songs, each chosen by a MIDI
// message, a program change or a footswitch's note or control change. A set list is a JSON file
// written by hand or by the window's dialog:
//
//   {
//     "Format Version": 1,
//     "Entries": [
//       {"Name": "Ballad", "Preset": "ballad.mvl", "Program Change": 3},
//       {"Preset": "/home/me/brass.mvl", "Program Change": 4, "Channel": 2,
//        "Footswitch": {"Control Change": 80, "Channel": 1}},
//     ]
//   }
//
// "Preset" is relative to the set list's folder, or absolute. "Program Change" counts as
// synthesizers show it: 1..128 (the message C0 00 is 1); "Channel" 1..16, any channel when left
// out. "Footswitch" is a note ({"Note": 60, "Channel": 10}) or a control change that selects the
// entry too. Comments and trailing commas are accepted; a refusal names the place in the text.
#pragma once

#include "presets/PresetRecord.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

// A message that selects: a program change, a note's note-on, or a control change's press (a
// value of 64 or more, as a footswitch sends when pressed and 0 when let go).
struct SelectMessage
{
    enum class Kind
    {
        ProgramChange,
        Note,
        ControlChange,
    };
    Kind kind = Kind::ProgramChange;
    int number = 1;  // Program Change: 1..128; Note, Control Change: 0..127
    int channel = 0; // 1..16; 0: any channel

    bool Matches(const unsigned char* bytes, std::size_t length) const;
    // Whether one message could select both.
    bool Overlaps(const SelectMessage& other) const;
    // "Program Change 3", "Note 60 on channel 10", "Control Change 64 on channel 1".
    std::string Text() const;
    // The form the command line takes: "pc:3", "note:60:10", "cc:64:1".
    std::string Word() const;
    bool operator==(const SelectMessage& other) const
    {
        return kind == other.kind && number == other.number && channel == other.channel;
    }
};

// The message a word of the command line names: KIND:NUMBER[:CHANNEL], KIND one of pc (1..128),
// note, cc (0..127), CHANNEL 1..16 (any when left out). False, `error` saying why, otherwise.
bool ParseSelectMessage(const std::string& word, SelectMessage& message, std::string& error);

// The selecting message these bytes are (a program change, a note-on, a control change's
// press), on its own channel; false for anything else. What "learn" takes.
bool SelectMessageOf(const unsigned char* bytes, std::size_t length, SelectMessage& message);

struct SetListEntry
{
    std::string name;   // may be empty
    std::string preset; // as written: relative to the set list's folder, or absolute
    SelectMessage programChange;
    bool hasFootswitch = false;
    SelectMessage footswitch; // a note or a control change, on one channel
};

class SetListError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

constexpr int SET_LIST_VERSION = 1;
constexpr std::size_t SET_LIST_MAX_BYTES = 1024 * 1024;
constexpr int SET_LIST_MAX_DEPTH = 16;
constexpr std::size_t SET_LIST_MAX_ENTRIES = 1000;

struct SetList
{
    std::vector<SetListEntry> entries;
    // The set list file's folder, where relative presets are.
    std::string folder;

    // The entry's name, or "Song N" by its place (1-based) when it has none.
    std::string Label(std::size_t index) const;
    // The entry's preset file.
    std::string PresetPath(std::size_t index) const;
    // The entry these bytes select, or -1.
    int EntryFor(const unsigned char* bytes, std::size_t length) const;
    // The first two entries that one message selects, said as a refusal ("Song 2 and Song 5
    // are both selected by Program Change 3"); empty when there are none.
    std::string Conflict() const;

    // Editing, as the window's dialog does it.
    // A new last entry for the preset at `path` (named relative to the folder when it lies
    // there), selected by the lowest program change no entry uses on any channel; its index.
    size_t Add(const std::string& path);
    // Moves an entry to another place; the others keep their order.
    void Move(size_t from, size_t to);
    void Remove(size_t index);
    // What a message that arrived while learning makes of the entry: a program change its
    // "Program Change" (and "Channel"), a note or control change its footswitch. False, with
    // `refusal` saying why, when it is no selecting message or selects another entry already.
    bool Learn(size_t index, const unsigned char* bytes, std::size_t length, std::string& refusal);
};

// The set list a JSON text describes, its relative presets in `folder`. Refusals (SetListError)
// say where ("line 4, column 25: Entries[2].Program Change: 200 is out of range 1..128"), and
// two entries on one message are refused too.
SetList SetListFromJson(const std::string& text, const std::string& folder);
// Pretty-printed, in the form above; relative preset names stay relative.
std::string SetListToJson(const SetList& list);

// The set list file at `path` (SetListFromJson, with the path before the refusal).
SetList ReadSetListFile(const std::string& path);
// Replaces the file at `path` safely; false with `failure` saying why.
bool WriteSetListFile(const std::string& path, const SetList& list, std::string& failure);

// Every entry's preset, read once, in the entries' order. A preset that is missing, unreadable
// or corrupt is refused (SetListError) naming the entry: "Song 3 (ballad.mvl): no such file".
std::vector<PresetData> ReadSetListPresets(const SetList& list);

// A path as a set list in `folder` names it: relative when it lies in that folder or below.
std::string PresetNameIn(const std::string& folder, const std::string& path);

// A computer for the connection diagnosis to look at: sysfs, /dev, /proc and udev's files as
// trees in a temporary directory, in the shapes the kernel and udev give them, and the answers
// no file can give (opening a node as this user, its ACL, a remote login, the JACK server) set by
// the test. The MIDI system, the sequencer's clients and the configuration are fakes beside it.
#pragma once

#include "support/FakeMidiSystem.h"

#include "link/AlsaClientInfo.h"
#include "link/DeviceProbe.h"
#include "session/Diagnosis.h"

#include <wx/fileconf.h>

#include <map>
#include <memory>
#include <set>
#include <string>

class FixtureProbe : public DeviceProbe
{
public:
    using DeviceProbe::DeviceProbe;
    std::map<std::string, int> openErrors; // node path -> errno; absent: it opens
    std::set<std::string> acls;            // node paths with an ACL entry for this user
    bool remote = false;
    JackFacts jack;

    bool RemoteLogin() const override { return remote; }
    JackFacts Jack() const override { return jack; }

protected:
    int OpenError(const std::string& path) const override;
    bool UserAcl(const std::string& path) const override { return acls.count(path) > 0; }
};

class FixtureAlsaClients : public AlsaClientInfo
{
public:
    std::map<int, AlsaClient> clients;
    AlsaClient client(int number) override;
};

class DiagnosisFixture
{
public:
    // A computer with the sequencer loaded and its node, udev running, and nothing plugged in.
    explicit DiagnosisFixture(const std::string& stem = "diagnosis");

    // Plugs a controller in at `place` ("1-2") on bus 1: a MIDI interface bound to snd-usb-audio
    // with sound card `card` (its raw MIDI node midiC<card>D0, sequencer client 16 + 4 × card,
    // input and output ports in the MIDI system), and with `hidraw` >= 0 a HID interface bound to
    // usbhid with node hidraw<hidraw> (character device 241:<hidraw>). Returns its sysfs path.
    std::string Plug(const std::string& place, const std::string& product, int card, int hidraw);

    // The node's path under the fixture's /dev ("hidraw3" -> "<dev>/hidraw3").
    std::string Node(const std::string& node) const;
    // Makes the sequencer's module go (no /proc/asound/seq, no /dev/snd/seq).
    void UnloadSequencer();
    void InstallRule(const std::string& dir = "/etc/udev/rules.d");
    // udev's database entry of the hidraw node, with the seat's tag or with other tags only.
    void Tag(int hidraw, bool seat = true);
    // A process that holds a node under /dev/snd open.
    void Hold(int pid, const std::string& program, const std::string& node);
    void Store(const std::string& name, const std::string& path);

    Diagnosis Run(const std::string& device = std::string(), const std::string& midiApi = "");

    std::string root;
    DeviceProbe::Roots roots;
    FixtureProbe probe;
    FixtureAlsaClients alsa;
    FakeMidiSystem midi;
    std::unique_ptr<wxFileConfig> config;

private:
    void File(const std::string& path, const std::string& text) const;
    void Dir(const std::string& path) const;
    void Link(const std::string& link, const std::string& target) const;
};

// The check of this name in a diagnosis; fails the test when there is none.
const DiagnosisCheck& CheckNamed(const Diagnosis& diagnosis, const std::string& name);

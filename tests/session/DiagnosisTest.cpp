// The connection diagnosis on fixture trees of sysfs, /dev, /proc and udev's files.
#include "session/Diagnosis.h"

#include "support/DiagnosisFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <tuple>

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

namespace {
// The firmware and build are read out of this name: the first test expects "firmware 3.1, build
// 17000001" from it. Tests that need an older controller plug in one whose name says 2.0.
const std::string NAME = "Breath Controller 3.1-17000001";

// Each test sets up a computer in the fixture (Plug adds a USB device, Store records the chosen
// controller, the probe's fields say what opens and what runs), then Run() gives a Diagnosis whose
// checks are looked up by name. A change made after a Run() is seen by the next one only, so tests
// that alter the computer midway run the diagnosis again.
class DiagnosisTest : public testing::Test
{
protected:
    // GoogleTest makes a new object of this class for each test, so plugged devices and probe
    // errors do not carry over. Table tests leave this one alone and make a DiagnosisFixture per
    // row for the same reason.
    DiagnosisFixture computer;

    // Every check's verdict, in order.
    static std::vector<std::pair<std::string, bool>> Verdicts(const Diagnosis& diagnosis)
    {
        // Names and verdicts are paired so that one comparison covers the order, the number and
        // the result of the checks.
        std::vector<std::pair<std::string, bool>> verdicts;
        for (const DiagnosisCheck& check : diagnosis.checks)
            verdicts.emplace_back(check.check, check.ok);
        return verdicts;
    }
};

TEST_F(DiagnosisTest, AControllerWithMidiAndHidThatThisUserOpensIsAllWell)
{
    // After place and name come the sound card's number and the hidraw number: 1 and 3 here return
    // below as "sound card 1" and "hidraw3". The sysfs path returned is what the configuration
    // stores and what selects a controller by place.
    const std::string path = computer.Plug("1-2", NAME, 1, 3);
    // The path stored is the one just plugged in, so the Configuration check must find the
    // controller both by name and at its stored place.
    computer.Store(NAME, path);
    const Diagnosis diagnosis = computer.Run();

    EXPECT_EQ(diagnosis.ExitStatus(), 0) << DiagnosisText(diagnosis);
    // The whole list is compared, so a check that is added, dropped, renamed or moved fails here
    // and this table has to follow.
    const std::vector<std::pair<std::string, bool>> expected = {{"USB device", true},
                                                                {"ALSA", true},
                                                                {"HID", true},
                                                                {"JACK and PipeWire", true},
                                                                {"Another program", true},
                                                                {"Two controllers", true},
                                                                {"Configuration", true}};
    EXPECT_EQ(Verdicts(diagnosis), expected);
    // A check that passes must leave its fix empty; the report relies on that to print no "To fix"
    // line when all is well.
    for (const DiagnosisCheck& check : diagnosis.checks)
        EXPECT_EQ(check.fix, "") << check.check;
    // This is the layout later tests take apart: interfaces 1.0 and 1.1 are MIDI and bound to
    // snd-usb-audio, 1.2 is HID and bound to usbhid.
    EXPECT_THAT(CheckNamed(diagnosis, "USB device").detail,
                AllOf(HasSubstr(NAME + " at 1-2 (" + path + ")"),
                      HasSubstr("MIDI: 1-2:1.0 (snd-usb-audio), 1-2:1.1 (snd-usb-audio)"),
                      HasSubstr("HID: 1-2:1.2 (usbhid)"),
                      HasSubstr("firmware 3.1, build 17000001: a bite sensor, every feature")));
    EXPECT_THAT(CheckNamed(diagnosis, "ALSA").detail,
                AllOf(HasSubstr(computer.Node("snd/seq") + " opens"), HasSubstr("sound card 1"),
                      HasSubstr("sequencer client 20 \"" + NAME + "\"")));
    EXPECT_THAT(CheckNamed(diagnosis, "HID").detail,
                HasSubstr(computer.Node("hidraw3") + " opens for this user"));
    EXPECT_THAT(CheckNamed(diagnosis, "JACK and PipeWire").detail,
                AllOf(HasSubstr("no JACK server runs"), HasSubstr("this program uses ALSA")));
    EXPECT_THAT(CheckNamed(diagnosis, "Configuration").detail,
                AllOf(HasSubstr("found by name"), HasSubstr("at the stored place")));
    EXPECT_THAT(DiagnosisText(diagnosis),
                AllOf(HasSubstr("All is well."), Not(HasSubstr("To fix"))));
}

TEST_F(DiagnosisTest, NoControllerAttachedIsStatusThreeWithWhatToDo)
{
    // Something must be stored here: with no choice stored the Configuration check passes with "no
    // controller is chosen yet", and the expectation that it fails would not hold.
    computer.Store(NAME, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2");
    // Another USB MIDI device is no controller.
    computer.Plug("1-4", "Keyboard", 2, -1);
    const Diagnosis diagnosis = computer.Run();

    // Status 3 is kept for no controller at all; a controller that is attached but has a failing
    // check gives 1, as the tests further down expect.
    EXPECT_EQ(diagnosis.ExitStatus(), 3);
    EXPECT_FALSE(diagnosis.controllerAttached);
    const DiagnosisCheck& usb = CheckNamed(diagnosis, "USB device");
    EXPECT_FALSE(usb.ok);
    EXPECT_THAT(usb.fix, HasSubstr("Plug the controller in"));
    const DiagnosisCheck& config = CheckNamed(diagnosis, "Configuration");
    EXPECT_FALSE(config.ok);
    EXPECT_THAT(config.detail, HasSubstr("it is not plugged in"));
    EXPECT_THAT(DiagnosisText(diagnosis), HasSubstr("No controller is attached."));
}

TEST_F(DiagnosisTest, AControllerWithoutHidInterfaceSaysSoAndIsNoProblem)
{
    // A hidraw number of -1 plugs the device in without an HID interface. The 2.0 in the name also
    // makes it a firmware with no bite sensor and fewer features, which the USB check must say
    // without failing.
    computer.Plug("1-2", "Breath Controller 2.0-18000001", 1, -1);
    const Diagnosis diagnosis = computer.Run();

    EXPECT_EQ(diagnosis.ExitStatus(), 0) << DiagnosisText(diagnosis);
    const DiagnosisCheck& hid = CheckNamed(diagnosis, "HID");
    // A missing HID interface is a property of this controller, not a fault, so the check stays ok
    // and the exit status stays 0.
    EXPECT_TRUE(hid.ok);
    EXPECT_THAT(hid.detail, HasSubstr("no HID interface"));
    EXPECT_THAT(CheckNamed(diagnosis, "USB device").detail,
                AllOf(HasSubstr("HID: none"), HasSubstr("no bite sensor"),
                      HasSubstr("too old for Pitch Bend Down and Both, the Attack and Decay "
                                "Filters")));
}

// Why the hidraw node does not open, and the one thing to do.
TEST_F(DiagnosisTest, AHidNodeThisUserCannotOpenNamesTheNodeTheReasonAndTheFix)
{
    // The three flags are the steps that lead to access: the rule is installed, udev has tagged
    // the node, the login is a local one. Each row meets one condition more than the row before or
    // differs in the login, and the reason expected is the step at which access stops.
    struct Case
    {
        const char* what;
        bool rule;
        bool tagged;
        bool remote;
        const char* reason;
        const char* fix;
    };
    const Case cases[] = {
        {"no rule", false, false, false, "no udev rule for the controller is installed",
         "70-mvl-breath-controller.rules to /etc/udev/rules.d/"},
        {"rule, node not tagged", true, false, false,
         "70-mvl-breath-controller.rules is installed, but udev has not tagged the node",
         "Plug the controller in again, or run \"sudo udevadm trigger\""},
        {"tagged, remote login", true, true, true, "this is a remote login",
         "sudo setfacl -m u:$USER:rw "},
        {"tagged, no seat ACL", true, true, false, "no seat ACL names this user",
         "Switch to your desktop session"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only "no rule" begins with an n, so the first row gets the fixture name "norule" and the
        // other three share "rule".
        DiagnosisFixture fixture(c.what[0] == 'n' ? "norule" : "rule");
        fixture.Plug("1-2", NAME, 1, 5);
        // The node exists and only opening it fails, which keeps this apart from the "is missing"
        // case tested below.
        fixture.probe.openErrors[fixture.Node("hidraw5")] = EACCES;
        if (c.rule)
            fixture.InstallRule();
        // Called for untagged rows as well, so that the tag's absence is set explicitly and not
        // left to the fixture's default.
        fixture.Tag(5, c.tagged);
        fixture.probe.remote = c.remote;
        const Diagnosis diagnosis = fixture.Run();

        // The controller is attached, so the one failing check gives 1 and not 3.
        EXPECT_EQ(diagnosis.ExitStatus(), 1);
        const DiagnosisCheck& hid = CheckNamed(diagnosis, "HID");
        EXPECT_FALSE(hid.ok);
        EXPECT_THAT(hid.detail, AllOf(HasSubstr(fixture.Node("hidraw5")), HasSubstr(c.reason)));
        EXPECT_THAT(hid.fix, HasSubstr(c.fix));
        // Only the HID check is wrong.
        for (const DiagnosisCheck& check : diagnosis.checks)
            EXPECT_EQ(check.ok, check.check != "HID") << check.check << ": " << check.detail;
    }
}

TEST_F(DiagnosisTest, TheUdevRuleIsFoundInEveryRulesDirectory)
{
    // A rule may be installed by hand or by a package, so each folder is tried by itself; a folder
    // left out of the search fails on its own turn.
    for (const char* dir :
         {"/etc/udev/rules.d", "/run/udev/rules.d", "/lib/udev/rules.d", "/usr/lib/udev/rules.d"}) {
        DiagnosisFixture fixture("rules");
        // The fixture name is the same on each turn, so this also shows that the rule of the turn
        // before is gone. Without it the next expectation could pass on an old file.
        EXPECT_EQ(fixture.probe.InstalledUdevRule(), "");
        fixture.InstallRule(dir);
        // The expected path starts at /etc, /run, /lib or /usr and has no fixture root before it,
        // since it is meant for the user to read.
        EXPECT_EQ(fixture.probe.InstalledUdevRule(),
                  std::string(dir) + "/70-mvl-breath-controller.rules");
    }
}

TEST_F(DiagnosisTest, AHidInterfaceWithoutNodeOrANodeThatWentIsAProblem)
{
    computer.Plug("1-2", NAME, 1, 3);
    // Only the /dev node goes; sysfs still names hidraw3, and that is how the diagnosis can tell
    // which node is missing.
    std::filesystem::remove(computer.Node("hidraw3"));
    Diagnosis diagnosis = computer.Run();
    EXPECT_FALSE(CheckNamed(diagnosis, "HID").ok);
    EXPECT_THAT(CheckNamed(diagnosis, "HID").detail, HasSubstr("hidraw3 is missing"));

    // Now the HID device below interface 1-2:1.2 goes while the interface itself stays. No node is
    // named any more, so the advice changes from the node to loading usbhid.
    std::filesystem::remove_all(computer.root +
                                "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.2/"
                                "0003:16C0:05DF.0001");
    diagnosis = computer.Run();
    EXPECT_FALSE(CheckNamed(diagnosis, "HID").ok);
    EXPECT_THAT(CheckNamed(diagnosis, "HID").fix, HasSubstr("modprobe usbhid"));
}

TEST_F(DiagnosisTest, TheSequencerMissingOrClosedToThisUserIsAnAlsaProblem)
{
    computer.Plug("1-2", NAME, 1, 3);
    computer.probe.openErrors[computer.Node("snd/seq")] = EACCES;
    Diagnosis diagnosis = computer.Run();
    // A pointer, because it is aimed again after the second Run(): assigning to diagnosis replaces
    // the checks it pointed into, so the lookup must be repeated before it is used.
    const DiagnosisCheck* alsa = &CheckNamed(diagnosis, "ALSA");
    EXPECT_FALSE(alsa->ok);
    EXPECT_THAT(alsa->detail, AllOf(HasSubstr(computer.Node("snd/seq") + " cannot be opened"),
                                    HasSubstr("neither in its group nor in the seat's ACL")));
    EXPECT_THAT(alsa->fix, HasSubstr("usermod -aG audio"));
    // Closed to this user, ALSA is no MIDI system here either.
    EXPECT_THAT(CheckNamed(diagnosis, "JACK and PipeWire").detail,
                HasSubstr("this program has no MIDI system"));

    // The EACCES set above is not taken back by this test, yet the reason expected is now the
    // missing module and the fix is modprobe, not membership of the audio group.
    computer.UnloadSequencer();
    diagnosis = computer.Run();
    alsa = &CheckNamed(diagnosis, "ALSA");
    EXPECT_FALSE(alsa->ok);
    EXPECT_THAT(alsa->detail, HasSubstr("the sequencer module is not loaded"));
    EXPECT_THAT(alsa->fix, HasSubstr("modprobe snd-seq"));
}

TEST_F(DiagnosisTest, ACardWithoutSequencerClientOrADriverNotBoundIsAProblem)
{
    computer.Plug("1-2", NAME, 1, 3);
    // The sound card stays and only its sequencer client disappears, so the fix is the module that
    // joins raw MIDI to the sequencer, snd-seq-midi.
    computer.alsa.clients.clear();
    Diagnosis diagnosis = computer.Run();
    EXPECT_FALSE(CheckNamed(diagnosis, "ALSA").ok);
    EXPECT_THAT(CheckNamed(diagnosis, "ALSA").fix, HasSubstr("snd-seq-midi"));

    const std::string device = computer.root + "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    // Both MIDI interfaces lose their driver entry while the interfaces stay, so the USB check can
    // still list them, as "1-2:1.1 (no driver)".
    for (const char* interface : {"/1-2:1.0", "/1-2:1.1"})
        std::filesystem::remove(device + interface + "/driver");
    // A sound card exists only while its driver is bound, so it has to go too or the tree would
    // describe a state that cannot occur.
    std::filesystem::remove_all(device + "/1-2:1.0/sound");
    diagnosis = computer.Run();
    const DiagnosisCheck& usb = CheckNamed(diagnosis, "USB device");
    EXPECT_FALSE(usb.ok);
    EXPECT_THAT(usb.detail, HasSubstr("1-2:1.1 (no driver)"));
    EXPECT_THAT(usb.fix, HasSubstr("modprobe snd-usb-audio"));
}

// What JACK shows of the controller, and which MIDI system the program uses.
TEST_F(DiagnosisTest, JackAndPipeWireSayWhereTheControllerIsAndWhichSystemIsUsed)
{
    // An empty program starts no process and an empty fix means that the check must give none. An
    // empty midiApi stands for no system named, as in the a2jmidid row, where ALSA is tried first.
    struct Case
    {
        const char* what;
        std::vector<JackPortFacts> ports; // with a server; none: no server
        bool server;
        const char* program; // a process that runs
        const char* midiApi;
        bool ok;
        std::vector<std::string> says;
        const char* fix;
    };
    // The same ALSA port as a2jmidid and as PipeWire's bridge show it on JACK. The prefix tells
    // the two apart, and the [20] is the sequencer client's number, the one the first test
    // expects.
    const std::string a2j = "a2j:" + NAME + " [20] (capture): " + NAME + " MIDI 1";
    const std::string bridge = "Midi-Bridge:" + NAME + ":(capture_0) " + NAME + " MIDI 1";
    // In the row for jackd's own ports the port name, system:midi_capture_1, says nothing of the
    // controller. Only the second string does, with the blanks and the dot of the name turned into
    // dashes: "Breath Controller 3.1-17000001" becomes "Breath-Controller-3-1-17000001".
    const Case cases[] = {
        {"JACK named, controller only on ALSA",
         {{"other:out", {}}},
         true,
         "jackd",
         "jack",
         false,
         {"jackd's JACK server runs", "the controller is not on JACK", "MVL_MIDI_API=jack",
          "the controller is on ALSA"},
         "Unset MVL_MIDI_API"},
        {"JACK named, no server",
         {},
         false,
         "",
         "jack",
         false,
         {"no JACK server runs"},
         "Start the JACK server"},
        {"a2jmidid beside ALSA",
         {{a2j, {}}},
         true,
         "jackd",
         "",
         true,
         {"on JACK through a2jmidid as \"" + std::string(NAME) + "\"", "this program uses ALSA",
          "tries ALSA's sequencer first"},
         ""},
        {"PipeWire's bridge, JACK named",
         {{bridge, {}}},
         true,
         "pipewire",
         "jack",
         true,
         {"PipeWire's JACK runs", "through PipeWire's Midi-Bridge"},
         ""},
        {"jackd's own ALSA ports",
         {{"system:midi_capture_1", {"alsa_pcm:Breath-Controller-3-1-17000001/midi_capture_1"}}},
         true,
         "jackd",
         "jack",
         true,
         {"among JACK's own ALSA ports", "Breath-Controller-3-1"},
         ""},
        {"a name that is no MIDI system",
         {},
         false,
         "",
         "coreaudio",
         false,
         {"MVL_MIDI_API=coreaudio names no MIDI system"},
         "Set MVL_MIDI_API to alsa or jack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiagnosisFixture fixture("jack");
        fixture.Plug("1-2", NAME, 1, 3);
        fixture.probe.jack.running = c.server;
        fixture.probe.jack.midiPorts = c.ports;
        // The process is there so that the server can be named as jackd or PipeWire. It holds the
        // timer node, which is not the controller's raw MIDI device.
        if (*c.program)
            fixture.Hold(900, c.program, "timer");
        const Diagnosis diagnosis = fixture.Run("", c.midiApi);
        const DiagnosisCheck& jack = CheckNamed(diagnosis, "JACK and PipeWire");
        EXPECT_EQ(jack.ok, c.ok) << jack.detail;
        for (const std::string& text : c.says)
            EXPECT_THAT(jack.detail, HasSubstr(text));
        if (*c.fix)
            EXPECT_THAT(jack.fix, HasSubstr(c.fix));
        else
            EXPECT_EQ(jack.fix, "");
    }
}

TEST_F(DiagnosisTest, AnotherProgramHoldingTheRawMidiDeviceIsNamed)
{
    computer.Plug("1-2", NAME, 1, 3);
    // The controller is sound card 1, so its raw MIDI node is midiC1D0; the detail must give
    // program, process number and node together.
    computer.Hold(4321, "amidi", "midiC1D0");
    computer.Hold(4400, "bash", "midiC2D0"); // another card's node is no concern
    const Diagnosis diagnosis = computer.Run();

    EXPECT_EQ(diagnosis.ExitStatus(), 1);
    const DiagnosisCheck& holder = CheckNamed(diagnosis, "Another program");
    EXPECT_FALSE(holder.ok);
    EXPECT_THAT(holder.detail,
                AllOf(HasSubstr("\"amidi\" (process 4321) holds " + computer.Node("snd/midiC1D0")),
                      Not(HasSubstr("bash"))));
    EXPECT_THAT(holder.fix, HasSubstr("Close \"amidi\""));
}

TEST_F(DiagnosisTest, TwoControllersOfOneNameAreToldApartByPlace)
{
    // As text "1-10" sorts before "1-2", but the list expected below has 1-2 first, and 1-2 is
    // also the one looked at when none is chosen.
    const std::string first = computer.Plug("1-2", NAME, 1, 3);
    const std::string second = computer.Plug("1-10", NAME, 2, 4);
    // A third controller with another name: it must not be counted, so the detail still says 2.
    computer.Plug("1-3", "Breath Controller 2.0-18000001", 3, -1);

    // Without a choice the first place is looked at; by its path, the other.
    for (const auto& [device, path, place] :
         {std::tuple{std::string(), first, "1-2"}, std::tuple{second, second, "1-10"}}) {
        SCOPED_TRACE(place);
        // On the first turn device is empty and the diagnosis picks the controller itself; on the
        // second it is the sysfs path of the one at 1-10.
        const Diagnosis diagnosis = computer.Run(device);
        EXPECT_EQ(diagnosis.ExitStatus(), 0) << DiagnosisText(diagnosis);
        const DiagnosisCheck& two = CheckNamed(diagnosis, "Two controllers");
        EXPECT_TRUE(two.ok);
        EXPECT_THAT(two.detail,
                    AllOf(HasSubstr("2 controllers are named \"" + NAME + "\", at 1-2 (" + first +
                                    "), 1-10 (" + second + ")"),
                          HasSubstr("told apart by their place"),
                          HasSubstr("This one is " + std::string(place))));
        // The HID check must follow the same choice: hidraw3 belongs to the controller at 1-2,
        // hidraw4 to the one at 1-10.
        EXPECT_THAT(CheckNamed(diagnosis, "HID").detail,
                    HasSubstr(path == first ? "hidraw3" : "hidraw4"));
    }
    // The second one chosen: the lookup by name takes the first, which is said.
    computer.Store(NAME, second);
    const Diagnosis chosen = computer.Run();
    const DiagnosisCheck& two = CheckNamed(chosen, "Two controllers");
    EXPECT_FALSE(two.ok);
    EXPECT_THAT(two.detail,
                HasSubstr("The one chosen is at " + second +
                          ", but this program finds the first of the name, at " + first));
    EXPECT_THAT(two.fix, HasSubstr("--device " + second));
    // With the first one stored, the choice and the lookup by name agree again, so the check
    // passes though two controllers still share the name.
    computer.Store(NAME, first);
    EXPECT_TRUE(CheckNamed(computer.Run(), "Two controllers").ok);

    // By the beginning of its name: the other firmware.
    const Diagnosis older = computer.Run("Breath Controller 2");
    // "Breath Controller 2" begins only the name of the controller at 1-3, which has no namesake,
    // so the Two controllers check finds just one.
    EXPECT_THAT(CheckNamed(older, "USB device").detail, HasSubstr("at 1-3"));
    EXPECT_THAT(CheckNamed(older, "Two controllers").detail, HasSubstr("only one controller"));
}

TEST_F(DiagnosisTest, TheConfigurationSaysHowTheChosenControllerIsFound)
{
    struct Case
    {
        const char* what;
        std::string name;
        std::string path; // "" or "at": the controller's own path
        bool ok;
        std::string says;
    };
    // The name is tried first and may be only the beginning of the real one, as "Breath Controller
    // 3.1" is. In the firmware row the stored 2.0 no longer matches the attached 3.1, and the
    // stored path is what still finds it.
    const Case cases[] = {
        {"by name at its place", NAME, "at", true,
         "found by name as \"" + NAME + "\", at the stored place"},
        {"by name at another place", "Breath Controller 3.1", "/sys/devices/elsewhere/1-7", true,
         "today at "},
        {"by place after a firmware update", "Breath Controller 2.0-17000001", "at", true,
         "found by place"},
        {"not plugged in", "Breath Controller 9.9", "/sys/devices/elsewhere/1-7", false,
         "it is not plugged in"},
        {"nothing chosen", "", "", true, "no controller is chosen yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiagnosisFixture fixture("config");
        const std::string path = fixture.Plug("1-2", NAME, 1, 3);
        // The "nothing chosen" row stores nothing at all, which is the state of a new
        // configuration.
        if (!c.name.empty())
            fixture.Store(c.name, c.path == "at" ? path : c.path);
        const Diagnosis diagnosis = fixture.Run();
        const DiagnosisCheck& config = CheckNamed(diagnosis, "Configuration");
        EXPECT_EQ(config.ok, c.ok) << config.detail;
        EXPECT_THAT(config.detail, HasSubstr(c.says));
        // A fix is given exactly when the check fails: only the row that is not plugged in has
        // one.
        EXPECT_EQ(config.fix.empty(), c.ok);
    }
}

TEST_F(DiagnosisTest, AControllerOnlyOnJackIsAttachedWithoutUsbOrHid)
{
    // Nothing is plugged into the sysfs tree; the controller exists only as a MIDI port whose path
    // starts with "jack:". It must count as attached all the same.
    computer.midi.inputs = computer.midi.outputs = {{NAME + ":out", "jack:" + NAME}};
    const Diagnosis diagnosis = computer.Run();
    EXPECT_TRUE(diagnosis.controllerAttached);
    EXPECT_THAT(CheckNamed(diagnosis, "USB device").detail,
                HasSubstr("not a USB device of this computer: it is reached as jack:" + NAME));
    EXPECT_TRUE(CheckNamed(diagnosis, "HID").ok);
    EXPECT_EQ(CheckNamed(diagnosis, "Another program").detail,
              "the controller has no raw MIDI device here");

    // Reached through JACK, it does not need the sequencer; through ALSA it would.
    computer.UnloadSequencer();
    // The probe now shows a running server with the controller's port, to match the MIDI ports set
    // above.
    computer.probe.jack.running = true;
    computer.probe.jack.midiPorts = {{NAME + ":out", {}}};
    const Diagnosis onJack = computer.Run("", "jack");
    EXPECT_EQ(onJack.ExitStatus(), 0) << DiagnosisText(onJack);
    EXPECT_THAT(CheckNamed(onJack, "ALSA").detail, HasSubstr("reaches it through JACK"));
    // The same computer with only the MIDI system changed: through ALSA the missing sequencer is a
    // problem again.
    const Diagnosis onAlsa = computer.Run("", "alsa");
    EXPECT_FALSE(CheckNamed(onAlsa, "ALSA").ok);
    EXPECT_THAT(CheckNamed(onAlsa, "ALSA").fix, HasSubstr("modprobe snd-seq"));
}

TEST_F(DiagnosisTest, TheTextHasEveryCheckAndTheFixOfEachProblem)
{
    computer.Plug("1-2", NAME, 1, 3);
    // One failing check among passing ones puts both kinds of line into the same text.
    computer.probe.openErrors[computer.Node("hidraw3")] = EACCES;
    const Diagnosis diagnosis = computer.Run();
    const std::string text = DiagnosisText(diagnosis);
    for (const DiagnosisCheck& check : diagnosis.checks)
        EXPECT_THAT(text, HasSubstr((check.ok ? "ok       " : "PROBLEM  ") + check.check + ": " +
                                    check.detail + "\n"));
    EXPECT_THAT(text, HasSubstr("PROBLEM  HID: "));
    // The fix stands on its own line, indented by nine blanks, the width of "ok" and "PROBLEM"
    // with their padding, so it lines up with the check's name.
    EXPECT_THAT(text, HasSubstr("\n         To fix: " + CheckNamed(diagnosis, "HID").fix + "\n"));
    EXPECT_THAT(text, HasSubstr("Something is wrong"));
}
} // namespace

"""The controller plugged in as a real USB device (a gadget on dummy_hcd): mvlctl finds it through
the ALSA sequencer and sysfs, programs it and reads it over the sequencer and hidraw."""

import json
import os
import re
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmtest  # noqa: E402
from vmtest import NAME, Controller, Gadget, Tools  # noqa: E402

SHORT = "Breath Controller 3.1"  # the name the window shows


TEST_SECONDS = int(vmtest.WAIT * 4)


def setUpModule():
    vmtest.load_modules(host_controllers=2)


def listed(output):
    """mvlctl list's entries: name -> list of {path, firmware, bite}."""
    entries = []
    for block in re.split(r"\n(?=\S|  \S)", output.strip()):
        lines = [line.strip() for line in block.strip().splitlines()]
        if not lines or not lines[0]:
            continue
        entry = {"name": lines[0].lstrip("* ").strip()}
        for line in lines[1:]:
            key, _, value = line.partition(": ")
            entry[key] = value
        entries.append(entry)
    return entries


class UsbTest(unittest.TestCase):
    def setUp(self):
        # One stuck test must not take the whole VM's time: it fails on its own.
        def timed_out(*_):
            raise AssertionError(f"{self.id()} took longer than {TEST_SECONDS} s")
        signal.signal(signal.SIGALRM, timed_out)
        signal.alarm(TEST_SECONDS)
        self.addCleanup(signal.alarm, 0)
        self.tools = Tools()
        self.gadgets = []
        self.controllers = []

    def tearDown(self):
        # Every wait here is bounded; the alarm would only leave a gadget behind for the next
        # test to stumble on.
        signal.alarm(0)
        for close in [c.close for c in self.controllers] + [g.remove for g in self.gadgets]:
            try:
                close()
            except Exception as error:  # the others are still taken down
                print(f"tear-down: {error}", file=sys.stderr)
        self.tools.close()

    def plug(self, name, **options):
        gadget = Gadget(name, **options)
        self.gadgets.append(gadget)
        return gadget

    def play(self, gadget, *extra, env=None):
        controller = Controller(gadget, *extra, env=env)
        self.controllers.append(controller)
        return controller

    def mvlctl(self, *args):
        result = self.tools.mvlctl(*args)
        self.assertEqual(result.returncode, 0, f"mvlctl {args}: {result.stderr}")
        return result.stdout

    def start_monitor(self):
        monitor = self.tools.start_mvlctl("monitor", "--json", "--device", NAME)
        self.addCleanup(lambda: (monitor.poll() is None and monitor.kill(), monitor.wait(),
                                 monitor.stdout.close(), monitor.stderr.close()))
        return monitor

    def next_reading(self, monitor):
        selector = selectors.DefaultSelector()
        selector.register(monitor.stdout, selectors.EVENT_READ)
        if not selector.select(timeout=vmtest.WAIT):
            self.fail("no reading")
        return self.reading_line(monitor)

    def reading_line(self, monitor):
        line = monitor.stdout.readline()
        if not line:
            self.fail(f"mvlctl monitor ended ({monitor.wait(timeout=vmtest.WAIT)}): "
                      f"{monitor.stderr.read()}")
        return json.loads(line)

    def first_reading_after(self, controller, monitor, command):
        # Readings sent before the monitor listens are lost, as with the hardware: send until
        # one arrives.
        deadline = time.monotonic() + vmtest.WAIT
        selector = selectors.DefaultSelector()
        selector.register(monitor.stdout, selectors.EVENT_READ)
        while time.monotonic() < deadline:
            controller.send(command)
            if selector.select(timeout=2.0):
                return self.reading_line(monitor)
            if monitor.poll() is not None:
                self.fail(f"mvlctl monitor ended ({monitor.returncode}): {monitor.stderr.read()}")
        self.fail(f"no reading after {command}")

class IdentityTest(UsbTest):
    def test_listed_at_its_usb_place_with_version_and_bite_sensor_from_the_usb_name(self):
        cases = [  # product string, host controller, firmware line, bite sensor
            (NAME, 0, "3.1, build 17000001", "yes"),
            ("Breath Controller 2.0-18000001", 1, "2.0, build 18000001", "no"),
        ]
        for index, (product, udc, _, _) in enumerate(cases):
            self.plug(f"id{index}", product=product, udc=udc)
        entries = listed(self.mvlctl("list"))
        for index, (product, udc, firmware, bite) in enumerate(cases):
            with self.subTest(product=product):
                matches = [e for e in entries if e["name"] == product]
                self.assertEqual(len(matches), 1, entries)
                self.assertEqual(matches[0]["path"], os.path.realpath(self.gadgets[index].usb_device()))
                self.assertRegex(matches[0]["path"], rf"^/sys/devices/platform/dummy_hcd\.{udc}/usb\d+/\d+-1$")
                self.assertEqual(matches[0]["firmware"], firmware)
                self.assertEqual(matches[0]["bite sensor"], bite)
        # The gadget's own card on the device side is no controller.
        self.assertEqual(len(entries), 2, entries)

    def test_ports_numbered_and_named_as_rtmidi_numbers_and_names_them(self):
        # Two controllers (a host-side card each, and the gadgets' own cards on the device side),
        # the sequencer's Midi Through, and a program's client with ports of its own.
        self.plug("names0", udc=0)
        self.plug("names1", product="Breath Controller 2.0-18000001", udc=1)
        program = Controller(None, "--api", "alsa", "--name", "Breath Controller 3.1-17000009")
        self.addCleanup(program.close)
        helper = os.path.join(vmtest.BUILD, "tests", "kernel", "mvl_alsa_port_names")
        result = subprocess.run([helper], env=self.tools.env, capture_output=True, text=True,
                                timeout=vmtest.WAIT)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = {}
        for line in result.stdout.splitlines():
            who, direction, name = line.split(" ", 2)
            lines.setdefault((who, direction), []).append(name)
        for direction in ("in", "out"):
            with self.subTest(direction=direction):
                expected = lines.get(("rtmidi", direction), [])
                self.assertGreaterEqual(len(expected), 3, result.stdout)  # through, two cards
                self.assertTrue(any(n.startswith(NAME[:20]) for n in expected), expected)
                self.assertEqual(lines.get(("scan", direction)), expected)
        self.assertEqual(lines.get(("output", "out")), lines.get(("rtmidi", "out")))

    def test_found_again_at_the_same_place_after_unplug_and_replug(self):
        gadget = self.plug("replug")
        controller = self.play(gadget)
        path = os.path.realpath(gadget.usb_device())
        gadget.unplug()
        result = self.tools.mvlctl("upload", os.path.join(vmtest.PRESETS, "linear.mvl"), "--device", path)
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        gadget.plug()
        self.assertEqual([e["path"] for e in listed(self.mvlctl("list"))], [path])
        self.mvlctl("upload", os.path.join(vmtest.PRESETS, "strong-attack.mvl"), "--device", path)
        upload = controller.wait("upload", match=lambda e: e["sensor"] == 0)
        self.assertEqual(upload["table"], vmtest.preset_tables(
            os.path.join(vmtest.PRESETS, "strong-attack.mvl"))[0]["table"])


class UploadTest(UsbTest):
    def check_upload(self, controller, expected):
        uploads = {}
        while len(uploads) < len(expected):
            event = controller.wait("upload")
            uploads[event["sensor"]] = event
        for sensor, settings in expected.items():
            with self.subTest(sensor=sensor):
                for key, value in settings.items():
                    self.assertEqual(uploads[sensor][key], value, key)
        return uploads

    def test_upload_reaches_the_device_whole_and_permanent_keeps_it(self):
        gadget = self.plug("upload")
        controller = self.play(gadget)
        preset = os.path.join(vmtest.PRESETS, "bite-as-pitch-bend.mvl")
        expected = vmtest.preset_tables(preset)
        self.mvlctl("upload", preset, "--device", NAME)
        self.check_upload(controller, expected)
        state = controller.state()
        self.assertNotEqual(state["permanent"], state["working"])  # working settings only

        self.mvlctl("upload", preset, "--device", NAME, "--permanent")
        self.check_upload(controller, expected)
        store = controller.wait("store")
        self.assertEqual([s["table"] for s in store["sensors"]], [expected[0]["table"], expected[1]["table"]])
        self.assertEqual(controller.state()["permanent"], controller.state()["working"])

    def test_two_identical_controllers_apart_each_upload_reaching_only_its_own(self):
        first = self.plug("twin0", udc=0)
        second = self.plug("twin1", udc=1)
        controllers = [self.play(first), self.play(second)]
        entries = listed(self.mvlctl("list"))
        paths = sorted(os.path.realpath(g.usb_device()) for g in (first, second))
        self.assertEqual(sorted(e["path"] for e in entries), paths)
        self.assertEqual({e["name"] for e in entries}, {NAME})
        preset = os.path.join(vmtest.PRESETS, "strong-attack.mvl")
        expected = vmtest.preset_tables(preset)
        for chosen, gadget in enumerate((second, first)):
            target = controllers[1 - chosen]
            other = controllers[chosen]
            before = other.state()["working"]
            self.mvlctl("upload", preset, "--device", os.path.realpath(gadget.usb_device()))
            self.check_upload(target, expected)
            self.assertEqual(other.state()["working"], before)
            if chosen == 0:
                # Back to factory settings so that the second round shows a change as well.
                target.close()
                controllers[1] = self.play(second)


class WindowCase(UsbTest):
    """The window program on a desktop in the VM, read over AT-SPI."""

    def start_window(self, gadget):
        """The window program on a desktop of its own, with this controller chosen."""
        config_dir = self.tools.env["XDG_CONFIG_HOME"]
        os.makedirs(config_dir, exist_ok=True)
        with open(os.path.join(config_dir, "MVLMidiBreathCtrl.conf"), "w") as file:
            file.write(f"MIDI Device={NAME}\nMIDI Device Path={os.path.realpath(gadget.usb_device())}\n")
        window = vmtest.Window(self.tools, vmtest.desktop())
        self.addCleanup(window.close)
        window.wait("status bar", window.status, f"{SHORT} \u2014 holds these settings")
        return window

    def monitor_shows_readings(self, window, controller):
        window.click("Enable monitor")
        window.wait("log", window.log, "Monitor enabled")
        # Readings made before the monitor listens are lost, as with the hardware: play until the
        # plot names one.
        playing = threading.Event()

        def play():
            while not playing.is_set():
                controller.send("breath 84")
                playing.wait(0.2)
        player = threading.Thread(target=play)
        player.start()
        try:
            window.wait("plot's name", window.chart, "Response curves: Breath: in 84, out 84")
            window.wait("status bar", window.status,
                        f"Monitor enabled, {SHORT} \u2014 holds these settings")
        finally:
            playing.set()
            player.join()

    def status_follows_unplug_and_replug(self, window, gadget, timeout=vmtest.WAIT):
        gadget.unplug()
        window.wait("status bar", window.status, f"Ready, {SHORT} \u2014 not plugged in", timeout)
        gadget.plug()
        window.wait("status bar", window.status, f"{SHORT} \u2014 plugged in, holds its own settings")
        window.wait("log", window.log,
                    f"{SHORT} plugged in; it holds its own settings until you send yours")


class WindowTest(WindowCase):
    def test_window_program_uploads_the_permanent_settings_at_start_up(self):
        gadget = self.plug("window")
        controller = self.play(gadget)
        path = os.path.realpath(gadget.usb_device())
        preset = os.path.join(vmtest.PRESETS, "strong-attack.mvl")
        expected = vmtest.preset_tables(preset)
        # mvlctl keeps what it made permanent in the configuration; the controller chosen is the
        # window program's to store, as "Select Controller" would.
        self.mvlctl("upload", preset, "--device", path, "--permanent")
        controller.wait("store")
        controller.close()
        controller = self.play(gadget)  # fresh from the factory again
        config = os.path.join(self.tools.env["XDG_CONFIG_HOME"], "MVLMidiBreathCtrl.conf")
        with open(config) as file:
            stored = file.read()
        with open(config, "w") as file:
            file.write(f"MIDI Device={NAME}\nMIDI Device Path={path}\n" + stored)

        env = dict(self.tools.env, NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory")
        program = subprocess.Popen(["xvfb-run", "-a", vmtest.PROGRAM], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

        def stop():
            if program.poll() is None:
                program.terminate()
                try:
                    program.wait(timeout=vmtest.WAIT)
                except subprocess.TimeoutExpired:
                    program.kill()
                    program.wait()
            program.stderr.close()
        self.addCleanup(stop)
        # The bite sensor's data first, then the breath sensor's, each as the preset says.
        for sensor in (1, 0):
            upload = controller.wait("upload", timeout=vmtest.WAIT * 2)
            self.assertEqual(upload["sensor"], sensor)
            for key, value in expected[sensor].items():
                self.assertEqual(upload[key], value, key)
        self.assertIsNone(program.poll(), "the window program ended")

    def test_window_monitors_over_the_sequencer_and_follows_unplug_and_replug(self):
        gadget = self.plug("watch", midi_only=True)
        controller = self.play(gadget)
        window = self.start_window(gadget)
        self.monitor_shows_readings(window, controller)
        self.status_follows_unplug_and_replug(window, gadget)
        self.assertIn("Controller disconnected. Monitor mode disabled", window.log())

    def test_window_follows_an_mvlctl_upload_beside_it(self):
        # A runtime folder of this test's own: no record left by another test's sends.
        runtime = os.path.join(self.tools.home, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.tools.env["XDG_RUNTIME_DIR"] = runtime
        gadget = self.plug("follow", midi_only=True)
        self.play(gadget)
        window = self.start_window(gadget)
        self.mvlctl("upload", os.path.join(vmtest.PRESETS, "soft-start.mvl"),
                    "--device", os.path.realpath(gadget.usb_device()))
        # The window learns it from the record mvlctl wrote (a file watch, not the controller,
        # which cannot be asked): a third of the usual bound is plenty.
        window.wait("status bar", window.status,
                    f"{SHORT} \u2014 holds soft-start.mvl, sent by mvlctl", vmtest.WAIT / 3)
        line = f"{SHORT} now holds soft-start.mvl, sent by mvlctl"
        log = window.wait("log", window.log, line)
        self.assertEqual(log.count(line), 1, log)


class WindowHidTest(WindowCase):
    """The window with a controller that has its HID interface: readings come from its sensor
    query."""

    def test_window_monitors_over_hid_and_reopens_it_after_replug(self):
        gadget = self.plug("hidwatch")
        controller = self.play(gadget)
        window = self.start_window(gadget)
        self.monitor_shows_readings(window, controller)
        gadget.unplug()
        window.wait("log", window.log, "Controller disconnected\n")
        self.assertIn("Monitor mode disabled", window.log())
        gadget.plug()
        window.wait("log", window.log, "Controller connected\n")

    # While its HID interface is open, the once-a-second watch asks that interface: the status
    # follows it all the same.
    def test_window_status_follows_a_hid_controller_through_unplug_and_replug(self):
        gadget = self.plug("hidplug")
        self.play(gadget)
        window = self.start_window(gadget)
        # The watch runs once a second: a third of the usual bound is plenty.
        self.status_follows_unplug_and_replug(window, gadget, timeout=vmtest.WAIT / 3)


class MonitorTest(UsbTest):
    def test_monitor_over_the_sequencer_on_a_midi_only_controller(self):
        controller = self.play(self.plug("seq", midi_only=True))
        monitor = self.start_monitor()
        # A message the controller's sensors did not make shows all the same: MIDI is read.
        reading = self.first_reading_after(controller, monitor, "raw b0 02 33")
        self.assertEqual((reading["sensor"], reading["value"]), ("Breath", 0x33))
        reading = self.first_reading_after(controller, monitor, "bite 100")
        self.assertEqual((reading["sensor"], reading["value"]), ("Bite", 100))

    def test_monitor_over_hid_reads_the_query_reply(self):
        gadget = self.plug("hid")
        controller = self.play(gadget)
        self.assertRegex(controller.ready.get("hid", ""), r"^/dev/hidg\d+$")
        monitor = self.start_monitor()
        # Over HID only the sensor values count: a bare MIDI message is never a reading.
        controller.send("raw b0 02 33")
        reading = self.first_reading_after(controller, monitor, "breath 70")
        self.assertEqual((reading["sensor"], reading["value"]), ("Breath", 70))
        # A reading is new once: the replies after it say so, and the next line is the next one.
        controller.send("bite 5")
        reading = self.next_reading(monitor)
        self.assertEqual((reading["sensor"], reading["value"]), ("Bite", 5))

    def test_monitor_ends_when_the_controller_is_unplugged(self):
        for midi_only in (True, False):
            with self.subTest(midi_only=midi_only):
                gadget = self.plug(f"gone{int(midi_only)}", midi_only=midi_only)
                controller = self.play(gadget)
                monitor = self.start_monitor()
                self.first_reading_after(controller, monitor, "breath 10")
                gadget.unplug()
                self.assertEqual(monitor.wait(timeout=vmtest.WAIT), 3, monitor.stderr.read())
                gadget.plug()
                self.controllers.remove(controller)
                controller.close()
                self.gadgets.remove(gadget)
                gadget.remove()


class FollowTest(UsbTest):
    """A second USB gadget, MIDI only, as the footswitch: its program changes reach mvlctl follow
    over the ALSA sequencer, and each selects a set list entry that the controller then holds."""

    def test_a_footswitch_gadget_selects_entries_and_the_controller_back_gets_the_current(self):
        controller = self.play(self.plug("follow", midi_only=True, udc=0))
        footswitch = self.play(self.plug("footswitch", product="FS-1 Footswitch",
                                         serial="00000002", udc=1, midi_only=True))
        presets = [os.path.join(vmtest.PRESETS, name)
                   for name in ("linear.mvl", "strong-attack.mvl", "soft-start.mvl")]
        setlist = os.path.join(self.tools.home, "tonight.json")
        with open(setlist, "w") as file:
            json.dump({"Format Version": 1, "Entries": [
                {"Preset": preset, "Program Change": number + 1}
                for number, preset in enumerate(presets)]}, file)
        follow = self.tools.start_mvlctl("follow", setlist, "--device", NAME,
                                         "--from", "FS-1 Footswitch")
        self.addCleanup(lambda: (follow.poll() is None and follow.kill(), follow.wait(),
                                 follow.stdout.close(), follow.stderr.close()))
        started = follow.stderr.readline()
        self.assertIn("on 1 MIDI inputs", started)

        def switch(program, entry, again=False):
            if program is not None:
                footswitch.send(f"raw c0 {program:02x}")
            upload = controller.wait("upload", match=lambda e: e["sensor"] == 0)
            self.assertEqual(upload["table"], vmtest.preset_tables(presets[entry])[0]["table"])
            line = follow.stdout.readline().strip()
            name = os.path.basename(presets[entry])
            self.assertEqual(line, f"Song {entry + 1}: {name} sent to {SHORT}"
                             + (" again" if again else ""))

        switch(2, 2)
        switch(1, 1)
        # Unplugged (mvlctl says so once it has seen it gone) and back: it gets the entry again.
        self.gadgets[0].unplug()
        selector = selectors.DefaultSelector()
        selector.register(follow.stderr, selectors.EVENT_READ)
        self.assertTrue(selector.select(timeout=vmtest.WAIT), "mvlctl follow did not see it go")
        self.assertIn(f"{SHORT} is not plugged in; Song 2 goes to it when it is back",
                      follow.stderr.readline())
        self.gadgets[0].plug()
        switch(None, 1, again=True)
        switch(0, 0)
        follow.send_signal(signal.SIGTERM)
        self.assertEqual(follow.wait(timeout=vmtest.WAIT), 0, follow.stderr.read())


class JackTest(UsbTest):
    """A JACK server beside the ALSA sequencer, as on a desktop that runs one for its audio: the
    program's lookups and its ports are on one MIDI system, the sequencer, as long as it opens."""

    OTHER = "Breath Controller 2.0-18000001"  # a controller as a JACK client

    def setUp(self):
        super().setUp()
        # No "Midi Through" either, as on a system without snd-seq-dummy: with the controller
        # unplugged the sequencer then has no ports at all, while JACK has some.
        # The sequencer asks for it whenever it is opened: an empty install line keeps it away.
        with open("/etc/modprobe.d/mvl-no-midi-through.conf", "w") as conf:
            conf.write("install snd_seq_dummy /bin/true\n")
        subprocess.run(["modprobe", "-r", "snd-seq-dummy"], check=True)
        with open("/proc/asound/seq/clients") as clients:
            self.assertNotIn("Midi Through", clients.read())
        env = self.tools.env
        del env["MVL_MIDI_API"]  # the program's own choice
        env["JACK_DEFAULT_SERVER"] = "mvl-vm"
        state = tempfile.mkdtemp(prefix="mvl-jack-")
        subprocess.run([os.path.join(vmtest.SOURCE, "scripts", "jack-server.sh"), "start", state],
                       env=env, check=True, stdout=subprocess.DEVNULL, timeout=vmtest.WAIT)
        self.addCleanup(lambda: subprocess.run(
            [os.path.join(vmtest.SOURCE, "scripts", "jack-server.sh"), "stop", state], env=env,
            timeout=vmtest.WAIT))

    def test_one_midi_system_for_lookup_and_ports_beside_a_jack_server(self):
        gadget = self.plug("usb")
        controller = self.play(gadget)
        path = os.path.realpath(gadget.usb_device())
        preset = os.path.join(vmtest.PRESETS, "strong-attack.mvl")
        table = vmtest.preset_tables(preset)[0]["table"]
        other = None
        for jack_ports in (False, True):
            with self.subTest(jack_ports=jack_ports):
                if jack_ports:
                    other = self.play(None, "--api", "jack", "--name", self.OTHER,
                                      env=self.tools.env)
                entries = listed(self.mvlctl("list"))
                self.assertEqual([(e["name"], e["path"]) for e in entries], [(NAME, path)])
                self.mvlctl("upload", preset, "--device", NAME)
                upload = controller.wait("upload", match=lambda e: e["sensor"] == 0)
                self.assertEqual(upload["table"], table)
                controller.close()
                self.controllers.remove(controller)
                controller = self.play(gadget)  # factory settings again

        # With the USB controller gone the sequencer has no ports left; the lookups stay on it
        # and do not wander to the ports JACK has.
        gadget.unplug()
        result = self.tools.mvlctl("list")
        self.assertEqual((result.returncode, result.stdout), (3, ""), result.stderr)
        result = self.tools.mvlctl("upload", preset, "--device", self.OTHER)
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        self.assertEqual([e for e in other.pending() if e["event"] == "upload"], [])

        # Named, JACK is used.
        self.tools.env["MVL_MIDI_API"] = "jack"
        entries = listed(self.mvlctl("list"))
        self.assertEqual([(e["name"], e["path"]) for e in entries], [(self.OTHER, f"jack:{self.OTHER}")])


class UdevTest(UsbTest):
    """The installed udev rule under systemd-udevd, and a user given access to what it tags as
    the login manager gives it: an ACL on each device node tagged "uaccess"."""

    RULE = os.path.join(vmtest.SOURCE, "data", "udev", "70-mvl-breath-controller.rules")
    UID = 4242

    def setUp(self):
        super().setUp()
        os.makedirs("/run/udev/rules.d", exist_ok=True)
        shutil.copy(self.RULE, "/run/udev/rules.d/")
        udevd = subprocess.Popen(["/lib/systemd/systemd-udevd"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (udevd.terminate(), udevd.wait()))
        vmtest.wait_for("systemd-udevd", lambda: subprocess.run(
            ["udevadm", "control", "--ping"], capture_output=True).returncode == 0)
        # The sequencer's node came with its module, before udevd ran: announce it again.
        subprocess.run(["udevadm", "trigger", "--action=add", "--subsystem-match=sound"], check=True)
        self.settle()
        self.tools = Tools(uid=self.UID)

    def settle(self):
        subprocess.run(["udevadm", "settle", f"--timeout={int(vmtest.WAIT)}"], check=True)

    def tagged(self, gadget):
        """Device nodes of the controller's USB device, and the sequencer's, with udev's tags."""
        found = {}
        for root, _, files in os.walk(gadget.usb_device()):
            if "dev" in files and re.search(r"/(hidraw\d+|controlC\d+|midiC\d+D\d+)$", root):
                found[root] = None
        found["/sys/class/sound/seq"] = None
        for device in found:
            info = subprocess.run(["udevadm", "info", "--query=property", f"--path={device}"],
                                  capture_output=True, text=True, check=True).stdout
            properties = dict(line.split("=", 1) for line in info.splitlines() if "=" in line)
            found[device] = (properties.get("DEVNAME"), properties.get("CURRENT_TAGS", ""))
        return found

    def test_rule_tags_the_controller_and_a_user_with_that_access_lists_programs_and_monitors(self):
        gadget = self.plug("udev")
        controller = self.play(gadget)
        self.settle()
        tagged = self.tagged(gadget)
        kinds = sorted(re.sub(r"\d+", "", os.path.basename(d)) for d in tagged)
        self.assertEqual(kinds, ["controlC", "hidraw", "midiCD", "seq"], tagged)
        for device, (node, tags) in tagged.items():
            with self.subTest(device=device):
                self.assertIn(":uaccess:", tags)
                self.assertTrue(node and node.startswith("/dev/"), node)

        # Without access the user finds nothing to program.
        result = self.tools.mvlctl("list")
        self.assertNotEqual(result.returncode, 0, result.stdout)

        # What the login manager does for the user at the seat: every node tagged, and no other.
        for node, tags in tagged.values():
            if ":uaccess:" in tags:
                subprocess.run(["setfacl", "-m", f"u:{self.UID}:rw", node], check=True)
        entries = listed(self.mvlctl("list"))
        self.assertEqual([e["path"] for e in entries], [os.path.realpath(gadget.usb_device())])

        preset = os.path.join(vmtest.PRESETS, "strong-attack.mvl")
        tables = vmtest.preset_tables(preset)
        self.mvlctl("upload", preset, "--device", NAME)
        upload = controller.wait("upload", match=lambda e: e["sensor"] == 0)
        self.assertEqual(upload["table"], tables[0]["table"])

        # Readings are the controller's output, now through the preset's tables.
        monitor = self.start_monitor()
        reading = self.first_reading_after(controller, monitor, "breath 70")
        self.assertEqual((reading["sensor"], reading["value"]), ("Breath", tables[0]["table"][70]))
        # Over HID a bare MIDI message is no reading: the next one is the bite sensor's, which
        # shows that the user reads the hidraw node.
        controller.send("raw b0 02 33")
        controller.send("bite 5")
        reading = self.next_reading(monitor)
        self.assertEqual((reading["sensor"], reading["value"]), ("Bite", tables[1]["table"][5]))

    def test_the_rule_tags_no_other_hid_device(self):
        gadget = self.plug("other", product="Another Device")
        self.settle()
        hidraw = {d: v for d, v in self.tagged(gadget).items() if "/hidraw/" in d}
        self.assertEqual(len(hidraw), 1, hidraw)
        for node, tags in hidraw.values():
            self.assertNotIn(":uaccess:", tags, node)


def doctor(tools, *args):
    """mvlctl doctor --json: its exit status and its checks by name."""
    result = tools.mvlctl("doctor", "--json", *args)
    checks = {}
    for line in result.stdout.splitlines():
        check = json.loads(line)
        checks[check["check"]] = check
    return result.returncode, checks, result


DOCTOR_CHECKS = ["USB device", "ALSA", "HID", "JACK and PipeWire", "Another program",
                 "Two controllers", "Configuration"]


class DoctorCase(UsbTest):
    def diagnose(self, *args, tools=None):
        status, checks, result = doctor(tools or self.tools, *args)
        self.assertEqual(list(checks), DOCTOR_CHECKS, result.stdout + result.stderr)
        return status, checks

    def assertAllWell(self, status, checks):
        wrong = {name: check for name, check in checks.items() if not check["ok"]}
        self.assertEqual((status, wrong), (0, {}))
        for check in checks.values():
            self.assertEqual(check["fix"], "", check)


class DoctorTest(DoctorCase):
    """mvlctl doctor against the gadget, as root: the verdicts of a controller that is there."""

    def test_all_well_names_the_place_the_interfaces_the_card_and_the_hidraw_node(self):
        gadget = self.plug("doctor")
        path = os.path.realpath(gadget.usb_device())
        status, checks = self.diagnose()
        self.assertAllWell(status, checks)
        usb = checks["USB device"]["detail"]
        self.assertIn(f"{NAME} at {os.path.basename(path)} ({path})", usb)
        self.assertIn("(snd-usb-audio)", usb)
        self.assertIn("(usbhid)", usb)
        self.assertIn("firmware 3.1, build 17000001: a bite sensor", usb)
        self.assertRegex(checks["ALSA"]["detail"], r"sound card \d+, sequencer client \d+ ")
        self.assertRegex(checks["HID"]["detail"], r"^/dev/hidraw\d+ opens for this user$")
        self.assertIn("this program uses ALSA", checks["JACK and PipeWire"]["detail"])

        # Plain text says the same.
        result = self.tools.mvlctl("doctor")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(result.stdout.endswith("All is well.\n"), result.stdout)

    def test_another_program_holding_the_raw_midi_device_is_named(self):
        gadget = self.plug("held")
        device = gadget.usb_device()
        nodes = sorted(entry for interface in os.listdir(device)
                       if os.path.isdir(os.path.join(device, interface, "sound"))
                       for card in os.listdir(os.path.join(device, interface, "sound"))
                       for entry in os.listdir(os.path.join(device, interface, "sound", card))
                       if re.fullmatch(r"midiC\d+D\d+", entry))
        self.assertTrue(nodes, device)
        holder = subprocess.Popen(
            [sys.executable, "-c", "import os, sys; os.open(sys.argv[1], os.O_RDWR | os.O_NONBLOCK);"
             " print('held', flush=True); sys.stdin.read()", f"/dev/snd/{nodes[0]}"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (holder.stdin.close(), holder.wait(), holder.stdout.close()))
        self.assertEqual(holder.stdout.readline(), "held\n")
        status, checks = self.diagnose()
        self.assertEqual(status, 1, checks)
        held = checks["Another program"]
        self.assertFalse(held["ok"])
        self.assertIn(f"(process {holder.pid}) holds /dev/snd/{nodes[0]} open", held["detail"])
        self.assertIn("Close ", held["fix"])

    def test_unplugged_is_status_three(self):
        gadget = self.plug("gone")
        gadget.unplug()
        status, checks = self.diagnose()
        self.assertEqual(status, 3, checks)
        self.assertFalse(checks["USB device"]["ok"])
        self.assertIn("Plug the controller in", checks["USB device"]["fix"])

    def test_midi_only_controller_says_it_has_no_hid_interface_and_is_well(self):
        self.plug("midi", midi_only=True)
        status, checks = self.diagnose()
        self.assertAllWell(status, checks)
        self.assertIn("no HID interface", checks["HID"]["detail"])
        self.assertIn("HID: none", checks["USB device"]["detail"])

    def test_two_identical_controllers_are_told_apart_by_their_place(self):
        first = self.plug("twin0", udc=0)
        second = self.plug("twin1", udc=1)
        places = sorted((os.path.realpath(g.usb_device()) for g in (first, second)))
        status, checks = self.diagnose()
        self.assertAllWell(status, checks)
        two = checks["Two controllers"]["detail"]
        self.assertIn(f'2 controllers are named "{NAME}"', two)
        for path in places:
            self.assertIn(path, two)
        self.assertIn("told apart by their place", two)
        # Named by its path, the other one is looked at.
        for path in places:
            with self.subTest(path=path):
                status, checks = self.diagnose("--device", path)
                self.assertEqual(status, 0, checks)
                self.assertIn(f"{NAME} at {os.path.basename(path)} ({path})",
                              checks["USB device"]["detail"])


class DoctorNoRuleTest(DoctorCase):
    """A user with no access to the hidraw node and no udev rule installed."""

    UID = 4243

    def test_names_the_node_the_reason_and_the_fix(self):
        self.plug("norule")
        user = Tools(uid=self.UID)
        self.addCleanup(user.close)
        status, checks = self.diagnose(tools=user)
        self.assertEqual(status, 1, checks)
        hid = checks["HID"]
        self.assertFalse(hid["ok"])
        self.assertRegex(hid["detail"],
                         r"^/dev/hidraw\d+ belongs to root: no udev rule for the controller is "
                         r"installed$")
        self.assertIn("70-mvl-breath-controller.rules", hid["fix"])
        self.assertIn("udevadm trigger", hid["fix"])
        # Without the seat's ACL the sequencer is closed to this user too.
        self.assertFalse(checks["ALSA"]["ok"])
        self.assertIn("/dev/snd/seq cannot be opened by this user", checks["ALSA"]["detail"])


class DoctorUdevTest(UdevTest, DoctorCase):
    """The rule installed under systemd-udevd and the user given the seat's ACL: all well."""

    # UdevTest's own tests run in their own group.
    test_rule_tags_the_controller_and_a_user_with_that_access_lists_programs_and_monitors = None
    test_the_rule_tags_no_other_hid_device = None

    def test_rule_and_seat_acl_are_all_well_and_an_untagged_node_says_so(self):
        gadget = self.plug("udev")
        self.settle()
        tagged = self.tagged(gadget)
        hidraw = next(node for node, _ in tagged.values() if "hidraw" in node)
        # Before the login manager's ACL the node is tagged but closed to the user.
        status, checks = self.diagnose()
        self.assertEqual(status, 1, checks)
        self.assertIn(f"{hidraw} is tagged for the seat, but no seat ACL names this user",
                      checks["HID"]["detail"])
        for node, tags in tagged.values():
            if ":uaccess:" in tags:
                subprocess.run(["setfacl", "-m", f"u:{self.UID}:rw", node], check=True)
        status, checks = self.diagnose()
        self.assertAllWell(status, checks)
        self.assertEqual(checks["HID"]["detail"], f"{hidraw} opens for this user")


class DoctorJackTest(JackTest, DoctorCase):
    """A JACK server beside the sequencer, and the program told to use JACK."""

    test_one_midi_system_for_lookup_and_ports_beside_a_jack_server = None  # in its own group

    def test_says_the_controller_is_on_alsa_and_not_on_jack_and_what_to_do(self):
        self.plug("jack")
        # On its own choice the program uses ALSA, where the controller is.
        status, checks = self.diagnose()
        self.assertAllWell(status, checks)
        jack = checks["JACK and PipeWire"]["detail"]
        self.assertIn("jackd's JACK server runs; the controller is not on JACK", jack)
        self.assertIn("this program uses ALSA", jack)

        self.tools.env["MVL_MIDI_API"] = "jack"
        status, checks = self.diagnose()
        self.assertEqual(status, 1, checks)
        jack = checks["JACK and PipeWire"]
        self.assertFalse(jack["ok"])
        self.assertIn("the controller is not on JACK", jack["detail"])
        self.assertIn("MVL_MIDI_API=jack chooses it", jack["detail"])
        self.assertIn("the controller is on ALSA", jack["detail"])
        self.assertIn("Unset MVL_MIDI_API", jack["fix"])
        self.assertIn("a2jmidid", jack["fix"])
        # Everything else is well: the problem is the one named.
        self.assertEqual([name for name, check in checks.items() if not check["ok"]],
                         ["JACK and PipeWire"])


if __name__ == "__main__":
    unittest.main(verbosity=2)

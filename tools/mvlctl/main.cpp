// mvlctl: the controller from a terminal. Lists controllers, sends a preset or the settings made
// permanent, follows a set list, prints live readings, and converts presets to and from JSON, on
// the window program's core code, its configuration file and its MIDI API choice (MVL_MIDI_API). It
// starts no toolkit: wxBase only, no display needed.
#include "Commands.h"
#include "Doctor.h"
#include "Output.h"

#include "link/AlsaClientInfo.h"
#include "link/DeviceProbe.h"
#include "link/HidApi.h"
#include "link/MidiSystem.h"
#include "store/ConfigStore.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <wx/cmdline.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgout.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Leads main's one-line failure messages. Run also joins it with the command's name to make the
// parser's argument zero.
const char* const PROGRAM = "mvlctl";

// A row is help text and the list of accepted names only. The options the parser takes are
// declared separately in Run, so a new option has to be entered in both places or the help and the
// behaviour drift apart.
struct CommandHelp
{
    const char* name;
    // Printed after "Usage: mvlctl ", and also searched for "--bite" to decide whether the shared
    // DEVICE_OPTIONS text belongs in the help.
    const char* synopsis;
    // Goes through Wrapped, which rebreaks it at blanks, so line breaks or alignment put in here
    // would be lost.
    const char* description;
    // Printed as it stands, without wrapping: it needs its own line breaks and a final newline, or
    // "--help" would run on from the last option. An empty string is fine.
    const char* options;
};

// Appended to the help of commands whose synopsis mentions --bite. The status and doctor commands
// take --device without --bite and with another wording, so their rows describe it themselves.
const char* const DEVICE_OPTIONS =
    "  --device NAME   the controller to use: its name, the beginning of its name, or its device\n"
    "                  path (default: the one chosen in the window program)\n"
    "  --bite yes|no   whether the device has a bite sensor, for a device whose name does not\n"
    "                  say (the window program asks)\n";

// Run refuses a name that has no row here. A new row also needs its parser branch and its dispatch
// branch in Run: a name that no dispatch test catches would end up in ImportCommand, the
// fall-through at the end.
const CommandHelp COMMANDS[] = {
    {"list", "list [--all]",
     "Lists the controllers found: name, device path, firmware version and whether it has a "
     "bite sensor. The controller stored in the configuration is marked with '*'. With --all, "
     "every MIDI device.",
     "  --all           every MIDI device, not only controllers\n"},
    {"upload", "upload PRESET.mvl [--device NAME] [--bite yes|no] [--permanent]",
     "Sends a preset's settings to the controller (the one chosen in the window program, or the "
     "one named), exactly as the window program does. With --permanent the controller then keeps "
     "them, and the configuration stores them, as \"Make permanent\" does.",
     "  --permanent     then make the settings permanent\n"},
    {"apply", "apply [--device NAME] [--bite yes|no]",
     "Sends the settings stored in the configuration (those made permanent) to the controller.",
     ""},
    {"monitor",
     "monitor [--device NAME] [--bite yes|no] [--preset PRESET.mvl] [--json] [--seconds N] "
     "[--summary]",
     "Prints each live reading as it arrives: the sensor, the value and where it lies on the "
     "sensor's curve: the curve of what the window program or mvlctl last sent to the "
     "controller, else of the settings made permanent, or of the preset named. Ends on Ctrl+C "
     "(status 0) or when the controller goes away (status 3).",
     "  --preset PRESET.mvl\n"
     "                  the curves and routing of this preset instead of what was last sent\n"
     "  --json          one JSON object per reading: sensor, value, point, fraction\n"
     "  --seconds N     end by itself after N seconds (status 0)\n"
     "  --summary       at the end, per sensor: readings, readings a second, longest gap,\n"
     "                  lowest and highest value, how often MIDI Max was reached (with\n"
     "                  --json one object per sensor), instead of each reading\n"},
    {"calibrate", "calibrate [--device NAME] [--bite yes|no] [--sensor breath|bite]",
     "Calibrates a sensor to your playing, step by step: rest, play softly, then blow (or bite) "
     "as hard as you ever do, pressing Enter after each step while the readings show on one "
     "line. Proposes Sensor Min just above the rest noise and Sensor Max at the hardest reading, "
     "keeps them for this controller, and sends back the settings it held before with the new "
     "calibration. Ctrl+C sends them back unchanged.",
     "  --sensor breath|bite\n"
     "                  the sensor to calibrate (default: breath)\n"},
    {"status", "status [--device NAME] [--json]",
     "Prints, for each controller present (or the one named), what it holds as far as the "
     "programs of this account sent it: the preset or settings, whether the send finished, since "
     "when and from which program, and what was last made permanent. Exit status 3 when no "
     "controller is present.",
     "  --device NAME   only this controller: its name, the beginning of its name, or its\n"
     "                  device path\n"
     "  --json          one JSON object per controller\n"},
    {"follow",
     "follow SETLIST.json [--from PORT] [--device NAME] [--bite yes|no] [--next MSG] "
     "[--previous MSG]",
     "Follows a set list: a program change (or the footswitch message an entry names) on a MIDI "
     "input selects an entry, whose preset is sent to the controller as upload sends it, one "
     "line per switch. Listens on every MIDI input but the controller's own, or on the one "
     "named. When the controller is unplugged and comes back, the current entry is sent again. "
     "The presets are read once, at the start; a set list that names a missing preset, or two "
     "entries on one message, is refused before anything is sent. Ends on Ctrl+C or SIGTERM.",
     "  --from PORT     the MIDI input to listen on, by the name 'mvlctl list --all' shows\n"
     "                  (or its beginning), or its device path (default: every input but\n"
     "                  the controller's)\n"
     "  --next MSG      the message that selects the next entry: pc:N (1..128), note:N or\n"
     "                  cc:N (0..127), each with an optional :CHANNEL (cc:64:1)\n"
     "  --previous MSG  the message that selects the previous entry\n"},
    {"export", "export PRESET.mvl",
     "Prints a preset as JSON: both sensors' eight settings as the window shows them, routing "
     "and output table.",
     ""},
    {"import", "import FILE.json PRESET.mvl [--force]",
     "Writes a preset file from JSON as export prints it (FILE.json '-' reads standard input). "
     "Each value goes where typing it into the window's field would put the slider; values out "
     "of range are refused, naming the field. Only a regular file is replaced, and a read-only "
     "one only with --force.",
     "  --force         replace PRESET.mvl even when it is read-only\n"},
    {"doctor", "doctor [--device NAME] [--json]",
     "Diagnoses the connection to the controller, as Help > \"Diagnose connection...\" does in "
     "the window: the USB device and its firmware, ALSA's sound card and sequencer, the HID "
     "node and whether you may open it (udev rule, seat ACL), a JACK server and whether the "
     "controller shows there, another program holding its raw MIDI device, controllers of one "
     "name, and the configuration's choice. Each problem comes with what to do about it. Exit "
     "status 0 when all is well, 1 when something is wrong, 3 when no controller is attached.",
     "  --device NAME   the controller to look at: its name, the beginning of its name, or its\n"
     "                  device path (default: the one chosen in the window program)\n"
     "  --json          one JSON object per check: check, ok, detail, fix\n"},
};

// Goes to the error stream with EXIT_USAGE when no command is given, but to standard output with
// EXIT_OK when help is asked for. The command lines here repeat COMMANDS in short form and are
// kept in step by hand.
const char* const OVERVIEW =
    "Usage: mvlctl COMMAND [OPTIONS]\n"
    "\n"
    "Programs a Morvaline breath controller without a display.\n"
    "\n"
    "Commands:\n"
    "  list [--all]                      the controllers found\n"
    "  upload PRESET.mvl [--permanent]   send a preset's settings to the controller\n"
    "  apply                             send the settings made permanent\n"
    "  monitor [--json]                  print live readings\n"
    "  calibrate [--sensor breath|bite]  calibrate a sensor to your playing\n"
    "  status [--json]                   what each controller holds, as far as is known\n"
    "  follow SETLIST.json               send each song's preset as the set list says\n"
    "  export PRESET.mvl                 print a preset as JSON\n"
    "  import FILE.json PRESET.mvl       write a preset from JSON\n"
    "  doctor [--json]                   diagnose the connection to the controller\n"
    "\n"
    "'mvlctl COMMAND --help' describes a command. Exit status: 0 success, 1 failure, 2 wrong\n"
    "command line, 3 controller not found or gone. MVL_MIDI_API=alsa|jack chooses the MIDI\n"
    "system.\n";

// The parser's complaints, kept so that they make one line of mvlctl's own.
class KeptOutput : public wxMessageOutput
{
public:
    // Collects whatever the parser reports; Run shows only the first line of it.
    wxString text;

protected:
    void Output(const wxString& str) override { text += str; }
};

// The text in lines of at most 78 characters.
std::string Wrapped(const std::string& text)
{
    // Filled greedily: a word joins the line while line, blank and word fit. With 70 characters on
    // the line, a word of 7 makes 70 + 1 + 7 = 78 and stays; one of 8 makes 79 and starts the next
    // line.
    std::string result, line, word;
    std::istringstream words(text);
    while (words >> word) {
        // The test for an empty line lets a word longer than 78 stand whole on a line of its own,
        // without an empty line before it.
        if (!line.empty() && line.size() + 1 + word.size() > 78) {
            result += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The loop writes a line out only when the next word does not fit, so the last one is still
    // pending here. Empty text gives a single newline.
    return result + line + "\n";
}

// BeforeFirst gives the whole text when there is no newline, so a one-line complaint passes
// unchanged apart from blanks trimmed at its right end.
wxString FirstLine(const wxString& text)
{
    wxString line = text.BeforeFirst('\n');
    line.Trim();
    return line;
}

// The counterpart of ReadDeviceOptions: a command that calls that function must have declared both
// options here first, because the parser can only be asked about options it knows.
void AddDeviceOptions(wxCmdLineParser& parser)
{
    parser.AddOption("", "device",
                     "the controller to use: its name, the beginning of it, or its "
                     "device path (default: the one chosen in the window program)");
    parser.AddOption("", "bite",
                     "yes or no: whether a device whose name does not say has a bite "
                     "sensor");
}

// Found writes to its target only when the option was given, so an absent option leaves the field
// as DeviceChoice initialises it.
DeviceChoice ReadDeviceOptions(const wxCmdLineParser& parser)
{
    DeviceChoice choice;
    parser.Found("device", &choice.device);
    parser.Found("bite", &choice.bite);
    // An empty value counts as "not given" and passes. The comparison is exact, so "Yes" is
    // refused with EXIT_USAGE. The device name is not checked here; it is handed to the command as
    // typed.
    if (!choice.bite.empty() && choice.bite != "yes" && choice.bite != "no")
        throw CommandFailure(EXIT_USAGE,
                             "--bite takes yes or no, not \"" + choice.bite.utf8_string() + "\"");
    return choice;
}

// Returns the exit status, or throws: CommandFailure with a status of its own, or another
// exception that main turns into EXIT_FAILED. The sequence is look up the name, declare its
// options, parse, open the configuration, dispatch. Usage errors from the parser and --help are
// therefore settled before the configuration is opened.
int Run(int argc, char** argv, std::ostream& errors)
{
    if (argc < 2) {
        errors << OVERVIEW;
        return EXIT_USAGE;
    }
    const std::string command = argv[1];
    // Answered before the parser exists, since the parser is only given what follows the command's
    // name.
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << OVERVIEW;
        return EXIT_OK;
    }
    const CommandHelp* usage = nullptr;
    for (const CommandHelp& candidate : COMMANDS)
        if (command == candidate.name)
            usage = &candidate;
    if (!usage)
        throw CommandFailure(EXIT_USAGE, "unknown command \"" + command + "\" (see mvlctl --help)");

    // The parser reads the command's own arguments; its name in the usage is "mvlctl COMMAND".
    std::vector<wxString> arguments = {wxString::FromUTF8(PROGRAM) + " " + command};
    // Starts at 2 because the program and the command share entry 0. For "mvlctl upload a.mvl
    // --permanent" the entries are "mvlctl upload", "a.mvl" and "--permanent", a count of 3.
    for (int i = 2; i < argc; ++i)
        arguments.push_back(wxString::FromUTF8(argv[i]));
    // Holds pointers into the strings of arguments, so that vector must be complete before this
    // loop and stay unchanged while the pointers are in use: a later push_back could move the
    // strings.
    std::vector<const wxChar*> raw;
    for (const wxString& argument : arguments)
        raw.push_back(argument.wc_str());
    // Ends the array as argv is ended. The count passed to the parser comes from arguments and
    // leaves this entry out.
    raw.push_back(nullptr);
    wxCmdLineParser parser(static_cast<int>(arguments.size()), const_cast<wxChar**>(raw.data()));
    // Only a dash introduces an option, so an absolute path beginning with a slash remains a
    // parameter.
    parser.SetSwitchChars("-");
    parser.EnableLongOptions();
    // The help flag makes Parse return -1, which is how the help branch below is reached.
    parser.AddLongSwitch("help", "show this help", wxCMD_LINE_OPTION_HELP);

    // Each branch declares what the dispatch further down reads back. The order of AddParam calls
    // fixes the GetParam indices, and a parameter added without flags is mandatory, so after a
    // successful Parse those indices exist.
    if (command == "list") {
        parser.AddLongSwitch("all", "list every MIDI device, not only controllers");
    } else if (command == "upload") {
        parser.AddParam("PRESET.mvl");
        AddDeviceOptions(parser);
        parser.AddLongSwitch("permanent", "then make the settings permanent");
    } else if (command == "apply") {
        AddDeviceOptions(parser);
    } else if (command == "monitor") {
        AddDeviceOptions(parser);
        parser.AddLongSwitch("json", "one JSON object per reading");
        parser.AddLongOption("preset", "the preset the controller plays with");
        // The parser itself refuses text that is no number; the permitted range is checked at
        // dispatch.
        parser.AddLongOption("seconds", "end after N seconds", wxCMD_LINE_VAL_NUMBER);
        parser.AddLongSwitch("summary", "the summary of playing at the end");
    } else if (command == "calibrate") {
        AddDeviceOptions(parser);
        parser.AddLongOption("sensor", "breath or bite");
    } else if (command == "status") {
        // Declared by hand instead of through AddDeviceOptions because leaving it out means every
        // controller present here, and --bite is not accepted.
        parser.AddOption("", "device", "the controller: its name, the beginning of it, or its "
                                       "device path (default: every controller present)");
        parser.AddLongSwitch("json", "one JSON object per controller");
    } else if (command == "follow") {
        parser.AddParam("SETLIST.json");
        AddDeviceOptions(parser);
        parser.AddLongOption("from", "the MIDI input to listen on");
        parser.AddLongOption("next", "the message that selects the next entry");
        parser.AddLongOption("previous", "the message that selects the previous entry");
    } else if (command == "export") {
        parser.AddParam("PRESET.mvl");
    } else if (command == "import") {
        parser.AddParam("FILE.json");
        parser.AddParam("PRESET.mvl");
        parser.AddLongSwitch("force", "replace a read-only preset file");
    } else if (command == "doctor") {
        parser.AddLongOption("device", "the controller to look at");
        parser.AddLongSwitch("json", "one JSON object per check");
    }

    // Set hands back the previous message output, which the caller then owns, hence the delete.
    // The new object belongs to wxWidgets from here on and must not be deleted through kept.
    auto* kept = new KeptOutput;
    delete wxMessageOutput::Set(kept);
    // False keeps the parser from adding its own usage text. The result is -1 for --help, 0 for a
    // good command line and positive for a wrong one.
    const int parsed = parser.Parse(false);
    if (parsed == -1) {
        std::cout << "Usage: mvlctl " << usage->synopsis << "\n\n"
                  << Wrapped(usage->description) << "\nOptions:\n"
                  << usage->options;
        // For example, upload's synopsis contains --bite and gets the shared text, while that of
        // list does not.
        if (std::strstr(usage->synopsis, "--bite"))
            std::cout << DEVICE_OPTIONS;
        std::cout << "  --help          show this help\n";
        return EXIT_OK;
    }
    // Only the first complaint is passed on, so that a command line with several mistakes still
    // gives one line of output.
    if (parsed != 0)
        throw CommandFailure(EXIT_USAGE, FirstLine(kept->text).utf8_string() + " (see mvlctl " +
                                             command + " --help)");

    // The window program's configuration file, whose own problems (a malformed line) are no
    // failure of the command.
    std::unique_ptr<wxConfigBase> config = OpenConfigStore();
    // Refers to the configuration and the streams without owning them. The configuration is
    // declared before it and so outlives it and the command it is passed to.
    CommandContext context{DefaultMidiSystem(), DefaultHidApi(), *config, std::cout, errors};
    // Asks the descriptor itself, because std::cout has had its buffer replaced by main. False
    // when the output goes to a pipe or a file.
    context.terminal = isatty(STDOUT_FILENO) == 1;
    // FoundSwitch has three results: on, off and not found. Comparing with wxCMD_SWITCH_ON matters
    // because the off value is not zero and would count as true in a plain test.
    if (command == "list")
        return ListCommand(context, parser.FoundSwitch("all") == wxCMD_SWITCH_ON);
    if (command == "upload")
        return UploadCommand(context, parser.GetParam(0), ReadDeviceOptions(parser),
                             parser.FoundSwitch("permanent") == wxCMD_SWITCH_ON);
    if (command == "apply")
        return ApplyCommand(context, ReadDeviceOptions(parser));
    if (command == "monitor") {
        // Stays empty when --preset is absent, which is how MonitorCommand is told that none was
        // named.
        wxString preset;
        parser.Found("preset", &preset);
        MonitorOptions options;
        long seconds = 0;
        // Without the option, options.seconds keeps its default. With it, 1 and 86400 (24 * 3600)
        // are accepted, 0 and 86401 refused; the check comes before the conversion, so the long
        // always fits the int.
        if (parser.Found("seconds", &seconds)) {
            if (seconds < 1 || seconds > 24 * 3600)
                throw CommandFailure(EXIT_USAGE, "--seconds takes a number of seconds from 1 to "
                                                 "86400");
            options.seconds = int(seconds);
        }
        options.summary = parser.FoundSwitch("summary") == wxCMD_SWITCH_ON;
        return MonitorCommand(context, ReadDeviceOptions(parser),
                              parser.FoundSwitch("json") == wxCMD_SWITCH_ON, preset, options);
    }
    if (command == "calibrate") {
        // The default survives when --sensor is absent. The word is passed on as typed, without a
        // check here.
        wxString sensor = "breath";
        parser.Found("sensor", &sensor);
        return CalibrateCommand(context, ReadDeviceOptions(parser), sensor);
    }
    if (command == "status") {
        // Only the device is filled in: ReadDeviceOptions would also ask for --bite, which this
        // command does not declare.
        DeviceChoice choice;
        parser.Found("device", &choice.device);
        return StatusCommand(context, choice, parser.FoundSwitch("json") == wxCMD_SWITCH_ON);
    }
    if (command == "follow") {
        // Empty strings stand for options not given. The message texts are handed over unparsed.
        wxString from, next, previous;
        parser.Found("from", &from);
        parser.Found("next", &next);
        parser.Found("previous", &previous);
        return FollowCommand(context, parser.GetParam(0), ReadDeviceOptions(parser), from, next,
                             previous);
    }
    if (command == "export")
        return ExportCommand(context, parser.GetParam(0));
    if (command == "doctor") {
        wxString device;
        parser.Found("device", &device);
        // The probe and the ALSA client information live in this block and are lent to
        // DoctorCommand for the length of the call.
        DeviceProbe probe;
        const std::unique_ptr<AlsaClientInfo> alsa = OpenAlsaClientInfo();
        return DoctorCommand(context, probe, *alsa, device,
                             parser.FoundSwitch("json") == wxCMD_SWITCH_ON);
    }
    // Only import gets this far: the other names in COMMANDS have returned above, and unknown ones
    // were refused at the start. Parameter 0 is the JSON source, parameter 1 the preset to write.
    return ImportCommand(context, parser.GetParam(0), parser.GetParam(1),
                         parser.FoundSwitch("force") == wxCMD_SWITCH_ON);
}

// The JACK library reports on standard error by itself (a server that is not running, say);
// mvlctl says what went wrong in its own one line instead.
void Silent(const char*) {}
// So does the ALSA library (no sequencer device, say).
void SilentAlsa(const char*, int, const char*, int, const char*, ...) {}

// A stream buffer that drops everything: RtMidi writes its warnings to std::cerr.
class NullBuffer : public std::streambuf
{
protected:
    // With no buffer area set, the characters written end up here. not_eof turns even the
    // end-of-file value into something else, so the stream sees success and does not go into a
    // failed state.
    int overflow(int c) override { return traits_type::not_eof(c); }
};

} // namespace

// Sets up the output streams and quiets the libraries before Run, then judges the output once Run
// is done. Apart from a failed wxWidgets start, the process ends through _Exit, so locals declared
// here are not destroyed on the normal path.
int main(int argc, char** argv)
{
    // A reader that goes away is seen as a failed write (EPIPE), not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // A signal mask is inherited from the starting process, so SIGPIPE may be blocked on entry;
    // this clears it whatever the parent left.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipeSignal, nullptr);
    // Serves as std::cout's buffer for the whole run. As a local it must be taken out of std::cout
    // again before a return from main, since std::cout outlives it.
    CheckedOutputBuffer output(STDOUT_FILENO);
    std::streambuf* const previousOutput = std::cout.rdbuf(&output);
    jack_set_error_function(Silent);
    jack_set_info_function(Silent);
    snd_lib_error_set_handler(SilentAlsa);
    // Takes the real error buffer before std::cerr is pointed at discard. In the opposite order
    // mvlctl's own messages would be dropped too, and there would be no buffer left to put back.
    std::ostream errors(std::cerr.rdbuf());
    NullBuffer discard;
    std::cerr.rdbuf(&discard);
    // Begins as a failure, so an exception without a status of its own leaves EXIT_FAILED
    // standing.
    int status = EXIT_FAILED;
    {
        // Never taken down: the command's own objects are gone once Run returns, and the process
        // ends below without the toolkit's clean-up and the libraries' destructors, which cost a
        // short command more than its work.
        const wxInitializer& initializer = *new wxInitializer;
        if (!initializer.IsOk()) {
            errors << PROGRAM << ": cannot initialise wxWidgets" << std::endl;
            // This path returns normally, so both streams get their own buffers back before output
            // and discard go out of scope.
            std::cout.rdbuf(previousOutput);
            std::cerr.rdbuf(errors.rdbuf());
            return EXIT_FAILED;
        }
        InstallCommandLog();
        // Names from outside (devices, files, JSON keys) may be anywhere in the one line.
        try {
            status = Run(argc, argv, errors);
        } catch (const CommandFailure& failure) {
            errors << PROGRAM << ": " << Shown(failure.what()) << std::endl;
            status = failure.status();
        } catch (const std::exception& e) {
            errors << PROGRAM << ": " << Shown(e.what()) << std::endl;
        }
    }
    // Output that did not all go out is a failure, said once. A monitor whose reader went away
    // (a pipe into "head") has simply ended.
    const int outputError = OutputError(std::cout);
    // Only EPIPE counts as an ordinary end, and only for monitor: a full disk still fails there,
    // and a closed pipe still fails the other commands. The argc test comes first because argv[1]
    // may not exist.
    const bool monitorEnded =
        argc > 1 && std::strcmp(argv[1], "monitor") == 0 && outputError == EPIPE;
    // A command that has already failed keeps its own status and message: one that ended with 3
    // still exits with 3 even if its output was cut short.
    if (outputError != 0 && !monitorEnded && status == EXIT_OK) {
        errors << PROGRAM << ": " << OutputFailure(outputError) << std::endl;
        status = EXIT_FAILED;
    }
    // Comes after OutputError, which has to look at std::cout while the checked buffer is still in
    // place.
    std::cout.rdbuf(previousOutput);
    std::cerr.rdbuf(errors.rdbuf());
    std::cout.flush();
    // _Exit does not flush C streams, so what is still buffered in them has to be written out
    // here.
    std::fflush(nullptr);
    // Runs no static destructors and no atexit handlers. Anything that must be saved has to be
    // finished by the time Run returns; its locals, the configuration among them, are destroyed at
    // that point.
    std::_Exit(status);
}

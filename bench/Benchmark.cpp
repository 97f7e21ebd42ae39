// Measures what the updater adds to a firmware write: time, stalls of the message thread,
// processor time while it waits, detection latency, start-up and memory. Drives the real
// workflow (MainComponent with its real timers and child processes) against Debian's
// dfu-util on the simulated bootloader, and compares with dfu-util run alone. The MIDI
// figures go through JUCE's own ALSA code on the stand-in libasound.so.2 with the virtual
// ZEL Synth behind it: the benchmark starts itself again with that library's folder first in
// LD_LIBRARY_PATH (libasound is loaded with the program), so it is run as it is.
//
// The real program's start-up and idle processor time are set beside those of a bare JUCE
// window (bench/BareWindow.cpp, the same JUCE), started in turns. Every updater of the run
// watches a bus folder of the run's own for USB arrivals (ZEL_USB_DEVICE_FOLDER), and a
// bootloader appears as on Linux: its node made in a watched folder, told by the real
// inotify watch. Each figure with a goal is printed beside it, met or not; goals are not
// asserted.
//
// Usage: zel_bench [--rounds N] [--startups N] [--idle-pairs N] [--detections N]
//                                    (prints one figure a line, then a summary line; ends
//                                    with 1, saying why, when a figure could not be measured)
//        zel_bench --profile-waiting (only the updater waiting for its instrument, 10 s, to profile)
#include "WindowMapWatch.h"
#include "support/SimulatedBootloader.h"
#include "support/ToolOutputs.h"
#include "support/WorkflowHarness.h"
#include "workflow/Constants.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace juce;
using namespace QZ::Hardware::ZELSynthFirmwareUpdater;
using namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing;

namespace
{
using S = UpdateWorkflow::UpdateState;

double now() { return Time::getMillisecondCounterHiRes(); }

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void figure (const char* name, double value, const char* unit, const String& note = {})
{
    std::printf ("%-44s %10.2f %-4s %s\n", name, value, unit, note.toRawUTF8());
    std::fflush (stdout);
}

/** "(median of N, lowest to highest)" for a figure's values. */
String spread (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return "(median of " + String ((int) values.size()) + ", " + String (roundToInt (values.front())) + " to " + String (roundToInt (values.back())) + ")";
}

/** A goal beside a figure, and whether this run met it: told, not asserted (the figures
    depend on the machine and what else runs on it). */
String goal (const String& what, bool met)
{
    return "[goal " + what + ": " + (met ? "met" : "NOT met") + "] ";
}

/** The figures that could not be measured, each with why. Any of them makes the run fail:
    a figure left out must never read as 0. */
struct Unmeasured
{
    void add (const char* name, const String& why)
    {
        std::printf ("%-44s %10s      NOT MEASURED: %s\n", name, "-", why.toRawUTF8());
        std::fflush (stdout);
        reasons.add (String (name) + ": " + why);
    }

    StringArray reasons;
};

/** Runs the message loop in small slices until the condition holds or the time is up. */
bool runUntil (const std::function<bool()>& condition, double timeoutMs)
{
    const auto deadline = now() + timeoutMs;
    while (! condition())
    {
        if (now() > deadline)
            return false;
        MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    return true;
}

/** The largest gap between the callbacks of a 5 ms timer on the message thread. */
struct StallMeter final : Timer
{
    /** `moment` says where the workflow is (noted with the worst gap, to tell where it was). */
    explicit StallMeter (std::function<String()> momentToNote) : moment (std::move (momentToNote)) { startTimer (5); }
    void timerCallback() override
    {
        const auto t = now();
        if (last > 0.0 && t - last > worst)
        {
            worst = t - last;
            worstMoment = moment();
        }
        last = t;
    }
    std::function<String()> moment;
    double last = 0.0, worst = 0.0;
    String worstMoment;
};

double cpuSeconds (int who)
{
    rusage usage {};
    getrusage (who, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1e6
           + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec / 1e6;
}

long peakResidentKiB()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

StringArray downloadCommand (const File& directory)
{
    return { directory.getChildFile ("dfu-util").getFullPathName(), "-d", bootloaderDeviceFilter, "-c", "1", "-i", "0", "-a", "0",
             "-D", directory.getChildFile ("ZEL_Main.dfu").getFullPathName(), "-R", "-v" };
}

/** Click to the end of the download as the updater sees it; optionally measures stalls up
    to the final report, and where the worst was. A write that did not succeed is told in
    failure (its reason). */
double updateThroughTheWorkflow (WorkflowHarness& harness, const File& directory, double* worstStall = nullptr,
                                 String* failure = nullptr, String* worstStallMoment = nullptr)
{
    harness.useDirectory (directory);
    auto& updater = harness.create();
    double clicked = 0.0;
    StallMeter stalls ([&] { return "state " + String (harness.state()) + (clicked > 0.0 ? ", " + String (roundToInt (now() - clicked)) + " ms after the click" : String (", before the click")); });
    runUntil ([&] { return harness.state() == S::ReadyToUpdate; }, 5000);

    clicked = now();
    Look::updateButton (updater).triggerClick();
    runUntil ([&] { return harness.state() >= S::UpdateSucceeded; }, 120000);
    const auto ended = now();
    const auto succeeded = harness.state() == S::UpdateSucceeded;

    if (worstStall != nullptr || failure != nullptr)
    {
        runUntil ([&] { return Look::statusLabel (updater).getText().contains ("Firmware update complete")
                               || Look::statusLabel (updater).getText().contains ("failed"); },
                  reportDelayMs + 2000);
        if (worstStall != nullptr)
            *worstStall = stalls.worst;
        if (worstStallMoment != nullptr)
            *worstStallMoment = stalls.worstMoment;
    }

    if (failure != nullptr)
        *failure = succeeded ? String() : "state " + String (harness.state()) + ": " + Look::reasonLabel (updater).getText();

    return ended - clicked;
}

/** The updater with the instrument's MIDI output listed, once it has sent the request and
    probes for the bootloader in the given directory. */
void waitForBootloader (WorkflowHarness& harness, const File& directory)
{
    harness.midi->names = { "ZEL Synth" };
    harness.useDirectory (directory);
    harness.create();
    runUntil ([&] { return harness.state() == S::EnteringBootloader; }, 2000);
}

double dfuUtilAlone (const File& directory)
{
    ChildProcess tool;
    const auto started = now();
    tool.start (downloadCommand (directory), ChildProcess::wantStdOut | ChildProcess::wantStdErr);
    tool.readAllProcessOutput();
    while (tool.isRunning())
        Thread::sleep (1);
    return now() - started;
}

/** Processor time per second of wall time (this process and its children) while the
    message loop runs for the given time. */
std::pair<double, double> cpuWhileRunning (double milliseconds)
{
    const auto self = cpuSeconds (RUSAGE_SELF), children = cpuSeconds (RUSAGE_CHILDREN);
    const auto start = now();
    MessageManager::getInstance()->runDispatchLoopUntil ((int) milliseconds); // no polling of our own
    const auto wall = (now() - start) / 1000.0;
    return { (cpuSeconds (RUSAGE_SELF) - self) / wall * 100.0, (cpuSeconds (RUSAGE_CHILDREN) - children) / wall * 100.0 };
}

struct Display
{
    Display()
    {
        if (SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
            return;
        for (int number = 371; number < 400 && name.isEmpty(); ++number)
        {
            if (File ("/tmp/.X11-unix/X" + String (number)).exists())
                continue;
            if (server.start (StringArray { "Xvfb", ":" + String (number), "-nolisten", "tcp", "-noreset" }, 0))
                for (int i = 0; i < 100 && name.isEmpty(); ++i, Thread::sleep (50))
                    if (File ("/tmp/.X11-unix/X" + String (number)).exists())
                        name = ":" + String (number);
        }
    }
    ~Display()
    {
        if (server.isRunning())
            server.kill();

        // Killed, the server leaves its lock and socket behind.
        if (name.isNotEmpty())
        {
            ::unlink (("/tmp/.X" + name.substring (1) + "-lock").toRawUTF8());
            ::unlink (("/tmp/.X11-unix/X" + name.substring (1)).toRawUTF8());
        }
    }
    String name;
    ChildProcess server;
};

/** A program of the comparison (the updater, the bare window), started with posix_spawn so
    that its process id is known, on the given display, its output dropped. */
class Launched
{
public:
    Launched (const File& program, const String& display)
    {
        StringArray environment;
        for (auto** variable = environ; *variable != nullptr; ++variable)
            if (! String (*variable).startsWith ("DISPLAY="))
                environment.add (*variable);
        environment.add ("DISPLAY=" + display);

        std::vector<char*> envp;
        for (auto& variable : environment)
            envp.push_back (const_cast<char*> (variable.toRawUTF8()));
        envp.push_back (nullptr);

        const auto path = program.getFullPathName();
        char* const argv[] { const_cast<char*> (path.toRawUTF8()), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn (&pid, path.toRawUTF8(), &actions, nullptr, argv, envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    /** Asked to end (the updater quits as from its close button), killed if it does not. */
    ~Launched()
    {
        if (pid <= 0 || ended)
            return;
        ::kill (pid, SIGTERM);
        for (int i = 0; i < 500; ++i, Thread::sleep (10))
            if (waitpid (pid, nullptr, WNOHANG) == pid)
                return;
        ::kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }

    bool started() const { return pid > 0; }

    bool running()
    {
        if (pid > 0 && ! ended && waitpid (pid, nullptr, WNOHANG) == pid)
            ended = true;
        return pid > 0 && ! ended;
    }

    pid_t processId() const { return pid; }

    /** Processor seconds so far of the process (all its threads, to the nanosecond, from its
        CPU clock) and, apart, of its children that have ended (the probe runs: /proc's
        cutime and cstime, in clock ticks). Negative when they cannot be read. */
    std::pair<double, double> processorSeconds() const
    {
        clockid_t clock {};
        timespec time {};
        if (clock_getcpuclockid (pid, &clock) != 0 || clock_gettime (clock, &time) != 0)
            return { -1.0, -1.0 };

        // The fields after the command's closing parenthesis start with field 3 (the state);
        // cutime and cstime are fields 16 and 17.
        const auto stat = File ("/proc/" + String (pid) + "/stat").loadFileAsString().fromLastOccurrenceOf (")", false, false);
        StringArray fields;
        fields.addTokens (stat, " ", "");
        fields.removeEmptyStrings();
        if (fields.size() < 15)
            return { -1.0, -1.0 };
        const auto childTicks = fields[13].getDoubleValue() + fields[14].getDoubleValue();
        return { (double) time.tv_sec + (double) time.tv_nsec / 1e9, childTicks / (double) sysconf (_SC_CLK_TCK) };
    }

private:
    pid_t pid = -1;
    bool ended = false; // and waited for
};

/** What one start of a program gave: the time to its window, and its processor time per
    second of wall time while it waited afterwards, its own and that of its children (the
    probe runs), negative when not measured. */
struct StartAndIdle
{
    double startMs = -1.0;
    double idlePercent = -1.0;
    double childrenPercent = -1.0;
    String failure;
};

/** "Mapped": the X server has mapped the program's top-level window (its MapNotify). Under
    the benchmark's own Xvfb there is no window manager, so that follows the program's map
    request at once; the first paint may come a little later. */
StartAndIdle startAndIdle (const File& program, const String& display, WindowMapWatch& maps, double idleMs)
{
    StartAndIdle result;
    maps.forgetEarlierWindows();
    const auto started = now();
    Launched launched (program, display);
    if (! launched.started())
        return { -1.0, -1.0, -1.0, "cannot start " + program.getFullPathName() };

    if (! maps.waitForWindowOf (launched.processId(), 20000))
        return { -1.0, -1.0, -1.0, program.getFileName() + (launched.running() ? " showed no window in 20 s" : " ended before it showed a window") };
    result.startMs = now() - started;

    if (idleMs > 0.0)
    {
        // Past the first paint and layout, into the wait itself.
        Thread::sleep (2000);
        const auto before = launched.processorSeconds();
        const auto from = now();
        Thread::sleep ((int) idleMs);
        const auto after = launched.processorSeconds();
        const auto seconds = (now() - from) / 1000.0;
        if (before.first < 0.0 || after.first < 0.0 || ! launched.running())
        {
            result.failure = program.getFileName() + ": its processor time could not be read, or it ended while waiting";
        }
        else
        {
            result.idlePercent = (after.first - before.first + after.second - before.second) / seconds * 100.0;
            result.childrenPercent = (after.second - before.second) / seconds * 100.0;
        }
    }
    return result;
}

/** The folder of the stand-in libasound.so.2, built beside the dfu-util wrapper. */
File simulatedAlsaLibDir()
{
    return File (ZEL_SIMULATED_DFU_UTIL).getSiblingFile ("midi").getChildFile ("lib");
}

/** True once the libasound.so.2 this process runs with is the stand-in. */
bool simulatedAlsaLoaded()
{
    const auto maps = File ("/proc/self/maps").loadFileAsString();
    return maps.contains (simulatedAlsaLibDir().getChildFile ("libasound.so.2").getFullPathName());
}

/** The loader picks libasound.so.2 when the program starts, so the stand-in takes the place
    of the system's only in a process started with its folder in LD_LIBRARY_PATH: this one,
    started again once. Returns (without starting again) when it cannot. */
void runWithSimulatedAlsa (char** argv)
{
    if (simulatedAlsaLoaded() || std::getenv ("ZEL_BENCH_STARTED_AGAIN") != nullptr
        || ! simulatedAlsaLibDir().getChildFile ("libasound.so.2").existsAsFile())
        return;

    const auto* previous = std::getenv ("LD_LIBRARY_PATH");
    const auto path = simulatedAlsaLibDir().getFullPathName() + (previous != nullptr && *previous != 0 ? ":" + String (previous) : String());
    setenv ("LD_LIBRARY_PATH", path.toRawUTF8(), 1);
    setenv ("ZEL_BENCH_STARTED_AGAIN", "1", 1);
    execv ("/proc/self/exe", argv);
}

/** JUCE's single-instance lock is one fixed file for the whole machine: the benchmark starts
    itself again through tests/app/private_instance.sh (a mount namespace with a /var/tmp of
    its own), so that its updaters start beside any other one. That script ends the run, and
    says why, when it cannot. */
void runWithPrivateInstanceLock (char** argv)
{
    if (std::getenv ("ZEL_PRIVATE_INSTANCE_LOCK") != nullptr)
        return;

    const auto self = File::getSpecialLocation (File::currentExecutableFile).getFullPathName();
    std::vector<const char*> arguments { "bash", ZEL_PRIVATE_INSTANCE_SCRIPT, self.toRawUTF8() };
    for (auto** argument = argv + 1; *argument != nullptr; ++argument)
        arguments.push_back (*argument);
    arguments.push_back (nullptr);
    execvp ("bash", const_cast<char* const*> (arguments.data()));
    std::fprintf (stderr, "cannot run bash for %s: %s\n", ZEL_PRIVATE_INSTANCE_SCRIPT, std::strerror (errno));
    std::exit (1);
}

/** A folder for the stand-in's simulated sequencer (ZEL_MIDI_SIM_DIR) while it exists. */
struct SimulatedSequencer
{
    SimulatedSequencer()
    {
        setenv ("ZEL_MIDI_SIM_DIR", directory.getFullPathName().toRawUTF8(), 1);
    }
    ~SimulatedSequencer()
    {
        unsetenv ("ZEL_MIDI_SIM_DIR");
        directory.deleteRecursively();
    }
    void ports (const StringArray& lines) { directory.getChildFile ("ports.conf").replaceWithText (lines.joinIntoString ("\n") + "\n"); }
    File file (const char* name) const { return directory.getChildFile (name); }

    File directory { File::createTempFile ("zel-sequencer") };
    bool created = directory.createDirectory().wasOk();
};

const StringArray throughAndSynth { "Midi Through | Midi Through Port-0", "ZEL Synth | ZEL Synth MIDI 1" };

/** The cost of one listing of the MIDI outputs through JUCE, with the given ports. */
double oneMidiScan (SimulatedSequencer& sequencer, const StringArray& ports, int& listed)
{
    sequencer.ports (ports);
    listed = MidiOutput::getAvailableDevices().size();
    const auto started = now();
    constexpr int scans = 500;
    for (int i = 0; i < scans; ++i)
        MidiOutput::getAvailableDevices();
    return (now() - started) / scans;
}

/** A folder standing for /dev/bus/usb, with its bus 001, that the updater's USB watch is
    pointed at (ZEL_USB_DEVICE_FOLDER, or createForFolder): a node made in it is a device
    arriving, told by the real inotify watch. */
struct BusFolder
{
    BusFolder() { root.getChildFile ("001").createDirectory(); }
    ~BusFolder() { root.deleteRecursively(); }

    /** The device's node under the first free address, as the kernel makes it (O_EXCL);
        false when none could be made. */
    bool makeNode() const
    {
        for (int address = 1; address < 1000; ++address)
        {
            const auto node = root.getChildFile ("001").getChildFile (String (address).paddedLeft ('0', 3));
            const auto fd = ::open (node.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0)
                return ::close (fd) == 0;
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    File root { File::createTempFile ("zel-bus") };
    bool created = root.createDirectory().wasOk();
};

/** The status line that says the bootloader was found. */
String bootloaderModeLine()
{
    return statusMessages[5].upToFirstOccurrenceOf ("\n", false, false);
}

/** The platform's services with the real inotify watch on the given bus folder, the given
    folder as the executable's and the image's, and boxes answered with OK. `watching` is
    set once the component has made its watch: whether it watches (without, the component
    would fall back to its slow probes, and the figure would not be this one). */
PlatformServices servicesWatching (const BusFolder& bus, const File& directory, std::shared_ptr<bool> watching)
{
    auto services = PlatformServices::system();
    services.executableDirectory = [directory] { return directory; };
    services.firmwareFolders = [directory] { return Array<File> { directory }; }; // the system's looks in the build's folder
    services.showOkCancelBox = [] (const String&, const String&) { return true; };
    services.usbArrivalWatch = [root = bus.root, watching] {
        auto watch = UsbArrivalWatch::createForFolder (root);
        *watching = watch->isWatching();
        return watch;
    };
    return services;
}

/** While waiting with no instrument, a bootloader plugged in (a unit left in it): from its
    appearance (its "present" file, then its node in the watched bus folder, as
    tests/simulator/usb/plug-bootloader.sh makes them) to "Device is now in Bootloader
    Mode." shown. It is plugged afterMs after the component was made, past the first probe.
    Negative, with why in `failure`, when that was not seen. */
double detectionWhileWaiting (double afterMs, String& failure)
{
    const auto notMeasured = [&failure] (const String& why) { failure = why; return -1.0; };
    SimulatedBootloader device;
    device.set ("present_file", "1");
    device.writeImage (64 * 1024); // UPDATE is offered only with a good image
    BusFolder bus;

    const auto watching = std::make_shared<bool> (false);
    auto services = servicesWatching (bus, device.getDirectory(), watching);
    services.midiPorts = std::make_unique<FakeMidiPorts> (std::make_shared<FakeMidiState>()); // nothing connected
    MainComponent updater (std::move (services));
    updater.start();
    if (! *watching)
        return notMeasured ("the USB arrival watch does not watch " + bus.root.getFullPathName());

    if (! runUntil ([&] { return Look::probeProcess (updater) != nullptr && Look::probeProcess (updater)->hasEnded(); }, 10000))
        return notMeasured ("the first probe never ended");
    runUntil ([] { return false; }, afterMs);
    if (Look::updateState (updater) != S::WaitingForConnection || Look::bootloaderDetected (updater))
        return notMeasured ("not waiting before the bootloader was plugged (state " + String (Look::updateState (updater)) + ")");

    // Its "present" file written in one go, then its node.
    const auto appeared = now();
    const auto present = device.deviceDirectory().getChildFile ("present");
    if (! present.getSiblingFile (".present.plug").replaceWithText ("0\n") || ! present.getSiblingFile (".present.plug").moveFileTo (present)
        || ! bus.makeNode())
        return notMeasured ("cannot plug the bootloader in");

    if (! runUntil ([&] { return Look::statusLabel (updater).getText().contains (bootloaderModeLine()); }, 10000))
        return notMeasured ("never shown in 10 s; the status read \"" + Look::statusLabel (updater).getText().replace ("\n", " ") + "\"");
    return now() - appeared;
}

/** One round of the whole MIDI route: the request, the synth's restart, the bootloader. */
struct RequestRound
{
    double requestToShownMs = -1.0;  // from the request reaching the synth
    double appearanceToShownMs = -1.0; // from the bootloader being on the bus (and its node made)
};

/** From the bootloader request leaving the updater (through JUCE's ALSA code, to the
    virtual synth) to the status text saying "Device is now in Bootloader Mode.", with the
    synth restarting in restartDelayMs and plugged in pluggedAfterMs after the start. The
    synth makes the bootloader's node in the bus folder the updater watches at the moment
    the bootloader is on the bus. Negative figures, with why in `failure`, when that never
    happened. */
RequestRound requestToBootloaderMode (SimulatedSequencer& sequencer, int restartDelayMs, double pluggedAfterMs, String& failure)
{
    SimulatedBootloader device;
    device.set ("present_file", "1");
    // The updater checks the image before it sends the request: without a good one for this
    // bootloader, nothing is sent.
    device.writeImage (64 * 1024);
    BusFolder bus;
    sequencer.ports ({ throughAndSynth[0] });
    sequencer.file ("received").deleteFile();
    sequencer.file ("instrument.log").deleteFile();

    const auto watching = std::make_shared<bool> (false);
    MainComponent updater (servicesWatching (bus, device.getDirectory(), watching));
    updater.start();
    if (! *watching)
    {
        failure = "the USB arrival watch does not watch " + bus.root.getFullPathName();
        return {};
    }

    // The synth answers to the request this build sends.
    String request;
    const auto& message = Look::bootloaderMessage (updater);
    for (int i = 0; i < message.getRawDataSize(); ++i)
        request << String::toHexString (message.getRawData()[i]).paddedLeft ('0', 2) << " ";
    sequencer.file ("instrument.conf").replaceWithText ("usb_dir=" + device.deviceDirectory().getFullPathName() + "\narrival_dir=" + bus.root.getFullPathName()
                                                        + "\nrequest=" + request + "\nrestart_delay_ms=" + String (restartDelayMs) + "\nport=ZEL Synth MIDI 1\n");

    // Plugged in at a chosen moment of the probe timer's second.
    runUntil ([] { return false; }, pluggedAfterMs);
    sequencer.ports (throughAndSynth);

    if (! runUntil ([&] { return Look::statusLabel (updater).getText().contains (bootloaderModeLine()); }, restartDelayMs + 10000.0))
    {
        failure = "never shown; the status read \"" + Look::statusLabel (updater).getText().replace ("\n", " ") + "\", the reason \"" + Look::reasonLabel (updater).getText() + "\"";
        return {};
    }
    const auto shownAt = Time::currentTimeMillis();

    // The synth notes when the bootloader is on the bus (the request's arrival plus the
    // delay), and that its node was scheduled for that moment.
    const auto log = sequencer.file ("instrument.log").loadFileAsString();
    const auto appearAt = log.fromFirstOccurrenceOf ("present=", false, false).getLargeIntValue();
    if (appearAt <= 0 || log.contains ("NOT") || ! log.contains ("node in"))
    {
        failure = "the virtual synth logged no restart with its node: " + log.trim();
        return {};
    }
    return { (double) (shownAt - (appearAt - restartDelayMs)), (double) (shownAt - appearAt) };
}
} // namespace

int main (int argc, char** argv)
{
    runWithPrivateInstanceLock (argv);
    runWithSimulatedAlsa (argv);

    int rounds = 5, startups = 9, idlePairs = 3, detections = 9;
    for (int i = 1; i + 1 < argc; ++i)
    {
        const auto value = jmax (1, String (argv[i + 1]).getIntValue());
        if (String (argv[i]) == "--rounds")
            rounds = value;
        else if (String (argv[i]) == "--startups")
            startups = value;
        else if (String (argv[i]) == "--idle-pairs")
            idlePairs = value;
        else if (String (argv[i]) == "--detections")
            detections = value;
    }
    Unmeasured unmeasured;

    // Every updater of the run, in this process or started by it, watches a bus folder of
    // its own in place of /dev/bus/usb (which a container or build machine may not have),
    // as on a Linux desktop: nothing arrives there while it waits.
    const BusFolder idleBus;
    setenv ("ZEL_USB_DEVICE_FOLDER", idleBus.root.getFullPathName().toRawUTF8(), 1);

    // Without DISPLAY, JUCE connects to ":0.0" if some X server is there, and ends the
    // process when that one goes away: with no display of its own, the benchmark starts
    // its own X server first and keeps it for the whole run.
    Display display;
    if (display.name.isNotEmpty())
        setenv ("DISPLAY", display.name.toRawUTF8(), 1);

    const ScopedJuceInitialiser_GUI juce;

    if (argc > 1 && String (argv[1]) == "--profile-waiting") // for a profiler: only the waiting program
    {
        SimulatedBootloader absent;
        absent.set ("devices", "0");
        auto services = PlatformServices::system();
        services.executableDirectory = [dir = absent.getDirectory()] { return dir; };
        MainComponent updater (std::move (services));
        updater.start();
        const auto [self, children] = cpuWhileRunning (10000.0);
        figure ("CPU waiting for the instrument, updater", self, "%");
        return 0;
    }

    std::printf ("ZEL Synth Firmware Updater benchmark (%d rounds; figures are medians unless said)\n", rounds);
    std::printf ("USB arrivals: the updaters watch %s (ZEL_USB_DEVICE_FOLDER) with inotify, as /dev/bus/usb on a Linux desktop\n",
                 idleBus.root.getFullPathName().toRawUTF8());

    // 1. Write time, the updater against dfu-util alone, alternating.
    SimulatedBootloader device;
    device.set ("poll_timeout_ms", "10");
    device.writeImage (256 * 1024);
    std::vector<double> viaUpdater, alone, stallsDuringUpdate;
    int failedWrites = 0;
    String failure, worstStallMoment;
    for (int round = 0; round < rounds; ++round)
    {
        WorkflowHarness harness;
        double stall = 0.0;
        String roundFailure, stallMoment;
        viaUpdater.push_back (updateThroughTheWorkflow (harness, device.getDirectory(), &stall, &roundFailure, &stallMoment));
        if (stallsDuringUpdate.empty() || stall > *std::max_element (stallsDuringUpdate.begin(), stallsDuringUpdate.end()))
            worstStallMoment = stallMoment;
        stallsDuringUpdate.push_back (stall);
        if (roundFailure.isNotEmpty())
        {
            ++failedWrites;
            failure = roundFailure;
        }
        alone.push_back (dfuUtilAlone (device.getDirectory()));
    }
    const auto writeRatio = median (viaUpdater) / median (alone);
    if (failedWrites == 0)
        figure ("write time, click to end, via the updater", median (viaUpdater), "ms", "(256 KiB; the 5000 ms report delay is not included)");
    else
        unmeasured.add ("write time, click to end, via the updater", String (failedWrites) + " of " + String (rounds) + " writes failed (" + failure + ")");
    figure ("write time, dfu-util alone", median (alone), "ms");
    // Before the arrival watch and the off-thread reading: 3298 ms via the updater, 3375 ms alone.
    constexpr double writeRatioBefore = 3298.0 / 3375.0;
    if (failedWrites == 0)
        figure ("write time ratio, updater / dfu-util alone", writeRatio, "",
                goal ("no worse than before, <= " + String (writeRatioBefore, 2) + " (3298 / 3375 ms)", writeRatio <= writeRatioBefore + 0.005));
    const auto peakAfterUpdate = peakResidentKiB();

    // 2. Responsiveness: the longest stall of the message thread, window shown to report.
    double floodStall = 0.0, silentStall = 0.0;
    String floodFailure, silentFailure;
    {
        WorkflowHarness flood;
        flood.tool.bootloaderPresent();
        flood.tool.downloadBehaves (String::repeatedString ("Download\t[=====     ]  20%        53248 bytes\r", 200000) + goodDownloadOutput, 0);
        updateThroughTheWorkflow (flood, flood.tool.getDirectory(), &floodStall, &floodFailure);

        WorkflowHarness silent;
        silent.tool.bootloaderPresent();
        silent.tool.downloadBehaves (goodDownloadOutput, 0, 4.0);
        updateThroughTheWorkflow (silent, silent.tool.getDirectory(), &silentStall, &silentFailure);
    }
    const auto updateStall = *std::max_element (stallsDuringUpdate.begin(), stallsDuringUpdate.end());
    const auto worstStall = jmax (updateStall, floodStall, silentStall);
    figure ("longest stall, whole update (worst round)", updateStall, "ms",
            goal ("no worse than before, <= 16 ms", updateStall <= 16.0) + "(" + worstStallMoment + ")");
    if (floodFailure.isEmpty())
        figure ("longest stall, tool flooding 10 MB of output", floodStall, "ms", goal ("<= 50 ms", floodStall <= 50.0));
    else
        unmeasured.add ("longest stall, tool flooding 10 MB of output", "the update did not succeed (" + floodFailure + ")");
    if (silentFailure.isEmpty())
        figure ("longest stall, tool silent for 4 s", silentStall, "ms");
    else
        unmeasured.add ("longest stall, tool silent for 4 s", "the update did not succeed (" + silentFailure + ")");

    // 3. Cost while waiting.
    {
        SystemMidiPorts ports;
        const auto started = now();
        for (int i = 0; i < 200; ++i)
            ports.getOutputs();
        const auto enumerationUs = (now() - started) * 1000.0 / 200.0;
        if (enumerationUs > 0.0)
            figure ("one enumeration of the MIDI outputs", enumerationUs, "us", "(no sequencer: the open fails at once)");
        else
            unmeasured.add ("one enumeration of the MIDI outputs", "200 enumerations took no measurable time");
    }
    // JUCE's runDispatchLoopUntil, which a program of its own like this one has to use, polls
    // with 1 ms sleeps; the real program blocks in its event loop. That loop's own cost,
    // measured with nothing in it, is taken off the figures below.
    const auto loopBaseline = cpuWhileRunning (3000.0).first;
    figure ("CPU of the measuring loop alone (subtracted)", loopBaseline, "%");
    double waitingCpu = 0.0;
    {
        // A sequencer as desktops have one, with only "Midi Through" in it.
        std::unique_ptr<SimulatedSequencer> sequencer;
        if (simulatedAlsaLoaded())
        {
            sequencer = std::make_unique<SimulatedSequencer>();
            sequencer->ports ({ throughAndSynth[0] });
        }
        SimulatedBootloader absent;
        absent.set ("devices", "0");
        auto services = PlatformServices::system(); // the real MIDI outputs, scanned 26 times a second
        services.executableDirectory = [dir = absent.getDirectory()] { return dir; };
        services.showOkCancelBox = [] (const String&, const String&) { return true; };
        MainComponent updater (std::move (services));
        updater.start();
        const auto [self, children] = cpuWhileRunning (5000.0);
        figure ("CPU waiting for the instrument, updater", jmax (0.0, self - loopBaseline), "%",
                sequencer != nullptr ? "(of one core; simulated sequencer)" : "(of one core; no sequencer)");
        figure ("CPU waiting for the instrument, children", children, "%");
        waitingCpu = jmax (0.0, self - loopBaseline) + children;
    }
    {
        SimulatedBootloader absent;
        absent.set ("devices", "0");
        WorkflowHarness harness;
        waitForBootloader (harness, absent.getDirectory());
        const auto [self, children] = cpuWhileRunning (5000.0);
        figure ("CPU waiting for the bootloader, updater", jmax (0.0, self - loopBaseline), "%", "(one probe run a second)");
        figure ("CPU waiting for the bootloader, dfu-util runs", children, "%");
        waitingCpu = jmax (waitingCpu, jmax (0.0, self - loopBaseline) + children);
    }

    // 4. Detection while waiting: a bootloader plugged in with nothing else connected, told by
    // the real inotify watch, at different moments of the 40 ms tick.
    std::vector<double> waitingDetections;
    {
        String detectionFailure;
        for (int round = 0; round < detections; ++round)
            if (const auto t = detectionWhileWaiting (300.0 + 113.0 * round, detectionFailure); t >= 0.0)
                waitingDetections.push_back (t);
        if (waitingDetections.size() == (size_t) detections)
            figure ("detection while waiting, plugged to shown", median (waitingDetections), "ms",
                    goal ("<= 150 ms", median (waitingDetections) <= 150.0) + spread (waitingDetections)
                        + " (to \"Device is now in Bootloader Mode.\"; its node in the watched bus folder)");
        else
            unmeasured.add ("detection while waiting, plugged to shown",
                            String (detections - (int) waitingDetections.size()) + " of " + String (detections) + " rounds failed: " + detectionFailure);
    }

    // 4b. The MIDI side through JUCE's own ALSA code, on the stand-in sequencer.
    double midiScan = 0.0, requestToReady = 0.0, afterRequestDetection = 0.0;
    if (simulatedAlsaLoaded())
    {
        SimulatedSequencer sequencer;
        int listed = 0, listedMany = 0;
        midiScan = oneMidiScan (sequencer, throughAndSynth, listed);
        StringArray many (throughAndSynth);
        for (int i = 1; many.size() < 16; ++i)
            many.add ("USB MIDI Device " + String (i) + " | USB MIDI Device " + String (i) + " MIDI 1");
        const auto manyScan = oneMidiScan (sequencer, many, listedMany);
        figure ("one MIDI scan (getAvailableDevices), 2 ports", midiScan * 1000.0, "us", "(" + String (listed) + " listed; the updater scans 26 times a second)");
        figure ("one MIDI scan, 16 ports", manyScan * 1000.0, "us", "(" + String (listedMany) + " listed)");

        // The synth restarts 1500 ms after the request, which goes out at a 40 ms tick after it
        // is plugged in: plugged at steps of 111 ms, its bootloader appears at as many moments
        // of the probe timer's second.
        std::vector<double> times, detectionTimes;
        String requestFailure;
        for (int round = 0; round < detections; ++round)
            if (const auto r = requestToBootloaderMode (sequencer, 1500, 200.0 + 111.0 * round, requestFailure); r.appearanceToShownMs >= 0.0)
            {
                times.push_back (r.requestToShownMs);
                detectionTimes.push_back (r.appearanceToShownMs);
            }
        requestToReady = median (times);
        afterRequestDetection = median (detectionTimes);
        if (times.size() == (size_t) detections)
        {
            figure ("detection after the request, appeared to shown", afterRequestDetection, "ms",
                    goal ("<= 150 ms", afterRequestDetection <= 150.0) + spread (detectionTimes)
                        + " (the synth's restart; its node made as it appears)");
            figure ("request sent to bootloader mode shown", requestToReady, "ms",
                    spread (times) + " (the synth restarts in 1500 ms)");
        }
        else
        {
            unmeasured.add ("detection after the request, appeared to shown",
                            String (detections - (int) times.size()) + " of " + String (detections) + " rounds failed: " + requestFailure);
        }
    }
    else
    {
        unmeasured.add ("MIDI figures", "the stand-in libasound.so.2 is not loaded (build it: " + simulatedAlsaLibDir().getFullPathName() + ")");
    }

    // 5. The real program beside a bare JUCE window of the same JUCE, started in turns (the
    // order changing from one pair to the next): the time to a mapped window, and processor
    // time while each waits with nothing connected. The updater runs from the build with the
    // system's dfu-util beside it, watching the run's bus folder (where nothing arrives) and,
    // when the stand-in ALSA is loaded, a sequencer holding only "Midi Through"; the private
    // lock lets it start beside any other updater.
    double startupRatio = 0.0, idleRatio = 0.0;
    {
        const auto displayName = SystemStats::getEnvironmentVariable ("DISPLAY", {});
        const File app (ZEL_APP_PATH), bare (ZEL_BARE_WINDOW_PATH);

        std::unique_ptr<SimulatedSequencer> sequencer;
        if (simulatedAlsaLoaded())
        {
            sequencer = std::make_unique<SimulatedSequencer>();
            sequencer->ports ({ throughAndSynth[0] });
        }

        std::vector<double> probes;
        for (int round = 0; round < 3; ++round)
        {
            ChildProcess tool;
            const auto started = now();
            tool.start (StringArray { app.getSiblingFile ("dfu-util").getFullPathName(), "-d", bootloaderDeviceFilter, "-c", "1", "-i", "0", "-a", "0", "-U", "-v" });
            tool.readAllProcessOutput();
            probes.push_back (now() - started);
        }
        figure ("one probe run of dfu-util alone", median (probes), "ms");

        std::vector<double> starts[2], idle[2], probeShare;
        StringArray failures;
        WindowMapWatch maps (displayName.toRawUTF8());
        if (displayName.isNotEmpty() && ! maps.isOpen())
            failures.add ("cannot connect to the display " + displayName);
        for (int pair = 0; pair < startups && maps.isOpen(); ++pair)
        {
            const auto idleMs = pair < idlePairs ? 30000.0 : 0.0;
            for (int turn = 0; turn < 2; ++turn)
            {
                const auto which = (pair + turn) % 2; // 0: the updater, 1: the bare window
                const auto result = startAndIdle (which == 0 ? app : bare, displayName, maps, idleMs);
                if (result.failure.isNotEmpty())
                    failures.addIfNotAlreadyThere (result.failure);
                if (result.startMs >= 0.0)
                    starts[which].push_back (result.startMs);
                if (result.idlePercent >= 0.0)
                    idle[which].push_back (result.idlePercent);
                if (result.childrenPercent >= 0.0 && which == 0)
                    probeShare.push_back (result.childrenPercent);
            }
        }

        const auto why = displayName.isEmpty() ? String ("no display") : failures.joinIntoString ("; ");
        if (starts[0].size() == (size_t) startups && starts[1].size() == (size_t) startups)
        {
            startupRatio = median (starts[0]) / median (starts[1]);
            figure ("start-up to a mapped window, updater", median (starts[0]), "ms", "(median of " + String (startups) + ")");
            figure ("start-up to a mapped window, bare window", median (starts[1]), "ms", "(median of " + String (startups) + ")");
            figure ("start-up ratio, updater / bare window", startupRatio, "", goal ("<= 1.0", startupRatio <= 1.0));
        }
        else
        {
            unmeasured.add ("start-up to a mapped window", why);
        }

        if (idle[0].size() == (size_t) idlePairs && idle[1].size() == (size_t) idlePairs && median (idle[1]) > 0.0)
        {
            idleRatio = median (idle[0]) / median (idle[1]);
            const auto range = [] (std::vector<double> values) {
                std::sort (values.begin(), values.end());
                return "(median of " + String ((int) values.size()) + " runs of 30 s, " + String (values.front(), 3) + " to " + String (values.back(), 3) + ")";
            };
            figure ("idle CPU waiting, updater with its probes", median (idle[0]), "%", range (idle[0]));
            figure ("  of which its dfu-util runs", median (probeShare), "%", range (probeShare) + " (arrivals watched: no probe after the first)");
            figure ("idle CPU waiting, bare window", median (idle[1]), "%", range (idle[1]));
            figure ("idle CPU ratio, updater / bare window", idleRatio, "", goal ("<= 1.2", idleRatio <= 1.2));
        }
        else
        {
            unmeasured.add ("idle CPU while waiting", why.isNotEmpty() ? why : String ("the bare window used no processor time at all"));
        }
    }

    // 6. Memory.
    figure ("peak resident memory over a whole update", (double) peakAfterUpdate / 1024.0, "MiB", "(this process: workflow and JUCE)");

    std::printf ("summary: write ratio %.3f, longest stall %.1f ms, waiting CPU %.2f %%, detection %.0f ms waiting and %.0f ms after the request, "
                 "MIDI scan %.1f us, request to bootloader mode %.0f ms, start-up ratio %.2f, idle CPU ratio %.2f, peak RSS %.1f MiB\n",
                 writeRatio, worstStall, waitingCpu, median (waitingDetections), afterRequestDetection, midiScan * 1000.0, requestToReady,
                 startupRatio, idleRatio, (double) peakAfterUpdate / 1024.0);

    if (! unmeasured.reasons.isEmpty())
    {
        std::printf ("FAILED: %d figure(s) could not be measured:\n  %s\n", unmeasured.reasons.size(),
                     unmeasured.reasons.joinIntoString ("\n  ").toRawUTF8());
        return 1;
    }
    return 0;
}

// Every way an update can stall says what is happening and how to go on, and the probe
// reads the tool's output as it really arrives.
#include "support/SimulatedBootloader.h"
#include "support/WorkflowHarness.h"

#include <gtest/gtest.h>

#include <csignal>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
using S = UpdateWorkflow::UpdateState;

String reasonShown (MainComponent& updater)
{
    auto& label = Look::reasonLabel (updater);
    return label.isVisible() ? label.getText() : String();
}

/** Replaces the fake tool with a script of the test's own. */
void toolIs (FakeToolDirectory& tool, const String& body)
{
    const auto script = tool.file ("dfu-util");
    script.replaceWithText ("#!/bin/sh\ndir=$(dirname \"$0\")\n" + body + "\n", false, false, "\n");
    script.setExecutePermission (true);
}

/** A probe run that finds the bootloader but cannot claim its interface, as 0.11 prints it. */
String heldProbe()
{
    return "echo 'Opening DFU capable USB device...'; echo 'Device ID " + bootloaderUsbId + "'; echo 'Device DFU version 0110'\n"
           "echo 'Claiming USB DFU Interface...'; echo 'dfu-util: Cannot claim interface - LIBUSB_ERROR_BUSY'; exit 74";
}

/** Moves the clock on until the instrument's port was first found unopenable `ms` back. */
void portUnopenedFor (WorkflowHarness& harness, uint32 ms)
{
    const auto since = (uint32) Look::unopenedSince (harness.component());
    if (const auto passed = harness.now() - since; passed < ms)
        harness.advance (ms - passed);
}

TEST (DeadEnds, APortHeldByAnotherProgramIsNamedOnlyAfterThreeSeconds)
{
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    harness.midi->refusedPositions = { 0 };
    auto& updater = harness.create();
    harness.tick();
    ASSERT_NE (Look::unopenedSince (updater), 0);

    // Well inside the three seconds (the margin is for a slow machine between the lines).
    portUnopenedFor (harness, 2000);
    harness.tick();
    EXPECT_EQ (reasonShown (updater), String()) << "two seconds: the port may still open";

    portUnopenedFor (harness, 3000);
    harness.tick();
    EXPECT_TRUE (reasonShown (updater).contains ("MIDI port is in use")) << "three seconds: " << reasonShown (updater);
}

TEST (DeadEnds, ThePortInUseClockStartsAgainWhenThePortGoesAwayAndComesBack)
{
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    harness.midi->refusedPositions = { 0 };
    auto& updater = harness.create();
    harness.tick();
    portUnopenedFor (harness, 10000);
    harness.tick();
    ASSERT_TRUE (reasonShown (updater).contains ("MIDI port is in use")) << reasonShown (updater);

    // Unplugged: nothing is held up by a port that is not there.
    harness.midi->names = {};
    harness.tick();
    EXPECT_EQ (reasonShown (updater), String());

    // Plugged in again and still held: a fresh three seconds before the line comes back.
    harness.midi->names = { "ZEL Synth" };
    harness.tick();
    harness.tick();
    EXPECT_EQ (reasonShown (updater), String()) << "the clock went on from before the port went away";
    EXPECT_NE (Look::unopenedSince (updater), 0);
    EXPECT_LT (harness.now() - (uint32) Look::unopenedSince (updater), 9000u) << "the clock kept the moment from before the port went away";
}

TEST (DeadEnds, APortHeldByAnotherProgramIsNamedAfterAFewSecondsAndTheLineGoesWhenItOpens)
{
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    harness.midi->refusedPositions = { 0 };
    auto& updater = harness.create();

    harness.tick();
    EXPECT_EQ (reasonShown (updater), String()) << "not at once: the port may open in a moment";

    harness.advance ((uint32) portInUseNoticeMs);
    harness.tick();
    EXPECT_TRUE (reasonShown (updater).contains ("MIDI port is in use")) << reasonShown (updater);
    EXPECT_EQ (harness.shown(), compose ({ 0 })) << "the status text stays as it is";
    EXPECT_TRUE (harness.announcements.contains (Look::reasonLabel (updater).getText()));

    harness.midi->refusedPositions.clear();
    harness.probeTick(); // retries and opens
    harness.tick();      // sends
    EXPECT_EQ (harness.state(), S::EnteringBootloader);
    EXPECT_EQ (harness.midi->sent.size(), 1u);
    EXPECT_EQ (reasonShown (updater), String());
}

TEST (DeadEnds, ABootloaderPluggedInWhileWaitingIsTakenWithoutTheInstrument)
{
    WorkflowHarness harness;
    harness.tool.bootloaderAppearsAtProbeRun (2); // the first probe is run 1
    auto& updater = harness.create();
    harness.deviceArrives();

    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::ReadyToUpdate; }));
    EXPECT_EQ (Look::probeCount (updater), 0) << "probes while waiting set no limit";
    harness.tick();
    EXPECT_EQ (harness.shown(), compose ({ 0, 5 }));
    EXPECT_TRUE (Look::updateButton (updater).isEnabled());
    EXPECT_TRUE (harness.midi->sent.empty());
}

TEST (DeadEnds, AStalledWriteIsNamedButNotEnded)
{
    WorkflowHarness harness;
    harness.tool.bootloaderPresent();
    harness.tool.downloadBehaves ("Download\t[===     ]  12%", 0);
    harness.tool.downloadHangs();
    auto& updater = harness.create();
    harness.tick();
    harness.clickUpdate();
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Updating && Look::flashProcess (updater).getOutput().contains ("12%"); }));
    harness.tick();
    EXPECT_EQ (reasonShown (updater), String());

    harness.advance ((uint32) writeStallNoticeMs + 2000);
    harness.tick();
    EXPECT_TRUE (reasonShown (updater).contains ("has not moved for 32 s")) << reasonShown (updater);
    EXPECT_TRUE (reasonShown (updater).contains ("do not unplug"));
    EXPECT_TRUE (Look::flashProcess (updater).isRunning()) << "the user decides, not a timer";
    EXPECT_TRUE (processIsAlive (harness.tool.lastDownloadPid()));
}

/** A long write that keeps moving never stalls: every new piece of output starts the
    thirty seconds again. */
TEST (DeadEnds, AWriteThatKeepsPrintingNeverStalls)
{
    WorkflowHarness harness;
    harness.tool.bootloaderPresent();
    toolIs (harness.tool, "case \"$*\" in *-U*) echo 'Device ID 1209:0001'; echo 'Device DFU version 0110'; exit 0 ;; esac\n"
                          "echo $$ > \"$dir/download.pid\"\n"
                          "for step in 1 2 3; do printf 'Download\\t[=         ]  %d%%\\n' $((step * 10));"
                          " while [ ! -f \"$dir/step$step\" ]; do sleep 0.01; done; done\n"
                          "exec sleep 600");
    auto& updater = harness.create();
    harness.tick();
    harness.clickUpdate();
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Updating && Look::flashProcess (updater).getOutput().contains ("10%"); }, 20000));
    harness.tick();
    harness.advance (20000);
    harness.tick();
    EXPECT_EQ (reasonShown (updater), String()) << "twenty seconds quiet";

    // Each new line comes after twenty quiet seconds: forty, then sixty seconds of writing,
    // never thirty without news.
    for (int step = 1; step <= 2; ++step)
    {
        const auto next = String ((step + 1) * 10) + "%";
        harness.tool.file ("step" + String (step)).create();
        ASSERT_TRUE (harness.tickUntil ([&] { return Look::flashProcess (updater).getOutput().contains (next); }, 20000));
        harness.tick();
        harness.advance (20000);
        harness.tick();
        EXPECT_EQ (reasonShown (updater), String()) << "step " << step << ": the new output did not start the thirty seconds again";
    }

    // Quiet past the thirty seconds since the last output: now it is named.
    harness.advance (11000);
    harness.tick();
    EXPECT_TRUE (reasonShown (updater).contains ("has not moved")) << reasonShown (updater);
    harness.tool.file ("step3").create();
}

/** A tool that keeps printing while its write stands still (retries, status lines) stalls
    all the same: only the progress counts, not the text. */
TEST (DeadEnds, AWriteThatPrintsWithoutProgressStalls)
{
    WorkflowHarness harness;
    harness.tool.bootloaderPresent();
    toolIs (harness.tool, "case \"$*\" in *-U*) echo 'Device ID 1209:0001'; echo 'Device DFU version 0110'; exit 0 ;; esac\n"
                          "echo $$ > \"$dir/download.pid\"\n"
                          "printf 'Download\\t[===       ]  30%%\\n'\n"
                          "for step in 1 2 3; do echo \"dfu-util: status still busy ($step)\";"
                          " while [ ! -f \"$dir/step$step\" ]; do sleep 0.01; done; done\n"
                          "exec sleep 600");
    auto& updater = harness.create();
    harness.tick();
    harness.clickUpdate();
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Updating && Look::flashProcess (updater).getOutput().contains ("busy (1)"); }, 20000));
    harness.tick();
    EXPECT_NEAR (Look::progress (updater), 0.3, 0.001);

    // Twenty seconds at 30 %, then new text; twenty more seconds, and more text again.
    for (int step = 1; step <= 2; ++step)
    {
        harness.advance (20000);
        harness.tool.file ("step" + String (step)).create();
        const auto next = "busy (" + String (step + 1) + ")";
        ASSERT_TRUE (harness.tickUntil ([&] { return Look::flashProcess (updater).getOutput().contains (next); }, 20000));
        harness.tick();
    }

    EXPECT_TRUE (reasonShown (updater).startsWith ("The write has not moved for 40 s")) << reasonShown (updater);
    EXPECT_TRUE (Look::flashProcess (updater).isRunning()) << "the user decides, not a timer";
    harness.tool.file ("step3").create();
}

struct WaitingCase
{
    const char* name;
    std::function<void (FakeToolDirectory&)> tool;
    const char* expectedPart;
};

void PrintTo (const WaitingCase& c, std::ostream* os) { *os << c.name; }

class ReasonWhileWaiting : public ::testing::TestWithParam<WaitingCase>
{};

TEST_P (ReasonWhileWaiting, IsNamedAtOnceWithNoInstrumentConnected)
{
    WorkflowHarness harness;
    GetParam().tool (harness.tool);
    auto& updater = harness.create();
    ASSERT_TRUE (harness.tickUntil ([&] { return reasonShown (updater).isNotEmpty(); }));
    EXPECT_TRUE (reasonShown (updater).contains (GetParam().expectedPart)) << reasonShown (updater);
    EXPECT_EQ (harness.state(), S::WaitingForConnection);
    EXPECT_EQ (harness.shown(), compose ({ 0 }));
}

INSTANTIATE_TEST_SUITE_P (
    DeadEnds,
    ReasonWhileWaiting,
    ::testing::Values (
        WaitingCase { "ToolMissing", [] (auto& tool) { tool.removeTool(); }, "dfu-util is missing" },
        WaitingCase { "ToolCannotRun", [] (auto& tool) { tool.file ("dfu-util").setExecutePermission (false); }, "cannot run" },
        WaitingCase { "TwoDfuDevices", [] (auto& tool) { toolIs (tool, "echo \"dfu-util: More than one DFU capable USB device found! Try \\`--list'\"; exit 74"); }, "More than one DFU device" },
        WaitingCase { "AccessRefused", [] (auto& tool) { toolIs (tool, "echo 'dfu-util: Cannot open DFU device 1209:0001 found on devnum 5 (LIBUSB_ERROR_ACCESS)'; exit 74"); }, "udev rule" },
        // Seen, but not ready: UPDATE stays off until the other program lets it go.
        WaitingCase { "BootloaderHeld", [] (auto& tool) { toolIs (tool, heldProbe()); }, "Another program holds the ZEL Synth's bootloader" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (DeadEnds, AHeldBootloaderCountsTowardTheLimitAndTheFailureSaysItWasHeld)
{
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    auto& updater = harness.create();
    harness.tick(); // the request goes out
    ASSERT_EQ (harness.state(), S::EnteringBootloader);

    toolIs (harness.tool, heldProbe());
    for (int second = 1; second <= 3; ++second)
    {
        harness.probeTick();
        ASSERT_TRUE (waitFor ([&] { return Look::probeProcess (updater)->hasEnded(); }));
        harness.tick();
    }
    EXPECT_EQ (harness.state(), S::EnteringBootloader);
    EXPECT_EQ (Look::probeCount (updater), 3) << "a held bootloader is of no use: its probes count";
    EXPECT_FALSE (Look::updateButton (updater).isEnabled());
    EXPECT_EQ (harness.shown(), compose ({ 0, 1 }));
    EXPECT_TRUE (reasonShown (updater).startsWith ("Another program holds the ZEL Synth's bootloader")) << reasonShown (updater);

    // The last runs find nothing at all: the failure still says what was seen.
    toolIs (harness.tool, "echo 'dfu-util: No DFU capable USB device available'; exit 74");
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Finished; }));
    harness.showReport();
    harness.tick();
    EXPECT_EQ (harness.shown(), compose ({ 0, 1, 6 }));
    EXPECT_EQ (Look::reasonLabel (updater).getText(), "Another program holds the bootloader: close it, then restart.");
}

TEST (DeadEnds, NoToolRunsBeforeTheWindowShowsAndAHangingFirstProbeIsEnded)
{
    WorkflowHarness harness;
    harness.tool.probeHangs();
    auto& updater = harness.construct();
    EXPECT_TRUE (Look::probeProcess (updater) == nullptr) << "a probe ran before the window could show";

    // The first tick starts the first probe; hanging, it is ended at the probe's limit.
    harness.tick();
    ASSERT_TRUE (Look::probeProcess (updater) != nullptr && Look::probeProcess (updater)->isRunning());
    ASSERT_TRUE (waitFor ([&] { return harness.tool.lastProbePid() > 0; }, 10000));
    harness.advance ((uint32) probeTimeLimitMs);
    harness.tick();
    harness.waitForToolRuns();
    EXPECT_FALSE (Look::probeProcess (updater)->isRunning());
    EXPECT_FALSE (processIsAlive (harness.tool.lastProbePid()));
}

TEST (DeadEnds, DetailsAfterAFloodShowTheRecentPartAndSaySo)
{
    WorkflowHarness harness;
    harness.tool.bootloaderPresent();
    toolIs (harness.tool, "case \"$*\" in *-U*) echo 'Device ID 1209:0001'; echo 'Device DFU version 0110'; exit 0 ;; esac\n"
                          "awk 'BEGIN { for (i = 0; i < 300000; i++) print \"line \" i }'; echo 'the last line'; exit 74");
    auto& updater = harness.create();
    harness.tick();
    harness.clickUpdate();
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Finished; }, 20000));

    const auto details = Look::detailsText (updater);
    EXPECT_TRUE (details.startsWith ("(Earlier output of dfu-util was left out"));
    EXPECT_TRUE (details.trimEnd().endsWith ("the last line"));
    EXPECT_LT (details.getNumBytesAsUTF8(), (size_t) 300 * 1024);

    // "Copy all" in the Details window copies every line, for a support request.
    harness.showReport();
    Look::detailsButton (updater).triggerClick();
    WorkflowHarness::runMessageLoop (30);
    ASSERT_EQ (harness.textsToCopy.size(), 1);
    EXPECT_TRUE (harness.textsToCopy[0].startsWith ("line 0\n")) << harness.textsToCopy[0].substring (0, 40);
    EXPECT_TRUE (harness.textsToCopy[0].trimEnd().endsWith ("the last line"));
}

TEST (ProbeReading, AnIdentificationLineCutBetweenTwoReadsIsStillSeen)
{
    // The first half arrives, a tick reads it, then the rest.
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    auto& updater = harness.create();
    harness.tick(); // the request goes out
    ASSERT_EQ (harness.state(), S::EnteringBootloader);

    // Only this one run shows the bootloader: a later one cannot stand in for it.
    toolIs (harness.tool, "[ -f \"$dir/ran\" ] && exit 74; : > \"$dir/ran\"\n"
                          "printf 'Opening DFU capable USB device...\\nDevice I'; while [ ! -f \"$dir/go\" ]; do sleep 0.01; done\n"
                          "printf 'D 1209:0001\\nDevice DFU version 0110\\n'");
    harness.probeTick();
    ASSERT_TRUE (waitFor ([&] { return Look::probeProcess (updater)->getOutput().endsWith ("Device I"); }));
    harness.tick(); // reads the first half
    harness.tool.file ("go").create();
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::ReadyToUpdate; }));
}

TEST (ProbeReading, ARunIsNotStoppedBeforeItSaysWhetherItCouldClaimTheBootloader)
{
    // The claim comes after the version line: a run stopped at the version line would hide
    // that another program holds the bootloader, and UPDATE would be offered for nothing.
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    auto& updater = harness.create();
    harness.tick();
    ASSERT_EQ (harness.state(), S::EnteringBootloader);

    toolIs (harness.tool, "echo $$ > \"$dir/probe.pid\"; echo 'Device ID " + bootloaderUsbId + "'; echo 'Device DFU version 0110'\n"
                          "echo 'Claiming USB DFU Interface...'; while [ ! -f \"$dir/go\" ]; do sleep 0.01; done\n"
                          "echo 'dfu-util: Cannot claim interface - LIBUSB_ERROR_BUSY'; exit 74");
    harness.probeTick();
    ASSERT_TRUE (waitFor ([&] { return Look::probeProcess (updater)->getOutput().contains ("Claiming"); }));
    harness.tick(); // sees the identification and version lines
    EXPECT_TRUE (processIsAlive (harness.tool.lastProbePid())) << "stopped before the claim's outcome";

    harness.tool.file ("go").create();
    ASSERT_TRUE (waitFor ([&] { return Look::probeProcess (updater)->hasEnded(); }));
    harness.tick();
    EXPECT_FALSE (Look::bootloaderDetected (updater));
    EXPECT_EQ (harness.state(), S::EnteringBootloader);
    EXPECT_TRUE (reasonShown (updater).startsWith ("Another program holds the ZEL Synth's bootloader")) << reasonShown (updater);
}

TEST (ProbeReading, OnlyARunThatHasEndedCountsAsADetection)
{
    // The tool shows the bootloader, then leaves a helper holding its output for a while
    // after it is stopped: until that run is over, no download may start.
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    auto& updater = harness.create();
    harness.tick();
    ASSERT_EQ (harness.state(), S::EnteringBootloader);

    // The helper leaves the tool's process group (so stopping the tool misses it) and only
    // then notes its id; the tool prints once it has.
    toolIs (harness.tool, "setsid sh -c 'echo $$ > \"$0/holder.pid\"; exec sleep 600' \"$dir\" &\n"
                          "while [ ! -s \"$dir/holder.pid\" ]; do sleep 0.01; done\n"
                          "echo 'Device ID 1209:0001'; echo 'Device DFU version 0110'; exec sleep 600");
    struct HelperGoes
    {
        FakeToolDirectory& tool;
        ~HelperGoes()
        {
            if (const auto pid = tool.file ("holder.pid").loadFileAsString().trim().getIntValue(); pid > 1)
                ::kill (pid, SIGKILL);
        }
    } helperGoes { harness.tool };

    harness.probeTick();
    ASSERT_TRUE (waitFor ([&] { return Look::probeProcess (updater)->getOutput().contains ("version"); }, 20000));
    const auto helper = harness.tool.file ("holder.pid").loadFileAsString().trim().getIntValue();

    harness.tick(); // stops the run; the helper still holds the pipe
    ASSERT_TRUE (processIsAlive (helper)) << "the helper went with the tool: the case proves nothing";
    EXPECT_FALSE (Look::probeProcess (updater)->hasEnded());
    EXPECT_FALSE (Look::bootloaderDetected (updater)) << "detected while the run's pipe is still held";
    EXPECT_EQ (harness.state(), S::EnteringBootloader);

    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::ReadyToUpdate; }, 20000));
    EXPECT_TRUE (Look::probeProcess (updater)->hasEnded());
}

TEST (DeadEnds, ADownloadThatCannotStartEndsAsFailed)
{
    WorkflowHarness harness;
    harness.tool.bootloaderPresent();
    auto& updater = harness.create();
    harness.tick();
    ASSERT_EQ (harness.state(), S::ReadyToUpdate);

    harness.tool.file ("dfu-util").setExecutePermission (false); // there, but it cannot run
    harness.clickUpdate();
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Finished; }));
    EXPECT_TRUE (Look::flashProcess (updater).failedToStart());
    harness.showReport();
    EXPECT_TRUE (Look::reasonLabel (updater).getText().contains ("cannot run")) << Look::reasonLabel (updater).getText();
}

TEST (DeadEnds, TheInstrumentsPortGoingAwayAfterTheRequestDoesNotStopTheWait)
{
    // The instrument restarts into its bootloader, so its port goes away.
    WorkflowHarness harness;
    harness.midi->names = { "Midi Through", "ZEL Synth" };
    auto& updater = harness.create();
    harness.tick();
    ASSERT_EQ (harness.state(), S::EnteringBootloader);

    harness.midi->names = { "Midi Through" };
    for (int i = 0; i < 3; ++i)
    {
        harness.tick();
        harness.probeTick();
    }
    EXPECT_EQ (harness.state(), S::EnteringBootloader);
    EXPECT_EQ (Look::probeCount (updater), 3);
    EXPECT_EQ (harness.midi->sent.size(), 1u);
    EXPECT_EQ (harness.shown(), compose ({ 0, 1 }));
}
struct ProbeTickCase
{
    const char* name;
    StringArray ports;
    int state;
    bool arrivalsTold = true;
    uint32 between = 0; // the workflow's time moved on before each probe tick
};

void PrintTo (const ProbeTickCase& c, std::ostream* os) { *os << c.name; }

class ProbeTicks : public ::testing::TestWithParam<ProbeTickCase>
{};

/** The tool is run on the probe tick (after the request once a second; while waiting where
    no arrival is told, once in its longer period); the 40 ms tick only looks at a run that
    has ended. */
TEST_P (ProbeTicks, StartRunsOnlyOnTheProbeTick)
{
    WorkflowHarness harness;
    harness.midi->names = GetParam().ports;
    harness.arrivalsTold = GetParam().arrivalsTold;
    auto& updater = harness.create();
    harness.tick();
    ASSERT_EQ (harness.state(), GetParam().state);

    for (int second = 1; second <= 3; ++second)
    {
        ASSERT_TRUE (waitFor ([&] { const auto* probe = Look::probeProcess (updater); return probe == nullptr || ! probe->isRunning(); }, 20000));
        const auto runsBefore = harness.tool.probeRuns();
        for (int i = 0; i < 25; ++i)
        {
            harness.tick (fastTimerId);
            ASSERT_FALSE (Look::probeProcess (updater)->isRunning()) << "a 40 ms tick started a probe run";
        }
        harness.advance (GetParam().between);
        harness.probeTick();
        ASSERT_TRUE (waitFor ([&] { return harness.tool.probeRuns() == runsBefore + 1; }, 20000))
            << "the probe tick of second " << second << " started no run";
    }
    EXPECT_EQ (harness.state(), GetParam().state);
}

INSTANTIATE_TEST_SUITE_P (
    DeadEnds,
    ProbeTicks,
    ::testing::Values (
        ProbeTickCase { "WaitingWithoutArrivalsTold", {}, S::WaitingForConnection, false, (uint32) waitingFallbackProbeMs },
        ProbeTickCase { "EnteringTheBootloader", { "ZEL Synth" }, S::EnteringBootloader }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

struct ProbeStartCase
{
    const char* name;
    std::function<void (FakeToolDirectory&)> breakTool;
    const char* expectedPart;
};

void PrintTo (const ProbeStartCase& c, std::ostream* os) { *os << c.name; }

class ProbeCannotStart : public ::testing::TestWithParam<ProbeStartCase>
{};

/** Sixty probe ticks whose runs could not start: the failure's reason says why, not that
    no bootloader was seen. */
TEST_P (ProbeCannotStart, TheFailuresReasonSaysWhy)
{
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    auto& updater = harness.create();
    GetParam().breakTool (harness.tool);
    harness.tick();
    ASSERT_EQ (harness.state(), S::EnteringBootloader);

    for (int second = 1; second <= probeLimit && harness.state() == S::EnteringBootloader; ++second)
        harness.probeTick();
    ASSERT_TRUE (Look::probeProcess (updater)->failedToStart());
    harness.tick();
    ASSERT_EQ (harness.state(), S::Finished);

    harness.showReport();
    EXPECT_TRUE (Look::reasonLabel (updater).getText().contains (GetParam().expectedPart)) << Look::reasonLabel (updater).getText();
}

INSTANTIATE_TEST_SUITE_P (
    DeadEnds,
    ProbeCannotStart,
    ::testing::Values (
        ProbeStartCase { "ToolNotExecutable", [] (auto& tool) { tool.file ("dfu-util").setExecutePermission (false); }, "dfu-util beside the updater cannot run" },
        ProbeStartCase { "ToolMissing", [] (auto& tool) { tool.removeTool(); }, "dfu-util is missing" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

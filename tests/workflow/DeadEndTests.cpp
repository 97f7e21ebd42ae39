// Every way an update can stall says what is happening and how to go on, and the probe
// reads the tool's output as it really arrives.
#include "support/SimulatedBootloader.h"
#include "support/WorkflowHarness.h"

#include <gtest/gtest.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
using S = MainComponent::UpdateState;

String reasonShown (MainComponent& updater)
{
    auto& label = Access::reasonLabel (updater);
    return label.isVisible() ? label.getText() : String();
}

/** Replaces the fake tool with a script of the test's own. */
void toolIs (FakeToolDirectory& tool, const String& body)
{
    const auto script = tool.file ("dfu-util");
    script.replaceWithText ("#!/bin/sh\ndir=$(dirname \"$0\")\n" + body + "\n", false, false, "\n");
    script.setExecutePermission (true);
}

TEST (DeadEnds, APortHeldByAnotherProgramIsNamedAfterAFewSecondsAndTheLineGoesWhenItOpens)
{
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    harness.midi->refusedPositions = { 0 };
    auto& updater = harness.create();

    harness.tick();
    EXPECT_EQ (reasonShown (updater), String()) << "not at once: the port may open in a moment";

    Access::instrumentUnopenedSince (updater) -= (uint32) portInUseNoticeMs;
    harness.tick();
    EXPECT_TRUE (reasonShown (updater).contains ("MIDI port is in use")) << reasonShown (updater);
    EXPECT_EQ (harness.shown(), compose ({ 0 })) << "the status text stays as it is";
    EXPECT_TRUE (harness.announcements.contains (Access::reasonLabel (updater).getText()));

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
    harness.tool.bootloaderAppearsAtProbeRun (4); // the constructor's probe is run 1
    auto& updater = harness.create();

    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::ReadyToUpdate; }));
    EXPECT_EQ (Access::probeCount (updater), 0) << "probes while waiting set no limit";
    harness.tick();
    EXPECT_EQ (harness.shown(), compose ({ 0, 5 }));
    EXPECT_TRUE (Access::updateButton (updater).isEnabled());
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
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Updating && Access::flashProcess (updater).getOutput().contains ("12%"); }));
    harness.tick();
    EXPECT_EQ (reasonShown (updater), String());

    Access::writeOutputChangedAt (updater) -= (uint32) writeStallNoticeMs + 2000;
    harness.tick();
    EXPECT_TRUE (reasonShown (updater).contains ("has not moved for 32 s")) << reasonShown (updater);
    EXPECT_TRUE (reasonShown (updater).contains ("do not unplug"));
    EXPECT_TRUE (Access::flashProcess (updater).isRunning()) << "the user decides, not a timer";
    EXPECT_TRUE (processIsAlive (harness.tool.lastDownloadPid()));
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
    ASSERT_TRUE (harness.tickUntil ([&] { return reasonShown (updater).isNotEmpty(); }, 4000));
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
        WaitingCase { "AccessRefused", [] (auto& tool) { toolIs (tool, "echo 'dfu-util: Cannot open DFU device 1209:0001 found on devnum 5 (LIBUSB_ERROR_ACCESS)'; exit 74"); }, "udev rule" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (DeadEnds, AHangingFirstProbeDoesNotKeepTheWindowFromShowing)
{
    WorkflowHarness harness;
    harness.tool.probeHangs();
    const auto started = Time::getMillisecondCounter();
    harness.create();
    const auto took = Time::getMillisecondCounter() - started;
    EXPECT_GE (took, (uint32) firstProbeTimeLimitMs - 100);
    EXPECT_LT (took, (uint32) firstProbeTimeLimitMs + 1500);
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

    const auto details = Access::detailsText (updater);
    EXPECT_TRUE (details.startsWith ("(Earlier output of dfu-util was left out"));
    EXPECT_TRUE (details.trimEnd().endsWith ("the last line"));
    EXPECT_LT (details.getNumBytesAsUTF8(), (size_t) 300 * 1024);

    // "Copy all" in the Details window copies every line, for a support request.
    updater.reportUpdateFailed();
    Access::detailsButton (updater).triggerClick();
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
    ASSERT_TRUE (waitFor ([&] { return Access::probeProcess (updater)->getOutput().endsWith ("Device I"); }));
    harness.tick(); // reads the first half
    harness.tool.file ("go").create();
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::ReadyToUpdate; }, 4000));
}

TEST (ProbeReading, OnlyARunThatHasEndedCountsAsADetection)
{
    // The tool shows the bootloader, then leaves a child holding its output for a while
    // after it is stopped: until that run is over, no download may start.
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    auto& updater = harness.create();
    harness.tick();
    ASSERT_EQ (harness.state(), S::EnteringBootloader);

    toolIs (harness.tool, "setsid sh -c 'echo $$ > \"$0/holder.pid\"; exec sleep 600' \"$dir\" &\n"
                          "echo 'Device ID 1209:0001'; echo 'Device DFU version 0110'; exec sleep 600");
    harness.probeTick();
    ASSERT_TRUE (waitFor ([&] { return Access::probeProcess (updater)->getOutput().contains ("version"); }));

    harness.tick(); // stops the run; the child still holds the pipe
    const auto ended = Access::probeProcess (updater)->hasEnded();
    EXPECT_EQ (Access::bootloaderDetected (updater), ended);
    if (! ended)
    {
        EXPECT_EQ (harness.state(), S::EnteringBootloader);
    }

    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::ReadyToUpdate; }, 4000));
    EXPECT_TRUE (Access::probeProcess (updater)->hasEnded());
    if (const auto holder = harness.tool.file ("holder.pid").loadFileAsString().trim().getIntValue(); holder > 1)
        ::kill (holder, SIGKILL);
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
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Finished; }, 4000));
    EXPECT_TRUE (Access::flashProcess (updater).failedToStart());
    updater.reportUpdateFailed();
    EXPECT_TRUE (Access::reasonLabel (updater).getText().contains ("cannot run")) << Access::reasonLabel (updater).getText();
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
    EXPECT_EQ (Access::probeCount (updater), 3);
    EXPECT_EQ (harness.midi->sent.size(), 1u);
    EXPECT_EQ (harness.shown(), compose ({ 0, 1 }));
}
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

// The update workflow: the tick's state table, the status texts the user sees on each
// road through it, the delayed reports, the UPDATE button, and quitting.
#include "support/ToolOutputs.h"
#include "support/WorkflowHarness.h"

#include <gtest/gtest.h>

#include <optional>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
using S = MainComponent::UpdateState;

enum class Flash
{
    none,
    running,
    endedGood,
    endedFailed
};

struct TickCase
{
    const char* name;
    int state;
    bool instrumentListed;
    bool outputOpen;
    bool detected;
    Flash flash;
    int timerID;
    int probeCountBefore;

    int expectedState;
    String expectedText; // empty: the text stays what it was
    int expectedSends;
    int expectedProbeCount;
    std::optional<bool> buttonEnabled = {};
    std::optional<bool> listEnabled = {};
    bool probeRunHangs = false; // the probe run this tick starts is still going after it
};

void PrintTo (const TickCase& c, std::ostream* os) { *os << c.name; }

const String untouched { "(text before the tick)" };

void startFlash (ToolProcess& flash, Flash kind, const File& outputFile)
{
    outputFile.replaceWithText (goodDownloadOutput, false, false, "\n");
    const auto script = kind == Flash::running     ? String ("exec sleep 30")
                        : kind == Flash::endedGood ? String ("cat \"$0\"; exit 0")
                                                   : String ("echo 'Download failed'; exit 1");
    flash.start ({ "/bin/sh", "-c", script, outputFile.getFullPathName() });

    if (kind != Flash::running)
    {
        ASSERT_TRUE (waitFor ([&] { return flash.hasEnded(); }));
    }
}

class TickTable : public ::testing::TestWithParam<TickCase>
{};

TEST_P (TickTable, OneTickTakesOneBranch)
{
    const auto& c = GetParam();
    WorkflowHarness harness;
    auto& updater = harness.create();

    harness.midi->names = { "ZEL Synth" };
    Access::scanMidiOutputs (updater) = false; // the table sets the MIDI side itself
    Access::midiOutputIndex (updater) = c.instrumentListed ? 0 : -1;
    if (c.outputOpen)
        Access::midiOutput (updater) = FakeMidiPorts (harness.midi).openOutput (0);
    harness.midi->refusedPositions = { 0 };
    Access::bootloaderDetected (updater) = c.detected;
    Access::updateState (updater) = c.state;
    Access::probeCount (updater) = c.probeCountBefore;
    Access::statusText (updater) = untouched;
    if (c.probeRunHangs)
        harness.tool.probeHangs();
    if (c.flash != Flash::none)
        startFlash (Access::flashProcess (updater), c.flash, harness.tool.file ("good-output"));

    harness.tick (c.timerID);

    EXPECT_EQ (harness.state(), c.expectedState);
    EXPECT_EQ (harness.shown(), c.expectedText.isEmpty() ? untouched : c.expectedText);
    EXPECT_EQ ((int) harness.midi->sent.size(), c.expectedSends);
    EXPECT_EQ (Access::probeCount (updater), c.expectedProbeCount);

    if (c.buttonEnabled)
    {
        EXPECT_EQ (Access::updateButton (updater).isEnabled(), *c.buttonEnabled);
    }
    if (c.listEnabled)
    {
        EXPECT_EQ (Access::midiOutputList (updater).isEnabled(), *c.listEnabled);
    }
}

constexpr int fast = fastTimerId;
constexpr int probe = probeTimerId;

INSTANTIATE_TEST_SUITE_P (
    UpdateController,
    TickTable,
    ::testing::Values (
        TickCase { "InstrumentFoundSendsRequest", S::WaitingForConnection, true, true, false, Flash::none, fast, 0,
                   S::EnteringBootloader, compose ({ 0 }), 1, 0 },
        TickCase { "PortListedButNotOpenSendsNothing", S::WaitingForConnection, true, false, false, Flash::none, probe, 0,
                   S::WaitingForConnection, compose ({ 0 }), 0, 0 },
        TickCase { "BootloaderAtStartWithoutInstrument", S::WaitingForConnection, false, false, true, Flash::none, fast, 0,
                   S::ReadyToUpdate, compose ({ 0 }), 0, 0, true, false },
        TickCase { "InstrumentAndBootloaderBothPresentIsReady", S::WaitingForConnection, true, true, true, Flash::none, fast, 0,
                   S::ReadyToUpdate, compose ({ 0 }), 0, 0, true, false },
        TickCase { "DownloadStartedWhileWaitingIsFollowed", S::WaitingForConnection, true, true, true, Flash::running, fast, 0,
                   S::ReadyToUpdate, compose ({ 0 }), 0, 0 },
        TickCase { "NothingYet", S::WaitingForConnection, false, false, false, Flash::none, probe, 0,
                   S::WaitingForConnection, compose ({ 0 }), 0, 0, false },
        TickCase { "DetectedMovesToReady", S::EnteringBootloader, true, true, true, Flash::none, fast, 3,
                   S::ReadyToUpdate, compose ({ 0, 1 }), 0, 3 },
        TickCase { "InstrumentGoneReturnsToWaiting", S::EnteringBootloader, false, false, false, Flash::none, fast, 3,
                   S::WaitingForConnection, compose ({ 0, 1 }), 0, 3 },
        TickCase { "FastTickNeitherProbesNorCounts", S::EnteringBootloader, true, true, false, Flash::none, fast, 10,
                   S::EnteringBootloader, compose ({ 0, 1 }), 0, 10 },
        TickCase { "ProbeTickCounts", S::EnteringBootloader, true, true, false, Flash::none, probe, 10,
                   S::EnteringBootloader, compose ({ 0, 1 }), 0, 11 },
        TickCase { "SixtiethProbeTickWaitsForItsRun", S::EnteringBootloader, true, true, false, Flash::none, probe, 59,
                   S::EnteringBootloader, compose ({ 0, 1 }), 0, 60, {}, {}, true },
        TickCase { "BootloaderSeenByTheSixtiethProbeIsReady", S::EnteringBootloader, true, true, true, Flash::none, fast, 60,
                   S::ReadyToUpdate, compose ({ 0, 1 }), 0, 60 },
        TickCase { "SixtiethProbeEndedWithoutBootloaderFails", S::EnteringBootloader, true, true, false, Flash::none, fast, 60,
                   S::UpdateFailed, compose ({ 0, 1 }), 0, 60 },
        TickCase { "ProbeLimitOverridesReturnToWaiting", S::EnteringBootloader, false, false, false, Flash::none, probe, 59,
                   S::EnteringBootloader, compose ({ 0, 1 }), 0, 60, {}, {}, true },
        TickCase { "ReadyWithInstrument", S::ReadyToUpdate, true, true, true, Flash::none, fast, 0,
                   S::ReadyToUpdate, compose ({ 0, 1, 5 }), 0, 0 },
        TickCase { "ReadyWithoutInstrument", S::ReadyToUpdate, false, false, true, Flash::none, fast, 0,
                   S::ReadyToUpdate, compose ({ 0, 5 }), 0, 0 },
        TickCase { "DownloadRunningMovesToUpdating", S::ReadyToUpdate, false, false, true, Flash::running, fast, 0,
                   S::Updating, compose ({ 0, 5 }), 0, 0 },
        TickCase { "DownloadAlreadyEndedStillMovesOn", S::ReadyToUpdate, true, true, true, Flash::endedFailed, fast, 0,
                   S::Updating, compose ({ 0, 1, 5 }), 0, 0 },
        TickCase { "UpdatingWhileRunning", S::Updating, true, true, true, Flash::running, probe, 0,
                   S::Updating, compose ({ 0, 1, 5, 2 }), 0, 0 },
        TickCase { "UpdatingWithoutInstrument", S::Updating, false, false, true, Flash::running, fast, 0,
                   S::Updating, compose ({ 0, 5, 2 }), 0, 0 },
        TickCase { "GoodDownloadSucceeds", S::Updating, false, false, true, Flash::endedGood, fast, 0,
                   S::UpdateSucceeded, compose ({ 0, 5, 2 }), 0, 0 },
        TickCase { "FailedDownloadFails", S::Updating, true, true, true, Flash::endedFailed, fast, 0,
                   S::UpdateFailed, compose ({ 0, 1, 5, 2 }), 0, 0 },
        TickCase { "SucceededFinishes", S::UpdateSucceeded, false, false, true, Flash::none, fast, 0, S::Finished, {}, 0, 0 },
        TickCase { "FailedFinishes", S::UpdateFailed, false, false, true, Flash::none, probe, 0, S::Finished, {}, 0, 0 },
        TickCase { "FinishedStays", S::Finished, true, true, true, Flash::none, probe, 0, S::Finished, {}, 0, 0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

/** Records each text the status label shows, once per change. */
struct ShownTexts
{
    void record (WorkflowHarness& harness)
    {
        const auto text = harness.shown();
        if (texts.isEmpty() || texts[texts.size() - 1] != text)
            texts.add (text);
    }

    StringArray texts;
};

TEST (UpdateController, ThroughMidiTheUserSeesEachStepInOrder)
{
    WorkflowHarness harness;
    harness.midi->names = { "Midi Through Port-0", "ZEL Synth MIDI 1" };
    harness.tool.bootloaderAppearsAtProbeRun (3);
    harness.tool.downloadBehaves (goodDownloadOutput, 0, 0.5);
    auto& updater = harness.create();
    ShownTexts shown;

    harness.tick();
    shown.record (harness);
    ASSERT_EQ (harness.midi->sent.size(), 1u);

    ASSERT_TRUE (harness.tickUntil ([&] { shown.record (harness); return harness.state() == S::ReadyToUpdate; }));
    harness.tick();
    shown.record (harness);

    harness.clickUpdate();
    ASSERT_TRUE (harness.tickUntil ([&] { shown.record (harness); return harness.state() == S::Finished; }));

    updater.reportUpdateComplete();
    harness.tick();
    shown.record (harness);

    EXPECT_EQ (shown.texts, (StringArray { compose ({ 0 }), compose ({ 0, 1 }), compose ({ 0, 1, 5 }),
                                           compose ({ 0, 1, 5, 2 }), compose ({ 0, 1, 5, 2, 3 }) }));
    EXPECT_EQ (harness.midi->sent.size(), 1u);
}

TEST (UpdateController, BootloaderPresentAtStartAndAFailedDownload)
{
    WorkflowHarness harness;
    harness.tool.bootloaderPresent();
    harness.tool.downloadBehaves ("dfu-util: Could not open file for reading\n", 66, 0.3);
    auto& updater = harness.create();
    ShownTexts shown;

    EXPECT_TRUE (Access::bootloaderDetected (updater)) << "seen by the constructor's probe, before any tick";

    harness.tick();
    shown.record (harness);
    harness.tick();
    shown.record (harness);
    ASSERT_EQ (harness.state(), S::ReadyToUpdate);

    harness.clickUpdate();
    ASSERT_TRUE (harness.tickUntil ([&] { shown.record (harness); return harness.state() == S::Finished; }));
    updater.reportUpdateFailed();
    harness.tick();
    shown.record (harness);

    EXPECT_EQ (shown.texts, (StringArray { compose ({ 0 }), compose ({ 0, 5 }), compose ({ 0, 5, 2 }),
                                           compose ({ 0, 5, 2, 4 }) }));
    EXPECT_TRUE (harness.midi->sent.empty());
}

/** Drives a whole update with the bootloader present at start, up to Finished. */
void updateToFinished (WorkflowHarness& harness)
{
    harness.tool.bootloaderPresent();
    harness.tool.downloadBehaves (goodDownloadOutput, 0, 0.2);
    harness.create();
    harness.tick();
    harness.clickUpdate();
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Finished; }));
}

TEST (UpdateController, TheReportShowsFiveSecondsAfterTheEndAndTurnsTheButtonOff)
{
    WorkflowHarness harness;
    updateToFinished (harness);
    auto& button = Access::updateButton (harness.component());

    EXPECT_TRUE (button.getToggleState());
    EXPECT_FALSE (button.isEnabled());
    EXPECT_EQ (harness.shown(), compose ({ 0, 5, 2 }));

    // Scheduled five seconds on; it comes when the message loop gets to it (a busy machine
    // delays a timer), so only the delay asked for is exact.
    EXPECT_EQ (harness.reportDelays, std::vector<int> { 5000 });
    ASSERT_TRUE (WorkflowHarness::runMessageLoopUntil ([&] { return harness.shown() != compose ({ 0, 5, 2 }); }))
        << "no report within a minute";
    EXPECT_EQ (harness.shown(), compose ({ 0, 5, 2, 3 }));
    EXPECT_FALSE (button.getToggleState());
    EXPECT_FALSE (button.isEnabled());
}

TEST (UpdateController, NoReportRunsOnceTheComponentIsGone)
{
    WorkflowHarness harness;
    updateToFinished (harness);
    harness.destroy();

    ASSERT_TRUE (WorkflowHarness::runMessageLoopUntil ([&] { return ! harness.reportsDelivered->empty(); })) << "the report never came due";
    EXPECT_EQ (*harness.reportsDelivered, std::vector<bool> { false }) << "the report came due and found no component";
}

TEST (UpdateController, QuittingAsksOnlyWhileTheFirmwareIsWritten)
{
    WorkflowHarness harness;
    harness.tool.bootloaderPresent();
    harness.tool.downloadHangs();
    auto& updater = harness.create();

    int quitsAskedFor = 0;
    const auto quitNow = [&] { ++quitsAskedFor; };
    EXPECT_TRUE (updater.confirmQuit (quitNow));
    EXPECT_TRUE (harness.boxesShown.empty());

    harness.tick();
    harness.clickUpdate();
    ASSERT_TRUE (waitFor ([&] { return harness.tool.lastDownloadPid() > 0; }));
    harness.tick();
    ASSERT_EQ (harness.state(), S::Updating);
    const auto pid = harness.tool.lastDownloadPid();

    harness.boxAnswer = false;
    EXPECT_FALSE (updater.confirmQuit (quitNow));
    ASSERT_EQ (harness.boxesShown.size(), 1u);
    EXPECT_TRUE (harness.boxesShown[0].second.contains ("interrupts"));
    EXPECT_EQ (quitsAskedFor, 0);
    EXPECT_TRUE (processIsAlive (pid)) << "a refused quit leaves the write alone";

    // The answer comes from the box, not as the call's result: OK quits then.
    harness.boxAnswer = true;
    EXPECT_FALSE (updater.confirmQuit (quitNow));
    EXPECT_EQ (quitsAskedFor, 1);

    harness.destroy();
    EXPECT_TRUE (waitFor ([&] { return ! processIsAlive (pid); })) << "closing kills the download";
}

} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

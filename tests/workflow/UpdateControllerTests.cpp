// The update workflow in the window: the status texts the user sees on each road through it,
// the delayed reports, the UPDATE button, and quitting. (Its state table: UpdateWorkflowTests.)
#include "support/ToolOutputs.h"
#include "support/WorkflowHarness.h"

#include <gtest/gtest.h>


namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
using S = UpdateWorkflow::UpdateState;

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
    harness.create();
    ShownTexts shown;

    harness.tick();
    shown.record (harness);
    ASSERT_EQ (harness.midi->sent.size(), 1u);

    ASSERT_TRUE (harness.tickUntil ([&] { shown.record (harness); return harness.state() == S::ReadyToUpdate; }));
    harness.tick();
    shown.record (harness);

    harness.clickUpdate();
    ASSERT_TRUE (harness.tickUntil ([&] { shown.record (harness); return harness.state() == S::Finished; }));

    harness.showReport();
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

    harness.tick();
    EXPECT_TRUE (Look::bootloaderDetected (updater)) << "seen by the first probe, at the first tick after the window shows";
    shown.record (harness);
    harness.tick();
    shown.record (harness);
    ASSERT_EQ (harness.state(), S::ReadyToUpdate);

    harness.clickUpdate();
    ASSERT_TRUE (harness.tickUntil ([&] { shown.record (harness); return harness.state() == S::Finished; }));
    harness.showReport();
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
    auto& button = Look::updateButton (harness.component());

    EXPECT_TRUE (button.getToggleState());
    EXPECT_FALSE (button.isEnabled());
    EXPECT_EQ (harness.shown(), compose ({ 0, 5, 2 }));

    // Five seconds on the workflow's clock after the end, at the tick that follows.
    harness.advance ((uint32) reportDelayMs - 200);
    harness.tick();
    EXPECT_EQ (harness.shown(), compose ({ 0, 5, 2 })) << "the report came early";
    harness.advance (200);
    harness.tick();
    EXPECT_EQ (harness.shown(), compose ({ 0, 5, 2, 3 }));
    EXPECT_FALSE (button.getToggleState());
    EXPECT_FALSE (button.isEnabled());
}

TEST (UpdateController, NothingIsLeftPendingOnceTheComponentIsGone)
{
    // The report is a tick of the component's own timers: gone with it, nothing can come due.
    WorkflowHarness harness;
    updateToFinished (harness);
    harness.destroy();
    WorkflowHarness::runMessageLoop (reportDelayMs / 50);
    SUCCEED();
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

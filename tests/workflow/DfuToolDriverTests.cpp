// The DFU tool driver against the real dfu-util on the simulated bootloader, and against a
// fake tool where the exact command lines, hanging runs and the warning box are the subject.
#include "firmware/FirmwareImage.h"
#include "support/SimulatedBootloader.h"
#include "support/TemporaryFolder.h"
#include "support/WorkflowHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
using S = UpdateWorkflow::UpdateState;

/** Runs a whole update with the bootloader present at start, through UPDATE, to Finished. */
void updateThroughTheSimulatedBootloader (WorkflowHarness& harness, SimulatedBootloader& bootloader)
{
    ASSERT_TRUE (harness.updateFrom (bootloader.getDirectory()));
    ASSERT_TRUE (Look::bootloaderDetected (harness.component()));
}

/** What the simulated run-time device with the bootloader's id has had done to it. */
File runtimeLog (const SimulatedBootloader& bootloader) { return bootloader.deviceDirectory().getChildFile ("runtime.log"); }

/** One way a download goes, and what each version of dfu-util exits with for it. */
struct DownloadCase
{
    const char* name;
    bool dfuse;
    std::vector<std::pair<String, String>> settings;
    uint32 exitCode09, exitCode010, exitCode011;
    bool expectComplete;
    bool expectFlashHoldsImage;
    const char* reasonPart = nullptr; // of the reason line after a failure
};

void PrintTo (const DownloadCase& c, std::ostream* os) { *os << c.name; }

class DownloadWithTheRealTool : public ::testing::TestWithParam<std::tuple<String, DownloadCase>>
{};

TEST_P (DownloadWithTheRealTool, TheVerdictFollowsWhatTheDeviceGot)
{
    const auto& [version, c] = GetParam();
    SimulatedBootloader bootloader (version);
    if (c.dfuse)
        bootloader.becomeDfuSe();
    for (const auto& [key, value] : c.settings)
        bootloader.set (key, value);

    WorkflowHarness harness;
    updateThroughTheSimulatedBootloader (harness, bootloader);
    auto& updater = harness.component();

    const auto& flash = Look::flashProcess (updater);
    ASSERT_TRUE (flash.getOutput().startsWith ("dfu-util " + version + "\n")) << flash.getOutput();
    EXPECT_EQ (flash.getExitCode(), version == "0.9" ? c.exitCode09 : version == "0.10" ? c.exitCode010 : c.exitCode011) << flash.getOutput();
    EXPECT_EQ (bootloader.flashHoldsImage(), c.expectFlashHoldsImage);

    EXPECT_TRUE (harness.midi->sent.empty());
    EXPECT_FALSE (runtimeLog (bootloader).exists()) << runtimeLog (bootloader).loadFileAsString();

    // The state that the tick chose is what counts: the report, at the tick after its delay.
    harness.showReport();
    EXPECT_EQ (harness.shown(), c.expectComplete ? compose ({ 0, 5, 2, 3 }) : compose ({ 0, 5, 2, 4 }))
        << flash.getOutput();
    if (! c.expectComplete)
    {
        const auto reason = Look::reasonLabel (updater).getText();
        EXPECT_TRUE (c.reasonPart != nullptr && reason.contains (c.reasonPart)) << reason << "\n" << flash.getOutput();
    }
}

INSTANTIATE_TEST_SUITE_P (
    DfuToolDriver,
    DownloadWithTheRealTool,
    ::testing::Combine (
        ::testing::Values ("0.9", "0.10", "0.11"),
        ::testing::Values (
            DownloadCase { "GoodWrite", false, {}, 0, 0, 0, true, true },
            DownloadCase { "GoodWriteDeviceGoneAtReset", false, { { "reset_result", "not_found" } }, 0, 0, 251, true, true },
            DownloadCase { "GoodWriteResetError", false, { { "reset_result", "no_device" } }, 74, 74, 74, true, true },
            DownloadCase { "NotManifestationTolerant", false, { { "manifestation_tolerant", "0" } }, 0, 0, 0, true, true },
            // 0.9 and 0.10 go on to the final reset after a refused block, and exit 0.
            DownloadCase { "WriteErrorAtBlock5", false, { { "write_error_block", "5" } }, 0, 0, 74, false, false, "could not write" },
            DownloadCase { "DeviceLostMidWrite", false, { { "gone_at_block", "8" } }, 74, 74, 74, false, false, "Connection lost" },
            DownloadCase { "VerificationFailedAfterTheLastBlock", false, { { "verify_error", "1" } }, 0, 0, 0, false, true, "faulty" },
            // Another program takes the bootloader after the probe (run 1) claimed it, before the download (run 2).
            DownloadCase { "InterfaceBusy", false, { { "claim_error_at_run", "2" } }, 74, 74, 74, false, false, "Another program holds the bootloader" },
            // The same id in run-time mode beside it is matched by no run: not "More than one".
            DownloadCase { "BesideARunTimeDeviceWithTheSameId", false, { { "runtime_device", "1" } }, 0, 0, 0, true, true },
            DownloadCase { "DfuSeGoodWrite", true, {}, 0, 0, 0, true, true },
            DownloadCase { "DfuSeGoodWriteDeviceGoneAtReset", true, { { "reset_result", "not_found" } }, 0, 0, 251, true, true },
            DownloadCase { "DfuSeGoodWriteResetError", true, { { "reset_result", "no_device" } }, 74, 74, 74, true, true },
            DownloadCase { "DfuSeWriteErrorAtBlock6", true, { { "write_error_block", "6" } }, 74, 74, 74, false, false, "could not write" },
            DownloadCase { "DfuSeEraseError", true, { { "erase_error", "1" } }, 74, 74, 74, false, false, "could not erase" },
            DownloadCase { "DfuSeDeviceLostMidWrite", true, { { "gone_at_block", "6" } }, 74, 74, 74, false, false, "Connection lost" },
            DownloadCase { "DfuSeVerificationFailedAfterTheLastBlock", true, { { "verify_error", "1" } }, 74, 74, 74, false, true, "could not write" })),
    [] (const auto& testInfo) {
        return "v" + String (std::get<0> (testInfo.param)).replaceCharacter ('.', '_').toStdString() + "_" + std::get<1> (testInfo.param).name;
    });

class WithEachRealTool : public ::testing::TestWithParam<String>
{};

TEST_P (WithEachRealTool, ARunTimeDeviceWithTheBootloadersIdIsNeverDetachedProbedOrWritten)
{
    // A unit (or another one) running its firmware, with a DFU run-time interface under the
    // bootloader's id, alone on the bus: no run opens it, so nothing detaches it without a
    // request, and it is never taken for the bootloader.
    SimulatedBootloader bootloader (GetParam());
    bootloader.set ("devices", "0");
    bootloader.set ("runtime_device", "1");
    WorkflowHarness harness;
    harness.useDirectory (bootloader.getDirectory());
    auto& updater = harness.create();

    // Each device that arrives (the run-time device, as it is plugged in again) is probed.
    for (int i = 0; i < 3; ++i)
    {
        harness.deviceArrives();
        ASSERT_TRUE (waitFor ([&] { return Look::probeProcess (updater)->hasEnded(); }));
        harness.tick();
    }

    EXPECT_GE (bootloader.runs(), 4) << "the probes went on";
    EXPECT_FALSE (Look::bootloaderDetected (updater));
    EXPECT_EQ (harness.state(), S::WaitingForConnection);
    EXPECT_FALSE (Look::updateButton (updater).isEnabled());
    EXPECT_EQ (harness.shown(), compose ({ 0 }));
    EXPECT_FALSE (runtimeLog (bootloader).exists()) << runtimeLog (bootloader).loadFileAsString();
}

TEST_P (WithEachRealTool, ABootloaderAnotherProgramHoldsWaitsUntilItIsFreedThenIsWritten)
{
    // Each version words the refused claim its own way (0.9 names no error).
    SimulatedBootloader bootloader (GetParam());
    bootloader.set ("claim_error", "1");
    WorkflowHarness harness;
    harness.useDirectory (bootloader.getDirectory());
    auto& updater = harness.create();
    auto& button = Look::updateButton (updater);

    for (int i = 0; i < 3; ++i)
    {
        harness.probeTick();
        ASSERT_TRUE (waitFor ([&] { return Look::probeProcess (updater)->hasEnded(); }));
        harness.tick();
        ASSERT_EQ (harness.state(), S::WaitingForConnection) << Look::probeProcess (updater)->getOutput();
    }

    EXPECT_GE (bootloader.runs(), 4) << "the probes went on";
    EXPECT_FALSE (button.isEnabled());
    EXPECT_EQ (harness.shown(), compose ({ 0 }));
    EXPECT_EQ (Look::reasonLabel (updater).getText(), "Another program holds the ZEL Synth's bootloader: close other programs that use it.");

    // The other program lets go: the next probe claims it, and UPDATE is offered as usual.
    bootloader.set ("claim_error", "0");
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::ReadyToUpdate; }, 20000));
    harness.tick();
    EXPECT_TRUE (button.isEnabled());
    EXPECT_TRUE (harness.shown().contains ("Click the UPDATE Button"));
    EXPECT_EQ (Look::reasonLabel (updater).getText(), String());

    harness.clickUpdate();
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Finished; }));
    EXPECT_TRUE (bootloader.flashHoldsImage()) << Look::flashProcess (updater).getOutput();
}

INSTANTIATE_TEST_SUITE_P (DfuToolDriver, WithEachRealTool, ::testing::Values ("0.9", "0.10", "0.11"),
                          [] (const auto& testInfo) { return "v" + testInfo.param.replaceCharacter ('.', '_').toStdString(); });

TEST (DfuToolDriver, AnImageGoneAfterUpdateWasOfferedIsNotHandedToTheToolAndFailsWithItsReason)
{
    SimulatedBootloader bootloader;
    WorkflowHarness harness;
    harness.useDirectory (bootloader.getDirectory());
    auto& updater = harness.create();
    harness.tick();
    ASSERT_EQ (harness.state(), S::ReadyToUpdate);

    // The file goes between the last check and the click: the check at the click catches it.
    bootloader.removeImage();
    harness.clickUpdate();
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Finished; }));

    EXPECT_FALSE (Look::flashProcess (updater).wasStarted());
    EXPECT_EQ (bootloader.runs(), 1) << "only the first probe ran";
    ASSERT_EQ (harness.boxesShown.size(), 1u);
    EXPECT_EQ (harness.boxesShown[0], std::make_pair (String ("Warning"), String ("Wrong paths")));
    harness.showReport();
    EXPECT_EQ (harness.shown(), compose ({ 0, 5, 2, 4 }));
    EXPECT_TRUE (Look::reasonLabel (updater).getText().contains ("missing"));
}

TEST (DfuToolDriver, AnImageInTheNextFolderIsWrittenWhenNoneLiesBesideTheUpdater)
{
    // An installed updater's own folder belongs to the system; the user's folder comes next.
    SimulatedBootloader bootloader;
    const auto userFolder = createTemporaryFolder ("user data");
    ASSERT_TRUE (bootloader.getDirectory().getChildFile ("ZEL_Main.dfu").moveFileTo (userFolder.getChildFile ("ZEL_Main.dfu")));
    WorkflowHarness harness;
    harness.firmwareFolders = { bootloader.getDirectory(), userFolder };
    updateThroughTheSimulatedBootloader (harness, bootloader);

    EXPECT_TRUE (Look::flashProcess (harness.component()).wasStarted());
    EXPECT_TRUE (bootloader.flashHoldsImage());
    userFolder.deleteRecursively();
}

TEST (DfuToolDriver, AnImageInNoFolderFailsWithAReasonNamingEveryFolderLookedIn)
{
    SimulatedBootloader bootloader;
    bootloader.removeImage();
    const auto userFolder = createTemporaryFolder ("user data");
    WorkflowHarness harness;
    harness.firmwareFolders = { bootloader.getDirectory(), userFolder };
    harness.useDirectory (bootloader.getDirectory());
    harness.create();
    harness.probeTick();
    auto& updater = harness.component();

    // Without an image the unit is not offered UPDATE, and the reason says where it looked.
    EXPECT_NE (harness.state(), S::ReadyToUpdate);
    EXPECT_FALSE (Look::flashProcess (updater).wasStarted());
    const auto reason = Look::currentWaitingReason (updater);
    EXPECT_TRUE (reason.startsWith ("ZEL_Main.dfu is missing (looked in ")) << reason;
    EXPECT_TRUE (reason.contains (bootloader.getDirectory().getFullPathName())) << reason;
    EXPECT_TRUE (reason.contains (userFolder.getFullPathName())) << reason;
    userFolder.deleteRecursively();
}

TEST (DfuToolDriver, TheUsersFirmwareFolderFollowsXdgDataHome)
{
    const auto saved = SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto restore = [&] {
        if (saved.isEmpty())
            unsetenv ("XDG_DATA_HOME");
        else
            setenv ("XDG_DATA_HOME", saved.toRawUTF8(), 1);
    };
    const auto home = File::getSpecialLocation (File::userHomeDirectory);

    setenv ("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ (PlatformServices::userFirmwareFolder(), File ("/srv/data/zel-synth-firmware-updater"));
    setenv ("XDG_DATA_HOME", "relative/data", 1); // a relative path is not a valid value: ignored
    EXPECT_EQ (PlatformServices::userFirmwareFolder(), home.getChildFile (".local/share/zel-synth-firmware-updater"));
    unsetenv ("XDG_DATA_HOME");
    EXPECT_EQ (PlatformServices::userFirmwareFolder(), home.getChildFile (".local/share/zel-synth-firmware-updater"));
    restore();

    const auto folders = PlatformServices::system().firmwareFolders();
    ASSERT_EQ (folders.size(), 2);
    EXPECT_EQ (folders[1], PlatformServices::userFirmwareFolder());
    EXPECT_EQ (describeMissingImage ({ File ("/usr/libexec/zel-synth-firmware-updater"), home.getChildFile (".local/share/zel-synth-firmware-updater") }),
               "ZEL_Main.dfu is missing (looked in /usr/libexec/zel-synth-firmware-updater, "
               "~/.local/share/zel-synth-firmware-updater): put it in one.");
}

TEST (DfuToolDriver, TheToolMissingAfterDetectionEndsAsFailed)
{
    SimulatedBootloader bootloader;
    WorkflowHarness harness;
    harness.useDirectory (bootloader.getDirectory());
    auto& updater = harness.create();
    harness.tick();
    ASSERT_EQ (harness.state(), S::ReadyToUpdate);

    bootloader.removeTool();
    harness.clickUpdate();
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Finished; }));

    // The tool is not where the updater looks for it: that is what "Wrong paths" says.
    ASSERT_EQ (harness.boxesShown.size(), 1u);
    EXPECT_EQ (harness.boxesShown[0], std::make_pair (String ("Warning"), String ("Wrong paths")));
    EXPECT_FALSE (Look::updateButton (updater).isEnabled());
    EXPECT_FALSE (bootloader.flashHoldsImage());
    harness.showReport();
    EXPECT_TRUE (Look::reasonLabel (updater).getText().contains ("dfu-util is missing")) << Look::reasonLabel (updater).getText();
}

TEST (DfuToolDriver, ABootloaderThatAppearsAfterTheRequestIsSeenByTheNextProbeRun)
{
    SimulatedBootloader bootloader;
    bootloader.set ("appear_at_run", "4"); // the first probe is run 1
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    harness.useDirectory (bootloader.getDirectory());
    auto& updater = harness.create();

    harness.tick();
    ASSERT_EQ (harness.state(), S::EnteringBootloader);

    for (int probeTick = 1; probeTick <= 3; ++probeTick)
    {
        harness.probeTick();
        ASSERT_TRUE (waitFor ([&] { return Look::probeProcess (updater)->hasEnded(); }));
        harness.tick();
        EXPECT_EQ (harness.state(), probeTick < 3 ? S::EnteringBootloader : S::ReadyToUpdate) << probeTick;
    }

    EXPECT_EQ (bootloader.runs(), 4);
    EXPECT_EQ (Look::probeCount (updater), 3);
    harness.tick();
    EXPECT_EQ (harness.shown(), compose ({ 0, 1, 5 }));
}

TEST (DfuToolDriver, TheToolMissingMeansTheBootloaderIsNeverSeen)
{
    WorkflowHarness harness;
    harness.tool.bootloaderPresent();
    harness.tool.removeTool();
    auto& updater = harness.create();

    EXPECT_FALSE (Look::bootloaderDetected (updater));
    harness.tick();
    EXPECT_EQ (harness.state(), S::WaitingForConnection);
    EXPECT_EQ (harness.shown(), compose ({ 0 }));
}

TEST (DfuToolDriver, CommandLinesAreExactlyTheElevenAndThirteenArguments)
{
    WorkflowHarness harness;
    harness.tool.bootloaderPresent();
    harness.tool.downloadBehaves ("", 1);
    auto& updater = harness.create();
    const auto dir = harness.tool.getDirectory();
    ASSERT_TRUE (dir.getFullPathName().containsChar (' '));

    EXPECT_EQ (Look::dfuUtilPath (updater), dir.getChildFile ("dfu-util").getFullPathName());
    EXPECT_EQ (Look::firmwarePath (updater), dir.getChildFile ("ZEL_Main.dfu").getFullPathName());

    harness.tick();
    harness.clickUpdate();
    ASSERT_TRUE (waitFor ([&] { return harness.tool.downloadRuns() == 1; }));

    // The image goes to the tool as the copy that was checked, in the tool's own folder, by
    // its bare name (which any code page can carry).
    const auto tool = "[" + dir.getChildFile ("dfu-util").getFullPathName() + "]";
    // Both name the bootloader in DFU mode only: no other device is touched, and no run-time
    // device is matched at all (nothing before the comma), so none is ever detached.
    const auto device = "[-d][," + bootloaderUsbId + "]";
    EXPECT_EQ (harness.tool.calls(), (StringArray { tool + device + "[-c][1][-i][0][-a][0][-U][-v]",
                                                    tool + device + "[-c][1][-i][0][-a][0][-D][ZEL_Main.dfu][-R][-v]" }));
}

TEST (DfuToolDriver, AProbeAfterDetectionStartsNothing)
{
    WorkflowHarness harness;
    harness.tool.bootloaderPresent();
    auto& updater = harness.create();
    ASSERT_EQ (harness.tool.probeRuns(), 1);

    harness.probeTick();
    harness.probeTick();
    ignoreUnused (updater);
    EXPECT_EQ (harness.tool.probeRuns(), 1);
}

TEST (DfuToolDriver, AProbeIsStoppedOnceItHasShownTheBootloader)
{
    WorkflowHarness harness;
    harness.tool.bootloaderPresent();
    harness.tool.probeHangs(); // like a long read-out of the flash after the ID line
    const auto started = Time::getMillisecondCounter();
    auto& updater = harness.construct();

    // The ticks look at the running probe: once it has shown the bootloader, it is ended.
    EXPECT_TRUE (harness.tickUntil ([&] { return Look::bootloaderDetected (updater); }));
    EXPECT_LT (Time::getMillisecondCounter() - started, 60000u) << "the hanging probe was waited for";
    EXPECT_FALSE (processIsAlive (harness.tool.lastProbePid()));
}

TEST (DfuToolDriver, AHangingProbeIsKilledAtTheTimeLimit)
{
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    auto& updater = harness.create(); // the first probe ends normally
    harness.tool.probeHangs();
    harness.tick();

    const auto firstPid = harness.tool.lastProbePid();
    harness.probeTick(); // starts a run that will not end
    ASSERT_TRUE (waitFor ([&] {
        const auto pid = harness.tool.lastProbePid(); // the file may be caught half written
        return pid > 0 && pid != firstPid;
    }));
    const auto pid = harness.tool.lastProbePid();

    harness.probeTick();
    EXPECT_TRUE (processIsAlive (pid)) << "still within the limit";
    EXPECT_EQ (harness.tool.probeRuns(), 2) << "no second run while one is going";

    harness.advance ((uint32) probeTimeLimitMs); // the limit has passed
    harness.probeTick();
    EXPECT_TRUE (waitFor ([&] { return ! processIsAlive (pid); }));
    EXPECT_EQ (harness.state(), S::EnteringBootloader);
    EXPECT_FALSE (Look::bootloaderDetected (updater));
}

TEST (DfuToolDriver, UpdateIsUnavailableUntilTheBootloaderIsSeen)
{
    // Users click as soon as the instrument is selected. The status never asks for a click
    // that the button cannot take, and an early click writes nothing.
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    harness.tool.bootloaderAppearsAtProbeRun (3);
    auto& updater = harness.create();
    auto& button = Look::updateButton (updater);
    harness.tick();
    ASSERT_EQ (harness.state(), S::EnteringBootloader);
    EXPECT_FALSE (button.isEnabled());

    updater.buttonClicked (&button); // as if the click got through anyway
    EXPECT_TRUE (harness.boxesShown.empty());
    EXPECT_EQ (harness.tool.downloadRuns(), 0);

    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::ReadyToUpdate; }));
    harness.tick();
    EXPECT_TRUE (harness.shown().contains ("Click the UPDATE Button"));
    EXPECT_TRUE (button.isEnabled()) << "the status asks for the click, so the button takes it";

    harness.clickUpdate();
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Finished; }));
    EXPECT_EQ (harness.tool.downloadRuns(), 1);
    EXPECT_TRUE (harness.boxesShown.empty()) << "the paths were right";
}

/** How UPDATE is pressed. */
enum class Press
{
    mouse,
    space, // through the key listener the component gives its controls
    enter, // the button's own key
    direct // a click that reached buttonClicked whatever the button's state
};

struct ClickCase
{
    const char* name;
    bool instrument, bootloader;
    Press press;
    int expectedDownloads;
    bool expectedToggledOn;
};

void PrintTo (const ClickCase& c, std::ostream* os) { *os << c.name; }

class ClickOnUpdate : public ::testing::TestWithParam<ClickCase>
{};

TEST_P (ClickOnUpdate, StartsOneDownloadOnlyWhenTheBootloaderIsThere)
{
    const auto& c = GetParam();
    WorkflowHarness harness;
    if (c.instrument)
        harness.midi->names = { "ZEL Synth" };
    if (c.bootloader)
        harness.tool.bootloaderPresent();
    harness.tool.downloadHangs();
    auto& updater = harness.create();
    auto& button = Look::updateButton (updater);
    EXPECT_FALSE (button.isEnabled()) << "nothing is enabled before the first tick";
    harness.tick();
    EXPECT_EQ (button.isEnabled(), c.bootloader);

    switch (c.press)
    {
        case Press::mouse: harness.clickUpdate(); break;
        case Press::space: EXPECT_EQ (MainComponent::SpaceActivates().keyPressed (KeyPress (KeyPress::spaceKey), &button), c.bootloader); break;
        case Press::enter: EXPECT_TRUE (static_cast<Component&> (button).keyPressed (KeyPress (KeyPress::returnKey))); break;
        case Press::direct: updater.buttonClicked (&button); break;
    }
    WorkflowHarness::runMessageLoop (30);

    // A download would have logged itself within this time.
    if (c.expectedDownloads > 0)
    {
        EXPECT_TRUE (waitFor ([&] { return harness.tool.downloadRuns() == c.expectedDownloads; }));
    }
    EXPECT_FALSE (waitFor ([&] { return harness.tool.downloadRuns() > c.expectedDownloads; }, 500));
    EXPECT_FALSE (button.isEnabled());
    EXPECT_EQ (button.getToggleState(), c.expectedToggledOn);
    EXPECT_TRUE (harness.boxesShown.empty());
}

INSTANTIATE_TEST_SUITE_P (
    DfuToolDriver,
    ClickOnUpdate,
    ::testing::Values (
        ClickCase { "MouseWithTheBootloader", false, true, Press::mouse, 1, true },
        ClickCase { "SpaceWithTheBootloader", false, true, Press::space, 1, true },
        ClickCase { "EnterWithTheBootloader", false, true, Press::enter, 1, true },
        ClickCase { "BeforeTheBootloaderWithTheInstrument", true, false, Press::direct, 0, false },
        ClickCase { "WithNeitherInstrumentNorBootloader", false, false, Press::direct, 0, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

// What the user gets beyond the status text: live progress, a reason with every failure,
// the tool's output on demand, a checked image, the keyboard and assistive technology.
#include "support/SimulatedBootloader.h"
#include "support/WorkflowHarness.h"

#include <gtest/gtest.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
using S = MainComponent::UpdateState;

/** From the bootloader at start through UPDATE to the failed report, on the real tool. */
String reasonAfterUpdate (SimulatedBootloader& bootloader, WorkflowHarness& harness)
{
    if (! harness.updateFrom (bootloader.getDirectory()))
        return "(did not finish)";
    harness.component().reportUpdateFailed();
    return Access::reasonLabel (harness.component()).getText();
}

/** Settings of the simulated device, and a part of the reason line they should give. */
struct Scenario
{
    const char* name;
    std::vector<std::pair<String, String>> settings;
    const char* expectedPart;
};

void PrintTo (const Scenario& c, std::ostream* os) { *os << c.name; }

void configure (SimulatedBootloader& bootloader, const Scenario& scenario)
{
    for (const auto& [key, value] : scenario.settings)
        bootloader.set (key, value);
}

class ReasonWithTheRealTool : public ::testing::TestWithParam<Scenario>
{};

TEST_P (ReasonWithTheRealTool, EachFailureComesWithItsReasonLine)
{
    SimulatedBootloader bootloader;
    configure (bootloader, GetParam());

    WorkflowHarness harness;
    const auto reason = reasonAfterUpdate (bootloader, harness);
    EXPECT_TRUE (reason.contains (GetParam().expectedPart)) << reason;
    EXPECT_TRUE (Access::reasonLabel (harness.component()).isVisible());
    EXPECT_TRUE (Access::detailsButton (harness.component()).isVisible());
}

INSTANTIATE_TEST_SUITE_P (
    UpdateExperience,
    ReasonWithTheRealTool,
    ::testing::Values (
        Scenario { "WriteError", { { "write_error_block", "3" } }, "could not write" },
        Scenario { "DeviceLost", { { "gone_at_block", "4" } }, "Connection lost" },
        Scenario { "VerificationFailed", { { "verify_error", "1" } }, "faulty" },
        Scenario { "InterfaceBusy", { { "claim_error", "1" } }, "Details" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

class BootloaderNeverSeen : public ::testing::TestWithParam<Scenario>
{};

TEST_P (BootloaderNeverSeen, TheReasonSaysWhyTheProbesFoundNothing)
{
    SimulatedBootloader bootloader;
    configure (bootloader, GetParam());

    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    harness.useDirectory (bootloader.getDirectory());
    auto& updater = harness.create();
    harness.tick();
    Access::probeCount (updater) = probeLimit - 1;
    harness.probeTick();
    ASSERT_EQ (harness.state(), S::UpdateFailed);
    ASSERT_TRUE (waitFor ([&] { return Access::probeProcess (updater)->hasEnded(); }));

    updater.reportUpdateFailed();
    EXPECT_TRUE (Access::reasonLabel (updater).getText().contains (GetParam().expectedPart)) << Access::reasonLabel (updater).getText();
}

INSTANTIATE_TEST_SUITE_P (
    UpdateExperience,
    BootloaderNeverSeen,
    ::testing::Values (
        Scenario { "NoDevice", { { "devices", "0" } }, "No bootloader seen" },
        Scenario { "NoPermission", { { "open_error", "access" } }, "udev rule" },
        Scenario { "NoDriver", { { "open_error", "not_supported" } }, "WinUSB" },
        Scenario { "TwoDevices", { { "devices", "2" } }, "More than one DFU device" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (UpdateExperience, ADamagedImageIsNeverWritten)
{
    SimulatedBootloader bootloader;
    const auto image = bootloader.getDirectory().getChildFile ("ZEL_Main.dfu");
    ChildProcess suffix;
    ASSERT_TRUE (suffix.start (StringArray { "dfu-suffix", "-v", "1209", "-p", "0001", "-a", image.getFullPathName() }));
    suffix.readAllProcessOutput();
    MemoryBlock data;
    image.loadFileAsData (data);
    data[10] = (char) (data[10] ^ 0x40);
    image.replaceWithData (data.getData(), data.getSize());

    WorkflowHarness harness;
    const auto reason = reasonAfterUpdate (bootloader, harness);

    EXPECT_TRUE (reason.contains ("damaged")) << reason;
    EXPECT_FALSE (Access::flashProcess (harness.component()).wasStarted());
    EXPECT_FALSE (bootloader.deviceDirectory().getChildFile ("flash.bin").existsAsFile());
    EXPECT_EQ (harness.shown(), compose ({ 0, 5 })) << "the report's text shows at the next tick";
}

TEST (UpdateExperience, AnImageWithTheRightSuffixIsWrittenWithoutItsSuffix)
{
    SimulatedBootloader bootloader;
    const auto image = bootloader.getDirectory().getChildFile ("ZEL_Main.dfu");
    MemoryBlock firmware;
    image.loadFileAsData (firmware);
    ChildProcess suffix;
    ASSERT_TRUE (suffix.start (StringArray { "dfu-suffix", "-v", "1209", "-p", "0001", "-a", image.getFullPathName() }));
    suffix.readAllProcessOutput();

    WorkflowHarness harness;
    ASSERT_TRUE (harness.updateFrom (bootloader.getDirectory()));

    MemoryBlock flash;
    bootloader.deviceDirectory().getChildFile ("flash.bin").loadFileAsData (flash);
    EXPECT_EQ (flash, firmware);
}

TEST (UpdateExperience, ProgressRisesDuringAWriteAndEndsAtOne)
{
    SimulatedBootloader bootloader;
    bootloader.set ("poll_timeout_ms", "40");
    bootloader.writeImage (40 * 1024);

    WorkflowHarness harness;
    harness.useDirectory (bootloader.getDirectory());
    auto& updater = harness.create();
    harness.tick();
    harness.clickUpdate();

    std::vector<double> seen;
    ASSERT_TRUE (harness.tickUntil ([&] {
        if (Access::progressBar (updater).isVisible())
            seen.push_back (Access::progress (updater));
        return harness.state() == S::Finished;
    },
                                    20000));

    ASSERT_GE (seen.size(), 5u);
    EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end()));
    EXPECT_GT (std::count_if (seen.begin(), seen.end(), [] (double p) { return p > 0.0 && p < 1.0; }), 2);
    EXPECT_EQ (Access::progress (updater), 1.0);

    updater.reportUpdateComplete();
    EXPECT_FALSE (Access::progressBar (updater).isVisible()) << "the final text needs the whole panel";
}

TEST (UpdateExperience, WaitingForTheBootloaderShowsTheSecondsLeft)
{
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    auto& updater = harness.create();
    auto& bar = Access::progressBar (updater);
    EXPECT_FALSE (bar.isVisible());

    harness.tick();
    harness.tick();
    EXPECT_TRUE (bar.isVisible());
    EXPECT_EQ (Access::progress (updater), 1.0) << "the whole minute is left";
    for (int i = 0; i < 3; ++i)
        harness.probeTick();
    harness.tick();
    EXPECT_NEAR (Access::progress (updater), 57.0 / 60.0, 1e-9);

    EXPECT_EQ (harness.state(), S::EnteringBootloader);
    EXPECT_EQ (Access::probeCount (updater), 3);
    EXPECT_EQ (Access::statusLabel (updater).getText(), compose ({ 0, 1 }));
}

TEST (UpdateExperience, DetailsShowTheToolsWholeOutput)
{
    WorkflowHarness harness;
    harness.tool.bootloaderPresent();
    harness.tool.downloadBehaves ("line one\nDownload\t[=   ]  4%\rDownload\t[==  ]  8%\ndfu-util: Error during download (LIBUSB_ERROR_IO)\n", 74);
    auto& updater = harness.create();
    harness.tick();
    harness.clickUpdate();
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Finished; }));
    updater.reportUpdateFailed();

    Access::detailsButton (updater).triggerClick();
    WorkflowHarness::runMessageLoop (30);
    ASSERT_EQ (harness.textsShown.size(), 1u);
    EXPECT_TRUE (harness.textsShown[0].second.contains ("Error during download (LIBUSB_ERROR_IO)"));
    EXPECT_TRUE (harness.textsShown[0].second.contains ("line one"));
}

TEST (UpdateExperience, TabGoesFromTheListToUpdate)
{
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    auto& updater = harness.create();
    harness.tick();

    const auto traverser = updater.createKeyboardFocusTraverser();
    const auto focusable = traverser->getAllComponents (&updater);
    EXPECT_EQ (focusable, (std::vector<Component*> { &Access::midiOutputList (updater), &Access::updateButton (updater) }));
    EXPECT_EQ (traverser->getNextComponent (&Access::midiOutputList (updater)), &Access::updateButton (updater));
}

TEST (UpdateExperience, SpaceOrEnterPressesUpdate)
{
    for (const auto& key : { KeyPress (KeyPress::spaceKey), KeyPress (KeyPress::returnKey) })
    {
        WorkflowHarness harness;
        harness.tool.bootloaderPresent();
        harness.tool.downloadHangs();
        auto& updater = harness.create();
        harness.tick();
        auto& button = Access::updateButton (updater);
        ASSERT_TRUE (button.getWantsKeyboardFocus());

        // Space comes through the key listener the component gives its controls; Enter is
        // the button's own key.
        const auto handled = key == KeyPress (KeyPress::spaceKey) ? Access::spaceActivates (updater).keyPressed (key, &button)
                                                                  : static_cast<Component&> (button).keyPressed (key);
        EXPECT_TRUE (handled) << key.getTextDescription();
        WorkflowHarness::runMessageLoop (30);
        EXPECT_TRUE (waitFor ([&] { return harness.tool.downloadRuns() == 1; })) << key.getTextDescription();
        EXPECT_FALSE (button.isEnabled());
    }
}

TEST (UpdateExperience, EveryControlHasATitleAndADescription)
{
    // What JUCE's accessibility handlers hand to a screen reader (they exist only inside a
    // window on Windows and macOS, so the component's own values are checked here).
    WorkflowHarness harness;
    auto& updater = harness.create();

    for (auto [component, title] : { std::pair<Component*, const char*> { &Access::midiOutputList (updater), "MIDI output" },
                                     { &Access::updateButton (updater), "UPDATE" },
                                     { &Access::statusLabel (updater), "Status" },
                                     { &Access::progressBar (updater), "Progress" },
                                     { &Access::reasonLabel (updater), "Reason" },
                                     { &Access::detailsButton (updater), "Details" } })
    {
        EXPECT_EQ (component->getTitle(), title);
        EXPECT_TRUE (component->getDescription().isNotEmpty()) << title;
        EXPECT_TRUE (component->isAccessible()) << title;
    }
}

TEST (UpdateExperience, StatusChangesAreAnnouncedOnceEach)
{
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    auto& updater = harness.create();

    harness.tick();
    EXPECT_EQ (Access::announcedStatus (updater), compose ({ 0 }));
    harness.tick();
    harness.tick();
    EXPECT_EQ (Access::announcedStatus (updater), compose ({ 0, 1 }));
}
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

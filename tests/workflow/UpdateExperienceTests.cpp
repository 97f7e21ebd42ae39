// What the user gets beyond the status text: live progress, a reason with every failure,
// the tool's output on demand, a checked image, the keyboard and assistive technology.
#include "support/FirmwareFiles.h"
#include "support/SimulatedBootloader.h"
#include "support/WorkflowHarness.h"

#include <gtest/gtest.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
using S = UpdateWorkflow::UpdateState;

/** From the bootloader at start through UPDATE to the failed report, on the real tool. */
String reasonAfterUpdate (SimulatedBootloader& bootloader, WorkflowHarness& harness)
{
    if (! harness.updateFrom (bootloader.getDirectory()))
        return "(did not finish)";
    harness.showReport();
    return Look::reasonLabel (harness.component()).getText();
}

/** Settings of the simulated device, and a part of the reason line they should give. */
struct Scenario
{
    const char* name;
    std::vector<std::pair<String, String>> settings;
    const char* expectedPart;
    bool dfuse = false; // a DfuSe bootloader, given a DfuSe image
    const char* dfuUtilVersion = "0.11";
};

void PrintTo (const Scenario& c, std::ostream* os) { *os << c.name; }

void configure (SimulatedBootloader& bootloader, const Scenario& scenario)
{
    if (scenario.dfuse)
        bootloader.becomeDfuSe();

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
    EXPECT_TRUE (Look::reasonLabel (harness.component()).isVisible());
    EXPECT_TRUE (Look::detailsButton (harness.component()).isVisible());
}

INSTANTIATE_TEST_SUITE_P (
    UpdateExperience,
    ReasonWithTheRealTool,
    ::testing::Values (
        Scenario { "WriteError", { { "write_error_block", "3" } }, "could not write" },
        Scenario { "DeviceLost", { { "gone_at_block", "4" } }, "Connection lost" },
        Scenario { "VerificationFailed", { { "verify_error", "1" } }, "faulty" },
        // Taken by another program after the probe (run 1), before the download (run 2).
        Scenario { "InterfaceBusy", { { "claim_error_at_run", "2" } }, "Another program holds the bootloader" },
        Scenario { "DfuSeWriteError", { { "write_error_block", "3" } }, "could not write", true },
        Scenario { "DfuSeEraseError", { { "erase_error", "1" } }, "could not erase", true },
        Scenario { "DfuSeDeviceLost", { { "gone_at_block", "4" } }, "Connection lost", true }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

class BootloaderNeverSeen : public ::testing::TestWithParam<Scenario>
{};

/** The whole wait: the request, then 60 probe ticks (25 fast ticks between two, which never
    count) through Debian's real dfu-util, each run to its end; the failure once the sixtieth
    run has ended, the texts the user saw in order, and the reason the last probe gives. */
TEST_P (BootloaderNeverSeen, FailsAtTheSixtiethProbeTickWithTheReason)
{
    SimulatedBootloader bootloader (GetParam().dfuUtilVersion);
    configure (bootloader, GetParam());

    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    harness.useDirectory (bootloader.getDirectory());
    auto& updater = harness.create();
    StringArray shown;
    const auto record = [&] { if (shown.isEmpty() || shown[shown.size() - 1] != harness.shown()) shown.add (harness.shown()); };

    harness.tick();
    record();

    for (int second = 1; second <= probeLimit; ++second)
    {
        for (int i = 0; i < 25; ++i)
            harness.tick (fastTimerId);

        ASSERT_EQ (Look::probeCount (updater), second - 1) << "fast ticks never count";
        harness.probeTick();
        record();
        if (second < probeLimit)
        {
            ASSERT_EQ (harness.state(), S::EnteringBootloader);
        }
        ASSERT_TRUE (waitFor ([&] { return Look::probeProcess (updater)->hasEnded(); }));
    }

    // The sixtieth run has ended without the bootloader: the workflow fails.
    if (harness.state() == S::EnteringBootloader)
        harness.tick();
    EXPECT_EQ (harness.state(), S::UpdateFailed);
    EXPECT_EQ (bootloader.runs(), probeLimit + 1) << "the first probe and one a second";
    harness.tick();
    EXPECT_EQ (harness.state(), S::Finished);
    auto& reason = Look::reasonLabel (updater);
    EXPECT_TRUE (reason.isVisible() && reason.getText().contains (GetParam().expectedPart))
        << "the reason shows at once, before the report: " << reason.getText();
    harness.showReport();
    harness.tick();
    record();

    EXPECT_EQ (shown, (StringArray { compose ({ 0 }), compose ({ 0, 1 }), compose ({ 0, 1, 6 }) }));
    EXPECT_TRUE (Look::reasonLabel (updater).getText().contains (GetParam().expectedPart)) << Look::reasonLabel (updater).getText();
}

INSTANTIATE_TEST_SUITE_P (
    UpdateExperience,
    BootloaderNeverSeen,
    ::testing::Values (
        Scenario { "NoDevice", { { "devices", "0" } }, "No bootloader seen" },
        Scenario { "NoPermission", { { "open_error", "access" } }, "udev rule" },
        // 0.9 and 0.10 do not say why they could not open it.
        Scenario { "CannotOpenDfuUtil0_9", { { "open_error", "access" } }, "udev rule", false, "0.9" },
        Scenario { "CannotOpenDfuUtil0_10", { { "open_error", "access" } }, "udev rule", false, "0.10" },
        Scenario { "NotSupported", { { "open_error", "not_supported" } }, "cannot be opened" },
        Scenario { "TwoDevices", { { "devices", "2" } }, "More than one DFU device" },
        // Seen every second but never usable: UPDATE is never offered, and the reason says why.
        Scenario { "HeldByAnotherProgram", { { "claim_error", "1" } }, "Another program holds the bootloader" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

/** What is beside the updater when UPDATE is clicked, and what must come of it. */
struct ImageScenario
{
    const char* name;
    std::function<void (SimulatedBootloader&)> prepare;
    bool written;           // the tool was started and the flash holds the image
    const char* reasonPart; // of the reason line, for an image refused before writing
};

void PrintTo (const ImageScenario& c, std::ostream* os) { *os << c.name; }

class ImageDuringAnUpdate : public ::testing::TestWithParam<ImageScenario>
{};

TEST_P (ImageDuringAnUpdate, OnlyAnImageThatPassesTheCheckIsOfferedAndWritten)
{
    const auto& c = GetParam();
    SimulatedBootloader bootloader;
    c.prepare (bootloader);

    WorkflowHarness harness;

    if (c.written)
    {
        ASSERT_TRUE (harness.updateFrom (bootloader.getDirectory()));
        EXPECT_TRUE (Look::flashProcess (harness.component()).wasStarted());
        EXPECT_TRUE (bootloader.flashHoldsImage());
        return;
    }

    // The unit in its bootloader (the real tool's probe tells its form) is not offered UPDATE:
    // the workflow keeps waiting, and the reason line says what is wrong with the file.
    harness.useDirectory (bootloader.getDirectory());
    auto& updater = harness.create();
    for (int i = 0; i < 3; ++i)
    {
        harness.tick();
        harness.probeTick();
    }
    harness.clickUpdate();
    harness.tick();

    EXPECT_EQ (harness.state(), S::WaitingForConnection);
    EXPECT_EQ (harness.shown(), compose ({ 0 }));
    EXPECT_FALSE (Look::updateButton (updater).isEnabled());
    EXPECT_FALSE (Look::flashProcess (updater).wasStarted());
    EXPECT_TRUE (Look::reasonLabel (updater).isVisible());
    EXPECT_TRUE (Look::reasonLabel (updater).getText().contains (c.reasonPart)) << Look::reasonLabel (updater).getText();
    // Nothing reached the device: it was never sent a single download request.
    EXPECT_FALSE (bootloader.deviceDirectory().getChildFile ("log").loadFileAsString().contains ("DNLOAD"));
    EXPECT_FALSE (bootloader.flashHoldsImage());
}

void flipBit (SimulatedBootloader& bootloader, int at)
{
    const auto image = bootloader.getDirectory().getChildFile ("ZEL_Main.dfu");
    MemoryBlock data;
    image.loadFileAsData (data);
    data[(size_t) at] = (char) (data[(size_t) at] ^ 0x40);
    image.replaceWithData (data.getData(), data.getSize());
}

void replaceImage (SimulatedBootloader& bootloader, const MemoryBlock& data)
{
    bootloader.getDirectory().getChildFile ("ZEL_Main.dfu").replaceWithData (data.getData(), data.getSize());
}

INSTANTIATE_TEST_SUITE_P (
    UpdateExperience,
    ImageDuringAnUpdate,
    ::testing::Values (
        ImageScenario { "GoodImageWrittenWithoutItsSuffix", [] (auto&) {}, true, nullptr },
        ImageScenario { "DamagedImage", [] (auto& b) { flipBit (b, 10); }, false, "damaged" },
        ImageScenario { "AnotherDevicesImage", [] (auto& b) { replaceImage (b, withDfuSuffix (randomFirmware (2000, 1), 0x0483, 0xdf11)); }, false, "another device" },
        ImageScenario { "TruncatedImage", [] (auto& b) { replaceImage (b, randomFirmware (2000, 1)); }, false, "incomplete" },
        ImageScenario { "ImageIsAFolder", [] (auto& b) { b.removeImage(); b.getDirectory().getChildFile ("ZEL_Main.dfu").createDirectory(); }, false, "not a file" },
        ImageScenario { "MissingImage", [] (auto& b) { b.removeImage(); }, false, "missing" },
        ImageScenario { "DfuSeImageForADfuSeBootloader", [] (auto& b) { b.becomeDfuSe(); }, true, nullptr },
        ImageScenario { "RawImageForADfuSeBootloader", [] (auto& b) { b.set ("dfuse", "1"); }, false, "format" },
        ImageScenario { "DfuSeImageForAPlainBootloader", [] (auto& b) { b.becomeDfuSe(); b.set ("dfuse", "0"); }, false, "format" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

class ProgressWithTheRealTool : public ::testing::TestWithParam<std::tuple<String, bool>>
{};

TEST_P (ProgressWithTheRealTool, RisesDuringAWriteAndEndsAtOne)
{
    const auto& [version, dfuse] = GetParam();
    SimulatedBootloader bootloader (version);
    bootloader.set ("poll_timeout_ms", "40");
    if (dfuse)
        bootloader.becomeDfuSe ({ { 0x08000000, 16 * 1024 }, { 0x08004000, 8 * 1024 }, { 0x08020000, 16 * 1024 } });
    else
        bootloader.writeImage (40 * 1024);

    WorkflowHarness harness;
    harness.useDirectory (bootloader.getDirectory());
    auto& updater = harness.create();
    harness.tick();
    harness.clickUpdate();

    std::vector<double> seen;
    ASSERT_TRUE (harness.tickUntil ([&] {
        if (Look::progressBar (updater).isVisible())
            seen.push_back (Look::progress (updater));
        return harness.state() == S::Finished;
    },
                                    60000));

    ASSERT_GE (seen.size(), 5u);
    EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end()));
    EXPECT_GT (std::count_if (seen.begin(), seen.end(), [] (double p) { return p > 0.0 && p < 1.0; }), 2);
    EXPECT_EQ (Look::progress (updater), 1.0);

    EXPECT_TRUE (bootloader.flashHoldsImage());

    harness.showReport();
    EXPECT_FALSE (Look::progressBar (updater).isVisible()) << "the final text needs the whole panel";
}

INSTANTIATE_TEST_SUITE_P (
    UpdateExperience,
    ProgressWithTheRealTool,
    ::testing::Combine (::testing::Values ("0.9", "0.10", "0.11"), ::testing::Bool()),
    [] (const auto& testInfo) {
        return "v" + String (std::get<0> (testInfo.param)).replaceCharacter ('.', '_').toStdString() + (std::get<1> (testInfo.param) ? "_DfuSe" : "_Plain");
    });

TEST (UpdateExperience, WaitingForTheBootloaderShowsTheSecondsLeft)
{
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    auto& updater = harness.create();
    auto& bar = Look::progressBar (updater);
    EXPECT_FALSE (bar.isVisible());

    harness.tick();
    harness.tick();
    EXPECT_TRUE (bar.isVisible());
    EXPECT_EQ (Look::progress (updater), 1.0) << "the whole minute is left";
    for (int i = 0; i < 3; ++i)
        harness.probeTick();
    harness.tick();
    EXPECT_NEAR (Look::progress (updater), 57.0 / 60.0, 1e-9);

    EXPECT_EQ (harness.state(), S::EnteringBootloader);
    EXPECT_EQ (Look::probeCount (updater), 3);
    EXPECT_EQ (Look::statusLabel (updater).getText(), compose ({ 0, 1 }));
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
    harness.showReport();

    Look::detailsButton (updater).triggerClick();
    WorkflowHarness::runMessageLoop (30);
    ASSERT_EQ (harness.textsShown.size(), 1u);
    EXPECT_TRUE (harness.textsShown[0].second.contains ("Error during download (LIBUSB_ERROR_IO)"));
    EXPECT_TRUE (harness.textsShown[0].second.contains ("line one"));
}

TEST (UpdateExperience, TabGoesFromTheListToUpdate)
{
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    harness.tool.bootloaderAppearsAtProbeRun (2); // entered through the instrument's request
    auto& updater = harness.create();
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::ReadyToUpdate; }));

    const auto traverser = updater.createKeyboardFocusTraverser();
    const auto focusable = traverser->getAllComponents (&updater);
    EXPECT_EQ (focusable, (std::vector<Component*> { &Look::midiOutputList (updater), &Look::updateButton (updater) }));
    EXPECT_EQ (traverser->getNextComponent (&Look::midiOutputList (updater)), &Look::updateButton (updater));
}

TEST (UpdateExperience, EveryControlHasATitleAndADescription)
{
    // What JUCE's accessibility handlers hand to a screen reader (they exist only inside a
    // window on Windows and macOS, so the component's own values are checked here).
    WorkflowHarness harness;
    auto& updater = harness.create();

    for (auto [component, title] : { std::pair<Component*, const char*> { &Look::midiOutputList (updater), "MIDI output" },
                                     { &Look::updateButton (updater), "UPDATE" },
                                     { &Look::statusLabel (updater), "Status" },
                                     { &Look::progressBar (updater), "Progress" },
                                     { &Look::reasonLabel (updater), "Reason" },
                                     { &Look::detailsButton (updater), "Details" } })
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
    harness.tick();
    harness.tick();
    // Each change once, and only what it added to the text.
    EXPECT_EQ (harness.announcements, StringArray ({ "Waiting for connection...", "MIDI connection established. Entering Bootloader Mode..." }));
    ignoreUnused (updater);
}
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

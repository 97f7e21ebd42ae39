// The image is checked before the instrument is sent into its bootloader: no request goes
// out, and no bootloader is offered UPDATE, while there is no good image to write. And the
// hint while neither the instrument nor its bootloader is anywhere to be seen.
#include "support/FirmwareFiles.h"
#include "support/WorkflowHarness.h"
#include "tool/FailureReason.h"

#include <gtest/gtest.h>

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

void putImage (FakeToolDirectory& tool, const MemoryBlock& data)
{
    tool.file ("ZEL_Main.dfu").replaceWithData (data.getData(), data.getSize());
}

MemoryBlock goodImage() { return withDfuSuffix (randomFirmware (4096, 7), bootloaderVendorId, bootloaderProductId); }

MemoryBlock damagedImage()
{
    auto data = goodImage();
    data[100] = (char) (data[100] ^ 0x10);
    return data;
}

/** What is beside the updater at start, and the part of the reason line it must give. */
struct BadImage
{
    const char* name;
    std::function<void (FakeToolDirectory&)> prepare;
    const char* reasonPart;
};

void PrintTo (const BadImage& c, std::ostream* os) { *os << c.name; }

const auto badImages = ::testing::Values (
    BadImage { "Missing", [] (auto& tool) { tool.file ("ZEL_Main.dfu").deleteFile(); }, "is missing" },
    BadImage { "Damaged", [] (auto& tool) { putImage (tool, damagedImage()); }, "damaged" },
    BadImage { "ForAnotherDevice", [] (auto& tool) { putImage (tool, withDfuSuffix (randomFirmware (4096, 7), 0x0483, 0xdf11)); }, "another device" },
    BadImage { "Truncated", [] (auto& tool) { putImage (tool, randomFirmware (4096, 7)); }, "incomplete" });

const auto caseName = [] (const auto& testInfo) { return std::string (testInfo.param.name); };

class ImageBeforeTheRequest : public ::testing::TestWithParam<BadImage>
{};

TEST_P (ImageBeforeTheRequest, NoRequestUntilTheImagePassesThenItGoesOutWithoutARestart)
{
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    GetParam().prepare (harness.tool);
    auto& updater = harness.create();

    // Several seconds of ticks, the fast ones between the probe ticks as in the program.
    for (int second = 0; second < 3; ++second)
    {
        for (int i = 0; i < 25; ++i)
            harness.tick();
        harness.probeTick();
    }

    EXPECT_TRUE (harness.midi->sent.empty()) << "the instrument must not be sent into its bootloader";
    EXPECT_EQ (harness.state(), S::WaitingForConnection);
    EXPECT_EQ (harness.shown(), compose ({ 0 }));
    EXPECT_TRUE (reasonShown (updater).contains (GetParam().reasonPart)) << reasonShown (updater);
    EXPECT_EQ (harness.midi->openPorts, 1) << "the port is listed and open; only the request waits";
    EXPECT_FALSE (Look::updateButton (updater).isEnabled());

    // The user puts the right file in place while the window is open. The 40 ms ticks do not
    // read the file; the next once-a-second tick does, and the request goes out with it.
    putImage (harness.tool, goodImage());
    for (int i = 0; i < 25; ++i)
        harness.tick();
    EXPECT_TRUE (harness.midi->sent.empty()) << "the image is read once a second, not on every 40 ms tick";

    harness.probeTick();
    ASSERT_EQ (harness.midi->sent.size(), 1u);
    EXPECT_EQ (harness.state(), S::EnteringBootloader);
    harness.tick();
    EXPECT_EQ (harness.shown(), compose ({ 0, 1 }));
    EXPECT_EQ (reasonShown (updater), String());
}

TEST_P (ImageBeforeTheRequest, ABootloaderAlreadyThereIsOfferedUpdateOnlyWithAGoodImage)
{
    WorkflowHarness harness;
    harness.tool.bootloaderPresent();
    harness.tool.downloadBehaves ("Download done.", 0);
    GetParam().prepare (harness.tool);
    auto& updater = harness.create();

    for (int i = 0; i < 5; ++i)
    {
        harness.tick();
        harness.probeTick();
    }

    EXPECT_EQ (harness.state(), S::WaitingForConnection);
    EXPECT_EQ (harness.shown(), compose ({ 0 }));
    EXPECT_FALSE (Look::updateButton (updater).isEnabled());
    EXPECT_TRUE (reasonShown (updater).contains (GetParam().reasonPart)) << reasonShown (updater);
    harness.clickUpdate();
    EXPECT_EQ (harness.tool.downloadRuns(), 0);

    putImage (harness.tool, goodImage());
    harness.probeTick();
    ASSERT_EQ (harness.state(), S::ReadyToUpdate);
    harness.tick();
    EXPECT_EQ (harness.shown(), compose ({ 0, 5 }));
    EXPECT_TRUE (Look::updateButton (updater).isEnabled());
    EXPECT_EQ (reasonShown (updater), String());

    // What is written is the copy that the click checked.
    harness.clickUpdate();
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Finished; }));
    EXPECT_EQ (harness.tool.downloadRuns(), 1);
}

INSTANTIATE_TEST_SUITE_P (ImageAhead, ImageBeforeTheRequest, badImages, caseName);

/** Beside the updater, then the user's own folder: the first that holds a file decides, and
    a refusal says which file it is, so that a good one in the second is not taken for the
    fault and the user sees why it is not used. */
TEST (ImageAhead, ARefusalNamesTheFolderOfTheFileThatDecides)
{
    WorkflowHarness harness;
    harness.tool.bootloaderPresent();
    const auto userFolder = harness.tool.file ("user's data");
    ASSERT_TRUE (userFolder.createDirectory());
    harness.firmwareFolders = { harness.tool.getDirectory(), userFolder };

    const auto put = [] (const File& folder, const MemoryBlock& data) {
        folder.getChildFile ("ZEL_Main.dfu").replaceWithData (data.getData(), data.getSize());
    };

    // A damaged file beside the updater keeps the good one in the user's folder from use.
    put (harness.tool.getDirectory(), damagedImage());
    put (userFolder, goodImage());
    auto& updater = harness.create();
    harness.tick();
    harness.probeTick();
    EXPECT_FALSE (Look::updateButton (updater).isEnabled());
    EXPECT_TRUE (reasonShown (updater).startsWith ("ZEL_Main.dfu beside the updater is damaged")) << reasonShown (updater);

    // Gone from beside the updater: the user's file is used; refused, it is named by its folder.
    harness.tool.file ("ZEL_Main.dfu").deleteFile();
    put (userFolder, damagedImage());
    harness.probeTick();
    EXPECT_TRUE (reasonShown (updater).startsWith ("ZEL_Main.dfu in " + userFolder.getFullPathName() + " is damaged"))
        << reasonShown (updater);

    put (userFolder, goodImage());
    harness.probeTick();
    harness.tick();
    EXPECT_TRUE (Look::updateButton (updater).isEnabled()) << reasonShown (updater);
}

TEST (ImageAhead, AnImageInTheWrongFormForTheBootloaderIsNotOfferedAfterTheRequest)
{
    // Before the request the bootloader's form is unknown, so a DfuSe file passes; once the
    // bootloader shows that it takes plain images, UPDATE waits for one.
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    harness.tool.bootloaderAppearsAtProbeRun (3);
    harness.tool.file ("ZEL_Main.dfu").deleteFile();
    ASSERT_TRUE (writeDfuSeFile (harness.tool.file ("ZEL_Main.dfu"), { { 0x08000000, randomFirmware (2048, 3) } },
                                 String::toHexString ((int) bootloaderVendorId).paddedLeft ('0', 4) + ":"
                                     + String::toHexString ((int) bootloaderProductId).paddedLeft ('0', 4)));
    auto& updater = harness.create();

    harness.tick();
    ASSERT_EQ (harness.midi->sent.size(), 1u);
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::ReadyToUpdate; }));
    harness.tick();
    EXPECT_FALSE (Look::updateButton (updater).isEnabled());
    EXPECT_TRUE (reasonShown (updater).contains ("not in this unit's format")) << reasonShown (updater);

    putImage (harness.tool, goodImage());
    harness.probeTick();
    EXPECT_TRUE (Look::updateButton (updater).isEnabled());
    EXPECT_EQ (reasonShown (updater), String());
}

TEST (ImageAhead, TheCheckAtTheClickStaysForAFileThatChangesAfterTheRequest)
{
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    harness.tool.bootloaderAppearsAtProbeRun (2);
    auto& updater = harness.create();
    harness.tick();
    ASSERT_EQ (harness.midi->sent.size(), 1u);
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::ReadyToUpdate; }));
    harness.tick();
    ASSERT_TRUE (Look::updateButton (updater).isEnabled());

    putImage (harness.tool, damagedImage()); // between the last check and the click
    harness.clickUpdate();
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Finished; }));
    EXPECT_EQ (harness.tool.downloadRuns(), 0);
    EXPECT_TRUE (Look::imageProblem (updater).contains ("damaged"));
}

/** What comes into sight after the hint has shown. */
struct Appearance
{
    const char* name;
    std::function<void (WorkflowHarness&)> appear;
};

void PrintTo (const Appearance& c, std::ostream* os) { *os << c.name; }

class NothingFound : public ::testing::TestWithParam<Appearance>
{};

TEST_P (NothingFound, AfterTenSecondsTheHintSaysWhatToCheckAndGoesWhenTheUnitAppears)
{
    WorkflowHarness harness;
    harness.midi->names = { "Midi Through Port-0" };
    auto& updater = harness.create();

    harness.tick();
    harness.probeTick();
    EXPECT_EQ (reasonShown (updater), String()) << "not at once";

    harness.advance ((uint32) nothingFoundNoticeMs - 500);
    harness.tick();
    EXPECT_EQ (reasonShown (updater), String()) << "not before ten seconds";

    harness.advance (500);
    harness.tick();
    const auto hint = reasonShown (updater);
    EXPECT_TRUE (hint.contains ("No ZEL Synth among the MIDI outputs")) << hint;
    EXPECT_TRUE (hint.contains ("switched on")) << hint;
    EXPECT_TRUE (hint.contains ("USB")) << hint;
    EXPECT_EQ (harness.shown(), compose ({ 0 }));
    EXPECT_TRUE (harness.announcements.contains (hint));

    GetParam().appear (harness);
    ASSERT_TRUE (harness.tickUntil ([&] { return reasonShown (updater).isEmpty(); }, 4000)) << reasonShown (updater);
}

INSTANTIATE_TEST_SUITE_P (
    ImageAhead,
    NothingFound,
    ::testing::Values (
        Appearance { "TheInstrumentsPort", [] (auto& harness) { harness.midi->names.add ("ZEL Synth MIDI 1"); } },
        Appearance { "ItsBootloader",
                     [] (auto& harness) {
                         harness.tool.bootloaderPresent();
                         harness.deviceArrives();
                     } }),
    caseName);

TEST (ImageAhead, TheHintUsesTheWordsOfTheUsersPlatform)
{
    EXPECT_TRUE (noInstrumentFoundReason (UserPlatform::Linux).contains ("MIDI outputs"));
    EXPECT_TRUE (noInstrumentFoundReason (UserPlatform::Windows).contains ("MIDI devices"));
    for (auto platform : { UserPlatform::Linux, UserPlatform::Windows })
        EXPECT_TRUE (noInstrumentFoundReason (platform).contains ("switched on and connected by USB"));
}
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

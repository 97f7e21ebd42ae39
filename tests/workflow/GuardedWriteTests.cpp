// What is written goes where it is meant to, whole: the tool's private folder and the
// checked copy in it, the bootloader's id on every command line (another DFU device on the
// bus is never touched), DfuSe elements that would wipe each other, the last counted probe,
// and the choice among several ports that fit the instrument's name. Against Debian's real
// dfu-util on the simulated bootloader wherever the tool's own behaviour is the subject.
#include "support/FirmwareFiles.h"
#include "support/SimulatedBootloader.h"
#include "support/TemporaryFolder.h"
#include "support/WorkflowHarness.h"
#include "tool/DownloadVerdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
using S = UpdateWorkflow::UpdateState;

/** Sets environment variables for one test and puts the old values back. */
struct EnvironmentFor
{
    explicit EnvironmentFor (std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& [name, value] : values)
        {
            const char* old = std::getenv (name);
            saved.push_back ({ name, old != nullptr, old != nullptr ? old : "" });
            if (value != nullptr)
                ::setenv (name, value, 1);
            else
                ::unsetenv (name);
        }
    }

    ~EnvironmentFor()
    {
        for (const auto& [name, had, value] : saved)
        {
            if (had)
                ::setenv (name.c_str(), value.c_str(), 1);
            else
                ::unsetenv (name.c_str());
        }
    }

    std::vector<std::tuple<std::string, bool, std::string>> saved;
};

bool simulatorLogMentions (const SimulatedBootloader& bootloader, const String& what)
{
    return bootloader.deviceDirectory().getChildFile ("log").loadFileAsString().contains (what);
}

File foreignLog (const SimulatedBootloader& bootloader) { return bootloader.deviceDirectory().getChildFile ("foreign.log"); }
} // namespace

// ---- the tool's folder and the copy in it --------------------------------------------------

TEST (ToolFolder, NeverInTheWorkingFolderButInTheNextPrivatePlace)
{
    const auto base = createTemporaryFolder ("private places");
    const auto runtime = base.getChildFile ("runtime");
    const auto cache = base.getChildFile ("cache");
    const auto notAFolder = base.getChildFile ("a file");
    ASSERT_TRUE (runtime.createDirectory().wasOk());
    ASSERT_TRUE (notAFolder.replaceWithText ("x"));
    const auto working = File::getCurrentWorkingDirectory();

    struct Case
    {
        const char* name;
        String tmpdir, runtimeDir;
        File expectedPlace;
    };

    // A TMPDIR under a file cannot be made, a relative one would be the working folder.
    for (const auto& c : { Case { "unusable TMPDIR", notAFolder.getChildFile ("tmp").getFullPathName(), runtime.getFullPathName(), runtime },
                           Case { "relative TMPDIR", "tmp", runtime.getFullPathName(), runtime },
                           Case { "empty TMPDIR", "", runtime.getFullPathName(), runtime },
                           Case { "no runtime folder either", "tmp", "run", cache } })
    {
        EnvironmentFor environment { { "TMPDIR", c.tmpdir.toRawUTF8() }, { "XDG_RUNTIME_DIR", c.runtimeDir.toRawUTF8() }, { "XDG_CACHE_HOME", cache.getFullPathName().toRawUTF8() } };
        ToolFolder folder;
        EXPECT_EQ (folder.getFolder().getParentDirectory(), c.expectedPlace) << c.name << ": " << folder.getProblem();
        EXPECT_FALSE (folder.getFolder().isAChildOf (working)) << c.name;
    }

    {
        // No private place at all: no folder, and a reason that names each place tried.
        EnvironmentFor environment { { "TMPDIR", notAFolder.getChildFile ("tmp").getFullPathName().toRawUTF8() },
                                     { "XDG_RUNTIME_DIR", nullptr },
                                     { "XDG_CACHE_HOME", nullptr },
                                     { "HOME", notAFolder.getFullPathName().toRawUTF8() } };
        ToolFolder folder;
        EXPECT_EQ (folder.getFolder(), File());
        EXPECT_TRUE (folder.getProblem().contains (notAFolder.getFullPathName())) << folder.getProblem();
        EXPECT_EQ (folder.placeCopy ("ZEL_Main.dfu", randomFirmware (100, 1)), folder.getProblem());
    }

    base.deleteRecursively();
}

TEST (ToolFolder, AFolderThatVanishesIsMadeAgainAndTheCopyIsReadBack)
{
    ToolFolder folder;
    ASSERT_TRUE (folder.getFolder().isDirectory());
    const auto image = randomFirmware (70000, 7);

    EXPECT_EQ (folder.placeCopy ("ZEL_Main.dfu", image), String());
    MemoryBlock copy;
    ASSERT_TRUE (folder.getFolder().getChildFile ("ZEL_Main.dfu").loadFileAsData (copy));
    EXPECT_EQ (copy, image);

    // A cleaner of temporary files removes it while the updater waits.
    const auto first = folder.getFolder();
    ASSERT_TRUE (first.deleteRecursively());
    EXPECT_TRUE (folder.ensure());
    EXPECT_TRUE (folder.getFolder().isDirectory());
    EXPECT_EQ (folder.placeCopy ("ZEL_Main.dfu", image), String());
}

TEST (DfuToolDriver, AToolFolderRemovedWhileWaitingIsMadeAgainAndTheBootloaderStillSeen)
{
    SimulatedBootloader bootloader;
    bootloader.set ("appear_at_run", "2");
    WorkflowHarness harness;
    harness.useDirectory (bootloader.getDirectory());
    auto& updater = harness.create();
    harness.tick();
    ASSERT_FALSE (Look::bootloaderDetected (updater));

    // The folder goes, then the bootloader is plugged in.
    ASSERT_TRUE (Look::toolFolder (updater).getFolder().deleteRecursively());
    harness.deviceArrives();
    ASSERT_TRUE (harness.tickUntil ([&] { return Look::bootloaderDetected (updater); }, 20000))
        << "waiting reason: " << Look::currentWaitingReason (updater);
    EXPECT_TRUE (Look::toolFolder (updater).getFolder().isDirectory());
    EXPECT_EQ (Look::currentWaitingReason (updater), String());
}

// ---- only the ZEL Synth's bootloader --------------------------------------------------------

TEST (DfuToolDriver, AnotherMakersDfuDeviceIsNeitherProbedNorWritten)
{
    // Beside the bootloader, at the start and through the whole update.
    {
        SimulatedBootloader bootloader;
        bootloader.set ("foreign_device", "0483:df11");
        WorkflowHarness harness;
        ASSERT_TRUE (harness.updateFrom (bootloader.getDirectory()));
        WorkflowHarness::runMessageLoop (5300);
        EXPECT_EQ (harness.shown(), compose ({ 0, 5, 2, 3 })) << Look::flashProcess (harness.component()).getOutput();
        EXPECT_TRUE (bootloader.flashHoldsImage());
        EXPECT_FALSE (foreignLog (bootloader).exists()) << foreignLog (bootloader).loadFileAsString();
    }

    // Alone on the bus at the click: the bootloader was seen, then left before the click.
    {
        SimulatedBootloader bootloader;
        bootloader.set ("foreign_device", "0483:df11");
        WorkflowHarness harness;
        harness.useDirectory (bootloader.getDirectory());
        auto& updater = harness.create();
        harness.tick();
        ASSERT_TRUE (Look::bootloaderDetected (updater));
        bootloader.set ("devices", "0");

        harness.clickUpdate();
        ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Finished; }, 20000));
        harness.showReport();
        harness.tick();
        EXPECT_EQ (harness.shown(), compose ({ 0, 5, 2, 4 }));
        EXPECT_TRUE (Look::reasonLabel (updater).getText().contains ("left the bus")) << Look::reasonLabel (updater).getText();
        EXPECT_FALSE (bootloader.deviceDirectory().getChildFile ("flash.bin").exists());
        EXPECT_FALSE (foreignLog (bootloader).exists()) << foreignLog (bootloader).loadFileAsString();
    }

    // Alone on the bus from the start: probed never, so never taken for the bootloader.
    {
        SimulatedBootloader bootloader;
        bootloader.set ("devices", "0");
        bootloader.set ("foreign_device", "0483:df11");
        WorkflowHarness harness;
        harness.useDirectory (bootloader.getDirectory());
        auto& updater = harness.create();
        for (int i = 0; i < 3; ++i)
        {
            harness.deviceArrives();
            ASSERT_TRUE (waitFor ([&] { return Look::probeProcess (updater)->hasEnded(); }));
            harness.tick();
        }
        EXPECT_FALSE (Look::bootloaderDetected (updater));
        EXPECT_EQ (Look::currentWaitingReason (updater), String());
        EXPECT_GE (bootloader.runs(), 3);
        EXPECT_FALSE (foreignLog (bootloader).exists()) << foreignLog (bootloader).loadFileAsString();
    }
}

// ---- DfuSe elements that would wipe each other ----------------------------------------------

TEST (DfuSeLayout, ReadFromTheInterfaceNameAndTheListing)
{
    const auto layout = DfuSeLayout::fromInterfaceName ("@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg");
    ASSERT_EQ (layout.segments.size(), 3u);
    uint64 page = 0;
    EXPECT_TRUE (layout.pageStartOf (0x08005000, page));
    EXPECT_EQ (page, 0x08004000u);
    EXPECT_TRUE (layout.pageStartOf (0x0803ffff, page));
    EXPECT_EQ (page, 0x08020000u);
    EXPECT_FALSE (layout.pageStartOf (0x08100000, page));

    const auto two = DfuSeLayout::fromInterfaceName ("@Flash/0x08000000/2*1Ka/0x1FFF0000/1*512 e");
    ASSERT_EQ (two.segments.size(), 2u);
    EXPECT_EQ (two.segments[1].start, 0x1FFF0000u);
    EXPECT_EQ (two.segments[1].pageSize, 512u);

    // An address in the middle group is found there, with that group's page size.
    const auto three = DfuSeLayout::fromInterfaceName ("@Flash/0x08000000/2*1Kg/0x08010000/4*2Kg/0x08020000/2*1Kg");
    EXPECT_TRUE (three.pageStartOf (0x08010900, page));
    EXPECT_EQ (page, 0x08010800u);

    EXPECT_FALSE (DfuSeLayout::fromInterfaceName ("UNKNOWN").isKnown());
    EXPECT_FALSE (DfuSeLayout::fromInterfaceName ("@Flash/0x08000000/x").isKnown());

    const String listing = "Found DFU: [0483:df11] ver=0100, devnum=9, cfg=1, intf=0, path=\"1-5\", alt=0, name=\"@Other/0x0/1*1Kg\", serial=\"UNKNOWN\"\n"
                           "Found DFU: [1209:0001] ver=0100, devnum=5, cfg=1, intf=0, path=\"1-1\", alt=0, name=\"@Internal Flash  /0x08000000/04*016Kg\", serial=\"UNKNOWN\"\n";
    const auto listed = DfuSeLayout::fromListing (listing, "1209:0001");
    ASSERT_EQ (listed.segments.size(), 1u);
    EXPECT_EQ (listed.segments[0].pageSize, 16384u);
}

struct HostileDfuSe
{
    const char* name;
    std::vector<std::pair<uint32, int>> elements;
    const char* refusedWith;   // nullptr: the image is fine and must end in the flash whole
    bool refusedWithoutLayout; // by the check alone, when the pages cannot be had
};

void PrintTo (const HostileDfuSe& c, std::ostream* os) { *os << c.name; }

class HostileDfuSeFiles : public ::testing::TestWithParam<HostileDfuSe>
{};

/** The check and the verdict agree: a file is refused before UPDATE is offered, with nothing
    written, or the update reads complete and the flash holds every element. Never "complete"
    otherwise. */
TEST_P (HostileDfuSeFiles, TheCheckAndTheVerdictAgree)
{
    const auto& c = GetParam();
    SimulatedBootloader bootloader;
    bootloader.becomeDfuSe (c.elements);

    WorkflowHarness harness;

    if (c.refusedWith != nullptr)
    {
        harness.useDirectory (bootloader.getDirectory());
        auto& waiting = harness.create();
        EXPECT_TRUE (harness.tickUntil ([&] { return Look::currentWaitingReason (waiting).contains (c.refusedWith); }))
            << Look::currentWaitingReason (waiting);
        EXPECT_NE (harness.state(), S::ReadyToUpdate);
        EXPECT_FALSE (Look::updateButton (waiting).isEnabled());
        EXPECT_FALSE (simulatorLogMentions (bootloader, "DNLOAD")) << "nothing may be written";
    }
    else
    {
        ASSERT_TRUE (harness.updateFrom (bootloader.getDirectory()));
        auto& updater = harness.component();
        WorkflowHarness::runMessageLoop (5300);

        // An image of no bytes is in any flash: it can never be written whole.
        const bool complete = harness.shown() == compose ({ 0, 5, 2, 3 });
        EXPECT_TRUE (complete) << Look::reasonLabel (updater).getText() << "\n" << Look::flashProcess (updater).getOutput();
        EXPECT_EQ (complete, bootloader.flashHoldsImage());
    }

    // Without the pages (no listing run could show them), what the check alone refuses.
    const auto file = bootloader.getDirectory().getChildFile ("ZEL_Main.dfu");
    const auto alone = checkFirmwareImage (file, bootloaderVendorId, bootloaderProductId, BootloaderKind::dfuse);
    EXPECT_EQ (! alone.isFine(), c.refusedWithoutLayout) << alone.describe();
}

INSTANTIATE_TEST_SUITE_P (
    DfuToolDriver,
    HostileDfuSeFiles,
    ::testing::Values (
        // The simulated unit's memory: 4 pages of 16 KiB from 0x08000000, one of 64 KiB, 7 of 128 KiB.
        HostileDfuSe { "TwoElementsOnPagesOfTheirOwn", { { 0x08000000, 5000 }, { 0x08004000, 3000 } }, nullptr, false },
        HostileDfuSe { "BackToBackAcrossAPageEdge", { { 0x08000000, 0x4000 }, { 0x08004000, 3000 } }, nullptr, false },
        HostileDfuSe { "ListedOutOfOrder", { { 0x08020000, 3000 }, { 0x08000000, 5000 } }, nullptr, true },
        HostileDfuSe { "SharingASmallPageInOrder", { { 0x08000000, 5000 }, { 0x08002000, 3000 } }, nullptr, false },
        HostileDfuSe { "SharingALargePageInOrder", { { 0x08020000, 100 }, { 0x08030000, 100 } }, nullptr, false },
        HostileDfuSe { "Overlapping", { { 0x08000000, 5000 }, { 0x08001000, 3000 } }, "overlap", true },
        HostileDfuSe { "OverlappingOutOfOrder", { { 0x08001000, 3000 }, { 0x08000000, 5000 } }, "overlap", true },
        HostileDfuSe { "OneInsideTheOther", { { 0x08000000, 8000 }, { 0x08000100, 100 } }, "overlap", true },
        HostileDfuSe { "ComingBackToAnEarlierPage", { { 0x08000000, 100 }, { 0x08004000, 100 }, { 0x08000100, 100 } }, "comes back", true },
        HostileDfuSe { "OutsideTheMemory", { { 0x08000000, 100 }, { 0x08100000, 100 } }, "outside", false },
        HostileDfuSe { "AnElementOfNoBytes", { { 0x08000000, 5000 }, { 0x08004000, 0 } }, "no bytes", true },
        HostileDfuSe { "OnlyAnElementOfNoBytes", { { 0x08000000, 0 } }, "no firmware", true }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// ---- the listing that shows the pages, through each dfu-util -------------------------------

enum class Outcome
{
    complete,     // written, and the flash holds every element
    refused,      // held before UPDATE with the reason, nothing written
    failedWrite   // offered (nothing told the addresses), and the write fails: never complete
};

struct ListingCase
{
    const char* file;
    std::vector<std::pair<uint32, int>> elements;
    const char* listing; // what the listing run meets (simulated_libusb.c)
    Outcome outcome;
    const char* reason;  // in the reason line (refused, failedWrite)
};

struct ListingRow
{
    const char* version;
    ListingCase c;
};

void PrintTo (const ListingRow& row, std::ostream* os) { *os << row.version << " " << row.c.file << " " << row.c.listing; }

class DfuSeListing : public ::testing::TestWithParam<ListingRow>
{};

/** The pages come from the listing run when the bootloader is first seen; UPDATE waits for it
    (never the click), and goes by the ascending rule alone when the listing fails, hangs or
    names no layout. */
TEST_P (DfuSeListing, DecidesBeforeUpdateIsOffered)
{
    const auto& [version, c] = GetParam();
    SimulatedBootloader bootloader { version };
    bootloader.becomeDfuSe (c.elements);
    bootloader.set ("listing", c.listing);

    WorkflowHarness harness;
    harness.useDirectory (bootloader.getDirectory());
    auto& updater = harness.create();
    harness.tick();
    ASSERT_TRUE (Look::bootloaderDetected (updater));

    // A hanging listing is given up at its limit: the limit is moved, not waited for.
    if (String (c.listing) == "hang")
    {
        EXPECT_FALSE (Look::listingSettled (updater));
        harness.probeTick();
        EXPECT_FALSE (Look::updateButton (updater).isEnabled()) << "UPDATE waits for the listing";
        harness.advance ((uint32) listingTimeLimitMs);
    }

    ASSERT_TRUE (harness.tickUntil ([&] { return Look::listingSettled (updater); }));
    harness.tick();

    if (c.outcome == Outcome::refused)
    {
        EXPECT_FALSE (Look::updateButton (updater).isEnabled());
        EXPECT_TRUE (Look::currentWaitingReason (updater).contains (c.reason)) << Look::currentWaitingReason (updater);
        EXPECT_FALSE (simulatorLogMentions (bootloader, "DNLOAD")) << "nothing may be written";
        return;
    }

    ASSERT_TRUE (Look::updateButton (updater).isEnabled()) << Look::currentWaitingReason (updater);
    harness.clickUpdate();
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Finished; }));
    const auto written = Look::flashProcess (updater).getOutput();

    if (c.outcome == Outcome::complete)
    {
        EXPECT_TRUE (downloadWasComplete (written, Look::flashProcess (updater).getExitCode())) << written;
        EXPECT_TRUE (bootloader.flashHoldsImage()) << written;
        EXPECT_FALSE (Look::reasonLabel (updater).isVisible()) << Look::reasonLabel (updater).getText();
    }
    else
    {
        EXPECT_FALSE (downloadWasComplete (written, Look::flashProcess (updater).getExitCode())) << written;
        EXPECT_FALSE (bootloader.flashHoldsImage());
        EXPECT_TRUE (Look::failureReason (updater).contains (c.reason)) << Look::failureReason (updater) << "\n" << written;
    }
}

std::vector<ListingRow> listingRows()
{
    // Ascending elements sharing the first 16 KiB page; one coming back to it; one outside.
    const std::vector<std::pair<uint32, int>> ascending { { 0x08000000, 3000 }, { 0x08001000, 3000 }, { 0x08004000, 2000 } };
    const std::vector<std::pair<uint32, int>> comingBack { { 0x08000000, 3000 }, { 0x08004000, 3000 }, { 0x08001000, 2000 } };
    const std::vector<std::pair<uint32, int>> outside { { 0x08000000, 3000 }, { 0x08100000, 3000 } };

    std::vector<ListingRow> rows;
    for (const auto* version : { "0.9", "0.10", "0.11" })
    {
        for (const auto* listing : { "good", "fail", "hang", "nameless" })
        {
            const bool named = String (listing) == "good";
            rows.push_back ({ version, { "ascending", ascending, listing, Outcome::complete, "" } });
            rows.push_back ({ version, { "coming-back", comingBack, listing, Outcome::refused, named ? "comes back" : "out of address order" } });
            // Without the pages nothing tells where the memory ends before dfu-util writes:
            // it writes the first element and refuses the second. The run fails, never complete.
            rows.push_back ({ version, { "outside", outside, listing, named ? Outcome::refused : Outcome::failedWrite,
                                         named ? "outside the unit's memory" : "does not fit this unit's memory" } });
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P (
    DfuToolDriver,
    DfuSeListing,
    ::testing::ValuesIn (listingRows()),
    [] (const auto& testInfo) {
        const auto& row = testInfo.param;
        return (String ("v") + row.version + "_" + row.c.file + "_" + row.c.listing).replaceCharacters (".-", "__").toStdString();
    });

// ---- the last counted probe -----------------------------------------------------------------

/** The request, then 60 probe ticks; the bootloader turns up exactly for the sixtieth run. */
TEST (UpdateExperience, ABootloaderSeenByTheSixtiethProbeIsReady)
{
    SimulatedBootloader bootloader;
    bootloader.set ("appear_at_run", String (probeLimit + 1)); // the first probe is run 1

    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    harness.useDirectory (bootloader.getDirectory());
    auto& updater = harness.create();
    harness.tick();
    ASSERT_EQ (harness.state(), S::EnteringBootloader);

    for (int second = 1; second <= probeLimit; ++second)
    {
        harness.probeTick();
        ASSERT_TRUE (waitFor ([&] { return Look::probeProcess (updater)->hasEnded(); }));
        ASSERT_EQ (bootloader.runs(), second + 1) << "one run per probe tick";
    }

    harness.tick();
    EXPECT_EQ (Look::probeCount (updater), probeLimit);
    EXPECT_EQ (harness.state(), S::ReadyToUpdate);
    harness.tick();
    EXPECT_EQ (harness.shown(), compose ({ 0, 1, 5 }));
}

// ---- several ports that fit the name ---------------------------------------------------------

struct PortCase
{
    const char* name;
    StringArray ports;
    int chosen; // the port the request goes to when nobody picks
    bool userGetsAChoice;
};

void PrintTo (const PortCase& c, std::ostream* os) { *os << c.name; }

class FittingPorts : public ::testing::TestWithParam<PortCase>
{};

TEST_P (FittingPorts, TheBestFitGetsTheRequestAfterTheUserCouldPickAnother)
{
    const auto& c = GetParam();
    WorkflowHarness harness;
    harness.midi->names = c.ports;
    auto& updater = harness.create();
    EXPECT_EQ (Look::midiOutputIndex (updater), c.chosen);

    harness.tick();
    if (c.userGetsAChoice)
    {
        // Nothing goes out while the user may pick; the reason line names the others.
        EXPECT_EQ (harness.state(), S::WaitingForConnection);
        EXPECT_TRUE (harness.midi->sent.empty());
        const auto reason = Look::currentWaitingReason (updater);
        for (const auto& port : c.ports)
        {
            if (port.containsIgnoreCase ("ZEL Synth"))
            {
                EXPECT_TRUE (reason.contains ("\"" + port + "\"")) << reason;
            }
        }

        harness.advance ((uint32) portChoiceMs); // the moment is over
        harness.tick();
    }

    EXPECT_EQ (harness.state(), S::EnteringBootloader);
    ASSERT_EQ (harness.midi->sent.size(), 1u);
    EXPECT_EQ (harness.midi->openedPositions.back(), c.chosen);
}

INSTANTIATE_TEST_SUITE_P (
    MidiDiscovery,
    FittingPorts,
    ::testing::Values (
        PortCase { "OneFittingPort", { "Midi Through", "ZEL Synth MIDI 1" }, 1, false },
        PortCase { "StartingWithTheNameBeatsOnlyContainingIt", { "Not ZEL Synth", "ZEL Synth MIDI 1" }, 1, true },
        PortCase { "LetterCaseIgnored", { "Not ZEL Synth", "zel synth midi 1" }, 1, true },
        PortCase { "TwoStartingWithTheNameTheFirstIsChosen", { "ZEL Synth Editor", "ZEL Synth MIDI 1" }, 0, true },
        PortCase { "OnlyContainingItStillWorks", { "Keys", "My ZEL Synth" }, 1, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (MidiDiscovery, APickOfAnotherFittingPortSendsTheRequestThere)
{
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth Editor", "Keys", "ZEL Synth MIDI 1" };
    harness.stopClock(); // the moment to pick lasts until the test moves the clock on
    auto& updater = harness.create();
    harness.tick();
    ASSERT_TRUE (harness.midi->sent.empty());

    // A pick of a port that does not fit puts the selection back; one that fits is taken.
    auto& list = Look::midiOutputList (updater);
    list.setSelectedId (2, sendNotificationAsync);
    WorkflowHarness::runMessageLoop (50);
    EXPECT_EQ (list.getSelectedId(), 1);
    harness.tick();
    EXPECT_TRUE (harness.midi->sent.empty());

    list.setSelectedId (3, sendNotificationAsync);
    WorkflowHarness::runMessageLoop (50);
    EXPECT_EQ (Look::midiOutputIndex (updater), 2);
    harness.tick();
    ASSERT_EQ (harness.midi->sent.size(), 1u) << "the user's pick sends at once";
    EXPECT_EQ (harness.midi->openedPositions.back(), 2);

    // Should the bootloader never come, the reason names the other port too.
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Finished; }, 120000));
    EXPECT_TRUE (Look::failureReason (updater).contains ("\"ZEL Synth Editor\"")) << Look::failureReason (updater);
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

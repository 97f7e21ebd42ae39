// Where a DfuSe file's elements land in the unit's memory, checked in dfu-util's own order of
// erases (dfuse.c: every page under an element is erased before it is written, except the
// page erased last), and the memory layout read from the interface name as dfu-util reads it.
#include "support/FakeTool.h"
#include "support/FirmwareFiles.h"
#include "support/JucePrinters.h"
#include "firmware/FirmwareImage.h"

#include <gtest/gtest.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
using Result = FirmwareImageCheck::Result;

// The simulated unit's memory: 4 pages of 16 KiB from 0x08000000, one of 64 KiB, 7 of 128 KiB.
const char* const unitMemory = "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg";

// Three groups with their own page sizes: 1 KiB, then 2 KiB, then 1 KiB again.
const char* const threeGroups = "@Flash/0x08000000/2*1Kg/0x08010000/4*2Kg/0x08020000/2*1Kg";

// A writable but not erasable region ('e': readable and writable) after an erasable one.
const char* const unerasable = "@Flash/0x08000000/4*1Kg,4*1Ke";

// A read-only region ('a') after a writable one.
const char* const readOnly = "@Flash/0x08000000/4*1Kg,4*1Ka";

struct PlacementCase
{
    const char* name;
    const char* layout;
    std::vector<std::pair<uint32, int>> elements; // in file order: address, size
    Result withLayout;
    Result withoutLayout;
    uint64 where = 0; // the page or address the refusal names, when it names one
};

void PrintTo (const PlacementCase& c, std::ostream* os) { *os << c.name; }

class DfuSePlacement : public ::testing::TestWithParam<PlacementCase>
{};

TEST_P (DfuSePlacement, FollowsDfuUtilsEraseOrder)
{
    const auto& c = GetParam();
    FakeToolDirectory directory { "placement" };
    std::vector<DfuSeElement> elements;
    for (size_t i = 0; i < c.elements.size(); ++i)
        elements.push_back ({ c.elements[i].first, randomFirmware (c.elements[i].second, (int64) i + 1) });

    const auto file = directory.file ("placement.dfu");
    ASSERT_TRUE (writeDfuSeFile (file, elements));

    const auto layout = DfuSeLayout::fromInterfaceName (c.layout);
    ASSERT_TRUE (layout.isKnown());

    const auto known = checkFirmwareImage (file, 0x1209, 0x0001, BootloaderKind::dfuse, layout);
    EXPECT_EQ (known.result, c.withLayout) << known.describe();
    if (c.where != 0)
    {
        EXPECT_EQ (known.address, c.where);
        EXPECT_TRUE (known.describe().contains ("0x" + String::toHexString ((int64) c.where).paddedLeft ('0', 8).toUpperCase()))
            << known.describe();
    }

    const auto unknown = checkFirmwareImage (file, 0x1209, 0x0001, BootloaderKind::dfuse);
    EXPECT_EQ (unknown.result, c.withoutLayout) << unknown.describe();
}

INSTANTIATE_TEST_SUITE_P (
    FirmwareImage,
    DfuSePlacement,
    ::testing::Values (
        PlacementCase { "OnPagesOfTheirOwn", unitMemory, { { 0x08000000, 5000 }, { 0x08004000, 3000 } }, Result::fine, Result::fine },
        PlacementCase { "BackToBackExactly", unitMemory, { { 0x08000000, 100 }, { 0x08000064, 100 } }, Result::fine, Result::fine },
        // dfu-util does not erase the page it erased last: ascending elements may share pages.
        PlacementCase { "AscendingSharingAPage", unitMemory, { { 0x08000000, 5000 }, { 0x08002000, 3000 } }, Result::fine, Result::fine },
        PlacementCase { "AscendingThreeOnOnePage", unitMemory, { { 0x08000000, 100 }, { 0x08000100, 100 }, { 0x08000200, 100 } }, Result::fine, Result::fine },
        PlacementCase { "AscendingSharingTheLastOfTwoPages", unitMemory, { { 0x08003000, 0x2000 }, { 0x08005000, 100 } }, Result::fine, Result::fine },
        // Coming back to a page erased before, but not last, erases what was written there.
        PlacementCase { "ComesBackToAnEarlierPage", unitMemory, { { 0x08000000, 100 }, { 0x08004000, 100 }, { 0x08000100, 100 } },
                        Result::erasedAgain, Result::outOfOrder, 0x08000000 },
        PlacementCase { "ComesBackToTheLastOfTwoPagesOfAnEarlierOne", unitMemory,
                        { { 0x08003000, 0x2000 }, { 0x08010000, 100 }, { 0x08005000, 100 } }, Result::erasedAgain, Result::outOfOrder, 0x08004000 },
        // Descending onto the page erased last is no erase at all; into an earlier one is.
        PlacementCase { "DescendingOntoThePageErasedLast", unitMemory, { { 0x08002000, 3000 }, { 0x08000000, 5000 } }, Result::fine, Result::outOfOrder },
        PlacementCase { "DescendingIntoAPageErasedBefore", unitMemory, { { 0x08004100, 100 }, { 0x08000000, 0x4100 } },
                        Result::erasedAgain, Result::outOfOrder, 0x08004000 },
        // Descending on pages of their own is written whole; without the pages it cannot be told.
        PlacementCase { "DescendingOnPagesOfTheirOwn", unitMemory, { { 0x08020000, 3000 }, { 0x08000000, 5000 } }, Result::fine, Result::outOfOrder },
        PlacementCase { "OverlapOfOneByte", unitMemory, { { 0x08000000, 100 }, { 0x08000063, 100 } }, Result::overlapping, Result::overlapping },
        PlacementCase { "OneInsideTheOther", unitMemory, { { 0x08000000, 8000 }, { 0x08000100, 100 } }, Result::overlapping, Result::overlapping },
        // Outside the memory, after a good element: dfu-util would write the first, then stop.
        PlacementCase { "OutsideTheMemoryAfterAGoodOne", unitMemory, { { 0x08000000, 100 }, { 0x08100000, 100 } },
                        Result::outsideMemory, Result::fine, 0x08100000 },
        PlacementCase { "StraddlingTheEndOfTheMemory", unitMemory, { { 0x080fff00, 0x200 } }, Result::outsideMemory, Result::fine, 0x08100000 },
        PlacementCase { "BelowTheMemory", unitMemory, { { 0x07ffff00, 0x80 } }, Result::outsideMemory, Result::fine, 0x07ffff00 },
        PlacementCase { "InReadOnlyPages", readOnly, { { 0x08000000, 100 }, { 0x08001000, 100 } }, Result::outsideMemory, Result::fine, 0x08001000 },
        // Pages that are never erased keep what was written before.
        PlacementCase { "DescendingInPagesNeverErased", unerasable, { { 0x08001200, 100 }, { 0x08001000, 100 } }, Result::fine, Result::outOfOrder },
        // Each group has its own page size: a 2 KiB page of the middle group holds both.
        PlacementCase { "ComesBackWithinTheMiddleGroupsPage", threeGroups, { { 0x08010000, 100 }, { 0x08011000, 100 }, { 0x08010700, 100 } },
                        Result::erasedAgain, Result::outOfOrder, 0x08010000 },
        PlacementCase { "ComesBackToAnotherPageOfTheMiddleGroup", threeGroups, { { 0x08010000, 100 }, { 0x08011000, 100 }, { 0x08010800, 100 } },
                        Result::fine, Result::outOfOrder },
        PlacementCase { "AnElementOfNoBytes", unitMemory, { { 0x08000000, 5000 }, { 0x08004000, 0 } }, Result::emptyElement, Result::emptyElement }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// ---- the layout, as dfu-util reads the interface name --------------------------------------

struct LayoutCase
{
    const char* name;
    const char* interfaceName;
    std::vector<DfuSeLayout::Segment> segments; // empty: the layout is not known
};

void PrintTo (const LayoutCase& c, std::ostream* os) { *os << c.name; }

class DfuSeLayoutFromName : public ::testing::TestWithParam<LayoutCase>
{};

TEST_P (DfuSeLayoutFromName, IsReadAsDfuUtilReadsIt)
{
    const auto& c = GetParam();
    const auto layout = DfuSeLayout::fromInterfaceName (c.interfaceName);
    ASSERT_EQ (layout.segments.size(), c.segments.size());
    for (size_t i = 0; i < c.segments.size(); ++i)
    {
        EXPECT_EQ (layout.segments[i].start, c.segments[i].start) << i;
        EXPECT_EQ (layout.segments[i].end, c.segments[i].end) << i;
        EXPECT_EQ (layout.segments[i].pageSize, c.segments[i].pageSize) << i;
        EXPECT_EQ (layout.segments[i].erasable, c.segments[i].erasable) << i;
        EXPECT_EQ (layout.segments[i].writable, c.segments[i].writable) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (
    FirmwareImage,
    DfuSeLayoutFromName,
    ::testing::Values (
        LayoutCase { "TheUnitsFlash", unitMemory,
                     { { 0x08000000, 0x08010000, 0x4000 }, { 0x08010000, 0x08020000, 0x10000 }, { 0x08020000, 0x08100000, 0x20000 } } },
        LayoutCase { "GroupsWithAddressesOfTheirOwn", threeGroups,
                     { { 0x08000000, 0x08000800, 0x400 }, { 0x08010000, 0x08012000, 0x800 }, { 0x08020000, 0x08020800, 0x400 } } },
        // A blank where the multiplier goes: bytes, and the type after it.
        LayoutCase { "BytesWithABlank", "@Flash/0x08000000/2*1Kg/0x1FFF0000/1*512 e",
                     { { 0x08000000, 0x08000800, 0x400 }, { 0x1FFF0000, 0x1FFF0200, 0x200, false, true } } },
        // The type letter in the multiplier's place is taken as the type.
        LayoutCase { "TypeInTheMultipliersPlace", "@Flash/0x08000000/8*256g", { { 0x08000000, 0x08000800, 0x100 } } },
        LayoutCase { "ReadOnly", "@Option Bytes/0x1FFFC000/01*016 a", { { 0x1FFFC000, 0x1FFFC010, 0x10, false, false } } },
        LayoutCase { "Megabytes", "@Flash/0x08000000/1*1Mg", { { 0x08000000, 0x08100000, 0x100000 } } },
        LayoutCase { "NotALayout", "UNKNOWN", {} },
        LayoutCase { "NoCount", "@Flash/0x08000000/x", {} },
        LayoutCase { "NoType", "@Flash/0x08000000/4*1K", {} },
        LayoutCase { "APageSizeThatIsNotAPowerOfTwo", "@Flash/0x08000000/4*3Kg", {} }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (DfuSeLayout, PagesAreFoundInEveryGroup)
{
    const auto layout = DfuSeLayout::fromInterfaceName (threeGroups);
    const std::vector<std::pair<uint64, uint64>> pages { { 0x08000500, 0x08000400 }, { 0x08010900, 0x08010800 }, { 0x08011fff, 0x08011800 },
                                                          { 0x08020700, 0x08020400 } };
    for (const auto& [address, page] : pages)
    {
        uint64 found = 0;
        EXPECT_TRUE (layout.pageStartOf (address, found)) << std::hex << address;
        EXPECT_EQ (found, page) << std::hex << address;
    }

    uint64 found = 0;
    EXPECT_FALSE (layout.pageStartOf (0x08000800, found)) << "between the groups";
    EXPECT_FALSE (layout.pageStartOf (0x08012000, found)) << "between the groups";
}

TEST (DfuSeLayout, ComesFromAlternateSettingZeroOfTheBootloaderInTheListing)
{
    // Other devices and other alternate settings come first, as dfu-util may list them.
    const String listing =
        "Found DFU: [0483:df11] ver=2200, devnum=9, cfg=1, intf=0, path=\"1-5\", alt=0, name=\"@Other/0x0/1*1Kg\", serial=\"UNKNOWN\"\n"
        "Found DFU: [1209:0001] ver=0100, devnum=5, cfg=1, intf=0, path=\"1-1\", alt=1, name=\"@Option Bytes  /0x1FFFC000/01*016 e\", serial=\"UNKNOWN\"\n"
        "Found DFU: [1209:0001] ver=0100, devnum=5, cfg=1, intf=0, path=\"1-1\", alt=0, name=\"@Internal Flash  /0x08000000/04*016Kg\", serial=\"UNKNOWN\"\n";
    const auto listed = DfuSeLayout::fromListing (listing, "1209:0001");
    ASSERT_EQ (listed.segments.size(), 1u);
    EXPECT_EQ (listed.segments[0].start, 0x08000000u);
    EXPECT_EQ (listed.segments[0].pageSize, 16384u);

    // A bootloader whose name could not be read is listed as "UNKNOWN": no layout.
    EXPECT_FALSE (DfuSeLayout::fromListing (listing.replace ("@Internal Flash  /0x08000000/04*016Kg", "UNKNOWN"), "1209:0001").isKnown());
    EXPECT_FALSE (DfuSeLayout::fromListing ({}, "1209:0001").isKnown());
}
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

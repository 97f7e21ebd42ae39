// Checks the firmware image before anything is written, so that dfu-util is only ever
// handed a complete image for this device in the form the device takes.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** The kind of DFU bootloader, as the probe's "DFU version" line showed it. */
enum class BootloaderKind
{
    unknown,
    plainDfu, // DFU 1.0 / 1.1: the image is written as it is, less its suffix
    dfuse     // DFU 1.1a: the image must be a DfuSe file, whose elements carry their addresses
};

/** The kind that dfu-util's output reports ("Device DFU version 011a"). */
BootloaderKind bootloaderKindFromToolOutput (const String& toolOutput);

/** A DfuSe bootloader's memory, as its interface name describes it:
    "@Name/0xADDR/N*SIZE[B|K|M]t,.../0xADDR/...", each "N*SIZE" being N pages of SIZE bytes,
    the letter t saying what the pages take (a-g: 1 readable, 2 erasable, 4 writable), read the
    way dfu-util reads it (dfuse_mem.c). dfu-util erases the pages under each element before it
    writes it, but never the page it erased last. */
struct DfuSeLayout
{
    struct Segment
    {
        uint64 start = 0, end = 0; // end: one past the last byte
        uint64 pageSize = 0;
        bool erasable = true, writable = true;
    };

    std::vector<Segment> segments; // empty: the layout is not known

    bool isKnown() const noexcept { return ! segments.empty(); }

    /** The segment that holds `address` (the first listed, as dfu-util looks it up), or nullptr. */
    const Segment* segmentAt (uint64 address) const;

    /** Where the page holding `address` starts; false when no segment holds it. */
    bool pageStartOf (uint64 address, uint64& pageStart) const;

    /** True when every byte of [address, address + size) lies in writable pages; otherwise
        `firstOutside` is the first byte that does not. */
    bool isWritable (uint64 address, uint64 size, uint64& firstOutside) const;

    /** The layout an interface name gives; an unknown one (no segments) when it gives none, or
        one the check cannot follow (a page size that is not a power of two, a segment without
        its type letter). */
    static DfuSeLayout fromInterfaceName (const String& name);

    /** The layout of alternate setting 0 of the device "vvvv:pppp" in a listing run's output
        (dfu-util -l: 'Found DFU: [vvvv:pppp] ... alt=0, name="@...", ...'). */
    static DfuSeLayout fromListing (const String& toolOutput, const String& vendorProduct);
};

struct FirmwareImageCheck
{
    enum class Result
    {
        fine,
        missing,
        notAFile,      // a directory, a device, a pipe: never opened for reading
        tooLarge,      // larger than any firmware the unit can hold
        unreadable,
        incomplete,    // no DFU suffix: the end of the file is missing
        empty,         // no firmware in it
        damaged,       // the suffix's CRC does not match the file
        otherDevice,   // the suffix names another vendor:product
        malformed,     // a DfuSe file whose structure does not hold together
        emptyElement,  // a DfuSe element of no bytes among others
        overlapping,   // DfuSe elements that overlap: bytes erased again, or written twice in the page erased last
        erasedAgain,   // a DfuSe element whose page erase would wipe an earlier element's bytes
        outOfOrder,    // DfuSe elements not in ascending order, with no layout to check them by
        outsideMemory, // a DfuSe element outside the unit's writable memory
        otherMemory,   // a DfuSe file with parts for a memory that the update does not write
        wrongFormat    // a raw image for a DfuSe bootloader, or a DfuSe file for a plain one
    };

    Result result = Result::fine;
    bool isDfuSeFile = false;
    uint16 vendor = 0xffff, product = 0xffff;
    int64 firmwareBytes = 0; // the bytes that will be written
    uint64 address = 0;      // erasedAgain: the page; outsideMemory: the first byte outside
    MemoryBlock contents;    // the file as it was checked, when it is fine

    bool isFine() const noexcept { return result == Result::fine; }

    /** One short line for the user, empty when the image is fine. */
    String describe() const;
};

/** The line for an image found in none of the folders looked in: "beside the updater" for
    the executable's own folder alone, otherwise every folder by name (the home folder as ~). */
String describeMissingImage (const Array<File>& foldersLookedIn);

/** The check's line for a refused image, saying which file it is: the one "beside the
    updater", or the one in its folder by name (the home folder as ~). */
String describeRefusedImage (const FirmwareImageCheck& check, const File& image, bool besideTheUpdater);

/** No image of the unit's firmware comes near this: the microcontrollers that carry such a
    bootloader have at most a few MiB of flash. Anything larger is not a firmware image, and
    reading it is refused before it costs time or memory. */
inline constexpr int64 maxFirmwareImageBytes = 16 * 1024 * 1024;

/** Reads the image, if it is a regular file of plausible size, and checks it:
    - a DFU suffix (the last 16 bytes, "UFD") with a matching CRC and this vendor:product
      or 0xFFFF: dfu-util writes a file without one as it is, so a truncated file would be
      written; the suffix is what shows that the end of the file is there;
    - firmware in it, beside the suffix;
    - a DfuSe file (bcdDFU 0x011a, "DfuSe" prefix): every target and element inside the
      file, at least one element, all for alternate setting 0 (the one the update writes),
      none of size zero, none overlapping another; with the layout known, every element in
      writable memory and none erasing a page that holds an earlier element's bytes, in
      dfu-util's own order of erases; without it, the elements in ascending order (which no
      erase of dfu-util's can then clobber);
    - the form the bootloader takes, when its kind is known. */
FirmwareImageCheck checkFirmwareImage (const File& image, uint16 vendor, uint16 product,
                                       BootloaderKind bootloader = BootloaderKind::unknown,
                                       const DfuSeLayout& layout = {});

/** The CRC a DFU suffix carries: the reflected CRC-32 of all bytes but the last four,
    without the final inversion. */
uint32 dfuSuffixCrc (const void* data, size_t size);
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

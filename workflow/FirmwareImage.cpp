/*
 * Reads the whole image into memory and judges it by its last 16 bytes. A check starts out as fine
 * and changes only when a problem is found, so an image without a suffix passes with hasSuffix
 * false. The checksum is tested before the ids, since ids from a damaged suffix mean nothing, and
 * describe() turns the outcome into the user's line.
 */
#include "workflow/FirmwareImage.h"

#include <zlib.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
constexpr size_t suffixLength = 16;

uint16 littleEndian16 (const uint8* p) { return (uint16) (p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would reach
// the sign bit.
uint32 littleEndian32 (const uint8* p) { return (uint32) p[0] | ((uint32) p[1] << 8) | ((uint32) p[2] << 16) | ((uint32) p[3] << 24); }
} // namespace

uint32 dfuSuffixCrc (const void* data, size_t size)
{
    const auto* bytes = static_cast<const Bytef*> (data);
    uLong crc = crc32 (0L, nullptr, 0);

    // zlib takes the length as uInt: feed large images in parts.
    for (size_t done = 0; done < size;)
    {
        const auto part = (uInt) jmin (size - done, (size_t) (1u << 30));
        crc = crc32 (crc, bytes + done, part);
        done += part;
    }

    // zlib inverts its result at the end; the XOR undoes that.
    return (uint32) crc ^ 0xffffffffu;
}

FirmwareImageCheck checkFirmwareImage (const File& image, uint16 vendor, uint16 product)
{
    FirmwareImageCheck check;

    if (! image.existsAsFile())
    {
        check.result = FirmwareImageCheck::Result::missing;
        return check;
    }

    MemoryBlock data;
    // The size comparison makes a partial read count as unreadable too.
    if (! image.loadFileAsData (data) || (int64) data.getSize() != image.getSize())
    {
        check.result = FirmwareImageCheck::Result::unreadable;
        return check;
    }

    // A shorter file, even an empty one, stays fine; without this return the suffix pointer would
    // lie before the buffer.
    if (data.getSize() < suffixLength)
        return check;

    const auto* suffix = static_cast<const uint8*> (data.getData()) + data.getSize() - suffixLength;
    if (suffix[8] != 'U' || suffix[9] != 'F' || suffix[10] != 'D')
        return check; // no suffix: written as it is

    check.hasSuffix = true;
    // The ids are stored low byte first: bytes 83 04 give 0x0483.
    check.product = littleEndian16 (suffix + 2);
    check.vendor = littleEndian16 (suffix + 4);

    // The last four bytes hold the checksum itself, so the sum stops before them.
    if (littleEndian32 (suffix + 12) != dfuSuffixCrc (data.getData(), data.getSize() - 4))
        check.result = FirmwareImageCheck::Result::damaged;
    else if ((check.vendor != 0xffff && check.vendor != vendor) || (check.product != 0xffff && check.product != product))
        check.result = FirmwareImageCheck::Result::otherDevice;

    return check;
}

String FirmwareImageCheck::describe() const
{
    switch (result)
    {
        case Result::missing:
            return "ZEL_Main.dfu is missing beside the updater: put it there, then restart.";
        case Result::unreadable:
            return "ZEL_Main.dfu cannot be read: copy it again, then restart the program.";
        case Result::damaged:
            return "ZEL_Main.dfu is damaged (wrong checksum): nothing was written.";
        case Result::otherDevice:
            // The ids shown are the suffix's own, padded to four digits: 0x483 appears as 0483.
            return "ZEL_Main.dfu is for another device (" + String::toHexString (vendor).paddedLeft ('0', 4) + ":"
                   + String::toHexString (product).paddedLeft ('0', 4) + "): nothing was written.";
        case Result::fine:
        default:
            return {};
    }
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

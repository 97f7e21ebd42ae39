#include "firmware/FirmwareImage.h"

#include <zlib.h>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
using Result = FirmwareImageCheck::Result;

constexpr size_t suffixLength = 16;
constexpr size_t dfusePrefixLength = 11;
constexpr size_t targetPrefixLength = 274;
constexpr size_t elementHeaderLength = 8;
constexpr uint16 dfuseVersion = 0x011a;

uint16 littleEndian16 (const uint8* p) { return (uint16) (p[0] | (p[1] << 8)); }
uint32 littleEndian32 (const uint8* p) { return (uint32) p[0] | ((uint32) p[1] << 8) | ((uint32) p[2] << 16) | ((uint32) p[3] << 24); }

/** Reads a regular file of at most `limit` bytes. Anything else (a directory, a device, a
    pipe, whose reading could block or never end) is refused before it is read. */
Result readRegularFile (const File& file, int64 limit, MemoryBlock& data)
{
#if JUCE_WINDOWS
    if (file.isDirectory())
        return Result::notAFile;
    if (! file.existsAsFile())
        return Result::missing;
    if (file.getSize() > limit)
        return Result::tooLarge;

    FileInputStream in (file);
    if (in.failedToOpen())
        return Result::unreadable;
    const auto read = in.readIntoMemoryBlock (data, (ssize_t) limit + 1);
    if ((int64) read > limit)
        return Result::tooLarge;
    return (int64) read == file.getSize() ? Result::fine : Result::unreadable;
#else
    // Opened without blocking, then looked at through the descriptor itself, so that what
    // was checked is what is read, even if the name is swapped meanwhile.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? Result::missing : Result::unreadable;

    struct stat info {};
    auto result = Result::fine;

    if (::fstat (fd, &info) != 0)
        result = Result::unreadable;
    else if (! S_ISREG (info.st_mode))
        result = Result::notAFile;
    else if (info.st_size > limit)
        result = Result::tooLarge;
    else
    {
        data.setSize ((size_t) info.st_size);
        size_t done = 0;
        while (done < data.getSize())
        {
            const auto n = ::read (fd, static_cast<char*> (data.getData()) + done, data.getSize() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += (size_t) n;
        }

        // A file that shrank or grew while it was read is not one consistent image.
        char extra = 0;
        if (done != data.getSize() || ::read (fd, &extra, 1) != 0)
            result = Result::unreadable;
    }

    ::close (fd);
    return result;
#endif
}

/** The structure of a DfuSe file (without its suffix). */
Result checkDfuSeStructure (const uint8* data, size_t size, int64& firmwareBytes)
{
    if (size < dfusePrefixLength || memcmp (data, "DfuSe", 5) != 0 || data[5] != 0x01)
        return Result::malformed;

    // The prefix's size is the file's, with or without the suffix depending on the tool
    // that made it; dfu-util itself does not read it.
    const auto imageSize = littleEndian32 (data + 6);
    if (imageSize != size && imageSize != size + suffixLength)
        return Result::malformed;

    const auto targets = data[10];
    if (targets == 0)
        return Result::empty;

    size_t at = dfusePrefixLength;
    bool otherAlternateSetting = false;

    for (int target = 0; target < targets; ++target)
    {
        if (size - at < targetPrefixLength || memcmp (data + at, "Target", 6) != 0)
            return Result::malformed;

        const auto alternateSetting = data[at + 6];
        const auto targetSize = littleEndian32 (data + at + 266);
        const auto elements = littleEndian32 (data + at + 270);
        at += targetPrefixLength;

        if (targetSize > size - at)
            return Result::malformed;
        if (alternateSetting != 0)
            otherAlternateSetting = true;

        const auto targetEnd = at + targetSize;

        for (uint32 element = 0; element < elements; ++element)
        {
            if (targetEnd - at < elementHeaderLength)
                return Result::malformed;

            const auto elementSize = littleEndian32 (data + at + 4);
            at += elementHeaderLength;

            if (elementSize > targetEnd - at)
                return Result::malformed;

            at += elementSize;
            firmwareBytes += elementSize;
        }

        if (at != targetEnd)
            return Result::malformed;
    }

    if (at != size)
        return Result::malformed; // bytes that dfu-util would leave over
    if (firmwareBytes == 0)
        return Result::empty;
    if (otherAlternateSetting)
        return Result::otherMemory;
    return Result::fine;
}
} // namespace

BootloaderKind bootloaderKindFromToolOutput (const String& toolOutput)
{
    // "Device DFU version 011a" (or "DFU mode device DFU version ..."), printed as the
    // device is opened.
    const auto at = toolOutput.indexOf ("DFU version ");
    if (at < 0)
        return BootloaderKind::unknown;

    const auto version = toolOutput.substring (at + 12, at + 16);
    return version.equalsIgnoreCase ("011a") ? BootloaderKind::dfuse : BootloaderKind::plainDfu;
}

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

    return (uint32) crc ^ 0xffffffffu;
}

FirmwareImageCheck checkFirmwareImage (const File& image, uint16 vendor, uint16 product, BootloaderKind bootloader)
{
    FirmwareImageCheck check;

    MemoryBlock data;
    check.result = readRegularFile (image, maxFirmwareImageBytes, data);
    if (! check.isFine())
        return check;

    const auto* bytes = static_cast<const uint8*> (data.getData());
    const auto size = data.getSize();

    if (size == 0)
    {
        check.result = Result::empty;
        return check;
    }

    const auto* suffix = bytes + size - jmin (size, suffixLength);

    if (size < suffixLength || suffix[8] != 'U' || suffix[9] != 'F' || suffix[10] != 'D' || suffix[11] != suffixLength)
    {
        check.result = Result::incomplete;
        return check;
    }

    check.product = littleEndian16 (suffix + 2);
    check.vendor = littleEndian16 (suffix + 4);
    const auto suffixVersion = littleEndian16 (suffix + 6);

    if (littleEndian32 (suffix + 12) != dfuSuffixCrc (bytes, size - 4))
    {
        check.result = Result::damaged;
        return check;
    }

    if ((check.vendor != 0xffff && check.vendor != vendor) || (check.product != 0xffff && check.product != product))
    {
        check.result = Result::otherDevice;
        return check;
    }

    // dfu-util takes a file whose suffix says 1.1a for a DfuSe file, whatever it holds.
    check.isDfuSeFile = suffixVersion == dfuseVersion;
    const auto contentSize = size - suffixLength;

    if (check.isDfuSeFile)
        check.result = checkDfuSeStructure (bytes, contentSize, check.firmwareBytes);
    else if (contentSize == 0)
        check.result = Result::empty;
    else if (contentSize >= 5 && memcmp (bytes, "DfuSe", 5) == 0)
        check.result = Result::malformed; // a DfuSe file with a plain suffix would be written prefix and all
    else
        check.firmwareBytes = (int64) contentSize;

    if (check.isFine()
        && ((bootloader == BootloaderKind::dfuse && ! check.isDfuSeFile) || (bootloader == BootloaderKind::plainDfu && check.isDfuSeFile)))
        check.result = Result::wrongFormat;

    if (check.isFine())
        check.contents = std::move (data);

    return check;
}

String FirmwareImageCheck::describe() const
{
    switch (result)
    {
        case Result::missing:
            return "ZEL_Main.dfu is missing beside the updater: put it there, then restart.";
        case Result::notAFile:
            return "ZEL_Main.dfu is not a file: put the firmware file there, then restart.";
        case Result::tooLarge:
            return "ZEL_Main.dfu is far too large to be firmware: nothing was written.";
        case Result::unreadable:
            return "ZEL_Main.dfu cannot be read: copy it again, then restart the program.";
        case Result::incomplete:
            return "ZEL_Main.dfu is incomplete (no DFU suffix): download it again.";
        case Result::empty:
            return "ZEL_Main.dfu holds no firmware: download it again.";
        case Result::damaged:
            return "ZEL_Main.dfu is damaged (wrong checksum): nothing was written.";
        case Result::otherDevice:
            return "ZEL_Main.dfu is for another device (" + String::toHexString (vendor).paddedLeft ('0', 4) + ":"
                   + String::toHexString (product).paddedLeft ('0', 4) + "): nothing was written.";
        case Result::malformed:
            return "ZEL_Main.dfu is damaged (broken DfuSe structure): nothing was written.";
        case Result::otherMemory:
            return "ZEL_Main.dfu holds parts for another memory: get the right file.";
        case Result::wrongFormat:
            return "ZEL_Main.dfu is not in this unit's format: nothing was written.";
        case Result::fine:
        default:
            return {};
    }
}
String describeMissingImage (const Array<File>& foldersLookedIn)
{
    if (foldersLookedIn.size() < 2)
    {
        FirmwareImageCheck missing;
        missing.result = FirmwareImageCheck::Result::missing;
        return missing.describe();
    }

    const auto home = File::getSpecialLocation (File::userHomeDirectory);
    StringArray names;
    for (const auto& folder : foldersLookedIn)
        names.add (folder.isAChildOf (home) ? "~/" + folder.getRelativePathFrom (home) : folder.getFullPathName());

    return "ZEL_Main.dfu is missing (looked in " + names.joinIntoString (", ") + "): put it in one, then restart.";
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

#include "firmware/FirmwareImage.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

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

struct Element
{
    uint64 address = 0, size = 0;
};

/** Elements that dfu-util would write over each other: overlapping, or (with the layout)
    sharing a page, which the later element's erase wipes. An element of no bytes is refused
    too: dfu-util writes the rest, but a run with one is never a whole image. */
Result checkElementPlacement (std::vector<Element> elements, const DfuSeLayout& layout)
{
    for (const auto& element : elements)
        if (element.size == 0)
            return Result::emptyElement;

    std::sort (elements.begin(), elements.end(), [] (const auto& a, const auto& b) { return a.address < b.address; });

    for (size_t i = 1; i < elements.size(); ++i)
    {
        const auto& before = elements[i - 1];
        const auto& after = elements[i];

        if (after.address < before.address + before.size)
            return Result::overlapping;

        uint64 lastPage = 0, firstPage = 0;
        if (layout.pageStartOf (before.address + before.size - 1, lastPage) && layout.pageStartOf (after.address, firstPage)
            && lastPage == firstPage)
            return Result::sharedPage;
    }

    return Result::fine;
}

/** The structure of a DfuSe file (without its suffix). */
Result checkDfuSeStructure (const uint8* data, size_t size, int64& firmwareBytes, const DfuSeLayout& layout)
{
    std::vector<Element> placed;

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
            placed.push_back ({ littleEndian32 (data + at), elementSize });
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
    return checkElementPlacement (std::move (placed), layout);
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

bool DfuSeLayout::pageStartOf (uint64 address, uint64& pageStart) const
{
    for (const auto& segment : segments)
    {
        if (address >= segment.start && address < segment.end)
        {
            pageStart = segment.start + (address - segment.start) / segment.pageSize * segment.pageSize;
            return true;
        }
    }

    return false;
}

DfuSeLayout DfuSeLayout::fromInterfaceName (const String& name)
{
    // "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg": after the name, one or more
    // "/address/" each followed by comma-separated "count*size<multiplier><type>" groups.
    DfuSeLayout layout;
    const auto text = name.toStdString();
    auto at = text.find ('/');

    while (at != std::string::npos && at + 1 < text.size())
    {
        char* end = nullptr;
        const char* start = text.c_str() + at + 1;
        uint64 address = std::strtoull (start, &end, 16);
        if (end == start || *end != '/')
            break;

        const char* p = end + 1;

        for (;;)
        {
            const auto count = std::strtoull (p, &end, 10);
            if (end == p || *end != '*')
                return {}; // a layout that cannot be read is not guessed at
            p = end + 1;
            auto pageSize = (uint64) std::strtoull (p, &end, 10);
            if (end == p)
                return {};
            p = end;
            if (*p == 'K')
                pageSize *= 1024;
            else if (*p == 'M')
                pageSize *= 1024 * 1024;
            if (*p != '\0')
                ++p; // the multiplier: B, K, M or a blank
            if (*p != '\0' && *p != ',' && *p != '/')
                ++p; // the type letter

            if (count > 0 && pageSize > 0)
            {
                layout.segments.push_back ({ address, address + count * pageSize, pageSize });
                address += count * pageSize;
            }

            if (*p != ',')
                break;
            ++p;
        }

        if (*p != '/')
            break;
        at = (size_t) (p - text.c_str());
    }

    return layout;
}

DfuSeLayout DfuSeLayout::fromListing (const String& toolOutput, const String& vendorProduct)
{
    for (const auto& line : StringArray::fromLines (toolOutput))
    {
        if (! line.contains ("Found DFU: [" + vendorProduct + "]") || ! line.contains (" alt=0,"))
            continue;

        const auto name = line.fromFirstOccurrenceOf ("name=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        return fromInterfaceName (name);
    }

    return {};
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

FirmwareImageCheck checkFirmwareImage (const File& image, uint16 vendor, uint16 product, BootloaderKind bootloader,
                                       const DfuSeLayout& layout)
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
        check.result = checkDfuSeStructure (bytes, contentSize, check.firmwareBytes, layout);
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
            return "ZEL_Main.dfu is missing beside the updater: put the firmware file there.";
        case Result::notAFile:
            return "ZEL_Main.dfu is not a file: put the firmware file there instead.";
        case Result::tooLarge:
            return "ZEL_Main.dfu is far too large to be firmware: nothing was written.";
        case Result::unreadable:
            return "ZEL_Main.dfu cannot be read: copy it again.";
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
        case Result::emptyElement:
            return "ZEL_Main.dfu is damaged (an element of no bytes): nothing was written.";
        case Result::overlapping:
            return "ZEL_Main.dfu is damaged (elements overlap): nothing was written.";
        case Result::sharedPage:
            return "ZEL_Main.dfu: two elements share a page; nothing was written.";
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

    return "ZEL_Main.dfu is missing (looked in " + names.joinIntoString (", ") + "): put it in one.";
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

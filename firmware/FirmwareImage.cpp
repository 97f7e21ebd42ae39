#include "firmware/FirmwareImage.h"
#include "platform/SystemPaths.h"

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

/** Elements that dfu-util would write wrong, in the order of the file (the order dfu-util
    writes them in): an element of no bytes (dfu-util writes the rest, but a run with one is
    never a whole image), elements that overlap, and then
    - with the layout: an element outside writable memory (dfu-util finds out only when it
      comes to it, after the elements before it are written), and an element whose erase
      wipes bytes an earlier one wrote. dfu-util erases every page under an element before
      writing it, skipping only the page it erased last (`last_erased_page` in dfuse.c), so
      ascending elements that share a page are written whole, while one that comes back to
      an earlier page erases it again;
    - without it: elements out of ascending order. Ascending elements can never be clobbered
      under that rule, whatever the pages are. */
Result checkElementPlacement (const std::vector<Element>& elements, const DfuSeLayout& layout, uint64& where)
{
    for (const auto& element : elements)
        if (element.size == 0)
            return Result::emptyElement;

    auto sorted = elements;
    std::sort (sorted.begin(), sorted.end(), [] (const auto& a, const auto& b) { return a.address < b.address; });
    for (size_t i = 1; i < sorted.size(); ++i)
    {
        if (sorted[i].address < sorted[i - 1].address + sorted[i - 1].size)
        {
            where = sorted[i].address;
            return Result::overlapping;
        }
    }

    if (! layout.isKnown())
    {
        for (size_t i = 1; i < elements.size(); ++i)
        {
            if (elements[i].address < elements[i - 1].address + elements[i - 1].size)
            {
                where = elements[i].address;
                return Result::outOfOrder;
            }
        }
        return Result::fine;
    }

    for (const auto& element : elements)
        if (! layout.isWritable (element.address, element.size, where))
            return Result::outsideMemory;

    std::vector<Element> written;
    bool anyErased = false;
    uint64 lastErased = 0;

    for (const auto& element : elements)
    {
        for (auto at = element.address; at < element.address + element.size;)
        {
            const auto* segment = layout.segmentAt (at);
            const auto page = at & ~(segment->pageSize - 1); // dfu-util's own arithmetic

            if (segment->erasable && ! (anyErased && page == lastErased))
            {
                for (const auto& earlier : written)
                {
                    if (earlier.address < page + segment->pageSize && page < earlier.address + earlier.size)
                    {
                        where = page;
                        return Result::erasedAgain;
                    }
                }
                anyErased = true;
                lastErased = page;
            }

            at = page + segment->pageSize;
        }

        written.push_back (element);
    }

    return Result::fine;
}

/** The structure of a DfuSe file (without its suffix). */
Result checkDfuSeStructure (const uint8* data, size_t size, int64& firmwareBytes, const DfuSeLayout& layout, uint64& where)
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
    return checkElementPlacement (placed, layout, where);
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

const DfuSeLayout::Segment* DfuSeLayout::segmentAt (uint64 address) const
{
    for (const auto& segment : segments)
        if (address >= segment.start && address < segment.end)
            return &segment;
    return nullptr;
}

bool DfuSeLayout::pageStartOf (uint64 address, uint64& pageStart) const
{
    const auto* segment = segmentAt (address);
    if (segment == nullptr)
        return false;
    pageStart = address & ~(segment->pageSize - 1);
    return true;
}

bool DfuSeLayout::isWritable (uint64 address, uint64 size, uint64& firstOutside) const
{
    for (auto at = address; at < address + size;)
    {
        // dfu-util takes addresses as 32 bits: nothing past 4 GiB is memory to it.
        const auto* segment = segmentAt (at);
        if (segment == nullptr || ! segment->writable || at > 0xffffffffu)
        {
            firstOutside = at;
            return false;
        }
        at = segment->end;
    }
    return true;
}

DfuSeLayout DfuSeLayout::fromInterfaceName (const String& name)
{
    // "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg": after the name, one or more
    // "/address/" each followed by comma-separated "count*size<multiplier><type>" groups, read
    // as dfu-util's sscanf ("/0x%x/", then "%d*%d%c%[^,/]") reads them.
    DfuSeLayout layout;
    const auto text = name.toStdString();
    if (text.empty() || text[0] != '@')
        return {};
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
            const auto count = std::strtol (p, &end, 10);
            if (end == p || *end != '*')
                return {}; // a layout that cannot be read is not guessed at
            p = end + 1;
            auto pageSize = (uint64) std::strtol (p, &end, 10);
            if (end == p || *end == '\0')
                return {};
            p = end;

            // The multiplier; a type letter in its place is taken as the type.
            const char multiplier = *p++;
            char type = 0;
            if (*p != '\0' && *p != ',' && *p != '/')
            {
                type = *p++;
                if (*p != '\0' && *p != ',' && *p != '/')
                    return {}; // dfu-util skips such a segment, and everything after it
            }
            if (multiplier == 'K')
                pageSize *= 1024;
            else if (multiplier == 'M')
                pageSize *= 1024 * 1024;
            else if (multiplier >= 'a' && multiplier <= 'g' && type == 0)
                type = multiplier;

            // Without a type dfu-util leaves the segment out; a page size that is not a power
            // of two it rounds in ways the check does not follow.
            if (type < 'a' || type > 'g' || pageSize == 0 || (pageSize & (pageSize - 1)) != 0 || count < 0)
                return {};

            if (count > 0)
            {
                const auto bits = (type - 'a' + 1) & 7;
                layout.segments.push_back ({ address, address + (uint64) count * pageSize, pageSize, (bits & 2) != 0, (bits & 4) != 0 });
                address += (uint64) count * pageSize;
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
        check.result = checkDfuSeStructure (bytes, contentSize, check.firmwareBytes, layout, check.address);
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

namespace
{
String hexAddress (uint64 address)
{
    return "0x" + String::toHexString ((int64) address).paddedLeft ('0', 8).toUpperCase();
}
} // namespace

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
        case Result::erasedAgain:
            return "ZEL_Main.dfu: an element comes back to a page written before (" + hexAddress (address)
                   + "), whose erase would wipe it; nothing was written.";
        case Result::outOfOrder:
            return "ZEL_Main.dfu: elements out of address order, with the unit's memory map unknown; nothing was written.";
        case Result::outsideMemory:
            return "ZEL_Main.dfu has data outside the unit's memory (" + hexAddress (address) + "): get the right file.";
        case Result::otherMemory:
            return "ZEL_Main.dfu holds parts for another memory: get the right file.";
        case Result::wrongFormat:
            return "ZEL_Main.dfu is not in this unit's format: nothing was written.";
        case Result::fine:
        default:
            return {};
    }
}
namespace
{
/** A folder as the user knows it: inside the home folder as ~/..., otherwise its full path.
    Compared as text: only names that passed the UTF-8 check are here. */
String folderForTheUser (const File& folder)
{
    const auto home = SystemPaths::homeFolder();
    const auto homePrefix = File::addTrailingSeparator (home.getFullPathName());
    const auto path = folder.getFullPathName();
    return home != File() && path.startsWith (homePrefix) ? "~/" + path.substring (homePrefix.length()) : path;
}
} // namespace

String describeMissingImage (const Array<File>& foldersLookedIn)
{
    if (foldersLookedIn.size() < 2)
    {
        FirmwareImageCheck missing;
        missing.result = FirmwareImageCheck::Result::missing;
        return missing.describe();
    }

    StringArray names;
    for (const auto& folder : foldersLookedIn)
        names.add (folderForTheUser (folder));

    return "ZEL_Main.dfu is missing (looked in " + names.joinIntoString (", ") + "): put it in one.";
}

String describeRefusedImage (const FirmwareImageCheck& check, const File& image, bool besideTheUpdater)
{
    const auto line = check.describe();
    const String name { "ZEL_Main.dfu" };
    if (check.result == FirmwareImageCheck::Result::missing || ! line.startsWith (name))
        return line;

    const auto where = besideTheUpdater ? String ("beside the updater") : "in " + folderForTheUser (image.getParentDirectory());
    return name + " " + where + line.substring (name.length());
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

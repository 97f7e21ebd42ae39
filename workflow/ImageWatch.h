// The firmware image ahead of the write: where it lies, whether it passes for the bootloader
// as far as it is known, and why not. No instrument is taken out of service while there is
// no good image to write.
#pragma once

#include "firmware/FirmwareImage.h"

#include <functional>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
class ImageWatch
{
public:
    /** `folders`: where the image may lie, in the order they are looked in; `updaterFolder`:
        the executable's own, which the reason line names as "beside the updater". */
    ImageWatch (std::function<Array<File>()> folders, File updaterFolder);

    /** Once a second: the file's identity (path, size, modification time, file id) is looked
        at, and the image is read again only when that has changed, or when the bootloader
        has since shown its form or its pages. */
    void look (BootloaderKind kind, const DfuSeLayout& layout, bool listingKnown);

    /** Reads and checks the image now, whatever its identity: right before the request. */
    void checkNow (BootloaderKind kind, const DfuSeLayout& layout, bool listingKnown);

    /** Passed for this bootloader (for a DfuSe one, checked with what its listing said). */
    bool isReadyFor (BootloaderKind kind, bool listingKnown) const;

    bool hasBeenChecked() const noexcept { return checked; }

    /** The last check was for this bootloader's form and, once known, its pages. */
    bool isCurrentFor (BootloaderKind kind, bool listingKnown) const noexcept
    {
        return checked && checkedFor == kind && (! listingKnown || checkedWithListing);
    }

    /** Why the image did not pass, for the reason line; empty when it did. */
    const String& getProblem() const noexcept { return problem; }

    /** The file the tool is to write: the first of the folders that holds one. */
    File locateFirmwareImage() const;

    /** The folders that are looked in. */
    Array<File> firmwareFolders() const;

    /** The line for an image that failed `image`'s check. */
    String describeImageProblem (const FirmwareImageCheck& image, const File& file) const;

private:
    struct Identity
    {
        String path;
        bool exists = false;
        int64 size = 0;
        int64 modified = 0;
        uint64 fileId = 0;
        bool operator== (const Identity& other) const;
    };

    static Identity identityOf (const File& file);
    void check (const File& file, BootloaderKind kind, const DfuSeLayout& layout, bool listingKnown);

    std::function<Array<File>()> folders;
    File updaterFolder;
    bool checked = false;
    bool passed = false;
    BootloaderKind checkedFor = BootloaderKind::unknown;
    bool checkedWithListing = false; // the last check had the listing's word on the pages
    Identity checkedFile;            // the file as it was when last read
    String problem;
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

#include "workflow/ImageWatch.h"
#include "workflow/Constants.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
ImageWatch::ImageWatch (std::function<Array<File>()> imageFolders, File ownFolder)
    : folders (std::move (imageFolders)), updaterFolder (std::move (ownFolder))
{
}

bool ImageWatch::Identity::operator== (const Identity& other) const
{
    return path == other.path && exists == other.exists && size == other.size && modified == other.modified && fileId == other.fileId;
}

ImageWatch::Identity ImageWatch::identityOf (const File& file)
{
    Identity identity;
    identity.path = file.getFullPathName();
    identity.exists = file.existsAsFile();
    if (identity.exists)
    {
        identity.size = file.getSize();
        identity.modified = file.getLastModificationTime().toMilliseconds();
        identity.fileId = file.getFileIdentifier();
    }
    return identity;
}

Array<File> ImageWatch::firmwareFolders() const
{
    auto list = folders != nullptr ? folders() : Array<File> { updaterFolder };
    list.removeAllInstancesOf (File());
    return list;
}

File ImageWatch::locateFirmwareImage() const
{
    // Looked for anew each time, so that an image put in place while waiting is found.
    const auto list = firmwareFolders();
    for (const auto& folder : list)
        if (const auto image = folder.getChildFile (toolFileNames[1]); image.exists())
            return image;
    return list.isEmpty() ? File() : list.getFirst().getChildFile (toolFileNames[1]);
}

void ImageWatch::look (BootloaderKind kind, const DfuSeLayout& layout, bool listingKnown)
{
    const auto file = locateFirmwareImage();

    if (isCurrentFor (kind, listingKnown) && identityOf (file) == checkedFile)
        return;

    check (file, kind, layout, listingKnown);
}

void ImageWatch::checkNow (BootloaderKind kind, const DfuSeLayout& layout, bool listingKnown)
{
    check (locateFirmwareImage(), kind, layout, listingKnown);
}

void ImageWatch::check (const File& file, BootloaderKind kind, const DfuSeLayout& layout, bool listingKnown)
{
    // The identity is taken before the read: a change during the read shows at the next look.
    checkedFile = identityOf (file);
    const auto image = checkFirmwareImage (file, bootloaderVendorId, bootloaderProductId, kind, layout);
    checked = true;
    checkedFor = kind;
    checkedWithListing = listingKnown;
    passed = image.isFine();
    problem = passed ? String() : describeImageProblem (image, file);
}

bool ImageWatch::isReadyFor (BootloaderKind kind, bool listingKnown) const
{
    // A DfuSe bootloader's image counts only once checked with what the listing said.
    return passed && checkedFor == kind && (kind != BootloaderKind::dfuse || (listingKnown && checkedWithListing));
}

String ImageWatch::describeImageProblem (const FirmwareImageCheck& image, const File& file) const
{
    // The folders are looked in in order: the first that holds a file decides, and the line
    // says which file that is, so that a good one further on is not taken for the fault.
    if (image.result == FirmwareImageCheck::Result::missing)
        return describeMissingImage (firmwareFolders());
    return describeRefusedImage (image, file, file.getParentDirectory() == updaterFolder);
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

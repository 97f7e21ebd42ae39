/*
 * Sets up a directory with a dfu-util wrapper, a firmware image and a folder for the simulated
 * device, and later compares the device's flash with the image written. The expected contents are
 * kept in memory: a plain image in one block, a DfuSe image as a list of elements. Whether that
 * list is empty decides how the flash is compared, so each image writer clears it first.
 */
#include "SimulatedBootloader.h"
#include "FirmwareFiles.h"
#include "TemporaryFolder.h"

#include "workflow/Constants.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
File wrapperOf (const String& dfuUtilVersion)
{
    if (dfuUtilVersion == "0.9")
        return File (ZEL_SIMULATED_DFU_UTIL_0_9);
    if (dfuUtilVersion == "0.10")
        return File (ZEL_SIMULATED_DFU_UTIL_0_10);
    // Any other version stops a debug build here and otherwise gets the 0.11 wrapper.
    jassert (dfuUtilVersion == "0.11");
    return File (ZEL_SIMULATED_DFU_UTIL);
}
} // namespace

SimulatedBootloader::SimulatedBootloader (const String& dfuUtilVersion)
{
    directory = createTemporaryFolder ("updater with bootloader");
    deviceDirectory().createDirectory();

    const auto tool = directory.getChildFile ("dfu-util");
    wrapperOf (dfuUtilVersion).copyFileTo (tool);
    tool.setExecutePermission (true);
    writeImage (20000);
}

SimulatedBootloader::~SimulatedBootloader()
{
    directory.deleteRecursively();
}

// Lines are appended, so a key set twice stays in the file twice, in the order of the calls.
void SimulatedBootloader::set (const String& key, const String& value)
{
    deviceDirectory().getChildFile ("sim.conf").appendText (key + "=" + value + "\n", false, false, "\n");
}

void SimulatedBootloader::writeImage (int bytes)
{
    elements.clear();
    // The size is also the seed, so images of equal size have equal bytes.
    firmware = randomFirmware (bytes, bytes);
    const auto image = withDfuSuffix (firmware, bootloaderVendorId, bootloaderProductId);
    directory.getChildFile ("ZEL_Main.dfu").replaceWithData (image.getData(), image.getSize());
}

void SimulatedBootloader::becomeDfuSe (const std::vector<std::pair<uint32, int>>& layout)
{
    set ("dfuse", "1");

    elements.clear();
    std::vector<DfuSeElement> parts;
    for (const auto& [address, size] : layout)
    {
        // Address plus size as the seed gives the two default elements different bytes, so data
        // written to the wrong one's place shows up.
        elements.emplace_back (address, randomFirmware (size, (int64) address + size));
        parts.push_back ({ address, elements.back().second });
    }

    const auto id = String::toHexString (bootloaderVendorId).paddedLeft ('0', 4) + ":" + String::toHexString (bootloaderProductId).paddedLeft ('0', 4);
    const bool written = writeDfuSeFile (directory.getChildFile ("ZEL_Main.dfu"), parts, id);
    jassert (written);
    ignoreUnused (written);
}

// A plain image must match the whole flash, length included; for a DfuSe image only the elements'
// own ranges count. Without a flash file the answer is false.
bool SimulatedBootloader::flashHoldsImage() const
{
    MemoryBlock flash;
    if (! deviceDirectory().getChildFile ("flash.bin").loadFileAsData (flash))
        return false;

    if (elements.empty())
        return flash == firmware;

    // A DfuSe device keeps its memory as one flat image from its base address on.
    constexpr uint32 baseAddress = 0x08000000;
    for (const auto& [address, data] : elements)
    {
        // The default element at 0x08020000 lies at offset 131072, so with its 3000 bytes the
        // flash must hold at least 134072; the size test comes first to keep memcmp inside the
        // block.
        const auto offset = (size_t) (address - baseAddress);
        if (offset + data.getSize() > flash.getSize() || memcmp (flash.begin() + offset, data.getData(), data.getSize()) != 0)
            return false;
    }
    return true;
}

// Gives 0 while the count file doesn't exist.
int SimulatedBootloader::runs() const
{
    return deviceDirectory().getChildFile ("runs").loadFileAsString().trim().getIntValue();
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

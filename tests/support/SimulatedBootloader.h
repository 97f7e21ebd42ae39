// A directory standing for the updater's own, holding the dfu-util wrapper that runs a
// real dfu-util (Debian's, or 0.9 or 0.10 built from their sources) on the simulated
// bootloader, and a firmware image.
#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
using namespace juce;

class SimulatedBootloader
{
public:
    /** dfuUtilVersion: "0.11" (Debian's), "0.9" or "0.10". */
    explicit SimulatedBootloader (const String& dfuUtilVersion = "0.11");
    ~SimulatedBootloader();

    File getDirectory() const { return directory; }
    File deviceDirectory() const { return directory.getChildFile ("simulated-device"); }

    /** One setting of the simulated device (see simulated_libusb.c). */
    void set (const String& key, const String& value);

    /** Writes a firmware image of random bytes beside the tool, with its DFU suffix. */
    void writeImage (int bytes);

    /** Makes the device a DfuSe bootloader (its default memory layout starts at 0x08000000)
        and writes a DfuSe image beside the tool, one element per entry: address and size. */
    void becomeDfuSe (const std::vector<std::pair<uint32, int>>& elements = { { 0x08000000, 5000 }, { 0x08020000, 3000 } });
    void removeImage() { directory.getChildFile ("ZEL_Main.dfu").deleteFile(); }
    void removeTool() { directory.getChildFile ("dfu-util").deleteFile(); }

    bool flashHoldsImage() const;

    /** How many times dfu-util has run on the device. */
    int runs() const;

private:
    File directory;
    MemoryBlock firmware; // what a plain device's flash holds after a good write
    std::vector<std::pair<uint32, MemoryBlock>> elements; // the DfuSe image's, when it is one
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

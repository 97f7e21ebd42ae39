// A directory standing for the updater's own, holding the dfu-util wrapper that runs
// Debian's real dfu-util on the simulated bootloader, and a firmware image.
#pragma once

#include <juce_core/juce_core.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
using namespace juce;

class SimulatedBootloader
{
public:
    SimulatedBootloader();
    ~SimulatedBootloader();

    File getDirectory() const { return directory; }
    File deviceDirectory() const { return directory.getChildFile ("simulated-device"); }

    /** One setting of the simulated device (see simulated_libusb.c). */
    void set (const String& key, const String& value);

    /** Writes a firmware image of random bytes beside the tool. */
    void writeImage (int bytes);
    void removeImage() { directory.getChildFile ("ZEL_Main.dfu").deleteFile(); }
    void removeTool() { directory.getChildFile ("dfu-util").deleteFile(); }

    bool flashHoldsImage() const;

    /** How many times dfu-util has run on the device. */
    int runs() const;

private:
    File directory;
    MemoryBlock image;
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

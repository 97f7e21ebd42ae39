#include "SimulatedBootloader.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
SimulatedBootloader::SimulatedBootloader()
{
    directory = File::getSpecialLocation (File::tempDirectory)
                    .getChildFile ("zel-tests")
                    .getNonexistentChildFile ("updater with bootloader", "", true);
    deviceDirectory().createDirectory();

    const auto tool = directory.getChildFile ("dfu-util");
    File (ZEL_SIMULATED_DFU_UTIL).copyFileTo (tool);
    tool.setExecutePermission (true);
    writeImage (20000);
}

SimulatedBootloader::~SimulatedBootloader()
{
    directory.deleteRecursively();
}

void SimulatedBootloader::set (const String& key, const String& value)
{
    deviceDirectory().getChildFile ("sim.conf").appendText (key + "=" + value + "\n", false, false, "\n");
}

void SimulatedBootloader::writeImage (int bytes)
{
    image.setSize ((size_t) bytes);
    Random random (bytes);
    for (int i = 0; i < bytes; ++i)
        image[i] = (char) random.nextInt (256);

    directory.getChildFile ("ZEL_Main.dfu").replaceWithData (image.getData(), image.getSize());
}

bool SimulatedBootloader::flashHoldsImage() const
{
    MemoryBlock flash;
    return deviceDirectory().getChildFile ("flash.bin").loadFileAsData (flash) && flash == image;
}

int SimulatedBootloader::runs() const
{
    return deviceDirectory().getChildFile ("runs").loadFileAsString().trim().getIntValue();
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

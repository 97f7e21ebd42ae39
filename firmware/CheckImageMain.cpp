// zel-check-image FILE: the updater's own image check, run on a file before it goes into a
// release (scripts/package.sh --firmware). Checks against this build's bootloader id, for
// either kind of bootloader. Prints the updater's line and exits 1 when it refuses the file.
#include "firmware/FirmwareImage.h"

#include <BuildSettings.h>

#include <iostream>

int main (int argc, char* argv[])
{
    using namespace QZ::Hardware::ZELSynthFirmwareUpdater;

    if (argc != 2)
    {
        std::cerr << "usage: zel-check-image FILE\n";
        return 2;
    }

    const auto file = File::getCurrentWorkingDirectory().getChildFile (String::fromUTF8 (argv[1]));
    const auto check = checkFirmwareImage (file, ZEL_BOOTLOADER_VENDOR_ID, ZEL_BOOTLOADER_PRODUCT_ID, BootloaderKind::unknown);

    if (! check.isFine())
    {
        std::cerr << argv[1] << ": " << check.describe().replace ("ZEL_Main.dfu", file.getFileName()) << "\n";
        return 1;
    }

    std::cout << argv[1] << ": " << (check.isDfuSeFile ? "DfuSe file" : "plain DFU image") << " with "
              << check.firmwareBytes << " bytes of firmware for " << ZEL_BOOTLOADER_VENDOR_HEX ":" ZEL_BOOTLOADER_PRODUCT_HEX "\n";
    return 0;
}

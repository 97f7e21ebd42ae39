// zel-check-image [--layout LAYOUT] FILE: the updater's own image check, run on a file before
// it goes into a release (scripts/package.sh --firmware). Checks against this build's
// bootloader id, for either kind of bootloader; with a DfuSe bootloader's layout (its interface
// name, "@Internal Flash/0x08000000/04*016Kg,..."), also every element's place in its memory
// and dfu-util's order of erases, as the updater checks them once the bootloader has named its
// pages. Prints the updater's line and exits 1 when it refuses the file.
#include "firmware/FirmwareImage.h"

#include <BuildSettings.h>

#include <iostream>

int main (int argc, char* argv[])
{
    using namespace QZ::Hardware::ZELSynthFirmwareUpdater;

    DfuSeLayout layout;
    int at = 1;

    if (argc == 4 && String (argv[1]) == "--layout")
    {
        layout = DfuSeLayout::fromInterfaceName (String::fromUTF8 (argv[2]));
        if (! layout.isKnown())
        {
            std::cerr << "zel-check-image: the layout \"" << argv[2] << "\" cannot be read\n";
            return 2;
        }
        at = 3;
    }
    else if (argc != 2)
    {
        std::cerr << "usage: zel-check-image [--layout LAYOUT] FILE\n";
        return 2;
    }

    const auto file = File::getCurrentWorkingDirectory().getChildFile (String::fromUTF8 (argv[at]));
    const auto kind = layout.isKnown() ? BootloaderKind::dfuse : BootloaderKind::unknown;
    const auto check = checkFirmwareImage (file, ZEL_BOOTLOADER_VENDOR_ID, ZEL_BOOTLOADER_PRODUCT_ID, kind, layout);

    if (! check.isFine())
    {
        std::cerr << argv[at] << ": " << check.describe().replace ("ZEL_Main.dfu", file.getFileName()) << "\n";
        return 1;
    }

    std::cout << argv[at] << ": " << (check.isDfuSeFile ? "DfuSe file" : "plain DFU image") << " with "
              << check.firmwareBytes << " bytes of firmware for " << ZEL_BOOTLOADER_VENDOR_HEX ":" ZEL_BOOTLOADER_PRODUCT_HEX
              << (layout.isKnown() ? ", every element in its place in the given memory" : "") << "\n";
    return 0;
}

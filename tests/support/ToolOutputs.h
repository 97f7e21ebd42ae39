// Outputs of Debian's dfu-util 0.11 as the tests replay them.
#pragma once

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
/** A good download into a manifestation-tolerant device, with the final reset. */
inline constexpr const char* goodDownloadOutput =
    "Opening DFU capable USB device...\n"
    "Device ID 1209:0001\n"
    "Copying data from PC to DFU device\n"
    "Download\t[=========================] 100%        16384 bytes\n"
    "Download done.\n"
    "Sent a total of 16384 bytes\n"
    "DFU state(2) = dfuIDLE, status(0) = No error condition is present\n"
    "Done!\n"
    "dfu-util: can't detach\n"
    "Resetting USB to switch back to Run-Time mode\n";
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

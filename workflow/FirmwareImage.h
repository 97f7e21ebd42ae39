// Checks the firmware image before anything is written: dfu-util writes a file whose DFU
// suffix is damaged as a whole (suffix included), and one whose suffix names another device.
#pragma once

#include <juce_core/juce_core.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

struct FirmwareImageCheck
{
    enum class Result
    {
        fine, // readable; a suffix, if any, is intact and names this device or any device
        missing,
        unreadable,
        damaged,    // a DFU suffix whose CRC does not match the file
        otherDevice // a DFU suffix naming another vendor:product
    };

    Result result = Result::fine;
    bool hasSuffix = false;
    uint16 vendor = 0xffff, product = 0xffff;

    bool isFine() const noexcept { return result == Result::fine; }

    /** One short line for the user, empty when the image is fine. */
    String describe() const;
};

/** Reads the image and checks its DFU suffix (the last 16 bytes, when they carry the "UFD"
    signature) against the bootloader's vendor and product; 0xFFFF in the suffix means any. */
FirmwareImageCheck checkFirmwareImage (const File& image, uint16 vendor, uint16 product);

/** The CRC a DFU suffix carries: the reflected CRC-32 of all bytes but the last four,
    without the final inversion. */
uint32 dfuSuffixCrc (const void* data, size_t size);
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

// Firmware images for the tests: plain images with a DFU suffix, and DfuSe files made by
// the simulator's own image maker (an implementation independent of the updater's check).
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
using namespace juce;

/** `bytes` random bytes, the same for the same seed. */
MemoryBlock randomFirmware (int bytes, int64 seed);

/** The firmware followed by a DFU suffix for vendor:product, bcdDFU 0x0100 unless given. */
MemoryBlock withDfuSuffix (const MemoryBlock& firmware, uint16 vendor, uint16 product, uint16 bcdDfu = 0x0100);

struct DfuSeElement
{
    uint32 address;
    MemoryBlock data;
};

/** A DfuSe file with one target for alternate setting `alternateSetting`; true when written. */
bool writeDfuSeFile (const File& file, const std::vector<DfuSeElement>& elements, const String& vendorProduct = "1209:0001",
                     int alternateSetting = 0);
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

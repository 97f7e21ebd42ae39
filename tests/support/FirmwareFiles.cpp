/*
 * Makes the firmware images that tests flash or check. Plain images are random bytes with a
 * 16-byte DFU suffix assembled here field by field, while DfuSe files come from a separate program
 * that reads each element from a temporary file beside the output.
 */
#include "FirmwareFiles.h"

#include "firmware/FirmwareImage.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
MemoryBlock randomFirmware (int bytes, int64 seed)
{
    MemoryBlock data ((size_t) bytes);
    Random random (seed);
    for (int i = 0; i < bytes; ++i)
        data[i] = (char) random.nextInt (256);
    return data;
}

// JUCE's writeShort and writeInt are little-endian, as the suffix needs, and the product goes
// before the vendor.
MemoryBlock withDfuSuffix (const MemoryBlock& firmware, uint16 vendor, uint16 product, uint16 bcdDfu)
{
    MemoryOutputStream out;
    out.write (firmware.getData(), firmware.getSize());
    out.writeShort ((short) 0xffff); // bcdDevice: any
    out.writeShort ((short) product);
    out.writeShort ((short) vendor);
    out.writeShort ((short) bcdDfu);
    out.write ("UFD", 3);
    out.writeByte (16);
    // The checksum covers all that precedes it, suffix fields included: for 256 firmware bytes it
    // runs over 268, and the result has 272.
    out.writeInt ((int) dfuSuffixCrc (out.getData(), out.getDataSize()));
    return out.getMemoryBlock();
}

bool writeDfuSeFile (const File& file, const std::vector<DfuSeElement>& elements, const String& vendorProduct, int alternateSetting)
{
    StringArray arguments { ZEL_MAKE_DFUSE_IMAGE, file.getFullPathName(),
                            "--vid", vendorProduct.upToFirstOccurrenceOf (":", false, false),
                            "--pid", vendorProduct.fromFirstOccurrenceOf (":", false, false),
                            "--alt", String (alternateSetting) };

    for (size_t i = 0; i < elements.size(); ++i)
    {
        const auto part = file.getSiblingFile (file.getFileName() + ".element" + String ((int) i));
        part.replaceWithData (elements[i].data.getData(), elements[i].data.getSize());
        part.create(); // an element of no bytes still needs its (empty) file
        arguments.add ("--element");
        arguments.add ("0x" + String::toHexString ((int) elements[i].address) + ":" + part.getFullPathName());
    }

    ChildProcess maker;
    // Reading the output to its end comes first because it waits for the program to finish with
    // it; the exit code means nothing while the program runs.
    const bool written = maker.start (arguments) && (maker.readAllProcessOutput(), maker.getExitCode() == 0);

    for (size_t i = 0; i < elements.size(); ++i)
        file.getSiblingFile (file.getFileName() + ".element" + String ((int) i)).deleteFile();

    return written;
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

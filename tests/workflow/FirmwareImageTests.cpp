// The image check before a download, on images whose suffix Debian's dfu-suffix wrote.
#include "support/FakeTool.h"
#include "support/JucePrinters.h"
#include "workflow/FirmwareImage.h"

#include <gtest/gtest.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
using Result = FirmwareImageCheck::Result;

class FirmwareImageFiles : public ::testing::Test
{
protected:
    // Without a vendor the file stays bare. EXPECT is used here because gtest's ASSERT macros need
    // a function that returns void.
    File image (const String& name, const String& vendor = {}, const String& product = {})
    {
        auto file = directory.getDirectory().getChildFile (name);
        MemoryBlock data (3000);
        // A fixed pattern, so each run checks the same bytes; it repeats every 256 bytes.
        for (size_t i = 0; i < data.getSize(); ++i)
            data[i] = (char) (i * 7);
        file.replaceWithData (data.getData(), data.getSize());

        if (vendor.isNotEmpty())
        {
            ChildProcess suffix;
            EXPECT_TRUE (suffix.start (StringArray { "dfu-suffix", "-v", vendor, "-p", product, "-a", file.getFullPathName() }));
            // Reads until the tool closes its output, so that the exit code is asked for after its
            // work, not during it.
            suffix.readAllProcessOutput();
            EXPECT_EQ (suffix.getExitCode(), 0u);
        }
        return file;
    }

    // gtest builds a new fixture for each test, so one test's images are not carried over in this
    // member.
    FakeToolDirectory directory { "images" };
};

TEST_F (FirmwareImageFiles, AcceptsAnIntactSuffixForThisDeviceOrAnyAndNoSuffix)
{
    // ffff in both ids stands for any device, so the second image must pass for 1209:0001 too.
    for (auto [file, hasSuffix] : { std::pair { image ("ours.dfu", "1209", "0001"), true },
                                    { image ("any.dfu", "ffff", "ffff"), true },
                                    { image ("plain.bin"), false } })
    {
        const auto check = checkFirmwareImage (file, 0x1209, 0x0001);
        EXPECT_TRUE (check.isFine()) << file.getFileName();
        EXPECT_EQ (check.hasSuffix, hasSuffix) << file.getFileName();
        EXPECT_TRUE (check.describe().isEmpty());
    }
}

TEST_F (FirmwareImageFiles, RefusesAnotherDevicesImage)
{
    const auto check = checkFirmwareImage (image ("other.dfu", "0483", "df11"), 0x1209, 0x0001);
    EXPECT_EQ (check.result, Result::otherDevice);
    EXPECT_TRUE (check.describe().contains ("0483:df11"));

    // The vendor matches here and only the product differs, so a check of the vendor alone would
    // fail this.
    EXPECT_EQ (checkFirmwareImage (image ("other-product.dfu", "1209", "0002"), 0x1209, 0x0001).result, Result::otherDevice);
}

TEST_F (FirmwareImageFiles, RefusesADamagedImage)
{
    const auto file = image ("damaged.dfu", "1209", "0001");
    MemoryBlock data;
    file.loadFileAsData (data);
    // Byte 100 goes from 0xBC (700 mod 256) to 0xBD. The suffix and its ids stay intact, so only
    // the checksum can tell.
    data[100] = (char) (data[100] ^ 0x01); // one flipped bit in the firmware
    file.replaceWithData (data.getData(), data.getSize());

    EXPECT_EQ (checkFirmwareImage (file, 0x1209, 0x0001).result, Result::damaged);
}

TEST_F (FirmwareImageFiles, RefusesAMissingImage)
{
    EXPECT_EQ (checkFirmwareImage (directory.file ("nothing.dfu"), 0x1209, 0x0001).result, Result::missing);
}

TEST (DfuSuffixCrc, IsTheReflectedCrc32WithoutTheFinalInversion)
{
    const char* text = "123456789";
    // 0xCBF43926 is the standard CRC-32 check value for these nine digits; the XOR undoes its
    // final inversion, giving 0x340BC6D9.
    EXPECT_EQ (dfuSuffixCrc (text, 9), 0xCBF43926u ^ 0xFFFFFFFFu);
}
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

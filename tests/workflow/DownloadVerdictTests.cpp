// The verdict on a download run, from outputs and exit codes of Debian's dfu-util 0.11.
#include "support/JucePrinters.h"
#include "workflow/DownloadVerdict.h"

#include <gtest/gtest.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
// Opening shared by the runs that reach the device. It already holds "status(0) = No error
// condition is present", so that phrase alone can't prove success: KilledAfterTheLastBlock
// contains it and still expects false.
const String header = "dfu-util 0.11\n\nOpening DFU capable USB device...\nDevice ID 1209:0001\n"
                      "Determining device status...\nDFU state(2) = dfuIDLE, status(0) = No error condition is present\n"
                      "Copying data from PC to DFU device\n";
// The bar redraws itself with \r, so its three states share one \n-terminated line. "Download
// done." only says that the blocks were sent; failed cases contain it too.
const String progress = "Download\t[                         ]   0%            0 bytes"
                        "\rDownload\t[============             ]  48%        10240 bytes"
                        "\rDownload\t[=========================] 100%        20000 bytes\nDownload done.\n";
// The status that follows the total is what tells a good write from a bad one:
// VerificationFailedExit0 also ends in "Done!" with exit code 0, but reports dfuERROR here.
const String manifested = "Sent a total of 20000 bytes\nDFU state(2) = dfuIDLE, status(0) = No error condition is present\nDone!\n";
// Part of good runs as well, so "can't detach" must not count as a failure.
const String reset = "dfu-util: can't detach\nResetting USB to switch back to Run-Time mode\n";

struct VerdictCase
{
    // Also the suffix of the generated test's name, so it must be unique and use only letters,
    // digits and underscores.
    const char* name;
    String output;
    uint32 exitCode;
    bool complete;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VerdictCase; failures then show the case's name instead of raw bytes.
void PrintTo (const VerdictCase& c, std::ostream* os) { *os << c.name; }

class DownloadVerdict : public ::testing::TestWithParam<VerdictCase>
{};

TEST_P (DownloadVerdict, CompleteOnlyWhenTheWholeImageWasWrittenAndManifested)
{
    EXPECT_EQ (downloadWasComplete (GetParam().output, GetParam().exitCode), GetParam().complete);
}

// Exit codes count only together with the output. 74 passes when the text reports an error
// resetting after the download, yet fails after a lost device; 251 passes after a full good
// output, while 1 fails with the very same text.
INSTANTIATE_TEST_SUITE_P (
    Verdicts,
    DownloadVerdict,
    ::testing::Values (
        VerdictCase { "GoodExit0", header + progress + manifested + reset, 0, true },
        VerdictCase { "GoodDeviceGoneAtResetExit251", header + progress + manifested + reset, 251, true },
        VerdictCase { "GoodResetErrorExit74", header + progress + manifested + reset + "dfu-util: error resetting after download: LIBUSB_ERROR_NO_DEVICE\n", 74, true },
        VerdictCase { "ManifestWaitReset", header + progress + "Sent a total of 20000 bytes\nDFU state(8) = dfuMANIFEST-WAIT-RESET, status(0) = No error condition is present\nResetting USB to switch back to runtime mode\nDone!\n" + reset, 0, true },
        VerdictCase { "ProgressWithWindowsLineEnds", (header + progress + manifested + reset).replace ("\n", "\r\n"), 0, true },
        VerdictCase { "VerificationFailedExit0", header + progress + "Sent a total of 20000 bytes\nDFU state(10) = dfuERROR, status(7) = Programmed memory failed verification\nDone!\n" + reset, 0, false },
        VerdictCase { "WriteErrorAtABlock", header + "Download\t[===    ]  14%         3072 bytes failed!\nDFU state(10) = dfuERROR, status(3) = Device is unable to write memory\n", 74, false },
        VerdictCase { "DeviceLostMidWrite", header + "Download\t[====   ]  19%         4096 bytes\ndfu-util: Error during download (LIBUSB_ERROR_NO_DEVICE)\n", 74, false },
        VerdictCase { "KilledAfterTheLastBlock", header + progress + "Sent a total of 20000 bytes\n", 137, false },
        VerdictCase { "NoDeviceExit74", "dfu-util: No DFU capable USB device available\n", 74, false },
        VerdictCase { "ImageMissing", "dfu-util: Could not open file /x/ZEL_Main.dfu for reading: No such file or directory\n", 66, false },
        VerdictCase { "Exit0WithoutAnyOutput", "", 0, false },
        VerdictCase { "GoodOutputOtherFailureExit74", header + progress + manifested, 74, false },
        VerdictCase { "GoodOutputUnknownExit", header + progress + manifested + reset, 1, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

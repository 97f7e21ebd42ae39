// The verdict on a download run: outputs of Debian's dfu-util 0.11 on plain DFU and DfuSe
// devices, with exit statuses as POSIX and Windows report them.
#include "support/JucePrinters.h"
#include "support/ToolOutputs.h"
#include "tool/DownloadVerdict.h"

#include <gtest/gtest.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
const String plainGood = PlainDfu::header + PlainDfu::progress + PlainDfu::manifested + PlainDfu::reset;
const String dfuseGood = DfuSe::header + DfuSe::element1 + DfuSe::element2 + DfuSe::parsed + DfuSe::reset;
constexpr uint32 windowsResetNotFound = 0xfffffffbu; // main() returning -5, as a 32-bit exit code

/** A dfu-util built without err.h prints its messages without the program's name. */
String withoutPrefix (const String& output) { return output.replace ("dfu-util: ", ""); }

struct VerdictCase
{
    const char* name;
    String output;
    uint32 exitCode;
    bool complete;
};

void PrintTo (const VerdictCase& c, std::ostream* os) { *os << c.name; }

class DownloadVerdict : public ::testing::TestWithParam<VerdictCase>
{};

TEST_P (DownloadVerdict, CompleteOnlyWhenTheWholeImageWasWritten)
{
    const auto& c = GetParam();
    EXPECT_EQ (downloadWasComplete (c.output, c.exitCode), c.complete);

    // The same run from a build whose messages carry no prefix, and with Windows line ends.
    EXPECT_EQ (downloadWasComplete (withoutPrefix (c.output), c.exitCode), c.complete) << "without the prefix";
    EXPECT_EQ (downloadWasComplete (c.output.replace ("\n", "\r\n"), c.exitCode), c.complete) << "with CR LF";
}

INSTANTIATE_TEST_SUITE_P (
    PlainDfu,
    DownloadVerdict,
    ::testing::Values (
        VerdictCase { "GoodExit0", plainGood, 0, true },
        VerdictCase { "GoodDeviceGoneAtResetPosix251", plainGood, 251, true },
        VerdictCase { "GoodDeviceGoneAtResetWindows", plainGood, windowsResetNotFound, true },
        VerdictCase { "GoodResetErrorExit74", plainGood + "dfu-util: error resetting after download: LIBUSB_ERROR_NO_DEVICE\n", 74, true },
        VerdictCase { "ManifestWaitReset",
                      PlainDfu::header + PlainDfu::progress
                          + "Sent a total of 20000 bytes\nDFU state(8) = dfuMANIFEST-WAIT-RESET, status(0) = No error condition is present\n"
                            "Resetting USB to switch back to runtime mode\nDone!\n" + PlainDfu::reset,
                      0, true },
        VerdictCase { "VerificationFailedExit0",
                      PlainDfu::header + PlainDfu::progress + "Sent a total of 20000 bytes\nDFU state(10) = dfuERROR, status(7) = Programmed memory failed verification\nDone!\n" + PlainDfu::reset,
                      0, false },
        VerdictCase { "StillWaitingForDataAfterTheLastBlock",
                      PlainDfu::header + PlainDfu::progress + "Sent a total of 20000 bytes\nDFU state(5) = dfuDNLOAD-IDLE, status(0) = No error condition is present\nDone!\n" + PlainDfu::reset,
                      0, false },
        VerdictCase { "DownloadDoneWithoutDoneExit0", PlainDfu::header + PlainDfu::progress + PlainDfu::reset, 0, false },
        VerdictCase { "EmptyImageSentNothing",
                      PlainDfu::header + "Download\t[                         ]   0%            0 bytes\nSent a total of 0 bytes\n"
                                         "DFU state(2) = dfuIDLE, status(0) = No error condition is present\nDone!\n" + PlainDfu::reset,
                      0, false },
        VerdictCase { "WriteErrorAtABlock", PlainDfu::header + "Download\t[===    ]  14%         3072 bytes failed!\nDFU state(10) = dfuERROR, status(3) = Device is unable to write memory\n", 74, false },
        VerdictCase { "DeviceLostMidWrite", PlainDfu::header + "Download\t[====   ]  19%         4096 bytesdfu-util: Error during download (LIBUSB_ERROR_NO_DEVICE)\n", 74, false },
        VerdictCase { "KilledAfterTheLastBlock", PlainDfu::header + PlainDfu::progress + "Sent a total of 20000 bytes\n", 137, false },
        VerdictCase { "NoDeviceExit74", "dfu-util: No DFU capable USB device available\n", 74, false },
        VerdictCase { "ImageMissing", "dfu-util: Could not open file /x/ZEL_Main.dfu for reading: No such file or directory\n", 66, false },
        VerdictCase { "Exit0WithoutAnyOutput", "", 0, false },
        VerdictCase { "GoodOutputOtherFailureExit74", plainGood, 74, false },
        VerdictCase { "GoodOutputUnknownExit", plainGood, 1, false },
        VerdictCase { "GoodOutputWindowsOtherNegativeExit", plainGood, 0xfffffffcu, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

INSTANTIATE_TEST_SUITE_P (
    DfuSe,
    DownloadVerdict,
    ::testing::Values (
        VerdictCase { "GoodExit0", dfuseGood, 0, true },
        VerdictCase { "GoodDeviceGoneAtResetPosix251", dfuseGood, 251, true },
        VerdictCase { "GoodDeviceGoneAtResetWindows", dfuseGood, windowsResetNotFound, true },
        VerdictCase { "GoodResetErrorExit74", dfuseGood + "dfu-util: error resetting after download: LIBUSB_ERROR_NO_DEVICE\n", 74, true },
        VerdictCase { "WithoutVerboseOutputWritesAreUnproven",
                      DfuSe::header + "Parsing element 1, address = 0x08000000, size = 2048\nErase    done.\nDownload done.\n"
                                      "Parsing element 2, address = 0x08020000, size = 2048\nErase    done.\nDownload done.\n" + DfuSe::parsed + DfuSe::reset,
                      0, false },
        VerdictCase { "ElementsForAMemoryTheDeviceLacks",
                      DfuSe::header.replace ("alternate setting 0", "alternate setting 1") + "dfu-util: No alternate setting 1 (skipping elements)\n"
                          + "Parsing element 1, address = 0x08000000, size = 2048\nParsing element 2, address = 0x08020000, size = 2048\n" + DfuSe::parsed + DfuSe::reset,
                      0, false },
        VerdictCase { "NoElements", DfuSe::header.replace ("(2 elements, total size = 4112)", "(0 elements, total size = 0)") + DfuSe::parsed + DfuSe::reset, 0, false },
        VerdictCase { "FewerElementsThanAnnounced", DfuSe::header + DfuSe::element1 + DfuSe::parsed + DfuSe::reset, 0, false },
        VerdictCase { "AnElementOnlyPartlySent", DfuSe::header + DfuSe::element1 + DfuSe::element2.upToLastOccurrenceOf (" Download from", false, false) + DfuSe::parsed + DfuSe::reset, 0, false },
        VerdictCase { "BytesLeftOver", DfuSe::header + DfuSe::element1 + DfuSe::element2 + "dfu-util: 16 bytes leftover\n" + DfuSe::parsed + DfuSe::reset, 0, false },
        VerdictCase { "WriteErrorAtAChunk", DfuSe::header + DfuSe::element1 + " failed!\nDFU state(10) = dfuERROR, status(3) = Device is unable to write memory\ndfu-util: Failed to write whole chunk: -1 of 1024 bytes\n", 74, false },
        VerdictCase { "EraseError", DfuSe::header + "Parsing element 1, address = 0x08000000, size = 2048\nErasing page size 16384 at address 0x08000000, page starting at 0x08000000\ndfu-util: ERASE_PAGE not correctly executed\n", 74, false },
        VerdictCase { "AddressOutsideTheMemory", DfuSe::header + "Parsing element 1, address = 0x09000000, size = 2048\ndfu-util: Last page at 0x090007ff is not writeable\n", 64, false },
        VerdictCase { "RawImageRefused", "DfuSe interface name: \"Internal Flash  \"\ndfu-util: Only DfuSe file version 1.1a is supported\ndfu-util: (for raw binary download, use the --dfuse-address option)\n", 64, false },
        VerdictCase { "DeviceLostMidWrite", DfuSe::header + DfuSe::element1 + "dfu-util: Error during download get_status\n", 74, false },
        VerdictCase { "GoodOutputUnknownExit", dfuseGood, 70, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

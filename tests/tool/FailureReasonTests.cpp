// The reason line after a failed update, for each way an update fails, in the words of
// the user's platform.
#include "support/JucePrinters.h"
#include "support/ToolOutputs.h"
#include "tool/FailureReason.h"

#include <gtest/gtest.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
struct ReasonCase
{
    const char* name;
    FailureFacts facts;
    const char* expectedPart;
    const char* absentPart = nullptr;
};

void PrintTo (const ReasonCase& c, std::ostream* os) { *os << c.name; }

class FailureReason : public ::testing::TestWithParam<ReasonCase>
{};

TEST_P (FailureReason, NamesTheLikelyCause)
{
    const auto reason = failureReason (GetParam().facts);
    EXPECT_TRUE (reason.contains (GetParam().expectedPart)) << reason;
    if (GetParam().absentPart != nullptr)
    {
        EXPECT_FALSE (reason.contains (GetParam().absentPart)) << reason;
    }
    EXPECT_LE (reason.length(), 72) << reason;
}

FailureFacts withDownload (const String& output, UserPlatform platform = UserPlatform::Linux)
{
    FailureFacts facts;
    facts.downloadOutput = output;
    facts.platform = platform;
    return facts;
}

FailureFacts neverAppeared (const String& probeOutput, UserPlatform platform = UserPlatform::Linux)
{
    FailureFacts facts;
    facts.bootloaderNeverAppeared = true;
    facts.probeOutput = probeOutput;
    facts.platform = platform;
    return facts;
}

const String accessRefused = "dfu-util: Cannot open DFU device 1209:0001 found on devnum 5 (LIBUSB_ERROR_ACCESS)\n";
const String noDriver = "dfu-util: Cannot open DFU device 1209:0001 found on devnum 5 (LIBUSB_ERROR_NOT_SUPPORTED)\n";

INSTANTIATE_TEST_SUITE_P (
    Reasons,
    FailureReason,
    ::testing::Values (
        ReasonCase { "ToolMissing", [] { FailureFacts f; f.toolMissing = true; return f; }(), "dfu-util is missing" },
        ReasonCase { "ImageRefused", [] { FailureFacts f; f.imageProblem = "ZEL_Main.dfu is damaged"; return f; }(), "damaged" },
        ReasonCase { "NeverRestarted", neverAppeared ("dfu-util: No DFU capable USB device available\n"), "No bootloader seen" },
        ReasonCase { "NoPermissionOnLinux", neverAppeared (accessRefused), "udev rule", "WinUSB" },
        ReasonCase { "DeviceHeldOnWindows", neverAppeared (accessRefused, UserPlatform::Windows), "in use", "udev" },
        ReasonCase { "NoWinUsbDriverOnWindows", neverAppeared (noDriver, UserPlatform::Windows), "WinUSB" },
        ReasonCase { "NotSupportedOnLinux", neverAppeared (noDriver), "reconnect", "WinUSB" },
        // dfu-util names only the interface it could not claim; the libusb error varies.
        ReasonCase { "InterfaceNotClaimedWhileWaiting", neverAppeared ("dfu-util: Cannot claim interface - LIBUSB_ERROR_NOT_FOUND\n"), "Another program holds the bootloader" },
        ReasonCase { "InterfaceNotClaimedForTheWrite", withDownload ("dfu-util: Cannot claim interface - LIBUSB_ERROR_OTHER\n"), "Another program holds the bootloader" },
        ReasonCase { "TwoDfuDevices", neverAppeared ("dfu-util: More than one DFU capable USB device found! Try `--list'\n"), "More than one DFU device" },
        ReasonCase { "ImageUnreadableByTheTool", withDownload ("dfu-util: Could not open file x for reading: Permission denied\n"), "could not be read" },
        ReasonCase { "LostMidWrite", withDownload (PlainDfu::header + "dfu-util: Error during download (LIBUSB_ERROR_NO_DEVICE)\n"), "Connection lost" },
        ReasonCase { "DfuSeLostMidWrite", withDownload (DfuSe::header + DfuSe::element1 + "Error during download get_status\n"), "Connection lost" },
        ReasonCase { "WriteError", withDownload (PlainDfu::header + " failed!\nDFU state(10) = dfuERROR, status(3) = Device is unable to write memory\n"), "could not write" },
        ReasonCase { "VerificationFailed", withDownload (PlainDfu::header + PlainDfu::progress + "DFU state(10) = dfuERROR, status(7) = Programmed memory failed verification\nDone!\n"), "faulty" },
        ReasonCase { "DfuSeEraseFailed", withDownload (DfuSe::header + "dfu-util: ERASE_PAGE not correctly executed\n"), "could not erase" },
        ReasonCase { "DfuSeEraseWrongState", withDownload (DfuSe::header + "DFU state(10) = dfuERROR, status(4) = Memory erase function failed\nWrong state after command \"ERASE_PAGE\" download\n"), "could not erase" },
        ReasonCase { "DfuSeAddressOutsideTheMemory", withDownload (DfuSe::header + "dfu-util: Last page at 0x090007ff is not writeable\n"), "does not fit" },
        ReasonCase { "DfuSeRawImage", withDownload ("dfu-util: Only DfuSe file version 1.1a is supported\n"), "format" },
        ReasonCase { "SomethingElse", withDownload ("something unexpected\n"), "Details" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

// The reason line after a failed update, for each way an update fails, in the words of
// the user's platform.
#include "support/JucePrinters.h"
#include "support/ToolOutputs.h"
#include "support/Transcripts.h"
#include "tool/FailureReason.h"

#include <gtest/gtest.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
// Checks the single reason line built from the facts of a failed update. Two small helpers turn
// tool output into facts, one for a bootloader that never appeared and one for a download that
// failed, and rows of cases pair such facts with words the line must contain. The first suite uses
// hand-written outputs, the second crosses recorded runs of three dfu-util versions with expected
// words, and the last test compares whole lines for a device that could not be opened. Platform is
// part of the facts, because the same output leads to different advice on Linux and on Windows.
struct ReasonCase
{
    // Becomes the last part of the GoogleTest name, so it must be unique within the suite and hold
    // only letters, digits and underscores.
    const char* name;
    FailureFacts facts;
    const char* expectedPart;
    // Words that belong to another cause or another platform and must not show up. Rows that leave
    // it out get null, which skips the check.
    const char* absentPart = nullptr;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo (const ReasonCase& c, std::ostream* os) { *os << c.name; }

class FailureReason : public ::testing::TestWithParam<ReasonCase>
{};

// Matches on parts of the line, case-sensitively, so the wording around them can change without
// touching the rows. Rows that give a full sentence pin the wording itself.
TEST_P (FailureReason, NamesTheLikelyCause)
{
    const auto reason = failureReason (GetParam().facts);
    EXPECT_TRUE (reason.contains (GetParam().expectedPart)) << reason;
    if (GetParam().absentPart != nullptr)
    {
        EXPECT_FALSE (reason.contains (GetParam().absentPart)) << reason;
    }
    // The limit is inclusive and counts characters. The longest full line expected in this suite,
    // "Bootloader in use or lacks WinUSB driver: close other tools, reconnect.", has 71, so one
    // more character still passes and two more fail.
    EXPECT_LE (reason.length(), 72) << reason;
}

// Facts of a run that got as far as the download: only the download output and the platform are
// set, the rest keeps its defaults. Rows that name no platform therefore check the Linux wording.
FailureFacts withDownload (const String& output, UserPlatform platform = UserPlatform::Linux)
{
    FailureFacts facts;
    facts.downloadOutput = output;
    facts.platform = platform;
    return facts;
}

// Facts of a run that ended while waiting for the bootloader. The flag and the probe output are
// set together, and the download output stays at its default, since no download took place.
FailureFacts neverAppeared (const String& probeOutput, UserPlatform platform = UserPlatform::Linux)
{
    FailureFacts facts;
    facts.bootloaderNeverAppeared = true;
    facts.probeOutput = probeOutput;
    facts.platform = platform;
    return facts;
}

// The same refusal is used for both platforms: on Linux it must lead to the udev rule, on Windows
// to a device in use.
const String accessRefused = "dfu-util: Cannot open DFU device 1209:0001 found on devnum 5 (LIBUSB_ERROR_ACCESS)\n";
const String noDriver = "dfu-util: Cannot open DFU device 1209:0001 found on devnum 5 (LIBUSB_ERROR_NOT_SUPPORTED)\n";

// Where the text was printed matters as much as the text. "No DFU capable USB device available"
// gives "No bootloader seen" as probe output, "left the bus" as download output, and "Another
// program holds the bootloader" as probe output with bootloaderHeld set. Keep these three rows
// together when changing the order in which causes are tested. The lambdas called on the spot
// build facts that the two helpers cannot express.
INSTANTIATE_TEST_SUITE_P (
    Reasons,
    FailureReason,
    ::testing::Values (
        ReasonCase { "ToolMissing", [] { FailureFacts f; f.toolMissing = true; f.platform = UserPlatform::Linux; return f; }(), "dfu-util is missing beside the updater: install the updater again", "zip" },
        ReasonCase { "ToolMissingOnWindows", [] { FailureFacts f; f.toolMissing = true; f.platform = UserPlatform::Windows; return f; }(), "dfu-util.exe is missing beside the updater: unpack the zip again", "install" },
        ReasonCase { "ToolCannotRunOnWindows", [] { FailureFacts f; f.toolCannotRun = true; f.platform = UserPlatform::Windows; return f; }(), "dfu-util.exe beside the updater cannot run: unpack the zip again", "install" },
        ReasonCase { "ImageRefused", [] { FailureFacts f; f.imageProblem = "ZEL_Main.dfu is damaged"; return f; }(), "damaged" },
        ReasonCase { "NeverRestarted", neverAppeared ("dfu-util: No DFU capable USB device available\n"), "No bootloader seen" },
        // The download names the bootloader's id: without it on the bus nothing is written.
        ReasonCase { "BootloaderGoneBeforeTheDownload", withDownload ("dfu-util: No DFU capable USB device available\n"), "left the bus", "Connection lost" },
        ReasonCase { "NoPermissionOnLinux", neverAppeared (accessRefused), "udev rule", "WinUSB" },
        ReasonCase { "DeviceHeldOnWindows", neverAppeared (accessRefused, UserPlatform::Windows), "in use", "udev" },
        ReasonCase { "NoWinUsbDriverOnWindows", neverAppeared (noDriver, UserPlatform::Windows), "WinUSB" },
        ReasonCase { "NotSupportedOnLinux", neverAppeared (noDriver), "reconnect", "WinUSB" },
        // 0.9 and 0.10 name no cause when they cannot open the device: not read as a refusal.
        ReasonCase { "OpenFailedWithoutACauseOnLinux", neverAppeared ("dfu-util: Cannot open DFU device 1209:0001\n"), "Cannot open the bootloader: install the udev rule (README), reconnect.", "No permission" },
        ReasonCase { "OpenFailedWithoutACauseOnWindows", neverAppeared ("dfu-util: Cannot open DFU device 1209:0001\n", UserPlatform::Windows), "Bootloader in use or lacks WinUSB driver: close other tools, reconnect.", "udev" },
        ReasonCase { "DeviceNotOpenedForTheWriteOnLinux", withDownload ("Opening DFU USB Device...\ndfu-util: Cannot open device\n"), "Cannot open the bootloader: install the udev rule (README), reconnect.", "No permission" },
        ReasonCase { "DeviceNotOpenedForTheWriteOnWindows", withDownload ("Opening DFU USB Device...\ndfu-util: Cannot open device\n", UserPlatform::Windows), "Bootloader in use or lacks WinUSB driver: close other tools, reconnect.", "udev" },
        // 0.10 names the cause when the device it found fails to open in main().
        ReasonCase { "DeviceNotOpenedNamingTheRefusal", withDownload ("Opening DFU capable USB device...\ndfu-util: Cannot open device: LIBUSB_ERROR_ACCESS\n"), "No permission to open the bootloader: install the udev rule (README).", "reconnect" },
        // dfu-util names only the interface it could not claim; the libusb error varies.
        ReasonCase { "InterfaceNotClaimedWhileWaiting", neverAppeared ("dfu-util: Cannot claim interface - LIBUSB_ERROR_NOT_FOUND\n"), "Another program holds the bootloader" },
        // Held by another program on some earlier probe: the last one's silence does not make it "never seen".
        ReasonCase { "HeldThenNothingSeen", [] { auto f = neverAppeared ("dfu-util: No DFU capable USB device available\n"); f.bootloaderHeld = true; return f; }(), "Another program holds the bootloader", "No bootloader seen" },
        ReasonCase { "InterfaceNotClaimedForTheWrite", withDownload ("dfu-util: Cannot claim interface - LIBUSB_ERROR_OTHER\n"), "Another program holds the bootloader" },
        ReasonCase { "TwoDfuDevices", neverAppeared ("dfu-util: More than one DFU capable USB device found! Try `--list'\n"), "More than one DFU device" },
        ReasonCase { "ImageUnreadableByTheTool", withDownload ("dfu-util: Could not open file x for reading: Permission denied\n"), "could not be read" },
        ReasonCase { "LostMidWrite", withDownload (PlainDfu::header + "dfu-util: Error during download (LIBUSB_ERROR_NO_DEVICE)\n"), "Connection lost" },
        ReasonCase { "LostAfterTheLastBlock", withDownload (PlainDfu::header + PlainDfu::progress + "Sent a total of 20000 bytes\ndfu-util: unable to read DFU status after completion\n"), "Connection lost" },
        ReasonCase { "DfuSeLostMidWrite", withDownload (DfuSe::header + DfuSe::element1 + "Error during download get_status\n"), "Connection lost" },
        ReasonCase { "WriteError", withDownload (PlainDfu::header + " failed!\nDFU state(10) = dfuERROR, status(3) = Device is unable to write memory\n"), "could not write" },
        ReasonCase { "VerificationFailed", withDownload (PlainDfu::header + PlainDfu::progress + "DFU state(10) = dfuERROR, status(7) = Programmed memory failed verification\nDone!\n"), "faulty" },
        ReasonCase { "DfuSeEraseFailed", withDownload (DfuSe::header + "dfu-util: ERASE_PAGE not correctly executed\n"), "could not erase" },
        ReasonCase { "DfuSeEraseWrongState", withDownload (DfuSe::header + "DFU state(10) = dfuERROR, status(4) = Memory erase function failed\nWrong state after command \"ERASE_PAGE\" download\n"), "could not erase" },
        ReasonCase { "DfuSeAddressOutsideTheMemory", withDownload (DfuSe::header + "dfu-util: Last page at 0x090007ff is not writeable\n"), "does not fit" },
        ReasonCase { "DfuSeRawImage", withDownload ("dfu-util: Only DfuSe file version 1.1a is supported\n"), "format" },
        ReasonCase { "SomethingElse", withDownload ("something unexpected\n"), "Details" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
/** A real failed run of each version, and the reason line it must give. */
struct TranscriptReason
{
    // Name of the recorded run, looked up for each version. It may repeat across rows, as
    // "plain-open-access" does, as long as the platform differs.
    const char* name;
    bool probe; // the output of a probe after which the bootloader never appeared
    UserPlatform platform;
    const char* expectedPart;
};

// Prints the run's name only; the two "plain-open-access" rows look alike here and are told apart
// by the test name's suffix.
void PrintTo (const TranscriptReason& c, std::ostream* os) { *os << c.name; }

// The parameter is a pair of version and row, so each row runs once for every version: 3 versions
// by 11 rows make 33 tests.
class ReasonOnEachVersion : public ::testing::TestWithParam<std::tuple<String, TranscriptReason>>
{};

TEST_P (ReasonOnEachVersion, NamesTheCauseInTheVersionsWords)
{
    const auto& [version, c] = GetParam();
    const auto output = transcript (version, c.name);
    // Not const, because the outputs are stripped of their prefix further down and the same facts
    // are judged again.
    auto facts = c.probe ? neverAppeared (output, c.platform) : withDownload (output, c.platform);
    const auto reason = failureReason (facts);
    EXPECT_TRUE (reason.contains (c.expectedPart)) << reason;
    EXPECT_LE (reason.length(), 72) << reason;

    // Both outputs are stripped, whichever one the row filled, so the test need not ask again
    // which kind it is.
    facts.probeOutput = withoutPrefix (facts.probeOutput);
    facts.downloadOutput = withoutPrefix (facts.downloadOutput);
    // Compares with the whole first line, not just the expected part, so a prefix that tips the
    // choice towards another cause with similar words is caught.
    EXPECT_EQ (failureReason (facts), reason) << "without the prefix";
}

// A failed verification reads differently by protocol: "faulty" for the plain run, "could not
// write" for the DfuSe one. For "plain-open-access" on Linux, "udev rule" is the part shared by
// the line for a named refusal and the line without a cause, so one row serves all three versions.
INSTANTIATE_TEST_SUITE_P (
    Transcripts,
    ReasonOnEachVersion,
    ::testing::Combine (::testing::Values ("0.9", "0.10", "0.11"),
                        ::testing::Values (
                            TranscriptReason { "plain-open-access", true, UserPlatform::Linux, "udev rule" },
                            TranscriptReason { "plain-open-access", true, UserPlatform::Windows, "WinUSB" },
                            TranscriptReason { "plain-claim-busy", false, UserPlatform::Linux, "Another program holds the bootloader" },
                            TranscriptReason { "plain-write-error", false, UserPlatform::Linux, "could not write" },
                            TranscriptReason { "plain-device-lost", false, UserPlatform::Linux, "Connection lost" },
                            TranscriptReason { "plain-verify-error", false, UserPlatform::Linux, "faulty" },
                            TranscriptReason { "dfuse-write-error", false, UserPlatform::Linux, "could not write" },
                            TranscriptReason { "dfuse-device-lost", false, UserPlatform::Linux, "Connection lost" },
                            TranscriptReason { "dfuse-verify-error", false, UserPlatform::Linux, "could not write" },
                            TranscriptReason { "dfuse-erase-error", false, UserPlatform::Linux, "could not erase" },
                            TranscriptReason { "dfuse-other-memory", false, UserPlatform::Linux, "does not fit" })),
    [] (const auto& testInfo) {
        const auto& c = std::get<1> (testInfo.param);
        // GoogleTest allows no dots or hyphens in names, and duplicates abort the run. Version
        // "0.10" with "plain-open-access" on Windows gives "v0_10_plain_open_access_Windows";
        // without the suffix it would clash with the Linux row.
        return "v" + String (std::get<0> (testInfo.param)).replaceCharacter ('.', '_').toStdString() + "_"
               + String (c.name).replaceCharacter ('-', '_').toStdString() + (c.platform == UserPlatform::Windows ? "_Windows" : "");
    });

TEST (ReasonWithoutACause, TheOpenFailureOfTheOlderVersionsIsNotReadAsARefusal)
{
    // 0.9 and 0.10 print "Cannot open DFU device 1209:0001" when the device cannot be opened,
    // whatever libusb said; 0.11 adds the error's name. Only a named refusal is a matter of
    // permission on Linux; without a cause, the line covers a device that must be reconnected.
    const String withoutACause = "Cannot open the bootloader: install the udev rule (README), reconnect.";
    // Expected with and without a named cause, since access refused on Windows is not a matter of
    // udev permission.
    const String onWindows = "Bootloader in use or lacks WinUSB driver: close other tools, reconnect.";
    const String refused = "No permission to open the bootloader: install the udev rule (README).";

    for (const auto* version : { "0.9", "0.10" })
    {
        const auto output = transcript (version, "plain-open-access");
        // Guards the premise: the line must end right after the device id, with no error name. If
        // a recorded run did name a cause, the checks below would prove nothing, so the test stops
        // here.
        ASSERT_TRUE (output.contains ("dfu-util: Cannot open DFU device 1209:0001\n")) << version;
        // Asks the device access rule directly, then through failureReason, to show that no other
        // cause takes precedence on the way.
        EXPECT_EQ (deviceAccessReason (output, UserPlatform::Linux), withoutACause) << version;
        EXPECT_EQ (failureReason (neverAppeared (output)), withoutACause) << version;
        EXPECT_EQ (failureReason (neverAppeared (withoutPrefix (output))), withoutACause) << version << ", without the prefix";
        EXPECT_EQ (failureReason (neverAppeared (output, UserPlatform::Windows)), onWindows) << version;
    }

    const auto named = transcript ("0.11", "plain-open-access");
    // The counterpart of the guard above: this run must name the refusal, or the expected "No
    // permission" line would have no basis.
    ASSERT_TRUE (named.contains ("(LIBUSB_ERROR_ACCESS)"));
    EXPECT_EQ (failureReason (neverAppeared (named)), refused);
    EXPECT_EQ (failureReason (neverAppeared (named, UserPlatform::Windows)), onWindows);
}
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

// The verdict on a download run, from outputs and exit codes of Debian's dfu-util 0.11.
#include "support/JucePrinters.h"
#include "workflow/ToolOutput.h"

#include <gtest/gtest.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
// Checks how the text and exit code of a dfu-util run are turned into a verdict, a progress
// fraction and a reason for failure. The string constants are sections of a run's output in the
// order the tool prints them; cases join them, or cut a run short by leaving later ones out.
// Table-driven suites cover the verdict and the reason, while the progress tests call
// downloadProgress on a whole text or feed a DownloadProgressReader piece by piece. No process or
// device is involved, so the expectations rest on the wording of these strings.
const String header = "dfu-util 0.11\n\nOpening DFU capable USB device...\nDevice ID 1209:0001\n"
                      "Determining device status...\nDFU state(2) = dfuIDLE, status(0) = No error condition is present\n"
                      "Copying data from PC to DFU device\n";
// The bar redraws itself with a carriage return, so a reader that splits at newlines alone would
// see three states as one line.
const String progress = "Download\t[                         ]   0%            0 bytes"
                        "\rDownload\t[============             ]  48%        10240 bytes"
                        "\rDownload\t[=========================] 100%        20000 bytes\nDownload done.\n";
// The state after the last block tells whether the device accepted the image: dfuIDLE with status
// 0 here, dfuERROR in the failing cases.
const String manifested = "Sent a total of 20000 bytes\nDFU state(2) = dfuIDLE, status(0) = No error condition is present\nDone!\n";
// "can't detach" is part of good runs too, so the word dfu-util: with a complaint after it must
// not count as failure by itself.
const String reset = "dfu-util: can't detach\nResetting USB to switch back to Run-Time mode\n";

struct VerdictCase
{
    // Becomes part of the test's name through the generator below, so it must be unique in the
    // table and made of letters, digits or underscores.
    const char* name;
    String output;
    uint32 exitCode;
    bool complete;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of the struct;
// otherwise the parameter is printed as raw bytes.
void PrintTo (const VerdictCase& c, std::ostream* os) { *os << c.name; }

class DownloadVerdict : public ::testing::TestWithParam<VerdictCase>
{};

TEST_P (DownloadVerdict, CompleteOnlyWhenTheWholeImageWasWrittenAndManifested)
{
    EXPECT_EQ (downloadWasComplete (GetParam().output, GetParam().exitCode), GetParam().complete);
}

// Neither input decides alone. Exit 0 fails with a dfuERROR state or with no output, and exit 251
// passes when the output is good. Exit 74 passes with the reset section and its error line, but
// fails when the same good output ends before them. Exit 1 fails even after a full good output.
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

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
/** Feeds the output in pieces cut at the given size, as the pipe may deliver it. */
double progressFedInPieces (const String& output, int pieceSize)
{
    // One reader takes all the pieces, since a number or word cut in two can be joined again only
    // if the reader keeps what came before.
    DownloadProgressReader reader;
    // The last piece may be shorter: substring stops at the end of the text.
    for (int i = 0; i < output.length(); i += pieceSize)
        reader.append (output.substring (i, i + pieceSize));
    return reader.getProgress();
}

TEST (DownloadProgress, ReadsTheToolsBarWhereverThePipeCutsIt)
{
    // Ends in a bar with no line end after it, as during a running write. The expected 0.48 is
    // that last bar, not the 0% before it.
    const String halfway = header + "Download\t[                         ]   0%            0 bytes"
                                    "\rDownload\t[============             ]  48%        10240 bytes";

    // Size 1 cuts inside every number and word; 100000 is longer than the text and delivers it in
    // one piece.
    for (auto pieceSize : { 1, 3, 7, 64, 100000 })
    {
        EXPECT_NEAR (progressFedInPieces (halfway, pieceSize), 0.48, 1e-9) << pieceSize;
        EXPECT_EQ (progressFedInPieces (header + progress + manifested, pieceSize), 1.0) << pieceSize;
    }
}

// A bar at 100% must stay below 1.0; the "Download done." line is what completes it.
TEST (DownloadProgress, ReachesTheEndOnlyWhenTheToolSaysItIsDone)
{
    EXPECT_EQ (downloadProgress (header), 0.0);
    EXPECT_LT (downloadProgress (header + "Download\t[=========================] 100%        20000 bytes"), 1.0);
    EXPECT_EQ (downloadProgress (header + progress), 1.0);
}

TEST (DownloadProgress, DfuSeEraseThenBlockByBlock)
{
    // An erase phase takes the first 0.3 of the range, so half erased gives 0.3 * 0.5 = 0.15.
    const String start = "Downloading element to address = 0x08000000, size = 8192\n"
                         "Erase   \t[=============            ]  50%         4096 bytes";
    EXPECT_NEAR (downloadProgress (start), 0.15, 1e-9);

    // The two blocks cover 2 * 2048 = 4096 of the 8192 bytes announced at the start. Writing fills
    // the remaining 0.7, which gives 0.3 + 0.7 * 0.5 = 0.65, although the bar still shows 0%.
    const String erased = start + "\rErase   \t[=========================] 100%         8192 bytes\nErase    done.\n"
                                  "Download\t[                         ]   0%            0 bytes"
                                  " Download from image offset 00000000 to memory 08000000-080007ff, size 2048\n"
                                  " Download from image offset 00000800 to memory 08000800-08000fff, size 2048\n";
    EXPECT_NEAR (downloadProgress (erased), 0.3 + 0.7 * 0.5, 1e-9);
    EXPECT_EQ (downloadProgress (erased + "Download\t[=========================] 100%         8192 bytes\nDownload done.\n"), 1.0);
}

struct ReasonCase
{
    const char* name;
    FailureFacts facts;
    // Matched as a case-sensitive part of the sentence, so the rest can be reworded without
    // touching the table.
    const char* expectedPart;
};

void PrintTo (const ReasonCase& c, std::ostream* os) { *os << c.name; }

class FailureReason : public ::testing::TestWithParam<ReasonCase>
{};

TEST_P (FailureReason, NamesTheLikelyCause)
{
    EXPECT_TRUE (failureReason (GetParam().facts).contains (GetParam().expectedPart)) << failureReason (GetParam().facts);
}

FailureFacts withDownload (const String& output)
{
    FailureFacts facts;
    facts.downloadOutput = output;
    return facts;
}

// The probe's text is what separates these cases, as the flag is the same for all of them.
FailureFacts neverAppeared (const String& probeOutput)
{
    FailureFacts facts;
    facts.bootloaderNeverAppeared = true;
    facts.probeOutput = probeOutput;
    return facts;
}

// The libusb error name picks the advice: ACCESS leads to the udev rule, NOT_SUPPORTED to WinUSB.
// VerificationFailed contains "Download done." and still has to give a failure reason, and unknown
// text falls back to pointing at the details.
INSTANTIATE_TEST_SUITE_P (
    Reasons,
    FailureReason,
    ::testing::Values (
        ReasonCase { "ToolMissing", [] { FailureFacts f; f.toolMissing = true; return f; }(), "dfu-util is missing" },
        ReasonCase { "ImageRefused", [] { FailureFacts f; f.imageProblem = "The firmware file ZEL_Main.dfu is damaged"; return f; }(), "damaged" },
        ReasonCase { "NeverRestarted", neverAppeared ("dfu-util: No DFU capable USB device available\n"), "No bootloader seen" },
        ReasonCase { "NoPermissionOnLinux", neverAppeared ("dfu-util: Cannot open DFU device 1209:0001 found on devnum 5 (LIBUSB_ERROR_ACCESS)\n"), "udev rule" },
        ReasonCase { "NoWinUsbDriver", neverAppeared ("dfu-util: Cannot open DFU device 1209:0001 found on devnum 5 (LIBUSB_ERROR_NOT_SUPPORTED)\n"), "WinUSB" },
        ReasonCase { "TwoDfuDevices", neverAppeared ("dfu-util: More than one DFU capable USB device found! Try `--list'\n"), "More than one DFU device" },
        ReasonCase { "ImageUnreadableByTheTool", withDownload ("dfu-util: Could not open file x for reading: Permission denied\n"), "could not be read" },
        ReasonCase { "LostMidWrite", withDownload (header + "dfu-util: Error during download (LIBUSB_ERROR_NO_DEVICE)\n"), "Connection lost" },
        ReasonCase { "WriteError", withDownload (header + " failed!\nDFU state(10) = dfuERROR, status(3) = Device is unable to write memory\n"), "could not write" },
        ReasonCase { "VerificationFailed", withDownload (header + progress + "DFU state(10) = dfuERROR, status(7) = Programmed memory failed verification\nDone!\n"), "faulty" },
        ReasonCase { "SomethingElse", withDownload ("something unexpected\n"), "Details" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
TEST (DownloadProgress, AFloodOfOutputStillGivesTheLatestState)
{
    MemoryOutputStream out;
    out << "Downloading element to address = 0x08000000, size = 1000000\nErase   \t[====] 100%\n";
    // 5000 blocks of 100 bytes make 500000 of the announced 1000000, hence half of the writing
    // share. Offsets are printed in hex, sizes in decimal.
    for (int i = 0; i < 5000; ++i)
        out << " Download from image offset " << String::toHexString (i * 100).paddedLeft ('0', 8) << " to memory 0-1, size 100\n";
    const auto flood = out.toString();

    DownloadProgressReader reader;
    reader.append (flood);
    EXPECT_NEAR (reader.getProgress(), 0.3 + 0.7 * 0.5, 1e-9);

    // The closing line sits between a 100000-character line and 40000 characters of later output,
    // so neither a long line before it nor a long tail after it may hide it.
    reader.append (String::repeatedString ("x", 100000) + "\nDownload done.\n" + String::repeatedString ("y\n", 20000));
    EXPECT_EQ (reader.getProgress(), 1.0);
}
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

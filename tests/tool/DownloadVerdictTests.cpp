// The verdict on a download run: outputs of dfu-util 0.9, 0.10 and 0.11 on plain DFU and
// DfuSe devices, with exit statuses as POSIX and Windows report them.
#include "support/JucePrinters.h"
#include "support/ToolOutputs.h"
#include "support/Transcripts.h"
#include "tool/DownloadVerdict.h"

#include <gtest/gtest.h>

#include <functional>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
const String plainGood = PlainDfu::header + PlainDfu::progress + PlainDfu::manifested + PlainDfu::reset;
const String dfuseGood = DfuSe::header + DfuSe::element1 + DfuSe::element2 + DfuSe::parsed + DfuSe::reset;
constexpr uint32 windowsResetNotFound = 0xfffffffbu; // main() returning -5, as a 32-bit exit code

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
        VerdictCase { "AnElementOfSizeZero", DfuSe::header + DfuSe::element1 + "Parsing element 2, address = 0x08020000, size = 0\n" + DfuSe::parsed + DfuSe::reset, 0, false },
        VerdictCase { "EndOfParsingAfterTheFinalReset", DfuSe::header + DfuSe::element1 + DfuSe::element2 + DfuSe::reset + DfuSe::parsed, 0, false },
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
/** A real run of each version, and what it must give. The exit statuses are the ones each
    version gave on the simulated bootloader. */
struct TranscriptCase
{
    const char* name; // "<kind>-<case>": the transcript of each version
    uint32 exitCode09, exitCode010, exitCode011;
    bool complete;
};

void PrintTo (const TranscriptCase& c, std::ostream* os) { *os << c.name; }

uint32 exitCodeOf (const TranscriptCase& c, const String& version)
{
    return version == "0.9" ? c.exitCode09 : version == "0.10" ? c.exitCode010 : c.exitCode011;
}

class VerdictOnEachVersion : public ::testing::TestWithParam<std::tuple<String, TranscriptCase>>
{};

TEST_P (VerdictOnEachVersion, FollowsWhatTheVersionPrints)
{
    const auto& [version, c] = GetParam();
    const auto output = transcript (version, c.name);
    ASSERT_TRUE (output.startsWith ("dfu-util " + version + "\n")) << "the transcript is of another version";
    const auto exitCode = exitCodeOf (c, version);

    EXPECT_EQ (downloadWasComplete (output, exitCode), c.complete);
    EXPECT_EQ (downloadWasComplete (output, asOnWindows (exitCode)), c.complete) << "with the exit status as Windows reports it";
    EXPECT_EQ (downloadWasComplete (withoutPrefix (output), exitCode), c.complete) << "without the prefix";
    EXPECT_EQ (downloadWasComplete (output.replace ("\n", "\r\n"), exitCode), c.complete) << "with CR LF";
}

INSTANTIATE_TEST_SUITE_P (
    Transcripts,
    VerdictOnEachVersion,
    ::testing::Combine (::testing::Values ("0.9", "0.10", "0.11"),
                        ::testing::Values (
                            TranscriptCase { "plain-good", 0, 0, 0, true },
                            TranscriptCase { "plain-not-found", 0, 0, 251, true },
                            TranscriptCase { "plain-no-device", 74, 74, 74, true },
                            TranscriptCase { "plain-manifest-wait-reset", 0, 0, 0, true },
                            TranscriptCase { "plain-write-error", 0, 0, 74, false }, // 0.9 and 0.10 go on to the final reset
                            TranscriptCase { "plain-device-lost", 74, 74, 74, false }, // 0.9, 0.10: after the reset line, as if the reset failed
                            TranscriptCase { "plain-verify-error", 0, 0, 0, false },
                            TranscriptCase { "dfuse-good", 0, 0, 0, true },
                            TranscriptCase { "dfuse-three-elements", 0, 0, 0, true },
                            TranscriptCase { "dfuse-not-found", 0, 0, 251, true },
                            TranscriptCase { "dfuse-no-device", 74, 74, 74, true },
                            TranscriptCase { "dfuse-write-error", 74, 74, 74, false },
                            TranscriptCase { "dfuse-device-lost", 74, 74, 74, false },
                            TranscriptCase { "dfuse-verify-error", 74, 74, 74, false },
                            TranscriptCase { "dfuse-other-memory", 0, 0, 0, false })),
    [] (const auto& testInfo) {
        return "v" + String (std::get<0> (testInfo.param)).replaceCharacter ('.', '_').toStdString() + "_"
               + String (std::get<1> (testInfo.param).name).replaceCharacter ('-', '_').toStdString();
    });

/** A rule of the verdict, shown on a real run of each version edited so that only that
    rule stands between it and "complete". */
struct RuleCase
{
    const char* name;
    const char* transcriptName;
    std::function<String (const String&)> edit;
    std::vector<std::pair<uint32, String>> exits; // exit status, and a line the run ends with
};

void PrintTo (const RuleCase& c, std::ostream* os) { *os << c.name; }

class VerdictRule : public ::testing::TestWithParam<std::tuple<String, RuleCase>>
{};

TEST_P (VerdictRule, MakesTheRunIncomplete)
{
    const auto& [version, c] = GetParam();
    const auto output = c.edit (transcript (version, c.transcriptName));
    for (const auto& [exitCode, lastLine] : c.exits)
    {
        EXPECT_FALSE (downloadWasComplete (output + lastLine, exitCode)) << "exit " << exitCode;
        EXPECT_FALSE (downloadWasComplete (withoutPrefix (output + lastLine), asOnWindows (exitCode))) << "exit " << exitCode << ", Windows";
    }
}

/** Every exit status a good run can end with, each with what the tool prints for it. */
const std::vector<std::pair<uint32, String>> everyGoodExit { { 0, "" },
                                                             { 251, "" },
                                                             { 74, "dfu-util: error resetting after download: LIBUSB_ERROR_NO_DEVICE\n" },
                                                             { 74, "dfu-util: error resetting after download\n" } };

/** 0.11 says "Run-Time"; 0.9 and 0.10 "runtime", 0.10 also inside a download, before its "Done!". */
String withoutFinalReset (const String& output)
{
    return withoutLastLineContaining (output, output.contains ("switch back to Run-Time mode") ? "Resetting USB to switch back to Run-Time mode"
                                                                                                : "Resetting USB to switch back to runtime mode");
}

/** "dfu-util 0.9" gives "0.9". */
String versionOf (const String& output) { return output.upToFirstOccurrenceOf ("\n", false, false).fromFirstOccurrenceOf ("dfu-util ", false, false); }

/** The whole line that contains `text`, with its line end; empty when there is none. */
String lineContaining (const String& output, const String& text)
{
    const auto at = output.indexOf (text);
    if (at < 0)
        return {};
    const auto start = output.substring (0, at).lastIndexOfChar ('\n') + 1;
    const auto end = output.indexOfChar (at, '\n');
    return end < 0 ? output.substring (start) + "\n" : output.substring (start, end + 1);
}

/** The output with `lines` inserted after the first line that contains `text`. */
String withLinesAfter (const String& output, const String& text, const String& lines)
{
    const auto end = output.indexOfChar (output.indexOf (text), '\n') + 1;
    return output.substring (0, end) + lines + output.substring (end);
}

/** What the version printed for elements the device has no memory for, between the image's
    line and its first element (0.11: "skipping elements"; 0.9, 0.10: a warning). */
String skippedElementsWarning (const String& version)
{
    const auto otherMemory = transcript (version, "dfuse-other-memory");
    const auto afterImage = otherMemory.indexOfChar (otherMemory.indexOfIgnoreCase ("Image for alternate setting"), '\n') + 1;
    const auto element = otherMemory.indexOfIgnoreCase ("Parsing element 1");
    return otherMemory.substring (afterImage, otherMemory.substring (0, element).lastIndexOfChar ('\n') + 1);
}

INSTANTIATE_TEST_SUITE_P (
    Rules,
    VerdictRule,
    ::testing::Combine (
        ::testing::Values ("0.9", "0.10", "0.11"),
        ::testing::Values (
            // The final reset comes only after the download step; a run without it did not
            // get there, whatever the exit status says. After a device waiting for its reset,
            // the reset inside the download (0.10, 0.11) is not the final one.
            RuleCase { "NoFinalResetPlain", "plain-good", withoutFinalReset, everyGoodExit },
            RuleCase { "NoFinalResetAfterManifestWaitReset", "plain-manifest-wait-reset", withoutFinalReset, everyGoodExit },
            RuleCase { "NoFinalResetDfuSe", "dfuse-good", withoutFinalReset, everyGoodExit },
            // A run that sent nothing wrote nothing.
            RuleCase { "SentNothing", "plain-good", [] (const String& o) { return o.replace ("Sent a total of 8192 bytes", "Sent a total of 0 bytes"); }, everyGoodExit },
            RuleCase { "DfuSeSentNoChunk", "dfuse-good", [] (const String& o) {
                          auto edited = o;
                          while (edited.contains (" Download from image offset"))
                              edited = withoutLastLineContaining (edited, " Download from image offset");
                          return edited; }, everyGoodExit },
            // The end of the download step comes before the final reset.
            RuleCase { "DfuSeEndOfParsingAfterTheFinalReset", "dfuse-good", [] (const String& o) {
                          const auto parsed = lineContaining (o, "one parsing DfuSe file");
                          return withoutLastLineContaining (o, "one parsing DfuSe file") + parsed; }, everyGoodExit },
            // An element of no bytes writes nothing (dfu-util sends no chunk and goes on).
            RuleCase { "DfuSeElementOfSizeZero", "dfuse-three-elements", [] (const String& o) {
                          const auto second = o.indexOf ("arsing element 2");
                          const auto third = o.indexOf ("arsing element 3");
                          const auto lineEnd = o.indexOfChar (second, '\n');
                          return o.substring (0, lineEnd).replace ("size = 1000", "size = 0") + "\n"
                                 + o.substring (o.substring (0, third).lastIndexOfChar ('\n') + 1); }, everyGoodExit },
            // Elements for a memory the device lacks are skipped, and the run exits 0: what the
            // version says about it fails the run even where every element looks written; also
            // when nothing says so, the elements are not written.
            RuleCase { "DfuSeSkippedElements", "dfuse-good", [] (const String& o) {
                          return withLinesAfter (o, "mage for alternate setting", skippedElementsWarning (versionOf (o))); }, everyGoodExit },
            RuleCase { "DfuSeSkippedElementsUnannounced", "dfuse-other-memory", [] (const String& o) {
                          return withoutLastLineContaining (withoutLastLineContaining (o, "skipping elements"), "Image does not match current alternate setting"); }, everyGoodExit },
            RuleCase { "DfuSeOneElementSkipped", "dfuse-three-elements", [] (const String& o) {
                          // the second element announced, none of its chunks sent
                          const auto second = o.indexOf ("arsing element 2");
                          const auto third = o.indexOf ("arsing element 3");
                          const auto lineEnd = o.indexOfChar (second, '\n');
                          return o.substring (0, lineEnd + 1) + o.substring (o.substring (0, third).lastIndexOfChar ('\n') + 1); }, everyGoodExit },
            // Plain DFU: the download step ends with "Done!" after "Download done.". 0.9 and
            // 0.10 go on to the final reset when the state after the last block cannot be read.
            RuleCase { "PlainWithoutDone", "plain-good", [] (const String& o) { return withoutLastLineContaining (o, "Done!"); }, everyGoodExit },
            // The device lost before its state after the last block was read, as printed (no
            // state, no "Done!"), and the warning alone, with the rest of the run as if good.
            RuleCase { "PlainStateAfterTheLastBlockUnreadAsPrinted", "plain-good", [] (const String& o) {
                          return withoutLastLineContaining (withoutLastLineContaining (o, "Done!"), "status(0)")
                              .replace ("Sent a total of 8192 bytes\n", "Sent a total of 8192 bytes\ndfu-util: unable to read DFU status after completion\n"); }, everyGoodExit },
            RuleCase { "PlainStateAfterTheLastBlockUnread", "plain-good", [] (const String& o) {
                          // 0.10 and 0.11 add libusb's error
                          const String cause = versionOf (o) == "0.9" ? "" : " (LIBUSB_ERROR_NO_DEVICE)";
                          return withLinesAfter (o, "Sent a total of 8192 bytes", "dfu-util: unable to read DFU status after completion" + cause + "\n"); }, everyGoodExit },
            // Plain DFU: an error status after the last block, which no version checks.
            RuleCase { "PlainErrorStatusAfterTheLastBlock", "plain-verify-error", [] (const String& o) { return o; }, everyGoodExit },
            RuleCase { "PlainErrorStatusWithAnIdleState", "plain-good", [] (const String& o) {
                          return o.replace ("state(2) = dfuIDLE, status(0) = No error condition is present\nDone!",
                                            "state(2) = dfuIDLE, status(7) = Programmed memory failed verification\nDone!"); }, everyGoodExit })),
    [] (const auto& testInfo) {
        return "v" + String (std::get<0> (testInfo.param)).replaceCharacter ('.', '_').toStdString() + "_" + std::get<1> (testInfo.param).name;
    });

TEST (VerdictRule, TheEditedRunsAreCompleteWithoutTheEdit)
{
    // The rules above are shown on runs that are otherwise complete.
    for (const auto& version : testedDfuUtilVersions)
        for (const auto* name : { "plain-good", "plain-manifest-wait-reset", "dfuse-good", "dfuse-three-elements" })
            for (const auto& [exitCode, lastLine] : everyGoodExit)
                EXPECT_TRUE (downloadWasComplete (transcript (version, name) + lastLine, exitCode)) << version << " " << name << " " << exitCode;
}

TEST (VerdictOnANewerVersion, WordingItDoesNotKnowIsNeverComplete)
{
    // A later dfu-util that says the same things keeps working; one that words the end of
    // its download differently fails, and the user gets the output with Details.
    const auto good = transcript ("0.11", "plain-good").replace ("dfu-util 0.11", "dfu-util 0.12");
    EXPECT_TRUE (downloadWasComplete (good, 0));
    EXPECT_FALSE (downloadWasComplete (good.replace ("Download done.", "Download complete."), 0));
    EXPECT_FALSE (downloadWasComplete (good.replace ("Resetting USB to switch back to Run-Time mode", "Resetting USB"), 0));
    EXPECT_FALSE (downloadWasComplete (good.replace ("Sent a total of 8192 bytes", "Sent 8192 bytes"), 0));
    const auto dfuse = transcript ("0.11", "dfuse-good").replace ("dfu-util 0.11", "dfu-util 0.12");
    EXPECT_TRUE (downloadWasComplete (dfuse, 0));
    EXPECT_FALSE (downloadWasComplete (dfuse.replace ("Parsing element", "Writing element"), 0));
}
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

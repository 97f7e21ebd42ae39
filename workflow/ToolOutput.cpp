/*
 * Turns dfu-util's text into a verdict on the download, a progress value and a line naming the
 * likely cause of a failure. The verdict and the progress work on trimmed, non-empty lines matched
 * by their opening words, while the failure reasons look for phrases anywhere in the output. The
 * progress reader keeps its findings between calls, so text can be fed to it piece by piece, and
 * `downloadProgress` feeds the same reader a whole output at once.
 */
#include "workflow/ToolOutput.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
constexpr uint32 exitOk = 0;
constexpr uint32 exitIoError = 74;
// The libusb code is -5, which an eight-bit exit status shows as 256 - 5 = 251.
constexpr uint32 exitResetNotFound = 251; // LIBUSB_ERROR_NOT_FOUND as an exit status

int lastLineStartingWith (const StringArray& lines, const String& start, int from = 0)
{
    // The scan runs on after a match, so a later line replaces an earlier one; -1 means that none
    // matched.
    int found = -1;
    for (int i = from; i < lines.size(); ++i)
        if (lines[i].startsWith (start))
            found = i;
    return found;
}

int firstLineStartingWith (const StringArray& lines, const String& start, int from)
{
    for (int i = from; i < lines.size(); ++i)
        if (lines[i].startsWith (start))
            return i;
    return -1;
}

/** "DFU state(10) = dfuERROR, status(7) = ..." reports an error. */
bool reportsDeviceError (const String& line)
{
    if (! line.startsWith ("DFU state("))
        return false;

    const auto state = line.fromFirstOccurrenceOf ("state(", false, false).upToFirstOccurrenceOf (")", false, false);
    const auto status = line.fromFirstOccurrenceOf ("status(", false, false).upToFirstOccurrenceOf (")", false, false);
    // "state(2)" with "status(0)" is no error, while "status(7)" is one whatever the state. A line
    // without a status would read as 0, hence the separate test for empty text.
    return state.getIntValue() == 10 || status.getIntValue() != 0 || status.isEmpty();
}
} // namespace

StringArray toolOutputLines (const String& toolOutput)
{
    // Either character ends a line, so each redraw of the bar becomes a line of its own. Trimming
    // also removes the leading space of the DfuSe block lines, which the prefix tests would
    // otherwise miss.
    auto lines = StringArray::fromTokens (toolOutput.replace ("\r\n", "\n"), "\r\n", "");
    lines.trim();
    lines.removeEmptyStrings();
    return lines;
}

bool downloadWasComplete (const String& toolOutput, uint32 exitCode)
{
    const auto lines = toolOutputLines (toolOutput);

    // The search starts from the last such line, so a "Done!" or a device error before it has no
    // say in the verdict.
    const auto sent = lastLineStartingWith (lines, "Download done.");
    if (sent < 0)
        return false;

    const auto done = firstLineStartingWith (lines, "Done!", sent);
    if (done < 0)
        return false;

    // Only the lines between the two markers are judged: "Download done.", "DFU state(7) = ...,
    // status(0) = ...", "Done!" passes, but the same with "status(10)" does not.
    for (int i = sent; i < done; ++i)
        if (reportsDeviceError (lines[i]) || lines[i].endsWith (" failed!"))
            return false;

    // These two statuses need no further proof once the markers are in order; 74 also needs the
    // reset message after "Done!", and other statuses fail.
    if (exitCode == exitOk || exitCode == exitResetNotFound)
        return true;

    // A device that leaves the bus when it resets makes the final reset fail after the write.
    return exitCode == exitIoError
           && lastLineStartingWith (lines, "dfu-util: error resetting after download", done) > done;
}

namespace
{
/** "Download\t[=====     ]  20%    53248 bytes": the phase and the percentage, or -1. */
int progressBarPercent (const String& line, const String& phase)
{
    // A bar that has arrived only up to "2" of "20%" has no percent sign yet and is passed over,
    // so a cut number is not taken for the value.
    if (! line.startsWith (phase) || ! line.containsChar ('[') || ! line.containsChar ('%'))
        return -1;

    const auto percent = line.fromLastOccurrenceOf ("]", false, false).upToFirstOccurrenceOf ("%", false, false).trim();
    // `containsOnly` is also true for empty text, so emptiness is tested separately.
    return percent.containsOnly ("0123456789") && percent.isNotEmpty() ? jlimit (0, 100, percent.getIntValue()) : -1;
}

/** "Downloading element to address = 0x08000000, size = 20480" */
int64 dfuseElementSize (const String& line)
{
    // A line that starts this way but lacks its size gives 0, which `readLine` ignores just as it
    // does -1.
    return line.startsWith ("Downloading element to address") ? line.fromLastOccurrenceOf ("size =", false, false).trim().getLargeIntValue() : -1;
}

/** " Download from image offset 00000800 to memory 08000800-08000fff, size 2048" */
int64 dfuseBlockEnd (const String& line)
{
    if (! line.startsWith ("Download from image offset"))
        return -1;

    const auto offset = line.fromFirstOccurrenceOf ("offset", false, false).trim().upToFirstOccurrenceOf (" ", false, false);
    const auto size = line.fromLastOccurrenceOf ("size", false, false).trim();
    // The offset is hexadecimal and the size decimal: offset 00000800 is 2048, plus 2048 gives
    // 4096, the end of the block within the image.
    return offset.getHexValue64() + size.getLargeIntValue();
}

bool mentions (const String& text, const char* what) { return text.contains (what); }

String deviceAccessReason (const String& output)
{
    if (mentions (output, "LIBUSB_ERROR_ACCESS"))
        return "No permission to open the bootloader: install the udev rule (README).";
    if (mentions (output, "LIBUSB_ERROR_NOT_SUPPORTED"))
        return "The bootloader has no WinUSB driver: install it, then reconnect.";
    if (mentions (output, "More than one DFU capable USB device found"))
        return "More than one DFU device is connected: unplug all but the ZEL Synth.";
    return {};
}
} // namespace

void DownloadProgressReader::append (const String& moreOutput)
{
    constexpr int tailLength = 16384;

    // Putting the kept piece in front rejoins words cut between two calls, such as "Downl" and
    // "oad done.".
    const auto text = partialLine + moreOutput;
    // With no line break this is -1, so the whole text stays in `partialLine` and `complete` is
    // empty.
    const auto lastBreak = jmax (text.lastIndexOfChar ('\n'), text.lastIndexOfChar ('\r'));

    // The progress bar's latest state has no line end until the next redraw.
    partialLine = text.substring (lastBreak + 1);
    // Output that never breaks its line would otherwise grow this string without limit.
    if (partialLine.length() > tailLength)
        partialLine = partialLine.getLastCharacters (tailLength);

    auto complete = text.substring (0, lastBreak + 1);

    if (complete.length() > tailLength)
    {
        // A flood of output: what counts wherever it stands is searched for in all of it,
        // and only the tail, which holds the newest state of the bar, is read line by line.
        readMarkers (complete);
        complete = complete.getLastCharacters (tailLength);
    }

    for (const auto& line : toolOutputLines (complete))
        readLine (line);

    // The same unfinished line may be read again on later calls. That works because flags stay
    // set, `download` only rises and a size that was cut short is overwritten by the full one.
    if (partialLine.isNotEmpty())
        readLine (partialLine.trim());
}

void DownloadProgressReader::readMarkers (const String& text)
{
    if (text.contains ("Download done.") || text.contains ("File downloaded successfully"))
        done = true;

    if (text.contains ("Erasing page") || text.contains ("Erase   \t["))
        erasing = true;

    // The element's size may stand before the tail, and without it the block lines in the tail
    // could not be turned into a fraction.
    const auto element = text.lastIndexOf ("Downloading element to address");
    if (element >= 0)
        readLine (text.substring (element).upToFirstOccurrenceOf ("\n", false, false));
}

void DownloadProgressReader::readLine (const String& line)
{
    if (const auto percent = progressBarPercent (line, "Erase"); percent >= 0)
    {
        erasing = true;
        erase = percent / 100.0;
    }
    else if (line.startsWith ("Erasing page"))
    {
        // These lines give no percentage, so `erase` keeps its value until the download begins.
        erasing = true;
    }
    else if (const auto downloadPercent = progressBarPercent (line, "Download"); downloadPercent >= 0)
    {
        download = jmax (download, downloadPercent / 100.0);
    }
    else if (const auto size = dfuseElementSize (line); size > 0)
    {
        elementSize = size;
    }
    else if (const auto end = dfuseBlockEnd (line); end >= 0 && elementSize > 0)
    {
        // A block ending at 4096 of an element of 20480 bytes gives 0.2. The test for a positive
        // size keeps blocks seen before any element line from being divided by -1.
        download = jmax (download, (double) end / (double) elementSize);
    }
    else if (line.startsWith ("Download done.") || line.startsWith ("File downloaded successfully"))
    {
        done = true;
    }
}

double DownloadProgressReader::getProgress() const
{
    if (done)
        return 1.0;

    // Even a bar at 100 % is held at 0.99 until the tool says it is done. With an erase phase,
    // half erased gives 0.3 * 0.5 = 0.15, and a download at 0.2 gives 0.3 + 0.7 * 0.2 = 0.44.
    const auto written = jmin (download, 0.99);

    // Erasing comes before writing: once the write has begun, the erase is complete.
    return erasing ? 0.3 * (download > 0.0 ? 1.0 : erase) + 0.7 * written : written;
}

double downloadProgress (const String& toolOutput)
{
    DownloadProgressReader reader;
    reader.append (toolOutput);
    return reader.getProgress();
}

String failureReason (const FailureFacts& facts)
{
    // The first matching cause is returned, so the order of the tests is the order of precedence,
    // and a specific cause must stay ahead of a general one.
    if (facts.imageProblem.isNotEmpty())
        return facts.imageProblem;

    if (facts.toolMissing)
        return "dfu-util is missing beside the updater: install the updater again.";

    if (facts.bootloaderNeverAppeared)
    {
        // No download is considered in this branch; the probe's output alone can name a cause
        // here.
        if (const auto reason = deviceAccessReason (facts.probeOutput); reason.isNotEmpty())
            return reason;
        return "No bootloader seen: check the cable; close programs using the MIDI port.";
    }

    const auto& output = facts.downloadOutput;

    if (mentions (output, "Could not open file") || mentions (output, "Could only read"))
        return "ZEL_Main.dfu could not be read: copy it again, then restart.";
    if (mentions (output, "does not match device"))
        return "ZEL_Main.dfu is for another device: nothing was written.";
    if (const auto reason = deviceAccessReason (output); reason.isNotEmpty())
        return reason;
    // Must come before the "dfuERROR" test: a line such as "DFU state(10) = dfuERROR, status(7)"
    // matches both, and the general message would hide this one.
    if (mentions (output, "status(7)"))
        return "The unit found the written firmware faulty: restart and update again.";
    if (mentions (output, " failed!") || mentions (output, "dfuERROR"))
        return "The unit could not write the firmware: restart and update again.";
    if (mentions (output, "LIBUSB_ERROR_NO_DEVICE") || mentions (output, "LIBUSB_ERROR_IO") || mentions (output, "Lost device")
        || mentions (output, "No DFU capable USB device available") || mentions (output, "LIBUSB_ERROR_PIPE"))
        return "Connection lost during the write: check the cable, then update again.";

    return "The update did not complete: press Details for the tool's output.";
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

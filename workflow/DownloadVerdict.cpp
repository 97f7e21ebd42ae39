/*
 * Judges a finished tool run from its text and its exit status together. The output is cut into
 * trimmed, non-empty lines, then searched in order: the last "Download done.", the first "Done!"
 * after it, and any error between the two. The exit status is weighed only once that sequence
 * holds, so a status of 0 cannot make up for incomplete output.
 */
#include "workflow/DownloadVerdict.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
constexpr uint32 exitOk = 0;
constexpr uint32 exitIoError = 74;
constexpr uint32 exitResetNotFound = 251; // LIBUSB_ERROR_NOT_FOUND as an exit status

int lastLineStartingWith (const StringArray& lines, const String& start, int from = 0)
{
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
    // An empty status needs its own test, because getIntValue turns it into 0, which would read as
    // no error. State 2 with status 0 passes; status 7 fails in any state.
    return state.getIntValue() == 10 || status.getIntValue() != 0 || status.isEmpty();
}
} // namespace

StringArray toolOutputLines (const String& toolOutput)
{
    // Either character ends a line, so "10%\r20%\n" gives two entries.
    auto lines = StringArray::fromTokens (toolOutput.replace ("\r\n", "\n"), "\r\n", "");
    lines.trim();
    lines.removeEmptyStrings();
    return lines;
}

bool downloadWasComplete (const String& toolOutput, uint32 exitCode)
{
    const auto lines = toolOutputLines (toolOutput);

    const auto sent = lastLineStartingWith (lines, "Download done.");
    if (sent < 0)
        return false;

    const auto done = firstLineStartingWith (lines, "Done!", sent);
    if (done < 0)
        return false;

    // Begins at the last "Download done.", so error states printed before it do not count against
    // the run.
    for (int i = sent; i < done; ++i)
        if (reportsDeviceError (lines[i]) || lines[i].endsWith (" failed!"))
            return false;

    if (exitCode == exitOk || exitCode == exitResetNotFound)
        return true;

    // A device that leaves the bus when it resets makes the final reset fail after the write.
    return exitCode == exitIoError
           && lastLineStartingWith (lines, "dfu-util: error resetting after download", done) > done;
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

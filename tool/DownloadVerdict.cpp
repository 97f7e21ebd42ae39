#include "tool/DownloadVerdict.h"

#include "tool/ToolOutput.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
constexpr uint32 exitOk = 0;
constexpr uint32 exitIoError = 74;                   // EX_IOERR
constexpr uint32 exitResetNotFoundPosix = 251;       // main() returning LIBUSB_ERROR_NOT_FOUND (-5)
constexpr uint32 exitResetNotFoundWindows = 0xfffffffbu;

const String finalReset { "Resetting USB to switch back to Run-Time mode" };

int firstLineContaining (const StringArray& lines, const String& text, int from = 0, int to = -1)
{
    to = to < 0 ? lines.size() : to;
    for (int i = from; i < to; ++i)
        if (lines[i].contains (text))
            return i;
    return -1;
}

int lastLineContaining (const StringArray& lines, const String& text, int from, int to)
{
    for (int i = to; --i >= from;)
        if (lines[i].contains (text))
            return i;
    return -1;
}

/** The number after `key` in a line such as "size = 4096", or -1. */
int64 numberAfter (const String& line, const String& key)
{
    const auto rest = line.fromFirstOccurrenceOf (key, false, false).trimStart();
    const auto digits = rest.initialSectionContainingOnly ("0123456789");
    return digits.isEmpty() ? -1 : digits.getLargeIntValue();
}

/** "DFU state(2) = dfuIDLE, status(0) = ...": a state after the last block that means
    the device took the whole image. Anything else (an error state or status, a device
    still waiting for data) is not a finished write. */
bool isCleanFinalState (const String& line)
{
    const auto state = numberAfter (line, "state(");
    const auto status = numberAfter (line, "status(");
    constexpr int64 dfuIdle = 2, dfuManifestWaitReset = 8;
    return status == 0 && (state == dfuIdle || state == dfuManifestWaitReset);
}

/** Plain DFU: the last block and the end of data were accepted, and the device's state
    after them is clean. */
bool plainDownloadWasWhole (const StringArray& lines, int end)
{
    const auto copying = firstLineContaining (lines, "Copying data from PC to DFU device", 0, end);
    const auto sent = lastLineContaining (lines, "Download done.", copying, end);
    const auto done = lastLineContaining (lines, "Done!", sent, end);
    if (copying < 0 || sent < 0 || done < 0)
        return false;

    // With -v the tool says how much it sent; an empty image sends nothing.
    if (const auto total = firstLineContaining (lines, "Sent a total of", sent, done); total >= 0 && numberAfter (lines[total], "Sent a total of") <= 0)
        return false;

    const auto state = lastLineContaining (lines, "DFU state(", sent, done);
    return state >= 0 && isCleanFinalState (lines[state]);
}

/** DfuSe: every element of every image in the file was written in full. The tool skips
    what it has no memory for and still exits 0, so the elements are counted here. */
bool dfuseDownloadWasWhole (const StringArray& lines, int end)
{
    const auto parsed = lastLineContaining (lines, "Done parsing DfuSe file", 0, end);
    if (parsed < 0)
        return false;

    int64 elementsAnnounced = 0;
    int elementsSeen = 0;
    int64 elementSize = -1, elementWritten = 0;
    bool everyElementWhole = true;

    const auto closeElement = [&] {
        if (elementSize >= 0 && elementWritten != elementSize)
            everyElementWhole = false;
    };

    for (int i = 0; i < parsed; ++i)
    {
        const auto& line = lines[i];

        if (line.contains ("Image for alternate setting"))
        {
            // "(2 elements, total size = 4112)": an image without elements writes nothing.
            const auto count = numberAfter (line.fromFirstOccurrenceOf ("(", false, false), "");
            if (count <= 0)
                return false;
            elementsAnnounced += count;
        }
        else if (line.contains ("Parsing element"))
        {
            closeElement();
            ++elementsSeen;
            elementSize = numberAfter (line, "size =");
            elementWritten = 0;
            if (elementSize <= 0)
                return false;
        }
        else if (line.contains ("Download from image offset") && elementSize > 0)
        {
            // Each chunk is announced as it is sent; a chunk that fails ends the run.
            elementWritten += jmax ((int64) 0, numberAfter (line.fromLastOccurrenceOf (",", false, false), "size"));
        }
    }

    closeElement();
    return elementsAnnounced > 0 && elementsSeen == elementsAnnounced && everyElementWhole;
}
} // namespace

bool downloadWasComplete (const String& toolOutput, uint32 exitCode)
{
    const auto lines = toolOutputLines (toolOutput);

    const auto reset = firstLineContaining (lines, finalReset);
    if (reset < 0)
        return false;

    const bool exitedWell = exitCode == exitOk || exitCode == exitResetNotFoundPosix || exitCode == exitResetNotFoundWindows
                            || (exitCode == exitIoError && firstLineContaining (lines, "error resetting after download:", reset) > reset);
    if (! exitedWell)
        return false;

    // A block the device refused, data the tool had no memory for, or a file it did not read
    // to its end: the image was not written as a whole, whatever followed.
    for (const auto& line : lines)
        if (line.contains (" failed!") || line.contains ("(skipping elements)") || line.contains ("bytes leftover"))
            return false;

    if (firstLineContaining (lines, "File contains", 0, reset) >= 0)
        return dfuseDownloadWasWhole (lines, reset);

    return plainDownloadWasWhole (lines, reset);
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

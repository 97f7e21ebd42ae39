#include "tool/DownloadVerdict.h"

#include "tool/DfuUtilMessages.h"
#include "tool/ToolOutput.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
using namespace DfuUtilMessages;

constexpr uint32 exitOk = 0;
constexpr uint32 exitIoError = 74;                   // EX_IOERR
constexpr uint32 exitResetNotFoundPosix = 251;       // 0.11's main() returning LIBUSB_ERROR_NOT_FOUND (-5)
constexpr uint32 exitResetNotFoundWindows = 0xfffffffbu;

int firstLineMentioning (const StringArray& lines, Forms forms, int from = 0, int to = -1)
{
    to = to < 0 ? lines.size() : to;
    for (int i = jmax (0, from); i < to; ++i)
        if (mentions (lines[i], forms))
            return i;
    return -1;
}

int lastLineMentioning (const StringArray& lines, Forms forms, int from, int to)
{
    for (int i = to; --i >= jmax (0, from);)
        if (mentions (lines[i], forms))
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

/** Plain DFU, up to the final reset: the last block and the end of data were accepted,
    something was sent, the download step ended ("Done!"), and the device's state after
    the last block is clean (no version checks it: they print it and go on). */
bool plainDownloadWasWhole (const StringArray& lines, int reset)
{
    const auto copying = firstLineMentioning (lines, plainStart, 0, reset);
    const auto sent = lastLineMentioning (lines, plainSent, copying, reset);
    const auto done = lastLineMentioning (lines, plainDone, sent, reset);
    if (copying < 0 || sent < 0 || done < 0)
        return false;

    // Every version says under -v how much it sent; an empty image sends nothing.
    const auto total = firstLineMentioning (lines, plainTotal, sent, done);
    if (total < 0 || numberAfter (lines[total], plainTotal.begin()[0]) <= 0)
        return false;

    const auto state = lastLineMentioning (lines, stateLine, total, done);
    return state >= 0 && isCleanFinalState (lines[state]);
}

/** DfuSe: every element of every image in the file was written in full. The tool skips
    what it has no memory for and still exits 0, so the elements are counted here. */
bool dfuseDownloadWasWhole (const StringArray& lines, int reset)
{
    const auto parsed = lastLineMentioning (lines, dfuseDone, 0, reset);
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

        if (mentions (line, dfuseImage))
        {
            // "(2 elements, total size = 4112)": an image without elements writes nothing.
            const auto count = numberAfter (line.fromFirstOccurrenceOf ("(", false, false), "");
            if (count <= 0)
                return false;
            elementsAnnounced += count;
        }
        else if (mentions (line, dfuseElement))
        {
            closeElement();
            ++elementsSeen;
            elementSize = numberAfter (line, "size =");
            elementWritten = 0;
            if (elementSize <= 0)
                return false;
        }
        else if (mentions (line, dfuseChunk) && elementSize > 0)
        {
            // Each chunk is announced as it is sent; a chunk that fails ends the run.
            elementWritten += jmax ((int64) 0, numberAfter (line.fromLastOccurrenceOf (",", false, false), "size"));
        }
    }

    closeElement();
    return elementsAnnounced > 0 && elementsSeen == elementsAnnounced && everyElementWhole;
}
} // namespace

DownloadReading readDownloadOutput (const String& toolOutput)
{
    const auto lines = toolOutputLines (toolOutput);
    DownloadReading reading;

    // The final reset is the last reset line: 0.10 and 0.11 print the same words inside a
    // plain download too, before its "Done!", which the download's own check then places.
    const auto reset = lastLineMentioning (lines, finalReset, 0, lines.size());
    if (reset < 0)
        return reading;

    reading.finalResetSeen = true;
    reading.resetFailedAfterIt = firstLineMentioning (lines, resetFailed, reset + 1) > reset;

    // A block the device refused, a device lost, data the tool had no memory for, or a file
    // it did not read to its end: the image was not written as a whole, whatever followed.
    // 0.9 and 0.10 reach the final reset after such a download too, and may exit 0.
    if (firstLineMentioning (lines, notWhole) >= 0)
        return reading;

    reading.imageWhole = firstLineMentioning (lines, dfuseFileStart, 0, reset) >= 0 ? dfuseDownloadWasWhole (lines, reset)
                                                                                      : plainDownloadWasWhole (lines, reset);
    return reading;
}

bool downloadWasComplete (const DownloadReading& reading, uint32 exitCode)
{
    const bool exitedWell = exitCode == exitOk || exitCode == exitResetNotFoundPosix || exitCode == exitResetNotFoundWindows
                            || (exitCode == exitIoError && reading.resetFailedAfterIt);
    return reading.finalResetSeen && exitedWell && reading.imageWhole;
}

bool downloadWasComplete (const String& toolOutput, uint32 exitCode)
{
    return downloadWasComplete (readDownloadOutput (toolOutput), exitCode);
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

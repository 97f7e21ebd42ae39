#include "tool/DownloadProgress.h"

#include "tool/DfuUtilMessages.h"
#include "tool/ToolOutput.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
using namespace DfuUtilMessages;

constexpr double erasePart = 0.3; // of an element, or of the whole image when erased as one

/** "Download\t[=====     ]  20%    53248 bytes": the phase's percentage, or -1. */
int progressBarPercent (const String& line, const String& phase)
{
    if (! line.startsWith (phase) || ! line.containsChar ('[') || ! line.containsChar ('%'))
        return -1;

    const auto percent = line.fromLastOccurrenceOf ("]", false, false).upToFirstOccurrenceOf ("%", false, false).trim();
    return percent.containsOnly ("0123456789") && percent.isNotEmpty() ? jlimit (0, 100, percent.getIntValue()) : -1;
}

/** The decimal number after `key`, or -1. */
int64 decimalAfter (const String& line, const String& key)
{
    const auto digits = line.fromFirstOccurrenceOf (key, false, false).trimStart().initialSectionContainingOnly ("0123456789");
    return digits.isEmpty() ? -1 : digits.getLargeIntValue();
}

/** The hexadecimal number after `key` ("0x" allowed), or -1. */
int64 hexAfter (const String& line, const String& key)
{
    auto rest = line.fromFirstOccurrenceOf (key, false, false).trimStart();
    if (rest.startsWithIgnoreCase ("0x"))
        rest = rest.substring (2);
    const auto digits = rest.initialSectionContainingOnly ("0123456789abcdefABCDEF");
    return digits.isEmpty() ? -1 : digits.getHexValue64();
}

// In the forms of every version (see DfuUtilMessages.h).
const char* const structureMarkers[] { "Image for alternate setting", "image for alternate setting", "Parsing element", "parsing element",
                                       "Downloading element to address", "Erasing page size", "Download from image offset" };
constexpr int firstRepeatingMarker = 5; // the erase and chunk lines: each one supersedes the one before
const char* const doneMarkers[] { "Download done.", "File downloaded successfully" };

/** The first byte at or after `offset` that does not continue a UTF-8 sequence. */
size_t startOfCharacterAtOrAfter (std::string_view text, size_t offset)
{
    while (offset < text.size() && (static_cast<unsigned char> (text[offset]) & 0xc0) == 0x80)
        ++offset;
    return offset;
}

// Plain loops: find_first_of and find_last_of look each byte up in the set of two, many
// times slower over a flood's megabytes.
bool isBreak (char c) { return c == '\n' || c == '\r'; }

/** The last line break before `end`, or npos. */
size_t lastBreakBefore (std::string_view text, size_t end)
{
    while (end > 0)
        if (isBreak (text[--end]))
            return end;
    return std::string_view::npos;
}

/** The first line break at or after `from`, or npos. */
size_t firstBreakFrom (std::string_view text, size_t from)
{
    for (; from < text.size(); ++from)
        if (isBreak (text[from]))
            return from;
    return std::string_view::npos;
}
} // namespace

void DownloadProgressReader::append (const String& moreOutput)
{
    appendBytes (std::string_view (moreOutput.toRawUTF8(), moreOutput.getNumBytesAsUTF8()));
}

void DownloadProgressReader::appendBytes (std::string_view moreOutput)
{
    // Worked on as bytes, where a position is an offset: String's UTF-8 positions are counted
    // from the start each time, which makes a flood's megabytes slow to cut up on the
    // message thread. The line breaks and markers are ASCII, so no character is cut.
    constexpr size_t tailLength = 16384;

    auto text = std::move (partialLine);
    text.append (moreOutput);
    const auto lastBreak = lastBreakBefore (text, text.size());
    const auto completeEnd = lastBreak == std::string::npos ? 0 : lastBreak + 1;

    // The progress bar's latest state has no line end until the next redraw.
    partialLine = text.substr (jmax (completeEnd, text.size() > tailLength ? startOfCharacterAtOrAfter (text, text.size() - tailLength) : 0));

    size_t tailStart = 0;

    if (completeEnd > tailLength)
    {
        // A flood: what shapes the progress is picked out of all of it, and only the tail,
        // which holds the newest state, is read line by line. The tail begins with a whole
        // line (after a newline or a bar's carriage return): a line cut in two would be lost
        // to both. A line that is itself a flood (no break for megabytes) goes whole to the
        // part that is only searched: read line by line it would be searched many times over.
        const auto cut = completeEnd - tailLength;
        const auto headBreak = lastBreakBefore (text, cut);
        tailStart = headBreak == std::string::npos ? 0 : headBreak + 1;
        if (cut - tailStart > tailLength)
            tailStart = firstBreakFrom (text, cut) + 1; // there is one: the complete part ends with it
        readMarkers (std::string_view (text.data(), tailStart));
    }

    for (const auto& line : toolOutputLines (textFromToolBytes (text.data() + tailStart, completeEnd - tailStart)))
        readLine (line);

    // Only a progress bar is read before its line has ended: it is redrawn in place.
    if (! partialLine.empty())
        readBar (textFromToolBytes (partialLine.data(), partialLine.size()).trim());
}

void DownloadProgressReader::readMarkers (std::string_view text)
{
    const auto contains = [text] (const char* what) { return text.find (what) != std::string_view::npos; };
    const auto mentionsAny = [&] (Forms forms) { return std::any_of (forms.begin(), forms.end(), contains); };

    if (mentionsAny (dfuseFileStart))
        dfuseFile = true;

    for (auto* marker : doneMarkers)
        if (contains (marker))
            readLine (marker);

    for (auto* form : dfuseDone)
        if (contains (form))
            readLine (form);

    if (contains ("Erasing page") || contains ("Erase   \t["))
        erasing = true;

    // The lines that carry the image's structure, in the order they came.
    std::vector<std::pair<size_t, int>> starts; // offset, and which marker
    for (int kind = 0; kind < (int) std::size (structureMarkers); ++kind)
        for (auto at = text.find (structureMarkers[kind]); at != std::string_view::npos; at = text.find (structureMarkers[kind], at + 1))
            starts.emplace_back (at, kind);
    std::sort (starts.begin(), starts.end());

    for (size_t i = 0; i < starts.size(); ++i)
    {
        // Of a run of erase or chunk lines only the last one tells anything the others do not.
        const auto [start, kind] = starts[i];
        if (kind >= firstRepeatingMarker && i + 1 < starts.size() && starts[i + 1].second == kind)
            continue;

        const auto end = std::min (firstBreakFrom (text, start), text.size());
        readLine (textFromToolBytes (text.data() + start, end - start).trim());
    }
}

void DownloadProgressReader::readLine (const String& line)
{
    if (mentions (line, dfuseFileStart))
    {
        dfuseFile = true;
    }
    else if (mentions (line, dfuseImage))
    {
        // "(2 elements, total size = 4112)": the total counts an 8-byte header per element.
        const auto elements = decimalAfter (line, "(");
        const auto total = decimalAfter (line, "total size =");
        if (elements >= 0 && total >= 0)
            fileBytes += jmax ((int64) 0, total - 8 * elements);
    }
    else if (dfuseFile && mentions (line, dfuseElement))
    {
        elementsBefore += elementSize;
        elementAddress = hexAfter (line, "address =");
        elementSize = jmax ((int64) 0, decimalAfter (line, "size ="));
        elementErased = elementWritten = 0.0;
    }
    else if (dfuseFile && line.contains ("Erasing page size") && elementSize > 0)
    {
        const auto pageSize = decimalAfter (line, "Erasing page size");
        const auto address = hexAfter (line, "at address");
        if (pageSize > 0 && address >= 0)
            elementErased = jmax (elementErased, jlimit (0.0, 1.0, (double) (address + pageSize - elementAddress) / (double) elementSize));
    }
    else if (line.contains ("Download from image offset"))
    {
        const auto offset = hexAfter (line, "image offset");
        const auto size = decimalAfter (line.fromLastOccurrenceOf (",", false, false), "size");
        const auto whole = dfuseFile ? elementSize : rawElementSize;
        if (offset >= 0 && size >= 0 && whole > 0)
        {
            const auto share = jlimit (0.0, 1.0, (double) (offset + size) / (double) whole);
            if (dfuseFile)
                elementWritten = jmax (elementWritten, share);
            else
                download = jmax (download, share);
        }
    }
    else if (line.contains ("Downloading element to address"))
    {
        rawElementSize = decimalAfter (line, "size =");
    }
    else if (readBar (line))
    {
    }
    else if (line.startsWith ("Erasing page"))
    {
        erasing = true;
    }
    else if (mentions (line, dfuseDone))
    {
        done = true;
    }
    else if (! dfuseFile && (line.contains ("Download done.") || line.contains ("File downloaded successfully")))
    {
        // A DfuSe file says "Download done." after each element, not only the last.
        done = true;
    }
}

bool DownloadProgressReader::readBar (const String& line)
{
    if (const auto erasePercent = progressBarPercent (line, "Erase"); erasePercent >= 0)
    {
        erasing = true;
        erase = erasePercent / 100.0;
        return true;
    }

    if (const auto downloadPercent = progressBarPercent (line, "Download"); downloadPercent >= 0)
    {
        download = jmax (download, downloadPercent / 100.0);
        return true;
    }

    return false;
}

double DownloadProgressReader::dfuseFileProgress() const
{
    if (fileBytes <= 0)
        return 0.0;

    // Once an element's chunks are being written, its erase is complete.
    const auto element = elementWritten > 0.0 ? erasePart + (1.0 - erasePart) * elementWritten : erasePart * elementErased;
    return ((double) elementsBefore + element * (double) elementSize) / (double) fileBytes;
}

double DownloadProgressReader::getProgress() const
{
    if (done)
        return 1.0;

    if (dfuseFile)
        return jlimit (0.0, 0.99, dfuseFileProgress());

    const auto written = jmin (download, 0.99);

    // Erasing comes before writing: once the write has begun, the erase is complete.
    return erasing ? erasePart * (download > 0.0 ? 1.0 : erase) + (1.0 - erasePart) * written : written;
}

double downloadProgress (const String& toolOutput)
{
    DownloadProgressReader reader;
    reader.append (toolOutput);
    return reader.getProgress();
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

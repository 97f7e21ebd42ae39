// How far a download has come, read from dfu-util's output as it arrives.
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** From 0 to 1, fed with the output in whatever pieces the pipe delivers.

    - Plain DFU: the tool's "Download [===  ] 48%" bar.
    - DfuSe image under -v: element by element ("Parsing element 1, address = ..., size = ..."),
      each erased page first ("Erasing page size ... at address ...") for 30 % of the element,
      then each chunk written ("Download from image offset ... size ...") for the rest, and the
      elements weighted by their size within the image's total.
    - Other DfuSe output: the "Erase" and "Download" bars, or the chunks of a raw element.

    It reaches 1 only once the tool has said that the write is done. A flood of output is
    read in its tail only, with the lines that carry the structure picked out of the rest. */
class DownloadProgressReader
{
public:
    void append (const String& moreOutput);

    /** The same, as the tool's bytes (see textFromToolBytes), with no character cut at the end. */
    void appendBytes (std::string_view moreOutput);
    double getProgress() const;

private:
    void readLine (const String& line);
    bool readBar (const String& line);
    void readMarkers (std::string_view text);
    double dfuseFileProgress() const;

    std::string partialLine; // the tool's bytes
    bool done = false;

    // Plain DFU, and DfuSe bars or raw elements
    bool erasing = false;
    double erase = 0.0, download = 0.0;
    int64 rawElementSize = -1;

    // A DfuSe file written under -v
    bool dfuseFile = false;
    int64 fileBytes = 0;        // all elements of all images
    int64 elementsBefore = 0;   // bytes of the elements before the current one
    int64 elementAddress = 0, elementSize = 0;
    double elementErased = 0.0, elementWritten = 0.0;
};

/** The progress of a whole output at once. */
double downloadProgress (const String& toolOutput);
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

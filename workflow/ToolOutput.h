// Reading dfu-util's output: whether a download really wrote the firmware, how far it
// has come, and what most likely went wrong.
#pragma once

#include <juce_core/juce_core.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** The exit status alone does not say it: dfu-util 0.11 exits 0 when the device reports
    an error after the last block, and exits 251 (or 74) when a good write ends with a
    device that has already left the bus at the final reset. A run counts as complete
    when its output shows the whole image sent and manifested ("Download done." ...
    "Done!") with no error state from the device after the last block, and the tool
    either exited 0 or failed only at the final reset after that. */
bool downloadWasComplete (const String& toolOutput, uint32 exitCode);

/** The tool's output as lines: its progress bar is redrawn with carriage returns. */
StringArray toolOutputLines (const String& toolOutput);

/** How far a download has come, from 0 to 1, read from the tool's output as it arrives.
    An erase phase (DfuSe devices) counts for the first 30 %, the download for the rest;
    verbose DfuSe output gives the download block by block. It reaches 1 only once the tool
    has said that the download is done. Text may arrive cut anywhere. */
class DownloadProgressReader
{
public:
    void append (const String& moreOutput);
    double getProgress() const;

private:
    void readLine (const String& line);
    void readMarkers (const String& text);

    String partialLine;
    bool erasing = false, done = false;
    double erase = 0.0, download = 0.0;
    int64 elementSize = -1;
};

/** The progress of a whole output at once. */
double downloadProgress (const String& toolOutput);

/** What the program knows when an update has ended as failed. */
struct FailureFacts
{
    bool toolMissing = false;
    String imageProblem; // the image check's line, empty when it passed
    bool bootloaderNeverAppeared = false;
    String probeOutput;    // the last probe run's output
    String downloadOutput; // empty when no download ran
};

/** One short line: the likely cause and what to do. */
String failureReason (const FailureFacts& facts);
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

// What dfu-util 0.9, 0.10 and 0.11 really printed for the download command line on the
// simulated bootloader (tests/tool/transcripts, made with the wrappers of the test bed),
// and the edits the rule tests make to them.
#pragma once

#include <juce_core/juce_core.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
using namespace juce;

/** The versions the updater is tested with. */
inline const StringArray testedDfuUtilVersions { "0.9", "0.10", "0.11" };

/** The transcript "<version>-<kind>-<case>.txt", e.g. ("0.9", "plain-good"). */
inline String transcript (const String& version, const String& name)
{
    const auto file = File (ZEL_TRANSCRIPT_DIR).getChildFile (version + "-" + name + ".txt");
    jassert (file.existsAsFile());
    return file.loadFileAsString();
}

/** The output without the last line that contains `text` (lines end with "\n"; a
    progress bar's redraws with "\r" stay in their line). */
inline String withoutLastLineContaining (const String& output, const String& text)
{
    const auto at = output.lastIndexOf (text);
    if (at < 0)
        return output;
    const auto start = output.substring (0, at).lastIndexOfChar ('\n') + 1;
    const auto end = output.indexOfChar (at, '\n');
    return output.substring (0, start) + (end < 0 ? String() : output.substring (end + 1));
}

/** A dfu-util built without err.h prints its messages without the program's name. */
inline String withoutPrefix (const String& output) { return output.replace ("dfu-util: ", ""); }

/** The exit status of the same run as Windows reports it: 0.11's main() returns the final
    reset's -5 (251 on POSIX) as a 32-bit code. */
inline juce::uint32 asOnWindows (juce::uint32 posixExitCode) { return posixExitCode == 251 ? 0xfffffffbu : posixExitCode; }
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

// dfu-util's output as the updater reads it: bytes turned into text without losing any,
// and text split into lines.
#pragma once

#include <juce_core/juce_core.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** The tool's bytes as text. Valid UTF-8 stays as it is; a NUL byte becomes U+2400 and
    any other byte that is not part of valid UTF-8 becomes U+FFFD, so that one odd byte
    never hides what follows it. */
String textFromToolBytes (const char* data, size_t size);

/** How many of the bytes end on a whole UTF-8 character: a sequence cut at the end (the
    rest is still in the pipe) is left for the next read. */
size_t lengthOfWholeCharacters (const char* data, size_t size);

/** The tool's output as lines: its progress bar is redrawn with carriage returns. */
StringArray toolOutputLines (const String& toolOutput);
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

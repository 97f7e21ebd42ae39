// A path short enough for a reason line.
#pragma once

#include <juce_core/juce_core.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** `path` as it goes into a reason line: unchanged when it has at most `maxLength`
    characters, otherwise cut in the middle ("/home/.../zel-updater-ab12cd"), so that its
    start and its last folder stay readable and the cause written after it is never pushed
    off the line. The cut falls at a separator where one is near. */
String shortenedPath (const String& path, int maxLength = 40);
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

// A fresh folder of the test's own under the system's temporary directory.
#pragma once

#include <juce_core/juce_core.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
using namespace juce;

/** Creates a new, empty folder whose name starts with `leafName` (which may hold spaces)
    and ends in a random part. The folder is created atomically, so two tests, or two runs
    of the suite, never share one, whatever runs at the same time. */
File createTemporaryFolder (const String& leafName);
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

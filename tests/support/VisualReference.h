// Compares a rendered image with a reference image kept in the repository.
#pragma once

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
using namespace juce;

/** Passes when the image matches tests/ui/references/<name>.png within a small tolerance
    (anti-aliased text may differ by a few levels). On a mismatch it writes <name>.actual.png
    and <name>.difference.png into the build's visual-output folder. With the environment
    variable ZEL_UPDATE_REFERENCES=1 it writes the reference instead. */
::testing::AssertionResult matchesReference (const Image& actual, const String& name);
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

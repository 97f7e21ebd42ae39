// The window's four colours.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

// Components are red, green, blue, each 0 to 255; with no alpha given the colour is fully opaque,
// so this dark red is 0xffaf1b21.
inline const Colour paletteAccent { (uint8) 175, (uint8) 27, (uint8) 33 };
inline const Colour paletteText { (uint8) 122, (uint8) 123, (uint8) 122 };
inline const Colour palettePanel { (uint8) 47, (uint8) 47, (uint8) 47 };
inline const Colour paletteBackground { (uint8) 16, (uint8) 16, (uint8) 16 };

} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

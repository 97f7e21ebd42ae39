// The folder the updater's runs of dfu-util work in.
#pragma once

#include <juce_core/juce_core.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** A new, empty folder of the updater's own under the system's temporary folder, removed
    with everything in it when this object goes. The probe's command line makes dfu-util
    write the start of the flash to a file named "-v" in its working folder; that file
    belongs here, not in whatever folder the user started the updater from. */
class ToolFolder
{
public:
    ToolFolder();
    ~ToolFolder();

    /** The folder, or File() when none could be made (the tools then run where the
        updater runs). */
    const File& getFolder() const noexcept { return folder; }

private:
    File folder;

    JUCE_DECLARE_NON_COPYABLE (ToolFolder)
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

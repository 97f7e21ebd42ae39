// The folder the updater's runs of dfu-util work in.
#pragma once

#include <juce_core/juce_core.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** A new, empty folder of the updater's own, removed with everything in it when this object
    goes. The probe's command line makes dfu-util write the start of the flash to a file
    named "-v" in its working folder, and the download reads the checked copy of the image
    from here: both belong in a private place, never in whatever folder the user started the
    updater from. The folder is made in the first of the user's private places that takes it:
    the temporary folder, then the user's runtime folder, then the user's cache folder. */
class ToolFolder
{
public:
    ToolFolder();
    ~ToolFolder();

    /** The folder, or File() when none could be made (no tool may run then). */
    const File& getFolder() const noexcept { return folder; }

    /** Makes the folder again when it has gone (a cleaner of temporary files may remove it
        while the updater waits). True when there is a folder. */
    bool ensure();

    /** Why there is no folder: the places tried, each with its cause. Empty when there is one. */
    const String& getProblem() const noexcept { return problem; }

    /** Writes `bytes` into the folder as `name`, reads the file back and compares it with
        `bytes`. Empty when the copy is whole; otherwise one line for the user that names the
        place the folder is in and the cause (no space left, not writable), and no copy is
        left behind. */
    String placeCopy (const String& name, const MemoryBlock& bytes);

    /** The places a folder is made in, in the order they are tried (only absolute paths). */
    static Array<File> privatePlaces();

private:
    File folder;
    String problem;

    JUCE_DECLARE_NON_COPYABLE (ToolFolder)
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

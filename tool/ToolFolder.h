// The folder the updater's runs of dfu-util work in.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** A new, empty folder of the updater's own, removed with everything in it when this object
    goes. The probe's command line makes dfu-util write the start of the flash to a file
    named "-v" in its working folder, and the download reads the checked copy of the image
    from here: both belong in a private place, never in whatever folder the user started the
    updater from. The folder is made in the first of the user's private places that takes it:
    the temporary folder, then the user's runtime folder, then the user's cache folder.

    The folder is known by more than its name: on POSIX it is held open from its making, and
    each use checks that the path still leads to that same folder, owned by this user, with
    mode 0700 and not a symbolic link. A folder that fails the check is not ours (deleted and
    made again by someone else, say): it is left alone, never written or removed, and a new
    one is made. A marker file in it names the owning process (its pid, the time it started
    and the boot), so that a later start can remove the folders of an updater that was killed. */
class ToolFolder
{
public:
    /** The calls the copy is written and read back with. Tests put their own in to see a
        write that takes fewer bytes than asked and a copy that changes before it is read. */
    struct FileCalls
    {
        /** Like POSIX write(): the bytes taken, or -1 with errno set. Unused on Windows. */
        std::function<int64 (int fd, const void* data, size_t size)> write;
        /** Called between the write and the read-back. */
        std::function<void (const File& copy)> beforeReadBack;
    };

    ToolFolder();
    explicit ToolFolder (FileCalls calls);
    ~ToolFolder();

    /** The folder, or File() when none could be made (no tool may run then). */
    const File& getFolder() const noexcept { return folder; }

    /** Checks that the folder is still ours, and makes a new one when it has gone or is not
        ours any more (a cleaner of temporary files may remove it while the updater waits).
        True when there is a folder of ours. */
    bool ensure();

    /** Why there is no folder: the places tried, each with its cause. Empty when there is one. */
    const String& getProblem() const noexcept { return problem; }

    /** Writes `bytes` into the folder as `name` (a new file, links not followed), reads the
        file back and compares it with `bytes`. Empty when the copy is whole; otherwise one
        line for the user that names the place the folder is in and the cause (no space left,
        not writable), and no copy is left behind. */
    String placeCopy (const String& name, const MemoryBlock& bytes);

    /** The places a folder is made in, in the order they are tried (only absolute paths). */
    static Array<File> privatePlaces();

    /** Removes the folders that earlier updaters left in `places` when they were ended
        without a chance to clean up (killed, crashed): only folders of this user, mode 0700,
        not links, with a marker naming an owner process that has ended. Returns how many. */
    static int removeLeftovers (const Array<File>& places = privatePlaces());

    /** The marker file's name inside each folder. */
    static constexpr const char* markerName = ".zel-updater-owner";

private:
    bool isOurs() const;
    void forget();

    File folder;
    String problem;
    FileCalls calls;
#if JUCE_WINDOWS
    String marker; // what this object wrote into the marker file
#else
    int folderFd = -1; // the folder as made, to compare the path with
#endif

    JUCE_DECLARE_NON_COPYABLE (ToolFolder)
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

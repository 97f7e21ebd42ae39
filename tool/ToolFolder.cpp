#include "tool/ToolFolder.h"
#include "platform/SystemPaths.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <cstdlib>
 #include <cstring>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
 #include <vector>
#endif

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
#if ! JUCE_WINDOWS
/** An environment variable's folder, only when it is an absolute path in UTF-8: a relative
    one (or an empty one) would name a folder under wherever the updater was started. */
File absoluteFolderFrom (const char* variable, const char* below = nullptr)
{
    return SystemPaths::folderFromEnvironment (variable, below);
}

String causeOf (int error)
{
    switch (error)
    {
        case ENOSPC:
        case EDQUOT:
            return "no space left";
        case EACCES:
        case EPERM:
        case EROFS:
            return "not writable";
        case ENOENT:
        case ENOTDIR:
            return "it is missing";
        default:
            return String::fromUTF8 (std::strerror (error));
    }
}

/** A new folder with a name nobody uses yet, readable by the user only. */
File makeFolderIn (const File& place, String& cause)
{
    if (! place.isDirectory() && ! place.createDirectory().wasOk())
    {
        cause = causeOf (errno);
        return {};
    }

    const auto pattern = place.getChildFile ("zel-updater-XXXXXX").getFullPathName().toStdString();
    std::vector<char> path (pattern.begin(), pattern.end());
    path.push_back (0);

    if (mkdtemp (path.data()) == nullptr)
    {
        cause = causeOf (errno);
        return {};
    }

    return File (String::fromUTF8 (path.data()));
}

/** Writes the whole block, or says why not: a short write is retried, and an error from the
    write, the flush to the device or the close counts. */
String writeWhole (const File& file, const MemoryBlock& bytes)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return causeOf (errno);

    const auto* data = static_cast<const char*> (bytes.getData());
    size_t done = 0;
    int error = 0;

    while (done < bytes.getSize())
    {
        const auto n = ::write (fd, data + done, bytes.getSize() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            error = n < 0 ? errno : ENOSPC; // a write that takes nothing has no room
            break;
        }
        done += (size_t) n;
    }

    if (error == 0 && ::fsync (fd) != 0 && errno != EINVAL && errno != EROFS)
        error = errno;
    if (::close (fd) != 0 && error == 0 && errno != EINTR)
        error = errno;

    return error == 0 ? String() : causeOf (error);
}
#else
File makeFolderIn (const File& place, String& cause)
{
    // Windows has no mkdtemp: a name nobody uses yet, and a folder that did not exist before.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto candidate = place.getChildFile ("zel-updater-" + String::toHexString (Random::getSystemRandom().nextInt64()));
        if (candidate.exists())
            continue;
        if (const auto result = candidate.createDirectory(); result.wasOk())
            return candidate;
        else
            cause = result.getErrorMessage();
    }

    if (cause.isEmpty())
        cause = "no new folder could be made";
    return {};
}

String writeWhole (const File& file, const MemoryBlock& bytes)
{
    FileOutputStream out (file);
    if (out.failedToOpen())
        return "not writable";
    if (! out.write (bytes.getData(), bytes.getSize()))
        return out.getStatus().getErrorMessage().isNotEmpty() ? out.getStatus().getErrorMessage() : "no space left";
    out.flush();
    if (out.getStatus().failed())
        return out.getStatus().getErrorMessage();
    return {};
}
#endif
} // namespace

Array<File> ToolFolder::privatePlaces()
{
    Array<File> places;
#if JUCE_WINDOWS
    places.add (File::getSpecialLocation (File::tempDirectory));
    places.add (File::getSpecialLocation (File::windowsLocalAppData));
#else
    places.add (absoluteFolderFrom ("TMPDIR"));
    if (! std::getenv ("TMPDIR"))
        places.add (File ("/tmp"));
    places.add (absoluteFolderFrom ("XDG_RUNTIME_DIR"));
    places.add (absoluteFolderFrom ("XDG_CACHE_HOME"));
    places.add (absoluteFolderFrom ("HOME", ".cache"));
#endif
    Array<File> distinct;
    for (const auto& place : places)
        if (place != File())
            distinct.addIfNotAlreadyThere (place);
    return distinct;
}

ToolFolder::ToolFolder()
{
    ensure();
}

ToolFolder::~ToolFolder()
{
    if (folder != File())
        folder.deleteRecursively();
}

bool ToolFolder::ensure()
{
    if (folder != File() && folder.isDirectory())
        return true;

    folder = File();
    StringArray tried;

    for (const auto& place : privatePlaces())
    {
        String cause;
        folder = makeFolderIn (place, cause);

        if (folder != File())
        {
            problem.clear();
            return true;
        }

        tried.add (place.getFullPathName() + " (" + cause + ")");
    }

#if ! JUCE_WINDOWS
    // Places named in a form the program cannot use were left out: they are named too.
    for (const auto* variable : { "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME" })
        if (const char* value = std::getenv (variable); value != nullptr && ! SystemPaths::isUtf8 (value, std::strlen (value)))
            tried.add ("$" + String (variable) + " " + SystemPaths::printable (value, std::strlen (value)) + " (not a UTF-8 name)");
#endif

    problem = tried.isEmpty() ? "No private folder for dfu-util: no temporary folder is set."
                              : "No private folder for dfu-util: " + tried.joinIntoString (", ") + ".";
    return false;
}

String ToolFolder::placeCopy (const String& name, const MemoryBlock& bytes)
{
    if (! ensure())
        return problem;

    const auto copy = folder.getChildFile (name);
    const auto failed = [&] (const String& cause) {
        copy.deleteFile();
        // The place named is the one the user can free or mend (the temporary folder, say).
        return name + " not copied to " + folder.getParentDirectory().getFullPathName() + " (" + cause + "); nothing written.";
    };

    copy.deleteFile();

    if (const auto cause = writeWhole (copy, bytes); cause.isNotEmpty())
        return failed (cause);

    // Read back: only a copy that holds exactly the checked bytes is handed to the tool.
    MemoryBlock readBack;
    if (! copy.loadFileAsData (readBack))
        return failed ("it cannot be read back");
    if (readBack.getSize() != bytes.getSize())
        return failed ("it came back " + String ((int64) readBack.getSize()) + " of " + String ((int64) bytes.getSize()) + " bytes");
    if (readBack != bytes)
        return failed ("it came back different");

    return {};
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

#include "tool/ToolFolder.h"
#include "platform/SystemPaths.h"

#include "tool/ShortPath.h"

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <cerrno>
 #include <cstdlib>
 #include <cstring>
 #include <fcntl.h>
 #include <limits>
 #include <signal.h>
 #include <sys/stat.h>
 #include <unistd.h>
 #include <vector>
#endif

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
constexpr const char* folderPrefix = "zel-updater-";
constexpr const char* markerHeading = "zel-updater";

/** What tells a process apart from a later one that got the same pid: when it started
    (and, on Linux, the boot it started in). */
struct OwnerId
{
    int64 pid = 0;
    String started, boot;
};

String markerText (const OwnerId& owner)
{
    return String (markerHeading) + "\npid=" + String (owner.pid) + "\nstarted=" + owner.started + "\nboot=" + owner.boot + "\n";
}

/** The owner a marker names; pid 0 when the text is no marker of ours. */
OwnerId ownerNamedIn (const String& text)
{
    StringArray lines;
    lines.addLines (text);
    if (lines.isEmpty() || lines[0] != markerHeading)
        return {};

    OwnerId owner;
    for (const auto& line : lines)
    {
        const auto value = line.fromFirstOccurrenceOf ("=", false, false);
        if (line.startsWith ("pid=") && value.containsOnly ("0123456789") && value.length() <= 10)
            owner.pid = value.getLargeIntValue();
        else if (line.startsWith ("started="))
            owner.started = value;
        else if (line.startsWith ("boot="))
            owner.boot = value;
    }
    return owner;
}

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
        case EEXIST: // a file stands where the place or a folder above it should be
            return "not a folder";
        default:
            return String::fromUTF8 (std::strerror (error));
    }
}

/** A folder that only this user can use: owned by the user, mode 0700, a folder itself and
    not a link to one (the stat comes from lstat). */
bool isPrivateFolder (const struct stat& s)
{
    return S_ISDIR (s.st_mode) && s.st_uid == ::geteuid() && (s.st_mode & 07777) == 0700;
}

/** Reads the whole of the file `name` in the folder `folderFd`, without following a link;
    0 or the error (EFBIG when it holds more than `limit` bytes). /proc's files have no size,
    so this reads to the end. */
int readAll (int folderFd, const char* name, MemoryBlock& into, size_t limit)
{
    const int fd = ::openat (folderFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno;

    MemoryOutputStream out (into, false);
    char buffer[65536];
    int error = 0;

    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        out.write (buffer, (size_t) n);
        if (out.getDataSize() > limit)
        {
            error = EFBIG;
            break;
        }
    }

    ::close (fd);
    out.flush();
    return error;
}

String smallFile (const char* path)
{
    MemoryBlock text;
    return readAll (AT_FDCWD, path, text, 4096) == 0 ? text.toString() : String();
}

String bootId()
{
    return smallFile ("/proc/sys/kernel/random/boot_id").trim();
}

/** When the process started (clock ticks since the boot), from /proc; empty without /proc. */
String processStart (int64 pid)
{
    const auto stat = smallFile (("/proc/" + String (pid) + "/stat").toRawUTF8());
    // The command name may hold spaces and parentheses: the fields are counted after its ")".
    // The first field after it is the third (state); the start time is the 22nd.
    StringArray fields;
    fields.addTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
    fields.removeEmptyStrings();
    return fields.size() > 19 ? fields[19] : String();
}

OwnerId thisProcess()
{
    const auto pid = (int64) ::getpid();
    return { pid, processStart (pid), bootId() };
}

/** True only when the process the marker names is surely gone: no process has its pid, or
    the one that has it started at another time or in another boot. */
bool ownerHasEnded (const OwnerId& owner)
{
    if (owner.pid <= 0 || owner.pid > std::numeric_limits<pid_t>::max())
        return false;

    const auto boot = bootId();
    if (owner.boot.isNotEmpty() && boot.isNotEmpty() && owner.boot != boot)
        return true;
    if (::kill ((pid_t) owner.pid, 0) != 0 && errno == ESRCH)
        return true;

    const auto started = processStart (owner.pid);
    return owner.started.isNotEmpty() && started.isNotEmpty() && started != owner.started;
}

/** Writes the whole block through `write` and closes `fd`: a short write is retried, and an
    error from the write, the flush to the device or the close counts. 0 or the error. */
int writeWhole (int fd, const void* bytes, size_t size, const std::function<int64 (int, const void*, size_t)>& write)
{
    const auto* data = static_cast<const char*> (bytes);
    size_t done = 0;
    int error = 0;

    while (done < size)
    {
        const auto n = write (fd, data + done, size - done);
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

    return error;
}

int64 plainWrite (int fd, const void* data, size_t size)
{
    return (int64) ::write (fd, data, size);
}

/** A new folder with a name nobody uses yet, mode 0700, held open in `folderFd`, with the
    marker that names its owner. */
File makeFolderIn (const File& place, const String& marker, int& folderFd, String& cause)
{
    if (! place.isDirectory() && ! place.createDirectory().wasOk())
    {
        cause = causeOf (errno);
        return {};
    }

    const auto pattern = place.getChildFile (String (folderPrefix) + "XXXXXX").getFullPathName().toStdString();
    std::vector<char> path (pattern.begin(), pattern.end());
    path.push_back (0);

    if (mkdtemp (path.data()) == nullptr)
    {
        cause = causeOf (errno);
        return {};
    }

    folderFd = ::open (path.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = folderFd < 0 ? errno : 0;

    // Exactly 0700, whatever the umask took away.
    if (error == 0 && ::fchmod (folderFd, 0700) != 0)
        error = errno;

    if (error != 0)
    {
        if (folderFd >= 0)
            ::close (folderFd);
        folderFd = -1;
        ::rmdir (path.data());
        cause = causeOf (error);
        return {};
    }

    // Without its marker the folder still serves (a full temporary folder fails the copy
    // later, with its reason); only a later start could not tell it was left by this process.
    const auto text = marker.toStdString();
    const int fd = ::openat (folderFd, ToolFolder::markerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || writeWhole (fd, text.data(), text.size(), plainWrite) != 0)
        ::unlinkat (folderFd, ToolFolder::markerName, 0);

    return File (String::fromUTF8 (path.data()));
}

/** The marker inside a leftover folder, read only when the folder is private and the marker
    is a plain file of this user; empty otherwise. */
String markerOf (const File& candidate)
{
    const auto path = candidate.getFullPathName();
    struct stat byPath {}, opened {}, markerStat {};
    if (::lstat (path.toRawUTF8(), &byPath) != 0 || ! isPrivateFolder (byPath))
        return {};

    const int folderFd = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return {};

    String text;
    if (::fstat (folderFd, &opened) == 0 && opened.st_dev == byPath.st_dev && opened.st_ino == byPath.st_ino
        && ::fstatat (folderFd, ToolFolder::markerName, &markerStat, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG (markerStat.st_mode) && markerStat.st_uid == ::geteuid())
    {
        MemoryBlock bytes;
        if (readAll (folderFd, ToolFolder::markerName, bytes, 4096) == 0)
            text = bytes.toString();
    }

    ::close (folderFd);
    return text;
}
#else
/** The moment this process started, which a later process with the same id does not share. */
String startOf (HANDLE process)
{
    FILETIME created {}, exited {}, kernel {}, user {};
    if (! GetProcessTimes (process, &created, &exited, &kernel, &user))
        return {};
    return String ((int64) (((uint64) created.dwHighDateTime << 32) | created.dwLowDateTime));
}

OwnerId thisProcess()
{
    return { (int64) GetCurrentProcessId(), startOf (GetCurrentProcess()), {} };
}

bool ownerHasEnded (const OwnerId& owner)
{
    if (owner.pid <= 0 || owner.pid > 0xffffffffLL)
        return false;

    const auto process = OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD) owner.pid);
    if (process == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER; // no process has that id

    DWORD exitCode = 0;
    const auto started = startOf (process);
    const bool ended = (GetExitCodeProcess (process, &exitCode) && exitCode != STILL_ACTIVE)
                       || (owner.started.isNotEmpty() && started.isNotEmpty() && started != owner.started);
    CloseHandle (process);
    return ended;
}

File makeFolderIn (const File& place, const String& marker, String& cause)
{
    // Windows has no mkdtemp: a name nobody uses yet, and a folder that did not exist before.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto candidate = place.getChildFile (folderPrefix + String::toHexString (Random::getSystemRandom().nextInt64()));
        if (candidate.exists())
            continue;
        if (const auto result = candidate.createDirectory(); result.failed())
        {
            cause = result.getErrorMessage();
            continue;
        }
        if (candidate.getChildFile (ToolFolder::markerName).replaceWithText (marker))
            return candidate;
        cause = "not writable";
        candidate.deleteRecursively();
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

String markerOf (const File& candidate)
{
    const auto marker = candidate.getChildFile (ToolFolder::markerName);
    if (! candidate.isDirectory() || candidate.isSymbolicLink() || ! marker.existsAsFile() || marker.isSymbolicLink()
        || marker.getSize() > 4096)
        return {};
    return marker.loadFileAsString();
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

int ToolFolder::removeLeftovers (const Array<File>& places)
{
    int removed = 0;

    for (const auto& place : places)
    {
        for (const auto& candidate : place.findChildFiles (File::findDirectories, false, String (folderPrefix) + "*", File::FollowSymlinks::no))
        {
            // Only a folder whose marker names an owner that has surely ended; a folder without
            // one, or of another user, or open to others, may be anybody's.
            if (! ownerHasEnded (ownerNamedIn (markerOf (candidate))))
                continue;
            if (candidate.deleteRecursively (false))
                ++removed;
        }
    }

    return removed;
}

ToolFolder::ToolFolder() : ToolFolder (FileCalls {})
{
}

ToolFolder::ToolFolder (FileCalls fileCalls) : calls (std::move (fileCalls))
{
#if ! JUCE_WINDOWS
    if (! calls.write)
        calls.write = plainWrite;
#endif
    ensure();
}

ToolFolder::~ToolFolder()
{
    if (isOurs())
        folder.deleteRecursively (false);
    forget();
}

bool ToolFolder::isOurs() const
{
    if (folder == File())
        return false;
#if JUCE_WINDOWS
    const auto markerFile = folder.getChildFile (markerName);
    return folder.isDirectory() && ! folder.isSymbolicLink() && ! markerFile.isSymbolicLink()
           && markerFile.loadFileAsString() == marker;
#else
    struct stat byPath {}, held {};
    return folderFd >= 0 && ::lstat (folder.getFullPathName().toRawUTF8(), &byPath) == 0 && ::fstat (folderFd, &held) == 0
           && isPrivateFolder (byPath) && byPath.st_dev == held.st_dev && byPath.st_ino == held.st_ino;
#endif
}

void ToolFolder::forget()
{
    // Only what this object holds: the path itself may be someone else's by now.
    folder = File();
#if ! JUCE_WINDOWS
    if (folderFd >= 0)
        ::close (folderFd);
    folderFd = -1;
#endif
}

bool ToolFolder::ensure()
{
    if (isOurs())
        return true;

    forget();
    StringArray tried;
    const auto ownMarker = markerText (thisProcess());

    for (const auto& place : privatePlaces())
    {
        String cause;
#if JUCE_WINDOWS
        folder = makeFolderIn (place, ownMarker, cause);
        marker = ownMarker;
#else
        folder = makeFolderIn (place, ownMarker, folderFd, cause);
#endif

        if (folder != File())
        {
            problem.clear();
            return true;
        }

        tried.add (shortenedPath (place.getFullPathName()) + " (" + cause + ")");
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
    // The place named is the one the user can free or mend (the temporary folder, say).
    const auto place = shortenedPath (folder.getParentDirectory().getFullPathName());

#if JUCE_WINDOWS
    const auto failed = [&] (const String& cause) {
        copy.deleteFile();
        return name + " not copied to " + place + " (" + cause + "); nothing written.";
    };

    copy.deleteFile();

    if (const auto cause = writeWhole (copy, bytes); cause.isNotEmpty())
        return failed (cause);

    if (calls.beforeReadBack)
        calls.beforeReadBack (copy);

    MemoryBlock readBack;
    if (! copy.loadFileAsData (readBack))
        return failed ("it cannot be read back");
#else
    const auto fileName = name.toStdString();
    const auto failed = [&] (const String& cause) {
        ::unlinkat (folderFd, fileName.c_str(), 0);
        return name + " not copied to " + place + " (" + cause + "); nothing written.";
    };

    // Removing a link removes the link, never what it points to; the copy is then a new file.
    if (::unlinkat (folderFd, fileName.c_str(), 0) != 0 && errno != ENOENT)
        return failed (causeOf (errno));

    const int fd = ::openat (folderFd, fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return failed (causeOf (errno));
    if (const auto error = writeWhole (fd, bytes.getData(), bytes.getSize(), calls.write); error != 0)
        return failed (causeOf (error));

    if (calls.beforeReadBack)
        calls.beforeReadBack (copy);

    MemoryBlock readBack;
    if (const auto error = readAll (folderFd, fileName.c_str(), readBack, bytes.getSize()); error == EFBIG)
        return failed ("it came back longer than " + String ((int64) bytes.getSize()) + " bytes");
    else if (error != 0)
        return failed ("it cannot be read back");
#endif

    // Read back: only a copy that holds exactly the checked bytes is handed to the tool.
    if (readBack.getSize() != bytes.getSize())
        return failed ("it came back " + String ((int64) readBack.getSize()) + " of " + String ((int64) bytes.getSize()) + " bytes");
    if (readBack != bytes)
        return failed ("it came back different");

    return {};
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

// The tool's private folder is known by more than its name: a folder made again under that
// name by someone else is never adopted, the copy is a new file (a link in its place is not
// followed), written whole through short writes, read back and compared; the folders that
// killed updaters left behind are removed at the next start, and nothing else is.
#include "support/FirmwareFiles.h"
#include "support/JucePrinters.h"
#include "support/TemporaryFolder.h"
#include "tool/ShortPath.h"
#include "tool/ToolFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
/** Environment variables set (or, with nullptr, unset) for one test and put back after it. */
struct Environment
{
    // Each old value is saved before the new one is set, so the destructor can undo the change.
    // Name a variable once per list: the values go back in list order, so a second entry for the
    // same name would bring back what the first had set.
    explicit Environment (std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& [name, value] : values)
        {
            const char* old = std::getenv (name);
            // The value is copied into a string because a later setenv or unsetenv may invalidate
            // the pointer getenv returned. The flag keeps "was not set" apart from "was set to an
            // empty text", which the string alone cannot tell.
            saved.push_back ({ name, old != nullptr, old != nullptr ? old : "" });
            value != nullptr ? ::setenv (name, value, 1) : ::unsetenv (name);
        }
    }

    ~Environment()
    {
        for (const auto& [name, had, value] : saved)
            had ? ::setenv (name.c_str(), value.c_str(), 1) : ::unsetenv (name.c_str());
    }

    // Name, whether it was set before, and its old value, which means something only if the flag
    // is true.
    std::vector<std::tuple<std::string, bool, std::string>> saved;
};

/** TMPDIR pointed at a folder of the test's own for one test. */
struct TemporaryPlace
{
    // The environment entry reads the path of place, so place has to be initialised first; the
    // order of the members below sees to that.
    TemporaryPlace() : place (createTemporaryFolder ("tool folder place")), environment ({ { "TMPDIR", place.getFullPathName().toRawUTF8() } }) {}

    ~TemporaryPlace()
    {
        ::chmod (place.getFullPathName().toRawUTF8(), 0700);
        // Links are not followed: tests plant links in here, and what they lead to is not this
        // fixture's to delete. TMPDIR is put back after this body, when the members are destroyed.
        place.deleteRecursively (false);
    }

    // Must stay declared before environment, whose initialiser uses it.
    File place;
    Environment environment;
};

// Reads with lstat, so a link gives its own mode and not its target's. A path where nothing stands
// gives 0, the same as a mode of 0000.
mode_t modeOf (const File& f)
{
    struct stat s {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &s) == 0 ? (s.st_mode & 07777) : 0;
}

// Also true for a link whose target is gone, which File::exists() reports as missing because it
// follows links. Checks that nothing at all stands at a path need both calls.
bool isLink (const File& f)
{
    struct stat s {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &s) == 0 && S_ISLNK (s.st_mode);
}

// Some user other than the one running the test, to give folders away to; 65534 is used where the
// system has no entry of that name.
uid_t nobody()
{
    const auto* entry = ::getpwnam ("nobody");
    return entry != nullptr ? entry->pw_uid : 65534;
}

/** A pid that surely belongs to no process: a child's that has been waited for. */
pid_t pidOfAnEndedProcess()
{
    // The child leaves through _exit so that it runs no exit handlers and flushes none of the test
    // program's buffers a second time. Without the waitpid it would stay a zombie, and its pid
    // would still count as taken.
    const auto child = ::fork();
    if (child == 0)
        ::_exit (0);
    ::waitpid (child, nullptr, 0);
    return child;
}

// Makes a variant of a real marker that differs in one value: with key "pid" and value "-1", a
// line "pid=4711" becomes "pid=-1" and the other lines stay. The "=" in the comparison keeps a
// longer key with the same beginning from matching. A key that is absent changes no line.
String replaceLine (const String& marker, const String& key, const String& value)
{
    StringArray lines;
    lines.addLines (marker);
    for (auto& line : lines)
        if (line.startsWith (key + "="))
            line = key + "=" + value;
    return lines.joinIntoString ("\n") + "\n";
}

const auto copyName = "ZEL_Main.dfu";
} // namespace

// ---- a folder that is not ours ---------------------------------------------------------------

TEST (ToolFolder, IsMadeWithMode0700AndAMarkerNamingThisProcess)
{
    // Declared before the ToolFolder, so TMPDIR already points here when the folder is made, and
    // the folder is destroyed before the place is deleted.
    TemporaryPlace tmp;
    ToolFolder folder;
    ASSERT_TRUE (folder.getFolder().isAChildOf (tmp.place)) << folder.getProblem();
    EXPECT_EQ (modeOf (folder.getFolder()), 0700u);
    const auto marker = folder.getFolder().getChildFile (ToolFolder::markerName).loadFileAsString();
    // The line end belongs to the search: without it pid 12 would also be found in "pid=123".
    EXPECT_TRUE (marker.contains ("pid=" + String (::getpid()) + "\n")) << marker;
    // placeCopy answers with the reason of a failure, so an empty string means the copy was made.
    EXPECT_EQ (folder.placeCopy (copyName, randomFirmware (1000, 3)), String());
    EXPECT_EQ (modeOf (folder.getFolder().getChildFile (copyName)), 0600u);
}

// Each case makes a tool folder, changes what stands at its path, and then asks the same object to
// go on. It has to notice the change, work in a new folder, and leave the planted one untouched
// both while working and when it is destroyed.
TEST (ToolFolder, AFolderThatIsNotOursAnyMoreIsLeftAloneAndANewOneMade)
{
    struct Case
    {
        const char* name;
        bool deleteFirst;
        // Returns whether the planting worked; on false the test stops and prints errno, so a case
        // cannot pass without its setup.
        std::function<bool (const File& path, const File& elsewhere)> plant; // what stands at the path afterwards
        bool needsRoot = false;
    };

    // mkdir's mode is cut by the umask (0777 becomes 0755 under 022), so the exact mode is set by
    // a chmod after it.
    const auto mkdirWith = [] (const File& path, mode_t mode) {
        return ::mkdir (path.getFullPathName().toRawUTF8(), 0700) == 0 && ::chmod (path.getFullPathName().toRawUTF8(), mode) == 0;
    };

    // In the second case the name, the owner and the mode are all as they were, so none of these
    // can be what gives the stranger away. In the fourth the folder is still the original one and
    // its mode alone disqualifies it.
    const Case cases[] = {
        { "deleted, made again with 0777 under the same name", true, [&] (const File& p, const File&) { return mkdirWith (p, 0777); } },
        { "deleted, made again with 0700 under the same name", true, [&] (const File& p, const File&) { return mkdirWith (p, 0700); } },
        { "deleted, a link to another private folder in its place", true,
          [&] (const File& p, const File& elsewhere) {
              return mkdirWith (elsewhere, 0700) && ::symlink (elsewhere.getFullPathName().toRawUTF8(), p.getFullPathName().toRawUTF8()) == 0;
          } },
        { "ours, but opened to others (0777)", false, [] (const File& p, const File&) { return ::chmod (p.getFullPathName().toRawUTF8(), 0777) == 0; } },
        { "deleted, made again by another user with 0700", true,
          [&] (const File& p, const File&) { return mkdirWith (p, 0700) && ::chown (p.getFullPathName().toRawUTF8(), nobody(), (gid_t) -1) == 0; },
          true },
    };

    const auto image = randomFirmware (5000, 11);

    for (const auto& c : cases)
    {
        // Giving a folder to another user takes root, so without it the case is named and passed
        // over instead of failing.
        if (c.needsRoot && ::geteuid() != 0)
        {
            std::cout << "  (not as root: \"" << c.name << "\" left out)\n";
            continue;
        }

        TemporaryPlace tmp;
        const auto elsewhere = tmp.place.getChildFile ("elsewhere");
        // Lives outside the inner block because the path is looked at again after the ToolFolder's
        // destructor has run at the end of that block.
        File first;
        {
            ToolFolder folder;
            first = folder.getFolder();
            ASSERT_NE (first, File()) << folder.getProblem();
            if (c.deleteFirst)
            {
                ASSERT_TRUE (first.deleteRecursively());
            }
            ASSERT_TRUE (c.plant (first, elsewhere)) << c.name << ": " << std::strerror (errno);
            // Taken after the planting, so it is the stranger's mode that must survive; for the
            // planted link it is the link's own.
            const auto before = modeOf (first);

            // A lost folder is no failure as long as a new one can be made: ensure() reports true
            // and getFolder() then names the new path.
            EXPECT_TRUE (folder.ensure()) << c.name;
            EXPECT_NE (folder.getFolder(), first) << c.name;
            EXPECT_EQ (modeOf (folder.getFolder()), 0700u) << c.name;
            EXPECT_EQ (folder.placeCopy (copyName, image), String()) << c.name;

            // Nothing written into it, and its mode as it was.
            EXPECT_FALSE (first.getChildFile (copyName).exists()) << c.name;
            EXPECT_EQ (modeOf (first), before) << c.name;
        }

        // Not removed with ours either; ours went.
        EXPECT_TRUE (first.exists() || isLink (first)) << c.name;
        // For the planted link this path leads into elsewhere, so it also shows that no copy was
        // written through the link.
        EXPECT_FALSE (first.getChildFile (copyName).exists()) << c.name;
        // Exists in the link case alone, where it is the link's target.
        if (elsewhere.isDirectory())
        {
            EXPECT_EQ (elsewhere.getNumberOfChildFiles (File::findFilesAndDirectories | File::ignoreHiddenFiles), 0) << c.name;
        }
        // Two would mean that our new folder was left behind, none that the planted one was
        // removed along with it.
        EXPECT_EQ (tmp.place.getNumberOfChildFiles (File::findDirectories, "zel-updater-*"), 1) << c.name; // the planted one only
        ::chmod (first.getFullPathName().toRawUTF8(), 0700);
    }
}

// ---- the copy ----------------------------------------------------------------------------------

TEST (ToolFolder, ALinkInThePlaceOfTheCopyIsNotFollowed)
{
    TemporaryPlace tmp;
    ToolFolder folder;
    const auto target = tmp.place.getChildFile ("someone's file");
    ASSERT_TRUE (target.replaceWithText ("not to be written"));
    // The link is planted at the exact path the copy will take, after the folder was made, so the
    // folder itself is still ours and placeCopy works in it.
    const auto copy = folder.getFolder().getChildFile (copyName);
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), copy.getFullPathName().toRawUTF8()), 0);

    const auto image = randomFirmware (3000, 5);
    EXPECT_EQ (folder.placeCopy (copyName, image), String());
    EXPECT_EQ (target.loadFileAsString(), "not to be written");
    // The link has been replaced by a file of its own; a write through it would have kept the link
    // and changed the target.
    EXPECT_FALSE (isLink (copy));
    MemoryBlock written;
    ASSERT_TRUE (copy.loadFileAsData (written));
    EXPECT_EQ (written, image);
}

// The change is made through the beforeReadBack hook, when the bytes are written but not yet
// compared. Each kind of damage has its own reason text, and the damaged copy must not stay
// behind.
TEST (ToolFolder, ACopyThatDoesNotComeBackAsWrittenIsRefusedWithItsReason)
{
    struct Case
    {
        const char* name;
        std::function<void (const File& copy, const File& place)> change; // between write and read-back
        String reason;
    };

    const auto image = randomFirmware (70000, 9);
    // Turns an edit of the bytes in memory into a change of the file: load the copy, edit, write
    // it back under the same name.
    const auto withBytes = [] (std::function<void (MemoryBlock&)> edit) {
        return [edit] (const File& copy, const File&) {
            MemoryBlock bytes;
            copy.loadFileAsData (bytes);
            edit (bytes);
            copy.replaceWithData (bytes.getData(), bytes.getSize());
        };
    };

    // Flipping a bit with XOR changes the byte whatever its random value was, and 40000 lies well
    // inside the 70000 bytes, so the length stays right and only a comparison of the contents
    // finds it.
    const Case cases[] = {
        { "one byte changed", withBytes ([] (MemoryBlock& b) { b[40000] = (char) (b[40000] ^ 0x20); }), "(it came back different)" },
        { "cut short", withBytes ([] (MemoryBlock& b) { b.setSize (35000); }), "(it came back 35000 of 70000 bytes)" },
        { "longer", withBytes ([] (MemoryBlock& b) { b.append ("x", 1); }), "(it came back longer than 70000 bytes)" },
        { "gone", [] (const File& copy, const File&) { copy.deleteFile(); }, "(it cannot be read back)" },
        { "a link to a whole copy in its place",
          [] (const File& copy, const File& place) {
              // The bytes behind the link are complete and correct. The copy is refused all the
              // same, because what stands at its path is a link.
              const auto other = place.getChildFile ("whole copy");
              copy.moveFileTo (other);
              ::symlink (other.getFullPathName().toRawUTF8(), copy.getFullPathName().toRawUTF8());
          },
          "(it cannot be read back)" },
    };

    for (const auto& c : cases)
    {
        TemporaryPlace tmp;
        ToolFolder::FileCalls calls;
        calls.beforeReadBack = [&] (const File& copy) { c.change (copy, tmp.place); };
        ToolFolder folder (calls);

        const auto reason = folder.placeCopy (copyName, image);
        // The line names the place the folder was made in, not the folder itself, as in
        // "ZEL_Main.dfu not copied to <place> (it came back 35000 of 70000 bytes); nothing
        // written."
        EXPECT_EQ (reason, String (copyName) + " not copied to " + tmp.place.getFullPathName() + " " + c.reason + "; nothing written.") << c.name;
        // Both checks are needed, since a link left without its target would not count as
        // existing.
        EXPECT_FALSE (folder.getFolder().getChildFile (copyName).exists() || isLink (folder.getFolder().getChildFile (copyName))) << c.name;
    }
}

TEST (ToolFolder, ShortWritesAreTakenUpAndAFailedWriteIsNamed)
{
    struct Case
    {
        const char* name;
        // Stands in for the system's write and keeps its contract: the number of bytes taken, or
        // -1 with errno set. call counts from 0 within one case.
        std::function<int64 (int fd, const void* data, size_t size, int call)> write;
        String reason; // empty: a whole copy
    };

    // With 20000 bytes, the first case needs at least five calls of 4000. EINTR is no failure and
    // the write is tried again. A call that takes 0 bytes has to end the loop instead of being
    // repeated for ever, and is reported like ENOSPC. The EIO text comes from strerror, so the
    // test does not depend on the C library's wording.
    const Case cases[] = {
        { "at most 4000 bytes a call", [] (int fd, const void* d, size_t n, int) { return (int64) ::write (fd, d, std::min<size_t> (n, 4000)); }, {} },
        { "one byte a call", [] (int fd, const void* d, size_t, int) { return (int64) ::write (fd, d, 1); }, {} },
        { "interrupted every other call",
          [] (int fd, const void* d, size_t n, int call) {
              if (call % 2 == 0)
              {
                  errno = EINTR;
                  return (int64) -1;
              }
              return (int64) ::write (fd, d, std::min<size_t> (n, 7000));
          },
          {} },
        { "takes nothing after 5000 bytes",
          [] (int fd, const void* d, size_t n, int call) { return call == 0 ? (int64) ::write (fd, d, std::min<size_t> (n, 5000)) : (int64) 0; },
          "(no space left)" },
        { "no space", [] (int, const void*, size_t, int) { errno = ENOSPC; return (int64) -1; }, "(no space left)" },
        { "a device error", [] (int, const void*, size_t, int) { errno = EIO; return (int64) -1; }, "(" + String (std::strerror (EIO)) + ")" },
    };

    const auto image = randomFirmware (20000, 4);

    for (const auto& c : cases)
    {
        TemporaryPlace tmp;
        // Starts anew for each case; the one that takes 5000 bytes and then nothing relies on its
        // first call being number 0.
        int call = 0;
        ToolFolder::FileCalls calls;
        calls.write = [&] (int fd, const void* data, size_t size) { return c.write (fd, data, size, call++); };
        ToolFolder folder (calls);

        const auto reason = folder.placeCopy (copyName, image);
        const auto copy = folder.getFolder().getChildFile (copyName);

        if (c.reason.isEmpty())
        {
            EXPECT_EQ (reason, String()) << c.name;
            MemoryBlock written;
            EXPECT_TRUE (copy.loadFileAsData (written)) << c.name;
            EXPECT_EQ (written, image) << c.name;
        }
        else
        {
            EXPECT_EQ (reason, String (copyName) + " not copied to " + tmp.place.getFullPathName() + " " + c.reason + "; nothing written.") << c.name;
            // A part that was already written, such as those first 5000 bytes, must be removed
            // again.
            EXPECT_FALSE (copy.exists()) << c.name;
        }
    }
}

// ---- what killed updaters left -------------------------------------------------------------------

TEST (ToolFolder, OnlyTheFoldersOfEndedUpdatersAreRemoved)
{
    TemporaryPlace tmp;
    // Serves twice: its marker is the pattern the cases are made from, and its own folder must
    // survive the removal because this process is alive.
    ToolFolder live;
    const auto liveMarker = live.getFolder().getChildFile (ToolFolder::markerName).loadFileAsString();
    ASSERT_TRUE (liveMarker.contains ("pid=")) << liveMarker;
    const auto deadPid = String (pidOfAnEndedProcess());

    struct Case
    {
        const char* name;
        String folderName, marker;
        mode_t mode;
        bool removed;
        bool needsRoot = false;
        std::function<void (const File&)> more = nullptr;
    };

    // A genuine marker except for the pid, so the ended process is the one thing that makes its
    // folder a leftover.
    const auto dead = replaceLine (liveMarker, "pid", deadPid);
    // Three are to go: an ended pid, or this live pid with another start or another boot, which
    // shows that the pid now belongs to someone else. An ended pid alone is not enough when the
    // rest of the marker is missing. To kill(), -1 and 0 mean groups of processes and not a single
    // one, so such markers prove nothing.
    const Case cases[] = {
        { "an ended process's", "zel-updater-dead01", dead, 0700, true },
        { "its pid reused by a later process", "zel-updater-reuse1", replaceLine (liveMarker, "started", "1"), 0700, true },
        { "from an earlier boot", "zel-updater-boot01", replaceLine (liveMarker, "boot", "00000000-0000-0000-0000-000000000000"), 0700, true },
        { "a live process's", "zel-updater-live01", liveMarker, 0700, false },
        { "without a marker", "zel-updater-nomark", {}, 0700, false },
        { "a marker that is not ours", "zel-updater-other1", "pid=" + deadPid + "\n", 0700, false },
        { "pid -1 in the marker", "zel-updater-minus1", replaceLine (liveMarker, "pid", "-1"), 0700, false },
        { "pid 0 in the marker", "zel-updater-zero01", replaceLine (liveMarker, "pid", "0"), 0700, false },
        { "open to others", "zel-updater-open01", dead, 0755, false },
        { "another name", "zel-other-dead01", dead, 0700, false },
        { "the marker a link",
          "zel-updater-link01",
          {},
          0700,
          false,
          false,
          [&] (const File& f) {
              // The text behind the link is a valid marker of an ended process, so the folder
              // would go if the link were followed. The case's own marker is empty to leave the
              // name free for the link.
              const auto elsewhere = tmp.place.getChildFile ("marker elsewhere");
              elsewhere.replaceWithText (dead);
              ::symlink (elsewhere.getFullPathName().toRawUTF8(), f.getChildFile (ToolFolder::markerName).getFullPathName().toRawUTF8());
          } },
        { "another user's", "zel-updater-nobody", dead, 0700, false, true,
          [] (const File& f) {
              ::chown (f.getChildFile (ToolFolder::markerName).getFullPathName().toRawUTF8(), nobody(), (gid_t) -1);
              ::chown (f.getFullPathName().toRawUTF8(), nobody(), (gid_t) -1);
          } },
    };

    int expectedRemoved = 0;
    // Holds the folders in the order of the cases, without those passed over for lack of root.
    Array<File> made;

    for (const auto& c : cases)
    {
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        const auto f = tmp.place.getChildFile (c.folderName);
        ASSERT_TRUE (f.createDirectory().wasOk());
        // Gives each folder a file besides the marker, so removal has to cope with a folder that
        // is not empty.
        f.getChildFile ("ZEL_Main.dfu").replaceWithData ("image", 5);
        if (c.marker.isNotEmpty())
        {
            ASSERT_TRUE (f.getChildFile (ToolFolder::markerName).replaceWithText (c.marker));
        }
        // Runs once the files are there, because it may change their owner; the mode is set last.
        if (c.more)
            c.more (f);
        ::chmod (f.getFullPathName().toRawUTF8(), c.mode);
        expectedRemoved += c.removed ? 1 : 0;
        made.add (f);
    }

    // A link to an ended process's folder: neither the link nor the folder goes.
    const auto linkedTarget = createTemporaryFolder ("linked leftover");
    ::chmod (linkedTarget.getFullPathName().toRawUTF8(), 0700);
    ASSERT_TRUE (linkedTarget.getChildFile (ToolFolder::markerName).replaceWithText (dead));
    // The name fits the pattern of the tool's folders and the marker behind it is an ended
    // process's, so being a link is the reason left to keep it.
    const auto link = tmp.place.getChildFile ("zel-updater-slink1");
    ASSERT_EQ (::symlink (linkedTarget.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    // The number of folders removed is returned, so one wrongly taken shows here even if it is not
    // among those checked below.
    EXPECT_EQ (ToolFolder::removeLeftovers ({ tmp.place }), expectedRemoved);

    // Advances only for cases that were made, so the skip in this loop must be the same as in the
    // one above.
    int i = 0;
    for (const auto& c : cases)
    {
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        EXPECT_EQ (made[i++].exists(), ! c.removed) << c.name;
    }
    EXPECT_TRUE (live.getFolder().isDirectory());
    EXPECT_TRUE (isLink (link));
    EXPECT_TRUE (linkedTarget.getChildFile (ToolFolder::markerName).existsAsFile());
    linkedTarget.deleteRecursively();
}

// ---- paths in reason lines -------------------------------------------------------------------

TEST (ShortPath, CutsInTheMiddleAndKeepsTheEnd)
{
    struct Case
    {
        const char* path;
        int maxLength;
        const char* expected;
    };

    // The second path is exactly 17 characters long and stays whole at a limit of 17. The third is
    // cut at separators and comes to 13 + 3 + 23 = 39 of 40. The fourth has no separator near the
    // cut, so it is cut inside the name: 9 + 3 + 18 = 30. The last shows that backslashes count as
    // separators too.
    const Case cases[] = {
        { "/tmp", 40, "/tmp" },
        { "/home/user/.cache", 17, "/home/user/.cache" },
        { "/home/someone/a very long folder name for testing/and deeper still/cache", 40, "/home/someone.../and deeper still/cache" },
        { "/averyveryverylongfoldernamewithoutanyseparatorinthemiddleatall/x", 30, "/averyver...inthemiddleatall/x" },
        { "C:\\Users\\someone\\AppData\\Local\\Temp\\a deep folder\\more", 30, "C:\\Users\\...a deep folder\\more" },
    };

    for (const auto& c : cases)
    {
        const auto shortened = shortenedPath (c.path, c.maxLength);
        EXPECT_EQ (shortened, String (c.expected)) << c.path;
        // The limit includes the three dots.
        EXPECT_LE (shortened.length(), c.maxLength) << c.path;
    }
}

TEST (ShortPath, TheCauseOfNoPrivateFolderStaysOnTheReasonLine)
{
    // A temporary folder deep under a file: it cannot be made, and the line must still say why.
    const auto base = createTemporaryFolder ("short path");
    // A path below a plain file cannot be made by any user, root included, whereas missing
    // permissions would not stop root.
    const auto aFile = base.getChildFile ("a file");
    ASSERT_TRUE (aFile.replaceWithText ("x"));
    auto deep = aFile;
    for (int i = 0; i < 8; ++i)
        deep = deep.getChildFile ("a rather long folder name " + String (i));

    String problem;
    {
        // Leaves no usable place: TMPDIR lies under the file, HOME is the file, and the two XDG
        // variables are unset. The block ends before the checks, so the real environment is back
        // by then.
        Environment environment { { "TMPDIR", deep.getFullPathName().toRawUTF8() },
                                  { "XDG_RUNTIME_DIR", nullptr },
                                  { "XDG_CACHE_HOME", nullptr },
                                  { "HOME", aFile.getFullPathName().toRawUTF8() } };
        ToolFolder folder;
        problem = folder.getProblem();
        EXPECT_EQ (folder.getFolder(), File());
    }
    base.deleteRecursively();

    EXPECT_TRUE (problem.startsWith ("No private folder for dfu-util: ")) << problem;
    // The last folder's name and the cause after it are still there, and the comma shows that the
    // line goes on after this place.
    EXPECT_TRUE (problem.contains ("long folder name 7 (not a folder), ")) << problem;
    // The eight nested names alone take 8 * 28 = 224 characters with their separators, so the line
    // can keep to 180 only if the path is shortened.
    EXPECT_LE (problem.length(), 180) << problem;
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

/*
 * Turns folder names that arrive as raw bytes into File objects, letting through only well-formed
 * UTF-8. One decoder, sequenceLength, judges a single sequence; isUtf8 and printable both walk a
 * buffer with it, the first giving up at a bad byte, the second replacing it. Names from the
 * environment and the password database pass through folderFromBytes, while executableFolder
 * checks the link's target itself. An unusable name comes back as File(), which callers compare
 * against.
 */
#include "platform/SystemPaths.h"

#include <cstdlib>
#include <cstring>

#if ! JUCE_WINDOWS
 #include <pwd.h>
 #include <unistd.h>
#endif

namespace QZ::Hardware::ZELSynthFirmwareUpdater::SystemPaths
{
namespace
{
/** The length of the well-formed UTF-8 sequence at `p` (at most `left` bytes), 0 if none. */
size_t sequenceLength (const unsigned char* p, size_t left)
{
    // Reads a byte before looking at `left`, so `left` must be at least 1; both walking loops
    // ensure it with at < length.
    const auto lead = p[0];
    if (lead == 0)
        return 0;
    if (lead < 0x80)
        return 1;

    size_t length = 0;
    uint32 lowest = 0;
    // 0xc0 and 0xc1 could only start overlong forms, and leads above 0xf4 only code points past
    // U+10FFFF. `lowest` is the smallest code point that needs this length.
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2, lowest = 0x80;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3, lowest = 0x800;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4, lowest = 0x10000;
    else
        return 0;

    if (length > left)
        return 0;

    // The shift keeps just the lead's payload bits: 0x1f, 0x0f or 0x07. For c3 a9, 0xc3 gives 3,
    // then (3 << 6) | 0x29 is 0xe9.
    uint32 codePoint = lead & (0x7f >> length);
    for (size_t i = 1; i < length; ++i)
    {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (p[i] & 0x3f);
    }

    // Catches what the lead alone cannot: e0 9f bf decodes to 0x7ff, below 0x800, so it is
    // overlong.
    if (codePoint < lowest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;
    return length;
}

File folderFromBytes (const char* bytes)
{
    if (bytes == nullptr)
        return {};
    const auto length = std::strlen (bytes);
    if (length == 0 || ! isUtf8 (bytes, length))
        return {};

    // A relative name would be taken from wherever the updater was started.
    const auto name = String::fromUTF8 (bytes, (int) length);
#if JUCE_WINDOWS
    return File::isAbsolutePath (name) ? File (name) : File();
#else
    return name.startsWithChar ('/') ? File (name) : File();
#endif
}
} // namespace

bool isUtf8 (const char* bytes, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    for (size_t at = 0; at < length;)
    {
        const auto n = sequenceLength (p + at, length - at);
        if (n == 0)
            return false;
        at += n;
    }
    return true;
}

String printable (const char* bytes, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    String text;
    for (size_t at = 0; at < length;)
    {
        if (const auto n = sequenceLength (p + at, length - at); n > 0)
        {
            text += String::fromUTF8 (bytes + at, (int) n);
            at += n;
        }
        else
        {
            text += String::charToString ((juce_wchar) 0xfffd);
            // One byte only, so that decoding picks up again at once: c3 41 gives U+FFFD, then
            // "A".
            ++at;
        }
    }
    return text;
}

File folderFromEnvironment (const char* variable, const char* below)
{
    const auto folder = folderFromBytes (std::getenv (variable));
    return folder != File() && below != nullptr ? folder.getChildFile (below) : folder;
}

File homeFolder()
{
#if JUCE_WINDOWS
    return File::getSpecialLocation (File::userHomeDirectory);
#else
    // Only an unset or empty HOME falls through to the password database; one that is relative or
    // not UTF-8 gives File().
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] != 0)
        return folderFromBytes (home);
    if (const auto* entry = getpwuid (getuid()))
        return folderFromBytes (entry->pw_dir);
    return {};
#endif
}

File executableFolder (String& problem)
{
    problem = {};
#if JUCE_LINUX
    // The executable's real place, however it was started (through PATH or a link): what JUCE
    // reports is built from the name it was started by. Read as bytes, checked before use.
    char target[4096];
    // readlink adds no terminator, so one byte is held back for it.
    const auto length = ::readlink ("/proc/self/exe", target, sizeof target - 1);
    if (length > 0)
    {
        target[length] = 0;
        const auto* slash = std::strrchr (target, '/');
        const auto folderLength = slash != nullptr ? (size_t) (slash - target) : 0;

        // Only the folder part has to be UTF-8, not the executable's own file name. A length of 0
        // means the executable lies directly in "/".
        if (slash != nullptr && isUtf8 (target, folderLength))
            return folderLength == 0 ? File ("/") : File (String::fromUTF8 (target, (int) folderLength));

        problem = "The updater's folder \"" + printable (target, folderLength)
                  + "\" has a name that is not UTF-8: move the updater to a folder with a plain name.";
        return {};
    }
#endif
    return File::getSpecialLocation (File::currentExecutableFile).getParentDirectory();
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::SystemPaths

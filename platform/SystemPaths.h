// Folder names that the system hands over as bytes: the executable's link, HOME, TMPDIR and
// the XDG folders. JUCE's String and File take bytes as UTF-8 without checking them, and walk
// a name by its lead bytes: a name in another encoding (an archive unpacked with a legacy code
// page, a USB stick mounted with another character set) makes them read past separators, copy
// past what they allocated, or recurse without end. Such a name never becomes a File here.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::SystemPaths
{
using namespace juce;

/** True when `length` bytes are well-formed UTF-8: no stray continuation byte, no truncated,
    overlong or surrogate sequence, nothing beyond U+10FFFF, no NUL. */
bool isUtf8 (const char* bytes, size_t length);

/** The bytes for a message: what is UTF-8 as it is, every other byte as U+FFFD. */
String printable (const char* bytes, size_t length);

/** The folder that the environment variable names (followed by `below`, when given), or
    File() when it is unset, not an absolute path, or not UTF-8. */
File folderFromEnvironment (const char* variable, const char* below = nullptr);

/** The user's home folder ($HOME, else the password database), or File() when it has no
    name the program can use. */
File homeFolder();

/** The folder that holds the running executable, or File() when there is none that can be
    named; `problem` then says which folder cannot be used and why, in a line for the user. */
File executableFolder (String& problem);
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::SystemPaths

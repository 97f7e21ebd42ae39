#include "app/SingleInstance.h"

#if JUCE_LINUX
 #include <csignal>
 #include <string>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
#if JUCE_LINUX
namespace
{
// A signal handler can only leave a mark; the timer picks it up on the message thread.
volatile std::sig_atomic_t anotherStart = 0;

void markAnotherStart (int) { anotherStart = 1; }

/** The lock file JUCE's InterProcessLock uses on Linux. */
File lockFileFor (const String& lockName)
{
    const File varTmp ("/var/tmp");
    return (varTmp.isDirectory() ? varTmp : File ("/tmp")).getChildFile (lockName);
}

/** The process that holds the write lock on the file, or 0. */
pid_t lockHolder (const File& lockFile)
{
    const int fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;

    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    const bool answered = ::fcntl (fd, F_GETLK, &query) == 0;
    ::close (fd);
    return answered && query.l_type != F_UNLCK ? query.l_pid : 0;
}

/** The file name of a process's executable, as bytes ("" when it cannot be read). Kept as
    bytes: the folder's name may not be UTF-8, and only the name is compared. */
std::string executableNameOf (const String& process)
{
    char target[4096] {};
    const auto length = ::readlink (("/proc/" + process + "/exe").toRawUTF8(), target, sizeof (target) - 1);
    if (length <= 0)
        return {};
    std::string path (target, (size_t) length);
    // A program replaced on disk while it runs shows as "<path> (deleted)".
    if (const std::string deleted { " (deleted)" }; path.size() > deleted.size() && path.compare (path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize (path.size() - deleted.size());
    return path.substr (path.find_last_of ('/') + 1);
}
} // namespace
#endif

SingleInstance::SingleInstance (const String& applicationName, std::function<void()> callback)
    : onAnotherStart (std::move (callback))
{
#if JUCE_LINUX
    // The handler is in place before the lock is taken: a second start may signal as soon
    // as this process holds it, and SIGUSR1 would otherwise end it.
    anotherStart = 0;
    struct sigaction action {};
    action.sa_handler = markAnotherStart;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGUSR1, &action, nullptr);

    const auto lockName = "juceAppLock_" + applicationName;
    lock = std::make_unique<InterProcessLock> (lockName);
    if (lock->enter (0))
    {
        startTimer (100);
        return;
    }

    lock = nullptr;
    first = false;

    // Only an updater is asked: another program could hold a lock file of that name.
    if (const auto holder = lockHolder (lockFileFor (lockName)); holder > 0 && holder != ::getpid()
        && executableNameOf (String (holder)) == executableNameOf ("self"))
        ::kill (holder, SIGUSR1);
#else
    ignoreUnused (applicationName);
#endif
}

SingleInstance::~SingleInstance()
{
#if JUCE_LINUX
    std::signal (SIGUSR1, SIG_DFL);
#endif
}

void SingleInstance::timerCallback()
{
#if JUCE_LINUX
    if (anotherStart != 0)
    {
        anotherStart = 0;
        if (onAnotherStart != nullptr)
            onAnotherStart();
    }
#endif
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

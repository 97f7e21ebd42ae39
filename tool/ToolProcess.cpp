#include "tool/ToolProcess.h"

#include "tool/ToolOutput.h"

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <poll.h>
 #include <signal.h>
 #include <spawn.h>
 #include <sys/ioctl.h>
 #include <sys/wait.h>
 #include <unistd.h>

extern char** environ;
#endif

#if JUCE_LINUX
 #include <dirent.h>
 #include <sys/stat.h>
#endif

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
ToolProcess::~ToolProcess()
{
    kill();
    stopReader();
}

bool ToolProcess::start (const StringArray& arguments, FinalReading reading)
{
    kill();
    stopReader();
    finalReading = std::move (reading);

    {
        const std::lock_guard<std::mutex> lock (outputLock);
        output.clear();
        droppedBytes = 0;
    }

    childGone = false;
    exitCode = 0;
    goneAt = 0;
    killed = false;

    if (! launch (arguments))
    {
        runState = RunState::failedToStart;
        return false;
    }

    runState = RunState::started;
    stopReading = false;
    readerFinished = false;
    reader = std::thread ([this] { readUntilEnd(); });
    return true;
}

void ToolProcess::append (const char* bytes, size_t count)
{
    const std::lock_guard<std::mutex> lock (outputLock);

    if (output.size() + count > maxKeptOutput)
    {
        const auto drop = jmin (output.size(), jmax (maxKeptOutput / 2, output.size() + count - maxKeptOutput));
        output.erase (0, drop);
        droppedBytes += drop;
    }

    output.append (bytes, count);
    lastByteAt = Time::getMillisecondCounter();
}

#if ! JUCE_WINDOWS
namespace
{
/** The updater writes to no pipe whose reader may go, so ignoring SIGPIPE costs it nothing;
    the tools it starts inherit the ignored signal. */
void ignoreBrokenPipes()
{
    struct sigaction current {};
    if (::sigaction (SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        ::signal (SIGPIPE, SIG_IGN);
}

/** Kills every other process of this user that holds the pipe `fd` leads to: a child the
    tool started in a session of its own escapes the kill of its process group, and one that
    keeps the pipe would otherwise live on after the run (and write into nothing). */
void endOtherHoldersOf ([[maybe_unused]] int fd)
{
 #if JUCE_LINUX
    struct stat pipeStat {};
    if (::fstat (fd, &pipeStat) != 0)
        return;

    const auto pipeName = "pipe:[" + std::to_string (pipeStat.st_ino) + "]";
    const auto self = ::getpid();

    if (auto* processes = ::opendir ("/proc"))
    {
        while (const auto* entry = ::readdir (processes))
        {
            const auto pid = (pid_t) std::atoi (entry->d_name);
            if (pid <= 0 || pid == self)
                continue;

            const auto fdFolder = "/proc/" + std::to_string (pid) + "/fd";
            auto* descriptors = ::opendir (fdFolder.c_str()); // only the user's own can be read
            if (descriptors == nullptr)
                continue;

            while (const auto* descriptor = ::readdir (descriptors))
            {
                char target[64] {};
                const auto link = fdFolder + "/" + descriptor->d_name;
                const auto length = ::readlink (link.c_str(), target, sizeof target - 1);
                if (length > 0 && pipeName == std::string (target, (size_t) length))
                {
                    ::kill (pid, SIGKILL);
                    break;
                }
            }

            ::closedir (descriptors);
        }

        ::closedir (processes);
    }
 #endif
}
} // namespace
#endif

#if JUCE_WINDOWS
bool ToolProcess::launch (const StringArray& arguments)
{
    // A child starts in its parent's working folder; the updater's own is put back at once.
    const auto previous = File::getCurrentWorkingDirectory();
    const bool moved = workingDirectory != File() && workingDirectory.setAsCurrentWorkingDirectory();
    const bool started = process.start (arguments, ChildProcess::wantStdOut | ChildProcess::wantStdErr);
    if (moved)
        previous.setAsCurrentWorkingDirectory();
    return started;
}

void ToolProcess::readUntilEnd()
{
    // JUCE's Windows pipe read returns once the child has ended and the pipe is empty.
    char buffer[512];

    // Once the tool has exited, a child of it that still holds the pipe and writes keeps
    // each read returning: the drain is cut off at its bound from the exit.
    while (! stopReading && ! drainIsOver())
    {
        const auto n = process.readProcessOutput (buffer, 1);
        if (n <= 0)
            break;
        append (buffer, (size_t) n);
    }

    finishReading();
}

bool ToolProcess::childHasGone() const
{
    if (! childGone && runState == RunState::started && ! process.isRunning())
    {
        childGone = true;
        goneAt = jmax (1u, Time::getMillisecondCounter());
        exitCode = killed ? killedExitCode : process.getExitCode();
    }

    return childGone;
}

void ToolProcess::kill()
{
    if (runState == RunState::started && ! childHasGone())
    {
        killed = true;
        process.kill();
    }
}
#else
bool ToolProcess::launch (const StringArray& arguments)
{
    int fds[2];
    if (arguments.isEmpty() || pipe2 (fds, O_CLOEXEC) != 0)
        return false;

    std::vector<std::string> strings;
    for (const auto& argument : arguments)
        strings.emplace_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 2);
    const auto directory = workingDirectory.getFullPathName().toStdString();
    if (workingDirectory != File())
        posix_spawn_file_actions_addchdir_np (&actions, directory.c_str());

    // Its own process group, so that a kill reaches whatever the tool starts too, and the
    // signals that the updater handles itself at their defaults again. SIGPIPE stays
    // ignored (an ignored signal stays so across exec): should the updater die, the tool's
    // output then fails quietly instead of killing it in the middle of a write.
    ignoreBrokenPipes();
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    for (auto signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
        sigaddset (&defaults, signal);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setpgroup (&attributes, 0);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const auto result = posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ);

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);

    if (result != 0)
    {
        ::close (fds[0]);
        return false;
    }

    childPid = pid;
    pipeFd = fds[0];
    return true;
}

void ToolProcess::readUntilEnd()
{
    char buffer[4096];
    bool reachedTheEnd = false;

    // What was in the pipe when the tool's exit was seen: all the tool itself wrote is in
    // there by then, so that much is read whatever the bound, on a busy machine too.
    int toolBytesLeft = -1;

    // Polled with a timeout, so that the reader can be told to stop even while something
    // still holds the pipe open without writing.
    while (! stopReading)
    {
        if (toolBytesLeft < 0 && goneAt.load() != 0)
        {
            int pending = 0;
            toolBytesLeft = ::ioctl (pipeFd, FIONREAD, &pending) == 0 ? jmax (0, pending) : 0;
        }

        if (toolBytesLeft == 0 && drainIsOver())
            break;

        pollfd waiting { pipeFd, POLLIN, 0 };
        const auto ready = ::poll (&waiting, 1, 50);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;

        const auto n = ::read (pipeFd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
        {
            reachedTheEnd = n == 0;
            break;
        }
        append (buffer, (size_t) n);

        if (toolBytesLeft > 0)
            toolBytesLeft -= jmin (toolBytesLeft, (int) n);
    }

    // Whoever still holds the pipe is what the tool left behind outside its process group.
    if (! reachedTheEnd)
        endOtherHoldersOf (pipeFd);

    finishReading();
}

bool ToolProcess::childHasGone() const
{
    if (! childGone && childPid > 0)
    {
        int status = 0;
        const auto result = ::waitpid (childPid, &status, WNOHANG);

        if (result == childPid || (result < 0 && errno == ECHILD))
        {
            childGone = true;
            goneAt = jmax (1u, Time::getMillisecondCounter());

            if (killed)
                exitCode = killedExitCode;
            else if (result == childPid && WIFEXITED (status))
                exitCode = (uint32) WEXITSTATUS (status);
            else if (result == childPid && WIFSIGNALED (status))
                exitCode = 128u + (uint32) WTERMSIG (status);
            else
                exitCode = killedExitCode;

            // Whatever the tool left running in its process group goes with it.
            ::kill (-childPid, SIGKILL);
        }
    }

    return childGone;
}

void ToolProcess::kill()
{
    if (runState == RunState::started && ! childHasGone())
    {
        killed = true;
        ::kill (-childPid, SIGKILL);

        // Its end is normally known at once; one stuck in the kernel (a USB transfer
        // waiting for its timeout) is not waited for beyond a moment.
        for (int i = 0; i < 100 && ! childHasGone(); ++i)
            Thread::sleep (5);
    }
}
#endif

void ToolProcess::finishReading()
{
    // Not when the run is being abandoned (a new start, or the owner going away).
    if (finalReading != nullptr && ! stopReading)
    {
        std::string whole;
        {
            const std::lock_guard<std::mutex> lock (outputLock);
            whole = output;
        }
        finalReading (textFromToolBytes (whole.data(), whole.size()));
    }

    // What the reading wrote is seen by whoever sees the run ended (an atomic store).
    readerFinished = true;
}

void ToolProcess::stopReader()
{
    stopReading = true;

    if (reader.joinable())
        reader.join();

#if ! JUCE_WINDOWS
    if (pipeFd >= 0)
    {
        ::close (pipeFd);
        pipeFd = -1;
    }
#endif
}

bool ToolProcess::isRunning() const
{
    return runState == RunState::started && ! hasEnded();
}

bool ToolProcess::drainIsOver() const
{
    const auto exitedAt = goneAt.load();
    if (exitedAt == 0)
        return false;

    const auto now = Time::getMillisecondCounter();
#if JUCE_WINDOWS
    return now - jmax (exitedAt, lastByteAt.load()) >= (uint32) drainAfterExitMs || now - exitedAt >= (uint32) windowsDrainLimitMs;
#else
    // Counted from the exit alone: a holder that keeps writing must not stretch it (what the
    // tool itself wrote is read first, see readUntilEnd).
    return now - exitedAt >= (uint32) drainAfterExitMs;
#endif
}

bool ToolProcess::hasEnded() const
{
    // The exit is looked for here; the reader ends its drain by itself.
    return runState == RunState::started && childHasGone() && readerFinished;
}

uint32 ToolProcess::getExitCode() const
{
    return hasEnded() ? exitCode : 0;
}

String ToolProcess::getOutput() const
{
    const std::lock_guard<std::mutex> lock (outputLock);
    return textFromToolBytes (output.data(), output.size());
}

String ToolProcess::getOutputSince (size_t& offset) const
{
    const auto bytes = getBytesSince (offset);
    return textFromToolBytes (bytes.data(), bytes.size());
}

std::string ToolProcess::getBytesSince (size_t& offset) const
{
    const std::lock_guard<std::mutex> lock (outputLock);
    const auto start = offset > droppedBytes ? offset - droppedBytes : 0;

    if (start >= output.size())
    {
        offset = jmax (offset, droppedBytes + output.size());
        return {};
    }

    // Once the run is over nothing more comes: a cut character is shown as it is.
    const auto available = output.size() - start;
    const auto whole = readerFinished ? available : lengthOfWholeCharacters (output.data() + start, available);
    offset = droppedBytes + start + whole;
    return output.substr (start, whole);
}

String ToolProcess::getOutputTail (size_t maxBytes, bool& leftOut) const
{
    const std::lock_guard<std::mutex> lock (outputLock);
    leftOut = droppedBytes > 0 || output.size() > maxBytes;
    auto start = output.size() > maxBytes ? output.size() - maxBytes : 0;

    // Start at a line's beginning where one is near, so the first line shown is whole.
    if (start > 0)
        if (const auto newline = output.find ('\n', start); newline != std::string::npos && newline - start < 4096)
            start = newline + 1;

    return textFromToolBytes (output.data() + start, output.size() - start);
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

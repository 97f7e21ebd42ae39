/*
 * Runs a child process while a reader thread moves its output into a buffer guarded by
 * `outputLock`, which the owner copies from. A run counts as ended once the reader has met the end
 * of the pipe and the child has gone. The fields about the child's end have no lock, so the
 * owner's calls belong on one thread.
 */
#include "workflow/ToolProcess.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
ToolProcess::~ToolProcess()
{
    // Killing comes first because the reader can be blocked in a read; the join is needed because
    // destroying a joinable `std::thread` terminates the program.
    kill();
    joinReader();
}

bool ToolProcess::start (const StringArray& arguments)
{
    kill();
    // After this no old reader can add bytes to the new run's output.
    joinReader();

    {
        const std::lock_guard<std::mutex> lock (outputLock);
        output.clear();
        droppedBytes = 0;
    }

    if (! process.start (arguments, ChildProcess::wantStdOut | ChildProcess::wantStdErr))
    {
        runState = RunState::failedToStart;
        return false;
    }

    runState = RunState::started;
    childGone = false;
    exitCode = 0;
    killed = false;
    // Set before the thread exists, or a quick reader's `true` could be overwritten.
    readerFinished = false;
    reader = std::thread ([this] { readUntilEnd(); });
    return true;
}

void ToolProcess::readUntilEnd()
{
    // One byte per read: the pipe read returns only when the count asked for has
    // arrived, and the tool redraws its progress a few bytes at a time.
    char byte = 0;

    while (process.readProcessOutput (&byte, 1) == 1)
    {
        const std::lock_guard<std::mutex> lock (outputLock);

        if (output.size() >= maxKeptOutput)
        {
            // Dropping 2 MiB at once keeps the costly shift of the buffer rare.
            output.erase (0, maxKeptOutput / 2);
            droppedBytes += maxKeptOutput / 2;
        }

        output.push_back (byte);
    }

    readerFinished = true;
}

bool ToolProcess::isRunning() const
{
    return runState == RunState::started && ! hasEnded();
}

bool ToolProcess::childHasGone() const
{
    if (! childGone && ! process.isRunning())
    {
        childGone = true;
        // A killed child has no exit status of its own (POSIX reports a signal as 0).
        exitCode = killed ? killedExitCode : process.getExitCode();
    }

    return childGone;
}

bool ToolProcess::hasEnded() const
{
    return runState == RunState::started && readerFinished && childHasGone();
}

uint32 ToolProcess::getExitCode() const
{
    // 0 also stands for a run that has not ended, so check `hasEnded` first.
    return hasEnded() ? exitCode : 0;
}

String ToolProcess::getOutput() const
{
    const std::lock_guard<std::mutex> lock (outputLock);
    return String::fromUTF8 (output.data(), (int) output.size());
}

String ToolProcess::getOutputSince (size_t& offset) const
{
    const std::lock_guard<std::mutex> lock (outputLock);
    // With 2097152 bytes dropped, offset 2097252 starts at 100; an offset already dropped starts
    // at the oldest byte kept.
    const auto start = offset > droppedBytes ? offset - droppedBytes : 0;
    offset = droppedBytes + output.size();

    if (start >= output.size())
        return {};

    return String::fromUTF8 (output.data() + start, (int) (output.size() - start));
}

void ToolProcess::kill()
{
    // A child that ended by itself keeps its own exit status.
    if (runState == RunState::started && ! childHasGone())
    {
        killed = true;
        process.kill();
    }
}

void ToolProcess::joinReader()
{
    if (reader.joinable())
        reader.join();
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

// One run at a time of an external command-line tool, with its standard output and
// standard error in one pipe that a reader thread drains as the bytes arrive.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** Wraps a ChildProcess so that nobody on the message thread ever waits for the tool:
    the reader thread keeps everything the tool writes, and the owner only looks. */
class ToolProcess
{
public:
    ToolProcess() = default;
    ~ToolProcess();

    /** Starts the argument list as a new run, replacing (and killing) any previous run.
        Returns false when no child could be created. */
    bool start (const StringArray& arguments);

    /** True from a successful start until the child has gone and its output is drained. */
    bool isRunning() const;

    /** True once a run was started and has ended, with all of its output read. */
    bool hasEnded() const;

    /** A run was asked for and could be started (it may have ended since). */
    bool wasStarted() const noexcept { return runState == RunState::started; }

    /** The last start could not create a child. */
    bool failedToStart() const noexcept { return runState == RunState::failedToStart; }

    /** The exit status of an ended run; a run ended by kill() reports killedExitCode. */
    uint32 getExitCode() const;

    /** Everything the run has written so far (stdout and stderr interleaved). */
    String getOutput() const;

    /** What arrived after the first `offset` bytes; `offset` becomes the size read so far.
        Cheap enough for every tick: only the new bytes are copied. */
    String getOutputSince (size_t& offset) const;

    /** Ends the run if it still goes; its output stays readable. */
    void kill();

    /** The whole output that is kept; past this the oldest bytes are dropped. */
    static constexpr uint32 killedExitCode = 128 + 9;

    static constexpr size_t maxKeptOutput = 4 * 1024 * 1024;

private:
    enum class RunState
    {
        none,
        started,
        failedToStart
    };

    void joinReader();
    void readUntilEnd();
    bool childHasGone() const;

    ChildProcess process;
    std::thread reader;
    std::atomic<bool> readerFinished { true };
    RunState runState = RunState::none;

    // ChildProcess reports a reaped child's status only once: asked again, the POSIX
    // version answers "exited with 0". So the first answer is kept here.
    mutable bool childGone = false;
    mutable uint32 exitCode = 0;
    bool killed = false;

    mutable std::mutex outputLock;
    std::string output;
    size_t droppedBytes = 0; // bytes dropped from the front, so offsets stay valid

    JUCE_DECLARE_NON_COPYABLE (ToolProcess)
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

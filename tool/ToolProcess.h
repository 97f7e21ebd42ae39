// One run at a time of an external command-line tool, with its standard output and
// standard error in one pipe that a reader thread drains as the bytes arrive.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** Nobody on the message thread ever waits for the tool: the reader thread keeps
    everything the tool writes, and the owner only looks.

    A run is over once the tool's own process has exited and what it left in the pipe has
    been read, or at most drainAfterExitMs after its exit when something else (a child of
    the tool) still holds the pipe open, however much that one writes: the reader then
    stops, whatever the tool started in its process group is ended with it, and so is any
    process that still holds the pipe. So neither the workflow nor quitting ever waits on a
    pipe, and no process of the tool's is left behind. */
class ToolProcess
{
public:
    ToolProcess() = default;
    ~ToolProcess();

    /** Runs the tool in this folder (by default the program's own working folder). */
    void setWorkingDirectory (const File& directory) { workingDirectory = directory; }

    /** Reads a run's whole (kept) output once all of it is there, on the reader thread,
        before the run counts as ended: an owner that must look through all of a flood of
        output does so without holding up the message thread. */
    using FinalReading = std::function<void (const String& wholeOutput)>;

    /** Starts the argument list as a new run, replacing (and killing) any previous run.
        Returns false when no child could be created. */
    bool start (const StringArray& arguments, FinalReading finalReading = nullptr);

    /** True from a successful start until the run has ended. */
    bool isRunning() const;

    /** True once a run was started and has ended, with its output read. */
    bool hasEnded() const;

    /** A run was asked for and could be started (it may have ended since). */
    bool wasStarted() const noexcept { return runState == RunState::started; }

    /** The last start could not create a child. */
    bool failedToStart() const noexcept { return runState == RunState::failedToStart; }

    /** The exit status of an ended run as the platform reports it (32 bits on Windows); a
        run ended by a signal reports 128 + the signal, one ended by kill() killedExitCode. */
    uint32 getExitCode() const;

    /** Everything the run has written so far (stdout and stderr interleaved), every byte of
        it as text (see textFromToolBytes). */
    String getOutput() const;

    /** What arrived after the first `offset` bytes; `offset` becomes the size read so far.
        Cheap enough for every tick: only the new bytes are copied. A character cut at the
        end is left for the next call. */
    String getOutputSince (size_t& offset) const;

    /** As getOutputSince, the bytes themselves: a reader that looks for ASCII words in a
        flood of output need not have all of it made into text. */
    std::string getBytesSince (size_t& offset) const;

    /** The last `maxBytes` bytes of the output as text, and whether anything before them
        was left out (or dropped earlier). */
    String getOutputTail (size_t maxBytes, bool& leftOut) const;

    /** Ends the run if it still goes; its output stays readable. */
    void kill();

    static constexpr uint32 killedExitCode = 128 + 9;

    /** The whole output that is kept; past this the oldest bytes are dropped. */
    static constexpr size_t maxKeptOutput = 4 * 1024 * 1024;

    /** How long after the tool's exit the pipe is read at most, when something else still
        holds it open. What the tool itself wrote is all in the pipe when it exits: that is
        read to its end however long the reader takes, only others' writing is cut off. */
    static constexpr int drainAfterExitMs = 300;

    /** Windows: JUCE's pipe is read a byte at a time (slowly under Wine), so the tool's own
        last bytes may still be coming well after its exit. There the drain ends once the pipe
        has been quiet for drainAfterExitMs, and never later than this after the exit. */
    static constexpr int windowsDrainLimitMs = 5000;

private:
    enum class RunState
    {
        none,
        started,
        failedToStart
    };

    bool launch (const StringArray& arguments);
    void stopReader();
    void readUntilEnd();
    void finishReading();
    bool childHasGone() const;
    bool drainIsOver() const;
    void append (const char* bytes, size_t count);

    File workingDirectory;
    RunState runState = RunState::none;

    std::thread reader;
    FinalReading finalReading; // set only while no reader runs
    std::atomic<bool> readerFinished { true };
    std::atomic<bool> stopReading { false };

    // The child's end is seen once and kept: asking the platform again would not tell.
    mutable bool childGone = false;
    mutable uint32 exitCode = 0;
    mutable std::atomic<uint32> goneAt { 0 }; // when the exit was seen; the reader's drain counts from it
    std::atomic<uint32> lastByteAt { 0 };     // Windows: when the reader last got a byte
    bool killed = false;

#if JUCE_WINDOWS
    ChildProcess process;
#else
    int childPid = -1;
    int pipeFd = -1;
#endif

    mutable std::mutex outputLock;
    std::string output;
    size_t droppedBytes = 0; // bytes dropped from the front, so offsets stay valid

    JUCE_DECLARE_NON_COPYABLE (ToolProcess)
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

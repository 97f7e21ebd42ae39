// A directory that stands for the updater's own: a fake dfu-util script beside a firmware
// image, steered by small files that the test writes.
#pragma once

#include <juce_core/juce_core.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
using namespace juce;

class FakeToolDirectory
{
public:
    /** Creates a fresh directory (its name may hold spaces) with the fake tool in it. */
    explicit FakeToolDirectory (const String& leafName = "updater dir");
    ~FakeToolDirectory();

    File getDirectory() const { return directory; }
    File file (const String& name) const { return directory.getChildFile (name); }

    /** The probe finds the bootloader from the given probe run on (1 = the first). */
    void bootloaderAppearsAtProbeRun (int run);
    void bootloaderPresent() { bootloaderAppearsAtProbeRun (1); }

    /** What the download prints, how long it then runs, and its exit status. */
    void downloadBehaves (const String& output, int exitCode, double seconds = 0.0);

    /** The download never ends by itself (it is the tool's own process that waits). */
    void downloadHangs();

    /** Every probe run goes on and on (after printing the identification line, if the
        bootloader is there), as a stuck tool or a long read-out of the flash would. */
    void probeHangs() { file ("probe-hangs").create(); }

    /** Every run of the tool, one argument list per line, each argument in brackets. */
    StringArray calls() const;
    int probeRuns() const;
    int downloadRuns() const;

    /** The process id of the last download run (written by the tool itself). */
    int lastDownloadPid() const;
    int lastProbePid() const;

    void removeTool() { file ("dfu-util").deleteFile(); }

private:
    File directory;
};

/** Waits, at most timeoutMs, for a condition that a child process will make true. The
    deadline is for a machine running many times its cores' worth of work: a condition
    that holds returns at once. */
bool waitFor (const std::function<bool()>& condition, int timeoutMs = 30000);

/** True while the process exists and has not ended (a zombie counts as ended). */
bool processIsAlive (int pid);
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

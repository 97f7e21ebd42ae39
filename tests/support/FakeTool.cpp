/*
 * Builds a temporary directory in which a shell script plays dfu-util, then reads back what that
 * script recorded. Test and script talk only through small files there: the steering methods write
 * them, the script looks at them on each run, and it leaves its arguments in calls.log and its
 * process id in a pid file for the query methods to parse. A setting must therefore be in place
 * before the run that it is to affect. The two free functions at the end serve tests that wait for
 * the child process or check that it has ended.
 */
#include "FakeTool.h"
#include "FirmwareFiles.h"
#include "TemporaryFolder.h"

#include "workflow/Constants.h"

#include <csignal>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
// The fake dfu-util. It logs its arguments, prints the identification line when the test
// says the bootloader is there, and takes the download's behaviour from files. Long waits
// use exec so that no grandchild keeps the output pipe open once the tool is killed.
const char* const fakeToolScript = R"SH(#!/bin/sh
dir=$(dirname "$0")
line="[$0]"
for a in "$@"; do line="$line[$a]"; done
echo "$line" >> "$dir/calls.log"
case "$line" in
  *"[-U]"*)
    echo $$ > "$dir/probe.pid"
    runs=$(grep -c -e '\[-U\]' "$dir/calls.log")
    if [ -f "$dir/bootloader-from-run" ] && [ "$runs" -ge "$(cat "$dir/bootloader-from-run")" ]; then
      echo "Opening DFU capable USB device..."
      echo "Device ID $(cat "$dir/bootloader-id")"
      echo "Device DFU version 0110"
      [ -f "$dir/probe-hangs" ] && exec sleep 600
      exit 73
    fi
    [ -f "$dir/probe-hangs" ] && exec sleep 600
    echo "dfu-util: No DFU capable USB device available"
    exit 74 ;;
  *"[-D]"*)
    echo $$ > "$dir/download.pid"
    [ -f "$dir/download-output" ] && cat "$dir/download-output"
    [ -f "$dir/download-hangs" ] && exec sleep 600
    [ -f "$dir/download-seconds" ] && sleep "$(cat "$dir/download-seconds")"
    exit "$(cat "$dir/download-exit" 2>/dev/null || echo 0)" ;;
esac
exit 64
)SH";
} // namespace

FakeToolDirectory::FakeToolDirectory (const String& leafName)
{
    directory = createTemporaryFolder (leafName);

    const auto tool = file ("dfu-util");
    // The line feed is given explicitly because JUCE writes CR LF by default, and a CR at the end
    // of the "#!" line would become part of the interpreter's name.
    tool.replaceWithText (fakeToolScript, false, false, "\n");
    tool.setExecutePermission (true);
    // The script prints "Device ID " itself, so only the text after the first "ID " is stored.
    file ("bootloader-id").replaceWithText (bootloaderIdText.fromFirstOccurrenceOf ("ID ", false, false));
    const auto image = withDfuSuffix (randomFirmware (256, 1), bootloaderVendorId, bootloaderProductId);
    file ("ZEL_Main.dfu").replaceWithData (image.getData(), image.getSize());
}

FakeToolDirectory::~FakeToolDirectory()
{
    directory.deleteRecursively();
}

// The script logs a run before it counts the probes, so the current one is included: with 3, the
// first two probes exit with 74 and the third prints the identification. The count covers the
// directory's whole life.
void FakeToolDirectory::bootloaderAppearsAtProbeRun (int run)
{
    file ("bootloader-from-run").replaceWithText (String (run));
}

// The script prints the output before it sleeps, so a reader can see the text while the process is
// still running.
void FakeToolDirectory::downloadBehaves (const String& output, int exitCode, double seconds)
{
    file ("download-output").replaceWithText (output, false, false, "\n");
    file ("download-exit").replaceWithText (String (exitCode));

    if (seconds > 0.0)
        file ("download-seconds").replaceWithText (String (seconds));
}

// The script checks this file before the duration and the exit status, so a hang overrides those
// two, though the output is still printed.
void FakeToolDirectory::downloadHangs()
{
    file ("download-hangs").create();
}

// A log that doesn't exist yet reads as empty text, which gives an empty list.
StringArray FakeToolDirectory::calls() const
{
    StringArray lines;
    lines.addLines (file ("calls.log").loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

int FakeToolDirectory::probeRuns() const
{
    int runs = 0;
    // The brackets make this match a whole argument, not a path that happens to contain "-U".
    for (const auto& line : calls())
        runs += line.contains ("[-U]") ? 1 : 0;
    return runs;
}

int FakeToolDirectory::downloadRuns() const
{
    int runs = 0;
    for (const auto& line : calls())
        runs += line.contains ("[-D]") ? 1 : 0;
    return runs;
}

// Gives 0 before the first download, a value that processIsAlive rejects.
int FakeToolDirectory::lastDownloadPid() const
{
    return file ("download.pid").loadFileAsString().trim().getIntValue();
}

int FakeToolDirectory::lastProbePid() const
{
    return file ("probe.pid").loadFileAsString().trim().getIntValue();
}

bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = Time::getMillisecondCounter() + (uint32) timeoutMs;

    // The condition is tested before the deadline, so it gets one check even with a timeout of 0.
    while (! condition())
    {
        if (Time::getMillisecondCounter() > deadline)
            return false;

        Thread::sleep (2);
    }

    return true;
}

bool processIsAlive (int pid)
{
    // Signal 0 delivers nothing and only tests for the process. Zero and negative ids are refused
    // first, since kill would take them as process groups.
    if (pid <= 0 || ::kill (pid, 0) != 0)
        return false;

    const auto status = File ("/proc/" + String (pid) + "/stat").loadFileAsString();
    // The state letter follows the command name, which is in parentheses and may itself hold
    // spaces or a ")", hence the last one: "4711 (sleep) Z 4700" gives "Z".
    return status.fromLastOccurrenceOf (")", false, false).trim().substring (0, 1) != "Z";
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

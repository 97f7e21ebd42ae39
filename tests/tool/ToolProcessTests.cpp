// One run of a tool: every byte it writes, its exit status, and its end, whatever the tool
// does (hostile tools: odd bytes, floods, a child that keeps the pipe, signals, no tool).
#include "support/FakeTool.h"
#include "support/JucePrinters.h"
#include "support/TemporaryFolder.h"
#include "tool/ToolOutput.h"
#include "tool/ToolProcess.h"

#include <gtest/gtest.h>

#include <string>

#include <signal.h>
#include <unistd.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
class ToolRuns : public ::testing::Test
{
protected:
    ~ToolRuns() override { folder.deleteRecursively(); }

    /** A shell script standing for the tool. */
    String tool (const String& body)
    {
        const auto script = folder.getChildFile ("tool " + String (++tools));
        script.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
        script.setExecutePermission (true);
        return script.getFullPathName();
    }

    bool runToTheEnd (ToolProcess& run, int timeoutMs = 30000)
    {
        return waitFor ([&] { return run.hasEnded(); }, timeoutMs);
    }

    int pidIn (const String& name) const { return folder.getChildFile (name).loadFileAsString().trim().getIntValue(); }

    File folder = createTemporaryFolder ("tool runs");
    int tools = 0;
};

struct ExitCase
{
    const char* name;
    const char* body;
    uint32 exitCode;
    const char* output;
};

void PrintTo (const ExitCase& c, std::ostream* os) { *os << c.name; }

class ToolExit : public ToolRuns,
                 public ::testing::WithParamInterface<ExitCase>
{};

TEST_P (ToolExit, ReportsTheStatusAndEveryByte)
{
    ToolProcess run;
    ASSERT_TRUE (run.start ({ tool (GetParam().body) }));
    ASSERT_TRUE (runToTheEnd (run));
    EXPECT_EQ (run.getExitCode(), GetParam().exitCode);
    EXPECT_EQ (run.getOutput(), String::fromUTF8 (GetParam().output));
}

INSTANTIATE_TEST_SUITE_P (
    Tools,
    ToolExit,
    ::testing::Values (
        ExitCase { "Exit0", "echo done", 0, "done\n" },
        ExitCase { "Exit74", "echo 'dfu-util: No DFU capable USB device available' >&2; exit 74", 74, "dfu-util: No DFU capable USB device available\n" },
        ExitCase { "StdoutAndStderrInterleaved", "echo one; echo two >&2; echo three", 0, "one\ntwo\nthree\n" },
        ExitCase { "NulAndInvalidBytesHideNothing", "printf 'a\\000b\\344c\\nDevice ID 1209:0001\\n'", 0, "a\xe2\x90\x80" "b\xef\xbf\xbd" "c\nDevice ID 1209:0001\n" },
        ExitCase { "EndedBySignal", "echo going; kill -TERM $$", 128 + 15, "going\n" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (ToolRuns, AToolThatCannotRunFailsToStart)
{
    ToolProcess missing;
    EXPECT_FALSE (missing.start ({ folder.getChildFile ("no such tool").getFullPathName() }));
    EXPECT_TRUE (missing.failedToStart());
    EXPECT_FALSE (missing.isRunning());

    const auto notExecutable = folder.getChildFile ("not executable");
    notExecutable.replaceWithText ("#!/bin/sh\necho hi\n");
    ToolProcess refused;
    EXPECT_FALSE (refused.start ({ notExecutable.getFullPathName() }));
    EXPECT_TRUE (refused.failedToStart());
}

TEST_F (ToolRuns, AChildThatKeepsThePipeOpenNeitherHoldsTheRunNorOutlivesIt)
{
    // The tool leaves a child behind in its process group that inherits its output and
    // never writes: it goes with the tool.
    const auto dir = folder.getFullPathName().quoted();
    ToolProcess run;
    ASSERT_TRUE (run.start ({ tool ("sleep 600 & echo $! > " + dir + "/child.pid; echo Done!; exit 0") }));

    ASSERT_TRUE (runToTheEnd (run));
    EXPECT_EQ (run.getExitCode(), 0u);
    EXPECT_EQ (run.getOutput(), "Done!\n");
    EXPECT_TRUE (waitFor ([&] { return ! processIsAlive (pidIn ("child.pid")); }, 20000)) << "the child is gone too";
}

/** The tool's standard input, seen from the tool: the updater's own must never reach it
    (a tool that reads it would wait for a terminal, or take what was meant for the updater). */
TEST_F (ToolRuns, TheToolsInputIsDevNullNotTheUpdaters)
{
    // The updater's input is a pipe that stays open and never delivers anything.
    int held[2];
    ASSERT_EQ (::pipe (held), 0);
    const int savedInput = ::dup (0);
    ASSERT_GE (savedInput, 0);
    ::dup2 (held[0], 0);

    ToolProcess run;
    const bool started = run.start ({ tool ("readlink /proc/$$/fd/0; cat; echo after") });
    const bool ended = started && runToTheEnd (run, 20000);
    run.kill();

    ::dup2 (savedInput, 0);
    ::close (savedInput);
    ::close (held[0]);
    ::close (held[1]);

    ASSERT_TRUE (started);
    EXPECT_TRUE (ended) << "the tool waited on the updater's input; it wrote: " << run.getOutput();
    EXPECT_EQ (run.getOutput(), "/dev/null\nafter\n");
}

/** The pipe a run reads is the tool's only: no other copy of it goes to the tool (where a
    child that closed its output would still hold the run), and none to whatever the
    updater starts next. */
TEST_F (ToolRuns, TheRunsPipeGoesToNoOtherChild)
{
    const auto dir = folder.getFullPathName().quoted();
    // Counts the descriptors of this shell beyond 0-2 that lead to the given pipe.
    const String countCopies = "copies() { n=0; for fd in /proc/$$/fd/*; do case ${fd##*/} in 0|1|2) continue ;; esac;"
                               " [ \"$(readlink \"$fd\")\" = \"$1\" ] && n=$((n+1)); done; echo $n; }\n";
    ToolProcess first;
    ASSERT_TRUE (first.start ({ tool (countCopies + "pipe=$(readlink /proc/$$/fd/1); echo \"$pipe\" > " + dir + "/pipe.txt;"
                                                    " echo \"copies $(copies \"$pipe\")\"; exec sleep 600") }));
    ASSERT_TRUE (waitFor ([&] { return first.getOutput().contains ("copies"); }, 20000));
    const auto pipeName = folder.getChildFile ("pipe.txt").loadFileAsString().trim();
    ASSERT_TRUE (pipeName.startsWith ("pipe:")) << pipeName;

    ToolProcess second;
    ASSERT_TRUE (second.start ({ tool (countCopies + "echo \"copies $(copies '" + pipeName + "')\"") }));
    ASSERT_TRUE (runToTheEnd (second, 20000));
    first.kill();

    EXPECT_EQ (first.getOutput(), "copies 0\n") << "the tool itself holds extra copies of its pipe";
    EXPECT_EQ (second.getOutput(), "copies 0\n") << "the next child holds the running tool's pipe";
}

struct HolderCase
{
    const char* name;
    const char* holderBody; // what the holder does before it sits on the pipe (it never ends)
    const char* toolWrites; // what the tool itself writes before "Done!"
    const char* holderLine; // what each of the holder's writes is, if it writes
};

void PrintTo (const HolderCase& c, std::ostream* os) { *os << c.name; }

class PipeHeldAfterTheExit : public ToolRuns,
                             public ::testing::WithParamInterface<HolderCase>
{};

/** A process the tool started that has left its session (so the kill of the tool's process
    group misses it) keeps the pipe open, silent or writing without end. The run ends all the
    same, a bounded while after the tool's exit, with everything the tool itself wrote, and
    the holder is ended with it. */
TEST_P (PipeHeldAfterTheExit, TheRunEndsWithTheToolsOutputAndTheHolderGoes)
{
    const auto dir = folder.getFullPathName().quoted();
    ToolProcess run;
    // The tool goes only once the holder has left its group (it notes its id after that).
    ASSERT_TRUE (run.start ({ tool (String ("setsid bash -c 'echo $$ > \"$0/holder.pid\"; ") + GetParam().holderBody + "; exec sleep 600' " + dir + " &\n"
                                    "while [ ! -s " + dir + "/holder.pid ]; do sleep 0.01; done; " + GetParam().toolWrites + "; echo Done!; exit 0") }));

    // The holder never stops by itself: a run that waits for it never ends.
    const bool ended = runToTheEnd (run, 30000);
    const auto holder = pidIn ("holder.pid");
    const bool holderWent = holder > 1 && waitFor ([&] { return ! processIsAlive (holder); }, 20000);
    if (holder > 1)
        ::kill (holder, SIGKILL);

    ASSERT_TRUE (ended) << "the run waited for the holder; so far it has: " << run.getOutput().getLastCharacters (200);
    EXPECT_TRUE (holderWent) << "the holder outlived the run";
    EXPECT_EQ (run.getExitCode(), 0u);

    // The holder's writes are whole lines of their own (each a single small write), so
    // without them what is left is the tool's output, byte for byte.
    auto toolOutput = run.getOutput();
    if (*GetParam().holderLine != 0)
        toolOutput = toolOutput.replace (GetParam().holderLine, "");
    ToolProcess reference;
    ASSERT_TRUE (reference.start ({ tool (String (GetParam().toolWrites) + "; echo Done!") }));
    ASSERT_TRUE (runToTheEnd (reference));
    EXPECT_TRUE (toolOutput == reference.getOutput()) << "the tool's own output was cut; it ends with: " << toolOutput.getLastCharacters (200);
}

// A line every 20 ms without end. Nothing is started between the lines (the pause is a read
// with a timeout on a pipe nobody writes), so the writing never pauses for long.
constexpr const char* writesForever = "mkfifo \"$0/never\"; exec 9<>\"$0/never\"; while :; do echo more; read -t 0.02 -u 9 || :; done";

INSTANTIATE_TEST_SUITE_P (
    ToolRuns,
    PipeHeldAfterTheExit,
    ::testing::Values (
        HolderCase { "SilentHolder", ":", ":", "" },
        HolderCase { "PrintingDaemon", writesForever, ":", "more\n" },
        // More than the pipe holds, written in the last moments before the exit: what is
        // still in the pipe at the exit is the tool's, and is read to its end.
        HolderCase { "PrintingDaemonAfterAFlood", writesForever, "seq 1 40000", "more\n" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (ToolRuns, DestroyingARunWhoseChildHoldsThePipeDoesNotWait)
{
    const auto dir = folder.getFullPathName().quoted();
    auto run = std::make_unique<ToolProcess>();
    ASSERT_TRUE (run->start ({ tool ("echo $$ > " + dir + "/tool.pid; sleep 600 & echo $! > " + dir + "/child.pid; exec sleep 600") }));
    ASSERT_TRUE (waitFor ([&] { return pidIn ("child.pid") > 0; }));

    const auto started = Time::getMillisecondCounter();
    run.reset();
    EXPECT_LT (Time::getMillisecondCounter() - started, 60000u) << "the destructor waited on the pipe";
    EXPECT_TRUE (waitFor ([&] { return ! processIsAlive (pidIn ("tool.pid")) && ! processIsAlive (pidIn ("child.pid")); }));
}

TEST_F (ToolRuns, AKilledRunReportsItAndIsGone)
{
    const auto dir = folder.getFullPathName().quoted();
    ToolProcess run;
    ASSERT_TRUE (run.start ({ tool ("echo $$ > " + dir + "/tool.pid; echo started; exec sleep 600") }));
    ASSERT_TRUE (waitFor ([&] { return run.getOutput() == "started\n"; }));

    run.kill();
    ASSERT_TRUE (runToTheEnd (run));
    EXPECT_EQ (run.getExitCode(), ToolProcess::killedExitCode);
    EXPECT_FALSE (processIsAlive (pidIn ("tool.pid")));
    EXPECT_EQ (run.getOutput(), "started\n") << "the output stays readable";
}

TEST_F (ToolRuns, RunsInTheFolderItIsGiven)
{
    const auto workFolder = folder.getChildFile ("work folder");
    workFolder.createDirectory();
    ToolProcess run;
    run.setWorkingDirectory (workFolder);
    ASSERT_TRUE (run.start ({ tool ("pwd") }));
    ASSERT_TRUE (runToTheEnd (run));
    EXPECT_EQ (run.getOutput().trim(), workFolder.getFullPathName());
}

TEST_F (ToolRuns, IncrementalReadsMissNoByteAndKeepTheirPlaceWhenOldOutputIsDropped)
{
    // Numbered lines, so that any skipped, repeated or misplaced byte shows. The tool waits
    // between two bursts until the test has read the first.
    const auto dir = folder.getFullPathName().quoted();
    const auto lines = [] (int from, int to) {
        std::string text;
        char line[32];
        for (int i = from; i < to; ++i)
        {
            snprintf (line, sizeof line, "line %07d \xc3\xa4\n", i); // with a two-byte character
            text += line;
        }
        return text;
    };
    constexpr int firstBurst = 20000, total = 400000; // about 6.8 MB in all, past the 4 MiB kept
    ToolProcess run;
    ASSERT_TRUE (run.start ({ tool ("i=0; while [ $i -lt " + String (firstBurst) + " ]; do printf 'line %07d \\303\\244\\n' $i; i=$((i+1)); done\n"
                                    "while [ ! -f " + dir + "/go ]; do sleep 0.01; done\n"
                                    "awk 'BEGIN { for (i = " + String (firstBurst) + "; i < " + String (total) + "; i++) printf \"line %07d \\303\\244\\n\", i }'") }));

    // The first burst, read in whatever pieces the pipe gives.
    size_t offset = 0;
    std::string read;
    const auto expectedFirst = lines (0, firstBurst);
    ASSERT_TRUE (waitFor ([&] { read += run.getOutputSince (offset).toStdString(); return read.size() >= expectedFirst.size(); }, 10000));
    EXPECT_TRUE (read == expectedFirst);

    // The second burst overflows what is kept; the next read starts where the kept output
    // starts, on a line boundary of the original stream, and runs on to its very end.
    folder.getChildFile ("go").create();
    ASSERT_TRUE (runToTheEnd (run, 20000));
    const auto rest = run.getOutputSince (offset).toStdString();
    const auto expectedAll = lines (0, total);
    const auto endsTheStream = [&] (const std::string& part) {
        return part.size() <= expectedAll.size() && expectedAll.compare (expectedAll.size() - part.size(), part.size(), part) == 0;
    };
    ASSERT_GT (rest.size(), 1000u);
    EXPECT_TRUE (endsTheStream (rest)) << "the kept output is the stream's exact tail";
    EXPECT_EQ (run.getOutputSince (offset), String()) << "nothing is read twice";

    bool leftOut = false;
    const auto tail = run.getOutputTail (1000, leftOut).toStdString();
    EXPECT_TRUE (leftOut);
    EXPECT_EQ (tail.rfind ("line ", 0), 0u) << "the tail starts with a whole line";
    EXPECT_TRUE (endsTheStream (tail));
}
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing

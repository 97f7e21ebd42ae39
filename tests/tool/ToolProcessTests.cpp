// One run of a tool: every byte it writes, its exit status, and its end, whatever the tool
// does (hostile tools: odd bytes, floods, a child that keeps the pipe, signals, no tool).
#include "support/FakeTool.h"
#include "support/JucePrinters.h"
#include "support/TemporaryFolder.h"
#include "tool/ToolOutput.h"
#include "tool/ToolProcess.h"

#include <gtest/gtest.h>

#include <string>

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

    bool runToTheEnd (ToolProcess& run, int timeoutMs = 5000)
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
        ExitCase { "EndedBySignal", "echo going; kill -TERM $$", 128 + 15, "going\n" },
        ExitCase { "ReadsNothingFromTheUpdatersInput", "cat; echo after", 0, "after\n" }),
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
    // The tool leaves a child behind that inherits its output and never writes.
    const auto dir = folder.getFullPathName().quoted();
    ToolProcess run;
    ASSERT_TRUE (run.start ({ tool ("sleep 600 & echo $! > " + dir + "/child.pid; echo Done!; exit 0") }));

    const auto started = Time::getMillisecondCounter();
    ASSERT_TRUE (runToTheEnd (run, 5000));
    EXPECT_LT (Time::getMillisecondCounter() - started, 3000u);
    EXPECT_EQ (run.getExitCode(), 0u);
    EXPECT_EQ (run.getOutput(), "Done!\n");
    EXPECT_TRUE (waitFor ([&] { return ! processIsAlive (pidIn ("child.pid")); }, 2000)) << "the child is gone too";
}

TEST_F (ToolRuns, DestroyingARunWhoseChildHoldsThePipeDoesNotWait)
{
    const auto dir = folder.getFullPathName().quoted();
    auto run = std::make_unique<ToolProcess>();
    ASSERT_TRUE (run->start ({ tool ("echo $$ > " + dir + "/tool.pid; sleep 600 & echo $! > " + dir + "/child.pid; exec sleep 600") }));
    ASSERT_TRUE (waitFor ([&] { return pidIn ("child.pid") > 0; }));

    const auto started = Time::getMillisecondCounter();
    run.reset();
    EXPECT_LT (Time::getMillisecondCounter() - started, 1500u);
    EXPECT_TRUE (waitFor ([&] { return ! processIsAlive (pidIn ("tool.pid")) && ! processIsAlive (pidIn ("child.pid")); }, 2000));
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

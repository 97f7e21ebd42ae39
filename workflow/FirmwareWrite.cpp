#include "workflow/FirmwareWrite.h"
#include "workflow/Constants.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
FirmwareWrite::~FirmwareWrite()
{
    // Closing the program ends a running download rather than waiting for it.
    flashProcess.kill();
}

StringArray FirmwareWrite::downloadCommandLine (const String& dfuUtilPath, const String& imageName)
{
    return { dfuUtilPath, "-d", bootloaderDeviceFilter, "-c", "1", "-i", "0", "-a", "0", "-D", imageName, "-R", "-v" };
}

void FirmwareWrite::refuse (const String& reason)
{
    phase = Phase::refused;
    refusal = reason;
}

void FirmwareWrite::start (const String& dfuUtilPath, const File& folder, const String& imageName, uint32 now)
{
    flashProcess.setWorkingDirectory (folder);

    // The verdict reads the whole output, which a flooding tool makes megabytes long: that
    // is done once, on the run's reader thread, as soon as the output is complete.
    outputReading = std::make_shared<DownloadReading>();
    const auto readOutput = [reading = outputReading] (const String& wholeOutput) { *reading = readDownloadOutput (wholeOutput); };
    phase = flashProcess.start (downloadCommandLine (dfuUtilPath, imageName), readOutput) ? Phase::started : Phase::cannotStart;
    progressMovedAt = now;
}

void FirmwareWrite::follow (uint32 now)
{
    if (phase != Phase::started)
        return;

    // Only the bytes that arrived since the last tick are read. The write counts as moving
    // only while its progress does, however much else the tool prints.
    progressReader.appendBytes (flashProcess.getBytesSince (progressReadUpTo));
    if (const auto reading = progressReader.getProgress(); reading != progress)
    {
        progress = reading;
        progressMovedAt = now;
    }
}

bool FirmwareWrite::succeeded() const
{
    return hasEnded() && downloadWasComplete (*outputReading, flashProcess.getExitCode());
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater

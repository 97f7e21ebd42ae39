/*
 * A Windows stand-in for dfu-util, for the smoke test of the Windows build under Wine. It
 * logs its arguments to calls.txt beside itself, answers the probe with the identification
 * line of the bootloader, and ends a download with the exit code written in
 * download-exit.txt beside itself (0 when the file is missing).
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#ifndef BOOTLOADER_ID
#define BOOTLOADER_ID "1209:0001"
#endif

static char directory[MAX_PATH];

static FILE* openBeside (const char* name, const char* mode)
{
    char path[MAX_PATH * 2];
    snprintf (path, sizeof path, "%s\\%s", directory, name);
    return fopen (path, mode);
}

int main (int argc, char** argv)
{
    GetModuleFileNameA (NULL, directory, MAX_PATH);
    char* slash = strrchr (directory, '\\');
    if (slash != NULL)
        *slash = 0;

    int download = 0;
    FILE* log = openBeside ("calls.txt", "a");
    for (int i = 1; i < argc; ++i)
    {
        if (log != NULL)
            fprintf (log, "[%s]", argv[i]);
        download |= strcmp (argv[i], "-D") == 0;
    }
    if (log != NULL)
    {
        fputc ('\n', log);
        fclose (log);
    }

    printf ("Opening DFU capable USB device...\nDevice ID " BOOTLOADER_ID "\n");
    fflush (stdout);

    if (! download)
        return 73;

    int exitCode = 0;
    FILE* code = openBeside ("download-exit.txt", "r");
    if (code != NULL)
    {
        if (fscanf (code, "%d", &exitCode) != 1)
            exitCode = 0;
        fclose (code);
    }

    printf ("Copying data from PC to DFU device\n");
    for (int percent = 0; percent <= 100; percent += 10)
    {
        printf ("\rDownload\t[%-25.*s] %3d%%", percent / 4, "=========================", percent);
        fflush (stdout);
        Sleep (150);
        if (exitCode != 0 && percent == 50)
        {
            printf ("\ndfu-util: Error during download (LIBUSB_ERROR_IO)\n");
            return exitCode;
        }
    }
    printf ("\nDownload done.\nSent a total of 16384 bytes\n"
            "DFU state(2) = dfuIDLE, status(0) = No error condition is present\nDone!\n"
            "dfu-util: can't detach\nResetting USB to switch back to Run-Time mode\n");
    return exitCode;
}

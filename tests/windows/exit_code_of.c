/*
 * For the tests under Wine: runs the command line that follows its own name the way the
 * updater runs dfu-util (CreateProcessW, no shell, output to the same place), and prints
 * the process's ANSI code page and the exit code a Windows parent gets, in hex:
 *   ansi code page 1252
 *   exit code 0xfffffffb
 */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

int wmain (void)
{
    /* The rest of the command line after this program's own (possibly quoted) name. */
    wchar_t* rest = GetCommandLineW();
    if (*rest == L'"')
    {
        rest = wcschr (rest + 1, L'"');
        rest = rest != NULL ? rest + 1 : L"";
    }
    else
    {
        while (*rest != 0 && *rest != L' ' && *rest != L'\t')
            ++rest;
    }
    while (*rest == L' ' || *rest == L'\t')
        ++rest;

    printf ("ansi code page %u\n", GetACP());
    fflush (stdout);
    if (*rest == 0)
        return 0;

    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    ZeroMemory (&startup, sizeof startup);
    startup.cb = sizeof startup;
    if (! CreateProcessW (NULL, rest, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process))
    {
        printf ("cannot start: error %lu\n", GetLastError());
        return 2;
    }
    WaitForSingleObject (process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess (process.hProcess, &code);
    CloseHandle (process.hThread);
    CloseHandle (process.hProcess);
    printf ("\nexit code 0x%08lx\n", code);
    return 0;
}

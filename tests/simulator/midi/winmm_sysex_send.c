/*
 * Sends one SysEx through winmm to the first MIDI output whose name contains NAME, the way
 * a Windows program reaches a synthesizer. Under Wine it goes through winealsa to the
 * stand-in libasound.so.2. Cross-compiled with MinGW-w64.
 *   winmm_sysex_send.exe NAME HEX...     e.g. winmm_sysex_send.exe "ZEL Synth" F0 7D ... F7
 * Lists the outputs, then prints "sent to <name>"; exit status 0 once the buffer is done.
 */
#include <windows.h>
#include <mmsystem.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

int wmain (int argc, wchar_t** argv)
{
    if (argc < 3)
    {
        fwprintf (stderr, L"usage: winmm_sysex_send NAME HEX...\n");
        return 2;
    }

    unsigned char message[256];
    DWORD length = 0;
    for (int i = 2; i < argc && length < sizeof message; ++i)
        message[length++] = (unsigned char) wcstoul (argv[i], NULL, 16);

    UINT devices = midiOutGetNumDevs();
    wprintf (L"%u outputs\n", devices);
    UINT chosen = (UINT) -1;
    for (UINT i = 0; i < devices; ++i)
    {
        MIDIOUTCAPSW caps;
        if (midiOutGetDevCapsW (i, &caps, sizeof caps) != MMSYSERR_NOERROR)
            continue;
        wprintf (L"output %u: %ls\n", i, caps.szPname);
        if (chosen == (UINT) -1 && wcsstr (caps.szPname, argv[1]) != NULL)
            chosen = i;
    }
    if (chosen == (UINT) -1)
    {
        wprintf (L"no output named like %ls\n", argv[1]);
        return 1;
    }

    HMIDIOUT out;
    MMRESULT result = midiOutOpen (&out, chosen, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR)
    {
        wprintf (L"midiOutOpen: %u\n", result);
        return 1;
    }

    MIDIHDR header;
    ZeroMemory (&header, sizeof header);
    header.lpData = (LPSTR) message;
    header.dwBufferLength = length;
    header.dwBytesRecorded = length;
    result = midiOutPrepareHeader (out, &header, sizeof header);
    if (result == MMSYSERR_NOERROR)
        result = midiOutLongMsg (out, &header, sizeof header);

    /* The buffer belongs to the driver until it is marked done; give it five seconds. */
    for (int waited = 0; result == MMSYSERR_NOERROR && ! (header.dwFlags & MHDR_DONE) && waited < 5000; waited += 10)
        Sleep (10);
    int done = result == MMSYSERR_NOERROR && (header.dwFlags & MHDR_DONE) != 0;

    midiOutUnprepareHeader (out, &header, sizeof header);
    midiOutClose (out);

    MIDIOUTCAPSW caps;
    midiOutGetDevCapsW (chosen, &caps, sizeof caps);
    if (! done)
    {
        wprintf (L"midiOutLongMsg: %u, flags %lx\n", result, (unsigned long) header.dwFlags);
        return 1;
    }
    wprintf (L"sent to %ls\n", caps.szPname);
    fflush (stdout);
    return 0;
}

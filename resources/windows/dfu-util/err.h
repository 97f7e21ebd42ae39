/*
 * err(), errx(), warn() and warnx() for dfu-util cross-built with MinGW-w64, whose C
 * library has none. Without them dfu-util's portable.h falls back to bare messages;
 * these print "<program>: " first (and ": <strerror(errno)>" last for err and warn),
 * as glibc does on Linux, so dfu-util's output reads the same on both systems.
 *
 * Header only: scripts/build-dfu-util-windows.sh puts this folder first on the
 * include path and tells configure that err() exists.
 */
#ifndef ZEL_DFU_UTIL_ERR_H
#define ZEL_DFU_UTIL_ERR_H

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The program's name as glibc's program_invocation_short_name gives it: argv[0] without
   its folder and, on Windows, without ".exe" ("C:\x\dfu-util.exe" -> "dfu-util"). */
static inline const char *err_h_program_name(void)
{
    static char name[128];
    if (name[0] == '\0') {
        const char *path = (__argv != NULL && __argv[0] != NULL) ? __argv[0] : "dfu-util";
        const char *base = path;
        for (const char *c = path; *c != '\0'; ++c)
            if (*c == '/' || *c == '\\')
                base = c + 1;
        size_t length = strlen(base);
        if (length > 4 && _stricmp(base + length - 4, ".exe") == 0)
            length -= 4;
        if (length == 0 || length >= sizeof name) {
            base = "dfu-util";
            length = strlen(base);
        }
        memcpy(name, base, length);
        name[length] = '\0';
    }
    return name;
}

static inline void err_h_vprint(int error, const char *format, va_list arguments)
{
    fprintf(stderr, "%s: ", err_h_program_name());
    if (format != NULL) {
        vfprintf(stderr, format, arguments);
        if (error != 0)
            fputs(": ", stderr);
    }
    if (error != 0)
        fputs(strerror(error), stderr);
    fputc('\n', stderr);
    fflush(stderr);
}

static inline __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2))) void warnx(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    err_h_vprint(0, format, arguments);
    va_end(arguments);
}

static inline __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2))) void warn(const char *format, ...)
{
    const int error = errno;
    va_list arguments;
    va_start(arguments, format);
    err_h_vprint(error, format, arguments);
    va_end(arguments);
}

static inline __attribute__((noreturn, format(__MINGW_PRINTF_FORMAT, 2, 3))) void errx(int status, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    err_h_vprint(0, format, arguments);
    va_end(arguments);
    exit(status);
}

static inline __attribute__((noreturn, format(__MINGW_PRINTF_FORMAT, 2, 3))) void err(int status, const char *format, ...)
{
    const int error = errno;
    va_list arguments;
    va_start(arguments, format);
    err_h_vprint(error, format, arguments);
    va_end(arguments);
    exit(status);
}

#endif /* ZEL_DFU_UTIL_ERR_H */

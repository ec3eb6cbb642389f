/*
 * Helpers for the standard streams and the program's arguments. On Windows, stdout and stderr are
 * switched to binary mode, text meant for a console is written as UTF-16 with WriteConsoleW, and
 * the arguments come from the wide command line; elsewhere, and for redirected streams, text goes
 * out as UTF-8 bytes. Every write is flushed, so messages on out and err keep their order.
 */
#include "Console.h"

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
// Returns the handle only when GetConsoleMode accepts it, that is, when the stream is a console
// rather than a file or pipe; otherwise nullptr.
HANDLE ConsoleOf(FILE* stream)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}
#endif

} // namespace

// Binary mode stops "\n" from becoming "\r\n" and lets raw bytes pass unchanged; it must be called
// before anything is written.
void PrepareStandardStreams()
{
#ifdef Q_OS_WIN
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
}

void WriteRaw(FILE* stream, QByteArrayView bytes)
{
    std::fwrite(bytes.data(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void WriteText(FILE* stream, QStringView text)
{
#ifdef Q_OS_WIN
    if (const HANDLE console = ConsoleOf(stream)) {
        // Flushed first so that bytes already buffered in the stream appear before the console
        // text.
        std::fflush(stream);
        // The console takes at most some tens of kilobytes at once.
        constexpr qsizetype Chunk = 8192;
        // 20000 characters go out as 8192, 8192 and 3616.
        for (qsizetype at = 0; at < text.size(); at += Chunk) {
            const QStringView part = text.mid(at, Chunk);
            DWORD written = 0;
            WriteConsoleW(console, part.utf16(), DWORD(part.size()), &written, nullptr);
        }
        return;
    }
#endif
    // Any other stream, and every stream off Windows, receives UTF-8 bytes.
    WriteRaw(stream, text.toUtf8());
}

bool IsTerminal(FILE* stream)
{
#ifdef Q_OS_WIN
    return ConsoleOf(stream) != nullptr;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

// The child gets a copy of the system environment with the variable named by
// AbortAtInputEndVariable set to "1".
void AbortAtInputEnd(QProcess& process)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(AbortAtInputEndVariable), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
}

// On Windows the arguments are decoded from the wide command line, and argv is ignored; if that
// fails, or on other systems, argv is decoded with the local 8-bit encoding.
QStringList ProgramArguments(int argc, char* argv[])
{
    QStringList args;
#ifdef Q_OS_WIN
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            args.append(QString::fromWCharArray(wide[i]));
        LocalFree(wide);
        return args;
    }
#endif
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return args;
}

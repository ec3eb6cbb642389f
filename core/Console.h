#pragma once

#include <QByteArrayView>
#include <QProcess>
#include <QStringList>
#include <QStringView>

#include <cstdio>

// The standard streams and the command line as the system hands them over. A console
// on Windows shows text in its own code page, so text for it goes as UTF-16; text sent
// to a file or a pipe is UTF-8 everywhere.

// Binary standard streams on Windows, so that the CR LF of a CSV written there is not
// doubled. Call once, before anything is written.
void PrepareStandardStreams();

// Writes text, flushed: to a console in its own terms, else as UTF-8.
void WriteText(FILE* stream, QStringView text);
// Writes bytes as they are (a file's content), flushed.
void WriteRaw(FILE* stream, QByteArrayView bytes);

// The stream is a terminal or a console window.
bool IsTerminal(FILE* stream);

// Set to 1 in the environment of a program this one starts (a read-out of batch, the
// batch of the window): the end of its standard input, when the starter closes it,
// counts as its Ctrl+C. A signal does not reach a console program on every system.
inline constexpr char AbortAtInputEndVariable[] = "ORVEK_ABORT_AT_INPUT_END";
// Gives a program of ours, not yet started, the system's environment with that set;
// closeWriteChannel() is then its Ctrl+C.
void AbortAtInputEnd(QProcess& process);

// The program's arguments, argv[0] first, without the loss of characters outside the
// system's code page that argv has on Windows.
QStringList ProgramArguments(int argc, char* argv[]);

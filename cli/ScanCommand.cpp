/*
 * Implements the scan command, which finds the meters on a line. ParseScanOptions takes read's
 * options plus --wait, then refuses any that concern a read-out rather than the line.
 * RunScanCommand builds the line settings the way read does, opens a session and a BusScan on it,
 * and asks each address of the list in turn, printing one semicolon-separated line per meter to
 * out and progress to err when err is a terminal. The exit code is 0 if any meter answered, 1 if
 * none did or the line failed, and 2 on bad usage.
 */
#include "ScanCommand.h"

#include "AddressList.h"
#include "BusScan.h"
#include "Console.h"
#include "ExchangeLog.h"
#include "IniFile.h"
#include "Interrupts.h"
#include "ProgramEnv.h"
#include "ProgramSettings.h"
#include "ReadoutPlan.h"
#include "ReadoutSession.h"
#include "SessionEvents.h"
#include "TextFormat.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <array>

// The usage text, marked for translation in the "Help" context.
const char ScanUsage[] = QT_TRANSLATE_NOOP(
    "Help",
    "  orvekdata scan [--home DIR] [--config NAME] [--tcp HOST:PORT | --port NAME --speed BAUD]\n"
    "                 [--addresses TEXT] [--mbus] [--send-pause MS] [--wait MS]\n"
    "                            find the meters on a line: address;family;device;serial;\n"
    "                            clock;drift (s, meter minus computer)\n"
    "\n"
    "Scan options: the line as for read; --addresses default 1-247; --send-pause default\n"
    "10; --wait MS how long a silent address is waited for (default 100). Exit code: 0 a\n"
    "meter was found, 1 none, 2 bad usage.\n");

namespace {} // namespace

// --wait is given no value name, so its missing-value message falls back to ValueOption's default.
QList<QCommandLineOption> ScanCommandOptions()
{
    return ReadCommandOptions() << ValueOption(QStringLiteral("wait"));
}

bool ParseScanOptions(const QStringList& args, ScanOptions& options, QString& error)
{
    QCommandLineParser parser;
    if (!ParseOptionsOnly(parser, ScanCommandOptions(), args, error))
        return false;
    // TakePauseOption already keeps the value within 0 to 60000; zero is refused here as well, so
    // --wait takes 1 to 60000, and this message replaces the one TakePauseOption gave.
    if (!TakePauseOption(parser, QStringLiteral("wait"), options.waitMs, error) ||
        (options.waitMs && *options.waitMs < 1)) {
        error = QStringLiteral("--wait is a whole number of milliseconds, 1 to 60000");
        return false;
    }
    ReadOptions& line = options.line;
    if (!TakeReadOptions(parser, line, error))
        return false;
    // Options that only shape a read-out are refused; the line options, --addresses, --mbus,
    // --send-pause and --home stay allowed.
    if (line.family || line.from || line.archives || line.logs || line.dialString || line.report ||
        line.replyPause || line.onlyNew || line.fillGaps) {
        error = QStringLiteral("scan takes the line's options, --addresses, --send-pause and "
                               "--wait only");
        return false;
    }
    return true;
}

int RunScanCommand(const ScanOptions& scanOptions, FILE* out, FILE* err)
{
    const ReadOptions& options = scanOptions.line;
    QString error;
    const QString programDir = ProgramDir(options.home);
    QString unusable;
    if (!PrepareProgramDir(programDir, unusable)) {
        WriteText(err, QStringLiteral("orvekdata: ") + unusable + u'\n');
        return 1;
    }
    const IniFile ini(programDir + QStringLiteral("OrvekData.ini"));
    const GeneralSettings general = ReadGeneralSettings(ini);
    // The wait comes from --wait when given, otherwise from [General]'s scanWait.
    const int waitMs = scanOptions.waitMs.value_or(general.scanWait);
    ReadoutSettings settings;
    if (!BuildReadSettings(options, ini, general, QDate::currentDate(), settings, error)) {
        WriteText(err, QStringLiteral("orvekdata: ") + error + u'\n');
        return 2;
    }
    // Without --addresses every address from 1 to 247 is asked.
    const QString addressText = options.addresses ? *options.addresses : QStringLiteral("1-247");
    const AddressParseResult parsed = ParseAddressList(addressText);
    if (!parsed.Ok()) {
        WriteText(err, QStringLiteral("orvekdata: --addresses: ") + parsed.error + u'\n');
        return 2;
    }
    ExchangeLog log(programDir);
    // The session's error callbacks are dropped; failures are seen through Open's result code and
    // Identify's return value instead.
    struct Silent : SessionEvents
    {
        void ShowError(const QString&) override {}
        void ShowIoError(const QString&) override {}
    } silent;
    const PlanSource plan;
    const LineConfig line = LineConfigFrom(settings, general);
    ReadoutSession session(programDir, log, silent, line, plan);
    // Interrupts are routed to this session from here on. Untarget is declared after session, so
    // its destructor clears the target on every return before the session is destroyed.
    SetInterruptTarget(&session);
    const struct Untarget
    {
        ~Untarget() { SetInterruptTarget(nullptr); }
    } untarget;
    BusScan scan(session, line, waitMs, options.sendPause.value_or(BusScan::DefaultSendPauseMs));
    const ResultCode opened = scan.Open();
    // An interrupt while opening ends with 1 and no message.
    if (opened == Rc::Aborted)
        return 1;
    if (opened != Rc::Ok) {
        // An invalid parameter (a port or speed the line cannot have) exits with 2, any other open
        // failure with 1.
        WriteText(err, QStringLiteral("orvekdata: ") + ResultCodeText(opened) + u'\n');
        // A port or speed the line cannot have is bad usage; a line that fails, not.
        return opened == Rc::InvalidParameter ? 2 : 1;
    }
    // Progress goes only to a terminal, so an err that is redirected to a file gets no
    // carriage-return lines.
    const bool progress = IsTerminal(err);
    // The echo test uses the first address only and only warns; the scan always continues.
    if (!parsed.addresses.isEmpty() && scan.DetectEcho(parsed.addresses.first())) {
        WriteText(err, QStringLiteral("orvekdata: the line returns the program's own requests "
                                      "(an M-Bus line): tick \"M-Bus\" or give --mbus; "
                                      "scanning on as with --mbus\n"));
    }
    WriteText(out, QStringLiteral("address;family;device;serial;clock;drift\n"));
    int found = 0;
    const auto now = [] {
        return QDateTime::currentDateTime();
    };
    // An interrupt is checked before each address; breaking out still ends the progress line, and
    // the exit code depends on the meters found so far.
    for (qsizetype i = 0; i < parsed.addresses.size(); ++i) {
        if (InterruptRequested())
            break;
        const int address = parsed.addresses[i];
        if (progress)
            WriteText(err,
                      QStringLiteral("\raddress %1 of %2").arg(i + 1).arg(parsed.addresses.size()));
        FoundMeter meter;
        if (!scan.Identify(address, meter, now))
            continue;
        ++found;
        // Fields the meter did not give stay empty: a meter at address 5 with no family and no
        // clock read prints 5;;device;serial;; with its device and serial.
        const QString line =
            QStringLiteral("%1;%2;%3;%4;%5;%6\n")
                .arg(address)
                .arg(meter.family >= 0 ? QString::number(meter.family) : QString())
                .arg(meter.device, meter.serial,
                     meter.clockRead ? FormatDateTimeSeconds(meter.clock) : QString(),
                     meter.clockRead ? QString::number(meter.drift) : QString());
        // Returns the cursor to the start of the line, so that when out goes to the same terminal
        // the meter's line overwrites the progress text.
        if (progress)
            WriteText(err, QStringLiteral("\r"));
        WriteText(out, line);
    }
    if (progress)
        WriteText(err, QStringLiteral("\n"));
    // 0 if at least one meter answered, else 1, which includes an interrupted scan that found
    // none.
    return found > 0 ? 0 : 1;
}

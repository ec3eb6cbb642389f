/*
 * Runs the read command of the console program: it turns the read options into ReadOptions, lays
 * them over a saved configuration and the [General] defaults to get ReadoutSettings, and runs one
 * ReadoutSession behind a console front end. Options go through ParseReadOptions (ParseOptionsOnly
 * and ParseArguments check their form, TakeReadOptions checks their values, a plan file fills the
 * ones not given), then RunReadCommand hands them to BuildReadSettings. Every ReadOptions field
 * stays empty until the command line or the plan sets it, so an option left out keeps what the
 * configuration or the ini file holds. RunReadCommand makes the session the interrupt target only
 * while it runs, and turns errors and aborts into exit code 0, 1 or 2.
 */
#include "ReadCommand.h"

#include "ReadoutReport.h"

#include "AddressList.h"
#include "Console.h"
#include "ExchangeLog.h"
#include "HostLookup.h"
#include "IniFile.h"
#include "Interrupts.h"
#include "ProgramEnv.h"
#include "ProgramSettings.h"
#include "ReadPlan.h"
#include "ReadoutPlan.h"
#include "ReadoutSession.h"
#include "ReadoutSteps.h"
#include "SessionEvents.h"
#include "StoreConfig.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>

#include <algorithm>

// QT_TRANSLATE_NOOP puts the text in the "Help" context for translation but leaves the array
// holding the English text; a caller translates it when it prints it.
const char ReadUsage[] = QT_TRANSLATE_NOOP(
    "Help",
    "  orvekdata read [--home DIR] [--config NAME]\n"
    "                 [--tcp HOST:PORT | --modbus-tcp HOST:PORT | --port NAME --speed BAUD]\n"
    "                 [--family 0|1|2|auto] [--addresses TEXT] [--from YYYY-MM-DD]\n"
    "                 [--archives hour,day,month,integral,emergency]\n"
    "                 [--logs event,protected] [--modem DIALSTRING] [--mbus] [--show-log]\n"
    "                 [--send-pause MS] [--reply-pause MS] [--report FILE]\n"
    "                 [--plan FILE] [--result FILE] [--new] [--fill-gaps]\n"
    "                            read the meters without the window\n"
    "\n"
    "Read options:\n"
    "  --config NAME       start from the saved configuration NAME of OrvekData.ini;\n"
    "                      the options below override it\n"
    "  --tcp HOST:PORT     through a serial-to-Ethernet gateway (dotted IPv4 address\n"
    "                      or host name, port 1 to 65535)\n"
    "  --modbus-tcp HOST:PORT\n"
    "                      through a gateway that takes Modbus TCP (MBAP frames)\n"
    "  --port NAME         through a serial port (COM3, ttyUSB0, /dev/ttyUSB0)\n"
    "  --speed BAUD        serial port speed (default from [General] ComSpeed, 19200)\n"
    "  --family N          0 ОРВЕК-306/307/308 (default), 1 ИЛЬМ, 2 ОРВЕК-213/223,\n"
    "                      auto (or 3): each address identified first, for a mixed bus\n"
    "  --addresses TEXT    bus addresses: \"1 3 6-11 18\" (default 1)\n"
    "  --from YYYY-MM-DD   first day of the archives and logs (default today), in the\n"
    "                      years 2000 to 2254 the meters hold\n"
    "  --archives LIST     archives to read, comma-separated: hour, day, month,\n"
    "                      integral, emergency; \"none\" reads none\n"
    "  --logs LIST         logs to read: event, protected; \"none\" reads none\n"
    "                      (what a family lacks is left out, as in the window)\n"
    "  --modem DIAL        dial the modem on the port first, e.g. ATD5551234\n"
    "  --mbus              the line echoes the program's own requests (M-Bus)\n"
    "  --show-log          dump every frame in hex into the exchange log\n"
    "  --send-pause MS     quiet time before every request (default from [General]\n"
    "                      SendPause, 100)\n"
    "  --reply-pause MS    quiet time after every good reply (default from [General]\n"
    "                      ReplyPause; 50, or 250 with --mbus)\n"
    "  --report FILE       also write the read-out report to FILE (- for standard\n"
    "                      output; the log then goes to standard error)\n"
    "  --plan FILE         take --config, --from, the pauses and --report from the JSON\n"
    "                      read-out plan FILE; the options given come over it\n"
    "  --result FILE       write how the read-out ended to FILE as JSON\n"
    "  --new               read each archive and log from after its newest record in\n"
    "                      the history (a meter or archive with none: from --from)\n"
    "  --fill-gaps         also read the missing periods inside the stored history\n"
    "\n"
    "The exchange log goes to standard output and to Protocols/yyyy-mm-dd.log, errors\n"
    "to standard error; the files go to Data/yyyy-mm-dd/device/serial number in the\n"
    "program folder, the read-out report (one row per device: result, clock drift,\n"
    "records and missing periods of every archive, files) to\n"
    "Reports/yyyy-mm-dd/hhmmss.csv. Ctrl+C aborts the read-out as the Abort button does (press it\n"
    "twice to stop at once). Time-outs and retries come from [General] of\n"
    "OrvekData.ini (GlobalTimeOut, LocalTimeOut, GlobalTry).\n"
    "Exit code: 0 all read, 1 a failure was reported or the read-out was aborted,\n"
    "2 bad usage.\n");

// A non-empty needs marks the option as taking a value; ParseArguments reads it back as
// valueName() to decide whether the next argument belongs to the option and to name it in "--NAME
// needs a ..." messages.
QCommandLineOption ValueOption(const QString& name, const QString& needs)
{
    return QCommandLineOption(name, QString(), needs);
}

// -h and --help are aliases of one option, so isSet("help") is true for either spelling.
QCommandLineOption HelpOption()
{
    return QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
}

// Parses args with the given options; on failure it scans the arguments itself to write the error
// in English and in the program's own words, and falls back to the parser's text only when that
// scan finds nothing wrong.
bool ParseArguments(QCommandLineParser& parser, const QList<QCommandLineOption>& options,
                    const QStringList& args, const QString& unknownText, QString& error)
{
    // "-colour" is one unknown option, not five short ones.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(options);
    // QCommandLineParser::parse takes the first element as the program name, so one is put in
    // front of args.
    if (parser.parse(QStringList{QStringLiteral("orvekdata")} + args))
        return true;
    // The parser's own texts name an option without its dashes, and a translation of
    // Qt would put them in Russian: the message quotes the first argument refused.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        // Everything after "--" is positional, so no option check applies to it.
        if (arg == QLatin1String("--"))
            break;
        // Plain words and a lone "-" are not options; ParseOptionsOnly handles positional
        // arguments later.
        if (arg.size() < 2 || !arg.startsWith(u'-'))
            continue;
        // Removes one or two leading dashes and any "=value", e.g. "--speed=9600" gives "speed"
        // and "-h" gives "h".
        const QString name =
            arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1).section(u'=', 0, 0);
        const auto option =
            std::find_if(options.cbegin(), options.cend(), [&](const QCommandLineOption& known) {
                return known.names().contains(name);
            });
        if (option == options.cend()) {
            error = unknownText + arg;
            return false;
        }
        const bool takesValue = !option->valueName().isEmpty();
        // An inline value is accepted only on an option that takes one, so "--mbus=1" is refused
        // as unknown.
        if (arg.contains(u'=')) {
            if (!takesValue) {
                error = unknownText + arg;
                return false;
            }
        } else if (takesValue) {
            // A value option written last has nothing to take, e.g. "--plan" alone gives "--plan
            // needs a file".
            if (i + 1 == args.size()) {
                error = QStringLiteral("--%1 needs a %2").arg(name, option->valueName());
                return false;
            }
            // Steps over the value, so a value that starts with a dash, such as "--addresses -1",
            // is not checked as an option.
            ++i;
        }
    }
    error = parser.errorText();
    return false;
}

// Every --from given is checked, and the last one that passes is kept; from stays empty when the
// option is absent, so the plan or today's date can fill it later.
bool TakeFromOption(const QCommandLineParser& parser, std::optional<QDate>& from, QString& error)
{
    for (const QString& value : parser.values(QStringLiteral("from"))) {
        const QDate date = QDate::fromString(value, Qt::ISODate);
        // The length check accepts only exactly ten characters, the width of YYYY-MM-DD, on top of
        // what fromString accepts.
        if (!date.isValid() || value.size() != 10) {
            error = QStringLiteral("--from needs a date YYYY-MM-DD");
            return false;
        }
        // The meters hold the year as year - 2000 in one byte.
        if (date.year() < MeterYearFirst || date.year() > MeterYearLast) {
            error = QStringLiteral("--from needs a year from %1 to %2, as the meters hold it")
                        .arg(MeterYearFirst)
                        .arg(MeterYearLast);
            return false;
        }
        from = date;
    }
    return true;
}

// Reads every value of --NAME; each must be a whole number from 0 to 60000, e.g. "250" gives 250,
// while "-5" or "1.5" is refused. pause stays empty when the option is absent.
bool TakePauseOption(const QCommandLineParser& parser, const QString& name,
                     std::optional<int>& pause, QString& error)
{
    for (const QString& value : parser.values(name)) {
        bool ok = false;
        const int ms = value.toInt(&ok);
        if (!ok || ms < 0 || ms > 60000) {
            error = QStringLiteral("--") + name +
                    QStringLiteral(" is a whole number of milliseconds, 0 to 60000");
            return false;
        }
        pause = ms;
    }
    return true;
}

namespace {

// A comma-separated list of known words; "none" (or nothing) is the empty list.
bool TakeList(const QString& name, const QString& text, const QStringList& known, QStringList& list,
              QString& error)
{
    // Cleared first, so each given value replaces the whole list and never adds to an earlier one.
    list.clear();
    // "none" counts only as the whole text: "hour,none" fails because "none" is not a known word.
    if (text.trimmed().compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return true;
    // Empty pieces are skipped, so "" or ",," gives an empty list just as "none" does.
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        // Matching ignores case, "Hour, DAY" gives ["hour", "day"], but the error quotes the entry
        // as it was typed. A repeated word is kept twice, which changes nothing for the contains()
        // checks in BuildReadSettings.
        const QString word = part.trimmed().toLower();
        if (word.isEmpty())
            continue;
        if (!known.contains(word)) {
            error = name + QStringLiteral(": unknown entry \"") + part.trimmed() +
                    QStringLiteral("\" (") + known.join(QStringLiteral(", ")) + u')';
            return false;
        }
        list.append(word);
    }
    return true;
}

// The Read button's view of a front end, on a console: the memo streams to out, each
// line left open so that the dialing asterisks can still join it; errors go to err
// and count as acknowledged at once.
class ConsoleFrontEnd : public SessionEvents, public LogMemo
{
public:
    ConsoleFrontEnd(FILE* out, FILE* err) : m_out(out), m_err(err) {}
    // Adds the newline a memo line still lacks, so the output ends on a whole line.
    ~ConsoleFrontEnd() override { EndLine(); }

    void AddMemoLine(const QString& line) override
    {
        // The newline goes before the next line, not after each one, which leaves the last line
        // open for AppendToLastLine.
        if (m_lineOpen)
            std::fputc('\n', m_out);
        Write(m_out, line);
        m_lineOpen = true;
    }
    void AppendToLastLine(const QString& text) override
    {
        Write(m_out, text);
        m_lineOpen = true;
    }

    void ShowError(const QString& text) override { Error(text); }
    void ShowErrorAt(const QString& text, const QString& context) override { Error(text, context); }
    void ShowIoError(const QString& text) override { Error(text); }

    // The box's text as it stands, and after it where it happened.
    void Error(const QString& text, const QString& context = QString())
    {
        // Any error shown this way counts toward exit code 1 and toward the result file.
        failed = true;
        // Closes the open memo line first, so an error does not start in the middle of it when out
        // and err reach the same terminal.
        EndLine();
        QString shown = text;
        // CRLF is converted before a lone CR; the other order would turn each CRLF into two
        // newlines.
        shown.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
        if (!context.isEmpty())
            shown += QStringLiteral(" (") + context + u')';
        Write(m_err, shown + u'\n');
    }

    void EndLine()
    {
        // Flushes out before anything goes to err, so the two streams appear in order.
        if (m_lineOpen) {
            std::fputc('\n', m_out);
            std::fflush(m_out);
            m_lineOpen = false;
        }
    }

    // Set by Error and read by RunReadCommand after the session ends.
    bool failed = false;

private:
    static void Write(FILE* stream, const QString& text) { WriteText(stream, text); }

    FILE* m_out;
    FILE* m_err;
    // True while the last text on m_out has no newline after it.
    bool m_lineOpen = false;
};

} // namespace

// The read command's options without --plan and --result; ParseReadOptions adds those two before
// parsing.
QList<QCommandLineOption> ReadCommandOptions()
{
    QList<QCommandLineOption> options = {
        HelpOption(),
        QCommandLineOption(QStringLiteral("mbus")),
        QCommandLineOption(QStringLiteral("show-log")),
        QCommandLineOption(QStringLiteral("new")),
        QCommandLineOption(QStringLiteral("fill-gaps")),
        ValueOption(QStringLiteral("home")),
        ValueOption(QStringLiteral("config")),
        ValueOption(QStringLiteral("tcp")),
        ValueOption(QStringLiteral("modbus-tcp")),
        ValueOption(QStringLiteral("port")),
        ValueOption(QStringLiteral("speed")),
        ValueOption(QStringLiteral("family")),
        ValueOption(QStringLiteral("addresses")),
        ValueOption(QStringLiteral("from")),
        ValueOption(QStringLiteral("archives")),
        ValueOption(QStringLiteral("logs")),
        ValueOption(QStringLiteral("modem")),
        ValueOption(QStringLiteral("send-pause")),
        ValueOption(QStringLiteral("reply-pause")),
        ValueOption(QStringLiteral("report")),
    };
    return options;
}

bool TakeReadOptions(const QCommandLineParser& parser, ReadOptions& options, QString& error)
{
    // A flag can only be turned on here; its ReadOptions field is simply false when it is absent.
    options.help = parser.isSet(QStringLiteral("help"));
    options.mbus = parser.isSet(QStringLiteral("mbus"));
    options.showLog = parser.isSet(QStringLiteral("show-log"));
    options.onlyNew = parser.isSet(QStringLiteral("new"));
    options.fillGaps = parser.isSet(QStringLiteral("fill-gaps"));
    // Options without a check of their own: the last value given counts.
    const auto takeLast = [&parser](const char* name, auto& target) {
        if (parser.isSet(QLatin1String(name)))
            target = parser.value(QLatin1String(name));
    };
    takeLast("home", options.home);
    takeLast("report", options.report);
    takeLast("config", options.config);
    takeLast("modem", options.dialString);
    takeLast("port", options.port);
    // The pauses are checked before the gateway options, so a bad pause is the error reported when
    // both are wrong.
    if (!TakePauseOption(parser, QStringLiteral("send-pause"), options.sendPause, error) ||
        !TakePauseOption(parser, QStringLiteral("reply-pause"), options.replyPause, error))
        return false;
    // --tcp and --modbus-tcp share one check; the last value read fills tcpHost, tcpPort and
    // modbusTcp, and giving both is refused below.
    for (const QString& name : {QStringLiteral("tcp"), QStringLiteral("modbus-tcp")}) {
        for (const QString& value : parser.values(name)) {
            const qsizetype colon = value.lastIndexOf(u':');
            bool ok = false;
            const int port = colon > 0 ? value.mid(colon + 1).toInt(&ok) : 0;
            // A name is looked up when the line opens; here only its form is checked.
            if (!ok || !IsGatewayHost(value.left(colon))) {
                error = QStringLiteral("--") + name +
                        QStringLiteral(" needs a dotted IPv4 address or a host name and a "
                                       "port, e.g. 192.168.1.20:4001");
                return false;
            }
            // A port beyond 16 bits would reach another port than the one named.
            if (port < 1 || port > 65535) {
                error =
                    QStringLiteral("--") + name + QStringLiteral(" needs a port from 1 to 65535");
                return false;
            }
            options.tcpHost = value.left(colon);
            options.tcpPort = port;
            options.modbusTcp = name != QLatin1String("tcp");
        }
    }
    // Checked only after every value has passed its own check.
    if (parser.isSet(QStringLiteral("tcp")) && parser.isSet(QStringLiteral("modbus-tcp"))) {
        error = QStringLiteral("--tcp and --modbus-tcp exclude each other");
        return false;
    }
    for (const QString& value : parser.values(QStringLiteral("speed"))) {
        bool ok = false;
        // Only a positive whole number passes, but the text is kept as given, not the number.
        if (value.trimmed().toInt(&ok) <= 0 || !ok) {
            error = QStringLiteral("--speed needs a whole number of baud, e.g. 19200");
            return false;
        }
        options.speed = value;
    }
    for (const QString& value : parser.values(QStringLiteral("family"))) {
        bool ok = false;
        int family = value.toInt(&ok);
        // "auto" in any case stands for FamilyAuto; otherwise any whole number from 0 to
        // FamilyAuto passes.
        if (value.trimmed().compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0) {
            family = FamilyAuto;
            ok = true;
        }
        if (!ok || family < 0 || family > FamilyAuto) {
            error = QStringLiteral("--family is 0, 1, 2 or auto");
            return false;
        }
        options.family = family;
    }
    for (const QString& value : parser.values(QStringLiteral("addresses"))) {
        // Parsed only to reject bad text early; the text itself is stored, and the read-out takes
        // the addresses from it.
        const AddressParseResult parsed = ParseAddressList(value);
        if (!parsed.Ok()) {
            error = QStringLiteral("--addresses: ") + parsed.error;
            return false;
        }
        options.addresses = value;
    }
    if (!TakeFromOption(parser, options.from, error))
        return false;
    for (const QString& value : parser.values(QStringLiteral("archives"))) {
        QStringList list;
        if (!TakeList(QStringLiteral("--archives"), value,
                      {QStringLiteral("hour"), QStringLiteral("day"), QStringLiteral("month"),
                       QStringLiteral("integral"), QStringLiteral("emergency")},
                      list, error))
            return false;
        options.archives = list;
    }
    for (const QString& value : parser.values(QStringLiteral("logs"))) {
        QStringList list;
        if (!TakeList(QStringLiteral("--logs"), value,
                      {QStringLiteral("event"), QStringLiteral("protected")}, list, error))
            return false;
        options.logs = list;
    }
    // A gateway and a serial line cannot both be given; a configuration that uses a gateway can
    // still be moved to a port by --port alone.
    if (options.tcpHost && (options.port || options.speed)) {
        error = QStringLiteral("--tcp (--modbus-tcp) and --port/--speed exclude each other");
        return false;
    }
    return true;
}

// Read takes no positional arguments, so the first one found is reported as unknown.
bool ParseOptionsOnly(QCommandLineParser& parser, const QList<QCommandLineOption>& options,
                      const QStringList& args, QString& error)
{
    const QString unknown = QStringLiteral("unknown argument: ");
    if (!ParseArguments(parser, options, args, unknown, error))
        return false;
    if (!parser.positionalArguments().isEmpty()) {
        error = unknown + parser.positionalArguments().first();
        return false;
    }
    return true;
}

bool ParseReadOptions(const QStringList& args, ReadOptions& options, QString& error)
{
    QCommandLineParser parser;
    const QString plan = QStringLiteral("plan");
    const QString result = QStringLiteral("result");
    // Both parsing and value checks must pass before the plan file is opened.
    if (!ParseOptionsOnly(parser,
                          ReadCommandOptions() << ValueOption(plan, QStringLiteral("file"))
                                               << ValueOption(result, QStringLiteral("file")),
                          args, error) ||
        !TakeReadOptions(parser, options, error))
        return false;
    // Taken before the plan is read, so a plan never supplies --result.
    if (parser.isSet(result))
        options.result = parser.value(result);
    if (!parser.isSet(plan))
        return true;
    ReadPlan given;
    if (!ReadReadPlan(parser.value(plan), given, error)) {
        error = QStringLiteral("--plan ") + error;
        return false;
    }
    // The plan fills only what the command line left empty: "--plan p.json --from 2024-03-01"
    // keeps that date but takes the configuration, pauses and report from p.json.
    if (!options.config)
        options.config = given.configuration;
    if (!options.from)
        options.from = given.from;
    if (!options.sendPause)
        options.sendPause = given.sendPause;
    if (!options.replyPause)
        options.replyPause = given.replyPause;
    if (!options.report)
        options.report = given.report;
    // The log prefix has no option of its own and always comes from the plan.
    options.logPrefix = given.logPrefix;
    return true;
}

// Builds settings in layers, each over the last: built-in defaults, then [General], then the saved
// configuration, then each option given. Fails only when --config names no saved configuration,
// which RunReadCommand reports as bad usage.
bool BuildReadSettings(const ReadOptions& options, const IniFile& ini,
                       const GeneralSettings& general, const QDate& today,
                       ReadoutSettings& settings, QString& error)
{
    // Reset first, so nothing from an earlier call carries over.
    settings = ReadoutSettings();
    settings.addressText = QStringLiteral("1");
    settings.comPort = general.comPort;
    settings.comSpeed = general.comSpeed;
    settings.showLog = general.showLog > 0;
    settings.startDate = today;
    settings.sendPause = general.sendPause;
    settings.replyPause = general.replyPause;

    if (options.config) {
        QString section;
        // Names are compared without regard to case; section keeps the ini file's own spelling,
        // and if several match, the last one wins.
        for (const QString& name : ConfigurationNames(ini)) {
            if (name.compare(*options.config, Qt::CaseInsensitive) == 0)
                section = name;
        }
        if (section.isEmpty()) {
            error = QStringLiteral("no saved configuration \"") + *options.config +
                    QStringLiteral("\" in ") + ini.Path();
            return false;
        }
        // The configuration overrides the defaults set above; the options below then override it.
        ReadConfiguration(ini, section, settings);
    }

    if (options.tcpHost) {
        settings.useTcp = true;
        settings.tcpHost = *options.tcpHost;
        settings.tcpPort = options.tcpPort;
        settings.modbusTcp = options.modbusTcp;
    }
    if (options.port) {
        settings.useTcp = false;
        settings.comPort = *options.port;
    }
    // Only a port switches a gateway configuration to the serial line.
    if (options.speed)
        settings.comSpeed = *options.speed;
    if (options.family)
        settings.family = *options.family;
    if (options.addresses)
        settings.addressText = *options.addresses;
    if (options.from)
        settings.startDate = *options.from;
    // Once --archives is given, each archive it does not list is turned off, even one the
    // configuration had on; "none" turns them all off.
    if (options.archives) {
        const QStringList& list = *options.archives;
        settings.archiveHourly = list.contains(QLatin1String("hour"));
        settings.archiveDaily = list.contains(QLatin1String("day"));
        settings.archiveMonthly = list.contains(QLatin1String("month"));
        settings.archiveIntegral = list.contains(QLatin1String("integral"));
        settings.archiveEmergency = list.contains(QLatin1String("emergency"));
    }
    if (options.logs) {
        settings.eventLog = options.logs->contains(QLatin1String("event"));
        settings.protectedLog = options.logs->contains(QLatin1String("protected"));
    }
    if (options.dialString) {
        settings.modem = true;
        settings.dialString = *options.dialString;
    }
    // These flags can only turn a setting on; leaving one out never turns off what a configuration
    // set.
    if (options.mbus)
        settings.echo = true;
    if (options.showLog)
        settings.showLog = true;
    if (options.onlyNew)
        settings.onlyNew = true;
    if (options.fillGaps)
        settings.fillGaps = true;
    if (options.sendPause)
        settings.sendPause = *options.sendPause;
    if (options.replyPause)
        settings.replyPause = *options.replyPause;
    // Only the unknown configuration makes this fail; the options were already checked when
    // parsed.
    return true;
}

int RunReadCommand(const ReadOptions& options, FILE* out, FILE* err)
{
    const QString programDir = ProgramDir(options.home);
    QString unusable;
    // An unusable program folder ends the command with 1, before the ini file is read.
    if (!PrepareProgramDir(programDir, unusable)) {
        WriteText(err, "orvekdata: " + unusable + u'\n');
        return 1;
    }
    const IniFile ini(programDir + QStringLiteral("OrvekData.ini"));

    QStringList warnings;
    const GeneralSettings general = ReadGeneralSettings(ini, &warnings);
    // Warnings about [General] are printed, and the read-out goes on with what was read.
    for (const QString& warning : std::as_const(warnings))
        WriteText(err, "orvekdata: " + warning + u'\n');
    ReadoutSettings settings;
    QString error;
    if (!BuildReadSettings(options, ini, general, QDate::currentDate(), settings, error)) {
        WriteText(err, "orvekdata: " + error + u'\n');
        // Exit code 2, since the only failure here is a --config that names no saved
        // configuration.
        return 2;
    }

    // The report on standard output has it to itself: the log goes to the errors' stream.
    const bool reportOut = options.report == QStringLiteral("-");
    // With --report -, the memo goes to err so that out holds only the CSV; errors go to err in
    // either case.
    ConsoleFrontEnd console(reportOut ? err : out, err);
    ExchangeLog log(programDir);
    log.SetMemo(&console);
    log.FileLinePrefix = options.logPrefix;
    // What the family lacks is left out, as the window leaves it unticked.
    const FamilyCatalogue families;
    // A family the catalogue does not know gives null, and then nothing is dropped.
    if (const DeviceDriver* driver = families.Find(settings.family))
        DropUnoffered(settings, *driver);
    // Built after DropUnoffered, so the plan holds only what the family offers.
    const PlanSource plan(PlanFrom(settings));
    ReadoutSession session(programDir, log, console, LineConfigFrom(settings, general), plan);
    session.ClockDriftLimit = general.clockDriftLimit;
    session.history.Configure(StoreConfigFrom(ini.Snapshot(), programDir));
    // A failed file write reaches the console as an error and so makes the exit code 1.
    session.files.OnFailure = [&console](const QString& message) {
        console.Error(message);
    };

    // Set before Run, so Ctrl+C aborts this session; if an interrupt came earlier,
    // SetInterruptTarget aborts the session at once.
    SetInterruptTarget(&session);
    // With --report -, the session gets no report file and the CSV is written below; the return
    // value is the I/O error of writing the report file, 0 when there is none.
    const int copyError = session.Run(reportOut ? QString() : options.report.value_or(QString()));
    // Nothing is written to standard output when no device made it into the report.
    if (reportOut && !session.LastReport().devices.isEmpty()) {
        const QByteArray report = ReportCsv(session.LastReport(), general.clockDriftLimit);
        WriteRaw(out, report);
    }
    // Cleared while the session still exists, since the interrupt handlers keep only a raw pointer
    // to this local object.
    SetInterruptTarget(nullptr);
    // Counts an abort from an interrupt as well as one requested inside the session.
    const bool aborted = InterruptRequested() || session.AbortRequested();
    console.EndLine();
    // The meters were read all the same: a lost report is told, not counted as a failure.
    if (session.ReportLost())
        WriteText(err, "orvekdata: the read-out report could not be written in " +
                           QDir::toNativeSeparators(ReportFolder(programDir)) +
                           QStringLiteral(": ") + SystemErrorText(session.ReportError) + u'\n');
    // A report file that could not be written counts as a failure, unlike a lost report in the
    // Reports folder above.
    if (copyError != 0)
        console.Error(QStringLiteral("orvekdata: ") + *options.report +
                      QStringLiteral(": I/O error ") + QString::number(copyError) +
                      QStringLiteral(" (") + SystemErrorText(copyError) + u')');
    // The result is written whatever the outcome; if writing it fails, that failure also makes the
    // exit code 1.
    if (options.result &&
        !WriteReadResult(
            *options.result,
            ResultOf(session.LastReport(), console.failed, aborted, session.ReportPath), error))
        console.Error(QStringLiteral("orvekdata: ") + error);
    // 1 when an error was shown or the read-out was aborted, 0 otherwise.
    return console.failed || aborted ? 1 : 0;
}

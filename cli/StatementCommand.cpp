/*
 * Implements the statement command: a heat statement for one meter over a period, taken from the
 * history. ParseStatementOptions fixes the serial number, the period (a whole month, or a first
 * and a last day) and at least one output file. RunStatementCommand reads the statement settings
 * from the ini file, takes subscriber data from a saved configuration and lets single options
 * replace them, opens the history, finds the meter, builds the statement and writes CSV, PDF and
 * workbook. Each output is written independently, so one that fails does not stop the others, but
 * the exit code becomes 1.
 */
#include "StatementCommand.h"

#include "Console.h"
#include "HeatStatement.h"
#include "HistoryCommands.h"
#include "IniFile.h"
#include "ProgramEnv.h"
#include "ReadCommand.h"
#include "StatementPrint.h"
#include "StatementXlsx.h"

#include <QCommandLineParser>
#include <QDir>
#include <QSaveFile>

// The usage text, marked for translation in the "Help" context.
const char StatementUsage[] = QT_TRANSLATE_NOOP(
    "Help", "  orvekdata statement [--home DIR] SERIAL [--hourly] (--month YYYY-MM |\n"
            "                      --from YYYY-MM-DD --to YYYY-MM-DD) [--device NAME]\n"
            "                      [--config NAME] [--subscriber TEXT] [--address TEXT]\n"
            "                      [--contract TEXT] [--pdf FILE] [--xlsx FILE] [--csv FILE]\n"
            "                            the heat statement of a period from the history\n"
            "\n"
            "Statement options:\n"
            "  --hourly            a row per hour from the hourly archive (else a row per day)\n"
            "  --month YYYY-MM     the period: that calendar month; or --from and --to, the\n"
            "                      first and the last day\n"
            "  --config NAME       take the subscriber, address and contract from that saved\n"
            "                      configuration (its keys Subscriber, Address, Contract); the\n"
            "                      options below replace them\n"
            "  --pdf, --xlsx, --csv  where to write the statement (at least one; --csv - writes\n"
            "                      to standard output), Windows-1251 CSV as the export files\n"
            "Totals, units and the tolerance of the integrator check follow [Statement] of\n"
            "OrvekData.ini (WeightedTemperatures, Tolerance, HeatUnit, MassUnit, ...).\n"
            "Exit code: 0, 1 no record of the period or the history failed, 2 bad usage.\n");

namespace {

// QSaveFile replaces path only at commit, so a failed write leaves any previous file in place; the
// message is the native path, ": " and the file's error text.
bool WriteBytes(const QString& path, const QByteArray& bytes, QString& error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = QDir::toNativeSeparators(path) + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

} // namespace

bool ParseStatementOptions(const QStringList& args, StatementOptions& options, QString& error)
{
    QCommandLineParser parser;
    const QList<QCommandLineOption> known = {
        HelpOption(),
        QCommandLineOption(QStringLiteral("hourly")),
        ValueOption(QStringLiteral("home"), QStringLiteral("a folder")),
        ValueOption(QStringLiteral("device")),
        ValueOption(QStringLiteral("month"), QStringLiteral("a month YYYY-MM")),
        ValueOption(QStringLiteral("from"), QStringLiteral("a date YYYY-MM-DD")),
        ValueOption(QStringLiteral("to"), QStringLiteral("a date YYYY-MM-DD")),
        ValueOption(QStringLiteral("config"), QStringLiteral("a configuration name")),
        ValueOption(QStringLiteral("subscriber"), QStringLiteral("a text")),
        ValueOption(QStringLiteral("address"), QStringLiteral("a text")),
        ValueOption(QStringLiteral("contract"), QStringLiteral("a text")),
        ValueOption(QStringLiteral("pdf"), QStringLiteral("a file")),
        ValueOption(QStringLiteral("xlsx"), QStringLiteral("a file")),
        ValueOption(QStringLiteral("csv"), QStringLiteral("a file")),
    };
    // --help is handled before any other check, so "statement --help" needs neither a serial nor a
    // period.
    if (!ParseArguments(parser, known, args, QStringLiteral("unknown argument: "), error))
        return false;
    options.help = parser.isSet(QStringLiteral("help"));
    if (options.help)
        return true;
    options.hourly = parser.isSet(QStringLiteral("hourly"));
    // The last value of a repeated option counts: --device A --device B gives B, and an option not
    // given gives an empty optional.
    const auto last = [&](const char* name) -> std::optional<QString> {
        const QStringList values = parser.values(QString::fromLatin1(name));
        if (values.isEmpty())
            return std::nullopt;
        return values.last();
    };
    // --home is assigned only when given, so otherwise options.home keeps its prior value.
    if (const auto home = last("home"))
        options.home = *home;
    options.device = last("device");
    options.configuration = last("config");
    options.subscriber = last("subscriber");
    options.address = last("address");
    options.contract = last("contract");
    // An empty string means that output was not asked for.
    options.pdf = last("pdf").value_or(QString());
    options.xlsx = last("xlsx").value_or(QString());
    options.csv = last("csv").value_or(QString());

    // Exactly one positional argument, the serial number, is taken: "statement 123 456" fails with
    // "unknown argument: 456".
    const QStringList serials = parser.positionalArguments();
    if (serials.size() > 1) {
        error = QStringLiteral("unknown argument: ") + serials.at(1);
        return false;
    }
    if (serials.isEmpty()) {
        error = QStringLiteral("statement needs the meter's serial number");
        return false;
    }
    options.serial = serials.first();

    std::optional<QDate> from;
    std::optional<QDate> to;
    // TakeDate's own message is passed on when --from or --to is not a valid date.
    if (!TakeDate(parser, QStringLiteral("from"), from, error) ||
        !TakeDate(parser, QStringLiteral("to"), to, error))
        return false;
    if (const auto month = last("month")) {
        // The month is made a date by appending "-01": "2024-02" gives 2024-02-01 to 2024-03-01
        // minus a day, 2024-02-29, while "2024-13" gives an invalid date and is refused.
        const QDate first =
            QDate::fromString(*month + QStringLiteral("-01"), QStringLiteral("yyyy-MM-dd"));
        if (!first.isValid()) {
            error = QStringLiteral("--month needs a month YYYY-MM");
            return false;
        }
        if (from || to) {
            error = QStringLiteral("--month and --from/--to name the period twice");
            return false;
        }
        from = first;
        to = first.addMonths(1).addDays(-1);
    }
    if (!from || !to) {
        error = QStringLiteral("statement needs the period: --month, or --from and --to");
        return false;
    }
    // A period of one day, with from equal to to, is allowed.
    if (*from > *to) {
        error = QStringLiteral("the period ends before it begins");
        return false;
    }
    options.from = *from;
    options.to = *to;
    if (options.pdf.isEmpty() && options.xlsx.isEmpty() && options.csv.isEmpty()) {
        error = QStringLiteral("statement needs at least one of --pdf, --xlsx, --csv");
        return false;
    }
    return true;
}

// Exit codes: 2 for a configuration name not in the ini file, 1 for a history, meter, statement or
// file failure, 0 otherwise.
int RunStatementCommand(const StatementOptions& options, FILE* out, FILE* err)
{
    const QString programDir = ProgramDir(options.home);
    const IniFile ini(programDir + QStringLiteral("OrvekData.ini"));
    const IniSnapshot snapshot = ini.Snapshot();

    StatementRequest request;
    request.hourly = options.hourly;
    request.from = options.from;
    request.to = options.to;
    request.printed = QDate::currentDate();
    request.settings = ReadStatementSettings(snapshot);
    if (options.configuration) {
        // The configuration is looked up among the ini file's section names without regard to
        // case; a name not found is bad usage and exits with 2.
        if (!snapshot.SectionNames().contains(*options.configuration, Qt::CaseInsensitive)) {
            WriteText(err, QStringLiteral("orvekdata: no saved configuration \"") +
                               *options.configuration + QStringLiteral("\"\n"));
            return 2;
        }
        request.subscriber = ReadSubscriber(snapshot, *options.configuration);
    }
    // Each option replaces only its own field, so --contract alone keeps the configuration's
    // subscriber and address.
    if (options.subscriber)
        request.subscriber.name = *options.subscriber;
    if (options.address)
        request.subscriber.address = *options.address;
    if (options.contract)
        request.subscriber.contract = *options.contract;

    HistoryStore store(ConfigOf(options.home));
    if (!store.Open()) {
        WriteText(err, QStringLiteral("orvekdata: ") + store.Failure() + u'\n');
        return 1;
    }
    // OneMeter is given err for its own messages; an empty result ends the command with 1.
    const std::optional<HistoryStore::Meter> meter =
        OneMeter(store, options.serial, options.device, err);
    if (!meter)
        return 1;
    request.meter = meter->id;
    request.device = meter->device;
    request.serial = meter->serial;

    HeatStatement statement;
    QString error;
    const int built = BuildStatement(store, request, statement, error);
    // Any non-zero result of BuildStatement ends the command with 1 and its message, before any
    // file is written.
    if (built != 0) {
        WriteText(err, QStringLiteral("orvekdata: ") + error + u'\n');
        return 1;
    }
    bool written = true;
    // Reports a failed output and marks the run as failed but lets the remaining outputs be
    // written: a failing PDF still leaves the workbook to be tried.
    const auto fail = [&](const QString& reason) {
        WriteText(err, QStringLiteral("orvekdata: ") + reason + u'\n');
        written = false;
    };
    if (!options.csv.isEmpty()) {
        const QByteArray bytes = StatementCsv(statement);
        // "-" writes the CSV bytes to standard output through WriteRaw, so they go out exactly as
        // StatementCsv made them, with no text conversion as WriteText would do.
        if (options.csv == QStringLiteral("-")) {
            WriteRaw(out, bytes);
        } else if (!WriteBytes(options.csv, bytes, error)) {
            fail(error);
        }
    }
    if (!options.pdf.isEmpty() && !WriteStatementPdf(statement, options.pdf, error))
        fail(error);
    if (!options.xlsx.isEmpty() && !WriteStatementXlsx(statement, options.xlsx, error))
        fail(error);
    return written ? 0 : 1;
}

/*
 * Runs the import and history commands. Import walks export trees and stores each readable archive
 * or log file in the history. History either lists the stored meters or prints one meter's
 * records, or its missing periods, in export-file form. Each command parses its arguments first
 * (ParseImportOptions, ParseHistoryOptions), which return false with a message on bad usage. Then
 * Run...Command opens the store configured by ConfigOf through OpenStore, and any store failure is
 * reported on err from the store's Failure() text with exit code 1.
 */
#include "HistoryCommands.h"

#include "Console.h"
#include "DeviceDriver.h"
#include "ExportTree.h"
#include "HistoryStore.h"
#include "IniFile.h"
#include "ProgramEnv.h"
#include "ReadCommand.h"
#include "StoreConfig.h"
#include "TextFormat.h"

#include <QCommandLineParser>
#include <QDir>
#include <QHash>

// QT_TRANSLATE_NOOP only marks the text for translation in the "Help" context; the array holds the
// English text, and translating it is left to whoever prints it.
const char ImportUsage[] = QT_TRANSLATE_NOOP(
    "Help",
    "  orvekdata import [--home DIR] DIR...\n"
    "                            store the records of export trees in the history\n"
    "\n"
    "Import reads every archive and log file below the folders given (Data/yyyy-mm-dd/\n"
    "device/serial number/*.csv, and the .dat copy where the .csv is missing), takes\n"
    "device, serial number and archive or log from the files' own header lines, and\n"
    "stores each record once. A file that cannot be read is named with the reason and\n"
    "skipped. The history is OrvekData.db in the program folder, or the PostgreSQL\n"
    "server of [Store] in OrvekData.ini.\n"
    "Exit code: 0 every file stored, 1 a file was bad or the history failed, 2 bad usage.\n");

const char HistoryUsage[] = QT_TRANSLATE_NOOP(
    "Help", "  orvekdata history [--home DIR]\n"
            "                            list the meters of the history\n"
            "  orvekdata history [--home DIR] SERIAL --archive KIND [--device NAME]\n"
            "                    [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--missing]\n"
            "                            print stored records as their export file has them\n"
            "\n"
            "History options:\n"
            "  --archive KIND      hour, day, month, integral, integral-month, emergency, event\n"
            "                      or protected\n"
            "  --device NAME       the meter's device name, when several share the serial number\n"
            "  --from, --to        the first and the last day to print\n"
            "  --missing           print the missing periods instead of the records\n"
            "Records go to standard output in Windows-1251, as the export file has them.\n"
            "Exit code: 0, 1 the history failed or holds no such meter, 2 bad usage.\n");

namespace {

// The history of the program folder, open; false (told on err) when it cannot be used.
bool OpenStore(HistoryStore& store, FILE* err)
{
    // On a failed Open the store's Failure() carries the reason, which becomes the single line
    // told on err.
    if (!store.Open()) {
        WriteText(err, QStringLiteral("orvekdata: ") + store.Failure() + u'\n');
        return false;
    }
    return true;
}

} // namespace

// The store settings come from OrvekData.ini in the program folder that ProgramDir gives for home.
// The file is read afresh on each call, and its snapshot is handed on together with that folder.
StoreConfig ConfigOf(const QString& home)
{
    const QString programDir = ProgramDir(home);
    const IniFile ini(programDir + QStringLiteral("OrvekData.ini"));
    return StoreConfigFrom(ini.Snapshot(), programDir);
}

// Every value given for the option is checked in turn and the last one wins. Any value that is not
// a valid yyyy-MM-dd day fails the whole parse, even when a later value is valid. date is left
// untouched when the option is absent.
bool TakeDate(const QCommandLineParser& parser, const QString& name, std::optional<QDate>& date,
              QString& error)
{
    for (const QString& value : parser.values(name)) {
        const QDate d = QDate::fromString(value, QStringLiteral("yyyy-MM-dd"));
        if (!d.isValid()) {
            error = QStringLiteral("--") + name + QStringLiteral(" needs a date YYYY-MM-DD");
            return false;
        }
        date = d;
    }
    return true;
}

std::optional<HistoryStore::Meter> OneMeter(HistoryStore& store, const QString& serial,
                                            const std::optional<QString>& device, FILE* err)
{
    // The device filter is applied after the lookup. So a serial number found under other devices
    // only gives the "no meter" message below.
    QList<HistoryStore::Meter> meters = store.FindMeters(serial);
    if (device)
        meters.removeIf([&](const HistoryStore::Meter& m) { return m.device != *device; });
    // The store failure is checked before the empty test, so a failed lookup is reported as such
    // rather than as a missing meter.
    if (!store.Failure().isEmpty()) {
        WriteText(err, QStringLiteral("orvekdata: ") + store.Failure() + u'\n');
        return std::nullopt;
    }
    if (meters.isEmpty()) {
        WriteText(err, QStringLiteral("orvekdata: no meter with serial number ") + serial +
                           QStringLiteral(" in the history\n"));
        return std::nullopt;
    }
    // Two devices sharing one serial number cannot be told apart without --device. The message
    // lists their device names so the user can pick one.
    if (meters.size() > 1) {
        QStringList names;
        for (const HistoryStore::Meter& m : std::as_const(meters))
            names << m.device;
        WriteText(err, QStringLiteral("orvekdata: several meters have serial number ") + serial +
                           QStringLiteral(" (") + names.join(QStringLiteral(", ")) +
                           QStringLiteral("): name one with --device\n"));
        return std::nullopt;
    }
    return meters.first();
}

namespace {

// The last period of a hole: the one before the stored record that ends it.
QDateTime LastMissing(const HistoryStore::Hole& hole, HistoryPeriod period)
{
    // hole.next is the stored record that ends the hole, so one period is stepped back from it.
    // For example, an hourly hole ended by a record at 05:00 gives 04:00 as its last missing hour.
    // A kind without a period falls back to the hole's first time, so the hole prints as a single
    // point.
    switch (period) {
    case HistoryPeriod::Hour:
        return hole.next.addSecs(-3600);
    case HistoryPeriod::Day:
        return hole.next.addDays(-1);
    case HistoryPeriod::Month:
        return hole.next.addMonths(-1);
    case HistoryPeriod::None:
        break;
    }
    return hole.first;
}

QString DriftText(qint64 seconds)
{
    // Positive values get an explicit sign and the others keep their own: 12 gives "+12 s", -3
    // gives "-3 s" and 0 gives "0 s".
    return (seconds > 0 ? QStringLiteral("+") : QString()) + QString::number(seconds) +
           QStringLiteral(" s");
}

} // namespace

bool ParseImportOptions(const QStringList& args, ImportOptions& options, QString& error)
{
    QCommandLineParser parser;
    if (!ParseArguments(parser, {HelpOption(), ValueOption(QStringLiteral("home"))}, args,
                        QStringLiteral("unknown argument: "), error))
        return false;
    options.help = parser.isSet(QStringLiteral("help"));
    // Repeated --home options leave the last one in effect.
    for (const QString& value : parser.values(QStringLiteral("home")))
        options.home = value;
    options.roots = parser.positionalArguments();
    // --help alone needs no folder; in every other case at least one folder is required.
    if (options.roots.isEmpty() && !options.help) {
        error = QStringLiteral("import needs a folder");
        return false;
    }
    return true;
}

int RunImportCommand(const ImportOptions& options, FILE* out, FILE* err)
{
    // The store is opened before any file is searched. An unusable history therefore fails at
    // once, without reading the trees.
    HistoryStore store(ConfigOf(options.home));
    if (!OpenStore(store, err))
        return 1;
    const QStringList files = FindExportFiles(options.roots);
    // Caches meter ids so that each device and serial pair asks the store only once. A value of 0
    // means not yet known, since QHash::value gives 0 for a missing key.
    QHash<QString, qint64> meters; // device + '\n' + serial
    HistoryStore::Counts counts;
    int bad = 0;
    int stored = 0;
    for (const QString& path : files) {
        ExportFileContent content;
        QString reason;
        if (!ReadExportFile(path, content, reason)) {
            WriteText(err, QStringLiteral("orvekdata: ") + QDir::toNativeSeparators(path) +
                               QStringLiteral(": ") + reason + u'\n');
            ++bad;
            continue;
        }
        const QString key = content.device + u'\n' + content.serial;
        qint64 meter = meters.value(key);
        if (meter == 0) {
            // The meter's family is taken from the device name in the file's header, not from the
            // folder the file lies in.
            meter =
                store.MeterId(FamilyOfDeviceName(content.device), content.device, content.serial);
            meters.insert(key, meter);
        }
        // An id of 0 from MeterId counts as a store failure. The kind decides between the log and
        // archive paths, and both add to the shared counts.
        const bool ok =
            meter != 0 && (IsLog(content.kind)
                               ? store.StoreLog(meter, content.kind, content.log, counts)
                               : store.StoreArchive(meter, content.kind, content.header,
                                                    content.columnTypes, content.archive, counts));
        if (!ok) {
            // The files stay; an import after the store is back brings the rest.
            WriteText(err, QStringLiteral("orvekdata: ") + store.Failure() + u'\n');
            // The first store failure ends the import. Files stored before it stay stored, and the
            // rest are not tried.
            return 1;
        }
        ++stored;
    }
    // The counts add up over every stored file. Bad files are only counted here, having already
    // been named on err.
    WriteText(out, QStringLiteral("files %1, new records %2, already stored %3, differing %4, "
                                  "bad files %5\n")
                       .arg(stored)
                       .arg(counts.added)
                       .arg(counts.known)
                       .arg(counts.differing)
                       .arg(bad));
    // Any unreadable file makes the exit code 1, even though every other file was stored.
    return bad > 0 ? 1 : 0;
}

bool ParseHistoryOptions(const QStringList& args, HistoryOptions& options, QString& error)
{
    QCommandLineParser parser;
    const QList<QCommandLineOption> known = {
        HelpOption(),
        QCommandLineOption(QStringLiteral("missing")),
        ValueOption(QStringLiteral("home")),
        ValueOption(QStringLiteral("archive")),
        ValueOption(QStringLiteral("device")),
        ValueOption(QStringLiteral("from")),
        ValueOption(QStringLiteral("to")),
    };
    if (!ParseArguments(parser, known, args, QStringLiteral("unknown argument: "), error))
        return false;
    options.help = parser.isSet(QStringLiteral("help"));
    options.missing = parser.isSet(QStringLiteral("missing"));
    // As with import, the last --home and the last --device given are the ones kept.
    for (const QString& value : parser.values(QStringLiteral("home")))
        options.home = value;
    for (const QString& value : parser.values(QStringLiteral("device")))
        options.device = value;
    // Each --archive value is checked, so an unknown word fails the parse even when a later value
    // is valid; the last valid one is kept.
    for (const QString& value : parser.values(QStringLiteral("archive"))) {
        options.kind = KindFromWord(value);
        if (!options.kind) {
            error = QStringLiteral("--archive is one of hour, day, month, integral, "
                                   "integral-month, emergency, event, protected");
            return false;
        }
    }
    if (!TakeDate(parser, QStringLiteral("from"), options.from, error) ||
        !TakeDate(parser, QStringLiteral("to"), options.to, error))
        return false;
    const QStringList serials = parser.positionalArguments();
    // Only one serial number is taken; a second positional argument is reported as unknown.
    if (serials.size() > 1) {
        error = QStringLiteral("unknown argument: ") + serials.at(1);
        return false;
    }
    if (!serials.isEmpty())
        options.serial = serials.first();
    // With --help the consistency checks below are skipped, so any combination of options is
    // accepted.
    if (options.help)
        return true;
    // Plain "history" with no options is valid and lists the meters. Record options without a
    // serial number, or a serial number without --archive, are bad usage.
    const bool recordOptions =
        options.kind || options.device || options.from || options.to || options.missing;
    if (!options.serial && recordOptions) {
        error = QStringLiteral("history needs a serial number for --archive");
        return false;
    }
    if (options.serial && !options.kind) {
        error = QStringLiteral("history SERIAL needs --archive");
        return false;
    }
    return true;
}

namespace {

int ListMeters(HistoryStore& store, FILE* out, FILE* err)
{
    const QList<HistoryStore::MeterSummary> meters = store.Meters();
    if (!store.Failure().isEmpty()) {
        WriteText(err, QStringLiteral("orvekdata: ") + store.Failure() + u'\n');
        return 1;
    }
    QString text;
    for (const HistoryStore::MeterSummary& meter : meters) {
        text += meter.meter.device + QStringLiteral("  ") + meter.meter.serial + u'\n';
        for (const HistoryStore::KindSummary& kind : meter.kinds) {
            // A negative field width left-aligns in QString::arg, so the kind, first and last
            // columns are padded on the right to 15, 19 and 19 characters. The count is
            // right-aligned in 8.
            text += QStringLiteral("  %1  %2  %3  %4\n")
                        .arg(KindWord(kind.kind), -15)
                        .arg(ExportTimeText(kind.kind, kind.first), -19)
                        .arg(ExportTimeText(kind.kind, kind.last), -19)
                        .arg(kind.count, 8);
        }
        if (meter.lastReadout) {
            const HistoryStore::Readout& r = *meter.lastReadout;
            text += QStringLiteral("  last read-out %1, %2")
                        .arg(FormatDateTimeSeconds(r.started), r.result);
            // The drift is printed only when the clock was read; otherwise driftSeconds is not
            // shown.
            if (r.clockRead)
                text += QStringLiteral(", drift ") + DriftText(r.driftSeconds);
            text += u'\n';
        }
    }
    WriteText(out, text);
    return 0;
}

} // namespace

int RunHistoryCommand(const HistoryOptions& options, FILE* out, FILE* err)
{
    HistoryStore store(ConfigOf(options.home));
    if (!OpenStore(store, err))
        return 1;
    // Without a serial number the command only lists meters; the options parse has made sure no
    // record option was given.
    if (!options.serial)
        return ListMeters(store, out, err);

    const std::optional<HistoryStore::Meter> found =
        OneMeter(store, *options.serial, options.device, err);
    if (!found)
        return 1;
    const HistoryStore::Meter& meter = *found;
    // kind is always set here, because the options parse rejects a serial number without
    // --archive.
    const HistoryKind kind = *options.kind;

    if (options.missing) {
        const QList<HistoryStore::Hole> holes = store.Missing(meter.id, kind);
        if (!store.Failure().isEmpty()) {
            WriteText(err, QStringLiteral("orvekdata: ") + store.Failure() + u'\n');
            return 1;
        }
        QString text;
        for (const HistoryStore::Hole& hole : holes) {
            const QDateTime last = LastMissing(hole, KindPeriod(kind));
            // A hole is skipped only when it lies wholly outside the range: it ends before --from
            // or starts after --to. A hole that overlaps a bound is printed whole, with its full
            // count of periods.
            if ((options.from && last.date() < *options.from) ||
                (options.to && hole.first.date() > *options.to))
                continue;
            text += ExportTimeText(kind, hole.first) + QStringLiteral(" - ") +
                    ExportTimeText(kind, last) + QStringLiteral(" (") +
                    QString::number(hole.periods) + QStringLiteral(")\n");
        }
        WriteText(out, text);
        return 0;
    }

    // The bounds cover whole days, from 00:00 of --from to 23:59:59 of --to. An absent bound is
    // passed as a null QDateTime.
    const QDateTime from =
        options.from ? CalendarDateTime(*options.from, QTime(0, 0)) : QDateTime();
    const QDateTime to =
        options.to ? CalendarDateTime(*options.to, QTime(23, 59, 59)) : QDateTime();
    HistoryStore::StoredRecords records;
    if (!store.Records(meter.id, kind, from, to, records)) {
        WriteText(err, QStringLiteral("orvekdata: ") + store.Failure() + u'\n');
        return 1;
    }
    const QByteArray bytes = ExportFileBytes(meter.device, meter.serial, kind, records);
    // The export bytes are written raw and unchanged, so the output keeps the encoding of the
    // export file.
    WriteRaw(out, bytes);
    return 0;
}

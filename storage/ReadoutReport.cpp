/*
 * Builds and saves the per-device summary of a read-out. SourceReport::Add is called once per
 * record to count records and the periods that have none. ReportCsv then uses the SourceColumns
 * table to write both the header and every device row, so their cells line up. WriteReport first
 * claims a unique dated file name by creating the file empty, then writes the CSV text to that
 * name through a temporary name, and removes the claimed file if the write fails.
 */
#include "ReadoutReport.h"

#include "AnsiCodec.h"
#include "ExportFiles.h"
#include "SystemFile.h"
#include "TextFormat.h"

namespace {

// The columns of every archive and log, in the order the read-out reads them.
// Holes are counted in the archives that hold a record for every period; the emergency
// archive keeps only days with trouble, and the integral ones are not looked at.
struct SourceColumn
{
    // Matched against SourceReport::title to find a device's source for this column.
    const char16_t* title;
    // Prefix of this column group's header cells.
    const char16_t* heading;
    // Used both to count holes and to choose how record times are formatted.
    SourceReport::Period period;
    // When set, the group gets two more cells: the count of missing periods and the first missing
    // ones.
    bool holes;
};

// The order of this array is the order of the column groups in both the header and the rows; a
// group has five cells when holes is set and three otherwise.
constexpr SourceColumn SourceColumns[] = {
    {u"Почасовой архив", u"Часовой", SourceReport::Period::Hour, true},
    {u"Посуточный архив", u"Суточный", SourceReport::Period::Day, true},
    {u"Посуточный интегральный архив", u"Суточный интегр.", SourceReport::Period::Day, false},
    {u"Помесячный архив", u"Месячный", SourceReport::Period::Month, true},
    {u"Помесячный интегральный архив", u"Месячный интегр.", SourceReport::Period::Month, false},
    {u"Аварийный посуточнный архив", u"Аварийный", SourceReport::Period::Day, false},
    {u"Журнал событий", u"Журнал событий", SourceReport::Period::None, false},
    // Dated by the day, as its file is.
    {u"Защищенный журнал", u"Защищенный журнал", SourceReport::Period::Day, false},
};

// Truncates to the start of the period, e.g. 2026-12-08 10:15 gives 10:00 for Hour, 2026-12-08
// 00:00 for Day and 2026-12-01 00:00 for Month; None returns the time unchanged.
QDateTime PeriodStart(const QDateTime& time, SourceReport::Period period)
{
    switch (period) {
    case SourceReport::Period::Hour:
        return CalendarDateTime(time.date(), QTime(time.time().hour(), 0));
    case SourceReport::Period::Day:
        return CalendarDateTime(time.date(), QTime(0, 0));
    case SourceReport::Period::Month:
        return CalendarDateTime(QDate(time.date().year(), time.date().month(), 1), QTime(0, 0));
    case SourceReport::Period::None:
        break;
    }
    return time;
}

// Day and Month step by the calendar, so the length of the step follows the month. For None the
// start is returned unchanged, so a loop over None periods would never advance; Add returns before
// that case.
QDateTime NextPeriod(const QDateTime& start, SourceReport::Period period)
{
    switch (period) {
    case SourceReport::Period::Hour:
        return start.addSecs(3600);
    case SourceReport::Period::Day:
        return CalendarDateTime(start.date().addDays(1), QTime(0, 0));
    case SourceReport::Period::Month:
        return CalendarDateTime(start.date().addMonths(1), QTime(0, 0));
    case SourceReport::Period::None:
        break;
    }
    return start;
}

// An invalid time, as in a source with no records, gives an empty cell. Hourly records show
// minutes, daily and monthly ones the date only, and logs show seconds.
QString RecordTimeText(const QDateTime& time, SourceReport::Period period)
{
    if (!time.isValid())
        return QString();
    switch (period) {
    case SourceReport::Period::Hour:
        return FormatDateTimeMinutes(time);
    case SourceReport::Period::Day:
    case SourceReport::Period::Month:
        return FormatDate(time.date());
    case SourceReport::Period::None:
        break;
    }
    return FormatDateTimeSeconds(time);
}

// Any value other than Read and Failed is reported as aborted.
QString ResultWord(DeviceReport::Result result)
{
    switch (result) {
    case DeviceReport::Result::Read:
        return QStringLiteral("прочитан");
    case DeviceReport::Result::Failed:
        return QStringLiteral("ошибка");
    case DeviceReport::Result::Aborted:
        break;
    }
    return QStringLiteral("прервано");
}

// A cell may not carry the separator or a line break of its own.
QString Cell(QString text)
{
    // ';' separates the cells and CR LF ends a row, so either one inside a value would shift
    // columns or split the row.
    text.replace(u';', u',');
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

} // namespace

// Whole periods from one period start to another.
static qint64 PeriodsBetween(const QDateTime& from, const QDateTime& to,
                             SourceReport::Period period)
{
    // Both arguments are period starts. For Month, 2026-11-01 to 2027-01-01 gives 1*12 + 1 - 11 =
    // 2; for Hour, 10:00 to 13:00 gives 3.
    switch (period) {
    case SourceReport::Period::Hour:
        return from.secsTo(to) / 3600;
    case SourceReport::Period::Day:
        return from.date().daysTo(to.date());
    case SourceReport::Period::Month:
        return (to.date().year() - from.date().year()) * 12LL + to.date().month() -
               from.date().month();
    case SourceReport::Period::None:
        break;
    }
    return 0;
}

void SourceReport::Add(const QDateTime& time)
{
    // first is taken only from the first record; last follows every record, logs included.
    if (records == 0)
        first = time;
    last = time;
    ++records;
    if (period == Period::None)
        return;
    const QDateTime start = PeriodStart(time, period);
    // Holes are counted only when a record opens a later period. Example: last period 10:00, new
    // record at 13:20, start 13:00, PeriodsBetween gives 3, gap is 2, so 11:00 and 12:00 are
    // missing. A record in the same period or an earlier one adds nothing.
    if (m_lastPeriod.isValid() && start > m_lastPeriod) {
        const qint64 gap = PeriodsBetween(m_lastPeriod, start, period) - 1;
        QDateTime at = NextPeriod(m_lastPeriod, period);
        // At most MissingListed starts are kept, while missing still counts every hole.
        for (qint64 i = 0; i < gap && missingFirst.size() < MissingListed; ++i) {
            missingFirst.append(at);
            at = NextPeriod(at, period);
        }
        missing += qMax<qint64>(gap, 0);
    }
    // The baseline only moves forward, so a record out of order cannot make later periods count as
    // holes twice.
    if (!m_lastPeriod.isValid() || start > m_lastPeriod)
        m_lastPeriod = start;
}

int ReadoutReport::DevicesRead() const
{
    int n = 0;
    for (const DeviceReport& device : devices)
        n += device.result == DeviceReport::Result::Read ? 1 : 0;
    return n;
}

int ReadoutReport::FilesWritten() const
{
    int n = 0;
    for (const DeviceReport& device : devices)
        n += int(device.files.size());
    return n;
}

bool ReadoutReport::AllRead() const
{
    // An empty device list counts as not all read.
    return !devices.isEmpty() && DevicesRead() == devices.size();
}

bool ReadoutReport::Aborted() const
{
    for (const DeviceReport& device : devices) {
        if (device.result == DeviceReport::Result::Aborted)
            return true;
    }
    return false;
}

// Every row must add exactly as many cells as the header names, including the empty ones; each
// line ends with a trailing ';'.
QByteArray ReportCsv(const ReadoutReport& report, int driftLimit)
{
    QStringList header = {QStringLiteral("Конфигурация"),    QStringLiteral("Линия"),
                          QStringLiteral("Адрес"),           QStringLiteral("Результат"),
                          QStringLiteral("Ошибка"),          QStringLiteral("Прибор"),
                          QStringLiteral("Зав. №"),          QStringLiteral("Часы прибора"),
                          QStringLiteral("Часы компьютера"), QStringLiteral("Уход часов, с"),
                          QStringLiteral("Часы сбиты")};
    for (const SourceColumn& column : SourceColumns) {
        const QString h = QString::fromUtf16(column.heading);
        header << h + QStringLiteral(": записей") << h + QStringLiteral(": первая")
               << h + QStringLiteral(": последняя");
        if (column.holes)
            header << h + QStringLiteral(": пропусков") << h + QStringLiteral(": пропущены");
    }
    header << QStringLiteral("Файлы") << QStringLiteral("История: новых записей")
           << QStringLiteral("История: отличаются от сохраненных")
           << QStringLiteral("История: ошибка");

    QByteArray out = AnsiLine(header.join(u';') + u';');
    for (const DeviceReport& device : report.devices) {
        QStringList row = {
            Cell(report.configuration), Cell(report.line),    QString::number(device.address),
            ResultWord(device.result),  Cell(device.failure), Cell(device.deviceName),
            Cell(device.serialNumber)};
        // The drift is marked only when its absolute value is above the limit: with a limit of 30,
        // a drift of -31 gives "да" and 30 gives an empty cell. A clock that was not read leaves
        // four empty cells.
        if (device.clockRead) {
            const bool off = qAbs(device.driftSeconds) > driftLimit;
            row << FormatDateTimeSeconds(device.meterClock)
                << FormatDateTimeSeconds(device.computerClock)
                << QString::number(device.driftSeconds) << (off ? QStringLiteral("да") : QString());
        } else {
            row << QString() << QString() << QString() << QString();
        }
        for (const SourceColumn& column : SourceColumns) {
            // If several sources share a title, the last one in the list is used.
            const SourceReport* source = nullptr;
            for (const SourceReport& s : device.sources) {
                if (s.title == QStringView(column.title))
                    source = &s;
            }
            const bool periods = column.holes;
            // An archive the device did not report still takes its empty cells, so the following
            // columns stay aligned.
            if (!source) {
                row << QString() << QString() << QString();
                if (periods)
                    row << QString() << QString();
                continue;
            }
            row << QString::number(source->records) << RecordTimeText(source->first, column.period)
                << RecordTimeText(source->last, column.period);
            if (periods) {
                QStringList dates;
                for (const QDateTime& t : source->missingFirst)
                    dates << RecordTimeText(t, column.period);
                // The ellipsis shows that not every hole is listed, e.g. missing 8 gives five
                // dates followed by "…".
                if (source->missing > source->missingFirst.size())
                    dates << QStringLiteral("…");
                row << QString::number(source->missing) << dates.join(QStringLiteral(", "));
            }
        }
        QStringList files;
        for (const auto& [path, size] : device.files)
            files << Cell(path) + QStringLiteral(" (") + QString::number(size) + u')';
        // storeFailure belongs to the whole read-out and is repeated in every device row.
        row << files.join(QStringLiteral(", ")) << QString::number(device.historyAdded)
            << QString::number(device.historyDiffering) << Cell(report.storeFailure);
        out += AnsiLine(row.join(u';') + u';');
    }
    return out;
}

QString ReportFolder(const QString& programDir)
{
    return programDir + QStringLiteral("Reports");
}

namespace {

// Returns 0 with path set, or an error code with path empty. Names are tried as HHmmss.csv, then
// HHmmss-2.csv up to -999 in the date folder.
int ClaimName(const QString& programDir, const QDateTime& started, QString& path)
{
    path.clear();
    const QString folder =
        ReportFolder(programDir) + u'/' + started.date().toString(QStringLiteral("yyyy-MM-dd"));
    if (const int error = SystemFile::CreateFolders(folder))
        return error;
    const QString stem = folder + u'/' + started.time().toString(QStringLiteral("HHmmss"));
    int error = 0;
    for (int n = 1; n < 1000; ++n) {
        const QString name =
            stem + (n == 1 ? QString() : u'-' + QString::number(n)) + QStringLiteral(".csv");
        // Created only when new: two read-outs that start in the same second never share
        // a report.
        SystemFile::Handle handle = SystemFile::ClosedHandle;
        error = SystemFile::CreateNew(name, handle);
        if (error == 0) {
            SystemFile::Close(handle);
            path = name;
            return 0;
        }
        // Only a name that is already taken moves on to the next number; any other error stops the
        // search.
        if (!SystemFile::FileExists(error))
            return error;
    }
    // When all 999 names are taken, the last error is returned and path stays empty.
    return error;
}

} // namespace

QString ClaimReportPath(const QString& programDir, const QDateTime& started)
{
    QString path;
    // The error code is dropped; an empty path is the only sign of failure.
    ClaimName(programDir, started, path);
    return path;
}

int WriteReport(const QString& programDir, const ReadoutReport& report, int clockDriftLimit,
                QString& path)
{
    // The name is claimed before any content exists, so the final name first appears as an empty
    // file.
    if (const int error = ClaimName(programDir, report.started, path))
        return error;
    const int error = SystemFile::WriteAllVia(ExportFiles::TemporaryName(path), path,
                                              ReportCsv(report, clockDriftLimit));
    // On a failed write the empty claimed file is removed and path is cleared, so the caller gets
    // either a written report or no path at all.
    if (error != 0) {
        SystemFile::Remove(path);
        path.clear();
    }
    return error;
}

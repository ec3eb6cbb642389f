/*
 * Tests the readout report. SourceReport.Add counts records, keeps the first and last time, and
 * counts the gaps for its period while listing the first missing times, five of 23 in the long
 * case. ReportCsv turns a ReadoutReport and its DeviceReports into Windows-1251 rows under a
 * header, marking a clock whose drift exceeds the given limit. ClaimReportPath picks a file per
 * start second under Reports/<day>/ and creates it, so a second call gets another name.
 * WriteReport writes through a temporary name and returns the system error code, leaving no file
 * when it fails.
 */
#include "AnsiCodec.h"
#include "ExportFiles.h"
#include "ReadoutReport.h"
#include "TextFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// What the system says of a folder that cannot be made because a file has its name.
#ifdef Q_OS_WIN
constexpr int FolderIsAFile = ERROR_ALREADY_EXISTS;
#else
// Both cases where a file blocks a report folder expect this code.
constexpr int FolderIsAFile = EEXIST;
#endif

} // namespace

namespace {

// Only the parsed date and time are kept and handed to CalendarDateTime, so expected times are
// built the same way as the times under test.
QDateTime At(const char* iso)
{
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    return CalendarDateTime(t.date(), t.time());
}

// Converts every ISO string through At, keeping the order.
QList<QDateTime> Times(const QStringList& isos)
{
    QList<QDateTime> times;
    for (const QString& iso : isos)
        times.append(At(iso.toLatin1().constData()));
    return times;
}

} // namespace

// Covers gap counting, the report's CSV rows, and how report files are named and written.
class TestReadoutReport : public QObject
{
    Q_OBJECT

private slots:
    void holes_data();
    void holes();
    void csv();
    void reportNamesOfTheSameSecond();
    void reportWholeOrNotAtAll_data();
    void reportWholeOrNotAtAll();
};

void TestReadoutReport::holes_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<int>("missing");
    QTest::addColumn<QStringList>("listed");

    // Periods go into the data table as int and are cast back in holes.
    const int hour = int(SourceReport::Period::Hour);
    const int day = int(SourceReport::Period::Day);
    const int month = int(SourceReport::Period::Month);
    QTest::newRow("hours without a gap")
        << hour << QStringList{"2026-12-09T22:00", "2026-12-09T23:00", "2026-12-10T00:00"} << 0
        << QStringList{};
    // From 22:00 to 01:00 the hours 23:00 and 00:00 are missing: 2, across the date change.
    QTest::newRow("two hours missing across midnight")
        << hour << QStringList{"2026-12-09T22:00", "2026-12-10T01:00", "2026-12-10T02:00"} << 2
        << QStringList{"2026-12-09T23:00", "2026-12-10T00:00"};
    // From one midnight to the next is 24 hours, so 23 hours are missing and only the first five
    // are listed.
    QTest::newRow("a long gap lists the first five")
        << hour << QStringList{"2026-12-01T00:00", "2026-12-02T00:00"} << 23
        << QStringList{"2026-12-01T01:00", "2026-12-01T02:00", "2026-12-01T03:00",
                       "2026-12-01T04:00", "2026-12-01T05:00"};
    // In 2026 February has 28 days, so Feb 28 and Mar 1 are missing between Feb 27 and Mar 2.
    QTest::newRow("days, the record time within its day")
        << day << QStringList{"2026-02-27T00:00", "2026-03-02T00:00"} << 2
        << QStringList{"2026-02-28T00:00", "2026-03-01T00:00"};
    // November to February misses December and January, so month steps cross the year.
    QTest::newRow("months across a year")
        << month << QStringList{"2025-11-01T00:00", "2026-02-01T00:00"} << 2
        << QStringList{"2025-12-01T00:00", "2026-01-01T00:00"};
    // A repeated time still counts as a record but opens no gap.
    QTest::newRow("a repeated time is no gap")
        << hour << QStringList{"2026-12-09T10:00", "2026-12-09T10:00", "2026-12-09T11:00"} << 0
        << QStringList{};
}

void TestReadoutReport::holes()
{
    QFETCH(int, period);
    QFETCH(QStringList, records);
    QFETCH(int, missing);
    QFETCH(QStringList, listed);

    SourceReport source;
    source.period = SourceReport::Period(period);
    for (const QDateTime& t : Times(records))
        source.Add(t);
    // records counts every Add, duplicates included.
    QCOMPARE(source.records, records.size());
    QCOMPARE(source.first, Times(records).first());
    QCOMPARE(source.last, Times(records).last());
    QCOMPARE(source.missing, qint64(missing));
    // The listed times must match in order, not just in number.
    QCOMPARE(source.missingFirst, Times(listed));
}

void TestReadoutReport::csv()
{
    ReadoutReport report;
    report.configuration = QStringLiteral("Котельная");
    report.line = QStringLiteral("10.0.0.5:4001");

    DeviceReport read;
    read.address = 7;
    read.deviceName = QStringLiteral("ОРВЕК-307");
    read.serialNumber = QStringLiteral("30712345");
    read.clockRead = true;
    read.meterClock = At("2026-12-10T10:25:00");
    read.computerClock = At("2026-12-10T10:15:00");
    // Drift is set by hand here: the meter clock is ten minutes ahead, 600 s.
    read.driftSeconds = 600;
    SourceReport hourly;
    hourly.title = QStringLiteral("Почасовой архив");
    hourly.period = SourceReport::Period::Hour;
    // 08:00 and 10:00 leave 09:00 missing, which the rows below expect.
    for (const char* t : {"2026-12-10T08:00", "2026-12-10T10:00"})
        hourly.Add(At(t));
    read.sources.append(hourly);
    read.files = {{QStringLiteral("Data/2026-12-10/ОРВЕК-307/30712345/1210H0.csv"), 321}};

    DeviceReport silent;
    silent.address = 8;
    silent.result = DeviceReport::Result::Failed;
    silent.failure = QStringLiteral("Нет ответа; повтор");
    report.devices = {read, silent};
    // Only the read device counts, and one failed device makes AllRead false.
    QCOMPARE(report.DevicesRead(), 1);
    QCOMPARE(report.FilesWritten(), 1);
    QVERIFY(!report.AllRead());

    // A 300 s limit, so the 600 s drift is marked.
    const QByteArray bytes = ReportCsv(report, 300);
    QVERIFY(bytes.endsWith("\r\n"));
    // Decoding and encoding again gives the same bytes, so every character survives in
    // Windows-1251.
    QCOMPARE(EncodeAnsi(DecodeAnsi(bytes)), bytes); // Windows-1251 throughout
    const QStringList rows = DecodeAnsi(bytes).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // One header row and one row per device; the empty piece after the final CRLF is skipped.
    QCOMPARE(rows.size(), 3);
    const QStringList header = rows[0].split(u';');
    // Cells are found by heading text, so the test does not depend on column order. An unknown
    // heading gives index -1, and value then returns an empty string.
    const auto cell = [&](int row, const char* heading) {
        return rows[row].split(u';').value(header.indexOf(QString::fromUtf8(heading)));
    };
    // Every row has as many cells as the header, so no ";" in the data may split a cell.
    QCOMPARE(rows[1].split(u';').size(), header.size());
    QCOMPARE(rows[2].split(u';').size(), header.size());

    QCOMPARE(cell(1, "Конфигурация"), QStringLiteral("Котельная"));
    QCOMPARE(cell(1, "Линия"), QStringLiteral("10.0.0.5:4001"));
    QCOMPARE(cell(1, "Результат"), QStringLiteral("прочитан"));
    QCOMPARE(cell(1, "Часы прибора"), QStringLiteral("10.12.2026 10:25:00"));
    QCOMPARE(cell(1, "Уход часов, с"), QStringLiteral("600"));
    QCOMPARE(cell(1, "Часы сбиты"), QStringLiteral("да"));
    QCOMPARE(cell(1, "Часовой: записей"), QStringLiteral("2"));
    QCOMPARE(cell(1, "Часовой: первая"), QStringLiteral("10.12.2026 08:00"));
    QCOMPARE(cell(1, "Часовой: пропусков"), QStringLiteral("1"));
    QCOMPARE(cell(1, "Часовой: пропущены"), QStringLiteral("10.12.2026 09:00"));
    QCOMPARE(cell(1, "Файлы"),
             QStringLiteral("Data/2026-12-10/ОРВЕК-307/30712345/1210H0.csv (321)"));

    // A device that did not answer: its failure (the separator made harmless), no clock.
    QCOMPARE(cell(2, "Адрес"), QStringLiteral("8"));
    QCOMPARE(cell(2, "Результат"), QStringLiteral("ошибка"));
    // The ";" in "Нет ответа; повтор" comes out as ",", keeping the cell count.
    QCOMPARE(cell(2, "Ошибка"), QStringLiteral("Нет ответа, повтор"));
    QCOMPARE(cell(2, "Часы прибора"), QString());
    QCOMPARE(cell(2, "Часы сбиты"), QString());

    // Within the limit a clock is not marked.
    QCOMPARE(DecodeAnsi(ReportCsv(report, 600))
                 .split(QStringLiteral("\r\n"))[1]
                 .split(u';')
                 .value(header.indexOf(QStringLiteral("Часы сбиты"))),
             QString());
}

void TestReadoutReport::reportNamesOfTheSameSecond()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString dir = home.path() + u'/';
    const QDateTime started(QDate(2026, 12, 10), QTime(9, 5, 7));
    // ClaimReportPath creates the file, so the second call in the same second sees it and gets
    // "-2".
    const QString first = ClaimReportPath(dir, started);
    const QString second = ClaimReportPath(dir, started);
    // The name is the start time as HHmmss under Reports/ and a folder for the day.
    QCOMPARE(first, dir + QStringLiteral("Reports/2026-12-10/090507.csv"));
    QCOMPARE(second, dir + QStringLiteral("Reports/2026-12-10/090507-2.csv"));
    QVERIFY(QFileInfo::exists(first) && QFileInfo::exists(second));
}

void TestReadoutReport::reportWholeOrNotAtAll_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<int>("error");
    QTest::addColumn<QStringList>("left");

    // {temporary} stands for the temporary name of the report 090507.csv.
    QTest::newRow("written") << QString() << 0 << QStringList{QStringLiteral("090507.csv")};
    // An existing file with the report's name sends the report to "-2", and both files remain.
    QTest::newRow("same second as another")
        << QStringLiteral("Reports/2026-12-10/090507.csv") << 0
        << QStringList{QStringLiteral("090507-2.csv"), QStringLiteral("090507.csv")};
    // The temporary name leads to /dev/full, so writing fails with ENOSPC and nothing may be left.
    QTest::newRow("disk full") << QStringLiteral("{temporary}") << int(ENOSPC) << QStringList();
    // A file named Reports keeps the report folder from being made.
    QTest::newRow("report folder is a file")
        << QStringLiteral("Reports") << FolderIsAFile << QStringList();
    QTest::newRow("day folder is a file")
        << QStringLiteral("Reports/2026-12-10") << FolderIsAFile << QStringList();
}

// A report that cannot be written whole leaves neither an empty nor a cut file, and the
// caller gets the system's reason.
void TestReadoutReport::reportWholeOrNotAtAll()
{
    QFETCH(QString, blocker);
    QFETCH(int, error);
    QFETCH(QStringList, left);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString dir = home.path() + u'/';
    const QString dayFolder = dir + QStringLiteral("Reports/2026-12-10");
    ReadoutReport report;
    report.line = QStringLiteral("COM3 19200");
    report.started = QDateTime(QDate(2026, 12, 10), QTime(9, 5, 7));
    DeviceReport device;
    device.address = 5;
    device.failure = QStringLiteral("Нет ответа");
    device.result = DeviceReport::Result::Failed;
    report.devices = {device};

    if (blocker == QLatin1String("{temporary}")) {
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("needs /dev/full for a device that is always full");
        QVERIFY(QDir().mkpath(dayFolder));
        // Writes to the report's temporary name go to a device that is always full.
        QVERIFY(QFile::link(QStringLiteral("/dev/full"),
                            ExportFiles::TemporaryName(dayFolder + QStringLiteral("/090507.csv"))));
    } else if (!blocker.isEmpty()) {
        // Makes the blocker's parent folder, then an empty file at the blocker's own name.
        QVERIFY(QDir().mkpath(QFileInfo(dir + blocker).path()));
        QFile file(dir + blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // Preset so the test can see that a failure clears it.
    QString path = QStringLiteral("not cleared");
    QCOMPARE(WriteReport(dir, report, 300, path), error);
    // Hidden and system entries are listed too, so a leftover temporary file would show.
    QStringList files =
        QDir(dayFolder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    QCOMPARE(files, left);
    if (error != 0) {
        QCOMPARE(path, QString());
        return;
    }
    // In the same-second case "090507-2.csv" sorts before "090507.csv" because '-' comes before
    // '.', so first() is the file just written.
    QCOMPARE(path, dayFolder + u'/' + left.first());
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The file must hold exactly what ReportCsv gives for the same limit.
    QCOMPARE(written.readAll(), ReportCsv(report, 300));
}

// No application object is made; these tests run without one.
QTEST_APPLESS_MAIN(TestReadoutReport)
#include "tst_readoutreport.moc"

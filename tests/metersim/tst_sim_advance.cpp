/*
 * Checks that moving a simulated meter's clock on by some hours keeps its archives and logs, apart
 * from the oldest entries that give way, and that the simulator tool's --advance option writes the
 * same expected files as adding those hours in the meter file. The data-driven test builds each
 * meter twice from one JSON object, once as given and once moved 26 hours. It reads both clocks
 * back through the meters' registers, then compares the two exports with Dropped and
 * NewOnesFollow. The tool test runs the executable at METERSIM_PATH, rebuilds the same meters
 * in-process with the hours added, and compares the written files byte for byte. It ends by
 * checking that bad --advance values give exit code 2.
 */
#include "ExpectedFiles.h"
#include "Meter.h"
#include "SimServer.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// A meter moved on by some hours: what it held stays as it was, the new records follow.

namespace {

// Passed to Expected as the start date; it lies decades before every clock in the test data.
const QDate AllRecords(2000, 1, 1);

// Only a positive count is written into the object, so Make(meter, 0) builds the meter exactly as
// the JSON describes. On a parse failure the error is logged and the null pointer is returned for
// the caller to check.
std::unique_ptr<Meter> Make(QJsonObject object, int advanceHours)
{
    if (advanceHours > 0)
        object.insert("advanceHours", advanceHours);
    QString error;
    std::unique_ptr<Meter> meter = Meter::FromJson(object, error);
    if (!meter)
        qWarning("%s", qPrintable(error));
    return meter;
}

// Sends one request for count registers starting at reg with the given function code, and keeps
// only the data bytes of the reply.
QByteArray ReadBlock(Meter& meter, quint8 function, quint16 reg, quint16 count)
{
    MeterRequest request;
    request.function = function;
    request.firstRegister = reg;
    request.count = count;
    return meter.Handle(request).data;
}

// The meter's clock as its own clock registers tell it.
QDateTime ClockOf(Meter& meter)
{
    auto at = [](const QByteArray& b, int i) {
        return int(quint8(b.at(i)));
    };
    // Family 1 reads three registers with function 4; its bytes run year past 2000, month, day,
    // hour, minute, second. The top bit of the seconds byte is masked off, so bytes 26,12,8,10,0,0
    // give 2026-12-08 10:00:00 UTC.
    if (meter.Family() == 1) {
        const QByteArray b = ReadBlock(meter, 4, 0, 3);
        return QDateTime(QDate(2000 + at(b, 0), at(b, 1), at(b, 2)),
                         QTime(at(b, 3), at(b, 4), at(b, 5) & 0x7F), Qt::UTC);
    }
    // The other families read four registers with function 3, at 98 for family 0 and 8290
    // otherwise. Bytes run seconds, minutes, hours, then day and month in bytes 3 and 5, with byte
    // 4 not read. Bytes 6 and 7 hold a little-endian year, so 0xEA,0x07 gives 2026.
    const QByteArray b = ReadBlock(meter, 3, meter.Family() == 0 ? 98 : 8290, 4);
    return QDateTime(QDate(at(b, 6) | at(b, 7) << 8, at(b, 5), at(b, 3)),
                     QTime(at(b, 2), at(b, 1), at(b, 0)), Qt::UTC);
}

bool Same(const ExpectedRecord& a, const ExpectedRecord& b)
{
    return a.time == b.time && a.values == b.values;
}

bool Same(const ExpectedLogRecord& a, const ExpectedLogRecord& b)
{
    return a.time == b.time && a.text == b.text;
}

// How many of the oldest records gave way: the fewest after which the rest of before
// begins after, record for record. -1: none fits.
template <typename Record>
qsizetype Dropped(const QList<Record>& before, const QList<Record>& after)
{
    // Trying drop from 0 upward returns the smallest fit. Example: before A B C D and after C D E
    // F fail at drop 0 and 1, and match at 2. When drop equals before.size(), nothing is compared,
    // so a list replaced entirely yields before.size().
    for (qsizetype drop = 0; drop <= before.size(); ++drop) {
        const qsizetype kept = before.size() - drop;
        // The after list is too short to hold this many kept records in front.
        if (kept > after.size())
            continue;
        bool same = true;
        for (qsizetype i = 0; i < kept && same; ++i)
            same = Same(before.at(drop + i), after.at(i));
        if (same)
            return drop;
    }
    return -1;
}

// The records that came after what was held: in time order, none after the clock.
template <typename Record>
bool NewOnesFollow(const QList<Record>& before, const QList<Record>& after, qsizetype kept,
                   const QDateTime& clock)
{
    // The first new record is checked against the newest held record. An empty list leaves last
    // invalid, so then only the clock bound applies. Equal times pass, since only a strictly
    // earlier time fails.
    QDateTime last = before.isEmpty() ? QDateTime() : before.constLast().time;
    for (qsizetype i = kept; i < after.size(); ++i) {
        const QDateTime& time = after.at(i).time;
        if ((last.isValid() && time < last) || time > clock)
            return false;
        last = time;
    }
    return true;
}

// Keys are paths relative to root, so they line up with ExpectedFiles names. A file that cannot be
// opened is left out and shows up as a missing key.
QMap<QString, QByteArray> FilesBelow(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(root).relativeFilePath(file.fileName()), file.readAll());
    }
    return files;
}

} // namespace

class TestSimAdvance : public QObject
{
    Q_OBJECT

private slots:
    void keepsWhatItHeld_data();
    void keepsWhatItHeld();
    void toolAddsToTheFilesHours();
};

void TestSimAdvance::keepsWhatItHeld_data()
{
    QTest::addColumn<QJsonObject>("meter");

    // Its clock of 10:15 moved 26 hours lands at 12:15 on 9 December, which gives one calendar day
    // and no month change.
    const QJsonObject orvek307{
        {"family", 0},
        {"address", 7},
        {"clock", "2026-12-08T10:15:00"},
        {"layout", QJsonArray{16, 17, 48, 49, 64, 80, 176, 192, 209}},
        {"key", 11},
        {"depth", QJsonObject{{"hourly", 30},
                              {"daily", 4},
                              {"monthly", 2},
                              {"integral", 3},
                              {"emergency", 3},
                              {"events", 5},
                              {"protected", 3}}},
    };
    QTest::newRow("ОРВЕК-307") << orvek307;
    // 23:40 on 30 November plus 26 hours is 01:40 on 2 December, so this row expects two days and
    // one month.
    QJsonObject monthEnd = orvek307;
    monthEnd.insert("clock", "2026-11-30T23:40:00");
    QTest::newRow("ОРВЕК-307 at a month's end") << monthEnd;
    // A log given in the file has room to grow; an archive of depth 0 stays empty.
    QJsonObject given = orvek307;
    given.insert("events",
                 QJsonArray{QJsonObject{{"time", "2026-12-08T09:05:00"}, {"text", "Вкл;Сеть"}}});
    given.insert("protected", QJsonArray{});
    // The depth object is replaced whole, so only hourly and daily depths are set here. An hourly
    // depth of 0 exercises the empty-archive path.
    given.insert("depth", QJsonObject{{"hourly", 0}, {"daily", 4}});
    given.insert("hourlyHoles", QJsonArray{"2026-12-08T09:00:00"});
    QTest::newRow("ОРВЕК-307 with given logs") << given;

    const QJsonObject ilm{
        {"family", 1},
        {"address", 2},
        {"clock", "2026-12-08T10:00:00"},
        {"key", 5},
        {"depth", QJsonObject{{"hourly", 40}, {"daily", 3}, {"monthly", 2}}},
    };
    QTest::newRow("ИЛЬМ") << ilm;
    QJsonObject ilmLate = ilm;
    // 22:59:59 plus 26 hours is 00:59:59 on 2 January of the next year, which gives two days and
    // one month across the year change.
    ilmLate.insert("clock", "2026-12-31T22:59:59");
    QTest::newRow("ИЛЬМ at a year's end") << ilmLate;

    const QJsonObject orvek213{
        {"family", 2},
        {"address", 3},
        {"model", 213},
        {"clock", "2026-12-08T10:30:00"},
        {"clockRuns", false},
        {"key", 9},
        {"depth", QJsonObject{{"hourly", 40},
                              {"daily", 3},
                              {"monthly", 2},
                              {"integralDaily", 3},
                              {"integralMonthly", 2},
                              {"events", 4}}},
    };
    QTest::newRow("ОРВЕК-213") << orvek213;
    QJsonObject late213 = orvek213;
    // 23:00 plus 26 hours is 01:00 on 2 January, so this row expects two days and one month.
    late213.insert("clock", "2026-12-31T23:00:00");
    QTest::newRow("ОРВЕК-213 at a year's end") << late213;
}

void TestSimAdvance::keepsWhatItHeld()
{
    QFETCH(QJsonObject, meter);
    // Twenty-six hours crosses at least one midnight from every clock in the data, so daily
    // archives always gain.
    constexpr int Hours = 26;
    const std::unique_ptr<Meter> held = Make(meter, 0);
    const std::unique_ptr<Meter> moved = Make(meter, Hours);
    QVERIFY(held && moved);

    const QDateTime clock = ClockOf(*held);
    const QDateTime now = ClockOf(*moved);
    // The clock read from the moved meter's registers must be exactly 93600 seconds after the held
    // one.
    QCOMPARE(now, clock.addSecs(3600 * Hours));

    const MeterExport before = held->Expected(AllRecords);
    const MeterExport after = moved->Expected(AllRecords);
    // The same file and hours give the same meter.
    const MeterExport again = Make(meter, Hours)->Expected(AllRecords);
    QCOMPARE(before.archives.size(), after.archives.size());
    QVERIFY(!before.archives.isEmpty());

    // These count calendar boundaries, not elapsed periods. For example, 10:15 on 8 December to
    // 12:15 on 9 December is one day and zero months.
    const int days = int(clock.date().daysTo(now.date()));
    const int months =
        (now.date().year() - clock.date().year()) * 12 + now.date().month() - clock.date().month();
    // Archives are paired by position between the two exports, which is why their counts must
    // match first.
    for (qsizetype a = 0; a < after.archives.size(); ++a) {
        const auto& [kind, records] = after.archives.at(a);
        const QList<ExpectedRecord>& old = before.archives.at(a).second;
        const QString what = QStringLiteral("archive %1").arg(int(kind));
        const qsizetype dropped = Dropped(old, records);
        QVERIFY2(dropped >= 0, qPrintable(what));
        // Records beyond the kept ones. Example: 30 held hourly records with 26 dropped and 30
        // after give 30 - 4 = 26 gained.
        const qsizetype gained = records.size() - (old.size() - dropped);
        QVERIFY2(NewOnesFollow(old, records, old.size() - dropped, now), qPrintable(what));
        for (qsizetype i = 0; i < records.size(); ++i)
            QVERIFY2(Same(records.at(i), again.archives.at(a).second.at(i)), qPrintable(what));

        // The emergency archive keeps its size and may gain at most one record per calendar day
        // crossed.
        if (kind == ExportArchive::Emergency) {
            QVERIFY2(gained <= days, qPrintable(what));
            QCOMPARE(records.size(), old.size());
            continue;
        }
        // Hourly archives advance by the hours, monthly ones by the months crossed, and all others
        // by the days crossed.
        const int step = kind == ExportArchive::Hourly ? Hours
                         : kind == ExportArchive::Monthly || kind == ExportArchive::IntegralMonthly
                             ? months
                             : days;
        // Full to its depth before and after: as many records go as come.
        QCOMPARE(records.size(), old.size());
        // An archive that was empty stays empty by the size check and has nothing more to test.
        if (old.isEmpty())
            continue;
        QVERIFY2(gained == step, qPrintable(what + QStringLiteral(" gained %1").arg(gained)));
        // With the size unchanged, the archive was full, so exactly as many old records went as
        // new ones came.
        QVERIFY2(dropped == step, qPrintable(what));

        // Counters of the integral archives run on from where they were.
        if (kind != ExportArchive::IntegralDaily && kind != ExportArchive::IntegralMonthly)
            continue;
        for (int slot = 0; slot < ExportSlots; ++slot) {
            // Only slots whose kind is one of these five codes must never decrease from one record
            // to the next; other slots are not checked.
            if (!QList<qint16>{101, 104, 109, 113, 118}.contains(after.kinds[size_t(slot)]))
                continue;
            for (qsizetype i = 1; i < records.size(); ++i)
                QVERIFY2(records.at(i).values[size_t(slot)] >=
                             records.at(i - 1).values[size_t(slot)],
                         qPrintable(what + QStringLiteral(" slot %1").arg(slot)));
        }
    }
    // Rows are the event and protected logs, and columns hold the before, after and again exports,
    // so one loop checks both logs alike.
    const std::optional<QList<ExpectedLogRecord>>* logs[2][3] = {
        {&before.eventLog, &after.eventLog, &again.eventLog},
        {&before.protectedLog, &after.protectedLog, &again.protectedLog}};
    for (int log = 0; log < 2; ++log) {
        const auto& oldLog = *logs[log][0];
        const auto& newLog = *logs[log][1];
        const auto& againLog = *logs[log][2];
        // A log must exist in both exports or in neither; a meter without it skips the checks.
        QCOMPARE(oldLog.has_value(), newLog.has_value());
        if (!oldLog)
            continue;
        const qsizetype dropped = Dropped(*oldLog, *newLog);
        QVERIFY(dropped >= 0);
        const qsizetype kept = oldLog->size() - dropped;
        const qsizetype gained = newLog->size() - kept;
        QVERIFY(NewOnesFollow(*oldLog, *newLog, kept, now));
        QVERIFY(againLog && againLog->size() == newLog->size());
        for (qsizetype i = 0; i < newLog->size(); ++i)
            QVERIFY(Same(newLog->at(i), againLog->at(i)));
        // Entries give way only when the log is full.
        QVERIFY(newLog->size() >= oldLog->size());
        // Entries are dropped only if the log was already full, in which case its size stays the
        // same.
        QVERIFY(dropped == 0 || newLog->size() == oldLog->size());
        // The event log must gain at least one entry over the 26 hours. The protected log may gain
        // at most one more than the calendar days crossed.
        if (log == 0)
            QVERIFY2(gained >= 1, "a day without an event");
        else
            QVERIFY(gained <= days + 1);
    }
}

void TestSimAdvance::toolAddsToTheFilesHours()
{
    // One meter of each family; the first one is moved on by the file already.
    QJsonArray meters;
    // This meter is already moved 2 hours by its file, so the tool's 26 hours must bring it to 28.
    QJsonObject orvek307{{"family", 0},
                         {"address", 1},
                         {"serial", "30700001"},
                         {"clock", "2026-12-08T10:15:00"},
                         {"key", 3},
                         {"advanceHours", 2},
                         {"depth", QJsonObject{{"hourly", 48}, {"daily", 5}}}};
    meters.append(orvek307);
    meters.append(QJsonObject{{"family", 1},
                              {"address", 2},
                              {"clock", "2026-12-08T10:00:00"},
                              {"depth", QJsonObject{{"hourly", 48}}}});
    meters.append(QJsonObject{{"family", 2},
                              {"address", 3},
                              {"clock", "2026-12-08T10:30:00"},
                              {"clockRuns", false},
                              {"depth", QJsonObject{{"hourly", 48}}}});
    // The file lives in a temporary directory that is removed with dir at the end of the test.
    const QByteArray file = QJsonDocument(QJsonObject{{"meters", meters}}).toJson();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("meters.json"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();

    const QDate from(2026, 12, 8);
    const QDate today(2026, 12, 9);
    QProcess sim;
    // The --from and --today values match the ones used for the in-process export below, so both
    // sides describe the same span.
    sim.start(QStringLiteral(METERSIM_PATH), {"--meters", path, "--expect", dir.filePath("out"),
                                              "--from", from.toString(Qt::ISODate), "--today",
                                              today.toString(Qt::ISODate), "--advance", "26"});
    // A run still going after 30 seconds fails the test.
    QVERIFY(sim.waitForFinished(30000));
    QCOMPARE(sim.exitCode(), 0);

    // The same meters moved on in the file by 28 and 26 hours.
    QJsonArray moved;
    for (const QJsonValue& meter : meters) {
        QJsonObject object = meter.toObject();
        // toInt() yields 0 where the key is absent, so the meters end at 28, 26 and 26 hours.
        object.insert("advanceHours", object.value("advanceHours").toInt() + 26);
        moved.append(object);
    }
    SimServer server;
    QString error;
    QVERIFY2(server.LoadMeterFile(QJsonDocument(QJsonObject{{"meters", moved}}).toJson(), error),
             qPrintable(error));
    QMap<QString, QByteArray> expected;
    // Each meter's files are merged into one map; for a path shared by two meters, the later
    // meter's content wins.
    for (const auto& meter : server.Meters())
        expected.insert(ExpectedFiles(meter->Expected(from), today));
    const QMap<QString, QByteArray> written = FilesBelow(dir.filePath("out"));
    // Comparing keys first reports mismatched file names separately from differing contents.
    QCOMPARE(written.keys(), expected.keys());
    QVERIFY(written == expected);

    // A negative, an oversized and a non-numeric count must each make the tool exit with code 2.
    for (const QString& bad :
         {QStringLiteral("-1"), QStringLiteral("87661"), QStringLiteral("x")}) {
        sim.start(QStringLiteral(METERSIM_PATH),
                  {"--meters", path, "--expect", dir.filePath("bad"), "--from", "2026-12-08",
                   "--today", "2026-12-09", "--advance", bad});
        QVERIFY(sim.waitForFinished(30000));
        QVERIFY2(sim.exitCode() == 2, qPrintable(bad));
    }
    // None of the rejected runs may have created its output directory.
    QVERIFY(!QFileInfo::exists(dir.filePath("bad")));
}

// Runs the tests without a GUI; the moc include is needed because the Q_OBJECT class is declared
// in this source file.
QTEST_GUILESS_MAIN(TestSimAdvance)
#include "tst_sim_advance.moc"

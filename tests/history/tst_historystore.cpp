/*
 * Tests HistoryStore against a real database. Each slot gets its own store from FreshConfig, opens
 * it, and writes archive rows, log rows or readouts. It then checks the counts those calls add to
 * and what Records, Newest, Missing, Meters and FindMeters read back. Peer opens a second,
 * independent connection to the same database. Through it the tests read columns directly, alter
 * the schema, hold write locks or add triggers beside the store's own connection. Data-driven
 * slots take their inputs and expected results from rows filled by the matching _data function.
 */
#include "HistoryStore.h"
#include "IniFile.h"
#include "PgTestServer.h"
#include "TestFiles.h"
#include "TextFormat.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

// With ORVEK_TEST_PG every test has a fresh database on the tests' PostgreSQL server,
// else a fresh SQLite file.

namespace {

// Parses a time written in the store's own text form; fromLatin1 is enough because every caller
// passes an ASCII date literal.
QDateTime T(const char* text)
{
    // The result is what StoreTimeText turns back into the same text, so expected times in the
    // tests can be compared either as QDateTime or as text.
    return StoreTimeFrom(QString::fromLatin1(text));
}

using Rows = QList<HistoryStore::ArchiveRow>;
using LogRows = QList<HistoryStore::LogRow>;

// Layout header used by most archive calls: a date column and then two value columns, matching the
// two cells of the default row text.
const QString kHeader = QStringLiteral("Дата;Q1;M1;");
// One type letter per value column of kHeader, so two letters for two cells.
const QString kNumbers = QStringLiteral("qm");

// Builds count rows one hour apart, all with the same cells; for example Hours("2024-03-01
// 00:00:00", 3) gives 00:00, 01:00 and 02:00 on that day.
Rows Hours(const char* firstTime, int count, const QString& cells = QStringLiteral("1,5;2;"))
{
    Rows rows;
    // T is parsed again on each pass; the offset grows by 3600 seconds per row.
    for (int i = 0; i < count; ++i)
        rows.append({T(firstTime).addSecs(3600 * i), cells});
    return rows;
}

// Flattens rows to "time cells" strings so that a failed QCOMPARE shows both the time and the
// contents of the rows that differ.
QStringList CellsOf(const Rows& rows)
{
    QStringList cells;
    for (const HistoryStore::ArchiveRow& row : rows)
        cells.append(StoreTimeText(row.time) + u' ' + row.cells);
    return cells;
}

// A connection of the test's own to the store's database, beside the store's.
class Peer
{
public:
    // Opens a uniquely named connection with the same driver and target as the store's config. No
    // password is set, so a PostgreSQL connection relies on what the client library finds by
    // itself, such as the PGPASSWORD variable.
    explicit Peer(const StoreConfig& config)
    {
        const bool sqlite = config.driver == StoreConfig::Driver::Sqlite;
        QSqlDatabase db = QSqlDatabase::addDatabase(
            sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), m_name);
        if (sqlite) {
            db.setDatabaseName(config.path);
            // The peer waits up to ten seconds for a SQLite write lock held by the store instead
            // of failing at once.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        } else {
            db.setHostName(config.host);
            db.setPort(config.port);
            db.setDatabaseName(config.database);
            db.setUserName(config.user);
        }
        // A failed open only warns; the test notices later, when Exec or Value fails against the
        // closed connection.
        if (!db.open())
            qWarning("peer connection: %s", qPrintable(db.lastError().text()));
    }
    // Passing false to database() keeps it from reopening a closed connection. Its temporary
    // handle is gone before removeDatabase runs, so Qt finds no copy of the connection still in
    // use.
    ~Peer()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    // Runs one statement. On failure it logs the SQL with the driver's error and returns false, so
    // callers wrap it in QVERIFY.
    bool Exec(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        if (!query.exec(sql)) {
            qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
            return false;
        }
        return true;
    }
    // Returns the first column of the first row.
    QVariant Value(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        if (!query.exec(sql) || !query.next()) {
            qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
            // A failed or empty query yields this non-null string, so an isNull check cannot pass
            // by accident.
            return QStringLiteral("no value");
        }
        return query.value(0);
    }

private:
    // A fresh UUID per peer keeps its name apart from the store's connection and from other peers
    // in Qt's process-wide connection list; Id128 writes it as hex digits without braces or
    // dashes.
    QString m_name = QStringLiteral("peer-") + QUuid::createUuid().toString(QUuid::Id128);
};

} // namespace

// QTest runs the private slots in the order declared. Each slot makes its own store, so no test
// depends on data left by another.
class TestHistoryStore : public QObject
{
    Q_OBJECT

private slots:
    void settings_data();
    void settings();
    void archiveCounts_data();
    void archiveCounts();
    void numbersStoredAsNumbers();
    void logIdentity();
    void newestAndClocks();
    void missing_data();
    void missing();
    void meterSummaries();
    void recordsBounds();
    void columnTypesMigrated();
    void familyReplacesUnknown();
    void failedCallStoresNothing();
    void openFailures_data();
    void openFailures();
    void serverFailures();
    void concurrentWriters();

private:
    // A store of its own for the running test.
    StoreConfig FreshConfig();

    // Holds every SQLite file and settings.ini; it is deleted with the test object.
    QTemporaryDir m_dir;
    PgTestServer m_pg;
    // Counts stores made so far, so two stores in one test function, or in two data rows of it,
    // get different names.
    int m_stores = 0;
};

// Names the store after the running test function plus the counter, for example "archiveCounts_3".
// With the PostgreSQL server active, it targets a fresh database of that name on the loopback
// address. Otherwise it points at a new SQLite file in m_dir and keeps the default driver, which
// is the SQLite one, as openFailures also relies on.
StoreConfig TestHistoryStore::FreshConfig()
{
    StoreConfig config;
    const QString name =
        QString::fromLatin1(QTest::currentTestFunction()) + u'_' + QString::number(++m_stores);
    if (m_pg.Active()) {
        config.driver = StoreConfig::Driver::Postgres;
        config.host = QStringLiteral("127.0.0.1");
        config.port = m_pg.Port();
        config.user = m_pg.User();
        config.database = m_pg.FreshDatabase(name);
    } else {
        config.path = m_dir.filePath(name + QStringLiteral(".db"));
    }
    return config;
}

// Each row gives the text of a [Store] section, or a null string for no section at all, with the
// driver, unknownDriver and Name() that StoreConfigFrom should yield. Driver names are matched
// without regard to case: "qsqlite", "QPSQL", "qpsql" and "None" all resolve.
void TestHistoryStore::settings_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<int>("driver");
    QTest::addColumn<QString>("unknown");
    QTest::addColumn<QString>("name");

    // The program folder given to StoreConfigFrom in settings(); relative paths are resolved
    // against it, and expected names use native separators.
    const QString program = QDir::toNativeSeparators(QStringLiteral("/opt/orvek/"));
    // With no [Store] section, everything falls back to defaults: a SQLite file named OrvekData.db
    // in the program folder.
    QTest::newRow("no section") << QString() << int(StoreConfig::Driver::Sqlite) << QString()
                                << program + QStringLiteral("OrvekData.db");
    QTest::newRow("relative path")
        << "Driver=qsqlite\nPath=hist/h.db\n"
        << int(StoreConfig::Driver::Sqlite) << QString()
        << program + QDir::toNativeSeparators(QStringLiteral("hist/h.db"));
    // "C:/var/h.db" on Windows, where "/var" still hangs on the current drive.
    const QString absolute = QDir::rootPath() + QStringLiteral("var/h.db");
    QTest::newRow("absolute path")
        << "Path=" + absolute + "\n"
        << int(StoreConfig::Driver::Sqlite) << QString() << QDir::toNativeSeparators(absolute);
    // PostgreSQL with nothing but the driver set falls back to localhost port 5432 and database
    // orvekdata, with no user shown in the name.
    QTest::newRow("server defaults")
        << "Driver=QPSQL\n"
        << int(StoreConfig::Driver::Postgres) << QString() << "PostgreSQL localhost:5432/orvekdata";
    QTest::newRow("server") << "Driver=qpsql\nHost=db.local\nPort=6543\nDatabase=heat\nUser=eng\n"
                            << int(StoreConfig::Driver::Postgres) << QString()
                            << "PostgreSQL eng@db.local:6543/heat";
    // Driver=None switches the store off; the name is then just NONE.
    QTest::newRow("none") << "Driver=None\n"
                          << int(StoreConfig::Driver::None) << QString() << "NONE";
    // An unrecognised driver falls back to SQLite but keeps its name in unknownDriver, so that
    // Open can refuse it, as openFailures shows.
    QTest::newRow("unknown driver")
        << "Driver=QMYSQL\n"
        << int(StoreConfig::Driver::Sqlite) << "QMYSQL" << program + QStringLiteral("OrvekData.db");
}

// Writes the settings file with CRLF line ends and reads it through IniFile and StoreConfigFrom.
void TestHistoryStore::settings()
{
    QFETCH(QString, store);
    QFETCH(int, driver);
    QFETCH(QString, unknown);
    QFETCH(QString, name);

    const QString ini = m_dir.filePath(QStringLiteral("settings.ini"));
    // Every row with a section also gets Timeout=250, so the busy timeout is 250 there and the
    // default 10000 only where no section was written. toLatin1 is enough because every section
    // text here is ASCII.
    QVERIFY(WriteFile(ini, store.isNull() ? QByteArray("[General]\r\n")
                                          : "[Store]\r\nTimeout=250\r\n" + store.toLatin1()));
    const StoreConfig config = StoreConfigFrom(IniFile(ini).Snapshot(), "/opt/orvek/");
    QCOMPARE(int(config.driver), driver);
    QCOMPARE(config.unknownDriver, unknown);
    QCOMPARE(config.Name(), name);
    QCOMPARE(config.busyTimeoutMs, store.isNull() ? 10000 : 250);
}

// Each row gives the header and rows of a second StoreArchive call over the same three hours, and
// what that second call adds to each count. For example, "one value changed" alters only the 01:00
// row, giving 0 added, 2 known and 1 differing. "one more" repeats the three hours and adds 03:00,
// giving 1 added and 3 known. A changed header makes every existing time count as differing.
void TestHistoryStore::archiveCounts_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<Rows>("again");
    QTest::addColumn<qint64>("added");
    QTest::addColumn<qint64>("known");
    QTest::addColumn<qint64>("differing");

    const Rows base = Hours("2024-03-01 00:00:00", 3);
    Rows changed = base;
    changed[1].cells = QStringLiteral("1,6;2;");
    QTest::newRow("same again") << kHeader << base << 0LL << 3LL << 0LL;
    QTest::newRow("one value changed") << kHeader << changed << 0LL << 2LL << 1LL;
    QTest::newRow("layout changed") << "Дата;Q1;M2;" << base << 0LL << 0LL << 3LL;
    QTest::newRow("one more") << kHeader << Hours("2024-03-01 00:00:00", 4) << 1LL << 3LL << 0LL;
}

// Stores three hours, then the row's second call, checking the counts each time and then what was
// kept.
void TestHistoryStore::archiveCounts()
{
    QFETCH(QString, header);
    QFETCH(Rows, again);
    QFETCH(qint64, added);
    QFETCH(qint64, known);
    QFETCH(qint64, differing);

    HistoryStore store(FreshConfig());
    QVERIFY2(store.Open(), qPrintable(store.Failure()));
    // MeterId creates the meter on first use and returns a positive id.
    const qint64 meter = store.MeterId(0, QStringLiteral("ОРВЕК-306"), QStringLiteral("123"));
    QVERIFY(meter > 0);
    const Rows base = Hours("2024-03-01 00:00:00", 3);
    HistoryStore::Counts counts;
    // The first call on an empty store adds every row and finds nothing known or differing.
    QVERIFY(store.StoreArchive(meter, HistoryKind::Hour, kHeader, kNumbers, base, counts));
    QCOMPARE(counts.added, 3);
    QCOMPARE(counts.known + counts.differing, 0);

    counts = {100, 10, 1}; // counts are added to
    // The second call adds its own results to the nonzero counts set just before, so the checks
    // below compare against 100, 10 and 1 plus the row's deltas.
    QVERIFY(store.StoreArchive(meter, HistoryKind::Hour, header, kNumbers, again, counts));
    QCOMPARE(counts.added, 100 + added);
    QCOMPARE(counts.known, 10 + known);
    QCOMPARE(counts.differing, 1 + differing);

    // What was stored first stays as it was; only new times are added.
    HistoryStore::StoredRecords records;
    QVERIFY(store.Records(meter, HistoryKind::Hour, {}, {}, records));
    QCOMPARE(records.header, kHeader);
    // again.mid(base.size()) is empty except in "one more", where it is the 03:00 row. So the
    // stored rows stay the first three, with their first cells and header, even after a changed
    // value or layout.
    QCOMPARE(CellsOf(records.archive), CellsOf(base + again.mid(base.size())));
    // Another kind of the same meter shares nothing.
    QVERIFY(store.Records(meter, HistoryKind::Day, {}, {}, records));
    QVERIFY(records.archive.isEmpty());
    QVERIFY(records.header.isEmpty());
    QVERIFY(store.Failure().isEmpty());
}

// Checks through Peer that numeric cells also land in the n1, n2 and following columns of
// archive_records, beside the cells text kept as it came.
void TestHistoryStore::numbersStoredAsNumbers()
{
    const StoreConfig config = FreshConfig();
    HistoryStore store(config);
    QVERIFY2(store.Open(), qPrintable(store.Failure()));
    const qint64 meter = store.MeterId(0, QStringLiteral("ОРВЕК-306"), QStringLiteral("1"));
    // A number, a flags word, a number with a point, one that does not parse, and one
    // more number than the layout tells of; then 70 cells, the 64th a number.
    QString wide;
    // Seventy cells "1,25;" through "70,25;", so the 64th reads 64,25 and should be stored as
    // 64.25.
    for (int i = 1; i <= 70; ++i)
        wide += QString::number(i) + QStringLiteral(",25;");
    // Four type letters for the first row's cells; the fifth cell of that row has no letter. The
    // padding with '?' gives the wide row one letter per cell.
    QString numbers = QStringLiteral("qfmt");
    while (numbers.size() < 70)
        numbers.append(u'?');
    HistoryStore::Counts counts;
    QVERIFY(
        store.StoreArchive(meter, HistoryKind::Day, QStringLiteral("Дата;a;b;c;d;"), numbers,
                           {{T("2024-01-01 00:00:00"), QStringLiteral("1,5;00000001;2.25;--;7;")},
                            {T("2024-01-02 00:00:00"), wide}},
                           counts));
    QCOMPARE(counts.added, 2);

    Peer peer(config);
    const QString row = QStringLiteral(" FROM archive_records WHERE time = '2024-01-01 00:00:00'");
    // The decimal comma is read as a point: "1,5" becomes 1.5.
    QCOMPARE(peer.Value("SELECT n1" + row).toDouble(), 1.5);
    // "00000001" sits under the second type letter and stays NULL in its numeric column even
    // though it is made of digits.
    QVERIFY(peer.Value("SELECT n2" + row).isNull());
    QCOMPARE(peer.Value("SELECT n3" + row).toDouble(), 2.25);
    // "--" does not parse, so its numeric column is NULL.
    QVERIFY(peer.Value("SELECT n4" + row).isNull());
    // The fifth cell, beyond the four letters, is still stored as a number.
    QCOMPARE(peer.Value("SELECT n5" + row).toDouble(), 7.0);
    // The cells text is kept byte for byte, whatever was parsed out of it.
    QCOMPARE(peer.Value("SELECT cells" + row).toString(),
             QStringLiteral("1,5;00000001;2.25;--;7;"));
    const QString second =
        QStringLiteral(" FROM archive_records WHERE time = '2024-01-02 00:00:00'");
    QCOMPARE(peer.Value("SELECT n64" + second).toDouble(), 64.25);
    QCOMPARE(peer.Value("SELECT cells" + second).toString(), wide);
}

// Log entries are matched by time and text with their repeats counted, so storing a list twice
// adds nothing the second time. Three identical entries against two stored ones adds exactly one.
void TestHistoryStore::logIdentity()
{
    HistoryStore store(FreshConfig());
    QVERIFY2(store.Open(), qPrintable(store.Failure()));
    const qint64 meter = store.MeterId(1, QStringLiteral("ИЛЬМ"), QStringLiteral("77"));
    const QDateTime t = T("2024-05-01 10:00:00");
    const QDateTime u = T("2024-05-01 11:00:00");
    const QString power = QStringLiteral("Отключение питания");
    const QString door = QStringLiteral("Вскрытие");
    // The same entry twice at one time is two events of the meter.
    const LogRows first{{t, power}, {t, power}, {t, door}, {u, power}};

    HistoryStore::Counts counts;
    // All four entries are new, the two identical ones included.
    QVERIFY(store.StoreLog(meter, HistoryKind::EventLog, first, counts));
    QCOMPARE(counts.added, 4);
    counts = {};
    QVERIFY(store.StoreLog(meter, HistoryKind::EventLog, first, counts));
    QCOMPARE(counts.added, 0);
    QCOMPARE(counts.known, 4);
    // A third one of them is new; the log never counts differing.
    counts = {};
    // Two of the three identical entries at t match the two already stored, so 1 is added and 2
    // are known, giving five log rows in all.
    QVERIFY(
        store.StoreLog(meter, HistoryKind::EventLog, {{t, power}, {t, power}, {t, power}}, counts));
    QCOMPARE(counts.added, 1);
    QCOMPARE(counts.known, 2);
    QCOMPARE(counts.differing, 0);

    HistoryStore::StoredRecords records;
    QVERIFY(store.Records(meter, HistoryKind::EventLog, {}, {}, records));
    QCOMPARE(records.log.size(), 5);
    QVERIFY(records.header.isEmpty());
    QVERIFY(records.archive.isEmpty());
    QCOMPARE(records.log.last().time, u);
    int powerAtT = 0;
    // The four entries at t come before the one at u; three of them carry the power text, two from
    // the first call and one from the third.
    for (const HistoryStore::LogRow& row : records.log.first(4)) {
        QCOMPARE(row.time, t);
        powerAtT += row.text == power ? 1 : 0;
    }
    QCOMPARE(powerAtT, 3);
    QCOMPARE(store.Newest(meter, HistoryKind::EventLog), u);
    // Newest is per kind: nothing was stored under ProtectedLog.
    QCOMPARE(store.Newest(meter, HistoryKind::ProtectedLog), std::nullopt);
}

// Newest, LastMeterClock and LastRead are kept per meter and kind. Each answers std::nullopt,
// without setting Failure, while nothing is stored.
void TestHistoryStore::newestAndClocks()
{
    HistoryStore store(FreshConfig());
    QVERIFY2(store.Open(), qPrintable(store.Failure()));
    const qint64 meter = store.MeterId(0, QStringLiteral("ОРВЕК-306"), QStringLiteral("5"));
    const qint64 other = store.MeterId(0, QStringLiteral("ОРВЕК-306"), QStringLiteral("6"));
    QCOMPARE(store.Newest(meter, HistoryKind::Day), std::nullopt);
    QCOMPARE(store.LastMeterClock(meter), std::nullopt);
    QCOMPARE(store.LastRead(meter, HistoryKind::EventLog), std::nullopt);
    QVERIFY(store.Failure().isEmpty());

    HistoryStore::Counts counts;
    // Rows arrive out of time order, and another meter gets a later one, to show that Newest takes
    // the latest time of this meter and kind only.
    QVERIFY(store.StoreArchive(
        meter, HistoryKind::Day, kHeader, kNumbers,
        {{T("2024-01-03 00:00:00"), "1;2;"}, {T("2024-01-01 00:00:00"), "1;2;"}}, counts));
    QVERIFY(store.StoreArchive(other, HistoryKind::Day, kHeader, kNumbers,
                               {{T("2024-02-01 00:00:00"), "1;2;"}}, counts));
    QCOMPARE(store.Newest(meter, HistoryKind::Day), T("2024-01-03 00:00:00"));
    QCOMPARE(store.Newest(meter, HistoryKind::Month), std::nullopt);

    // The clock of the latest read-out that read it; a later one that did not is passed.
    HistoryStore::Readout readout;
    readout.line = QStringLiteral("COM1");
    readout.result = QStringLiteral("Прочитан");
    // Reuses one Readout and changes only the start, whether the clock was read, and the clock
    // itself. A null clock text is passed only together with clockRead false, so T never sees it.
    const auto add = [&](const char* started, bool clockRead, const char* clock) {
        readout.started = T(started);
        readout.clockRead = clockRead;
        readout.meterClock = clockRead ? T(clock) : QDateTime();
        return store.StoreReadout(meter, readout);
    };
    // Started on Jan 5 with the clock read, then Jan 4 with the clock read, then Jan 6 without.
    // The answer is the Jan 5 clock, 12:00:30: the latest start that read the clock wins, and
    // storing order does not matter.
    QVERIFY(add("2024-01-05 12:00:00", true, "2024-01-05 12:00:30"));
    QVERIFY(add("2024-01-04 12:00:00", true, "2024-01-04 12:00:10"));
    QVERIFY(add("2024-01-06 12:00:00", false, nullptr));
    QCOMPARE(store.LastMeterClock(meter), T("2024-01-05 12:00:30"));
    QCOMPARE(store.LastMeterClock(other), std::nullopt);

    // The latest clock of a read to the end stays, whatever order they come in.
    QVERIFY(store.NoteRead(meter, HistoryKind::EventLog, T("2024-01-05 12:00:30")));
    QVERIFY(store.NoteRead(meter, HistoryKind::EventLog, T("2024-01-04 12:00:10")));
    QCOMPARE(store.LastRead(meter, HistoryKind::EventLog), T("2024-01-05 12:00:30"));
    QVERIFY(store.NoteRead(meter, HistoryKind::EventLog, T("2024-01-07 08:00:00")));
    QCOMPARE(store.LastRead(meter, HistoryKind::EventLog), T("2024-01-07 08:00:00"));
    QCOMPARE(store.LastRead(meter, HistoryKind::ProtectedLog), std::nullopt);
    QCOMPARE(store.LastRead(other, HistoryKind::EventLog), std::nullopt);
}

// Each hole reads "first > next : periods": the start of the first missing period, the next stored
// time as stored, and how many periods are missing. For example, hours 23:00 then 02:00 miss 00:00
// and 01:00, so 2.
void TestHistoryStore::missing_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("times");
    QTest::addColumn<QStringList>("holes"); // first > next : periods

    QTest::newRow("hours") << int(HistoryKind::Hour)
                           << QStringList{"2024-01-01 22:00:00", "2024-01-01 23:00:00",
                                          "2024-01-02 02:00:00", "2024-01-02 03:00:00",
                                          "2024-01-02 05:00:00"}
                           << QStringList{"2024-01-02 00:00:00 > 2024-01-02 02:00:00 : 2",
                                          "2024-01-02 04:00:00 > 2024-01-02 05:00:00 : 1"};
    // Stamps at :59 and :01 are taken by their hour. 11:59 then 13:01 misses only the 12:00 hour,
    // and next keeps the stored 13:01.
    QTest::newRow("hours stamped past the hour")
        << int(HistoryKind::Hour)
        << QStringList{"2024-01-01 10:59:00", "2024-01-01 11:59:00", "2024-01-01 13:01:00"}
        << QStringList{"2024-01-01 12:00:00 > 2024-01-01 13:01:00 : 1"};
    // Jan 30 to Feb 2 misses Jan 31 and Feb 1, so 2 days across the month end.
    QTest::newRow("days over a month end")
        << int(HistoryKind::Day)
        << QStringList{"2024-01-30 00:00:00", "2024-02-02 00:00:00", "2024-02-03 00:00:00"}
        << QStringList{"2024-01-31 00:00:00 > 2024-02-02 00:00:00 : 2"};
    // Nov 2023 to Mar 2024 misses Dec, Jan and Feb, so 3 months across the year end.
    QTest::newRow("months over a year end")
        << int(HistoryKind::IntegralMonth)
        << QStringList{"2023-11-01 00:00:00", "2024-03-01 00:00:00"}
        << QStringList{"2023-12-01 00:00:00 > 2024-03-01 00:00:00 : 3"};
    // Feb 28, Feb 29 and Mar 1 of 2024 are consecutive days, so the leap day leaves no hole.
    QTest::newRow("none missing") << int(HistoryKind::Day)
                                  << QStringList{"2024-02-28 00:00:00", "2024-02-29 00:00:00",
                                                 "2024-03-01 00:00:00"}
                                  << QStringList{};
    // Log kinds have no periods, so two months between entries is not a hole.
    QTest::newRow("log") << int(HistoryKind::EventLog)
                         << QStringList{"2024-01-01 00:00:00", "2024-03-01 00:00:00"}
                         << QStringList{};
}

// Stores the row's times with the writer that fits the kind, then renders every hole Missing
// returns in the same "first > next : periods" form as the data.
void TestHistoryStore::missing()
{
    QFETCH(int, kind);
    QFETCH(QStringList, times);
    QFETCH(QStringList, holes);

    HistoryStore store(FreshConfig());
    QVERIFY2(store.Open(), qPrintable(store.Failure()));
    const qint64 meter = store.MeterId(0, QStringLiteral("ОРВЕК-306"), QStringLiteral("5"));
    const HistoryKind k = HistoryKind(kind);
    HistoryStore::Counts counts;
    // IsLog chooses StoreLog, which takes time and text, over StoreArchive, which needs a header
    // and type letters.
    if (IsLog(k)) {
        LogRows rows;
        for (const QString& time : times)
            rows.append({StoreTimeFrom(time), QStringLiteral("x")});
        QVERIFY(store.StoreLog(meter, k, rows, counts));
    } else {
        Rows rows;
        // Stored in reverse: the walk goes in time order whatever order they came in.
        for (const QString& time : times)
            rows.prepend({StoreTimeFrom(time), QStringLiteral("1;2;")});
        QVERIFY(store.StoreArchive(meter, k, kHeader, kNumbers, rows, counts));
    }
    QStringList found;
    // An empty list from Missing with no failure means no holes, which is what the log and "none
    // missing" rows expect.
    for (const HistoryStore::Hole& hole : store.Missing(meter, k)) {
        found.append(StoreTimeText(hole.first) + QStringLiteral(" > ") + StoreTimeText(hole.next) +
                     QStringLiteral(" : ") + QString::number(hole.periods));
    }
    QCOMPARE(found, holes);
    QVERIFY(store.Failure().isEmpty());
}

// Meters lists every meter sorted by device and then serial, not by id or creation. Each has the
// kinds it holds with their first and last times and counts, and its latest readout by start time.
void TestHistoryStore::meterSummaries()
{
    HistoryStore store(FreshConfig());
    QVERIFY2(store.Open(), qPrintable(store.Failure()));
    // Created first but sorted last, since its device name comes after the other meters' device
    // name.
    const qint64 b1 = store.MeterId(2, QStringLiteral("ОРВЕК-213"), QStringLiteral("1"));
    const qint64 a2 = store.MeterId(0, QStringLiteral("ИЛЬМ"), QStringLiteral("2"));
    // Family -1 is kept as given for a meter seen first that way.
    const qint64 a1 = store.MeterId(-1, QStringLiteral("ИЛЬМ"), QStringLiteral("1"));
    QVERIFY(b1 > 0 && a1 > 0 && a2 > 0);
    // Asking again for the same family, device and serial returns the same id instead of creating
    // a meter.
    QCOMPARE(store.MeterId(2, QStringLiteral("ОРВЕК-213"), QStringLiteral("1")), b1);

    HistoryStore::Counts counts;
    QVERIFY(store.StoreLog(a1, HistoryKind::EventLog, {{T("2024-01-01 05:00:00"), "x"}}, counts));
    // Months given out of order; the summary below still reports Dec 2023 as first and Feb 2024 as
    // last.
    QVERIFY(store.StoreArchive(a1, HistoryKind::Month, kHeader, kNumbers,
                               {{T("2024-02-01 00:00:00"), "1;2;"},
                                {T("2023-12-01 00:00:00"), "1;2;"},
                                {T("2024-01-01 00:00:00"), "1;2;"}},
                               counts));
    QVERIFY(store.StoreArchive(a1, HistoryKind::Hour, kHeader, kNumbers,
                               Hours("2024-01-01 00:00:00", 5), counts));
    HistoryStore::Readout readout;
    readout.started = T("2024-02-01 09:00:00");
    readout.line = QStringLiteral("TCP 127.0.0.1:4001");
    readout.address = 7;
    readout.configuration = QStringLiteral("Котельная");
    readout.clockRead = true;
    readout.meterClock = T("2024-02-01 09:00:05");
    readout.computerClock = T("2024-02-01 09:00:00");
    readout.driftSeconds = 5;
    readout.result = QStringLiteral("Прочитан");
    QVERIFY(store.StoreReadout(a1, readout));
    // Stored after the Feb 1 readout but started earlier, so the summary's last readout must stay
    // the Feb 1 one.
    HistoryStore::Readout earlier = readout;
    earlier.started = T("2024-01-01 09:00:00");
    earlier.result = QStringLiteral("Нет ответа");
    QVERIFY(store.StoreReadout(a1, earlier));

    const QList<HistoryStore::MeterSummary> meters = store.Meters();
    QVERIFY(store.Failure().isEmpty());
    QCOMPARE(meters.size(), 3);
    QCOMPARE(meters[0].meter.id, a1);
    QCOMPARE(meters[0].meter.family, -1);
    QCOMPARE(meters[1].meter.id, a2);
    QCOMPARE(meters[2].meter.id, b1);
    QCOMPARE(meters[2].meter.device, QStringLiteral("ОРВЕК-213"));
    QCOMPARE(meters[2].meter.serial, QStringLiteral("1"));
    // A meter with nothing stored still appears, with no kinds and no readout.
    QVERIFY(meters[1].kinds.isEmpty());
    QVERIFY(!meters[1].lastReadout);

    // The three kinds come back as Hour, Month and EventLog, not in the order they were stored.
    const QList<HistoryStore::KindSummary>& kinds = meters[0].kinds;
    QCOMPARE(kinds.size(), 3);
    QCOMPARE(kinds[0].kind, HistoryKind::Hour);
    QCOMPARE(kinds[0].count, 5);
    QCOMPARE(kinds[0].last, T("2024-01-01 04:00:00"));
    QCOMPARE(kinds[1].kind, HistoryKind::Month);
    QCOMPARE(kinds[1].first, T("2023-12-01 00:00:00"));
    QCOMPARE(kinds[1].last, T("2024-02-01 00:00:00"));
    QCOMPARE(kinds[1].count, 3);
    QCOMPARE(kinds[2].kind, HistoryKind::EventLog);
    QCOMPARE(kinds[2].count, 1);

    QVERIFY(meters[0].lastReadout);
    // Every field of the stored readout comes back unchanged, the clock times and drift included.
    const HistoryStore::Readout& last = *meters[0].lastReadout;
    QCOMPARE(last.started, readout.started);
    QCOMPARE(last.line, readout.line);
    QCOMPARE(last.address, 7);
    QCOMPARE(last.configuration, readout.configuration);
    QVERIFY(last.clockRead);
    QCOMPARE(last.meterClock, readout.meterClock);
    QCOMPARE(last.computerClock, readout.computerClock);
    QCOMPARE(last.driftSeconds, 5);
    QCOMPARE(last.result, readout.result);

    // Two devices share a serial number: by device name.
    const QList<HistoryStore::Meter> ones = store.FindMeters(QStringLiteral("1"));
    QCOMPARE(ones.size(), 2);
    QCOMPARE(ones[0].id, a1);
    QCOMPARE(ones[1].id, b1);
    QCOMPARE(ones[1].family, 2);
    QVERIFY(store.FindMeters(QStringLiteral("9")).isEmpty());
    QVERIFY(store.Failure().isEmpty());
}

// Both bounds of Records are inclusive, and either may be left empty to leave that side open.
// header and types describe the layout of the first row returned, and each entry of layoutChanges
// names the index in the returned list where a different layout begins.
void TestHistoryStore::recordsBounds()
{
    HistoryStore store(FreshConfig());
    QVERIFY2(store.Open(), qPrintable(store.Failure()));
    const qint64 meter = store.MeterId(0, QStringLiteral("ОРВЕК-306"), QStringLiteral("5"));
    HistoryStore::Counts counts;
    // The meter's layout changed at 03:00.
    QVERIFY(store.StoreArchive(meter, HistoryKind::Hour, kHeader, kNumbers,
                               Hours("2024-01-01 00:00:00", 3), counts));
    // Hours from 03:00 come with a third value column; it is a new layout, so all three rows are
    // added.
    QVERIFY(store.StoreArchive(meter, HistoryKind::Hour, "Дата;Q1;M1;T1;", QStringLiteral("qmt"),
                               Hours("2024-01-01 03:00:00", 3, "1;2;3;"), counts));

    HistoryStore::StoredRecords records;
    // 01:00 through 03:00 inclusive is three rows: two of the old layout, then the 03:00 row of
    // the new one at index 2.
    QVERIFY(store.Records(meter, HistoryKind::Hour, T("2024-01-01 01:00:00"),
                          T("2024-01-01 03:00:00"), records));
    QCOMPARE(records.archive.size(), 3);
    QCOMPARE(records.archive.first().time, T("2024-01-01 01:00:00"));
    QCOMPARE(records.archive.last().time, T("2024-01-01 03:00:00"));
    QCOMPARE(records.archive.last().cells, QStringLiteral("1;2;3;"));
    QCOMPARE(records.header, kHeader);
    QCOMPARE(records.types, kNumbers);
    // The third record is of the layout after the change.
    QCOMPARE(records.layoutChanges.size(), 1);
    QCOMPARE(records.layoutChanges[0].row, 2);
    QCOMPARE(records.layoutChanges[0].header, QStringLiteral("Дата;Q1;M1;T1;"));
    QCOMPARE(records.layoutChanges[0].types, QStringLiteral("qmt"));

    // Starting at 03:00, the first row already has the new layout, so header reports it and no
    // change is listed.
    QVERIFY(store.Records(meter, HistoryKind::Hour, T("2024-01-01 03:00:00"), {}, records));
    QCOMPARE(records.archive.size(), 3);
    QCOMPARE(records.header, QStringLiteral("Дата;Q1;M1;T1;"));
    QVERIFY(records.layoutChanges.isEmpty());
    QVERIFY(store.Records(meter, HistoryKind::Hour, {}, T("2024-01-01 00:00:00"), records));
    QCOMPARE(records.archive.size(), 1);
    QVERIFY(store.Records(meter, HistoryKind::Hour, {}, {}, records));
    QCOMPARE(records.archive.size(), 6);
    // A start past every stored time gives no rows and an empty header, not an error.
    QVERIFY(store.Records(meter, HistoryKind::Hour, T("2024-01-02 00:00:00"), {}, records));
    QVERIFY(records.archive.isEmpty());
    QVERIFY(records.header.isEmpty());
}

void TestHistoryStore::columnTypesMigrated()
{
    // A store of the first schema, as the version before kept it: layouts without types.
    const StoreConfig config = FreshConfig();
    qint64 meter = 0;
    {
        HistoryStore store(config);
        QVERIFY2(store.Open(), qPrintable(store.Failure()));
        meter = store.MeterId(0, QStringLiteral("ОРВЕК-307"), QStringLiteral("7"));
        HistoryStore::Counts counts;
        QVERIFY(store.StoreArchive(meter, HistoryKind::Day, kHeader, kNumbers,
                                   Hours("2024-01-01 00:00:00", 1), counts));
    }
    {
        Peer peer(config);
        // Drops the types column and sets the schema version back to 1, so the next Open has to
        // add the column again.
        QVERIFY(peer.Exec(QStringLiteral("ALTER TABLE layouts DROP COLUMN types")));
        QVERIFY(peer.Exec(QStringLiteral("UPDATE schema_version SET version = 1")));
    }
    HistoryStore store(config);
    // Reopening migrates: the old layout comes back with empty types.
    QVERIFY2(store.Open(), qPrintable(store.Failure()));
    HistoryStore::StoredRecords records;
    QVERIFY(store.Records(meter, HistoryKind::Day, {}, {}, records));
    QCOMPARE(records.archive.size(), 1);
    QVERIFY(records.types.isEmpty());

    // Types not all known fill a layout without any; known ones replace them.
    HistoryStore::Counts counts;
    // A layout with no types takes even a type string made only of '?'.
    QVERIFY(store.StoreArchive(meter, HistoryKind::Day, kHeader, QStringLiteral("??"),
                               Hours("2024-01-02 00:00:00", 1), counts));
    QVERIFY(store.Records(meter, HistoryKind::Day, {}, {}, records));
    QCOMPARE(records.types, QStringLiteral("??"));
    // A type string with no '?' replaces the stored one.
    QVERIFY(store.StoreArchive(meter, HistoryKind::Day, kHeader, QStringLiteral("vt"),
                               Hours("2024-01-03 00:00:00", 1), counts));
    // A string that still holds a '?' leaves the known "vt" in place. The header never changed, so
    // all four days share one layout and no change is listed.
    QVERIFY(store.StoreArchive(meter, HistoryKind::Day, kHeader, QStringLiteral("?t"),
                               Hours("2024-01-04 00:00:00", 1), counts));
    QVERIFY(store.Records(meter, HistoryKind::Day, {}, {}, records));
    QCOMPARE(records.types, QStringLiteral("vt"));
    QCOMPARE(records.archive.size(), 4);
    QVERIFY(records.layoutChanges.isEmpty());
}

// MeterId matches an existing meter by device and serial, whatever family it is asked with.
void TestHistoryStore::familyReplacesUnknown()
{
    HistoryStore store(FreshConfig());
    QVERIFY2(store.Open(), qPrintable(store.Failure()));
    const QString device = QStringLiteral("ОРВЕК-307");
    // A meter first seen with family -1 is stored with -1.
    const qint64 id = store.MeterId(-1, device, QStringLiteral("42"));
    QVERIFY(id > 0);
    QCOMPARE(store.FindMeters(QStringLiteral("42")).value(0).family, -1);
    // Same id; the known family 0 now replaces the -1.
    QCOMPARE(store.MeterId(0, device, QStringLiteral("42")), id);
    QCOMPARE(store.FindMeters(QStringLiteral("42")).value(0).family, 0);
    // An import that does not know the family leaves the known one.
    QCOMPARE(store.MeterId(-1, device, QStringLiteral("42")), id);
    QCOMPARE(store.FindMeters(QStringLiteral("42")).value(0).family, 0);
    QCOMPARE(store.FindMeters(QStringLiteral("42")).size(), 1);
}

// Shows that a failing StoreArchive leaves the counts it was given untouched and keeps none of its
// rows or its new layout. Afterwards the same store can still write.
void TestHistoryStore::failedCallStoresNothing()
{
    StoreConfig config = FreshConfig();
    // A short busy timeout makes the blocked write give up after 200 ms instead of waiting the
    // default ten seconds.
    config.busyTimeoutMs = 200;
    HistoryStore store(config);
    QVERIFY2(store.Open(), qPrintable(store.Failure()));
    const qint64 meter = store.MeterId(0, QStringLiteral("ОРВЕК-306"), QStringLiteral("5"));

    {
        // Another program holds the store for writing longer than the store waits.
        Peer peer(config);
        if (m_pg.Active()) {
            // PostgreSQL needs an explicit table lock inside the peer's open transaction to block
            // the store's inserts.
            QVERIFY(peer.Exec(QStringLiteral("BEGIN")));
            QVERIFY(peer.Exec(QStringLiteral("LOCK TABLE archive_records IN EXCLUSIVE MODE")));
        } else {
            // On SQLite, BEGIN IMMEDIATE takes the write lock at once without writing anything.
            QVERIFY(peer.Exec(QStringLiteral("BEGIN IMMEDIATE")));
        }
        HistoryStore::Counts counts{1, 2, 3};
        // A new header, so the call would also have to store a layout, and that too must be kept
        // from the database.
        QVERIFY(!store.StoreArchive(meter, HistoryKind::Day, QStringLiteral("Дата;Новый;"),
                                    QStringLiteral("q"), {{T("2024-01-01 00:00:00"), "1;"}},
                                    counts));
        // The failure message starts with a fixed prefix naming the store by config.Name(); the
        // driver's own reason follows it.
        QVERIFY(store.Failure().startsWith(QStringLiteral("Хранилище истории \"") + config.Name() +
                                           QStringLiteral("\" недоступно: ")));
        QVERIFY2(store.Failure().contains(m_pg.Active() ? QStringLiteral("lock timeout")
                                                        : QStringLiteral("database is locked")),
                 qPrintable(store.Failure()));
        // The nonzero counts set before the call are unchanged, so a failed call adds nothing to
        // them.
        QCOMPARE(counts.added, 1);
        QCOMPARE(counts.known, 2);
        QCOMPARE(counts.differing, 3);
        QVERIFY(peer.Exec(QStringLiteral("ROLLBACK")));
        // Neither the records nor their layout were kept.
        QCOMPARE(peer.Value(QStringLiteral("SELECT count(*) FROM layouts")).toInt(), 0);
    }

    // The store is usable again once the lock is gone.
    HistoryStore::Counts counts;
    HistoryStore::StoredRecords records;
    // Reading works again once the peer has rolled back.
    QVERIFY(store.Records(meter, HistoryKind::Day, {}, {}, records));
    QVERIFY(records.archive.isEmpty());
    QVERIFY(store.StoreArchive(meter, HistoryKind::Day, kHeader, kNumbers,
                               {{T("2024-01-01 00:00:00"), "1;2;"}}, counts));
    QCOMPARE(counts.added, 1);

    // A call that fails at its third row keeps none of the two before, nor counts them.
    Peer peer(config);
    if (m_pg.Active()) {
        QVERIFY(
            peer.Exec(QStringLiteral("CREATE FUNCTION reject() RETURNS trigger LANGUAGE plpgsql AS "
                                     "$$ BEGIN RAISE EXCEPTION 'rejected row'; END $$")));
        QVERIFY(peer.Exec(
            QStringLiteral("CREATE TRIGGER reject BEFORE INSERT ON archive_records FOR EACH ROW "
                           "WHEN (NEW.cells = 'bad;') EXECUTE FUNCTION reject()")));
    } else {
        QVERIFY(peer.Exec(QStringLiteral(
            "CREATE TRIGGER reject BEFORE INSERT ON archive_records "
            "WHEN NEW.cells = 'bad;' BEGIN SELECT RAISE(ABORT, 'rejected row'); END")));
    }
    counts = {};
    // The Jan 1 row is already stored and Jan 2 would be new, but the third row aborts the call.
    // Jan 2 is not kept, and the zero counts show neither earlier row was counted.
    QVERIFY(!store.StoreArchive(meter, HistoryKind::Day, kHeader, kNumbers,
                                {{T("2024-01-01 00:00:00"), "1;2;"},
                                 {T("2024-01-02 00:00:00"), "1;2;"},
                                 {T("2024-01-03 00:00:00"), "bad;"}},
                                counts));
    QVERIFY2(store.Failure().contains(QStringLiteral("rejected row")), qPrintable(store.Failure()));
    QCOMPARE(counts.added + counts.known + counts.differing, 0);
    QVERIFY(store.Records(meter, HistoryKind::Day, {}, {}, records));
    // Only the Jan 1 row from before remains.
    QCOMPARE(records.archive.size(), 1);
}

// Each row pairs a setup keyword with a fragment that the failure message must contain.
void TestHistoryStore::openFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reason");

    QTest::newRow("not a database") << "garbage"
                                    << "file is not a database";
    QTest::newRow("missing folder") << "missing folder"
                                    << "unable to open database file";
    QTest::newRow("newer schema") << "newer schema"
                                  << "схема версии 3 новее";
    QTest::newRow("switched off") << "none"
                                  << "[Store] Driver=NONE";
    QTest::newRow("unknown driver") << "unknown"
                                    << "неизвестный драйвер \"QODBC\" в [Store] Driver";
}

// Builds the config by hand with the default SQLite driver and a path named after the data tag.
// Each case makes Open fail, leave the store closed and explain itself after the same prefix as in
// failedCallStoresNothing.
void TestHistoryStore::openFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, reason);

    StoreConfig config;
    config.path =
        m_dir.filePath(QStringLiteral("open-") + QString::fromLatin1(QTest::currentDataTag()));
    if (setup == QStringLiteral("garbage")) {
        // 4096 bytes of 'x' fill the file, so SQLite rejects the file as not being a database.
        QVERIFY(WriteFile(config.path, QByteArray(4096, 'x')));
    } else if (setup == QStringLiteral("missing folder")) {
        // The path lies under a folder that does not exist.
        config.path += QStringLiteral("/no/such/folder/h.db");
    } else if (setup == QStringLiteral("newer schema")) {
        {
            // The block closes the store that creates the schema before the peer raises the
            // version to 3, which this store refuses as newer than it knows.
            HistoryStore made(config);
            QVERIFY2(made.Open(), qPrintable(made.Failure()));
        }
        Peer peer(config);
        QVERIFY(peer.Exec(QStringLiteral("UPDATE schema_version SET version = 3")));
    } else if (setup == QStringLiteral("none")) {
        config.driver = StoreConfig::Driver::None;
    } else {
        // The driver stays SQLite, as when StoreConfigFrom falls back, but the recorded unknown
        // name alone makes Open refuse.
        config.unknownDriver = QStringLiteral("QODBC");
    }

    HistoryStore store(config);
    QVERIFY(!store.Open());
    QVERIFY(!store.IsOpen());
    QVERIFY(store.Failure().startsWith(QStringLiteral("Хранилище истории \"") + config.Name() +
                                       QStringLiteral("\" недоступно: ")));
    QVERIFY2(store.Failure().contains(reason), qPrintable(store.Failure()));
    // A failed open must not create any of the missing folders.
    if (setup == QStringLiteral("missing folder"))
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("open-missing folder"))));
}

// Runs only against the PostgreSQL server and checks that the server's own error texts reach
// Failure.
void TestHistoryStore::serverFailures()
{
    if (!m_pg.Active())
        QSKIP("needs the tests' PostgreSQL server");
    const StoreConfig good = FreshConfig();
    {
        // PGPASSWORD is put back straight after Open and before any check, so a failing check
        // cannot leave the wrong password for later tests.
        const QByteArray password = qgetenv("PGPASSWORD");
        qputenv("PGPASSWORD", "wrong");
        HistoryStore store(good);
        const bool opened = store.Open();
        qputenv("PGPASSWORD", password);
        QVERIFY(!opened);
        QVERIFY2(store.Failure().contains(QStringLiteral("password authentication failed")),
                 qPrintable(store.Failure()));
    }
    {
        // A loopback port nothing listens on: the one a closed socket just had.
        StoreConfig closed = good;
        // The system picks a free loopback port; closing the listener right away leaves a port
        // that refuses connections.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closed.port = probe.serverPort();
        probe.close();
        HistoryStore store(closed);
        QVERIFY(!store.Open());
        QVERIFY(store.Failure().startsWith(QStringLiteral("Хранилище истории \"") + closed.Name()));
        QVERIFY2(store.Failure().contains(QStringLiteral("Connection refused")),
                 qPrintable(store.Failure()));
    }
    // After both failures, the good config still opens.
    HistoryStore store(good);
    QVERIFY2(store.Open(), qPrintable(store.Failure()));
}

// Two threads, each with its own HistoryStore and connection, race to open the same new store and
// write the same 400 hours in 20 batches of 20. Each row must end up added by exactly one writer
// and known to the other. The schema and the meter must each be created once.
void TestHistoryStore::concurrentWriters()
{
    const StoreConfig config = FreshConfig();
    const Rows rows = Hours("2024-01-01 00:00:00", 400);
    // Each thread writes only its own slot of totals and ok, and both are read only after the
    // joins, so the threads share no written state.
    HistoryStore::Counts totals[2];
    bool ok[2] = {false, false};
    // Both open the new store at once and write the same records in the same calls.
    const auto writer = [&](int w) {
        HistoryStore store(config);
        // Inside the threads, failures are logged and end that writer early; ok, checked after the
        // joins, carries the result back.
        if (!store.Open()) {
            qWarning("%s", qPrintable(store.Failure()));
            return;
        }
        const qint64 meter = store.MeterId(0, QStringLiteral("ОРВЕК-306"), QStringLiteral("5"));
        // A zero id is taken as a failed MeterId here.
        if (meter == 0)
            return;
        for (qsizetype i = 0; i < rows.size(); i += 20) {
            if (!store.StoreArchive(meter, HistoryKind::Hour, kHeader, kNumbers, rows.mid(i, 20),
                                    totals[w])) {
                qWarning("%s", qPrintable(store.Failure()));
                return;
            }
        }
        ok[w] = true;
    };
    std::thread first(writer, 0);
    std::thread second(writer, 1);
    first.join();
    second.join();
    QVERIFY(ok[0] && ok[1]);
    // Across both writers, 400 added and 400 known: every row is added once and seen once as
    // already stored.
    QCOMPARE(totals[0].added + totals[1].added, rows.size());
    QCOMPARE(totals[0].known + totals[1].known, rows.size());
    QCOMPARE(totals[0].differing + totals[1].differing, 0);

    Peer peer(config);
    QCOMPARE(peer.Value(QStringLiteral("SELECT count(*) FROM archive_records")).toInt(),
             rows.size());
    // One meter and one schema_version row: the racing opens and MeterId calls created nothing
    // twice.
    QCOMPARE(peer.Value(QStringLiteral("SELECT count(*) FROM meters")).toInt(), 1);
    QCOMPARE(peer.Value(QStringLiteral("SELECT count(*) FROM schema_version")).toInt(), 1);
}

// Builds main with a QCoreApplication, since no test needs a GUI. The moc include is needed
// because the Q_OBJECT test class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestHistoryStore)
#include "tst_historystore.moc"

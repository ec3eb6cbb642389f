// The meter history as a user builds it: read-outs of the stand-in meters of all three
// families through `orvekdata read`, again and with only what is new, export trees
// imported, and the history printed back; the store a SQLite file of the program folder,
// or the PostgreSQL server the test script started (ORVEK_TEST_PG).

#include "AnsiCodec.h"
#include "HistoryKind.h"
#include "LogFile.h"
#include "PgTestServer.h"
#include "ProcessRig.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <utility>

namespace {

const QString Program = QStringLiteral(ORVEKDATA_PROGRAM);
const QString SimulatorPath = QStringLiteral(METERSIM_PATH);

QJsonObject Orvek307Meter(int key = 11)
{
    return QJsonObject{
        {"family", 0},
        {"address", 7},
        {"model", 307},
        {"serial", "AB123456"},
        {"clock", "2026-12-08T10:15:00"},
        {"clockRuns", false},
        {"layout", QJsonArray{16, 17, 48, 49, 64, 80, 176, 192, 209}},
        {"names", QJsonObject{{"0x201", "V подачи"},
                              {"0x202", "V обратки"},
                              {"0x301", "Подача"},
                              {"0x302", "Обратка"},
                              {"0x501", "Q ТС1"}}},
        {"systems", QJsonArray{"ТС1"}},
        {"key", key},
        {"depth", QJsonObject{{"hourly", 30},
                              {"daily", 4},
                              {"monthly", 2},
                              {"integral", 2},
                              {"emergency", 2},
                              {"events", 5},
                              {"protected", 3}}},
    };
}

QJsonObject IlmMeter(int key = 5)
{
    return QJsonObject{
        {"family", 1},
        {"address", 2},
        {"model", 4},
        {"serial", "20190719"},
        {"clock", "2026-12-08T10:00:00"},
        {"clockRuns", false},
        {"key", key},
        {"depth", QJsonObject{{"hourly", 20}, {"daily", 3}, {"monthly", 2}}},
    };
}

QJsonObject Orvek213Meter(int key = 9)
{
    return QJsonObject{
        {"family", 2},
        {"address", 3},
        {"model", 213},
        {"serial", "21304518"},
        {"clock", "2026-12-08T10:30:00"},
        {"clockRuns", false},
        {"key", key},
        {"depth", QJsonObject{{"hourly", 25},
                              {"daily", 3},
                              {"monthly", 2},
                              {"integralDaily", 3},
                              {"integralMonthly", 2},
                              {"events", 4}}},
    };
}

QList<QJsonObject> Meters(int keyShift = 0)
{
    return {Orvek307Meter(11 + keyShift), IlmMeter(5 + keyShift), Orvek213Meter(9 + keyShift)};
}

bool WriteMeters(const QString& path, const QList<QJsonObject>& meters)
{
    QJsonArray list;
    for (const QJsonObject& meter : meters)
        list.append(meter);
    return WriteFile(path, QJsonDocument(QJsonObject{{"meters", list}}).toJson());
}

struct Output
{
    int exitCode = -1;
    QByteArray out;
    QString err;
};

// The program's own bytes: history prints in the export file's code page.
Output Run(const QStringList& args, int timeoutMs = 120000)
{
    QProcess process;
    process.start(Program, args);
    Output result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("<did not finish>");
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// Reads one meter with every archive and log its family has.
Output ReadMeter(const QString& home, int port, const QJsonObject& meter,
                 const QStringList& more = {})
{
    return Run(QStringList{
                   "read", "--home", home, "--tcp", QStringLiteral("127.0.0.1:%1").arg(port),
                   "--family", QString::number(meter.value("family").toInt()), "--addresses",
                   QString::number(meter.value("address").toInt()), "--from", "2026-09-01",
                   "--archives", "hour,day,month,integral,emergency", "--logs", "event,protected"} +
               more);
}

// The line without the protocol's pauses: the tests are about what is stored.
const QString FastLine = QStringLiteral("[General]\r\nSendPause=0\r\nReplyPause=0\r\n");

// Every archive and log file below a home's Data folder, newest day first.
QStringList RecordFiles(const QString& home)
{
    QStringList files = FilesBelow(home + QStringLiteral("/Data"))
                            .filter(QRegularExpression(QStringLiteral("\\.csv$")));
    files.removeIf([](const QString& f) { return f.endsWith(QLatin1String("CFG.csv")); });
    return files;
}

std::optional<HistoryKind> KindOfFile(const QString& file)
{
    const QString name = QFileInfo(file).completeBaseName().mid(4);
    for (const HistoryKind kind : AllHistoryKinds) {
        if (KindSuffix(kind) == name)
            return kind;
    }
    return std::nullopt;
}

// device and serial from Data/day/device/serial/file.
std::pair<QString, QString> MeterOfFile(const QString& file)
{
    const QStringList parts = file.split(u'/');
    return {parts.value(1), parts.value(2)};
}

Output PrintHistory(const QString& home, const QString& file, const QStringList& more = {})
{
    const auto [device, serial] = MeterOfFile(file);
    return Run(QStringList{"history", "--home", home, serial, "--device", device, "--archive",
                           KindWord(*KindOfFile(file))} +
               more);
}

// The read-out report's cells of the one row of a device.
QString ReportCell(const QString& home, int row, const QString& heading)
{
    QStringList reports = FilesBelow(home + QStringLiteral("/Reports"));
    if (reports.isEmpty())
        return QStringLiteral("<no report>");
    // The newest: read-outs of one second are named HHmmss.csv, HHmmss-2.csv, ...
    const auto order = [](const QString& name) {
        const QString stem = name.chopped(4);
        const qsizetype dash = stem.lastIndexOf(u'-');
        const bool numbered = dash > stem.lastIndexOf(u'/');
        return std::make_pair(numbered ? stem.left(dash) : stem,
                              numbered ? stem.mid(dash + 1).toInt() : 1);
    };
    std::sort(reports.begin(), reports.end(),
              [&](const QString& a, const QString& b) { return order(a) < order(b); });
    const QStringList rows =
        DecodeAnsi(ReadBytes(home + QStringLiteral("/Reports/") + reports.last()))
            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const QStringList header = rows.value(0).split(u';');
    const qsizetype at = header.indexOf(heading);
    return at < 0 ? QStringLiteral("<no column %1>").arg(heading)
                  : rows.value(row).split(u';').value(at);
}

// The lines of an export file after its four header lines.
QStringList RecordLines(const QByteArray& file)
{
    return DecodeAnsi(file).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).mid(4);
}

// Another program's write in progress on a SQLite file: a transaction that holds the
// file's lock until it is destroyed.
class StoreLock
{
public:
    explicit StoreLock(const QString& path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Name);
        db.setDatabaseName(path);
        m_held = db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    ~StoreLock()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(Name);
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(Name);
    }
    bool Held() const { return m_held; }

private:
    static constexpr const char* Name = "lock";
    bool m_held = false;
};

// A loopback port where nothing listens.
int FreeLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

class TestCliHistory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void storesEveryRecordOnce();
    void keepsStoredValues();
    void readsOnlyWhatIsNew();
    void fillsGaps();
    void storeFailures_data();
    void storeFailures();
    void survivesKill();

private:
    // The program folder of a test, its settings naming the store.
    QString MakeHome(const QString& name, const QString& database = QString());

    QTemporaryDir m_work;
    PgTestServer m_pg;
};

void TestCliHistory::init()
{
    QVERIFY(m_work.isValid());
}

QString TestCliHistory::MakeHome(const QString& name, const QString& database)
{
    const QString home = m_work.filePath(name);
    QDir().mkpath(home);
    QString section = FastLine + QStringLiteral("[Store]\r\n");
    if (m_pg.Active()) {
        const QString db = m_pg.FreshDatabase(database.isEmpty() ? name : database);
        section += QStringLiteral("Driver=QPSQL\r\nHost=127.0.0.1\r\nPort=%1\r\nDatabase=%2\r\n"
                                  "User=%3\r\n")
                       .arg(m_pg.Port())
                       .arg(db, m_pg.User());
    } else {
        section += QStringLiteral("Driver=QSQLITE\r\n");
        if (!database.isEmpty())
            section += QStringLiteral("Path=") + m_work.filePath(database) + QStringLiteral("\r\n");
    }
    WriteFile(home + QStringLiteral("/OrvekData.ini"), section.toLatin1());
    return home;
}

void TestCliHistory::storesEveryRecordOnce()
{
    const QString meters = m_work.filePath(QStringLiteral("meters.json"));
    QVERIFY(WriteMeters(meters, Meters()));
    SimulatorProcess simulator(SimulatorPath);
    QVERIFY(simulator.Start({"--meters", meters, "--tcp", "127.0.0.1:0"}));
    const QString home = MakeHome(QStringLiteral("twice"));

    for (int round = 0; round < 2; ++round) {
        for (const QJsonObject& meter : Meters()) {
            const Output run = ReadMeter(home, simulator.tcpPort, meter);
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            // Read again, nothing is new; the first time, everything is.
            const QString added = ReportCell(home, 1, QStringLiteral("История: новых записей"));
            if (round == 0)
                QVERIFY2(added.toInt() > 0, qPrintable(added));
            else
                QCOMPARE(added, QStringLiteral("0"));
            QCOMPARE(ReportCell(home, 1, QStringLiteral("История: отличаются от сохраненных")),
                     QStringLiteral("0"));
            QCOMPARE(ReportCell(home, 1, QStringLiteral("История: ошибка")), QString());
        }
    }

    // The history prints each archive and log as the read-out wrote it: every record,
    // each once, in the file's own bytes.
    const QStringList files = RecordFiles(home);
    // ОРВЕК-307: no integral daily archive; ИЛЬМ: hour, day, month; ОРВЕК-213: no protected log.
    QCOMPARE(files.size(), 7 + 3 + 6);
    for (const QString& file : files) {
        const Output printed = PrintHistory(home, file);
        QVERIFY2(printed.exitCode == 0, qPrintable(printed.err));
        const QByteArray written = ReadBytes(home + QStringLiteral("/Data/") + file);
        if (printed.out != written) {
            QCOMPARE(DecodeAnsi(printed.out).split(QStringLiteral("\r\n")),
                     DecodeAnsi(written).split(QStringLiteral("\r\n")));
            QFAIL(qPrintable(file + QStringLiteral(": the history differs in its bytes")));
        }
    }

    // The same trees imported into a store of their own give the same history; the .dat
    // copy stands in for a .csv that is gone.
    const QString other = MakeHome(QStringLiteral("imported"), QStringLiteral("imported.db"));
    const QString tree = m_work.filePath(QStringLiteral("tree"));
    QVERIFY(QDir().rename(home + QStringLiteral("/Data"), tree));
    const QString hourly =
        files.filter(QStringLiteral("AB123456")).filter(QStringLiteral("H0.csv")).value(0);
    QVERIFY(QFileInfo::exists(tree + u'/' + hourly.chopped(3) + QStringLiteral("dat")));
    const QByteArray hourlyBytes = ReadBytes(tree + u'/' + hourly);
    QVERIFY(QFile::remove(tree + u'/' + hourly));
    const Output imported = Run({"import", "--home", other, tree});
    QVERIFY2(imported.exitCode == 0, qPrintable(imported.err));
    QVERIFY2(imported.out.contains(", differing 0, bad files 0"), imported.out.constData());
    QVERIFY(WriteFile(tree + u'/' + hourly, hourlyBytes));
    for (const QString& file : files) {
        const Output direct = PrintHistory(home, file);
        const Output fromFiles = PrintHistory(other, file);
        QCOMPARE(fromFiles.exitCode, 0);
        QCOMPARE(fromFiles.out, direct.out);
    }
    // Importing again stores nothing new.
    const Output again = Run({"import", "--home", other, tree});
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.out.contains("new records 0,"), again.out.constData());

    // The list of meters: each meter once, with its archives and last read-out.
    const Output list = Run({"history", "--home", home});
    QCOMPARE(list.exitCode, 0);
    const QString text = QString::fromLocal8Bit(list.out);
    for (const char* serial : {"AB123456", "20190719", "21304518"})
        QCOMPARE(
            text.count(QRegularExpression(QStringLiteral("^\\S.*  ") + QLatin1String(serial) + u'$',
                                          QRegularExpression::MultilineOption)),
            1);
    QVERIFY2(text.contains(QStringLiteral("last read-out")), qPrintable(text));
}

void TestCliHistory::keepsStoredValues()
{
    const QString meters = m_work.filePath(QStringLiteral("meters.json"));
    QVERIFY(WriteMeters(meters, {Orvek307Meter()}));
    const QString home = MakeHome(QStringLiteral("changed"));
    QByteArray first;
    QString hourly;
    {
        SimulatorProcess simulator(SimulatorPath);
        QVERIFY(simulator.Start({"--meters", meters, "--tcp", "127.0.0.1:0"}));
        const Output run = ReadMeter(home, simulator.tcpPort, Orvek307Meter(),
                                     {"--archives", "hour", "--logs", "none"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        hourly = RecordFiles(home).value(0);
        first = ReadBytes(home + QStringLiteral("/Data/") + hourly);
    }
    // The same meter, its values other than stored: reported, the stored ones kept.
    QVERIFY(WriteMeters(meters, {Orvek307Meter(12)}));
    SimulatorProcess simulator(SimulatorPath);
    QVERIFY(simulator.Start({"--meters", meters, "--tcp", "127.0.0.1:0"}));
    const Output run = ReadMeter(home, simulator.tcpPort, Orvek307Meter(),
                                 {"--archives", "hour", "--logs", "none"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QByteArray second = ReadBytes(home + QStringLiteral("/Data/") + hourly);
    QVERIFY(second != first);
    const int records = int(RecordLines(first).size());
    const QStringList differing = DayLogLines(home).filter(QStringLiteral("отличающихся"));
    QCOMPARE(differing, QStringList{QStringLiteral("Записей, отличающихся от сохраненных: ") +
                                    QString::number(records)});
    QCOMPARE(ReportCell(home, 1, QStringLiteral("История: отличаются от сохраненных")),
             QString::number(records));
    QCOMPARE(ReportCell(home, 1, QStringLiteral("История: новых записей")), QStringLiteral("0"));
    QCOMPARE(PrintHistory(home, hourly).out, first);
}

void TestCliHistory::readsOnlyWhatIsNew()
{
    const QString meters = m_work.filePath(QStringLiteral("meters.json"));
    QVERIFY(WriteMeters(meters, Meters()));
    const QString home = MakeHome(QStringLiteral("new"));
    QHash<QString, QStringList> before; // file name without the day → record lines
    {
        SimulatorProcess simulator(SimulatorPath);
        QVERIFY(simulator.Start({"--meters", meters, "--tcp", "127.0.0.1:0"}));
        for (const QJsonObject& meter : Meters()) {
            const Output run = ReadMeter(home, simulator.tcpPort, meter);
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        }
    }
    const QStringList firstFiles = RecordFiles(home);
    for (const QString& file : firstFiles)
        before.insert(file.section(u'/', 1), RecordLines(ReadBytes(home + "/Data/" + file)));
    QVERIFY(QDir(home + QStringLiteral("/Data")).removeRecursively());

    // Two hours and one day later.
    const QString trace = m_work.filePath(QStringLiteral("trace.jsonl"));
    SimulatorProcess simulator(SimulatorPath);
    QVERIFY(simulator.Start(
        {"--meters", meters, "--tcp", "127.0.0.1:0", "--advance", "26", "--trace", trace}));
    for (const QJsonObject& meter : Meters()) {
        const Output run = ReadMeter(home, simulator.tcpPort, meter, {"--new"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    }
    simulator.Stop();

    // Each file holds only records the first read-out did not have; the meters were
    // asked for them and nothing else after their identity: per archive and log one
    // positioning, one read per new record and one for the end mark.
    const QStringList files = RecordFiles(home);
    int expectedRequests = 0;
    int newRecords = 0;
    for (const QString& file : files) {
        const QStringList lines = RecordLines(ReadBytes(home + "/Data/" + file));
        const QStringList old = before.value(file.section(u'/', 1));
        // A log is positioned to the hour (the protected log's entries to the day): the
        // entries of its newest stored hour or day may come again, as later ones may
        // share it.
        const HistoryKind kind = *KindOfFile(file);
        const int grain = kind == HistoryKind::EventLog       ? 13
                          : kind == HistoryKind::ProtectedLog ? 10
                                                              : 0;
        const QString newestOld = old.isEmpty() ? QString() : old.last().left(grain);
        for (const QString& line : lines) {
            const bool again = grain > 0 && line.left(grain) == newestOld;
            QVERIFY2(!old.contains(line) || again, qPrintable(file + QStringLiteral(": ") + line));
        }
        expectedRequests += 1 + int(lines.size()) + 1;
        newRecords += int(lines.size());
    }
    QVERIFY(newRecords >= 3 * 26);
    // Requests to the meters: after each meter's configuration, the positionings and
    // the record reads; the configuration reads come before the first positioning.
    const QStringList traced = QString::fromUtf8(ReadBytes(trace)).split(u'\n', Qt::SkipEmptyParts);
    int requestsAfterPositioning = 0;
    bool positioned = false;
    int address = -1;
    for (const QString& line : traced) {
        const QJsonObject entry = QJsonDocument::fromJson(line.toUtf8()).object();
        if (entry.value("dir").toString() != QLatin1String("in"))
            continue;
        const QByteArray bytes = QByteArray::fromHex(entry.value("bytes").toString().toLatin1());
        if (bytes.size() < 2)
            continue;
        if (bytes.at(0) != address) {
            address = bytes.at(0); // the next meter: its identity reads come first
            positioned = false;
        }
        // A positioning writes the archive's start time to the family's register
        // (ИЛЬМ's write to its page switch belongs to its identity reads).
        const quint16 reg =
            bytes.size() >= 4 ? quint16(quint8(bytes.at(2)) << 8 | quint8(bytes.at(3))) : 0;
        positioned = positioned || (quint8(bytes.at(1)) == 0x10 &&
                                    (reg == 0x0060 || reg == 0x0000 || reg == 0x2060));
        if (positioned)
            ++requestsAfterPositioning;
    }
    QCOMPARE(requestsAfterPositioning, expectedRequests);

    // The history holds every record of both read-outs once, in time order.
    for (const QString& file : files) {
        const Output printed = PrintHistory(home, file);
        QCOMPARE(printed.exitCode, 0);
        const QStringList stored = RecordLines(printed.out);
        const QStringList expected =
            before.value(file.section(u'/', 1)) + RecordLines(ReadBytes(home + "/Data/" + file));
        QCOMPARE(QSet<QString>(stored.cbegin(), stored.cend()).size(), stored.size());
        QCOMPARE(QSet<QString>(stored.cbegin(), stored.cend()),
                 QSet<QString>(expected.cbegin(), expected.cend()));
    }
}

void TestCliHistory::fillsGaps()
{
    const QString meters = m_work.filePath(QStringLiteral("meters.json"));
    QVERIFY(WriteMeters(meters, {Orvek307Meter()}));
    SimulatorProcess simulator(SimulatorPath);
    QVERIFY(simulator.Start({"--meters", meters, "--tcp", "127.0.0.1:0"}));
    const QString source = MakeHome(QStringLiteral("source"), QStringLiteral("source.db"));
    const QStringList hourOnly = {"--archives", "hour", "--logs", "none"};
    const Output full = ReadMeter(source, simulator.tcpPort, Orvek307Meter(), hourOnly);
    QVERIFY2(full.exitCode == 0, qPrintable(full.err));
    const QString hourly = RecordFiles(source).value(0);
    const QByteArray whole = ReadBytes(source + QStringLiteral("/Data/") + hourly);

    // A history with holes: the file with two stretches of its records left out.
    QList<QByteArray> lines = whole.split('\n');
    lines.remove(14, 3);
    lines.remove(8, 2);
    const QString holed = m_work.filePath(QStringLiteral("holed/") + hourly);
    QDir().mkpath(QFileInfo(holed).path());
    QVERIFY(WriteFile(holed, lines.join('\n')));
    const QString home = MakeHome(QStringLiteral("gaps"));
    QCOMPARE(Run({"import", "--home", home, m_work.filePath(QStringLiteral("holed"))}).exitCode, 0);
    const QByteArray missing = PrintHistory(home, hourly, {"--missing"}).out;
    QCOMPARE(missing.count('\n'), 2);

    const Output fill = ReadMeter(home, simulator.tcpPort, Orvek307Meter(),
                                  hourOnly + QStringList{"--new", "--fill-gaps"});
    QVERIFY2(fill.exitCode == 0, qPrintable(fill.err));
    QCOMPARE(DayLogLines(home).filter(QStringLiteral("Чтение пропущенных записей")).size(), 2);
    QCOMPARE(PrintHistory(home, hourly).out, whole);
    QCOMPARE(PrintHistory(home, hourly, {"--missing"}).out, QByteArray());
    // The file holds what was read: the five missing records.
    QCOMPARE(RecordLines(ReadBytes(home + QStringLiteral("/Data/") + hourly)).size(), 5);
}

void TestCliHistory::storeFailures_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a database") << "garbage"
                                    << "";
    QTest::newRow("locked past its time-out") << "locked"
                                              << "";
    QTest::newRow("a folder that cannot be made") << "unreachable"
                                                  << "";
    QTest::newRow("read-only") << "readonly"
                               << "";
    QTest::newRow("server down") << "down"
                                 << "";
    if (m_pg.Active()) {
        QTest::newRow("wrong password") << "password"
                                        << "";
        QTest::newRow("server restarting mid-read-out") << "restart"
                                                        << "";
    }
}

void TestCliHistory::storeFailures()
{
    QFETCH(QString, store);
    const QString meters = m_work.filePath(QStringLiteral("meters.json"));
    QVERIFY(WriteMeters(meters, {Orvek307Meter()}));
    // Restarting: a slow line, so that the read-out has archives left to store.
    const bool restart = store == QLatin1String("restart");
    SimulatorProcess simulator(SimulatorPath);
    QVERIFY(simulator.Start(QStringList{"--meters", meters, "--tcp", "127.0.0.1:0"} +
                            (restart ? QStringList{"--delay", "100"} : QStringList())));
    const QString home = m_work.filePath(QStringLiteral("failing-") + store);
    QDir().mkpath(home);
    QString section = FastLine + QStringLiteral("[Store]\r\n");
    std::unique_ptr<StoreLock> lock;
    if (store == QLatin1String("garbage")) {
        QVERIFY(WriteFile(home + QStringLiteral("/OrvekData.db"), QByteArray(8192, 'x')));
    } else if (store == QLatin1String("locked")) {
        section += QStringLiteral("Timeout=200\r\n");
        lock = std::make_unique<StoreLock>(home + QStringLiteral("/OrvekData.db"));
        QVERIFY(lock->Held());
    } else if (store == QLatin1String("unreachable")) {
        QVERIFY(WriteFile(home + QStringLiteral("/plain-file"), "x"));
        section += QStringLiteral("Path=") + home + QStringLiteral("/plain-file/OrvekData.db\r\n");
    } else if (store == QLatin1String("readonly")) {
        const QString folder = home + QStringLiteral("/read-only");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        if (QFileInfo(folder).isWritable())
            QSKIP("file permissions are not enforced for this user");
        section += QStringLiteral("Path=") + folder + QStringLiteral("/OrvekData.db\r\n");
    } else if (store == QLatin1String("down")) {
        section += QStringLiteral("Driver=QPSQL\r\nHost=127.0.0.1\r\nPort=%1\r\nDatabase=x\r\n"
                                  "User=x\r\n")
                       .arg(FreeLoopbackPort());
    } else if (store == QLatin1String("password")) {
        section += QStringLiteral("Driver=QPSQL\r\nHost=127.0.0.1\r\nPort=%1\r\nDatabase=%2\r\n"
                                  "User=%3\r\n")
                       .arg(m_pg.Port())
                       .arg(m_pg.FreshDatabase(QStringLiteral("password")), m_pg.User());
        qputenv("PGPASSWORD", "not the password");
    } else if (restart) {
        section += QStringLiteral("Driver=QPSQL\r\nHost=127.0.0.1\r\nPort=%1\r\nDatabase=%2\r\n"
                                  "User=%3\r\n")
                       .arg(m_pg.Port())
                       .arg(m_pg.FreshDatabase(QStringLiteral("restart")), m_pg.User());
    }
    QVERIFY(WriteFile(home + QStringLiteral("/OrvekData.ini"), section.toLatin1()));
    Output run;
    if (restart) {
        // The server restarts once the hourly archive is stored and the daily one is being
        // read: the read-out's connection is cut under it.
        QProcess reader;
        reader.start(Program, {"read", "--home", home, "--tcp",
                               QStringLiteral("127.0.0.1:%1").arg(simulator.tcpPort), "--family",
                               "0", "--addresses", "7", "--from", "2026-09-01", "--archives",
                               "hour,day,month,integral,emergency", "--logs", "event,protected"});
        QVERIFY(reader.waitForStarted());
        const QRegularExpression dailyRecord(
            QStringLiteral("(^|\n)\\d\\d\\.\\d\\d\\.\\d{4} --> 1"));
        QString seen;
        while (!seen.contains(dailyRecord) && reader.state() == QProcess::Running) {
            reader.waitForReadyRead(10000);
            seen += QString::fromLocal8Bit(reader.readAllStandardOutput());
        }
        QVERIFY2(reader.state() == QProcess::Running, "the read-out ended before the restart");
        QVERIFY(m_pg.Restart(QStringLiteral(PGSERVER_SCRIPT)));
        QVERIFY(reader.waitForFinished(120000));
        run.exitCode = reader.exitCode();
        run.err = QString::fromLocal8Bit(reader.readAllStandardError());
        // Each archive and log is in the history whole or not at all.
        for (const QString& file : RecordFiles(home)) {
            const QStringList stored = RecordLines(PrintHistory(home, file).out);
            QVERIFY2(stored.isEmpty() ||
                         stored == RecordLines(ReadBytes(home + QStringLiteral("/Data/") + file)),
                     qPrintable(file));
        }
    } else {
        run = ReadMeter(home, simulator.tcpPort, Orvek307Meter());
    }
    if (m_pg.Active())
        qputenv("PGPASSWORD", m_pg.Password().toLatin1());

    // The files are all there, the failure said once, in Russian, with the store named.
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(RecordFiles(home).size(), 7);
    QCOMPARE(run.err.count(QStringLiteral("Хранилище истории")), 1);
    QVERIFY2(run.err.contains(QStringLiteral("недоступно: ")), qPrintable(run.err));
    QCOMPARE(DayLogLines(home).filter(QStringLiteral("Хранилище истории")).size(), 1);
    QVERIFY(ReportCell(home, 1, QStringLiteral("История: ошибка"))
                .startsWith(QStringLiteral("Хранилище истории")));
    QCOMPARE(ReportCell(home, 1, QStringLiteral("Результат")), QStringLiteral("прочитан"));

    // Nothing was half-stored: once the store serves again, importing the files brings
    // every record.
    if (store == QLatin1String("locked") || restart) {
        lock.reset();
        const Output imported = Run({"import", "--home", home, home + QStringLiteral("/Data")});
        QCOMPARE(imported.exitCode, 0);
        if (!restart)
            QVERIFY2(imported.out.contains("already stored 0,"), imported.out.constData());
        QVERIFY2(imported.out.contains("differing 0,"), imported.out.constData());
    }
}

void TestCliHistory::survivesKill()
{
    // A slow line, so that the read-out is midway when it is killed.
    const QString meters = m_work.filePath(QStringLiteral("meters.json"));
    QVERIFY(WriteMeters(meters, {Orvek307Meter()}));
    SimulatorProcess simulator(SimulatorPath);
    QVERIFY(simulator.Start({"--meters", meters, "--tcp", "127.0.0.1:0", "--delay", "20"}));
    const QString home = MakeHome(QStringLiteral("killed"));
    for (int round = 0; round < 3; ++round) {
        QProcess reader;
        reader.start(Program, {"read", "--home", home, "--tcp",
                               QStringLiteral("127.0.0.1:%1").arg(simulator.tcpPort), "--family",
                               "0", "--addresses", "7", "--from", "2026-09-01", "--archives",
                               "hour,day,month,integral,emergency", "--logs", "event,protected"});
        QVERIFY(reader.waitForStarted());
        // Killed at a different point each round: after the n-th archive is begun.
        QByteArray seen;
        while (seen.count("--> ") < 5 + 20 * round && reader.state() == QProcess::Running) {
            reader.waitForReadyRead(10000);
            seen += reader.readAllStandardOutput();
        }
        QVERIFY2(reader.state() == QProcess::Running, "the read-out ended before the kill");
        ::kill(pid_t(reader.processId()), SIGKILL);
        reader.waitForFinished();
    }
    // The store is whole: a read-out afterwards stores, and its history is the files'.
    simulator.Stop();
    SimulatorProcess quick(SimulatorPath);
    QVERIFY(quick.Start({"--meters", meters, "--tcp", "127.0.0.1:0"}));
    const Output run = ReadMeter(home, quick.tcpPort, Orvek307Meter());
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    for (const QString& file : RecordFiles(home)) {
        const QFileInfo info(home + QStringLiteral("/Data/") + file);
        if (info.lastModified() < QDateTime::currentDateTime().addSecs(-60))
            continue;
        QCOMPARE(PrintHistory(home, file).out, ReadBytes(info.filePath()));
    }
}

QTEST_GUILESS_MAIN(TestCliHistory)
#include "tst_cli_history.moc"

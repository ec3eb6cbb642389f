// The headless read-out as a user runs it: `orvekdata read` against the meter simulator
// over a loopback socket and a pseudo-terminal, its files compared with the ones the
// simulator builds from its own data.

#include "AnsiCodec.h"
#include "LogFile.h"
#include "ProcessRig.h"
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// Both paths come from build-time macros, so every test runs the program and the meter simulator
// as separate executables and never links their code.
const QString Program = QStringLiteral(ORVEKDATA_PROGRAM);
const QString SimulatorPath = QStringLiteral(METERSIM_PATH);

// The simulator's meter file of meters in work; empty when it could not be written.
QString MeterFile(const QTemporaryDir& work, const QJsonArray& meters,
                  const QString& name = QStringLiteral("meters.json"))
{
    // The meter file is written straight into the temporary folder as a JSON object whose only
    // key, "meters", holds the array; every call here passes this file to the simulator through
    // --meters, and a caller must check for an empty path before starting one.
    const QString path = work.filePath(name);
    return WriteFile(path, QJsonDocument(QJsonObject{{"meters", meters}}).toJson()) ? path
                                                                                    : QString();
}

// A family 0 meter at address 7 with parameter names, one system and a depth for each archive and
// log. A test changes one depth by inserting a new "depth" object, and QJsonObject::insert
// replaces the whole object, so any archive the new object leaves out is not carried over from
// this one.
QJsonObject Orvek307Meter()
{
    // The hourly depth of 6 here is why the family 0 read-out expects the step "Выполнено 6" in
    // readsLikeTheMeters_data.
    return QJsonObject{
        {"family", 0},
        {"address", 7},
        {"model", 307},
        {"serial", "AB123456"},
        {"clock", "2026-12-08T10:15:00"},
        {"layout", QJsonArray{16, 17, 48, 49, 64, 80, 176, 192, 209}},
        {"names", QJsonObject{{"0x201", "V подачи"},
                              {"0x202", "V обратки"},
                              {"0x301", "Подача"},
                              {"0x302", "Обратка"},
                              {"0x501", "Q ТС1"}}},
        {"systems", QJsonArray{"ТС1"}},
        {"key", 11},
        {"depth", QJsonObject{{"hourly", 6},
                              {"daily", 3},
                              {"monthly", 2},
                              {"integral", 2},
                              {"emergency", 2},
                              {"events", 3},
                              {"protected", 2}}},
    };
}

// A family 1 meter at address 2 without layout, names or systems, and with depths for the hourly,
// daily and monthly archives only; its hourly depth of 5 gives the "Выполнено 5" step expected for
// it.
QJsonObject IlmMeter()
{
    return QJsonObject{
        {"family", 1},
        {"address", 2},
        {"model", 4},
        {"serial", "20190719"},
        {"clock", "2026-12-08T10:00:00"},
        {"key", 5},
        {"depth", QJsonObject{{"hourly", 5}, {"daily", 3}, {"monthly", 2}}},
    };
}

// A family 2 meter at address 3 whose serial number is the model followed by fixed digits: model
// 223 gives "22304518", the serial that scanFindsTheMeters expects in its last row.
QJsonObject Orvek213Meter(int model)
{
    return QJsonObject{
        {"family", 2},
        {"address", 3},
        {"model", model},
        {"serial", QString::number(model) + QStringLiteral("04518")},
        {"clock", "2026-12-08T10:30:00"},
        {"clockRuns", false},
        {"key", 9},
        {"depth", QJsonObject{{"hourly", 5},
                              {"daily", 3},
                              {"monthly", 2},
                              {"integralDaily", 3},
                              {"integralMonthly", 2},
                              {"events", 4}}},
    };
}

// The report of a read-out of one meter against the files the meter must give: the
// meter read, and for every archive and log as many records, from and to the dates its
// file holds, no hole; every file listed with its size.
void CheckReport(const QString& report, const QString& expectedRoot, const QStringList& expectedCsv,
                 const QStringList& expectedFiles)
{
    // The report is split on CRLF with empty parts skipped, so the final line break adds no row; a
    // read-out of one meter must give exactly a header and one data row.
    const QStringList rows =
        DecodeAnsi(ReadBytes(report)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 2);
    const QStringList header = rows[0].split(u';');
    const QStringList cells = rows[1].split(u';');
    // Header and data row must have the same cell count, or the index taken from the header could
    // name another cell in the data row.
    QCOMPARE(cells.size(), header.size());
    // A missing column yields a marker text that no expected value can equal, so QCOMPARE fails
    // and names the heading instead of indexing the cells with -1.
    const auto cell = [&](const QString& heading) {
        const qsizetype at = header.indexOf(heading);
        return at < 0 ? QStringLiteral("<no column %1>").arg(heading) : cells.at(at);
    };
    QCOMPARE(cell(QStringLiteral("Результат")), QStringLiteral("прочитан"));
    // Matching is by file-name suffix, and the loop below keeps the first pair that matches, so
    // "IA0.csv" and "EA0.csv" must stay before "A0.csv", which they also end with.
    const QList<std::pair<QString, QString>> headings = {{"IA0.csv", "Суточный интегр."},
                                                         {"EA0.csv", "Аварийный"},
                                                         {"H0.csv", "Часовой"},
                                                         {"A0.csv", "Суточный"},
                                                         {"I0.csv", "Месячный интегр."},
                                                         {"O0.csv", "Месячный"},
                                                         {"LOGZ.csv", "Защищенный журнал"},
                                                         {"LOG.csv", "Журнал событий"}};
    // Each expected archive or log file is checked against the report's own four columns for its
    // heading.
    for (const QString& csv : expectedCsv) {
        QString heading;
        for (const auto& [suffix, name] : headings) {
            if (heading.isEmpty() && csv.endsWith(suffix))
                heading = name;
        }
        // The configuration file matches no suffix and has no record count in the report.
        if (heading.isEmpty())
            continue; // the configuration
        // The first four lines of each expected file are its header; the rest are records whose
        // first field is the stamp the report must show. A file of four header lines and six
        // records must give "6", with the first and last stamps of those six.
        const QStringList lines = DecodeAnsi(ReadBytes(expectedRoot + u'/' + csv))
                                      .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)
                                      .mid(4);
        QCOMPARE(cell(heading + QStringLiteral(": записей")), QString::number(lines.size()));
        // An archive with no records must leave its first and last cells empty.
        QCOMPARE(cell(heading + QStringLiteral(": первая")),
                 lines.isEmpty() ? QString() : lines.first().section(u';', 0, 0));
        QCOMPARE(cell(heading + QStringLiteral(": последняя")),
                 lines.isEmpty() ? QString() : lines.last().section(u';', 0, 0));
        // Only some archives have a gap column; where it exists the simulator's data has no holes
        // here, so it must read zero.
        if (header.contains(heading + QStringLiteral(": пропусков")))
            QCOMPARE(cell(heading + QStringLiteral(": пропусков")), QStringLiteral("0"));
    }
    // The files cell lists each file as its name followed by " (" and its size; only the name and
    // that opening are checked, so the size itself is not compared.
    const QString files = cell(QStringLiteral("Файлы"));
    for (const QString& file : expectedFiles)
        QVERIFY2(files.contains(file + QStringLiteral(" (")), qPrintable(file));
}

// Two gateways: a ОРВЕК-307 (address 7) and an ИЛЬМ (address 2) behind the first, a
// ОРВЕК-223 (address 3) behind the second; saved configurations for each meter in a
// program folder, and a second folder with the same settings file.
struct BatchRig
{
    // The constructor sets ok only if the folder, both meter files, both gateways and both
    // settings files were all made; a test must check ok before using the rig.
    BatchRig()
    {
        QJsonObject orvek = Orvek307Meter();
        // Only the hourly depth of 40 is given for this meter, which with two holes gives the 38
        // hourly records the batch report expects.
        orvek.insert("depth", QJsonObject{{"hourly", 40}});
        // A clock ten minutes ahead of the computer's, and two hours missing in the
        // hourly archive that ends at it.
        const QDateTime ahead = QDateTime::currentDateTime().addSecs(600);
        orvek.insert("clock", ahead.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
        // hour is the start of the clock's current hour, and the holes fall 6 and 5 hours before
        // it: for a clock at 14:27 they are 08:00 and 09:00, both inside the 40 hours the archive
        // holds.
        const QDateTime hour(ahead.date(), QTime(ahead.time().hour(), 0));
        for (const int back : {6, 5}) {
            holes.append(hour.addSecs(-3600 * back));
            // The holes are passed to the simulator in the clock's own text form, and kept as
            // QDateTime so the report's other form can be built from them later.
            holeTimes.append(holes.last().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
        }
        orvek.insert("hourlyHoles", QJsonArray::fromStringList(holeTimes));
        QJsonObject ilm = IlmMeter();
        // The family 1 meter keeps only a daily depth of 20, the archive its section enables.
        ilm.insert("depth", QJsonObject{{"daily", 20}});
        QJsonObject orvek223 = Orvek213Meter(223);
        orvek223.insert("depth", QJsonObject{{"hourly", 40}});
        const QString first = work.filePath(QStringLiteral("first.json"));
        const QString second = work.filePath(QStringLiteral("second.json"));
        // The steps run left to right and stop at the first failure, so the second gateway starts
        // only after the first did; port 0 lets the system choose the port, which is read back
        // from tcpPort when the sections are built.
        ok = work.isValid() &&
             WriteFile(first,
                       QJsonDocument(QJsonObject{{"meters", QJsonArray{orvek, ilm}}}).toJson()) &&
             WriteFile(second,
                       QJsonDocument(QJsonObject{{"meters", QJsonArray{orvek223}}}).toJson()) &&
             gateways[0].Start({"--meters", first, "--tcp", "127.0.0.1:0"}) &&
             gateways[1].Start({"--meters", second, "--tcp", "127.0.0.1:0"});
        // Each section turns on TCP, names the loopback host, the gateway's port, the family in
        // cbDevice and the meter's address, and sets one archive box to 1.
        const auto section = [](const char* name, int gateway, int family, const char* address,
                                const char* box) {
            return QStringLiteral("[%1]\r\ncbTCP=1\r\nedADDR=127.0.0.1\r\nsePort=%2\r\n"
                                  "cbDevice=%3\r\nedAddress=%4\r\n%5=1\r\n")
                .arg(QString::fromUtf8(name))
                .arg(gateway)
                .arg(family)
                .arg(QString::fromLatin1(address), QString::fromLatin1(box));
        };
        // The [General] part is plain ASCII and only the Cyrillic sections go through EncodeAnsi;
        // a 500 ms wait with a single try keeps the silent address of the fourth section, absent
        // from the second gateway's meters, from slowing the batches.
        ini = "[General]\r\nGlobalTimeOut=500\r\nGlobalTry=1\r\n" +
              EncodeAnsi(section("Котельная", gateways[0].tcpPort, 0, "7", "cbArcHour") +
                         section("Подстанция", gateways[0].tcpPort, 1, "2", "cbArcDay") +
                         section("Школа", gateways[1].tcpPort, 2, "3", "cbArcHour") +
                         section("Пустой адрес", gateways[1].tcpPort, 2, "9", "cbArcHour"));
        // Home and Twin get the same settings, so a batch in Home and single read-outs in Twin can
        // be compared file by file.
        for (const QString& home : {Home(), Twin()}) {
            ok = ok && QDir().mkpath(home) &&
                 WriteFile(home + QStringLiteral("/OrvekData.ini"), ini);
        }
    }

    // Both folders lie inside work and are made by the constructor.
    QString Home() const { return work.filePath(QStringLiteral("home")); }
    QString Twin() const { return work.filePath(QStringLiteral("twin")); }

    QTemporaryDir work;
    SimulatorProcess gateways[2] = {SimulatorProcess(SimulatorPath),
                                    SimulatorProcess(SimulatorPath)};
    // The settings bytes as written to both folders.
    QByteArray ini;
    // The holes in the order they were made, six hours back first, which is the order of the
    // report's comma-separated list.
    QList<QDateTime> holes;
    QStringList holeTimes;
    // Stays false unless every step of the constructor succeeds.
    bool ok = false;
};

// The log lines of one configuration in a batch's day log, without its name, and the
// times of its first and last stamped line.
struct BatchLog
{
    // Each line keeps its text after the "[name] " prefix; first and last stay invalid until a
    // stamped line of that configuration has been seen.
    QStringList lines;
    QTime first;
    QTime last;
};

} // namespace

// Each private slot is one test case; each slot ending in _data fills the rows of the test of the
// same name, which reads them with QFETCH.
class TestCliRead : public QObject
{
    Q_OBJECT

private slots:
    void readsLikeTheMeters_data();
    void readsLikeTheMeters();
    void savedConfiguration();
    void mixedBusReadAsItsFamilies();
    void regionalSettingsOfTheProgram();
    void failuresExitOne_data();
    void failuresExitOne();
    void lineFailureContext_data();
    void lineFailureContext();
    void savedPortOutOfRange_data();
    void savedPortOutOfRange();
    void badUsage_data();
    void badUsage();
    void usage_data();
    void usage();
    void helpInTheUsersLanguage_data();
    void helpInTheUsersLanguage();
    void interruptAborts();
    void twoReadoutsOneFolder();
    void batchReadsLinesSideBySide();
    void batchFailures();
    void batchInterrupted();
    void scanFindsTheMeters();
    void unusableProgramFolder_data();
    void unusableProgramFolder();
};

void TestCliRead::readsLikeTheMeters_data()
{
    // Each row gives the meter, the line it is read over, the family's own log steps and, for TCP,
    // whether the frames are Modbus TCP.
    QTest::addColumn<QJsonObject>("meter");
    QTest::addColumn<bool>("overTcp");
    QTest::addColumn<QStringList>("logSteps");
    QTest::addColumn<bool>("modbusTcp"); // through a gateway that takes MBAP frames

    // The steps a family 0 read-out logs after the steps common to all families, in the order the
    // log must hold them.
    const QStringList steps307 = {
        "Создание файла конфигурации",     "Почасовой архив создание файла",
        "Чтение почасового архива",        "Выполнено 6",
        "Посуточный архив создание файла", "Аварийный посуточнный архив создание файла",
        "Создание файла журнала событий",  "Создание файла защищенного журнала",
    };
    const QStringList stepsIlm = {"Создание файла конфигурации", "Чтение почасового архива",
                                  "Выполнено 5", "Чтение помесячного архива"};
    const QStringList steps223 = {"Создание файла конфигурации", "Чтение посуточного архива",
                                  "Чтение интегрального посуточного архива",
                                  "Создание файла журнала событий"};
    QTest::newRow("ОРВЕК-307 over TCP") << Orvek307Meter() << true << steps307 << false;
    QTest::newRow("ОРВЕК-307 over a serial line") << Orvek307Meter() << false << steps307 << false;
    QTest::newRow("ИЛЬМ over a serial line") << IlmMeter() << false << stepsIlm << false;
    QTest::newRow("ОРВЕК-223 over TCP") << Orvek213Meter(223) << true << steps223 << false;
    // The model 213 row expects only the hourly archive's steps, a shorter list than model 223
    // over TCP.
    QTest::newRow("ОРВЕК-213 over a serial line")
        << Orvek213Meter(213) << false
        << QStringList{"Создание файла конфигурации", "Чтение почасового архива", "Выполнено 5"}
        << false;
    // The Modbus TCP rows reuse the TCP step lists, so the meter's side of a read-out must log the
    // same whichever framing the gateway uses.
    QTest::newRow("ОРВЕК-307 over Modbus TCP") << Orvek307Meter() << true << steps307 << true;
    QTest::newRow("ИЛЬМ over Modbus TCP") << IlmMeter() << true << stepsIlm << true;
    QTest::newRow("ОРВЕК-223 over Modbus TCP") << Orvek213Meter(223) << true << steps223 << true;
}

void TestCliRead::readsLikeTheMeters()
{
    QFETCH(QJsonObject, meter);
    QFETCH(bool, overTcp);
    QFETCH(QStringList, logSteps);
    QFETCH(bool, modbusTcp);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString meters = MeterFile(work, QJsonArray{meter});
    QVERIFY(!meters.isEmpty());
    const QString home = work.filePath(QStringLiteral("home"));
    // The address and family come from the meter's JSON, so each row's command line names the
    // meter that row serves.
    const QString address = QString::number(meter.value("address").toInt());
    const QString family = QString::number(meter.value("family").toInt());

    SimulatorProcess simulator(SimulatorPath);
    // The simulator listens on a system-chosen TCP port, either plain or taking Modbus TCP frames,
    // or on a pseudo-terminal at the given path, which the program later opens as its serial port.
    QVERIFY(simulator.Start({"--meters", meters,
                             overTcp ? (modbusTcp ? "--modbus-tcp" : "--tcp") : "--pty",
                             overTcp ? "127.0.0.1:0" : work.filePath(QStringLiteral("ttyMeter"))}));
    // The start day is fixed so that the simulator's expected files below cover the same records
    // as the read-out.
    QStringList args = {"read",
                        "--home",
                        home,
                        "--family",
                        family,
                        "--addresses",
                        address,
                        "--from",
                        "2026-12-01",
                        "--archives",
                        "hour,day,month,integral,emergency",
                        "--logs",
                        "event,protected"};
    // Over TCP the report goes to standard output as well, and the log to standard error.
    if (overTcp)
        args << (modbusTcp ? "--modbus-tcp" : "--tcp")
             << QStringLiteral("127.0.0.1:%1").arg(simulator.tcpPort) << "--report"
             << "-";
    else
        args << "--port" << work.filePath(QStringLiteral("ttyMeter"));
    // The same argument lists as a user would type, run as a separate process.
    const RunResult run = RunProgram(Program, args);
    // Over TCP the log goes to standard error, so its address line must be there; over the serial
    // line nothing at all may reach standard error.
    if (overTcp)
        QVERIFY2(run.err.contains(QStringLiteral("Адреса приборов: \"")), qPrintable(run.err));
    else
        QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);

    // The files are dated by the day they were made: the expected ones get that day.
    const QStringList days =
        QDir(home + QStringLiteral("/Data")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(days.size(), 1);
    const QString expectedRoot = work.filePath(QStringLiteral("expected"));
    // In --expect mode the simulator writes, below expectedRoot, the files a read-out of its
    // meters must give.
    const RunResult expect =
        RunProgram(SimulatorPath, {"--meters", meters, "--expect", expectedRoot, "--from",
                                   "2026-12-01", "--today", days.first()});
    QVERIFY2(expect.exitCode == 0, qPrintable(expect.err));

    const QStringList expectedCsv = FilesBelow(expectedRoot);
    QVERIFY(!expectedCsv.isEmpty());
    // Every archive file has a .dat copy beside it; the configuration and the two logs have none.
    QStringList expectedFiles = expectedCsv;
    for (const QString& csv : expectedCsv) {
        if (!csv.endsWith(QLatin1String("CFG.csv")) && !csv.endsWith(QLatin1String("LOG.csv")) &&
            !csv.endsWith(QLatin1String("LOGZ.csv")))
            expectedFiles.append(csv.chopped(3) + QStringLiteral("dat"));
    }
    expectedFiles.sort();
    // The file list left in home must be exactly the expected one, so the history database and the
    // day log are taken out first; with no log file value(0) is empty and nothing more is removed.
    QStringList written = FilesBelow(home);
    written.removeAll(QStringLiteral("OrvekData.db")); // the history, which has tests of its own
    written.removeAll(QStringLiteral("Protocols/") +
                      QDir(home + QStringLiteral("/Protocols")).entryList(QDir::Files).value(0));
    // A report is named by its day folder and six digits below Reports.
    const QStringList reports = written.filter(
        QRegularExpression(QStringLiteral("^Reports/\\d{4}-\\d\\d-\\d\\d/\\d{6}\\.csv$")));
    QCOMPARE(reports.size(), 1);
    // With --report - the whole report also goes to standard output, decoded the same way the
    // run's output is.
    if (overTcp)
        QCOMPARE(run.out, QString::fromLocal8Bit(ReadBytes(home + u'/' + reports.first())));
    written.removeAll(reports.first());
    // With the report taken out, what is left must match the expected list exactly: no missing and
    // no extra file.
    QCOMPARE(written, expectedFiles);
    CheckReport(home + u'/' + reports.first(), expectedRoot, expectedCsv, expectedFiles);
    // The byte comparisons below would only repeat failures about files already missing.
    if (QTest::currentTestFailed())
        return;
    for (const QString& csv : expectedCsv) {
        const QByteArray expected = ReadBytes(expectedRoot + u'/' + csv);
        const QByteArray actual = ReadBytes(home + u'/' + csv);
        // On a mismatch the decoded lines are compared first for a readable difference; if they
        // agree and only the bytes differ, such as in an encoding or a line break, QFAIL still
        // ends the test.
        if (actual != expected) {
            QCOMPARE(DecodeAnsi(actual).split(QStringLiteral("\r\n")),
                     DecodeAnsi(expected).split(QStringLiteral("\r\n")));
            QFAIL(qPrintable(csv + QStringLiteral(" differs in its bytes")));
        }
    }

    // Every copy is n + 4 bytes and gives its file back through the program's converter,
    // which writes all n + 4 bytes: the text, then four blanks where the key was.
    for (const QString& file : expectedFiles) {
        if (!file.endsWith(QLatin1String(".dat")))
            continue;
        const QByteArray csv = ReadBytes(home + u'/' + file.chopped(3) + QStringLiteral("csv"));
        const QString copy = work.filePath(QStringLiteral("copy.dat"));
        // QFile::copy does not overwrite, so an earlier copy is removed first.
        QFile::remove(copy);
        QVERIFY(QFile::copy(home + u'/' + file, copy));
        // A .dat file of a 1000-byte csv must be 1004 bytes.
        QCOMPARE(QFileInfo(copy).size(), csv.size() + 4);
        const RunResult back = RunProgram(Program, {"dat2csv", copy});
        QVERIFY2(back.exitCode == 0, qPrintable(back.err));
        // dat2csv writes its output beside the copy as copy_1.csv, and that must be the csv
        // followed by four blanks.
        QCOMPARE(ReadBytes(work.filePath(QStringLiteral("copy_1.csv"))), csv + "    ");
    }

    // The exchange log holds the read-out's steps in order; the memo-only marks reach
    // standard output but not the file, and standard output carries the file's lines.
    const QStringList log = DayLogLines(home);
    // The log opens with a 39-character separator and names the addresses, the line with its port,
    // and then each meter's common steps.
    QStringList expectedLog = {
        QString(39, u'='),
        QStringLiteral("Адреса приборов: \"") + address + u'"',
        overTcp ? QStringLiteral("Порт %1 по IP адресу 127.0.0.1").arg(simulator.tcpPort) +
                      (modbusTcp ? QStringLiteral(" (Modbus TCP)") : QString())
                : QStringLiteral("Порт ") + work.filePath(QStringLiteral("ttyMeter")) +
                      QStringLiteral(" скорость 19200"),
        QStringLiteral("******* прибор по адресу ") + address,
        QStringLiteral("Определение типа прибора"),
        QStringLiteral("Чтение даты и времени"),
        QStringLiteral("Чтение заводского номера"),
        QStringLiteral("Зав. № = ") + meter.value("serial").toString(),
        QStringLiteral("Чтение конфигурации архивов"),
        QStringLiteral("Выполнено"),
        QStringLiteral("Чтение имен параметров"),
    };
    // The family's own steps follow the common ones.
    expectedLog += logSteps;
    // Only a serial port logs its closing.
    if (!overTcp)
        expectedLog += QStringLiteral("закрытие порта");
    QString missing;
    // InOrder checks that the expected lines appear in this order with other lines allowed between
    // them, and sets missing to name the line it could not find.
    QVERIFY2(InOrder(log, expectedLog, missing), qPrintable(missing));
    // The day log starts with an empty line.
    QCOMPARE(log.first(), QString());
    // The memo-only "---" marks never reach the file.
    QVERIFY(!log.contains(QStringLiteral("---")));
    // The port is closed exactly once over a serial line and never over TCP.
    QCOMPARE(log.count(QStringLiteral("закрытие порта")), overTcp ? 0 : 1);

    // The log on standard error when the report has standard output.
    const QStringList out = (overTcp ? run.err : run.out).split(u'\n');
    QVERIFY(out.contains(QStringLiteral("---")));
    // The stamped lines of the protocol file with empty lines removed; each must appear on the
    // stream in the same order.
    QStringList stamped =
        DecodeAnsi(
            ReadBytes(home + QStringLiteral("/Protocols/") +
                      QDir(home + QStringLiteral("/Protocols")).entryList(QDir::Files).value(0)))
            .split(QStringLiteral("\r\n"));
    stamped.removeAll(QString());
    QVERIFY2(InOrder(out, stamped, missing), qPrintable(missing));
}

void TestCliRead::savedConfiguration()
{
    // [General] shortens the waits; the saved configuration names a silent address and
    // the TCP line, its gateway by name; the options override its addresses and boxes.
    QTemporaryDir work;
    // Address 9 in the saved section does not exist in the meter file, so a read-out of the saved
    // address alone would find nothing.
    QVERIFY(work.isValid());
    const QString meters = MeterFile(work, QJsonArray{Orvek307Meter()});
    QVERIFY(!meters.isEmpty());
    SimulatorProcess simulator(SimulatorPath);
    QVERIFY(simulator.Start({"--meters", meters, "--tcp", "127.0.0.1:0"}));
    const QString home = work.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    // The section's name has a Cyrillic word and a sign, its host is localhost rather than an IP
    // address, and it enables the hourly and daily archives and the event log.
    const QString ini = QStringLiteral("[General]\r\nGlobalTimeOut=300\r\nGlobalTry=1\r\n"
                                       "\r\n[Котельная №2]\r\ncbTCP=1\r\ncbDevice=0\r\n"
                                       "edADDR=localhost\r\nsePort=%1\r\nedAddress=9\r\n"
                                       "cbArcHour=1\r\ncbArcDay=1\r\ncbLog=1\r\n")
                            .arg(simulator.tcpPort);
    QVERIFY(WriteFile(home + QStringLiteral("/OrvekData.ini"), EncodeAnsi(ini)));

    // A speed alone leaves the configuration on its gateway. Values after "=" too; the
    // last of a repeated option counts.
    const RunResult run = RunProgram(
        Program, {"read", "--home", home, "--config=котельная №2", "--addresses=9", "--addresses",
                  "7", "--archives=hour", "--from", "2026-12-08", "--speed=9600"});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    const QStringList files = FilesBelow(home + QStringLiteral("/Data"));
    // The saved event log is still read, since --logs was not given and does not override it.
    QCOMPARE(files.size(), 4); // CFG, H0 and its copy, LOG; no daily archive
    QVERIFY(files.filter(QRegularExpression(QStringLiteral("/\\d{4}H0\\.dat$"))).size() == 1);
    QVERIFY(files.filter(QRegularExpression(QStringLiteral("/\\d{4}LOG\\.csv$"))).size() == 1);
    // No file of the daily archive may exist.
    QVERIFY(files.filter(QRegularExpression(QStringLiteral("A0\\."))).isEmpty());
    // The program leaves its settings file alone.
    QCOMPARE(DecodeAnsi(ReadBytes(home + QStringLiteral("/OrvekData.ini"))), ini);

    // A report that cannot be put in its folder is told of; the meters were read all
    // the same.
    QVERIFY(QDir(home + QStringLiteral("/Reports")).removeRecursively());
    QVERIFY(WriteFile(home + QStringLiteral("/Reports"), "in the way"));
    // --home= before the command works as well as after it; with no archives and no logs the meter
    // is still identified.
    const RunResult lost =
        RunProgram(Program, {"--home=" + home, "read", "--config", "котельная №2", "--addresses",
                             "7", "--archives", "none", "--logs", "none", "--from", "2026-12-08"});
    // A lost report leaves the exit code at 0 and is told of on standard error.
    QCOMPARE(lost.exitCode, 0);
    QVERIFY2(lost.err.contains(QStringLiteral("report could not be written")),
             qPrintable(lost.err));
}

// One bus with a meter of each family, one that fits none and a silent address: with
// --family auto each meter's files are those a read-out of its own family writes.
void TestCliRead::mixedBusReadAsItsFamilies()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // The three meters that must be read, each of a different family.
    const QJsonArray good = {IlmMeter(), Orvek213Meter(223), Orvek307Meter()};
    // A family 0 meter at address 5 with a model no family accepts.
    QJsonObject unknown = Orvek307Meter();
    unknown.insert("address", 5);
    unknown.insert("model", 305);
    unknown.insert("serial", "55555555");
    QJsonArray all = good;
    all.append(unknown);
    const QString meters = MeterFile(work, all);
    QVERIFY(!meters.isEmpty());
    // The expected files are made from the good meters alone, since the unknown meter must give no
    // files.
    const QString goodMeters = MeterFile(work, good, QStringLiteral("good.json"));
    QVERIFY(!goodMeters.isEmpty());
    SimulatorProcess simulator(SimulatorPath);
    QVERIFY(simulator.Start({"--meters", meters, "--tcp", "127.0.0.1:0"}));
    const QString home = work.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    // Only [General]: the line and addresses come from the options.
    QVERIFY(WriteFile(home + QStringLiteral("/OrvekData.ini"),
                      "[General]\r\nGlobalTimeOut=1000\r\nGlobalTry=1\r\n"));

    // Addresses may be a space-separated list; 5 answers with an unknown model and 9 does not
    // answer at all.
    const RunResult run =
        RunProgram(Program, {"read", "--home", home, "--family", "auto", "--tcp",
                             QStringLiteral("127.0.0.1:%1").arg(simulator.tcpPort), "--addresses",
                             "2 3 5 7 9", "--from", "2026-12-01", "--archives",
                             "hour,day,month,integral,emergency", "--logs", "event,protected"});
    // Both failures are told on standard error in address order, and the exit code is 1 while the
    // other three meters are still read.
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, QStringLiteral("Неизвестный тип прибора: ID = 305 (адрес 5)\n"
                                     "Нет ответа (адрес 9)\n"));
    QString missing;
    // With --family auto each address first asks for the family and logs the one found before
    // reading.
    QVERIFY2(
        InOrder(DayLogLines(home),
                {QStringLiteral("******* прибор по адресу 2"),
                 QStringLiteral("Определение семейства прибора"), QStringLiteral("Семейство: ИЛЬМ"),
                 QStringLiteral("******* прибор по адресу 3"),
                 QStringLiteral("Семейство: ОРВЕК-213/223"),
                 QStringLiteral("******* прибор по адресу 7"),
                 QStringLiteral("Семейство: ОРВЕК-306/307/308")},
                missing),
        qPrintable(missing));

    const QStringList days =
        QDir(home + QStringLiteral("/Data")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(days.size(), 1);
    const QString expectedRoot = work.filePath(QStringLiteral("expected"));
    const RunResult expect =
        RunProgram(SimulatorPath, {"--meters", goodMeters, "--expect", expectedRoot, "--from",
                                   "2026-12-01", "--today", days.first()});
    QVERIFY2(expect.exitCode == 0, qPrintable(expect.err));
    const QStringList expectedCsv = FilesBelow(expectedRoot);
    // One configuration file for each of the three good meters.
    QVERIFY(expectedCsv.filter(QStringLiteral("CFG.csv")).size() == 3);
    // Paths below Data are relative to it, while the expected list also holds the "Data/" part, so
    // it is put back before the lists are compared.
    QStringList writtenCsv = FilesBelow(home + QStringLiteral("/Data"))
                                 .filter(QRegularExpression(QStringLiteral("\\.csv$")));
    for (QString& csv : writtenCsv)
        csv.prepend(QStringLiteral("Data/"));
    QCOMPARE(writtenCsv, expectedCsv);
    for (const QString& csv : expectedCsv)
        QVERIFY2(ReadBytes(home + u'/' + csv) == ReadBytes(expectedRoot + u'/' + csv),
                 qPrintable(csv));
}

void TestCliRead::regionalSettingsOfTheProgram()
{
    // A run started with the C locale, as cron starts it, writes the files of the
    // engineer's Russian settings when [General] Locale names them.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString meters = MeterFile(work, QJsonArray{Orvek307Meter()});
    QVERIFY(!meters.isEmpty());
    SimulatorProcess simulator(SimulatorPath);
    QVERIFY(simulator.Start({"--meters", meters, "--tcp", "127.0.0.1:0"}));
    const QString home = work.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    // Locale in [General] names the settings the files are written with.
    QVERIFY(WriteFile(home + QStringLiteral("/OrvekData.ini"), "[General]\r\nLocale=ru_RU\r\n"));
    // A fresh environment holds only these two variables, so nothing else from the test's
    // environment reaches the run.
    QProcessEnvironment cron;
    cron.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    cron.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    const RunResult run =
        RunProgram(Program,
                   {"read", "--home", home, "--family", "0", "--addresses", "7", "--tcp",
                    QStringLiteral("127.0.0.1:%1").arg(simulator.tcpPort), "--archives", "hour",
                    "--logs", "none", "--from", "2026-12-01"},
                   60000, cron);
    QCOMPARE(run.exitCode, 0);
    const QStringList days =
        QDir(home + QStringLiteral("/Data")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(days.size(), 1);

    // The simulator's files of the same meter under the Russian settings and under C.
    const auto expectIn = [&](const QString& locale) {
        const QString root = work.filePath(QStringLiteral("expected-") + locale);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), locale);
        const RunResult expect = RunProgram(
            SimulatorPath,
            {"--meters", meters, "--expect", root, "--from", "2026-12-01", "--today", days.first()},
            60000, environment);
        return expect.exitCode == 0 ? root : QString();
    };
    const QString russian = expectIn(QStringLiteral("ru_RU.UTF-8"));
    const QString plain = expectIn(QStringLiteral("C"));
    QVERIFY(!russian.isEmpty() && !plain.isEmpty());
    const QStringList hourly = FilesBelow(russian).filter(QRegularExpression("H0\\.csv$"));
    QCOMPARE(hourly.size(), 1);
    const QByteArray written = ReadBytes(home + u'/' + hourly.first());
    // The program's hourly file holds a comma and equals the Russian set byte for byte, while the
    // C set differs, so the format came from [General] and not from the process's locale.
    QVERIFY(written.contains(','));
    QVERIFY(ReadBytes(plain + u'/' + hourly.first()) != written);
    QCOMPARE(written, ReadBytes(russian + u'/' + hourly.first()));
}

void TestCliRead::failuresExitOne_data()
{
    QTest::addColumn<QJsonObject>("meter");
    QTest::addColumn<QString>("addresses");
    QTest::addColumn<QString>("expectedErr");

    // A silent address must give the same line twice on standard error.
    QTest::newRow("silent address")
        << Orvek307Meter() << "9" << QStringLiteral("Нет ответа (адрес 9)\nНет ответа (адрес 9)\n");
    QJsonObject unknown = Orvek307Meter();
    unknown.insert("model", 305);
    QTest::newRow("unknown model")
        << unknown << "7" << QStringLiteral("Неизвестный тип прибора: ID = 305 (адрес 7)\n");
    // A serial number with parent-folder steps, which must not lead to a folder outside the
    // program folder; the marker text selects the check of files written.
    QJsonObject escaping = Orvek307Meter();
    escaping.insert("serial", "../../xx");
    QTest::newRow("serial number with a path")
        << escaping << "7" << QStringLiteral("<folder refused>");
    // A reply lost on the way, and the meter refuses the start date that would find the
    // place again: the archive ends with that failure instead of a silent gap.
    QJsonObject refusesStart = Orvek307Meter();
    // The meter corrupts replies periodically and limits the start dates it accepts; the expected
    // outcome is the meter's error 4 on standard error.
    refusesStart.insert("faults", QJsonObject{{"corruptNextEvery", 2}, {"startDateLimit", 1}});
    QTest::newRow("position not recovered")
        << refusesStart << "7" << QStringLiteral("Ответ - ошибка 4 (адрес 7)\n");
}

void TestCliRead::failuresExitOne()
{
    QFETCH(QJsonObject, meter);
    QFETCH(QString, addresses);
    QFETCH(QString, expectedErr);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString meters = MeterFile(work, QJsonArray{meter});
    QVERIFY(!meters.isEmpty());
    SimulatorProcess simulator(SimulatorPath);
    QVERIFY(simulator.Start({"--meters", meters, "--tcp", "127.0.0.1:0"}));
    // Inside a folder of its own, so that anything written beside it would be seen.
    const QString home = work.filePath(QStringLiteral("outer/inner/home"));
    QVERIFY(QDir().mkpath(home));
    // Long enough for a stand-in built with the sanitizers on a busy machine (at 200 ms
    // a meter that answers was once taken for a silent one).
    QVERIFY(WriteFile(home + QStringLiteral("/OrvekData.ini"),
                      "[General]\r\nGlobalTimeOut=1000\r\nGlobalTry=1\r\n"));

    // Only the hourly archive, over the simulator's TCP port, for the row's addresses.
    const RunResult run =
        RunProgram(Program, {"read", "--home", home, "--tcp",
                             QStringLiteral("127.0.0.1:%1").arg(simulator.tcpPort), "--addresses",
                             addresses, "--archives", "hour", "--from", "2026-12-08"});
    QCOMPARE(run.exitCode, 1);
    // For the marker row standard error must mention the folder creation, and below work only the
    // day log and one report may be new: after taking out the meter file, the settings and the
    // database, exactly two files remain.
    if (expectedErr == QLatin1String("<folder refused>")) {
        QVERIFY2(run.err.contains(QStringLiteral("создания папки")), qPrintable(run.err));
        QStringList outside = FilesBelow(work.path());
        outside.removeAll(QStringLiteral("meters.json"));
        outside.removeAll(QStringLiteral("outer/inner/home/OrvekData.ini"));
        outside.removeAll(QStringLiteral("outer/inner/home/OrvekData.db"));
        QCOMPARE(outside.filter(QRegularExpression(QStringLiteral("^outer/inner/home/Protocols/")))
                     .size(),
                 1);
        // Nothing but the exchange log and the report of the read-out.
        QCOMPARE(
            outside.filter(QRegularExpression(QStringLiteral("^outer/inner/home/Reports/"))).size(),
            1);
        QCOMPARE(outside.size(), 2);
    } else {
        QCOMPARE(run.err, expectedErr);
    }
}

void TestCliRead::lineFailureContext_data()
{
    QTest::addColumn<bool>("overTcp");
    QTest::newRow("gateway refuses") << true;
    QTest::newRow("no such port") << false;
}

// A line that does not open is named on standard error with the system's reason after
// the message the exchange log keeps as it is.
void TestCliRead::lineFailureContext()
{
    QFETCH(bool, overTcp);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QString line;
    QStringList args = {"read", "--home", home.path(), "--addresses", "3", "--from", "2026-12-08"};
    QString context;
    QString message;
    if (overTcp) {
        // A port that was just being listened on and is then closed gives a line that refuses the
        // connection.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        line = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        args << "--tcp" << line;
        message = QStringLiteral("Ошибка IP соединения");
        // The system's reason is taken from strerror and decoded as the program's output is, so
        // the test follows the system's wording.
        context = line + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(ECONNREFUSED));
    } else {
        // A path in an empty temporary folder, so opening it fails with ENOENT.
        line = home.filePath(QStringLiteral("ttyNone"));
        args << "--port" << line;
        message = QStringLiteral("Порт не открыт");
        context = line + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(ENOENT));
    }
    const RunResult run = RunProgram(Program, args);
    QCOMPARE(run.exitCode, 1);
    // Standard error holds the message, then in parentheses the line and the reason, and nothing
    // else.
    QCOMPARE(run.err, message + QStringLiteral(" (") + context + QStringLiteral(")\n"));
    // The day log keeps the message without the line or the reason.
    QVERIFY(DayLogLines(home.path()).contains(message));
}

void TestCliRead::savedPortOutOfRange_data()
{
    // Up to 0 as it stands; above, added to the port of a listener on 127.0.0.1.
    QTest::addColumn<int>("port");
    // The first and the last day a meter can be asked for: both are no bad usage.
    QTest::addColumn<QString>("from");

    // Port 0 is written as it is.
    QTest::newRow("port 0") << 0 << "2000-01-01";
    // The listener's port plus 65536 would, cut to 16 bits, be the listener's own port, so a wrap
    // would show as a connection to it.
    QTest::newRow("the listener's port + 65536") << 65536 << "2254-12-31";
}

// A saved configuration's port the gateway cannot have ends the read-out with the code
// of a bad parameter before anything is opened: it never wraps onto another port.
void TestCliRead::savedPortOutOfRange()
{
    QFETCH(int, port);
    QFETCH(QString, from);
    // The listener stays open for the whole test, so a connection that wrapped onto its port would
    // be waiting.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    if (port > 0)
        port += listener.serverPort();

    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The section has no [General] and gives address 7 and the hourly archive; the port is
    // whichever this row makes.
    QVERIFY(WriteFile(home.filePath(QStringLiteral("OrvekData.ini")),
                      EncodeAnsi(QStringLiteral("[Узел]\r\ncbTCP=1\r\nedADDR=127.0.0.1\r\n"
                                                "sePort=%1\r\nedAddress=7\r\ncbArcHour=1\r\n")
                                     .arg(port))));
    // The start days are the first and the last that badUsage accepts, so the date is not the
    // cause of the failure.
    const RunResult run =
        RunProgram(Program, {"read", "--home", home.path(), "--config", "Узел", "--from", from});
    // The code is 1, not the 2 of bad usage: the options were valid and the port came from the
    // file.
    QCOMPARE(run.err, QStringLiteral("Неверный параметр\n"));
    QCOMPARE(run.exitCode, 1);
    QString missing;
    // The log names the port as the file gives it, out of range, before the error.
    QVERIFY2(InOrder(DayLogLines(home.path()),
                     {QStringLiteral("Порт %1 по IP адресу 127.0.0.1").arg(port),
                      QStringLiteral("Неверный параметр")},
                     missing),
             qPrintable(missing));
    // waitForNewConnection(0) only looks at connections already waiting, so a wrapped port would
    // have left one.
    QVERIFY(!listener.waitForNewConnection(0));
    // No Data folder is made before the failure.
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("Data"))));
}

void TestCliRead::badUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    // Anything unknown, with two dashes, one dash, a value on a switch, or a bare word, is
    // reported as given.
    QTest::newRow("unknown option") << QStringList{"--colour"} << "unknown argument: --colour";
    QTest::newRow("one dash, one word") << QStringList{"-colour"} << "unknown argument: -colour";
    QTest::newRow("switch with a value") << QStringList{"--mbus=1"} << "unknown argument: --mbus=1";
    QTest::newRow("stray word") << QStringList{"7"} << "unknown argument: 7";
    // A value after "=" is checked just as a separate one, and the message lists the accepted
    // families.
    QTest::newRow("value after =") << QStringList{"--family=4"} << "--family is 0, 1, 2 or auto";
    // A repeated option whose first value is bad fails, even though its last value, the one that
    // counts, is valid.
    QTest::newRow("repeated, the first bad")
        << QStringList{"--send-pause", "-1", "--send-pause", "5"} << "--send-pause";
    QTest::newRow("family out of range") << QStringList{"--family", "automatic"} << "--family";
    QTest::newRow("negative pause") << QStringList{"--send-pause", "-1"} << "--send-pause";
    QTest::newRow("pause not a number") << QStringList{"--reply-pause", "fast"} << "--reply-pause";
    QTest::newRow("date") << QStringList{"--from", "2026-13-01"} << "--from";
    // The years 2000 and 2254 bound the start dates, and the message names the bound.
    QTest::newRow("year before the meters'") << QStringList{"--from", "1999-12-31"} << "2000";
    QTest::newRow("year after the meters'") << QStringList{"--from", "2255-01-01"} << "2254";
    QTest::newRow("tcp without port") << QStringList{"--tcp", "127.0.0.1"} << "--tcp";
    // A host with a space, or an IPv6 form with several colons, is no host name.
    QTest::newRow("tcp host no name") << QStringList{"--tcp", "gate way:4001"} << "host name";
    QTest::newRow("tcp IPv6") << QStringList{"--tcp", "::1:4001"} << "host name";
    QTest::newRow("modbus tcp without port")
        << QStringList{"--modbus-tcp", "127.0.0.1"} << "--modbus-tcp needs";
    QTest::newRow("tcp and modbus tcp")
        << QStringList{"--tcp", "127.0.0.1:4001", "--modbus-tcp", "127.0.0.1:502"} << "exclude";
    // Port 0 and a port beyond 16 bits get the same message of the valid range.
    QTest::newRow("tcp port 0") << QStringList{"--tcp", "127.0.0.1:0"} << "port from 1 to 65535";
    QTest::newRow("tcp port beyond 16 bits")
        << QStringList{"--tcp", "127.0.0.1:70000"} << "port from 1 to 65535";
    QTest::newRow("speed") << QStringList{"--speed", "fast"} << "--speed";
    // The address list is checked for its bound of 250 and reports the failed list by its option.
    QTest::newRow("address list") << QStringList{"--addresses", "7 300"}
                                  << "--addresses: Адрес не может быть больше 250";
    QTest::newRow("tcp and serial")
        << QStringList{"--tcp", "127.0.0.1:4001", "--port", "ttyS0"} << "exclude";
    QTest::newRow("archive name") << QStringList{"--archives", "hour,weekly"} << "weekly";
    QTest::newRow("log name") << QStringList{"--logs", "all"} << "all";
    QTest::newRow("missing value") << QStringList{"--addresses"} << "needs a value";
    // An unknown configuration name is quoted back, and General is no configuration, in whatever
    // letter case.
    QTest::newRow("unknown configuration") << QStringList{"--config", "Нет такой"} << "Нет такой";
    QTest::newRow("General is no configuration") << QStringList{"--config", "general"} << "general";
}

void TestCliRead::badUsage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // ShowLog=1 and a configuration section are there so that a bad usage cannot be blamed on an
    // empty settings file.
    QVERIFY(WriteFile(home.filePath(QStringLiteral("OrvekData.ini")),
                      "[General]\r\nShowLog=1\r\n[Tst]\r\ncbTCP=1\r\n"));
    // Bad usage exits with 2, prints only on standard error, and makes no Protocols folder, so
    // nothing was logged.
    const RunResult run = RunProgram(Program, QStringList{"read", "--home", home.path()} + args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QVERIFY(!QDir(home.filePath(QStringLiteral("Protocols"))).exists());
}

void TestCliRead::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    // What the run prints: the same as another's, its start, a part of its errors.
    QTest::addColumn<QStringList>("sameAs");
    QTest::addColumn<QString>("outStart");
    // A bad usage's message, a line break and the command its help is pointed to.
    QTest::addColumn<QString>("errPart");

    QTest::newRow("help read") << QStringList{"help", "read"} << 0 << QStringList{"read", "--help"}
                               << "Usage:\n  orvekdata read ["
                               << "";
    QTest::newRow("help batch") << QStringList{"help", "batch"} << 0 << QStringList{"batch", "-h"}
                                << "Usage:\n  orvekdata batch ["
                                << "";
    QTest::newRow("help scan") << QStringList{"help", "scan"} << 0 << QStringList{"scan", "--help"}
                               << "Usage:\n  orvekdata scan ["
                               << "";
    // No window: the help is all it does.
    QTest::newRow("help view") << QStringList{"help", "view"} << 0 << QStringList{"view", "--help"}
                               << "Usage:\n  orvekdata view FILE.dat"
                               << "";
    QTest::newRow("help alone") << QStringList{"help"} << 0 << QStringList{"--help"}
                                << "Usage:\n  orvekdata [--home DIR]"
                                << "";
    QTest::newRow("help help") << QStringList{"help", "help"} << 0 << QStringList{"help", "--help"}
                               << "Usage:\n  orvekdata help [COMMAND]"
                               << "";
    QTest::newRow("-V") << QStringList{"-V"} << 0 << QStringList{"--version"} << "Версия: "
                        << "";
    // A bad usage: the problem, and where to read on ("" after "help": the program's own).
    QTest::newRow("help on no command") << QStringList{"help", "nosuch"} << 2 << QStringList() << ""
                                        << "unknown command: nosuch\n";
    // Each bad usage names the command after the line break, and the hint points to that command's
    // help.
    QTest::newRow("unknown batch option")
        << QStringList{"batch", "--colour", "--all"} << 2 << QStringList() << ""
        << "unknown batch option: --colour\nbatch";
    QTest::newRow("unknown scan option")
        << QStringList{"scan", "--colour"} << 2 << QStringList() << ""
        << "unknown argument: --colour\nscan";
    QTest::newRow("unknown view option")
        << QStringList{"view", "--colour", "a.dat"} << 2 << QStringList() << ""
        << "unknown argument: --colour\nview";
    QTest::newRow("dat2csv, two files")
        << QStringList{"dat2csv", "a.dat", "b.dat"} << 2 << QStringList() << ""
        << "unknown argument: b.dat\ndat2csv";
    QTest::newRow("statement without a period")
        << QStringList{"statement", "1", "--csv", "-"} << 2 << QStringList() << ""
        << "statement needs the period: --month, or --from and --to\nstatement";
}

void TestCliRead::usage()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, sameAs);
    QFETCH(QString, outStart);
    QFETCH(QString, errPart);
    // A window would need a display; a run that tried to open one fails here.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // exitCode is set only for a normal finish within 30 seconds, and is otherwise left as
    // RunResult starts it, which the QCOMPARE on the exit code then meets.
    const auto run = [&](const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(Program, arguments);
        RunResult result;
        if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit)
            result.exitCode = process.exitCode();
        result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    };
    const RunResult result = run(args);
    QCOMPARE(result.exitCode, exitCode);
    if (errPart.isEmpty()) {
        QVERIFY2(result.out.startsWith(outStart), qPrintable(result.out));
        QCOMPARE(result.err, QString());
    } else {
        // Two lines: the message, then where to read on.
        const QString message = errPart.section(u'\n', 0, 0);
        const QString command = errPart.section(u'\n', 1);
        QCOMPARE(result.err, QStringLiteral("orvekdata: ") + message +
                                 QStringLiteral("\nПодробнее: orvekdata help") +
                                 (command.isEmpty() ? QString() : u' ' + command) + u'\n');
        QCOMPARE(result.out, QString());
    }
    // Both runs must agree in exit code, standard output and standard error.
    if (!sameAs.isEmpty()) {
        const RunResult same = run(sameAs);
        QCOMPARE(same.exitCode, exitCode);
        QCOMPARE(same.out, result.out);
        QCOMPARE(same.err, result.err);
    }
}

void TestCliRead::helpInTheUsersLanguage_data()
{
    QTest::addColumn<QString>("command"); // empty for the program's own help
    for (const char* command :
         {"", "read", "batch", "scan", "import", "history", "statement", "view", "dat2csv", "help"})
        QTest::newRow(*command ? command : "program") << QString::fromLatin1(command);
}

// Russian under a Russian locale, English under any other; a help text changed without
// its translation would show English in both, and fail here.
void TestCliRead::helpInTheUsersLanguage()
{
    QFETCH(QString, command);
    // LANGUAGE, LANG and LC_MESSAGES are removed so that LC_ALL alone decides the language; a
    // failed or timed-out run returns a marker text that fails the checks below.
    const auto help = [&](const QString& locale) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"LANGUAGE", "LANG", "LC_MESSAGES"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("LC_ALL"), locale);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(Program,
                      command.isEmpty() ? QStringList{"help"} : QStringList{"help", command});
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            return QStringLiteral("<failed>");
        return QString::fromUtf8(process.readAllStandardOutput());
    };
    const QString english = help(QStringLiteral("C.UTF-8"));
    const QString russian = help(QStringLiteral("ru_RU.UTF-8"));
    // For the program's own help the synopsis is "\n  orvekdata " with nothing after it.
    const QString synopsis = QStringLiteral("\n  orvekdata ") + command;
    QVERIFY2(english.startsWith(QStringLiteral("Usage:") + synopsis), qPrintable(english));
    // A British English locale gives the same text as C, so every locale but Russian gets English.
    QCOMPARE(help(QStringLiteral("en_GB.UTF-8")), english);
    QVERIFY2(russian.startsWith(QStringLiteral("Использование:") + synopsis), qPrintable(russian));
    // Every part translated: none of the English descriptions is left.
    const QStringList englishLines = english.split(u'\n');
    // Only description lines are checked: not synopsis lines, not bracketed ones, and only those
    // with two lowercase Latin words of four letters or more, such as "program folder"; any such
    // line of the Russian help must not appear verbatim in the English one.
    for (const QString& line : russian.split(u'\n')) {
        if (!line.trimmed().startsWith(QStringLiteral("orvekdata")) &&
            !line.trimmed().startsWith(u'[') &&
            line.contains(QRegularExpression(QStringLiteral("[a-z]{4,} [a-z]{4,}"))))
            QVERIFY2(!englishLines.contains(line), qPrintable(line));
    }
}

void TestCliRead::interruptAborts()
{
    // Ctrl+C during the hourly archive: the rows so far stay, no copy is made, the log
    // says the read-out was aborted and the exit code tells of it.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QJsonObject meter = Orvek307Meter();
    // 500 hourly records make the read-out last long enough to be interrupted while it is in the
    // archive.
    meter.insert("depth", QJsonObject{{"hourly", 500}});
    const QString meters = MeterFile(work, QJsonArray{meter});
    QVERIFY(!meters.isEmpty());
    SimulatorProcess simulator(SimulatorPath);
    QVERIFY(simulator.Start({"--meters", meters, "--tcp", "127.0.0.1:0"}));
    const QString home = work.filePath(QStringLiteral("home"));

    QProcess process;
    // The program is run directly rather than through RunProgram, so its output can be read while
    // it still runs.
    process.start(Program, {"read", "--home", home, "--tcp",
                            QStringLiteral("127.0.0.1:%1").arg(simulator.tcpPort), "--addresses",
                            "7", "--archives", "hour", "--from", "2026-01-01"});
    QVERIFY(process.waitForStarted());
    QByteArray out;
    // The progress line of the third record shows the archive is being read.
    while (out.count(" --> ") < 3) {
        QVERIFY2(process.waitForReadyRead(20000), out.constData());
        out += process.readAllStandardOutput();
    }
    // SIGINT sent with kill is what a terminal sends on Ctrl+C.
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    QVERIFY(process.waitForFinished(20000));
    // The signal is handled: a normal exit with code 1, not a death by the signal.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);

    const QStringList log = DayLogLines(home);
    QVERIFY(log.contains(QStringLiteral("Операция прервана")));
    const QStringList files = FilesBelow(home + QStringLiteral("/Data"));
    // Only the hourly csv is left, with no .dat copy.
    const QStringList hourly = files.filter(QRegularExpression(QStringLiteral("H0\\.")));
    QCOMPARE(hourly.size(), 1);
    QVERIFY(hourly.first().endsWith(QLatin1String(".csv")));
    const QStringList rows = DecodeAnsi(ReadBytes(home + QStringLiteral("/Data/") + hourly.first()))
                                 .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // More than four header lines and two records, and fewer than all 500 records, so the rows so
    // far stayed and reading stopped early.
    QVERIFY2(rows.size() > 4 + 2 && rows.size() < 4 + 500,
             qPrintable(QString::number(rows.size())));
}

void TestCliRead::twoReadoutsOneFolder()
{
    // Two read-outs at once into one program folder, of one device (same name and serial
    // number) that two simulators serve with different archives: every file left is
    // wholly the one or the other read-out's, and the log lines of both stay whole.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString home = work.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    // ShowLog=1 and a long wait with one try for the two read-outs sharing the machine.
    QVERIFY(WriteFile(home + QStringLiteral("/OrvekData.ini"),
                      "[General]\r\nShowLog=1\r\nGlobalTimeOut=2000\r\nGlobalTry=1\r\n"));
    const QStringList readArgs = {"--addresses", "7",
                                  "--from",      "2026-12-01",
                                  "--archives",  "hour,day,month,integral,emergency",
                                  "--logs",      "event,protected"};

    SimulatorProcess simulators[2] = {SimulatorProcess(SimulatorPath),
                                      SimulatorProcess(SimulatorPath)};
    QProcess readouts[2];
    QString meterFiles[2];
    for (int i = 0; i < 2; ++i) {
        QJsonObject meter = Orvek307Meter();
        // The two meters differ in their key; the check below needs at least five of the expected
        // files to differ between them.
        meter.insert("key", 11 + i);
        meter.insert("depth", QJsonObject{{"hourly", 12},
                                          {"daily", 4},
                                          {"monthly", 2},
                                          {"integral", 2},
                                          {"emergency", 2},
                                          {"events", 4},
                                          {"protected", 2}});
        meterFiles[i] = work.filePath(QStringLiteral("meters%1.json").arg(i));
        QVERIFY(WriteFile(meterFiles[i],
                          QJsonDocument(QJsonObject{{"meters", QJsonArray{meter}}}).toJson()));
        QVERIFY(simulators[i].Start({"--meters", meterFiles[i], "--tcp", "127.0.0.1:0"}));
    }
    // Both read-outs are started before either is waited for, so they run at once.
    for (int i = 0; i < 2; ++i) {
        readouts[i].setProgram(Program);
        readouts[i].setArguments(
            QStringList{"read", "--home", home, "--tcp",
                        QStringLiteral("127.0.0.1:%1").arg(simulators[i].tcpPort)} +
            readArgs);
        readouts[i].start();
    }
    for (QProcess& readout : readouts) {
        // Each read-out may take up to two minutes; on a failure its standard error is printed.
        QVERIFY(readout.waitForFinished(120000));
        QCOMPARE(readout.exitStatus(), QProcess::NormalExit);
        QVERIFY2(readout.exitCode() == 0, readout.readAllStandardError().constData());
    }

    const QStringList days =
        QDir(home + QStringLiteral("/Data")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(days.size(), 1);
    QString expectedRoots[2];
    for (int i = 0; i < 2; ++i) {
        expectedRoots[i] = work.filePath(QStringLiteral("expected%1").arg(i));
        const RunResult expect =
            RunProgram(SimulatorPath, {"--meters", meterFiles[i], "--expect", expectedRoots[i],
                                       "--from", "2026-12-01", "--today", days.first()});
        QVERIFY2(expect.exitCode == 0, qPrintable(expect.err));
    }
    // Both simulators must give the same file names, so a single list can be checked.
    const QStringList expectedCsv = FilesBelow(expectedRoots[0]);
    QCOMPARE(FilesBelow(expectedRoots[1]), expectedCsv);

    // The same names as one read-out leaves, and nothing else: no temporary file.
    QStringList expectedFiles = expectedCsv;
    for (const QString& csv : expectedCsv) {
        // Files of the configuration and the two logs have no copy.
        if (!QRegularExpression(QStringLiteral("(CFG|LOGZ?)\\.csv$")).match(csv).hasMatch())
            expectedFiles.append(csv.chopped(3) + QStringLiteral("dat"));
    }
    expectedFiles.sort();
    const QStringList logs = QDir(home + QStringLiteral("/Protocols")).entryList(QDir::Files);
    // Both read-outs share one day log.
    QCOMPARE(logs.size(), 1);
    QStringList written = FilesBelow(home);
    written.removeAll(QStringLiteral("OrvekData.ini"));
    written.removeAll(QStringLiteral("OrvekData.db"));
    written.removeAll(QStringLiteral("Protocols/") + logs.first());
    // A report each, under names of their own even when both began in the same second.
    const QStringList reports = written.filter(QRegularExpression(QStringLiteral("^Reports/")));
    // Two reports, one for each read-out.
    QCOMPARE(reports.size(), 2);
    for (const QString& report : reports)
        written.removeAll(report);
    // Exactly the names one read-out leaves: a temporary file left by either would show here.
    QCOMPARE(written, expectedFiles);

    // The archives differ between the meters, so a mixed file matches neither read-out.
    int differing = 0;
    // Every csv, and every copy decoded back through dat2csv with its four trailing blanks taken
    // off, must equal one of the two expected versions as a whole.
    for (const QString& file : expectedFiles) {
        const bool copy = file.endsWith(QLatin1String(".dat"));
        const QString csv = copy ? file.chopped(3) + QStringLiteral("csv") : file;
        const QByteArray first = ReadBytes(expectedRoots[0] + u'/' + csv);
        const QByteArray second = ReadBytes(expectedRoots[1] + u'/' + csv);
        differing += first != second ? 1 : 0;
        QByteArray actual = ReadBytes(home + u'/' + file);
        if (copy) {
            const QString copyPath = work.filePath(QStringLiteral("copy.dat"));
            QFile::remove(copyPath);
            QVERIFY(QFile::copy(home + u'/' + file, copyPath));
            const RunResult back = RunProgram(Program, {"dat2csv", copyPath});
            QVERIFY2(back.exitCode == 0, qPrintable(file + u' ' + back.err));
            actual = ReadBytes(work.filePath(QStringLiteral("copy_1.csv")));
            QVERIFY2(actual.endsWith("    "), qPrintable(file));
            actual.chop(4);
        }
        QVERIFY2(
            actual == first || actual == second,
            qPrintable(file + QStringLiteral(" is neither read-out's:\n") + DecodeAnsi(actual)));
    }
    // Unless enough files differ between the meters, a mixed file could equal one of them by
    // chance.
    QVERIFY(differing >= 5);

    // Both wrote their log lines into the one file at once, each line whole: the empty
    // line that starts the file once, then the two separators, stamped lines and frames.
    const QStringList lines =
        DecodeAnsi(ReadBytes(home + QStringLiteral("/Protocols/") + logs.first()))
            .split(QStringLiteral("\r\n"));
    QCOMPARE(lines.first(), QString());
    QCOMPARE(lines.last(), QString()); // the file ends with a line break
    // A stamped line is "---" and a time with milliseconds, then either a direction and bytes in
    // hex, each after its own space, as in "---10:15:00.123: >>  07 03", or text that does not
    // start with ">", "<" or a space.
    static const QRegularExpression stamped(QStringLiteral(
        "^---\\d\\d:\\d\\d:\\d\\d\\.\\d{3}: (?:(?:>>|<<) (?: [0-9A-F]{2})+|[^>< ].*)$"));
    int separators = 0;
    // The lines between the empty first line and the empty last one.
    for (const QString& line : lines.mid(1, lines.size() - 2)) {
        if (line == QString(39, u'='))
            ++separators;
        else
            QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
    }
    // One separator for each read-out.
    QCOMPARE(separators, 2);
    // They did run at once: the second read-out started before the first had its hourly
    // archive, which every file above was exposed to.
    const QStringList unstamped =
        UnstampedLogLines(home + QStringLiteral("/Protocols/") + logs.first());
    // The last separator opens the second read-out, and the first "Выполнено 12" is the first
    // hourly archive of depth 12 to be finished; it must come after that separator.
    const qsizetype secondStart = unstamped.lastIndexOf(QString(39, u'='));
    const qsizetype firstHourly = unstamped.indexOf(QStringLiteral("Выполнено 12"));
    QVERIFY2(firstHourly > secondStart, "the two read-outs did not overlap");
}

void TestCliRead::batchReadsLinesSideBySide()
{
    BatchRig rig;
    QVERIFY(rig.ok);
    const QString report = rig.work.filePath(QStringLiteral("all.csv"));
    // The first name is given in lower case and still selects its section; the report goes to a
    // file of the test's choosing.
    const RunResult run = RunProgram(Program,
                                     {"batch", "--home", rig.Home(), "--from", "2026-12-01",
                                      "--report=" + report, "котельная", "Подстанция", "Школа"},
                                     120000);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);

    // Every line of the day's log whole and named; each configuration's own lines are
    // those a read-out of it alone writes.
    const QStringList logs = QDir(rig.Home() + QStringLiteral("/Protocols")).entryList(QDir::Files);
    QCOMPARE(logs.size(), 1);
    const QStringList raw =
        DecodeAnsi(ReadBytes(rig.Home() + QStringLiteral("/Protocols/") + logs.first()))
            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // Each line must carry one of the three names in brackets, then either the separator or a
    // stamped line; capture 2 starts at the text after the prefix, and capture 3 is the time.
    static const QRegularExpression whole(
        QStringLiteral("^\\[(Котельная|Подстанция|Школа)\\] (={39}|---(\\d\\d:\\d\\d:"
                       "\\d\\d\\.\\d{3}): .+)$"));
    QMap<QString, BatchLog> byName;
    for (const QString& line : raw) {
        const QRegularExpressionMatch m = whole.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        // byName makes an entry on a name's first line.
        BatchLog& log = byName[m.captured(1)];
        log.lines.append(line.mid(m.capturedStart(2)));
        if (!m.captured(3).isEmpty()) {
            const QTime t = QTime::fromString(m.captured(3), QStringLiteral("HH:mm:ss.zzz"));
            if (!log.first.isValid())
                log.first = t;
            log.last = t;
        }
    }
    QCOMPARE(byName.size(), 3);
    // One gateway serves one read-out at a time; the other gateway's runs alongside.
    const BatchLog& boiler = byName[QStringLiteral("Котельная")];
    const BatchLog& substation = byName[QStringLiteral("Подстанция")];
    const BatchLog& school = byName[QStringLiteral("Школа")];
    // The first two configurations share gateway 0, so the second starts only after the first's
    // last stamp; the third, on gateway 1, overlaps the first.
    QVERIFY(boiler.last <= substation.first);
    QVERIFY(school.first < boiler.last && boiler.first < school.last);

    // Standard output: the same lines under the same names, and the summary.
    for (const QString name : {"Котельная", "Подстанция", "Школа"}) {
        QVERIFY(run.out.contains(u'[' + name + QStringLiteral("] ") + byName[name].lines.first()));
        QVERIFY2(run.out.contains(QRegularExpression(
                     u'\n' + name + QStringLiteral(" +tcp 127\\.0\\.0\\.1:\\d+ +read +1/1 "))),
                 qPrintable(run.out));
    }

    // The files are those each configuration gives when read alone.
    for (const char* name : {"Котельная", "Подстанция", "Школа"}) {
        const RunResult alone =
            RunProgram(Program, {"read", "--home", rig.Twin(), "--config", QString::fromUtf8(name),
                                 "--from", "2026-12-01"});
        QCOMPARE(alone.exitCode, 0);
    }
    const QStringList files = FilesBelow(rig.Home() + QStringLiteral("/Data"));
    QCOMPARE(files, FilesBelow(rig.Twin() + QStringLiteral("/Data")));
    QCOMPARE(files.filter(QStringLiteral(".csv")).size(), 6);
    for (const QString& file : files.filter(QStringLiteral(".csv")))
        QCOMPARE(ReadBytes(rig.Home() + QStringLiteral("/Data/") + file),
                 ReadBytes(rig.Twin() + QStringLiteral("/Data/") + file));

    // The report: a row per meter, the holes and the clock ahead where they are.
    const QStringList rows =
        DecodeAnsi(ReadBytes(report)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 4);
    const QStringList header = rows[0].split(u';');
    // A heading that is missing gives index -1, and value(-1) returns an empty string, which fails
    // the comparison.
    const auto cell = [&](int row, const QString& heading) {
        return rows[row].split(u';').value(header.indexOf(heading));
    };
    QCOMPARE(cell(1, QStringLiteral("Конфигурация")), QStringLiteral("Котельная"));
    QCOMPARE(cell(1, QStringLiteral("Часовой: пропусков")), QStringLiteral("2"));
    QCOMPARE(cell(1, QStringLiteral("Часовой: пропущены")),
             rig.holes[0].toString(QStringLiteral("dd.MM.yyyy HH:mm, ")) +
                 rig.holes[1].toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    // 40 hours of depth less the two holes give 38 records.
    QCOMPARE(cell(1, QStringLiteral("Часовой: записей")), QStringLiteral("38"));
    // The clock was set 600 seconds ahead when the rig was built, and the time until it is read
    // takes some of that off, so the range allows for up to a minute of delay.
    const int drift = cell(1, QStringLiteral("Уход часов, с")).toInt();
    QVERIFY2(drift > 540 && drift <= 601, qPrintable(QString::number(drift)));
    QCOMPARE(cell(1, QStringLiteral("Часы сбиты")), QStringLiteral("да"));
    QCOMPARE(cell(2, QStringLiteral("Конфигурация")), QStringLiteral("Подстанция"));
    QCOMPARE(cell(2, QStringLiteral("Суточный: пропусков")), QStringLiteral("0"));
    QCOMPARE(cell(3, QStringLiteral("Конфигурация")), QStringLiteral("Школа"));
    QCOMPARE(cell(3, QStringLiteral("Часовой: пропусков")), QStringLiteral("0"));
    QCOMPARE(cell(3, QStringLiteral("Часы сбиты")), QStringLiteral("да")); // its clock stands
}

void TestCliRead::batchFailures()
{
    BatchRig rig;
    QVERIFY(rig.ok);
    // A name the file does not have is bad usage, found before any line is opened.
    RunResult run = RunProgram(Program, {"batch", "--home", rig.Home(), "Котельная", "Баня"});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(QStringLiteral("\"Баня\"")), qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(rig.Home() + QStringLiteral("/Protocols")));
    // No names and no --all, --jobs 0, and a bad date all exit with 2.
    for (const QStringList& args :
         {QStringList{"batch", "--home", rig.Home()}, QStringList{"batch", "--jobs", "0", "--all"},
          QStringList{"batch", "--from", "2026-13-01", "--all"}}) {
        run = RunProgram(Program, args);
        QCOMPARE(run.exitCode, 2);
    }

    // A silent address fails its configuration alone.
    run = RunProgram(
        Program, {"batch", "--home=" + rig.Home(), "--from=2026-12-07", "Пустой адрес", "Школа"},
        120000);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("[Пустой адрес] Нет ответа")), qPrintable(run.err));
    QVERIFY2(run.out.contains(QRegularExpression(QStringLiteral("\nПустой адрес +tcp \\S+ +failed "
                                                                "+0/1 "))),
             qPrintable(run.out));
    QVERIFY2(run.out.contains(QRegularExpression(QStringLiteral("\nШкола +tcp \\S+ +read +1/1 "))),
             qPrintable(run.out));
}

void TestCliRead::batchInterrupted()
{
    BatchRig rig;
    QVERIFY(rig.ok);
    QProcess batch;
    // --all reads every configuration of the settings file, the silent one included.
    batch.start(Program, {"batch", "--home", rig.Home(), "--from", "2026-01-01", "--all"});
    QVERIFY(batch.waitForStarted());
    QByteArray out;
    // Once records are being read, Ctrl+C: every read-out aborts, nothing more starts.
    while (out.count(" --> ") < 2) {
        QVERIFY2(batch.waitForReadyRead(20000), out.constData());
        out += batch.readAllStandardOutput();
    }
    // Ctrl+C reaches the batch process as SIGINT.
    QCOMPARE(::kill(pid_t(batch.processId()), SIGINT), 0);
    QVERIFY(batch.waitForFinished(30000));
    QCOMPARE(batch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(batch.exitCode(), 1);
    // What was left in the pipe after the exit is added, so the summary is included.
    out += batch.readAllStandardOutput();
    const QString text = QString::fromLocal8Bit(out);
    QVERIFY2(text.contains(QStringLiteral("Операция прервана")), qPrintable(text));
    // The configurations that waited for their line never started.
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\nПодстанция +tcp \\S+ +aborted "))),
             qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("[Подстанция]")));
}

void TestCliRead::scanFindsTheMeters()
{
    // One meter of each family at scattered addresses, one that answers its model
    // register with an exception; the ОРВЕК-307's clock two minutes ahead.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QJsonObject orvek = Orvek307Meter();
    orvek.insert("address", 5);
    // A clock two minutes ahead of the computer's, for the drift column.
    orvek.insert("clock", QDateTime::currentDateTime().addSecs(120).toString(
                              QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    QJsonObject ilm = IlmMeter();
    ilm.insert("address", 17);
    QJsonObject orvek223 = Orvek213Meter(223);
    orvek223.insert("address", 200);
    QJsonObject refusing = Orvek307Meter();
    refusing.insert("address", 9);
    // This meter answers its model register with exception code 4, which scan reports in place of
    // the device.
    refusing.insert("faults", QJsonObject{{"exceptionRegister", 1800}, {"exceptionCode", 4}});
    const QString meters = MeterFile(work, QJsonArray{orvek, ilm, orvek223, refusing});
    QVERIFY(!meters.isEmpty());
    SimulatorProcess plain(SimulatorPath);
    QVERIFY(plain.Start({"--meters", meters, "--tcp", "127.0.0.1:0"}));
    // The second simulator is started with --echo, and scan must mention --mbus on standard error
    // for it alone.
    SimulatorProcess echoing(SimulatorPath);
    QVERIFY(echoing.Start({"--meters", meters, "--tcp", "127.0.0.1:0", "--echo"}));
    const QString home = work.filePath(QStringLiteral("home"));
    // Eleven addresses in all; four of them hold the meters, at 5, 9, 17 and 200.
    const QString addresses = QStringLiteral("3-6 9 16-18 199-201");

    for (SimulatorProcess* line : {&plain, &echoing}) {
        const RunResult run = RunProgram(
            Program, {"scan", "--home", home, "--tcp",
                      QStringLiteral("127.0.0.1:%1").arg(line->tcpPort), "--addresses", addresses});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err.contains(QStringLiteral("--mbus")), line == &echoing);
        const QStringList rows = run.out.split(u'\n', Qt::SkipEmptyParts);
        // A header and one row for each meter that answered, in address order.
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows[0], QStringLiteral("address;family;device;serial;clock;drift"));
        QVERIFY2(rows[1].startsWith(QStringLiteral("5;0;ОРВЕК-307;AB123456;")),
                 qPrintable(rows[1]));
        const qint64 drift = rows[1].section(u';', 5).toLongLong();
        // Up to 120 seconds ahead, less the time until it is read, plus a second of rounding.
        QVERIFY2(drift > 60 && drift <= 121, qPrintable(rows[1]));
        // The refusing meter shows only its error, with the other cells empty.
        QCOMPARE(rows[2], QStringLiteral("9;;Ответ - ошибка 4;;;"));
        // Only the minute of the family 1 meter's clock is fixed, since its seconds depend on when
        // it is read.
        QVERIFY2(rows[3].startsWith(QStringLiteral("17;1;ИЛЬМ-4;20190719;08.12.2026 10:00:")),
                 qPrintable(rows[3]));
        QVERIFY2(
            rows[4].startsWith(QStringLiteral("200;2;ОРВЕК-223;22304518;08.12.2026 10:30:00;")),
            qPrintable(rows[4]));
    }

    // No meter in the range (the values after "="); bad usage.
    RunResult run = RunProgram(Program, {"scan", "--home=" + home,
                                         QStringLiteral("--tcp=127.0.0.1:%1").arg(plain.tcpPort),
                                         "--addresses=50-52"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QStringLiteral("address;family;device;serial;clock;drift\n"));
    // --family 1, an address above 250, --wait 0 and an unknown option are each bad usage for
    // scan.
    for (const QStringList& args :
         {QStringList{"scan", "--family", "1"}, QStringList{"scan", "--addresses", "300"},
          QStringList{"scan", "--wait", "0"}, QStringList{"scan", "--colour"}}) {
        run = RunProgram(Program, args);
        QCOMPARE(run.exitCode, 2);
    }
}

void TestCliRead::unusableProgramFolder_data()
{
    // Each row gives the command and its options; --home is added after them.
    QTest::addColumn<QStringList>("args"); // after the command, before --home
    QTest::newRow("read") << QStringList{"read", "--tcp", "127.0.0.1:1"};
    QTest::newRow("scan") << QStringList{"scan", "--tcp", "127.0.0.1:1"};
    QTest::newRow("batch") << QStringList{"batch", "--all"};
}

// A program folder that cannot be made (here below a file) is named before anything is
// begun, and nothing is written anywhere.
void TestCliRead::unusableProgramFolder()
{
    QFETCH(QStringList, args);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // A plain file where a folder would have to be, so the program folder below it can never be
    // made.
    QVERIFY(WriteFile(work.filePath(QStringLiteral("file")), "x"));
    const QString home = work.filePath(QStringLiteral("file/OrvekData"));
    const RunResult run = RunProgram(Program, args + QStringList{"--home", home});
    QCOMPARE(run.exitCode, 1);
    // The message names the folder in native separators, with a trailing separator.
    QCOMPARE(run.err, QStringLiteral("orvekdata: Нет доступа на запись в папку данных программы ") +
                          QDir::toNativeSeparators(home + u'/') +
                          QStringLiteral(": проверьте права на папку и место на диске\n"));
    QCOMPARE(run.out, QString());
    // Nothing but the plain file is left below work.
    QCOMPARE(FilesBelow(work.path()), QStringList{"file"});
}

// QTEST_MAIN supplies main for the test class, and the moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(TestCliRead)
#include "tst_cli_read.moc"

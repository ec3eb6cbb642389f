// `orvekdata statement` as a user runs it: a stand-in meter read into the history, then
// its statement for a period as CSV, PDF and workbook; and the usage and data errors.

#include "AnsiCodec.h"
#include "ProcessRig.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Program = QStringLiteral(ORVEKDATA_PROGRAM);
const QString SimulatorPath = QStringLiteral(METERSIM_PATH);
const QString Serial = QStringLiteral("21304518");

QJsonObject Orvek213Meter()
{
    return QJsonObject{
        {"family", 2},
        {"address", 3},
        {"model", 213},
        {"serial", Serial},
        {"clock", "2026-12-08T10:30:00"},
        {"clockRuns", false},
        {"key", 9},
        {"depth", QJsonObject{{"hourly", 30},
                              {"daily", 20},
                              {"monthly", 2},
                              {"integralDaily", 25},
                              {"integralMonthly", 2},
                              {"events", 4}}},
    };
}

struct Output
{
    int exitCode = -1;
    QByteArray out;
    QString err;
};

// The engineer's own regional settings: the files' numbers have a decimal comma.
Output Run(const QStringList& args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
    // The child gets no display variables from the test's environment, so the run does not depend
    // on a display being present.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(env);
    process.start(Program, args);
    Output result;
    // Waits up to 120000 ms (two minutes). On timeout it kills the process and waits again, so no
    // child outlives the test. exitCode stays -1, which fails any comparison with 0, 1 or 2.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("<did not finish>");
        return result;
    }
    // A crash also gives -1 rather than whatever exitCode() would report, so an abnormal end never
    // passes as success.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Splits a CSV row on semicolons and drops one trailing empty cell left by the closing separator.
// For example, "Период;с 25.11.2026 по 10.12.2026;" gives two cells, and an empty line gives an
// empty list.
QStringList Cells(const QString& line)
{
    QStringList cells = line.split(u';');
    if (!cells.isEmpty() && cells.last().isEmpty())
        cells.removeLast();
    return cells;
}

} // namespace

// initTestCase reads the meter into the history under m_home. The other slots then run statements
// against that same history, so they need it to have run first.
class TestCliStatement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void statementOfReadMeter();
    void refusals_data();
    void refusals();

private:
    // QTemporaryDir removes the directory, with the history and output files, when the test object
    // is destroyed.
    QTemporaryDir m_work;
    QString m_home;
};

void TestCliStatement::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_home = m_work.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(m_home));
    // The settings file is written in the ANSI encoding with CRLF line ends. Its section name is
    // what --config selects later, and its Contract key is what --contract must override.
    QVERIFY(WriteFile(m_home + QStringLiteral("/OrvekData.ini"),
                      EncodeAnsi(QStringLiteral("[General]\r\nSendPause=0\r\nReplyPause=0\r\n\r\n"
                                                "[Котельная]\r\ncbCOM=COM1\r\n"
                                                "Subscriber=ТСЖ \"Рассвет\"\r\n"
                                                "Address=ул. Мира, 5\r\nContract=Т-17\r\n"))));
    const QString meters = m_work.filePath(QStringLiteral("meters.json"));
    QVERIFY(WriteFile(
        meters, QJsonDocument(QJsonObject{{"meters", QJsonArray{Orvek213Meter()}}}).toJson()));
    // The simulator lives only until initTestCase returns, so the read-out must finish before
    // then. Port 0 lets the system choose the port, which is then read back as tcpPort.
    SimulatorProcess simulator(SimulatorPath);
    QVERIFY(simulator.Start({"--meters", meters, "--tcp", "127.0.0.1:0"}));
    // Only the day and integral archives from 2026-09-01 are read. This is why a statement with
    // --hourly later finds no records, and why January 2025 holds nothing.
    const Output read =
        Run({"read", "--home", m_home, "--tcp",
             QStringLiteral("127.0.0.1:%1").arg(simulator.tcpPort), "--family", "2", "--addresses",
             "3", "--from", "2026-09-01", "--archives", "day,integral"});
    QVERIFY2(read.exitCode == 0, qPrintable(read.err));
}

// Writes all three outputs in one run, with CSV to standard output. It checks the PDF and workbook
// only by their leading bytes, then checks the CSV header and each day's row against the export
// file from the read-out.
void TestCliStatement::statementOfReadMeter()
{
    const QString pdf = m_work.filePath(QStringLiteral("v.pdf"));
    const QString xlsx = m_work.filePath(QStringLiteral("v.xlsx"));
    const Output run = Run({"statement", "--home", m_home, Serial, "--from", "2026-11-25", "--to",
                            "2026-12-10", "--config", "Котельная", "--contract", "Т-18", "--csv",
                            "-", "--pdf", pdf, "--xlsx", xlsx});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(run.err.isEmpty());
    QVERIFY(ReadBytes(pdf).startsWith("%PDF-"));
    QVERIFY(ReadBytes(xlsx).startsWith("PK"));

    // The CSV must end with CRLF. Splitting on it therefore leaves an empty final element and
    // keeps the indexes below aligned with the file's lines.
    QVERIFY(run.out.endsWith("\r\n"));
    const QStringList lines = DecodeAnsi(run.out).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.value(0), QStringLiteral("Посуточная ведомость учета параметров "
                                            "теплопотребления;"));
    QCOMPARE(lines.value(1), QStringLiteral("Период;с 25.11.2026 по 10.12.2026;"));
    QCOMPARE(lines.value(3), QStringLiteral("Заводской номер;") + Serial + u';');
    QCOMPARE(lines.value(4), QStringLiteral("Абонент;ТСЖ \"Рассвет\";"));
    QCOMPARE(lines.value(6), QStringLiteral("Договор;Т-18;")); // the option over the key

    // The daily export file the read-out wrote, against the statement's rows.
    const QStringList files = FilesBelow(m_home + QStringLiteral("/Data"))
                                  .filter(QRegularExpression(QStringLiteral("A0\\.csv$")));
    QVERIFY2(files.size() == 2, qPrintable(files.join(u' '))); // A0 and IA0
    const QString daily = files.filter(QRegularExpression(QStringLiteral("/\\d{4}A0"))).value(0);
    const QStringList fileLines = DecodeAnsi(ReadBytes(m_home + QStringLiteral("/Data/") + daily))
                                      .split(QStringLiteral("\r\n"));
    // The export's column names are on its fourth line and its data rows start on the fifth. Rows
    // are keyed by their first cell, the date in dd.MM.yyyy form.
    const QStringList fileNames = Cells(fileLines.value(3));
    QHash<QString, QStringList> fileRows;
    for (const QString& line : fileLines.mid(4))
        if (!line.isEmpty())
            fileRows.insert(Cells(line).value(0), Cells(line));

    const QStringList names = Cells(lines.value(9));
    QCOMPARE(names.value(0), QStringLiteral("Дата"));
    const qsizetype first = 11;
    int withData = 0;
    for (int day = 0; day < 16; ++day) {
        const QStringList row = Cells(lines.value(first + day));
        const QString date =
            QDate(2026, 11, 25).addDays(day).toString(QStringLiteral("dd.MM.yyyy"));
        QCOMPARE(row.value(0), date);
        // Days missing from the export must say "нет данных" in the first value column instead of
        // carrying numbers.
        if (!fileRows.contains(date)) {
            QCOMPARE(row.value(1), QStringLiteral("нет данных"));
            continue;
        }
        ++withData;
        // The meter's single-precision values, without the widening's digits.
        for (qsizetype c = 1; c < names.size(); ++c) {
            // Index 0 is the date column, and -1 means the export has no such column. Both are
            // skipped, so only the value columns the two files share are compared.
            const qsizetype inFile = fileNames.indexOf(names.at(c));
            if (inFile <= 0)
                continue;
            const QString written = fileRows.value(date).value(inFile);
            bool number = false;
            // Both sides use a decimal comma under this locale. The comma is swapped for a dot
            // before converting to float, so a statement value printed with more digits still
            // equals the meter's float. Text that is not a number is compared as written.
            const float value = QString(written).replace(u',', u'.').toFloat(&number);
            if (number)
                QCOMPARE(QString(row.value(c)).replace(u',', u'.').toFloat(), value);
            else
                QCOMPARE(row.value(c), written);
        }
    }
    QVERIFY(withData > 0 && withData < 16); // the meter keeps 20 days up to its clock
    QCOMPARE(Cells(lines.value(first + 16)).value(0), QStringLiteral("Итого"));
    // The count line reports how many of the 16 days had data.
    QCOMPARE(lines.value(first + 17), QStringLiteral("Записей с данными;%1;из;16;").arg(withData));
    // The integral daily archive gives the readings.
    QVERIFY2(
        lines.value(first + 19)
            .startsWith(QStringLiteral("Показания интеграторов (Посуточный интегральный архив);")),
        qPrintable(lines.value(first + 19)));
}

// Usage errors are expected to exit with 2 and data errors with 1. Each message is the start of
// standard error after the program's name.
void TestCliStatement::refusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QStringList csv{"--csv", "-"};
    QTest::newRow("reversed period")
        << QStringList{Serial, "--from", "2026-12-02", "--to", "2026-12-01"} + csv << 2
        << "the period ends before it begins";
    QTest::newRow("no period") << QStringList{Serial} + csv << 2
                               << "statement needs the period: --month, or --from and --to";
    QTest::newRow("bad month") << QStringList{Serial, "--month", "2026-13"} + csv << 2
                               << "--month needs a month YYYY-MM";
    QTest::newRow("no output") << QStringList{Serial, "--month", "2026-11"} << 2
                               << "statement needs at least one of --pdf, --xlsx, --csv";
    QTest::newRow("no serial") << QStringList{"--month", "2026-11"} + csv << 2
                               << "statement needs the meter's serial number";
    QTest::newRow("unknown configuration")
        << QStringList{Serial, "--month", "2026-11", "--config", "Нет такой"} + csv << 2
        << "no saved configuration \"Нет такой\"";
    // January 2025 lies before the read-out's first day, so the history has nothing for it.
    QTest::newRow("nothing in the period")
        << QStringList{Serial, "--month", "2025-01"} + csv << 1 << "Нет данных за период";
    QTest::newRow("no hourly records")
        << QStringList{Serial, "--month", "2026-11", "--hourly"} + csv << 1
        << "Нет данных за период";
    QTest::newRow("unknown meter") << QStringList{"999", "--month", "2026-11"} + csv << 1
                                   << "no meter with serial number 999 in the history";
}

// Every case runs against the history filled by initTestCase. It checks the exit code and the
// message prefix.
void TestCliStatement::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const Output run = Run(QStringList{"statement", "--home", m_home} + args);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.startsWith(QStringLiteral("orvekdata: ") + message), qPrintable(run.err));
    // A refusal must write nothing to standard output, even when --csv - asked for CSV there.
    QVERIFY(run.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestCliStatement)
#include "tst_cli_statement.moc"

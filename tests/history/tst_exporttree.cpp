// The export trees read back: files written by the read-outs' own writer, found, read and
// written out again byte for byte.

#include "AnsiCodec.h"
#include "DatFile.h"
#include "ExchangeLog.h"
#include "ExportFiles.h"
#include "ExportTree.h"
#include "TestFiles.h"
#include "TextFormat.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Lines = QStringList;

// The device name and serial number go into every file's title lines and into the folder path.
const QString Device = QStringLiteral("ОРВЕК-307");
const QString Serial = QStringLiteral("30700005");

// Builds a moment in December 2026; for example, At(10, 10, 15) is 10 December 10:15:00.
QDateTime At(int day, int hour = 0, int minute = 0, int second = 0)
{
    return CalendarDateTime(QDate(2026, 12, day), QTime(hour, minute, second));
}

// A program folder whose export files the read-outs' writer makes on 10 December 2026,
// into Data/2026-12-10/ОРВЕК-307/30700005.
struct Tree
{
    // The members are initialised in declaration order: dir, home, log, files. home needs dir, and
    // files needs log and home. The fixed clock and the fixed second callback make every run write
    // the same names and bytes.
    Tree()
        : home(dir.path() + u'/'), log(home),
          files(
              log, home, [] { return At(10, 10, 15); }, [] { return quint16(0x1234); })
    {
        files.DeviceName = Device;
        files.SerialNumber = Serial;
    }

    // The folder where files lands given the fixed clock of 10 December.
    QString Folder() const
    {
        return home + QStringLiteral("Data/2026-12-10/") + Device + u'/' + Serial;
    }

    // The archive or log file as a read-out writes it, with its copy; its path.
    QString Write(HistoryKind kind, const QString& header, const Lines& records)
    {
        // For a log kind, the title and header lines are written by hand after the file is made;
        // for an archive, CreateArchiveFile writes them from ArchiveHeaderLine. Because && stops
        // at the first failure, any failed step leaves made false and the result is an empty path.
        bool made;
        if (IsLog(kind)) {
            made = files.CreateExportFile(KindSuffix(kind)) &&
                   files.WriteLine(KindTitle(kind)) == 0 && files.WriteLine(header) == 0;
        } else {
            files.ArchiveHeaderLine = header;
            made = files.CreateArchiveFile(KindTitle(kind), KindSuffix(kind));
        }
        for (const QString& line : records)
            made = made && files.WriteLine(line) == 0;
        made = made && files.CloseExportFile() == 0 && files.WriteDatCopy() == 0;
        return made ? files.ExportFile() : QString();
    }

    // The configuration file: one line per archive column, its index, type and name.
    bool WriteConfiguration(const Lines& columns)
    {
        // Writes a configuration file with the CFG suffix, which the listing and the type lookup
        // both meet.
        bool made = files.CreateExportFile(QStringLiteral("CFG")) &&
                    files.WriteLine(u"Конфигурация") == 0 &&
                    files.WriteLine(u"Индекс;Тип;Наименование") == 0;
        for (const QString& column : columns)
            made = made && files.WriteLine(column) == 0;
        return made && files.CloseExportFile() == 0;
    }

    QTemporaryDir dir;
    QString home;
    ExchangeLog log;
    ExportFiles files;
};

// Copies the parsed content into the store's record shape, so that ExportFileBytes can rebuild the
// file from what was read.
HistoryStore::StoredRecords RecordsOf(const ExportFileContent& content)
{
    HistoryStore::StoredRecords records;
    records.header = content.header;
    records.types = content.columnTypes;
    records.archive = content.archive;
    records.log = content.log;
    return records;
}

// One text per record, to compare the rows read with the ones expected in one go.
QStringList RowTexts(const ExportFileContent& content)
{
    QStringList texts;
    for (const HistoryStore::ArchiveRow& row : content.archive)
        texts.append(StoreTimeText(row.time) + u'|' + row.cells);
    for (const HistoryStore::LogRow& row : content.log)
        texts.append(StoreTimeText(row.time) + u'|' + row.text);
    return texts;
}

QByteArray FileBytes(const QString& title, const Lines& lines)
{
    QByteArray bytes = AnsiLine(QString(QStringLiteral("Прибор: ") + Device)) +
                       AnsiLine(QString(QStringLiteral("Серийный номер: ") + Serial)) +
                       AnsiLine(title);
    for (const QString& line : lines)
        bytes += AnsiLine(line);
    return bytes;
}

const QString HourHeader = QStringLiteral("Дата;Q1;M1;Флаги;");

} // namespace

// Lets HistoryKind serve as a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(HistoryKind)

class TestExportTree : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void readsWhatOtherFilesHold_data();
    void readsWhatOtherFilesHold();
    void listsRecordFilesOnce();
    void columnTypesFromConfiguration_data();
    void columnTypesFromConfiguration();
    void badFiles_data();
    void badFiles();
};

void TestExportTree::roundTrip_data()
{
    QTest::addColumn<HistoryKind>("kind");
    QTest::addColumn<QString>("header");
    QTest::addColumn<Lines>("records");
    QTest::addColumn<QStringList>("rows");

    // Cell texts such as "1E-6" and "-12.25" come back exactly as written, not reformatted, which
    // the byte-for-byte rebuild needs.
    QTest::newRow("hourly archive")
        << HistoryKind::Hour << HourHeader
        << Lines{"09.12.2026 23:00;1.5;0;00000013;", "10.12.2026 00:00;1E-6;-12.25;00000000;"}
        << QStringList{"2026-12-09 23:00:00|1.5;0;00000013;",
                       "2026-12-10 00:00:00|1E-6;-12.25;00000000;"};
    // The header names one column, but each record has two cells; the extra cell "7" is kept.
    QTest::newRow("daily archive, a cell without a heading")
        << HistoryKind::Day << QStringLiteral("Дата;Q1;")
        << Lines{"08.12.2026;36.5;7;", "09.12.2026;0;7;"}
        << QStringList{"2026-12-08 00:00:00|36.5;7;", "2026-12-09 00:00:00|0;7;"};
    // Two identical events are both kept, and a log record loses its trailing ';' in the row text.
    QTest::newRow("event log") << HistoryKind::EventLog << QStringLiteral("Дата;События;")
                               << Lines{"09.12.2026 07:05:09;Отключение питания;",
                                        "09.12.2026 07:05:09;Отключение питания;",
                                        "10.12.2026 10:00:59;Вход: 1, код 2;"}
                               << QStringList{"2026-12-09 07:05:09|Отключение питания",
                                              "2026-12-09 07:05:09|Отключение питания",
                                              "2026-12-10 10:00:59|Вход: 1, код 2"};
    // A protected log line with a date but no time reads as midnight.
    QTest::newRow("protected log") << HistoryKind::ProtectedLog << QStringLiteral("Дата;События;")
                                   << Lines{"01.12.2026;Изменение настроек;"}
                                   << QStringList{"2026-12-01 00:00:00|Изменение настроек"};
    // An archive with only its title and header reads with no rows, yet it still rebuilds to the
    // same bytes.
    QTest::newRow("archive without records")
        << HistoryKind::IntegralMonth << HourHeader << Lines{} << QStringList{};
}

// What a read-out wrote comes back as the records it wrote, from the file and from its
// copy alike, and those records make the very same bytes again.
void TestExportTree::roundTrip()
{
    QFETCH(HistoryKind, kind);
    QFETCH(QString, header);
    QFETCH(Lines, records);
    QFETCH(QStringList, rows);
    Tree tree;
    const QString csv = tree.Write(kind, header, records);
    QVERIFY(!csv.isEmpty());

    // The file and its .dat copy must read alike; only archives report a header. In both cases the
    // rebuilt bytes are compared with the csv itself.
    for (const QString& path : {csv, ExportFiles::DatCopyName(csv)}) {
        ExportFileContent content;
        QString reason;
        QVERIFY2(ReadExportFile(path, content, reason), qPrintable(reason));
        QCOMPARE(content.path, path);
        QCOMPARE(content.device, Device);
        QCOMPARE(content.serial, Serial);
        QCOMPARE(content.kind, kind);
        QCOMPARE(content.header, IsLog(kind) ? QString() : header);
        QCOMPARE(RowTexts(content), rows);
        QCOMPARE(ExportFileBytes(Device, Serial, kind, RecordsOf(content)), ReadBytes(csv));
    }
}

void TestExportTree::readsWhatOtherFilesHold_data()
{
    QTest::addColumn<HistoryKind>("kind");
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<QStringList>("rows");

    // Files written where the regional settings separate the time with '.'.
    QTest::newRow("hours with another time separator")
        << HistoryKind::Hour << Lines{HourHeader, "10.12.2026 09.30;1;2;00000000;"}
        << QStringList{"2026-12-10 09:30:00|1;2;00000000;"};
    // "09.30.05" reads as 09:30:05, just like "09.30" in the hourly row above.
    QTest::newRow("events with another time separator")
        << HistoryKind::EventLog << Lines{"Дата;События;", "10.12.2026 09.30.05;Сброс;"}
        << QStringList{"2026-12-10 09:30:05|Сброс"};
    // Blank lines after the last record are skipped, whereas a blank line followed by a record is
    // refused in badFiles.
    QTest::newRow("blank lines after the records")
        << HistoryKind::Day << Lines{"Дата;Q1;", "10.12.2026;4;", "", ""}
        << QStringList{"2026-12-10 00:00:00|4;"};
}

void TestExportTree::readsWhatOtherFilesHold()
{
    QFETCH(HistoryKind, kind);
    QFETCH(Lines, lines);
    QFETCH(QStringList, rows);
    QTemporaryDir dir;
    // The name carries no kind suffix, so the kind checked below must come from the file's title
    // line.
    const QString path = dir.filePath(QStringLiteral("1210.csv"));
    QVERIFY(WriteFile(path, FileBytes(KindTitle(kind), lines)));
    ExportFileContent content;
    QString reason;
    QVERIFY2(ReadExportFile(path, content, reason), qPrintable(reason));
    QCOMPARE(content.kind, kind);
    QCOMPARE(RowTexts(content), rows);
}

// Archive and log files are listed, each once and in name order; a copy only where its
// file is gone; configuration files and other texts never.
void TestExportTree::listsRecordFilesOnce()
{
    Tree tree;
    // The tree holds a configuration, three record files, an unrelated notes.csv next to them, a
    // copy in another tree with names in capitals, and a UTF-8 resave of the daily file.
    QVERIFY(tree.WriteConfiguration({"0;Тепловая энергия;Q1"}));
    const QString hourly =
        tree.Write(HistoryKind::Hour, QStringLiteral("Дата;Q1;"), {"10.12.2026 09:00;1;"});
    const QString daily =
        tree.Write(HistoryKind::Day, QStringLiteral("Дата;Q1;"), {"09.12.2026;24;"});
    const QString events = tree.Write(HistoryKind::EventLog, QStringLiteral("Дата;События;"), {});
    QVERIFY(!hourly.isEmpty() && !daily.isEmpty() && !events.isEmpty());
    QVERIFY(WriteFile(tree.Folder() + QStringLiteral("/notes.csv"), "Q1;M1\r\n1;2\r\n"));
    // Another program's tree, its names in capitals.
    const QString other = tree.home + QStringLiteral("Old/1130H0.CSV");
    QVERIFY(QDir().mkpath(tree.home + QStringLiteral("Old")));
    QVERIFY(WriteFile(other, ReadBytes(hourly)));
    // One an editor saved in UTF-8 is listed, so that reading it tells why it is refused.
    const QString resaved = tree.home + QStringLiteral("Old/1201A0.csv");
    QVERIFY(WriteFile(resaved, DecodeAnsi(ReadBytes(daily)).toUtf8()));

    const QString data = tree.home + QStringLiteral("Data");
    const QStringList both = {daily, hourly, events, QDir::cleanPath(other),
                              QDir::cleanPath(resaved)};
    // The configuration, notes.csv and the .dat copies are absent from the list, and the Old
    // tree's two files follow the Data folder's.
    QCOMPARE(FindExportFiles({tree.home}), both);
    // The same files named again, from above and one by one, are listed once.
    QCOMPARE(FindExportFiles(
                 {tree.home + QStringLiteral("Old/"), data, tree.Folder(), hourly, tree.home}),
             both);

    // The copy stands in for its file once that is gone, and reads as it did.
    QVERIFY(QFile::remove(hourly));
    const QString copy = ExportFiles::DatCopyName(hourly);
    // Once the hourly file is removed, its copy takes its place, between the daily file and the
    // events.
    QCOMPARE(FindExportFiles({data}), (QStringList{daily, copy, events}));
    ExportFileContent content;
    QString reason;
    QVERIFY2(ReadExportFile(copy, content, reason), qPrintable(reason));
    QCOMPARE(RowTexts(content), QStringList{"2026-12-10 09:00:00|1;"});
}

void TestExportTree::columnTypesFromConfiguration_data()
{
    QTest::addColumn<bool>("configuration");
    QTest::addColumn<Lines>("columns");
    QTest::addColumn<QString>("types");

    QTest::newRow("flags column") << true
                                  << Lines{"0;Тепловая энергия;Q1", "3;Масса;M1", "7;Флаги;Флаги"}
                                  << "qmf";
    QTest::newRow("a type word not known")
        << true << Lines{"0;Объем;V1", "1;Энтальпия;h1", "2;Время;Т"} << "v?h";
    QTest::newRow("configuration of another layout")
        << true << Lines{"0;Тепловая энергия;Q1", "7;Флаги;Флаги"} << "???";
    QTest::newRow("no configuration") << false << Lines{} << "???";
}

void TestExportTree::columnTypesFromConfiguration()
{
    QFETCH(bool, configuration);
    QFETCH(Lines, columns);
    QFETCH(QString, types);
    Tree tree;
    QVERIFY(!configuration || tree.WriteConfiguration(columns));
    const QString csv =
        tree.Write(HistoryKind::Hour, HourHeader, {"10.12.2026 09:00;1;2;00000013;"});
    QVERIFY(!csv.isEmpty());
    // The csv and its copy sit in the same folder, so both find the same configuration.
    for (const QString& path : {csv, ExportFiles::DatCopyName(csv)}) {
        ExportFileContent content;
        QString reason;
        QVERIFY2(ReadExportFile(path, content, reason), qPrintable(reason));
        QCOMPARE(content.columnTypes, types);
    }
}

void TestExportTree::badFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    const QString hour = KindTitle(HistoryKind::Hour);
    const QByteArray good = FileBytes(hour, {HourHeader, "10.12.2026 09:00;1;2;00000013;"});

    // Each row holds a file name, its bytes and the exact reason text that ReadExportFile must
    // report.
    QTest::newRow("empty file") << "1210H0.csv" << QByteArray() << "файл пуст";
    QTest::newRow("not an export file")
        << "1210H0.csv" << QByteArray("Q1;M1\r\n1;2\r\n3;4\r\n5;6\r\n")
        << "не файл архива или журнала";
    // The title lines are valid, but the configuration kind is neither an archive nor a log.
    QTest::newRow("configuration file")
        << "1210CFG.csv"
        << FileBytes(QStringLiteral("Конфигурация"), {"Индекс;Тип;Наименование", "0;Масса;M1"})
        << "не файл архива или журнала";
    QTest::newRow("saved again in UTF-8")
        << "1210H0.csv" << DecodeAnsi(good).toUtf8() << "файл не в кодировке Windows-1251";
    QTest::newRow("title lines only")
        << "1210H0.csv" << FileBytes(hour, {}) << "нет строки заголовка";
    QTest::newRow("log without its header")
        << "1210LOG.csv" << FileBytes(KindTitle(HistoryKind::EventLog), {"10.12.2026 09:00:00;А;"})
        << "строка 4: неверный заголовок";
    QTest::newRow("bad date") << "1210H0.csv"
                              << good + AnsiLine(u"10.12.2026 10:00;1;2;0;") +
                                     AnsiLine(u"31.11.2026 11:00;1;2;0;")
                              << "строка 7: неверная дата";
    QTest::newRow("hour in a daily archive")
        << "1210A0.csv"
        << FileBytes(KindTitle(HistoryKind::Day),
                     {"Дата;Q1;", "10.12.2026;1;", "10.12.2026 09:00;1;"})
        << "строка 6: неверная дата";
    QTest::newRow("line without a cell") << "1210H0.csv" << good + AnsiLine(u"10.12.2026 10:00")
                                         << "строка 6: нет разделителя \";\"";
    QTest::newRow("blank line among the records")
        << "1210H0.csv" << good + AnsiLine(u"") + AnsiLine(u"10.12.2026 10:00;1;2;0;")
        << "строка 6: пустая строка";

    // Flipping the lowest bit of byte 20 turns the copy into one reported as damaged.
    QByteArray damaged = MakeDatCopy(good, 0x1234);
    damaged[20] = char(damaged[20] ^ 0x01);
    QTest::newRow("damaged copy") << "1210H0.dat" << damaged << "Файл поврежден";
    QTest::newRow("copy of a bad date")
        << "1210H0.dat" << MakeDatCopy(good + AnsiLine(u"1.12.2026 10:00;1;"), 0x4321)
        << "строка 6: неверная дата";
}

void TestExportTree::badFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(WriteFile(path, bytes));
    ExportFileContent content;
    QString told;
    // Files whose names end in .dat hold copy bytes; every case must fail and give its reason.
    QVERIFY(!ReadExportFile(path, content, told));
    QCOMPARE(told, reason);
}

QTEST_GUILESS_MAIN(TestExportTree)
#include "tst_exporttree.moc"

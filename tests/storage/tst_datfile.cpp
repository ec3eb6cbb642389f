/*
 * Tests the .dat copy format and everything built on it. MakeDatCopy scrambles CSV bytes and
 * appends two check bytes and the two key bytes. RestoreDatBytes undoes that in place and leaves
 * four blanks where the trailer was. ReadDatFile reads and restores a file on disk and reports a
 * DatStatus with the system error code. SplitDatText cuts restored text into title lines, columns
 * and rows. ConvertDatFile writes the restored bytes beside the input under ConvertedCsvName. The
 * command-line cases run the built program with dat2csv and check its exit code, stderr and
 * written file, so the in-process results and the program's results must agree.
 */
#include "AnsiCodec.h"
#include "DatFile.h"
#include "ResultCode.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// An archive file as the exports write it: title lines, header, records.
QByteArray ArchiveCsv()
{
    // Three title lines, a header ending in ";", then two records with comma decimals and a
    // negative exponent, so restoring must keep every character of such rows.
    return AnsiLine(u"Прибор: ОРВЕК-307") + AnsiLine(u"Серийный номер: 001234") +
           AnsiLine(u"Почасовой архив") + AnsiLine(u"Дата;Q1;t1;") +
           AnsiLine(u"19.07.2019 10:00;12,3000001907349;55,5;") +
           AnsiLine(u"19.07.2019 11:00;12,5;-1E-6;");
}

// Rows as text, for one comparison: cells joined by "|", rows by "/".
QString RowsText(const QList<QStringList>& rows)
{
    QStringList texts;
    for (const QStringList& row : rows)
        texts.append(row.join(u'|'));
    // An empty list and a single row of one empty cell both give an empty string; no case here
    // relies on telling them apart.
    return texts.join(u'/');
}

} // namespace

// Each slot named with _data fills a table, and QTest runs the slot of the same name once per row
// of that table.
class TestDatFile : public QObject
{
    Q_OBJECT

private slots:
    void knownCopies_data();
    void knownCopies();
    void roundTrip_data();
    void roundTrip();
    void everyChangedByteIsCaught();
    void changedKeyPassesCheck();
    void shortOrThinFilesAreDamaged_data();
    void shortOrThinFilesAreDamaged();
    void viewerTable_data();
    void viewerTable();
    void convertedName_data();
    void convertedName();
    void convertWritesRestoredBytes();
    void convertKeepsDamagedFileUnwritten();
    void commandLine_data();
    void commandLine();
    void onlyRegularFilesAreRead_data();
    void onlyRegularFilesAreRead();
};

// Worked out by hand from the layout: scrambled text, check value, key, in that order.
void TestDatFile::knownCopies_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("copy");

    // The five text bytes of "A;1\r\n" give five scrambled bytes, then two check bytes, then the
    // key with its high byte first, 12 then 34.
    QTest::newRow("key 1234") << QByteArray("A;1\r\n") << 0x1234
                              << QByteArray::fromHex("9a81a02d2d 4fad 1234");
    QTest::newRow("key FFFF") << QByteArray("A;1\r\n") << 0xFFFF
                              << QByteArray::fromHex("bfce95c620 6769 ffff");
}

void TestDatFile::knownCopies()
{
    QFETCH(QByteArray, csv);
    QFETCH(int, key);
    QFETCH(QByteArray, copy);

    // Comparing the whole copy fixes the scrambling byte for byte, not just that it can be undone.
    QCOMPARE(MakeDatCopy(csv, static_cast<quint16>(key)), copy);
    QByteArray restored = copy;
    QVERIFY(RestoreDatBytes(restored));
    // The restored size equals the copy's size: the check and key bytes become four blanks instead
    // of being cut off.
    QCOMPARE(restored, csv + "    ");
}

void TestDatFile::roundTrip_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("key");

    // Keys 0, 1 and FFFF cover both ends of the 16-bit range.
    QTest::newRow("archive, key 0") << ArchiveCsv() << 0;
    QTest::newRow("archive, key 1") << ArchiveCsv() << 1;
    QTest::newRow("archive, key FFFF") << ArchiveCsv() << 0xFFFF;
    // All 256 byte values in order, so no value such as NUL or CR may be treated specially by
    // scrambling or restoring.
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes.append(static_cast<char>(i));
    QTest::newRow("every byte value") << allBytes << 0xA5C3;
}

void TestDatFile::roundTrip()
{
    QFETCH(QByteArray, csv);
    QFETCH(int, key);

    const QByteArray copy = MakeDatCopy(csv, static_cast<quint16>(key));
    const qsizetype n = csv.size();
    // Two check bytes and then two key bytes follow the n text bytes.
    QCOMPARE(copy.size(), n + 4);
    // The key is stored high byte first, so key A5C3 puts A5 at n+2 and C3 at n+3.
    QCOMPARE(static_cast<quint8>(copy.at(n + 2)), key >> 8);
    QCOMPARE(static_cast<quint8>(copy.at(n + 3)), key & 0xFF);
    // Even key 0 must change the text.
    QVERIFY(copy.first(n) != csv);
    // Another key scrambles to other bytes under a matching check value of its own.
    const QByteArray other = MakeDatCopy(csv, static_cast<quint16>(key ^ 0x0101));
    // XOR 0101 changes the low bit of both key bytes, so FFFF becomes FEFE and the low byte always
    // differs.
    QVERIFY(other.first(n) != copy.first(n));

    QByteArray restored = copy;
    QVERIFY(RestoreDatBytes(restored));
    // Both copies restore to the same text because each one carries its own key.
    QCOMPARE(restored, csv + QByteArray(4, ' '));
    restored = other;
    QVERIFY(RestoreDatBytes(restored));
    QCOMPARE(restored, csv + QByteArray(4, ' '));
}

void TestDatFile::everyChangedByteIsCaught()
{
    const QByteArray copy = MakeDatCopy(ArchiveCsv(), 0x4D2E);
    // Text and check bytes; the key bytes follow and are not covered.
    for (qsizetype i = 0; i < copy.size() - 2; ++i) {
        // Flipping the lowest bit, the highest bit and the whole byte, so both one-bit and
        // full-byte changes must fail the check.
        for (const int flip : {0x01, 0x80, 0xFF}) {
            QByteArray changed = copy;
            changed[i] = static_cast<char>(changed.at(i) ^ flip);
            // The index goes into the failure message, so a failing position can be found.
            QVERIFY2(!RestoreDatBytes(changed), qPrintable(QString::number(i)));
            QCOMPARE(changed.at(i), static_cast<char>(copy.at(i) ^ flip)); // left as it was
        }
    }
}

void TestDatFile::changedKeyPassesCheck()
{
    const QByteArray csv = ArchiveCsv();
    const QByteArray copy = MakeDatCopy(csv, 0x4D2E);
    const qsizetype n = csv.size();

    // The low key byte drives the whole key stream: every byte comes out garbled.
    QByteArray changed = copy;
    changed[n + 3] = static_cast<char>(changed.at(n + 3) ^ 0x10);
    // The check still passes with a wrong key, so a changed key byte is not reported as damage and
    // shows only in the text.
    QVERIFY(RestoreDatBytes(changed));
    // Not one of the n text bytes may come out right.
    for (qsizetype i = 0; i < n; ++i)
        QVERIFY2(changed.at(i) != csv.at(i), qPrintable(QString::number(i)));

    // Only the low 8 bits of the state reach the bytes, and they never depend on the
    // high key byte: changing it alone restores the same text.
    changed = copy;
    changed[n + 2] = static_cast<char>(changed.at(n + 2) ^ 0x10);
    QVERIFY(RestoreDatBytes(changed));
    // The result must match byte for byte, including the four trailing blanks.
    QCOMPARE(changed, csv + "    ");
}

void TestDatFile::shortOrThinFilesAreDamaged_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // Empty and one-byte files are shorter than the four-byte trailer.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("1 byte") << QByteArray("\x00", 1);
    // Exactly the four trailer bytes with no text behind them.
    QTest::newRow("4 bytes, copy of nothing") << MakeDatCopy({}, 0x1234);
    // Two full lines and a third without a line end: one line short of the "exactly four lines"
    // case in viewerTable, which reads as Ok.
    QTest::newRow("three lines") << MakeDatCopy(AnsiLine(u"a") + AnsiLine(u"b") + "c;", 7);
    QTest::newRow("only blanks") << MakeDatCopy("          ", 7);
    // Unscrambled text whose last bytes are taken as check and key, so the check fails.
    QTest::newRow("a plain csv") << ArchiveCsv();
}

void TestDatFile::shortOrThinFilesAreDamaged()
{
    QFETCH(QByteArray, bytes);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("0719H0.dat"));
    QVERIFY(WriteFile(path, bytes));
    const DatContent content = ReadDatFile(path);
    QCOMPARE(content.status, DatStatus::Damaged);
    // A damaged file gives no partial text at all.
    QCOMPARE(content.text, QString());
}

void TestDatFile::viewerTable_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<int>("fixedRows");

    const QByteArray titles =
        AnsiLine(u"Прибор: ИЛЬМ") + AnsiLine(u"Серийный номер: 7") + AnsiLine(u"Посуточный архив");
    // Each title line is expected back with its CRLF.
    const QString titleText = QStringLiteral("Прибор: ИЛЬМ\r\nСерийный номер: 7\r\n"
                                             "Посуточный архив\r\n");

    // The column count follows the semicolons of the header: "Дата;Q;M;" has three and gives 3,
    // while "Дата;Q;M" in the next row gives 2. In both rows the empty cell after a final ";" is
    // dropped.
    QTest::newRow("header ends with ;")
        << titles + AnsiLine(u"Дата;Q;M;") + AnsiLine(u"19.07.2019;1;2;")
        << titleText + QStringLiteral("Дата;Q;M;\r\n19.07.2019;1;2;\r\n") << 3
        << QStringLiteral("Дата|Q|M/19.07.2019|1|2") << 1;
    QTest::newRow("header without final ;")
        << titles + AnsiLine(u"Дата;Q;M") + AnsiLine(u"19.07.2019;1;2;")
        << titleText + QStringLiteral("Дата;Q;M\r\n19.07.2019;1;2;\r\n") << 2
        << QStringLiteral("Дата|Q|M/19.07.2019|1|2") << 1;
    // A header with nothing after it gives 0 fixed rows; every row with records after the header
    // expects 1.
    QTest::newRow("exactly four lines")
        << titles + AnsiLine(u"Дата;Q;") << titleText + QStringLiteral("Дата;Q;\r\n") << 2
        << QStringLiteral("Дата|Q") << 0;
    // The column count stays with the header at 2. Rows are neither cut nor padded: the first
    // record keeps four cells and the second has two.
    QTest::newRow("record longer than header")
        << titles + AnsiLine(u"Дата;Q;") + AnsiLine(u"19.07.2019;1;2;3;") +
               AnsiLine(u"20.07.2019;4;")
        << titleText + QStringLiteral("Дата;Q;\r\n19.07.2019;1;2;3;\r\n20.07.2019;4;\r\n") << 2
        << QStringLiteral("Дата|Q/19.07.2019|1|2|3/20.07.2019|4") << 1;
    // Blanks that ended the text go with the four trailing ones; inner blanks stay.
    QTest::newRow("text ending in blanks")
        << titles + AnsiLine(u"Дата; Q ;") + "19.07.2019; 1 ;  "
        << titleText + QStringLiteral("Дата; Q ;\r\n19.07.2019; 1 ;") << 2
        << QStringLiteral("Дата| Q /19.07.2019| 1 ") << 1;
}

void TestDatFile::viewerTable()
{
    QFETCH(QByteArray, csv);
    QFETCH(QString, text);
    QFETCH(int, columns);
    QFETCH(QString, rows);
    QFETCH(int, fixedRows);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("0719A0.dat"));
    // The file is written scrambled, so this test covers the whole path from disk to table.
    QVERIFY(WriteFile(path, MakeDatCopy(csv, 0x0102)));
    const DatContent content = ReadDatFile(path);
    QCOMPARE(content.status, DatStatus::Ok);
    QCOMPARE(content.text, text);

    const DatTable table = SplitDatText(content.text);
    // The first three lines become title lines without their line ends, and the header is the
    // first row of rows.
    QCOMPARE(table.titleLines,
             (QStringList{QStringLiteral("Прибор: ИЛЬМ"), QStringLiteral("Серийный номер: 7"),
                          QStringLiteral("Посуточный архив")}));
    QCOMPARE(table.columnCount, columns);
    QCOMPARE(RowsText(table.rows), rows);
    QCOMPARE(table.fixedRows, fixedRows);
}

void TestDatFile::convertedName_data()
{
    QTest::addColumn<QString>("dat");
    QTest::addColumn<QString>("csv");
    // A final ".dat" is dropped whatever its case and "_1.csv" is appended. Any other ending stays
    // in front of "_1.csv", and so does a name that is only ".dat". A ".dat" in a folder name is
    // left alone.
    QTest::newRow("copy") << "d/0719H0.dat"
                          << "d/0719H0_1.csv";
    QTest::newRow("upper-case ending") << "d/0719H0.DAT"
                                       << "d/0719H0_1.csv";
    QTest::newRow("no ending") << "sub/ab"
                               << "sub/ab_1.csv";
    QTest::newRow("other ending") << "sub/file.csv"
                                  << "sub/file.csv_1.csv";
    QTest::newRow("ending alone") << "sub/.dat"
                                  << "sub/.dat_1.csv";
    QTest::newRow("ending in a folder name") << "x.dat/ab"
                                             << "x.dat/ab_1.csv";
}

void TestDatFile::convertedName()
{
    QFETCH(QString, dat);
    QFETCH(QString, csv);
    QCOMPARE(ConvertedCsvName(dat), csv);
}

void TestDatFile::convertWritesRestoredBytes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dat = dir.filePath(QStringLiteral("0719H0.dat"));
    const QString csv = dir.filePath(QStringLiteral("0719H0_1.csv"));
    QCOMPARE(ConvertedCsvName(dat), csv);
    QVERIFY(WriteFile(dat, MakeDatCopy(ArchiveCsv(), 0xBEEF)));
    // A larger file already sits at the output name, so leftover 'x' bytes would show if it were
    // added to or only partly overwritten.
    QVERIFY(WriteFile(csv, QByteArray(10000, 'x'))); // replaced, not appended to

    const DatContent content = ConvertDatFile(dat);
    QCOMPARE(content.status, DatStatus::Ok);
    // The output holds exactly the restored bytes, four trailing blanks included.
    QCOMPARE(ReadBytes(csv), ArchiveCsv() + "    ");
}

void TestDatFile::convertKeepsDamagedFileUnwritten()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dat = dir.filePath(QStringLiteral("0719H0.dat"));
    QByteArray copy = MakeDatCopy(ArchiveCsv(), 0xBEEF);
    // Flipping one bit of text byte 5 is enough for the check to fail.
    copy[5] = static_cast<char>(copy.at(5) ^ 0x20);
    QVERIFY(WriteFile(dat, copy));
    QCOMPARE(ConvertDatFile(dat).status, DatStatus::Damaged);
    // No output file is made for a damaged input.
    QVERIFY(!QFile::exists(ConvertedCsvName(dat)));

    const DatContent missing = ConvertDatFile(dir.filePath(QStringLiteral("none.dat")));
    QCOMPARE(missing.status, DatStatus::ReadFailed);
    // A missing input is a read failure carrying the system's ENOENT.
    QCOMPARE(missing.systemError, ENOENT);

    // A folder where the converted file must go.
    QVERIFY(WriteFile(dat, MakeDatCopy(ArchiveCsv(), 1)));
    // A folder at the output name turns a good input into a write failure with EISDIR, kept apart
    // from read failures.
    QVERIFY(QDir().mkdir(ConvertedCsvName(dat)));
    const DatContent blocked = ConvertDatFile(dat);
    QCOMPARE(blocked.status, DatStatus::WriteFailed);
    QCOMPARE(blocked.systemError, EISDIR);
}

void TestDatFile::commandLine_data()
{
    QTest::addColumn<QByteArray>("dat");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("stdErr");

    const QByteArray good = MakeDatCopy(ArchiveCsv(), 0x7777);
    QByteArray damaged = good;
    // good.size() - 4 is the first check byte, so one changed bit there must make the program
    // report damage.
    damaged[good.size() - 4] = static_cast<char>(damaged.at(good.size() - 4) ^ 1);
    // Success: exit code 0, nothing on stderr, and the output equals the restored bytes.
    QTest::newRow("intact") << good << 0 << ArchiveCsv() + "    " << QString();
    QTest::newRow("damaged") << damaged << 1 << QByteArray() << QStringLiteral("Файл поврежден\n");
    // Four bytes are only a trailer with no text, so they count as damaged like the changed copy.
    QTest::newRow("too short") << QByteArray("abcd") << 1 << QByteArray()
                               << QStringLiteral("Файл поврежден\n");
}

void TestDatFile::commandLine()
{
    QFETCH(QByteArray, dat);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, csv);
    QFETCH(QString, stdErr);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("0720EA0.dat"));
    QVERIFY(WriteFile(path, dat));

    QProcess program;
    // The program path comes in as a string literal macro at build time, and dat2csv picks the
    // conversion command.
    program.start(QStringLiteral(ORVEKDATA_PROGRAM), {QStringLiteral("dat2csv"), path});
    // Waits at most 30 seconds, so a hanging program fails the test instead of stopping it.
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()), stdErr);
    const QString written = dir.filePath(QStringLiteral("0720EA0_1.csv"));
    // The output file must exist exactly when output is expected.
    QCOMPARE(QFile::exists(written), !csv.isEmpty());
    QCOMPARE(ReadBytes(written), csv);
}

void TestDatFile::onlyRegularFilesAreRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");

#ifdef Q_OS_UNIX
    // Read whole, the one would block for ever and the other never end.
    QTest::newRow("named pipe") << QStringLiteral("fifo") << int(EINVAL);
    QTest::newRow("endless device") << QStringLiteral("/dev/zero") << int(EINVAL);
#endif
    QTest::newRow("folder") << QStringLiteral("folder") << int(EISDIR);
    // One byte over DatFileSizeLimit must give EFBIG without the file being read.
    QTest::newRow("just over the size limit") << QStringLiteral("large") << int(EFBIG);
}

// Anything but a regular file of a sane size is a failed read, in-process and through
// the program, at once and with the system's code.
void TestDatFile::onlyRegularFilesAreRead()
{
    QFETCH(QString, kind);
    QFETCH(int, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("0719H0.dat"));
    if (kind == QLatin1String("fifo")) {
#ifdef Q_OS_UNIX
        // Only Unix adds the fifo row, so this branch has nothing to do elsewhere.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
#endif
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("large")) {
        QFile file(path); // sparse: takes no room on the disk
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(DatFileSizeLimit + 1));
    } else {
        // For the device row, kind is the path itself.
        path = kind;
    }

    const DatContent content = ReadDatFile(path);
    QCOMPARE(content.status, DatStatus::ReadFailed);
    QCOMPARE(content.systemError, error);
    // No bytes are kept from a refused file.
    QCOMPARE(content.bytes, QByteArray());

    QProcess program;
    program.start(QStringLiteral(ORVEKDATA_PROGRAM), {QStringLiteral("dat2csv"), path});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    // The program names itself, the path, the error number and the system's text for it, on one
    // line.
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()),
             QStringLiteral("orvekdata: %1: I/O error %2 (%3)\n")
                 .arg(path)
                 .arg(error)
                 .arg(SystemErrorText(error)));
    // For /dev/zero the output name would be /dev/zero_1.csv, which must not exist either.
    QVERIFY(!QFileInfo::exists(ConvertedCsvName(path)));
}

// A core application without GUI runs the tests, which is enough for QProcess.
QTEST_GUILESS_MAIN(TestDatFile)
#include "tst_datfile.moc"

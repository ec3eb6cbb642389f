// The statement's workbook read back from the file: the cells of the sheet as stored
// (numbers, dates, formulas with their cached values, texts), its styles, the frozen
// header and the page setup.

#include "StatementXlsx.h"
#include "TextFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <cstdlib>

namespace {

using Values = QList<std::optional<double>>;

// Short name for an empty value, so the fixture's rows read as a table of numbers and gaps.
constexpr std::nullopt_t None = std::nullopt;

// Heat, mass and time columns are marked summed, temperature and pressure averaged, and flags
// neither. Fixture's totals loop treats any column that is not summed as averaged, unless it is a
// flags column.
StatementColumn Column(const QString& name, StatementGroup group, const QString& unit)
{
    StatementColumn column;
    column.name = name;
    column.group = group;
    column.unit = unit;
    column.summed = group == StatementGroup::Heat || group == StatementGroup::Mass ||
                    group == StatementGroup::Time;
    column.averaged = group == StatementGroup::Temperature || group == StatementGroup::Pressure;
    return column;
}

StatementRow Row(const QDateTime& time, const Values& values, const QStringList& texts)
{
    // hasData follows from whether texts are given. The no-data row passes no texts, so it gets
    // hasData false alongside its nine empty values.
    return {time, !texts.isEmpty(), values, texts};
}

// A small daily statement: four days, the third without data, a value that is no number
// (T2 of the second day), a flags column; the totals as the statement computes them,
// mass-weighted where asked and there is mass to weigh by.
HeatStatement Fixture(bool hourly = false, bool weighted = false, bool massless = false)
{
    HeatStatement s;
    s.request.device = QStringLiteral("ОРВЕК-307");
    s.request.serial = QStringLiteral("30700001");
    s.request.hourly = hourly;
    s.request.from = QDate(2026, 11, 1);
    s.request.to = QDate(2026, 11, 4);
    s.request.subscriber = {QStringLiteral("ТСЖ «Рассвет»"), QStringLiteral("ул. Мира, 5"),
                            QStringLiteral("Т-17")};
    s.request.settings.weightedTemperatures = weighted;
    s.request.printed = QDate(2026, 12, 1);
    s.title = QStringLiteral("Посуточная ведомость учета параметров теплопотребления");
    s.period = QStringLiteral("с 01.11.2026 по 04.11.2026");

    s.columns = {Column("Q1", StatementGroup::Heat, "Гкал"),
                 Column("G1", StatementGroup::Mass, "т"),
                 Column("G2", StatementGroup::Mass, "т"),
                 Column("G1-G2", StatementGroup::Mass, "т"),
                 Column("T1", StatementGroup::Temperature, "°C"),
                 Column("T2", StatementGroup::Temperature, "°C"),
                 Column("P1", StatementGroup::Pressure, "кгс/см2"),
                 Column("Наработка 1", StatementGroup::Time, "ч"),
                 Column("Ошибки 1", StatementGroup::Flags, QString())};
    // The G1-G2 column names columns 1 and 2 by index as minuend and subtrahend; its values match,
    // e.g. 10.5 - 9.25 = 1.25 on the first day.
    s.columns[3].minuend = 1;
    s.columns[3].subtrahend = 2;

    // Daily rows step by days and hourly rows by hours from midnight, so the hourly fixture's four
    // rows all fall within its first day.
    const auto at = [&](int step) {
        const QDateTime day = CalendarDateTime(QDate(2026, 11, 1), QTime(0, 0));
        return hourly ? day.addSecs(step * 3600) : day.addDays(step);
    };
    // With massless set, G1 is zero in every data row (texts included), which leaves a weighted
    // temperature nothing to weigh by.
    const bool flowing = !massless;
    s.rows = {
        Row(at(0), {1.234, flowing ? 10.5 : 0, 9.25, 1.25, 70.1, 45.3, 6.2, 24, None},
            {"1,234", flowing ? "10,5" : "0", "9,25", "1,25", "70,1", "45,3", "6,2", "24", "Ok"}),
        Row(at(1), {1.5, flowing ? 11 : 0, 10, 1, 68.4, None, 6.1, 24, None},
            {"1,5", flowing ? "11" : "0", "10", "1", "68,4", "---", "6,1", "24", "Обрыв ТС1"}),
        Row(at(2), Values(9), {}),
        Row(at(3), {0.987, flowing ? 9.75 : 0, 8.5, 1.25, 72, 44.9, 6.3, 24, None},
            {"0,987", flowing ? "9,75" : "0", "8,5", "1,25", "72", "44,9", "6,3", "24", "Ok"}),
    };
    // Three of the four rows carry data; headerAndTexts checks that this count is printed.
    s.rowsWithData = 3;

    // Only rows where this column has a number count, and the weight is always G1 (index 1). So
    // for T2 the second day's 11 t of mass is left out of both the numerator and the divisor:
    // (45.3*10.5 + 44.9*9.75) / 20.25 ≈ 45.107.
    for (qsizetype c = 0; c < s.columns.size(); ++c) {
        double sum = 0, byMass = 0, weights = 0;
        int count = 0;
        for (const StatementRow& row : std::as_const(s.rows)) {
            if (!row.values[c])
                continue;
            sum += *row.values[c];
            byMass += *row.values[c] * row.values[1].value_or(0);
            weights += row.values[1].value_or(0);
            ++count;
        }
        // Flags columns, and columns with no numeric value in any row, get no total.
        if (count == 0 || s.columns[c].group == StatementGroup::Flags)
            s.totals.append(None);
        else if (s.columns[c].summed)
            s.totals.append(sum);
        else
            s.totals.append(weighted && weights > 0 &&
                                    s.columns[c].group == StatementGroup::Temperature
                                ? byMass / weights
                                : sum / count);
    }

    s.integralKind = HistoryKind::IntegralDay;
    // Readings exist only for Q1, G1, G2 and Наработка 1. The end time is at(4), one step past the
    // last row.
    s.start = {at(0), {100, 500, 480, None, None, None, None, 1000, None}};
    s.end = {at(4), {103.9, 531.25, 507.75, None, None, None, None, 1072, None}};
    // Difference and percent are computed only where both readings exist; those four columns all
    // have a total, so dereferencing totals[c] holds. For Q1: difference 3.9, table sum 3.721,
    // percent (3.721 - 3.9) / 3.9 * 100 ≈ -4.59, which is beyond 0.5. For G1: 31.25 against 31.25
    // gives 0.
    for (qsizetype c = 0; c < s.columns.size(); ++c) {
        std::optional<double> difference, percent;
        if (s.start.values[c] && s.end.values[c]) {
            difference = *s.end.values[c] - *s.start.values[c];
            percent = (*s.totals[c] - *difference) / *difference * 100;
        }
        s.integralDifference.append(difference);
        // The readings span the whole table here.
        s.integralTableSum.append(difference ? s.totals[c] : None);
        s.discrepancyPercent.append(percent);
        s.beyondTolerance.append(percent && std::fabs(*percent) > 0.5);
    }
    // One day of this abnormal mode; integratorReadings expects the count 1 with the day unit.
    s.abnormal = {{QStringLiteral("Обрыв ТС1"), 1}};
    // The total of Наработка 1 is 24 * 3 = 72.
    s.operatingHours = s.totals[7];
    s.operatingColumn = QStringLiteral("Наработка 1");
    return s;
}

qsizetype IndexOf(const HeatStatement& statement, const QString& name)
{
    // Returns -1 when no column has the name.
    for (qsizetype c = 0; c < statement.columns.size(); ++c)
        if (statement.columns[c].name == name)
            return c;
    return -1;
}

// The first n columns of a statement.
HeatStatement Narrowed(HeatStatement s, qsizetype n)
{
    // Columns, totals and each row's values stay the same length. Texts are cut only for rows with
    // data, since a no-data row has no texts to cut.
    s.columns.resize(n);
    s.totals.resize(n);
    for (StatementRow& row : s.rows) {
        row.values.resize(n);
        if (row.hasData)
            row.texts.resize(n);
    }
    return s;
}

double ExcelTime(const QDateTime& time)
{
    // Spreadsheet serial time: whole days counted from the spreadsheet's zero day plus the
    // fraction of the day elapsed, 86400e3 ms being one day. Noon, for example, adds 0.5.
    return QDate(1899, 12, 30).daysTo(time.date()) + time.time().msecsSinceStartOfDay() / 86400e3;
}

QString ColumnLetters(int column) // zero-based
{
    QString name;
    // Letters in bijective base 26: column 0 gives "A", 25 gives "Z", and 26 gives n = 27 → "A",
    // then n = 1 → "A", so "AA".
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        name.prepend(QChar(u'A' + (n - 1) % 26));
    return name;
}

// A cell reference split into its zero-based column and its row as the sheet counts it.
std::pair<int, int> Split(const QString& ref)
{
    // Letters build the one-based column and the remaining digits are the row. "AB12" gives 1*26 +
    // 2 = 28, so {27, 12}. An empty reference gives {-1, 0}.
    int column = 0;
    qsizetype i = 0;
    for (; i < ref.size() && ref[i].isLetter(); ++i)
        column = column * 26 + (ref[i].unicode() - u'A' + 1);
    return {column - 1, ref.mid(i).toInt()};
}

QString Ref(int column, int row)
{
    return ColumnLetters(column) + QString::number(row);
}

QByteArray Unzip(const QString& file, const QString& member)
{
    QProcess unzip;
    // unzip -p writes the member to standard output. A run that exceeds 30 s yields an empty
    // array, which makes the reader that consumes it fail.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), file, member});
    if (!unzip.waitForFinished(30000))
        return {};
    return unzip.readAllStandardOutput();
}

// type is empty for a number and "s" when value is a shared-string index. style indexes the
// cellXfs list. formula is stored without its leading '=', and value is the cached result.
struct Cell
{
    QString type;
    int style = 0;
    QString formula;
    QString value;
};

// The parts of the file the tests look at, as a spreadsheet reads them.
class Workbook
{
public:
    bool Read(const QString& file)
    {
        // workbook.xml is kept raw so tests can search it for the sheet name and the print titles.
        workbook = Unzip(file, QStringLiteral("xl/workbook.xml"));
        // && stops at the first part that fails, so Read returns false as soon as one member is
        // missing, malformed or empty.
        return ReadSheet(Unzip(file, QStringLiteral("xl/worksheets/sheet1.xml"))) &&
               ReadStrings(Unzip(file, QStringLiteral("xl/sharedStrings.xml"))) &&
               ReadStyles(Unzip(file, QStringLiteral("xl/styles.xml"))) && !workbook.isEmpty();
    }

    Cell At(const QString& ref) const { return cells.value(ref); }
    // A number stored as a number: a value without a type.
    bool IsNumber(const QString& ref) const
    {
        // A formula cell without a cached value does not count as a number.
        return cells.contains(ref) && At(ref).type.isEmpty() && !At(ref).value.isEmpty();
    }
    double Number(const QString& ref) const { return At(ref).value.toDouble(); }
    QString Text(const QString& ref) const
    {
        // Resolves a shared-string index into its text. Cells of any other type give an empty
        // string.
        return At(ref).type == QStringLiteral("s") ? strings.value(At(ref).value.toInt())
                                                   : QString();
    }
    // Gives the custom format code of the cell's style. Built-in formats have no numFmt entry, so
    // they read as empty.
    QString Format(const QString& ref) const { return styles.value(At(ref).style).format; }
    bool RedBold(const QString& ref) const
    {
        const Style style = styles.value(At(ref).style);
        return style.bold && style.red;
    }
    // The first cell (by row, then column) holding this text, from a row on.
    QString Find(const QString& text, int fromRow = 0) const
    {
        // The hash iterates in no fixed order, so the lowest (row, column) pair is kept to make
        // the result repeatable. The result is empty when no cell matches.
        QString found;
        std::pair<int, int> best{INT_MAX, INT_MAX};
        for (auto it = cells.cbegin(); it != cells.cend(); ++it) {
            const auto [column, row] = Split(it.key());
            if (row >= fromRow && Text(it.key()) == text && std::pair(row, column) < best) {
                best = {row, column};
                found = it.key();
            }
        }
        return found;
    }

    QHash<QString, Cell> cells;
    QStringList strings;
    QStringList merges;
    // Attributes of the sheet view's pane element, read by name (state, topLeftCell, xSplit,
    // ySplit).
    QHash<QString, QString> pane;
    QHash<QString, QString> pageSetup;
    bool fitToPage = false;
    QHash<int, double> widths; // by zero-based column
    QByteArray workbook;

private:
    struct Style
    {
        QString format;
        bool bold = false;
        bool red = false;
    };

    // Copies every attribute into a name-to-value map so tests can look up any of them, with a
    // default for those left out.
    static QHash<QString, QString> Attributes(const QXmlStreamAttributes& attributes)
    {
        QHash<QString, QString> map;
        for (const QXmlStreamAttribute& a : attributes)
            map[a.name().toString()] = a.value().toString();
        return map;
    }

    // A cell's f and v children follow its c element, so ref holds the cell they belong to.
    // readElementText consumes up to the element's end, and the loop carries on after it.
    bool ReadSheet(const QByteArray& xml)
    {
        QXmlStreamReader reader(xml);
        QString ref;
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QXmlStreamAttributes a = reader.attributes();
            const QStringView name = reader.name();
            if (name == u"c") {
                ref = a.value("r").toString();
                // Missing t and s attributes give an empty type (a number) and style 0.
                cells[ref] = {a.value("t").toString(), a.value("s").toInt(), {}, {}};
            } else if (name == u"f") {
                cells[ref].formula = reader.readElementText();
            } else if (name == u"v") {
                cells[ref].value = reader.readElementText();
            } else if (name == u"mergeCell") {
                merges.append(a.value("ref").toString());
            } else if (name == u"pane") {
                pane = Attributes(a);
            } else if (name == u"pageSetup") {
                pageSetup = Attributes(a);
            } else if (name == u"pageSetUpPr") {
                fitToPage = a.value("fitToPage") == u"1";
            } else if (name == u"col") {
                // min and max are one-based and inclusive. Every column in the span gets the
                // width, stored zero-based.
                for (int c = a.value("min").toInt(); c <= a.value("max").toInt(); ++c)
                    widths[c - 1] = a.value("width").toDouble();
            }
        }
        // An empty input parses to no cells, so a failed unzip makes this return false.
        return !reader.hasError() && !cells.isEmpty();
    }

    bool ReadStrings(const QByteArray& xml)
    {
        QXmlStreamReader reader(xml);
        // Appends the text of each t element in document order; Text looks strings up by this
        // position.
        while (!reader.atEnd())
            if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"t")
                strings.append(reader.readElementText());
        return !reader.hasError() && !strings.isEmpty();
    }

    // Collects custom number formats by id and fonts with their bold and red marks. Each xf in
    // cellXfs then joins its font and format into a Style, so a Style's position matches the s
    // index cells carry. The flags keep b and color elements outside fonts, and xf elements
    // outside cellXfs, from being read.
    bool ReadStyles(const QByteArray& xml)
    {
        QHash<int, QString> formats;
        QList<Style> fonts;
        QXmlStreamReader reader(xml);
        bool inFonts = false, inCellFormats = false;
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            // End elements are checked before non-start tokens are skipped; otherwise the flags
            // would never be cleared.
            if (token == QXmlStreamReader::EndElement && reader.name() == u"fonts")
                inFonts = false;
            if (token == QXmlStreamReader::EndElement && reader.name() == u"cellXfs")
                inCellFormats = false;
            if (token != QXmlStreamReader::StartElement)
                continue;
            const QXmlStreamAttributes a = reader.attributes();
            const QStringView name = reader.name();
            if (name == u"numFmt")
                formats[a.value("numFmtId").toInt()] = a.value("formatCode").toString();
            else if (name == u"fonts")
                inFonts = true;
            else if (name == u"font" && inFonts)
                fonts.append(Style());
            else if (name == u"b" && inFonts && !fonts.isEmpty())
                fonts.last().bold = true;
            else if (name == u"color" && inFonts && !fonts.isEmpty())
                fonts.last().red = a.value("rgb") == u"FFFF0000";
            else if (name == u"cellXfs")
                inCellFormats = true;
            else if (name == u"xf" && inCellFormats) {
                // A font id out of range yields a plain Style rather than failing.
                Style style = fonts.value(a.value("fontId").toInt());
                style.format = formats.value(a.value("numFmtId").toInt());
                styles.append(style);
            }
        }
        return !reader.hasError() && !styles.isEmpty();
    }

    QList<Style> styles;
};

// Where the table lies in the sheet, found by its own texts.
struct Table
{
    // The header cell "Дата" marks the group-title row. Column names sit in the next row, units in
    // the one after, data rows follow, and the totals row comes right after the last data row.
    // groupRow stays 0 when the header is not found.
    explicit Table(const Workbook& book)
    {
        const QString date = book.Find(QStringLiteral("Дата"));
        groupRow = date.isEmpty() ? 0 : Split(date).second;
        for (auto it = book.cells.cbegin(); it != book.cells.cend(); ++it) {
            const auto [column, row] = Split(it.key());
            // Column 0 holds the dates and is skipped; each name maps to its zero-based column.
            if (row == groupRow + 1 && column > 0)
                columns[book.Text(it.key())] = column;
        }
    }
    int DataRow(int i) const { return groupRow + 3 + i; }
    // An unknown name gives column -1. Its letters are empty, so the reference is just the row
    // number and matches no cell.
    QString Cell(const QString& name, int row) const { return Ref(columns.value(name, -1), row); }
    QString Range(const QString& name, int rows) const
    {
        // The range spans every row of the table, including rows without data.
        return Cell(name, DataRow(0)) + u':' + Cell(name, DataRow(rows - 1));
    }

    int groupRow = 0;
    QHash<QString, int> columns; // by name
};

} // namespace

class TestStatementXlsx : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void headerAndTexts();
    void rows_data();
    void rows();
    void totals_data();
    void totals();
    void integratorReadings();
    void withoutReadingsOrAbnormalTime();
    void viewAndPrint_data();
    void viewAndPrint();
    void missingFolder();
    void cyrillicFolders();

private:
    // Writes the statement and reads the file back.
    bool Write(const HeatStatement& statement, Workbook& book);

    // One temporary directory holds every file written by the tests.
    QTemporaryDir m_dir;
    // Counts writes so each file gets its own name and a later check never reads an earlier
    // workbook.
    int m_files = 0;
    bool m_canReadBack = false;
};

void TestStatementXlsx::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Reading back depends on an unzip program being on the PATH.
    m_canReadBack = !QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty();
}

void TestStatementXlsx::init()
{
    const QByteArray test = QTest::currentTestFunction();
    // missingFolder and cyrillicFolders can run without unzip; cyrillicFolders checks
    // m_canReadBack itself before reading back.
    if (!m_canReadBack && test != "missingFolder" && test != "cyrillicFolders")
        QSKIP("unzip is not installed: the workbooks cannot be read back");
}

bool TestStatementXlsx::Write(const HeatStatement& statement, Workbook& book)
{
    // A Cyrillic file name also checks that the writer copes with non-ASCII paths.
    const QString path = m_dir.filePath(QStringLiteral("ведомость %1.xlsx").arg(++m_files));
    QString error;
    if (!WriteStatementXlsx(statement, path, error)) {
        qWarning() << error;
        return false;
    }
    // Success also requires that no error text was set and that the workbook reads back
    // completely.
    return error.isEmpty() && book.Read(path);
}

void TestStatementXlsx::headerAndTexts()
{
    Workbook book;
    QVERIFY(Write(Fixture(), book));
    // The sheet's name is checked in workbook.xml, where print titles refer to it.
    QVERIFY(book.workbook.contains("name=\"Ведомость\""));

    const QString title = book.Find(QStringLiteral("Посуточная ведомость учета параметров "
                                                   "теплопотребления"));
    QVERIFY(!title.isEmpty());
    for (const char* text : {"с 01.11.2026 по 04.11.2026", "Прибор: ОРВЕК-307, зав. № 30700001",
                             "Итого", "Записей с данными: 3 из 4", "Дата печати:"})
        QVERIFY2(!book.Find(QString::fromUtf8(text)).isEmpty(), text);
    // Each label with its value beside it.
    const QString labels[] = {"Абонент:", "Адрес:", "Договор:"};
    const QString values[] = {"ТСЖ «Рассвет»", "ул. Мира, 5", "Т-17"};
    // Each label's value is expected one column to its right.
    for (int i = 0; i < 3; ++i) {
        const auto [column, row] = Split(book.Find(labels[i]));
        QCOMPARE(book.Text(Ref(column + 1, row)), values[i]);
    }
    const auto [column, row] = Split(book.Find(QStringLiteral("Дата печати:")));
    const QString printed = Ref(column + 1, row);
    // The print date is stored as a serial number with a date format, not as text.
    QVERIFY(book.IsNumber(printed));
    QCOMPARE(book.Number(printed), ExcelTime(QDateTime(QDate(2026, 12, 1), QTime(0, 0))));
    QCOMPARE(book.Format(printed), QStringLiteral("dd.mm.yyyy"));

    // The group row: one title over each run of a group's columns.
    const Table table(book);
    // A positive row means the "Дата" header was found.
    QVERIFY(table.groupRow > 0);
    const QString mass = table.Cell("G1", table.groupRow);
    QCOMPARE(book.Text(mass), StatementGroupTitle(StatementGroup::Mass));
    // G1, G2 and G1-G2 are adjacent mass columns, so one merged title spans all three.
    QVERIFY(book.merges.contains(mass + u':' + table.Cell("G1-G2", table.groupRow)));
    QCOMPARE(book.Text(table.Cell("P1", table.groupRow)),
             StatementGroupTitle(StatementGroup::Pressure));
    // Units sit two rows below the group titles.
    QCOMPARE(book.Text(table.Cell("T1", table.groupRow + 2)), QStringLiteral("°C"));
}

void TestStatementXlsx::rows_data()
{
    QTest::addColumn<bool>("hourly");
    QTest::addColumn<QString>("dateFormat");
    QTest::newRow("daily") << false << QStringLiteral("dd.mm.yyyy");
    QTest::newRow("hourly") << true << QStringLiteral("dd.mm.yyyy hh:mm");
}

void TestStatementXlsx::rows()
{
    QFETCH(bool, hourly);
    QFETCH(QString, dateFormat);
    const HeatStatement statement = Fixture(hourly);
    Workbook book;
    QVERIFY(Write(statement, book));
    const Table table(book);
    // Every statement column must have its name in the names row.
    QCOMPARE(table.columns.size(), statement.columns.size());

    for (int i = 0; i < statement.rows.size(); ++i) {
        const StatementRow& data = statement.rows[i];
        const int row = table.DataRow(i);
        // Dates are in column 0 of every data row, including the row without data.
        const QString date = Ref(0, row);
        QVERIFY2(book.IsNumber(date), qPrintable(date));
        QCOMPARE(book.Number(date), ExcelTime(data.time));
        QCOMPARE(book.Format(date), dateFormat);
        if (!data.hasData) {
            QCOMPARE(book.Text(Ref(1, row)), QStringLiteral("нет данных"));
            // The no-data row puts its text in column 1 and merges it across all value columns, B
            // through J for nine columns.
            QVERIFY(
                book.merges.contains(Ref(1, row) + u':' + Ref(int(statement.columns.size()), row)));
            continue;
        }
        for (qsizetype c = 0; c < statement.columns.size(); ++c) {
            const QString cell = table.Cell(statement.columns[c].name, row);
            // Numbers are written as numbers. Anything else, such as T2's "---" or the flags'
            // "Ok", appears as the meter's own text.
            if (data.values[c]) {
                QVERIFY2(book.IsNumber(cell), qPrintable(cell));
                QCOMPARE(book.Number(cell), *data.values[c]);
            } else {
                // Flags and a value that is no number: the meter's text.
                QCOMPARE(book.Text(cell), data.texts[c]);
            }
        }
    }
    // As many places as the meter wrote.
    QCOMPARE(book.Format(table.Cell("Q1", table.DataRow(0))), QStringLiteral("0.000"));
    // "1,234" has three decimal places, so Q1 gets "0.000". "9,25" gives G2 two places, and "24"
    // gives none.
    QCOMPARE(book.Format(table.Cell("G2", table.DataRow(0))), QStringLiteral("0.00"));
    QCOMPARE(book.Format(table.Cell("Наработка 1", table.DataRow(0))), QStringLiteral("0"));
}

void TestStatementXlsx::totals_data()
{
    QTest::addColumn<bool>("weighted");
    QTest::addColumn<bool>("massless");
    QTest::addColumn<QString>("column");
    // "%X" stands for the data range of column X.
    QTest::addColumn<QString>("formula");

    // This is passed as the massless argument, so in these rows G1 carries mass.
    const bool flowing = false;
    QTest::newRow("heat") << false << flowing << "Q1"
                          << "SUM(%Q1)";
    QTest::newRow("difference") << false << flowing << "G1-G2"
                                << "SUM(%G1-G2)";
    QTest::newRow("time") << true << flowing << "Наработка 1"
                          << "SUM(%Наработка 1)";
    QTest::newRow("temperature") << false << flowing << "T1"
                                 << "AVERAGE(%T1)";
    QTest::newRow("pressure") << false << flowing << "P1"
                              << "AVERAGE(%P1)";
    // In the numerator, a text cell counts as zero. --ISNUMBER turns TRUE/FALSE into 1/0, so only
    // the masses of numeric cells reach the divisor. For T1 that is 2190.45 / 31.25.
    QTest::newRow("weighted") << true << flowing << "T1"
                              << "SUMPRODUCT(%T1,%G1)/SUMPRODUCT(--ISNUMBER(%T1),%G1)";
    // The mass of the day whose T2 is no number stays out of the divisor.
    QTest::newRow("weighted, a text cell") << true << flowing << "T2"
                                           << "SUMPRODUCT(%T2,%G1)/SUMPRODUCT(--ISNUMBER(%T2),%G1)";
    // With every G1 at zero, the sheet falls back to a plain average, as Fixture does.
    QTest::newRow("weighted, no mass") << true << true << "T1"
                                       << "AVERAGE(%T1)";
    // A flags column gets no formula and no cached value.
    QTest::newRow("flags") << true << flowing << "Ошибки 1"
                           << "";
}

void TestStatementXlsx::totals()
{
    QFETCH(bool, weighted);
    QFETCH(bool, massless);
    QFETCH(QString, column);
    QFETCH(QString, formula);
    const HeatStatement statement = Fixture(false, weighted, massless);
    Workbook book;
    QVERIFY(Write(statement, book));
    const Table table(book);
    const int rows = int(statement.rows.size());
    // The totals row comes directly after the last data row, counting the row without data.
    const int totalsRow = table.DataRow(rows);
    QCOMPARE(book.Text(Ref(0, totalsRow)), QStringLiteral("Итого"));

    // A name runs until a comma or closing parenthesis, so names with spaces or hyphens are
    // captured whole. Each replacement removes one %, so matching again from the start ends once
    // none are left. For example, "SUM(%Q1)" becomes SUM over the Q1 data range.
    static const QRegularExpression placeholder(QStringLiteral("%([^,)]+)"));
    QString expected = formula;
    for (QRegularExpressionMatch m = placeholder.match(expected); m.hasMatch();
         m = placeholder.match(expected))
        expected.replace(m.capturedStart(), m.capturedLength(), table.Range(m.captured(1), rows));

    const QString cell = table.Cell(column, totalsRow);
    // The stored formula has no leading '=', so it is compared bare.
    QCOMPARE(book.At(cell).formula, expected);
    const qsizetype index = IndexOf(statement, column);
    if (expected.isEmpty()) {
        // The flags row expects neither a total in the statement nor a cached value in the cell.
        QVERIFY(!statement.totals[index]);
        QVERIFY(book.At(cell).value.isEmpty());
    } else {
        // The statement's own total, for viewers that do not calculate.
        QVERIFY(book.IsNumber(cell));
        QCOMPARE(book.Number(cell), *statement.totals[index]);
    }
}

void TestStatementXlsx::integratorReadings()
{
    const HeatStatement statement = Fixture();
    Workbook book;
    QVERIFY(Write(statement, book));
    const Table table(book);
    const QString heading =
        QStringLiteral("Показания интеграторов (%1)").arg(KindTitle(HistoryKind::IntegralDay));
    // Readings start in the row after the heading. If the heading is missing, Split gives row 0,
    // and the check below then fails.
    const int start = Split(book.Find(heading)).second + 1;
    QVERIFY(start > table.DataRow(int(statement.rows.size())));
    // The block's rows come in a fixed order after the start row: end, difference, table sum,
    // discrepancy.
    const int end = start + 1, difference = start + 2, sum = start + 3, discrepancy = start + 4;
    const int totalsRow = table.DataRow(int(statement.rows.size()));

    QCOMPARE(book.Number(Ref(0, start)), ExcelTime(statement.start.time));
    QCOMPARE(book.Number(Ref(0, end)), ExcelTime(statement.end.time));
    QCOMPARE(book.Text(Ref(0, difference)), QStringLiteral("Разность"));
    // Only these three columns are checked, although the fixture also has readings for Наработка
    // 1.
    for (const QString& name : QStringList{"Q1", "G1", "G2"}) {
        const qsizetype c = IndexOf(statement, name);
        QCOMPARE(book.Number(table.Cell(name, start)), *statement.start.values[c]);
        QCOMPARE(book.Number(table.Cell(name, end)), *statement.end.values[c]);
        QCOMPARE(book.At(table.Cell(name, difference)).formula,
                 table.Cell(name, end) + u'-' + table.Cell(name, start));
        QCOMPARE(book.Number(table.Cell(name, difference)), *statement.integralDifference[c]);
        QCOMPARE(book.At(table.Cell(name, sum)).formula,
                 QStringLiteral("SUM(%1)").arg(table.Range(name, int(statement.rows.size()))));
        QCOMPARE(book.Number(table.Cell(name, sum)), *statement.integralTableSum[c]);
        const QString percent = table.Cell(name, discrepancy);
        QCOMPARE(book.At(percent).formula,
                 QStringLiteral("(%1-%2)/%2*100")
                     .arg(table.Cell(name, sum), table.Cell(name, difference)));
        // For Q1 this is about -4.59; for G1 and G2 it is 0.
        QCOMPARE(book.Number(percent), *statement.discrepancyPercent[c]);
        // Beyond the tolerance: marked, and said so in words.
        QCOMPARE(book.RedBold(percent), statement.beyondTolerance[c]);
        // The column right of the percent says "да" only when the tolerance is exceeded and is
        // otherwise empty.
        QCOMPARE(book.Text(table.Cell(name, discrepancy + 1)),
                 statement.beyondTolerance[c] ? QStringLiteral("да") : QString());
    }
    QVERIFY(statement.beyondTolerance[0]); // the fixture's heat parts from its integrator

    // The abnormal time in days for a daily statement, and the operating time.
    const auto [flagColumn, flagRow] = Split(book.Find(QStringLiteral("Обрыв ТС1"), totalsRow));
    QCOMPARE(flagColumn, 0);
    QCOMPARE(book.Number(Ref(1, flagRow)), 1.0);
    QCOMPARE(book.Text(Ref(2, flagRow)), QStringLiteral("сут"));
    const int operating = Split(book.Find(QStringLiteral("Время наработки"))).second;
    // The operating time is the statement's value, 72 h here.
    QCOMPARE(book.Number(Ref(1, operating)), *statement.operatingHours);
}

void TestStatementXlsx::withoutReadingsOrAbnormalTime()
{
    HeatStatement statement = Fixture(true);
    // Without an integral kind, the readings block gives way to a single line saying there are no
    // data.
    statement.integralKind.reset();
    statement.abnormal.clear();
    Workbook book;
    QVERIFY(Write(statement, book));
    QVERIFY(!book.Find(QStringLiteral("Показания интеграторов: нет данных")).isEmpty());
    QVERIFY(!book.Find(QStringLiteral("Время работы в нештатных режимах: нет")).isEmpty());
    QVERIFY(book.Find(QStringLiteral("Разность")).isEmpty());

    // An hourly statement counts abnormal time in hours.
    statement.abnormal = {{QStringLiteral("Нет питания"), 5}};
    Workbook hours;
    QVERIFY(Write(statement, hours));
    const int row = Split(hours.Find(QStringLiteral("Нет питания"))).second;
    QCOMPARE(hours.Number(Ref(1, row)), 5.0);
    QCOMPARE(hours.Text(Ref(2, row)), QStringLiteral("ч"));
}

void TestStatementXlsx::viewAndPrint_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("orientation");
    QTest::newRow("all columns") << 9 << "landscape";
    QTest::newRow("heat and mass") << 4 << "portrait";
}

void TestStatementXlsx::viewAndPrint()
{
    QFETCH(int, columns);
    QFETCH(QString, orientation);
    // With four columns, only Q1, G1, G2 and G1-G2 remain.
    HeatStatement statement = Narrowed(Fixture(), columns);
    Workbook book;
    QVERIFY(Write(statement, book));
    const Table table(book);

    // Frozen above the first row of data and right of the dates.
    QCOMPARE(book.pane.value("state"), QStringLiteral("frozen"));
    // The frozen pane's top-left cell is column B of the first data row. ySplit counts the rows
    // above it, and xSplit the one date column.
    QCOMPARE(book.pane.value("topLeftCell"), Ref(1, table.DataRow(0)));
    QCOMPARE(book.pane.value("ySplit").toInt(), table.DataRow(0) - 1);
    QCOMPARE(book.pane.value("xSplit").toInt(), 1);

    QCOMPARE(book.pageSetup.value("paperSize"), QStringLiteral("9"));
    QCOMPARE(book.pageSetup.value("orientation"), orientation);
    QVERIFY(book.fitToPage);
    // In the page setup, a fitToWidth that is left out means 1.
    QCOMPARE(book.pageSetup.value("fitToWidth", "1"), QStringLiteral("1")); // 1 when left out
    // A fitToHeight of 0 leaves the number of pages down the sheet unlimited.
    QCOMPARE(book.pageSetup.value("fitToHeight"), QStringLiteral("0"));
    // The group, name and unit rows on every printed page.
    const QString titles =
        QStringLiteral("'Ведомость'!$%1:$%2").arg(table.groupRow).arg(table.groupRow + 2);
    QVERIFY2(book.workbook.contains(titles.toUtf8()), book.workbook.constData());

    // Widths follow the texts: a date column is never cut, a long text widens its column.
    QVERIFY(book.widths.value(0) >= 10);
    for (int c = 1; c <= columns; ++c)
        QVERIFY(book.widths.value(c) >= 10);
    if (columns == 9)
        QVERIFY(book.widths.value(table.columns.value("Наработка 1")) >
                book.widths.value(table.columns.value("G2")));
}

void TestStatementXlsx::missingFolder()
{
    // This folder is never created, so the write must fail.
    const QString folder = m_dir.filePath(QStringLiteral("нет такой"));
    const QString path = folder + QStringLiteral("/ведомость.xlsx");
    QString error;
    QVERIFY(!WriteStatementXlsx(Fixture(), path, error));
    // The error message names the folder with native separators, and no file is left at the path.
    QVERIFY2(error.contains(QDir::toNativeSeparators(folder)), qPrintable(error));
    QVERIFY(!QFile::exists(path));
}

// An engineer's profile and folders named in Cyrillic, whatever the system's code page:
// the library's scratch files and the workbook itself find their folders.
void TestStatementXlsx::cyrillicFolders()
{
    const QString scratch = m_dir.filePath(QStringLiteral("Временные файлы"));
    const QString folder = m_dir.filePath(QStringLiteral("Ведомости Иванова"));
    QVERIFY(QDir().mkpath(scratch));
    QVERIFY(QDir().mkpath(folder));
#ifdef Q_OS_WIN
    // Both variables are set so the temporary path follows the scratch folder whichever one is
    // read.
    const QStringList variables = {QStringLiteral("TMP"), QStringLiteral("TEMP")};
    // The narrow call would take the value in the system's code page.
    const auto set = [](const QString& variable, const QString& value) {
        _wputenv_s(reinterpret_cast<const wchar_t*>(variable.utf16()),
                   reinterpret_cast<const wchar_t*>(value.utf16()));
    };
#else
    const QStringList variables = {QStringLiteral("TMPDIR")};
    const auto set = [](const QString& variable, const QString& value) {
        // An empty saved value unsets the variable, so one that was missing before is not left set
        // to an empty string.
        if (value.isEmpty())
            qunsetenv(variable.toLatin1().constData());
        else
            qputenv(variable.toLatin1().constData(), value.toUtf8());
    };
#endif
    QStringList kept;
    for (const QString& variable : variables) {
        // The original values are saved before being overridden so they can be put back.
        kept.append(qEnvironmentVariable(variable.toLatin1().constData()));
        set(variable, QDir::toNativeSeparators(scratch));
    }
    // The guard restores the variables when the function returns, including an early return from a
    // failed check.
    const auto restore = qScopeGuard([&] {
        for (qsizetype i = 0; i < variables.size(); ++i)
            set(variables[i], kept[i]);
    });
    // Confirms the override took effect before the workbook is written.
    QCOMPARE(QDir::cleanPath(QDir::tempPath()), QDir::cleanPath(scratch));

    const QString path = folder + QStringLiteral("/ведомость за ноябрь.xlsx");
    QString error;
    QVERIFY2(WriteStatementXlsx(Fixture(), path, error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Every zip container begins with the bytes "PK".
    QCOMPARE(file.read(2), QByteArray("PK")); // a zip container
    // The target folder holds only the workbook, and the scratch folder is left with no files.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
    QCOMPARE(QDir(scratch).entryList(QDir::Files), QStringList());
    // Reading back needs unzip, so it runs only when unzip is available.
    if (m_canReadBack) {
        Workbook book;
        QVERIFY(book.Read(path));
        QVERIFY(!book.Find(QStringLiteral("Дата")).isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestStatementXlsx)
#include "tst_statementxlsx.moc"

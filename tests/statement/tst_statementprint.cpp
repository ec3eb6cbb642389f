// The heat statement's printed pages, read back from the PDF with the poppler tools: the
// texts a reader sees, the rows across page breaks, the fonts, the page size and that
// nothing lies outside the page.

#include "StatementPrint.h"
#include "TestFiles.h"
#include "TextFormat.h"

#include <QDir>
#include <QMap>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// A plain column; summed decides whether its total is a sum or a mean.
StatementColumn Column(const QString& name, StatementGroup group, const QString& unit, bool summed)
{
    StatementColumn column;
    column.name = name;
    column.group = group;
    column.unit = unit;
    column.summed = summed;
    return column;
}

// A difference column whose minuend and subtrahend are indices into the same column list; its
// total is a sum.
StatementColumn Difference(const QString& name, StatementGroup group, const QString& unit,
                           int minuend, int subtrahend)
{
    StatementColumn column = Column(name, group, unit, true);
    column.minuend = minuend;
    column.subtrahend = subtrahend;
    return column;
}

// Columns of a group named by a letter and a number: M1, M2, ...
void AddColumns(QList<StatementColumn>& columns, const QString& letter, int count,
                StatementGroup group, const QString& unit, bool summed)
{
    // Numbers start at 1, so count 2 with letter "M" gives M1 and M2.
    for (int i = 1; i <= count; ++i)
        columns.append(Column(letter + QString::number(i), group, unit, summed));
}

// The one flag text set in the fixtures; its second word is what insideMargins counts on the
// pages.
const QString FlagText = QStringLiteral("Нет расхода");

// A statement as BuildStatement would give it, from a formula: the given rows without
// data, a flag every seventh row, totals, integrator readings that agree with the table
// but for the second summed column (2 % off, beyond the tolerance), abnormal and
// operating time.
HeatStatement Make(bool hourly, const QList<StatementColumn>& columns, int rowCount,
                   const QList<int>& missing, bool extras = true)
{
    // Only request holds the meter's identity, subscriber and dates; BuildStatement is not called,
    // so all values come from the formula below.
    HeatStatement statement;
    StatementRequest& request = statement.request;
    request.device = QStringLiteral("ОРВЕК-307");
    request.serial = QStringLiteral("30700005");
    request.hourly = hourly;
    request.from = hourly ? QDate(2026, 12, 1) : QDate(2026, 11, 1);
    // Hourly row counts are whole days: 744 rows give 31 days, 1 to 31 December; 30 daily rows
    // give 1 to 30 November, and 0 rows give a "to" of 31 October.
    request.to =
        hourly ? request.from.addDays(rowCount / 24 - 1) : request.from.addDays(rowCount - 1);
    request.subscriber = {QStringLiteral("ООО «Теплосеть-Юг»"),
                          QStringLiteral("г. Самара, ул. Ленина, д. 5"),
                          QStringLiteral("№ 17/2026 от 10.01.2026")};
    request.printed = QDate(2026, 12, 2);
    statement.title =
        hourly ? QStringLiteral("Почасовая ведомость учета параметров теплопотребления")
               : QStringLiteral("Посуточная ведомость учета параметров теплопотребления");
    statement.period =
        QStringLiteral("с %1 по %2").arg(FormatDate(request.from), FormatDate(request.to));
    statement.columns = columns;

    const qsizetype count = columns.size();
    qint64 flagged = 0;
    // Hourly row r lies on day r / 24 at hour r % 24: r = 100 is 5 December 04:00.
    for (int r = 0; r < rowCount; ++r) {
        StatementRow row;
        row.time = hourly ? CalendarDateTime(request.from.addDays(r / 24), QTime(r % 24, 0))
                          : CalendarDateTime(request.from.addDays(r), QTime(0, 0));
        row.hasData = !missing.contains(r);
        if (row.hasData) {
            // Rows without data keep empty values and texts, so texts.value later gives an empty
            // string for them.
            row.values.fill(std::nullopt, count);
            row.texts.fill(QString(), count);
            for (qsizetype c = 0; c < count; ++c) {
                const StatementColumn& column = columns.at(c);
                // Rows 3, 10, 17 and 24 (r % 7 == 3) carry the flag, and only if they have data;
                // flags get no value, so their totals stay empty.
                if (column.group == StatementGroup::Flags) {
                    row.texts[c] = r % 7 == 3 ? FlagText : QString();
                    flagged += r % 7 == 3 ? 1 : 0;
                    continue;
                }
                double value;
                // Reads values computed earlier in this row, so the minuend and subtrahend must be
                // earlier, non-flag columns.
                if (column.IsDifference()) {
                    value = *row.values.at(column.minuend) - *row.values.at(column.subtrahend);
                } else {
                    // Temperatures start at 70 and step down by 3 with the column index modulo 8,
                    // time columns are 24 h per day or 1 h per hour with no swing, and the rest
                    // are 10 plus the column index.
                    const double base = column.group == StatementGroup::Temperature
                                            ? 70.0 - 3 * (c % 8)
                                        : column.group == StatementGroup::Time ? (hourly ? 1 : 24)
                                                                               : 10.0 + c;
                    const double swing = column.group == StatementGroup::Time ? 0 : 0.1 * base;
                    // The sine swings a value by up to a tenth of its base, shifted by row and
                    // column so columns differ.
                    value = base + swing * std::sin(r * 0.3 + double(c));
                }
                // Rounding to three decimals makes value and text agree, so expected texts can be
                // built from the values.
                value = std::round(value * 1000) / 1000;
                row.values[c] = value;
                row.texts[c] = HeatStatement::NumberText(value);
            }
        }
        statement.rowsWithData += row.hasData ? 1 : 0;
        statement.rows.append(row);
    }

    // Summed columns total their rows with data, others average them; a column with no values at
    // all, every column in the empty fixture and each flags column, gets no total.
    for (qsizetype c = 0; c < count; ++c) {
        const StatementColumn& column = columns.at(c);
        double sum = 0;
        int n = 0;
        for (const StatementRow& row : statement.rows) {
            if (row.hasData && row.values.at(c)) {
                sum += *row.values.at(c);
                ++n;
            }
        }
        statement.totals.append(n == 0 ? std::nullopt
                                       : std::optional<double>(column.summed ? sum : sum / n));
    }
    // Without extras the statement has no integrator readings, abnormal time or operating time;
    // integralKind is left as constructed.
    if (!extras)
        return statement;

    statement.integralKind = HistoryKind::IntegralDay;
    statement.start.time = CalendarDateTime(request.from, QTime(0, 0));
    // The end reading is at midnight after the last day, as BuildStatement's statements carry it.
    statement.end.time = CalendarDateTime(request.to.addDays(1), QTime(0, 0));
    int summedSeen = 0;
    for (qsizetype c = 0; c < count; ++c) {
        const StatementColumn& column = columns.at(c);
        std::optional<double> start, end, difference, percent;
        // Readings go only to summed, non-difference columns with a total. The second of them
        // reads 0,98 of its total: a total of 300 gives a difference of 294 and a discrepancy of
        // (300 - 294) / 294 · 100 ≈ 2,04 %.
        if (column.summed && !column.IsDifference() && statement.totals.at(c)) {
            const double total = *statement.totals.at(c);
            const double off = ++summedSeen == 2 ? 0.98 : 1.0;
            // Start readings differ per column, 1000 for index 0 and 1100 for index 1, so each can
            // be found on the page.
            start = 1000.0 + 100 * c;
            end = std::round((*start + total * off) * 1000) / 1000;
            difference = *end - *start;
            percent = (total - *difference) / *difference * 100;
        }
        statement.start.values.append(start);
        statement.end.values.append(end);
        statement.integralDifference.append(difference);
        // The table's sum is set only where a difference exists, like the other reading lists,
        // which all keep one entry per column.
        statement.integralTableSum.append(difference ? statement.totals.at(c) : std::nullopt);
        statement.discrepancyPercent.append(percent);
        statement.beyondTolerance.append(percent &&
                                         std::abs(*percent) > request.settings.tolerancePercent);
    }
    // A single abnormal entry whose count is the number of flagged rows with data.
    statement.abnormal = {{FlagText, flagged}};
    // The first time column with a total becomes the operating column, so Тнар is chosen over Тош
    // in Hourly.
    for (qsizetype c = 0; c < count; ++c) {
        if (columns.at(c).group == StatementGroup::Time && statement.totals.at(c)) {
            statement.operatingHours = statement.totals.at(c);
            statement.operatingColumn = columns.at(c).name;
            break;
        }
    }
    return statement;
}

const QString OperatingName = QStringLiteral("Тнар");
const QString FlagsName = QStringLiteral("НС");

// November by days: heat, two masses and their difference, temperatures, pressure,
// operating time, flags; the 10th and 11th without data.
HeatStatement Daily()
{
    // Column indices: Q1 0, M1 1, M2 2, M1-M2 3, t1 4, t2 5, P1 6, Тнар 7, НС 8; rows 9 and 10 are
    // 10 and 11 November.
    QList<StatementColumn> columns;
    AddColumns(columns, QStringLiteral("Q"), 1, StatementGroup::Heat, QStringLiteral("Гкал"), true);
    AddColumns(columns, QStringLiteral("M"), 2, StatementGroup::Mass, QStringLiteral("т"), true);
    columns.append(
        Difference(QStringLiteral("M1-M2"), StatementGroup::Mass, QStringLiteral("т"), 1, 2));
    AddColumns(columns, QStringLiteral("t"), 2, StatementGroup::Temperature, QStringLiteral("°C"),
               false);
    AddColumns(columns, QStringLiteral("P"), 1, StatementGroup::Pressure, QStringLiteral("кгс/см2"),
               false);
    columns.append(Column(OperatingName, StatementGroup::Time, QStringLiteral("ч"), true));
    columns.append(Column(FlagsName, StatementGroup::Flags, QString(), false));
    return Make(false, columns, 30, {9, 10});
}

// The same meter without integral archive, flags or operating time, and without heat or
// temperature for the chart.
HeatStatement Bare()
{
    QList<StatementColumn> columns;
    AddColumns(columns, QStringLiteral("M"), 2, StatementGroup::Mass, QStringLiteral("т"), true);
    AddColumns(columns, QStringLiteral("P"), 2, StatementGroup::Pressure, QStringLiteral("кгс/см2"),
               false);
    // No extras, and an emptied subscriber so the printout must show the captions with blanks.
    HeatStatement statement = Make(false, columns, 30, {}, false);
    statement.request.subscriber = {};
    return statement;
}

// December by hours (744 rows) of 20 columns; a day and a quarter without data.
HeatStatement Hourly()
{
    // Indices 2 and 3 are M1 and M2, after Q1 and Q2; rows 100 to 129 are the 30 missing hours, 5
    // December 04:00 to 6 December 09:00.
    QList<StatementColumn> columns;
    AddColumns(columns, QStringLiteral("Q"), 2, StatementGroup::Heat, QStringLiteral("Гкал"), true);
    AddColumns(columns, QStringLiteral("M"), 4, StatementGroup::Mass, QStringLiteral("т"), true);
    columns.append(
        Difference(QStringLiteral("M1-M2"), StatementGroup::Mass, QStringLiteral("т"), 2, 3));
    AddColumns(columns, QStringLiteral("V"), 2, StatementGroup::Volume, QStringLiteral("м3"), true);
    AddColumns(columns, QStringLiteral("t"), 4, StatementGroup::Temperature, QStringLiteral("°C"),
               false);
    AddColumns(columns, QStringLiteral("P"), 3, StatementGroup::Pressure, QStringLiteral("кгс/см2"),
               false);
    columns.append(Column(OperatingName, StatementGroup::Time, QStringLiteral("ч"), true));
    columns.append(Column(QStringLiteral("Тош"), StatementGroup::Time, QStringLiteral("ч"), true));
    columns.append(Column(FlagsName, StatementGroup::Flags, QString(), false));
    QList<int> missing;
    for (int r = 100; r < 130; ++r)
        missing.append(r);
    return Make(true, columns, 744, missing);
}

// 40 columns by days: more than a landscape page holds at the readable size.
HeatStatement Wide()
{
    QList<StatementColumn> columns;
    AddColumns(columns, QStringLiteral("Q"), 4, StatementGroup::Heat, QStringLiteral("Гкал"), true);
    AddColumns(columns, QStringLiteral("M"), 12, StatementGroup::Mass, QStringLiteral("т"), true);
    AddColumns(columns, QStringLiteral("V"), 8, StatementGroup::Volume, QStringLiteral("м3"), true);
    AddColumns(columns, QStringLiteral("t"), 8, StatementGroup::Temperature, QStringLiteral("°C"),
               false);
    AddColumns(columns, QStringLiteral("P"), 6, StatementGroup::Pressure, QStringLiteral("кгс/см2"),
               false);
    columns.append(Column(OperatingName, StatementGroup::Time, QStringLiteral("ч"), true));
    columns.append(Column(FlagsName, StatementGroup::Flags, QString(), false));
    return Make(false, columns, 30, {4});
}

// Each call builds the statement anew; an unknown name gives Daily, and "empty" gives Bare's
// columns with no rows.
HeatStatement Fixture(const QString& name)
{
    if (name == u"hourly")
        return Hourly();
    if (name == u"wide")
        return Wide();
    if (name == u"bare")
        return Bare();
    if (name == u"empty")
        return Make(false, Bare().columns, 0, {}, false);
    return Daily();
}

// found separates a tool that is not installed, which skips the test, from one that ran and
// failed.
struct ToolRun
{
    bool found = false;
    bool ok = false;
    QByteArray out;
    QString error;
};

// The program is looked up on PATH; ok needs a finish within 60 s, a normal exit and exit code 0,
// and stderr is kept only for the failure message.
ToolRun Run(const QString& program, const QStringList& arguments)
{
    ToolRun run;
    const QString path = QStandardPaths::findExecutable(program);
    run.found = !path.isEmpty();
    if (!run.found)
        return run;
    QProcess process;
    process.start(path, arguments);
    run.ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
             process.exitCode() == 0;
    run.out = process.readAllStandardOutput();
    if (!run.ok)
        run.error = program + QStringLiteral(" failed: ") + process.readAllStandardError();
    return run;
}

// Declares a const ToolRun under the given name in the calling test; program must be a string
// literal, since QSKIP joins it to the reason. QSKIP and QVERIFY2 both return from the test
// function.
#define RUN_TOOL(result, program, arguments)                                                       \
    const ToolRun result = Run(QStringLiteral(program), arguments);                                \
    if (!result.found)                                                                             \
        QSKIP(program " is not installed (poppler-utils)");                                        \
    QVERIFY2(result.ok, qPrintable(result.error))

// Blanks as pdftotext lays out columns: any run of them is one.
QString Squeezed(const QString& text)
{
    // simplified trims and turns every whitespace run into one space, so texts compare with
    // pdftotext's padded columns.
    return text.simplified();
}

// The pages' texts, as laid out, each squeezed line by line.
QList<QStringList> PageLines(const QByteArray& layout)
{
    // pdftotext ends each page with a form feed, so the last split part is empty and removed
    // below; blank lines are dropped so line lists hold only text.
    QList<QStringList> pages;
    for (const QString& page : QString::fromUtf8(layout).split(u'\f')) {
        QStringList lines;
        for (const QString& line : page.split(u'\n')) {
            if (!line.trimmed().isEmpty())
                lines.append(Squeezed(line));
        }
        pages.append(lines);
    }
    while (!pages.isEmpty() && pages.last().isEmpty())
        pages.removeLast();
    return pages;
}

QSizeF PageSize(const QByteArray& info)
{
    // Reads "Page size: W x H pts" from pdfinfo; without it the size is invalid, which orientation
    // reports.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts"))
            .match(QString::fromUtf8(info));
    return match.hasMatch() ? QSizeF(match.captured(1).toDouble(), match.captured(2).toDouble())
                            : QSizeF();
}

// -1 when pdfinfo has no "Pages:" line, which then cannot equal the count of pages read.
int PageCount(const QByteArray& info)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromUtf8(info));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// A line that opens with a date, dd.MM.yyyy, optionally followed by hh:mm, then a space; the
// capture is compared with RowTimeText.
const QRegularExpression
    RowStart(QStringLiteral("^(\\d\\d\\.\\d\\d\\.\\d{4}(?: \\d\\d:\\d\\d)?) "));

} // namespace

class TestStatementPrint : public QObject
{
    Q_OBJECT

private:
    // dir_ holds every fixture's PDF for the whole run; pdfs_ maps a fixture name to its written
    // file.
    QTemporaryDir dir_;
    QMap<QString, QString> pdfs_;

    // The fixture's PDF, written once per run; empty with the reason in error.
    QString Pdf(const QString& name, QString& error)
    {
        // A failed write is not cached, so the next test asking for the same fixture tries again.
        if (!pdfs_.contains(name)) {
            const QString path = dir_.filePath(name + QStringLiteral(".pdf"));
            if (!WriteStatementPdf(Fixture(name), path, error))
                return QString();
            pdfs_.insert(name, path);
        }
        return pdfs_.value(name);
    }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // What the reader finds on the first, the last or any page.
    void texts_data()
    {
        QTest::addColumn<QString>("fixture");
        // page picks where to look, present whether the text must be there or must not.
        QTest::addColumn<int>("page"); // 1 the first, -1 the last, 0 any
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("present");

        // Built from the same formulas as the PDFs, so expected numbers and times come from the
        // data.
        const HeatStatement daily = Daily();
        const HeatStatement hourly = Hourly();
        const auto row = [](const char* tag, const char* fixture, int page, const QString& text,
                            bool present = true) {
            QTest::newRow(tag) << QString::fromLatin1(fixture) << page << text << present;
        };
        row("title", "daily", 1, daily.title);
        row("period", "daily", 1, daily.period);
        row("device", "daily", 1, QStringLiteral("Прибор: ОРВЕК-307, зав. № 30700005"));
        row("subscriber", "daily", 1, QStringLiteral("Абонент: ООО «Теплосеть-Юг»"));
        row("address", "daily", 1, QStringLiteral("Адрес: г. Самара, ул. Ленина, д. 5"));
        row("contract", "daily", 1, QStringLiteral("Договор: № 17/2026 от 10.01.2026"));
        row("empty subscriber keeps its caption", "bare", 1, QStringLiteral("Абонент: ____"));
        row("group title", "daily", 1, StatementGroupTitle(StatementGroup::Temperature));
        // Row 9 is 10 November, one of Daily's two rows without data.
        row("day without data", "daily", 0,
            daily.RowTimeText(daily.rows.at(9)) + QStringLiteral(" нет данных"));
        row("totals", "daily", 0,
            QStringLiteral("Итого ") + HeatStatement::NumberText(*daily.totals.at(0)));
        // 30 rows less the 2 missing ones.
        row("record count", "daily", 0, QStringLiteral("Записей с данными: 28 из 30"));
        row("integrators", "daily", 0,
            QStringLiteral("Показания интеграторов (посуточный интегральный архив):"));
        row("reading times", "daily", 0,
            FormatDateTimeMinutes(daily.start.time) + u' ' + FormatDateTimeMinutes(daily.end.time));
        row("no integrators", "bare", 0, QStringLiteral("Показания интеграторов: нет данных"));
        row("abnormal days", "daily", 0,
            QStringLiteral("Нет расхода: %1 сут").arg(daily.abnormal.at(0).periods));
        row("abnormal hours", "hourly", 0,
            QStringLiteral("Нет расхода: %1 ч").arg(hourly.abnormal.at(0).periods));
        row("no abnormal time", "bare", 0, QStringLiteral("Время работы в нештатных режимах: нет"));
        row("operating time", "daily", 0,
            QStringLiteral("Время наработки (Тнар): %1 ч")
                .arg(HeatStatement::NumberText(*daily.operatingHours)));
        // Expected absent everywhere: Bare has no operating column.
        row("no operating time", "bare", 0, QStringLiteral("Время наработки"), false);
        row("chart legend heat", "daily", 0, QStringLiteral("Q1, Гкал"));
        row("chart legend temperature", "daily", 0, QStringLiteral("t2, °C"));
        row("subscriber signs", "daily", -1,
            QStringLiteral("Представитель абонента: ____________ / ____________ /"));
        row("supplier signs", "daily", -1,
            QStringLiteral("Представитель теплоснабжающей организации: ____________ / "
                           "____________ /"));
        row("printed", "daily", -1, QStringLiteral("Дата печати: 02.12.2026"));
        row("signs after no chart", "bare", -1, QStringLiteral("Дата печати: 02.12.2026"));
        // The empty fixture has no rows, yet its record count and totals caption must print.
        row("no rows", "empty", 0, QStringLiteral("Записей с данными: 0 из 0"));
        row("no rows, still the totals", "empty", 0, QStringLiteral("Итого"));
        row("header on the last page", "hourly", -1, hourly.title);
        row("subscriber on the last page", "hourly", -1,
            QStringLiteral("Абонент: ООО «Теплосеть-Юг»"));
        row("first page number", "hourly", 1, QStringLiteral("Страница 1 из "));
    }

    void texts()
    {
        QFETCH(QString, fixture);
        QFETCH(int, page);
        QFETCH(QString, text);
        QFETCH(bool, present);

        QString error;
        const QString path = Pdf(fixture, error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        // -layout keeps each printed line together; "-" sends the text to standard output.
        RUN_TOOL(layout, "pdftotext",
                 (QStringList{QStringLiteral("-layout"), path, QStringLiteral("-")}));
        const QList<QStringList> pages = PageLines(layout.out);
        QVERIFY(!pages.isEmpty());

        QStringList searched;
        // Page 0 searches all pages as one list; otherwise only the first or the last page.
        if (page == 0) {
            for (const QStringList& lines : pages)
                searched += lines;
        } else {
            searched = page > 0 ? pages.first() : pages.last();
        }
        const QString joined = searched.join(u'\n');
        // Passes when the squeezed text's presence matches present, so absent texts are checked as
        // strictly as present ones.
        QVERIFY2(
            joined.contains(Squeezed(text)) == present,
            qPrintable(QStringLiteral("%1 \"%2\" in:\n%3")
                           .arg(present ? QStringLiteral("missing") : QStringLiteral("unexpected"),
                                text, joined)));
    }

    // Every row once, in order, whole rows per page; each page opens with the header block
    // and, where the table runs on, its header rows; "Страница N из M" on every page.
    void pages_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("daily") << QStringLiteral("daily");
        QTest::newRow("hourly 744 rows") << QStringLiteral("hourly");
    }

    void pages()
    {
        QFETCH(QString, fixture);
        // The statement gives the expected rows; Pdf reuses the file written from an equal one.
        const HeatStatement statement = Fixture(fixture);
        QString error;
        const QString path = Pdf(fixture, error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        RUN_TOOL(info, "pdfinfo", QStringList{path});
        RUN_TOOL(layout, "pdftotext",
                 (QStringList{QStringLiteral("-layout"), path, QStringLiteral("-")}));
        const QList<QStringList> pages = PageLines(layout.out);
        const int count = PageCount(info.out);
        // pdftotext's pages must match pdfinfo's count, or per-page checks would be misaligned.
        QCOMPARE(pages.size(), count);
        if (fixture == u"hourly")
            QVERIFY2(count > 5, "744 rows fit on a few pages only by an unreadable font");

        QStringList names;
        for (const StatementColumn& column : statement.columns)
            names.append(column.name);
        QStringList times;
        bool totalsSeen = false;
        for (int p = 0; p < count; ++p) {
            const QStringList& lines = pages.at(p);
            const QString number = QStringLiteral("Страница %1 из %2").arg(p + 1).arg(count);
            QVERIFY2(lines.contains(number), qPrintable(number));
            QVERIFY2(lines.contains(statement.title), qPrintable(number));
            QVERIFY2(lines.contains(statement.period), qPrintable(number));

            // Reset on each page: a row counts only after the column-name line on the same page,
            // so every page with rows must repeat the table header.
            bool header = false;
            for (const QString& line : lines) {
                // What follows the totals (the readings' times) is no row.
                totalsSeen = totalsSeen || line.startsWith(QStringLiteral("Итого "));
                if (totalsSeen)
                    break;
                const QRegularExpressionMatch match = RowStart.match(line);
                // The names joined by single spaces, as a squeezed header line reads.
                if (line.contains(names.join(u' ')))
                    header = true;
                if (!match.hasMatch())
                    continue;
                QVERIFY2(
                    header,
                    qPrintable(
                        QStringLiteral("a row before the table's header on page %1").arg(p + 1)));
                times.append(match.captured(1));
            }
        }
        QStringList expected;
        for (const StatementRow& row : statement.rows)
            expected.append(statement.RowTimeText(row));
        // Every row's time once and in order: no row lost, repeated or split across a page break.
        QCOMPARE(times, expected);
    }

    void fontsEmbedded_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("daily") << QStringLiteral("daily");
        QTest::newRow("hourly") << QStringLiteral("hourly");
    }

    void fontsEmbedded()
    {
        QFETCH(QString, fixture);
        QString error;
        const QString path = Pdf(fixture, error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        RUN_TOOL(fonts, "pdffonts", QStringList{path});

        // name type encoding emb sub uni object ID: "emb" is the fifth field from the end.
        const QStringList lines = QString::fromUtf8(fonts.out).split(u'\n', Qt::SkipEmptyParts);
        // At least the heading, the dashed rule and one font line.
        QVERIFY2(lines.size() > 2, fonts.out.constData());
        QVERIFY(lines.at(1).startsWith(QStringLiteral("---")));
        for (qsizetype i = 2; i < lines.size(); ++i) {
            const QStringList fields = lines.at(i).split(u' ', Qt::SkipEmptyParts);
            QVERIFY2(fields.size() >= 6, qPrintable(lines.at(i)));
            QVERIFY2(fields.at(fields.size() - 5) == u"yes", qPrintable(lines.at(i)));
        }
    }

    void orientation_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("landscape");
        QTest::newRow("daily, 9 columns") << QStringLiteral("daily") << false;
        QTest::newRow("hourly, 20 columns") << QStringLiteral("hourly") << true;
        QTest::newRow("40 columns") << QStringLiteral("wide") << true;
    }

    void orientation()
    {
        QFETCH(QString, fixture);
        QFETCH(bool, landscape);
        // The chosen orientation is checked directly, then in the written file's page size.
        QCOMPARE(StatementOrientation(Fixture(fixture)),
                 landscape ? QPageLayout::Landscape : QPageLayout::Portrait);

        QString error;
        const QString path = Pdf(fixture, error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        RUN_TOOL(info, "pdfinfo", QStringList{path});
        const QSizeF size = PageSize(info.out);
        // A4 in points, about 595 by 842; a landscape page is the same size transposed, within 1
        // pt.
        const QSizeF a4 = QPageSize(QPageSize::A4).size(QPageSize::Point);
        QVERIFY2(size.isValid(), info.out.constData());
        const QSizeF expected = landscape ? a4.transposed() : a4;
        QVERIFY2(std::abs(size.width() - expected.width()) < 1 &&
                     std::abs(size.height() - expected.height()) < 1,
                 info.out.constData());
    }

    // Shrunk rather than clipped: every word lies within the page's margins, also with
    // more columns than fit at the readable size; the last column is all there.
    void insideMargins_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("daily") << QStringLiteral("daily");
        QTest::newRow("hourly") << QStringLiteral("hourly");
        QTest::newRow("40 columns") << QStringLiteral("wide");
    }

    void insideMargins()
    {
        QFETCH(QString, fixture);
        const HeatStatement statement = Fixture(fixture);
        QString error;
        const QString path = Pdf(fixture, error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        // -bbox writes HTML with a page tag for each page and a word tag with coordinates for each
        // word.
        RUN_TOOL(boxes, "pdftotext",
                 (QStringList{QStringLiteral("-bbox"), path, QStringLiteral("-")}));

        const QString html = QString::fromUtf8(boxes.out);
        const QRegularExpression pageTag(
            QStringLiteral("<page width=\"([\\d.]+)\" height=\"([\\d.]+)\">"));
        const QRegularExpression wordTag(
            QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" "
                           "yMax=\"([\\d.]+)\">([^<]*)</word>"));
        // Margins come from the same layout the printout uses, in points like pdftotext's
        // coordinates.
        const QPageLayout layout = StatementPageLayout(statement);
        const QMarginsF margins = layout.margins(QPageLayout::Point);
        // One point of slack allows for rounding in the reported coordinates.
        constexpr double Slack = 1.0;

        QSizeF page;
        int words = 0;
        int flags = 0;
        QRegularExpressionMatchIterator tags =
            QRegularExpression(pageTag.pattern() + u'|' + wordTag.pattern()).globalMatch(html);
        while (tags.hasNext()) {
            const QRegularExpressionMatch tag = tags.next();
            // An empty first capture means a word tag, measured against the last page tag seen.
            if (!tag.captured(1).isEmpty()) {
                page = QSizeF(tag.captured(1).toDouble(), tag.captured(2).toDouble());
                continue;
            }
            ++words;
            const QRectF box(QPointF(tag.captured(3).toDouble(), tag.captured(4).toDouble()),
                             QPointF(tag.captured(5).toDouble(), tag.captured(6).toDouble()));
            const QRectF inside = QRectF(QPointF(0, 0), page).marginsRemoved(margins);
            QVERIFY2(inside.adjusted(-Slack, -Slack, Slack, Slack).contains(box),
                     qPrintable(QStringLiteral("\"%1\" at %2,%3-%4,%5 outside the page's margins")
                                    .arg(tag.captured(7))
                                    .arg(box.left())
                                    .arg(box.top())
                                    .arg(box.right())
                                    .arg(box.bottom())));
            // Words are split at spaces, so the flag is counted by its second word.
            if (tag.captured(7) == FlagText.section(u' ', 1))
                ++flags;
        }
        QVERIFY(words > 0);
        // The flags column is the last one: all its texts made it onto the pages.
        int flagged = 0;
        // The last column's text is the flag text only on flagged rows with data; rows without
        // data give an empty text.
        for (const StatementRow& row : statement.rows)
            flagged += row.texts.value(statement.columns.size() - 1) == FlagText ? 1 : 0;
        QVERIFY(flagged > 0);
        // At least as many as the table's flagged rows, since the flag's words also print in the
        // abnormal summary.
        QVERIFY2(flags >= flagged, qPrintable(QStringLiteral("%1 of %2").arg(flags).arg(flagged)));
    }

    // A discrepancy beyond the tolerance carries the mark, one within it does not.
    void integratorMark()
    {
        const HeatStatement statement = Daily();
        QString error;
        const QString path = Pdf(QStringLiteral("daily"), error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        RUN_TOOL(layout, "pdftotext",
                 (QStringList{QStringLiteral("-layout"), path, QStringLiteral("-")}));

        // A later line with the same start replaces an earlier one, so the last match is kept.
        QMap<QString, QString> readings; // "name unit" opens a line of the readings' table
        for (const QStringList& lines : PageLines(layout.out)) {
            for (const QString& line : lines) {
                for (const StatementColumn& column : statement.columns) {
                    if (line.startsWith(column.name + u' ' + column.unit + u' '))
                        readings.insert(column.name, line);
                }
            }
        }
        int marked = 0;
        for (qsizetype c = 0; c < statement.columns.size(); ++c) {
            const StatementColumn& column = statement.columns.at(c);
            // Only columns with a start reading have a line in the readings table.
            if (!statement.start.values.at(c))
                continue;
            QVERIFY2(readings.contains(column.name), qPrintable(column.name));
            const QString line = readings.value(column.name);
            const QString discrepancy =
                HeatStatement::NumberText(*statement.discrepancyPercent.at(c));
            // A discrepancy beyond the tolerance ends with " !" after its number, one within it
            // ends with the number alone.
            if (statement.beyondTolerance.at(c)) {
                ++marked;
                QVERIFY2(line.endsWith(discrepancy + QStringLiteral(" !")), qPrintable(line));
            } else {
                QVERIFY2(line.endsWith(discrepancy), qPrintable(line));
            }
            QVERIFY2(line.contains(HeatStatement::NumberText(*statement.start.values.at(c))),
                     qPrintable(line));
        }
        // Only the second summed column, M1 in Daily, was made 2 % off.
        QCOMPARE(marked, 1);
    }

    void unwritable_data()
    {
        // A path under folders that do not exist, and a path that is an existing folder.
        QTest::addColumn<QString>("relative");
        QTest::newRow("missing folder") << QStringLiteral("no/such/folder/statement.pdf");
        QTest::newRow("a folder") << QStringLiteral("folder");
    }

    void unwritable()
    {
        QFETCH(QString, relative);
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("folder")));
        const QString path = home.filePath(relative);
        QString error;
        QVERIFY(!WriteStatementPdf(Daily(), path, error));
        // The message must name the file in native separators.
        QVERIFY2(error.contains(QStringLiteral("Не удалось записать файл")) &&
                     error.contains(QDir::toNativeSeparators(path)),
                 qPrintable(error));
        // A failed write leaves no file behind, partial or empty.
        QCOMPARE(FilesBelow(home.path()), QStringList());

        // Painting to a writer whose file cannot be opened must report failure too.
        QPdfWriter writer(home.filePath(QStringLiteral("no/such/folder/direct.pdf")));
        QVERIFY(!PaintStatement(Daily(), writer));
    }
};

QTEST_MAIN(TestStatementPrint)
#include "tst_statementprint.moc"

/*
 * Writes a heat statement into a one-sheet xlsx workbook through libxlsxwriter. WriteStatementXlsx
 * checks the target folder and name, creates a temporary file beside the target, and finds narrow
 * paths the library can open, if need be through a detour file in the temporary folder.
 * SheetWriter then fills the sheet section by section in a fixed order, each section starting
 * below the row the previous one returned, and keeps only the first error the library reports.
 * Column widths are gathered while cells are written and applied at the end with the page setup.
 * Closing the workbook writes the file, and the temporary file then replaces the target.
 */
#include "StatementXlsx.h"

#include "ExportFiles.h"
#include "HistoryKind.h"
#include "ResultCode.h"
#include "SystemFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Column widths in the sheet's own unit (about one digit of the default font).
constexpr double CellPadding = 2;
// Wide enough for a date, so the printing date and the readings' dates never show "###".
constexpr double MinValueWidth = 11;
// Upper bound for every column width, both when widths are clamped and when a group title widens
// its run.
constexpr double MaxWidth = 40;
// Beyond this many quantities the table is printed across the page.
constexpr int PortraitColumns = 8;
// Paper code given to worksheet_set_paper in SetUpPage.
constexpr uint8_t PaperA4 = 9;

// The sheet's rows above the table: the header block and one empty row.
constexpr lxw_row_t GroupRow = 7;
// Zero-based rows: the header block takes rows 0 to 5, row 6 stays empty, and the three header
// rows of the table are 7, 8 and 9, so the data starts at row 10, shown as row 11.
constexpr lxw_row_t NameRow = GroupRow + 1;
constexpr lxw_row_t UnitRow = GroupRow + 2;
constexpr lxw_row_t FirstDataRow = GroupRow + 3;

// libxlsxwriter takes UTF-8 C strings; callers use constData() within the same expression, while
// the temporary array still lives.
QByteArray Utf8(const QString& text)
{
    return text.toUtf8();
}

// "B", "AA", ... for a zero-based column.
QByteArray ColumnName(lxw_col_t column)
{
    // Bijective base 26, where no digit stands for zero. Column 27 gives n = 28: (28 - 1) % 26 = 1
    // puts 'B' first, n becomes 27 / 26 = 1, which prepends 'A', so the name is "AB". Column 25
    // gives "Z" and 26 gives "AA".
    QByteArray name;
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        name.prepend(char('A' + (n - 1) % 26));
    return name;
}

QByteArray CellName(lxw_row_t row, lxw_col_t column)
{
    // Rows are zero-based in the library and one-based in formulas, so CellName(10, 1) is "B11".
    return ColumnName(column) + QByteArray::number(row + 1);
}

QByteArray RangeName(lxw_row_t first, lxw_row_t last, lxw_col_t column)
{
    return CellName(first, column) + ':' + CellName(last, column);
}

lxw_datetime SheetTime(const QDateTime& time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    // Seconds are taken whole, so milliseconds are dropped.
    return {date.year(),  date.month(),   date.day(),
            clock.hour(), clock.minute(), double(clock.second())};
}

// Places shown where the meter wrote none of a column's numbers.
int GroupDecimals(StatementGroup group)
{
    // Heat, mass, volume and energy fall back to 3 places; every other group falls back to 2.
    switch (group) {
    case StatementGroup::Heat:
    case StatementGroup::Mass:
    case StatementGroup::Volume:
    case StatementGroup::Energy:
        return 3;
    default:
        return 2;
    }
}

// Per-column places never exceed this. The format arrays hold one more entry, because
// TotalDecimals can add a place to a mean.
constexpr int MaxDecimals = 6;

// Digits after the decimal separator of a number as the meter wrote it; nullopt for a
// text that is no plain decimal.
std::optional<int> DecimalsOf(const QString& text)
{
    // An exponent form has no fixed count of places, so it gives no answer and the column keeps
    // its other texts or its default.
    if (text.isEmpty() || text.contains(u'E', Qt::CaseInsensitive))
        return std::nullopt;
    // A comma is looked for first. "12,345" gives 3, "7.5" gives 1 and "12" gives 0.
    qsizetype separator = text.indexOf(u',');
    if (separator < 0)
        separator = text.indexOf(u'.');
    return separator < 0 ? 0 : int(text.size() - separator - 1);
}

QByteArray NumberFormat(int decimals)
{
    // NumberFormat(3) is "0.000"; zero or fewer places give the integer format "0".
    return decimals <= 0 ? QByteArray("0") : "0." + QByteArray(decimals, '0');
}

// The library's failures in the user's words.
QString LibraryReason(lxw_error error)
{
    // Grouped by cause: memory, creating the file, the library's scratch files (naming the
    // temporary folder), any of the zip errors, and anything else with its numeric code.
    switch (error) {
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        return QStringLiteral("недостаточно памяти");
    case LXW_ERROR_CREATING_XLSX_FILE:
        return QStringLiteral("файл не удалось создать");
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
        return QStringLiteral("ошибка временного файла в папке %1")
            .arg(QDir::toNativeSeparators(QDir::tempPath()));
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_PARAMETER_ERROR:
    case LXW_ERROR_ZIP_BAD_ZIP_FILE:
    case LXW_ERROR_ZIP_INTERNAL_ERROR:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        return QStringLiteral("ошибка записи архива книги");
    default:
        return QStringLiteral("ошибка формирования книги (код %1)").arg(int(error));
    }
}

// Every format is registered once per workbook. The workbook owns the pointers, which stay valid
// until workbook_close.
struct Formats
{
    Formats(lxw_workbook* book, bool hourly)
    {
        title = workbook_add_format(book);
        format_set_bold(title);
        format_set_font_size(title, 14);

        bold = workbook_add_format(book);
        format_set_bold(bold);

        header = Bordered(book);
        format_set_bold(header);
        format_set_align(header, LXW_ALIGN_CENTER);
        format_set_align(header, LXW_ALIGN_VERTICAL_CENTER);
        format_set_text_wrap(header);

        rowTime = Bordered(book);
        // Row dates show the time only for an hourly statement.
        format_set_num_format(rowTime, hourly ? "dd.mm.yyyy hh:mm" : "dd.mm.yyyy");
        readingDay = Bordered(book);
        format_set_num_format(readingDay, "dd.mm.yyyy");
        readingMinute = Bordered(book);
        format_set_num_format(readingMinute, "dd.mm.yyyy hh:mm");
        date = workbook_add_format(book);
        format_set_num_format(date, "dd.mm.yyyy");
        format_set_align(date, LXW_ALIGN_LEFT);

        text = Bordered(book);
        noData = Bordered(book);
        format_set_italic(noData);
        format_set_align(noData, LXW_ALIGN_CENTER);
        totalLabel = Bordered(book);
        format_set_bold(totalLabel);

        // Fills indices 0 to MaxDecimals + 1, so both number[places] and total[TotalDecimals] stay
        // within the arrays.
        for (int decimals = 0; decimals <= MaxDecimals + 1; ++decimals) {
            number[decimals] = Bordered(book);
            format_set_num_format(number[decimals], NumberFormat(decimals).constData());
            total[decimals] = Bordered(book);
            format_set_num_format(total[decimals], NumberFormat(decimals).constData());
            format_set_bold(total[decimals]);
        }
        // A discrepancy beyond tolerance, in bold red with two places; beyondMark repeats the
        // verdict as text.
        beyond = Bordered(book);
        format_set_num_format(beyond, NumberFormat(2).constData());
        format_set_bold(beyond);
        format_set_font_color(beyond, LXW_COLOR_RED);
        beyondMark = Bordered(book);
        format_set_bold(beyondMark);
        format_set_font_color(beyondMark, LXW_COLOR_RED);
        format_set_align(beyondMark, LXW_ALIGN_CENTER);

        count = workbook_add_format(book);
        format_set_num_format(count, "0");
        format_set_align(count, LXW_ALIGN_LEFT);
        hours = workbook_add_format(book);
        format_set_num_format(hours, NumberFormat(2).constData());
        format_set_align(hours, LXW_ALIGN_LEFT);
    }

    // Table cells get thin borders, so blank cells keep the grid whole.
    static lxw_format* Bordered(lxw_workbook* book)
    {
        lxw_format* format = workbook_add_format(book);
        format_set_border(format, LXW_BORDER_THIN);
        return format;
    }

    lxw_format* title;
    lxw_format* bold;
    lxw_format* header;
    lxw_format* rowTime;
    lxw_format* readingDay;
    lxw_format* readingMinute;
    lxw_format* date;
    lxw_format* text;
    lxw_format* noData;
    lxw_format* totalLabel;
    lxw_format* number[MaxDecimals + 2] = {};
    lxw_format* total[MaxDecimals + 2] = {};
    lxw_format* beyond;
    lxw_format* beyondMark;
    lxw_format* count;
    lxw_format* hours;
};

// An index past the end, an empty entry, NaN or infinity all give nullopt, so rows shorter than
// the column list are read without checks at each call site.
std::optional<double> FiniteAt(const QList<std::optional<double>>& values, qsizetype j)
{
    if (j < 0 || j >= values.size() || !values[j] || !std::isfinite(*values[j]))
        return std::nullopt;
    return values[j];
}

// Writes the sheet and keeps the first failure the library reports.
class SheetWriter
{
public:
    // Finds the first mass column that is not a difference, which weighted means use. It also
    // fixes each column's places as the most any finite cell's text shows: texts "1,5" and "2,125"
    // give 3. A column where no text shows places takes its group default, and either way the
    // count is capped at MaxDecimals.
    SheetWriter(lxw_workbook* book, lxw_worksheet* sheet, const HeatStatement& statement)
        : m_sheet(sheet), m_statement(statement), m_formats(book, statement.request.hourly),
          m_widths(statement.columns.size() + 1, 0.0)
    {
        const QList<StatementColumn>& columns = statement.columns;
        for (qsizetype j = 0; j < columns.size(); ++j) {
            if (m_massColumn < 0 && columns[j].group == StatementGroup::Mass &&
                !columns[j].IsDifference())
                m_massColumn = int(j);
            // As many places as the meter wrote, so every number reads as in its file.
            std::optional<int> places;
            for (const StatementRow& row : statement.rows) {
                // Only cells holding a finite number and having a text count; a text beside a
                // missing number does not set places.
                if (!FiniteAt(row.values, j) || j >= row.texts.size())
                    continue;
                if (const std::optional<int> written = DecimalsOf(row.texts[j]))
                    places = std::max(places.value_or(0), *written);
            }
            m_decimals.append(
                std::min(places.value_or(GroupDecimals(columns[j].group)), MaxDecimals));
        }
    }

    // The order is fixed: each section returns its last row, +2 leaves one empty row and +3 leaves
    // two before the signatures. SetUpPage comes last because the widths grow while cells are
    // written. A failed write does not stop the later ones; only the first error is returned.
    lxw_error Write()
    {
        WriteHeader();
        WriteTable();
        lxw_row_t row = WriteTotals() + 2;
        row = WriteReadings(row) + 2;
        row = WriteAbnormal(row) + 3;
        WriteSignatures(row);
        SetUpPage();
        return m_error;
    }

private:
    static lxw_col_t SheetColumn(qsizetype j) { return lxw_col_t(j + 1); }
    // With no rows this is the row above FirstDataRow, so WriteTotals writes no formula then.
    lxw_row_t LastDataRow() const { return FirstDataRow + lxw_row_t(m_statement.rows.size()) - 1; }
    lxw_row_t TotalsRow() const { return FirstDataRow + lxw_row_t(m_statement.rows.size()); }

    // Means carry a place more than the meter wrote, at least two, as the statement
    // rounds them.
    int TotalDecimals(qsizetype j) const
    {
        // An averaged column written with 3 places gets 4 in its total and one with 0 gets 2. At 6
        // places the result is 7, the last index of the total formats.
        return m_statement.columns[j].averaged ? std::max(m_decimals[j] + 1, 2) : m_decimals[j];
    }

    // Later errors are dropped, so the reason reported is the first one.
    void Check(lxw_error error)
    {
        if (m_error == LXW_NO_ERROR)
            m_error = error;
    }

    // m_widths has one entry for the date column plus one per statement column; any column past
    // those is not tracked.
    void Fit(lxw_col_t column, qsizetype length)
    {
        if (column < m_widths.size())
            m_widths[column] = std::max(m_widths[column], double(length));
    }

    void String(lxw_row_t row, lxw_col_t column, const QString& text, lxw_format* format = nullptr)
    {
        Check(worksheet_write_string(m_sheet, row, column, Utf8(text).constData(), format));
    }

    void Number(lxw_row_t row, lxw_col_t column, double value, lxw_format* format)
    {
        Check(worksheet_write_number(m_sheet, row, column, value, format));
    }

    // A blank keeps the text format's border, so empty table cells are still framed.
    void Blank(lxw_row_t row, lxw_col_t column)
    {
        Check(worksheet_write_blank(m_sheet, row, column, m_formats.text));
    }

    void Time(lxw_row_t row, lxw_col_t column, const QDateTime& time, lxw_format* format)
    {
        lxw_datetime value = SheetTime(time);
        Check(worksheet_write_datetime(m_sheet, row, column, &value, format));
    }

    // A formula with the value it gives, for viewers that show what the file holds.
    void Formula(lxw_row_t row, lxw_col_t column, const QByteArray& formula, double value,
                 lxw_format* format)
    {
        // The cached value is the statement's own number, so a viewer that does not recalculate
        // shows the same total as the printed statement.
        Check(
            worksheet_write_formula_num(m_sheet, row, column, formula.constData(), format, value));
    }

    void Merge(lxw_row_t row, lxw_col_t first, lxw_row_t lastRow, lxw_col_t last,
               const QString& text, lxw_format* format)
    {
        // A range of a single cell is written as a plain string rather than merged.
        if (first == last && row == lastRow)
            String(row, first, text, format);
        else
            Check(worksheet_merge_range(m_sheet, row, first, lastRow, last, Utf8(text).constData(),
                                        format));
    }

    // Rows 0 to 5: title, period, the device line, then three labelled lines whose values go into
    // column 1 only when not empty. Only the labels' lengths widen column 0.
    void WriteHeader()
    {
        const StatementRequest& request = m_statement.request;
        String(0, 0, m_statement.title, m_formats.title);
        String(1, 0, m_statement.period);
        String(2, 0, QStringLiteral("Прибор: %1, зав. № %2").arg(request.device, request.serial));
        const QString labels[] = {QStringLiteral("Абонент:"), QStringLiteral("Адрес:"),
                                  QStringLiteral("Договор:")};
        const QString values[] = {request.subscriber.name, request.subscriber.address,
                                  request.subscriber.contract};
        for (int i = 0; i < 3; ++i) {
            String(lxw_row_t(3 + i), 0, labels[i]);
            Fit(0, labels[i].size());
            if (!values[i].isEmpty())
                String(lxw_row_t(3 + i), 1, values[i]);
        }
    }

    void WriteTable()
    {
        const QList<StatementColumn>& columns = m_statement.columns;
        // The date heading spans all three header rows of column 0.
        Merge(GroupRow, 0, UnitRow, 0, QStringLiteral("Дата"), m_formats.header);
        // 16 and 10 are the lengths of the "dd.mm.yyyy hh:mm" and "dd.mm.yyyy" formats of the row
        // times.
        Fit(0, m_statement.request.hourly ? 16 : 10);

        // The group row: each run of one group's columns under one title.
        for (qsizetype first = 0; first < columns.size();) {
            qsizetype last = first;
            while (last + 1 < columns.size() && columns[last + 1].group == columns[first].group)
                ++last;
            const QString title = StatementGroupTitle(columns[first].group);
            Merge(GroupRow, SheetColumn(first), GroupRow, SheetColumn(last), title,
                  m_formats.header);
            // The title's length is kept so SetUpPage can widen a run whose columns are narrower
            // than its title.
            m_groupRuns.append({SheetColumn(first), SheetColumn(last), title.size()});
            first = last + 1;
        }
        for (qsizetype j = 0; j < columns.size(); ++j) {
            String(NameRow, SheetColumn(j), columns[j].name, m_formats.header);
            String(UnitRow, SheetColumn(j), columns[j].unit, m_formats.header);
            Fit(SheetColumn(j), std::max(columns[j].name.size(), columns[j].unit.size()));
        }

        const QString noData = QStringLiteral("нет данных");
        lxw_row_t row = FirstDataRow;
        for (const StatementRow& data : m_statement.rows) {
            Time(row, 0, data.time, m_formats.rowTime);
            if (!data.hasData) {
                // A row without data gets one merged italic cell across every value column. Only
                // when there is a single column is the text a plain cell that widens it.
                if (!columns.isEmpty())
                    Merge(row, 1, row, SheetColumn(columns.size() - 1), noData, m_formats.noData);
                if (columns.size() == 1)
                    Fit(1, noData.size());
            } else {
                for (qsizetype j = 0; j < columns.size(); ++j)
                    WriteValue(row, j, data);
            }
            ++row;
        }
    }

    void WriteValue(lxw_row_t row, qsizetype j, const StatementRow& data)
    {
        // The sheet column is one to the right of the statement column, because column A holds the
        // dates.
        const StatementColumn& column = m_statement.columns[j];
        const lxw_col_t at = SheetColumn(j);
        const std::optional<double> value = FiniteAt(data.values, j);
        const QString text = j < data.texts.size() ? data.texts[j] : QString();
        // Flags are always written as text, even when a number was parsed from them.
        if (column.group != StatementGroup::Flags && value) {
            Number(row, at, *value, m_formats.number[m_decimals[j]]);
            // Widths follow the formatted text: 12.5 with 3 places is "12.500", six characters.
            Fit(at, QString::number(*value, 'f', m_decimals[j]).size());
        } else if (!text.isEmpty()) {
            // Flags, and a cell that is no number: as the meter wrote it.
            String(row, at, text, m_formats.text);
            Fit(at, text.size());
        } else {
            Blank(row, at);
        }
    }

    // The statement weighs a mean by the first mass column where it is asked to and the
    // rows with both numbers have any mass; otherwise the mean is a plain one.
    bool IsWeighted(qsizetype j) const
    {
        // Only temperature columns are weighted, and only when the settings ask for it and a mass
        // column exists.
        if (!m_statement.request.settings.weightedTemperatures || m_massColumn < 0 ||
            m_statement.columns[j].group != StatementGroup::Temperature)
            return false;
        // Adds the mass of the rows where this column has a number; a missing mass counts as 0. A
        // total of 0 falls back to a plain mean, which avoids a division by zero in the formula.
        double weights = 0;
        for (const StatementRow& row : m_statement.rows)
            if (FiniteAt(row.values, j))
                weights += FiniteAt(row.values, m_massColumn).value_or(0);
        return weights > 0;
    }

    // Text cells ("нет данных", a value that is no number) count in neither sums nor
    // means, as in the statement's own totals. The weighted mean's divisor takes the mass
    // of the rows that have the mean's number only.
    QByteArray TotalFormula(qsizetype j) const
    {
        // With 24 rows a summed column C gives "SUM(C11:C34)". Weighted, with mass in D, it gives
        // SUMPRODUCT(C11:C34,D11:D34)/SUMPRODUCT(--ISNUMBER(C11:C34),D11:D34), where --ISNUMBER
        // turns each number cell into 1 and each text cell into 0.
        const QByteArray range = RangeName(FirstDataRow, LastDataRow(), SheetColumn(j));
        if (m_statement.columns[j].summed)
            return "SUM(" + range + ')';
        if (!IsWeighted(j))
            return "AVERAGE(" + range + ')';
        const QByteArray mass = RangeName(FirstDataRow, LastDataRow(), SheetColumn(m_massColumn));
        return "SUMPRODUCT(" + range + ',' + mass + ")/SUMPRODUCT(--ISNUMBER(" + range + ")," +
               mass + ')';
    }

    lxw_row_t WriteTotals()
    {
        // The totals row sits directly under the last data row, and the count of rows with data
        // goes on the row below it.
        const lxw_row_t row = TotalsRow();
        String(row, 0, QStringLiteral("Итого"), m_formats.totalLabel);
        for (qsizetype j = 0; j < m_statement.columns.size(); ++j) {
            const StatementColumn& column = m_statement.columns[j];
            const std::optional<double> total = FiniteAt(m_statement.totals, j);
            // No rows would make an inverted range, so the cell is left blank, as it is for a
            // column neither summed nor averaged or one without a finite total.
            if (!total || !(column.summed || column.averaged) || m_statement.rows.isEmpty()) {
                Blank(row, SheetColumn(j));
                continue;
            }
            Formula(row, SheetColumn(j), TotalFormula(j), *total,
                    m_formats.total[TotalDecimals(j)]);
            Fit(SheetColumn(j), QString::number(*total, 'f', TotalDecimals(j)).size());
        }
        String(row + 1, 0,
               QStringLiteral("Записей с данными: %1 из %2")
                   .arg(m_statement.rowsWithData)
                   .arg(m_statement.rows.size()));
        // Returns the count row, so the readings start two rows below it.
        return row + 1;
    }

    void ReadingTime(lxw_row_t row, const QDateTime& time)
    {
        if (!time.isValid()) {
            String(row, 0, QStringLiteral("нет данных"), m_formats.text);
            return;
        }
        // A reading at exactly midnight is shown as a date; any other time is shown to the minute.
        const bool toMinute = time.time() != QTime(0, 0);
        Time(row, 0, time, toMinute ? m_formats.readingMinute : m_formats.readingDay);
        Fit(0, toMinute ? 16 : 10);
    }

    // Under the table, column by column: the readings at the period's ends (their dates
    // in the first column), the difference, the table's sum and how far the two part.
    // Returns the last row used.
    lxw_row_t WriteReadings(lxw_row_t row)
    {
        const HeatStatement& s = m_statement;
        // With no integral kind or no valid start time, a single line replaces the whole block and
        // the same row is returned.
        if (!s.integralKind || !s.start.time.isValid()) {
            String(row, 0, QStringLiteral("Показания интеграторов: нет данных"), m_formats.bold);
            return row;
        }
        String(row, 0,
               QStringLiteral("Показания интеграторов (%1)").arg(KindTitle(*s.integralKind)),
               m_formats.bold);
        // Six rows below the heading: start, end, difference, table sum, discrepancy and the
        // beyond-tolerance mark.
        const lxw_row_t startRow = row + 1;
        const lxw_row_t endRow = row + 2;
        const lxw_row_t differenceRow = row + 3;
        const lxw_row_t sumRow = row + 4;
        const lxw_row_t discrepancyRow = row + 5;
        const lxw_row_t beyondRow = row + 6;
        ReadingTime(startRow, s.start.time);
        ReadingTime(endRow, s.end.time);
        const QString labels[] = {QStringLiteral("Разность"), QStringLiteral("По ведомости"),
                                  QStringLiteral("Расхождение, %"),
                                  QStringLiteral("Сверх допуска")};
        for (int i = 0; i < 4; ++i) {
            String(differenceRow + lxw_row_t(i), 0, labels[i], m_formats.text);
            Fit(0, labels[i].size());
        }

        for (qsizetype j = 0; j < s.columns.size(); ++j) {
            // Only summed columns that are not differences have readings; other columns stay empty
            // in this block.
            if (!s.columns[j].summed || s.columns[j].IsDifference())
                continue;
            const lxw_col_t at = SheetColumn(j);
            lxw_format* number = m_formats.number[m_decimals[j]];
            const std::optional<double> start = FiniteAt(s.start.values, j);
            const std::optional<double> end = FiniteAt(s.end.values, j);
            // Both branches return void, so the conditional works as a statement.
            start ? Number(startRow, at, *start, number) : Blank(startRow, at);
            end ? Number(endRow, at, *end, number) : Blank(endRow, at);
            // A number wider than its column would show as "###".
            for (const std::optional<double>& reading : {start, end})
                if (reading)
                    Fit(at, QString::number(*reading, 'f', m_decimals[j]).size());
            // The difference is a formula over the two readings above it, such as "B21-B20".
            const std::optional<double> difference = FiniteAt(s.integralDifference, j);
            if (difference)
                Formula(differenceRow, at, CellName(endRow, at) + '-' + CellName(startRow, at),
                        *difference, number);
            else
                Blank(differenceRow, at);
            // The table's sum over the rows the readings span.
            const std::optional<double> total = FiniteAt(s.integralTableSum, j);
            qsizetype first = -1;
            qsizetype last = -1;
            // The span is half-open, [start, end): a row at exactly the end time belongs to the
            // next period. The SUM covers the first to the last index found.
            for (qsizetype r = 0; r < s.rows.size(); ++r) {
                if (s.rows[r].time >= s.start.time && s.rows[r].time < s.end.time) {
                    first = first < 0 ? r : first;
                    last = r;
                }
            }
            // With no row in the span, or no table sum, the cell is blank.
            if (total && first >= 0)
                Formula(sumRow, at,
                        "SUM(" +
                            RangeName(FirstDataRow + lxw_row_t(first),
                                      FirstDataRow + lxw_row_t(last), at) +
                            ')',
                        *total, number);
            else
                Blank(sumRow, at);
            const std::optional<double> discrepancy = FiniteAt(s.discrepancyPercent, j);
            const bool beyond = j < s.beyondTolerance.size() && s.beyondTolerance[j];
            // Every input must be present, because the formula refers to the difference and sum
            // cells. A sum of 102 against a difference of 100 gives (102 - 100) / 100 * 100 = 2.
            if (discrepancy && difference && total && first >= 0) {
                const QByteArray integral = CellName(differenceRow, at);
                Formula(discrepancyRow, at,
                        "(" + CellName(sumRow, at) + '-' + integral + ")/" + integral + "*100",
                        *discrepancy, beyond ? m_formats.beyond : m_formats.number[2]);
            } else {
                Blank(discrepancyRow, at);
            }
            // Said in words too, for a page printed without colour.
            if (beyond)
                String(beyondRow, at, QStringLiteral("да"), m_formats.beyondMark);
            else
                Blank(beyondRow, at);
        }
        // The tolerance line goes under the beyond row and is the row returned.
        String(beyondRow + 1, 0,
               QStringLiteral("Допустимое расхождение: %1 %")
                   .arg(HeatStatement::NumberText(s.request.settings.tolerancePercent)));
        return beyondRow + 1;
    }

    lxw_row_t WriteAbnormal(lxw_row_t row)
    {
        // Abnormal periods are counted in hours for an hourly statement and in days otherwise.
        const QString unit =
            m_statement.request.hourly ? QStringLiteral("ч") : QStringLiteral("сут");
        const QString heading = QStringLiteral("Время работы в нештатных режимах");
        if (m_statement.abnormal.isEmpty()) {
            String(row, 0, heading + QStringLiteral(": нет"), m_formats.bold);
        } else {
            String(row, 0, heading + u':', m_formats.bold);
            // One row per abnormal flag: its name, the count of periods and the unit.
            for (const AbnormalTime& abnormal : m_statement.abnormal) {
                ++row;
                String(row, 0, abnormal.flag);
                Fit(0, abnormal.flag.size());
                Number(row, 1, double(abnormal.periods), m_formats.count);
                String(row, 2, unit);
            }
        }
        // A missing or non-finite operating time leaves out its row.
        if (const std::optional<double> hours = m_statement.operatingHours;
            hours && std::isfinite(*hours)) {
            ++row;
            const QString label = QStringLiteral("Время наработки");
            String(row, 0, label, m_formats.bold);
            Fit(0, label.size());
            Number(row, 1, *hours, m_formats.hours);
            // The unit comes from the settings' unit list at the Time group's index.
            const QString unit = m_statement.request.settings.units[int(StatementGroup::Time)];
            String(row, 2,
                   m_statement.operatingColumn.isEmpty()
                       ? unit
                       : QStringLiteral("%1 (%2)").arg(unit, m_statement.operatingColumn));
        }
        return row;
    }

    // The two signature lines and the printing date sit on alternate rows, from row to row + 4.
    void WriteSignatures(lxw_row_t row)
    {
        const QString line = QStringLiteral("______________________________");
        String(row, 0, QStringLiteral("Представитель абонента: ") + line);
        String(row + 2, 0, QStringLiteral("Представитель теплоснабжающей организации: ") + line);
        const QString printed = QStringLiteral("Дата печати:");
        String(row + 4, 0, printed);
        Fit(0, printed.size());
        // Without a valid printing date, only the label is written.
        if (m_statement.request.printed.isValid())
            Time(row + 4, 1, QDateTime(m_statement.request.printed, QTime(0, 0)), m_formats.date);
    }

    void SetUpPage()
    {
        // Each width is the longest text plus padding, clamped between MinValueWidth (0 for the
        // date column) and MaxWidth. A longest text of 5 gives 7, which the clamp raises to 11.
        QList<double> widths(m_widths.size());
        for (qsizetype c = 0; c < widths.size(); ++c)
            widths[c] =
                std::clamp(m_widths[c] + CellPadding, c == 0 ? 0.0 : MinValueWidth, MaxWidth);
        // A group title wider than its run of columns widens the run evenly.
        for (const GroupRun& run : std::as_const(m_groupRuns)) {
            double width = 0;
            for (lxw_col_t c = run.first; c <= run.last; ++c)
                width += widths[c];
            // A 30-character title over two columns of 11 misses 30 + 2 - 22 = 10, so each column
            // grows by 5, to 16. The shortfall is computed once, so the loop either widens every
            // column in the run or none.
            const double missing = double(run.titleLength) + CellPadding - width;
            for (lxw_col_t c = run.first; c <= run.last && missing > 0; ++c)
                widths[c] = std::min(widths[c] + missing / (run.last - run.first + 1), MaxWidth);
        }
        for (qsizetype c = 0; c < widths.size(); ++c)
            Check(worksheet_set_column(m_sheet, lxw_col_t(c), lxw_col_t(c), widths[c], nullptr));

        // The names stay on screen while the rows scroll, and the dates while the
        // columns do.
        worksheet_freeze_panes(m_sheet, FirstDataRow, 1);
        // Freezing at FirstDataRow and column 1 keeps rows 0 to 9 and the date column in place
        // while the rest scrolls.
        worksheet_set_paper(m_sheet, PaperA4);
        // More than PortraitColumns value columns switch the page to landscape.
        if (m_statement.columns.size() > PortraitColumns)
            worksheet_set_landscape(m_sheet);
        // One page wide, and 0 leaves the number of pages down free.
        worksheet_fit_to_pages(m_sheet, 1, 0);
        // The three table header rows are printed again at the top of every page.
        Check(worksheet_repeat_rows(m_sheet, GroupRow, UnitRow));
        // Centred footer with the page number and the page count (&P and &N).
        Check(worksheet_set_footer(m_sheet, "&CСтраница &P из &N"));
    }

    // A run of adjacent columns under one group title, in sheet columns, with the title's length.
    struct GroupRun
    {
        lxw_col_t first;
        lxw_col_t last;
        qsizetype titleLength;
    };

    lxw_worksheet* m_sheet;
    const HeatStatement& m_statement;
    Formats m_formats;
    // Index 0 is the date column; statement column j is index j + 1.
    QList<double> m_widths; // the longest text per sheet column
    QList<int> m_decimals;  // per column of the statement
    QList<GroupRun> m_groupRuns;
    int m_massColumn = -1;
    lxw_error m_error = LXW_NO_ERROR;
};

// The library opens its files with the C library's narrow calls, which take the system's
// code page on Windows (its wide calls are not built with MinGW): a path it cannot spell
// there (a Cyrillic folder on an English system) goes by its short name. Empty when
// neither serves; the path must exist.
QByteArray NarrowPath(const QString& path)
{
    // On Windows a path is accepted only when its local 8-bit form converts back to the same text;
    // otherwise its short name is tried, which exists only for a path on disk.
    const QString native = QDir::toNativeSeparators(path);
#ifdef Q_OS_WIN
    const auto spelled = [](const QString& text) {
        const QByteArray local = text.toLocal8Bit();
        return QString::fromLocal8Bit(local) == text ? local : QByteArray();
    };
    QByteArray local = spelled(native);
    if (local.isEmpty()) {
        // A length of MAX_PATH or more means the buffer was too small, and 0 means the call
        // failed; both leave the result empty.
        wchar_t shortName[MAX_PATH];
        const DWORD length = GetShortPathNameW(reinterpret_cast<const wchar_t*>(native.utf16()),
                                               shortName, MAX_PATH);
        if (length > 0 && length < MAX_PATH)
            local = spelled(QString::fromWCharArray(shortName, int(length)));
    }
    return local;
#else
    // Elsewhere the name goes through Qt's file-name encoding.
    return QFile::encodeName(native);
#endif
}

QString Failure(const QString& path, const QString& reason)
{
    return QStringLiteral("Не удалось записать файл %1: %2")
        .arg(QDir::toNativeSeparators(path), reason);
}

} // namespace

// Checks first and writes after, so that a bad folder or name is reported before any work. The
// workbook goes to a temporary file beside the target and takes the target's name only after it is
// complete; every failure path removes that temporary file.
bool WriteStatementXlsx(const HeatStatement& statement, const QString& path, QString& error)
{
    error.clear();
    const QFileInfo target(path);
    // A missing folder is reported by its own absolute path.
    if (!target.absoluteDir().exists()) {
        error = Failure(path, QStringLiteral("папка %1 не найдена")
                                  .arg(QDir::toNativeSeparators(target.absolutePath())));
        return false;
    }
    // A target that cannot be replaced is refused before anything is created.
    if (const int code = SystemFile::CheckReplaceable(path)) {
        error = Failure(path, SystemErrorText(code));
        return false;
    }
    // Created here first so that a folder the user may not write to is told in the
    // system's words; the library only says that it failed.
    const QString temporary = ExportFiles::TemporaryName(path);
    SystemFile::Handle handle = SystemFile::ClosedHandle;
    if (const int code = SystemFile::Create(temporary, handle)) {
        error = Failure(path, SystemErrorText(code));
        return false;
    }
    // The handle is closed at once: creating the file only tests the folder, and the library
    // reopens the file by name.
    SystemFile::Close(handle);

    // Scratch files in the temporary folder, or where the library chooses when that
    // folder cannot be named to it.
    QByteArray scratch = NarrowPath(QDir::tempPath());
    // Where the target cannot be named to the library, it writes into the temporary
    // folder and the file is copied into place.
    QTemporaryFile detour(QDir::tempPath() + QStringLiteral("/orvekdata-XXXXXX.xlsx"));
    // An empty result means the temporary file's path cannot be passed to the library.
    QByteArray written = NarrowPath(temporary);
    bool viaDetour = false;
    // The detour is tried only then. It is closed once created so the library can write it, and
    // QTemporaryFile removes it when the function returns.
    if (written.isEmpty() && detour.open()) {
        detour.close();
        written = NarrowPath(detour.fileName());
        viaDetour = !written.isEmpty();
    }
    lxw_workbook_options options{};
    // Without a usable temporary folder, the library picks its own place for scratch files.
    options.tmpdir = scratch.isEmpty() ? nullptr : scratch.data();
    lxw_workbook* book =
        written.isEmpty() ? nullptr : workbook_new_opt(written.constData(), &options);
    if (book == nullptr) {
        SystemFile::Remove(temporary);
        error = Failure(path, LibraryReason(written.isEmpty() ? LXW_ERROR_CREATING_XLSX_FILE
                                                              : LXW_ERROR_MEMORY_MALLOC_FAILED));
        return false;
    }
    lxw_error failed = LXW_NO_ERROR;
    lxw_worksheet* sheet =
        workbook_add_worksheet(book, Utf8(QStringLiteral("Ведомость")).constData());
    // No sheet counts as a validation error, and the workbook is still closed below.
    if (sheet == nullptr)
        failed = LXW_ERROR_PARAMETER_VALIDATION;
    else
        failed = SheetWriter(book, sheet, statement).Write();
    // Closing writes the file and frees the workbook whatever happened before.
    const lxw_error closed = workbook_close(book);
    // A failure while writing the sheet takes precedence over one from closing.
    if (failed == LXW_NO_ERROR)
        failed = closed;
    if (failed != LXW_NO_ERROR) {
        SystemFile::Remove(temporary);
        error = Failure(path, LibraryReason(failed));
        return false;
    }
    // The detour's bytes are copied into the temporary file beside the target, so the replacement
    // below happens within one folder.
    if (viaDetour) {
        QByteArray bytes;
        int code =
            SystemFile::ReadAll(detour.fileName(), bytes, std::numeric_limits<qint64>::max());
        if (code == 0)
            code = SystemFile::WriteAll(temporary, bytes);
        if (code != 0) {
            SystemFile::Remove(temporary);
            error = Failure(path, SystemErrorText(code));
            return false;
        }
    }
    // Only now does the target change; if replacing fails, the temporary file is removed and the
    // old file stays as it was.
    if (const int code = SystemFile::Replace(temporary, path)) {
        SystemFile::Remove(temporary);
        error = Failure(path, SystemErrorText(code));
        return false;
    }
    return true;
}

/*
 * Lays out a heat statement on paged devices and writes it as a PDF file. A Sheet measures
 * everything before painting: the page header, the table (sized by FitTable from MeasureColumns),
 * the totals line, then the integrator, abnormal-time, chart and signature blocks. Paginate then
 * gives each piece a page and a top, so "Страница n из m" is known on the first page.
 * PaintStatement scales the painter so that one layout unit is a tenth of a point, builds the
 * Sheet at the device's page size in those units, and paints the pages in order.
 * StatementOrientation chooses the A4 orientation from the same column measurement, and
 * WriteStatementPdf paints through a QSaveFile so that a failed run leaves no partial file.
 */
#include "StatementPrint.h"

#include "TextFormat.h"

#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <vector>

namespace {

// Layout units: a tenth of a point. Fonts are sized in these units as pixels, so that the
// layout is measured without a device and only the painter's scale knows the device.
constexpr double PerPoint = 10.0;

// Points to layout units: Pt(8) is 80 and Pt(0.4) is 4.
constexpr double Pt(double points)
{
    return points * PerPoint;
}

// The table's font: this size at most. A table that would need less than the readable
// size with its names on one line wraps them; one that needs less even so on portrait A4
// turns the page to landscape, and on landscape shrinks further rather than lose a column.
constexpr double TableMaxPoints = 8.0;
// Two sizes depend on this value. FitTable keeps the names on one line only while the natural
// widths fit the page at this size or larger. StatementOrientation turns the page to landscape
// when even the least widths at this size exceed the portrait width.
constexpr double TableReadablePoints = 7.0;
// Column widths are measured once at this size and scaled with the font.
constexpr double MeasurePoints = 10.0;

// QMarginsF takes left, top, right, bottom, so the left margin is 15 mm and the other three are 10
// mm.
const QMarginsF PageMarginsMm(15, 10, 10, 10);

// Stands in the printed text for an empty or whitespace-only device, serial or subscriber field,
// leaving a line to fill in by hand.
const QString Blank = QStringLiteral("____________________");

// A family with Cyrillic letters, found on Linux and Windows alike, so that the
// statement looks the same wherever it is printed.
QString FontFamily()
{
    // Only families that the font database lists for the Cyrillic writing system are candidates.
    // The first of the three names found, in the order given, wins; otherwise the application
    // font's family is used.
    const QStringList cyrillic = QFontDatabase::families(QFontDatabase::Cyrillic);
    for (const char* name : {"DejaVu Sans", "Arial", "Liberation Sans"}) {
        const QString family = QString::fromLatin1(name);
        if (cyrillic.contains(family))
            return family;
    }
    return QGuiApplication::font().family();
}

// The pixel size is the size in layout units, because the painter's scale maps units to the
// device. For example, 7.45 pt gives 74.5 units, floored to 74. The epsilon keeps a product that
// lands just under a whole number from dropping a unit. The minimum of 1 keeps the font valid for
// very small sizes.
QFont MakeFont(const QString& family, double points, bool bold = false)
{
    QFont font(family);
    // Rounded down: a size fitted to the page must not grow past the page.
    font.setPixelSize(std::max(1, int(std::floor(Pt(points) + 1e-6))));
    font.setBold(bold);
    // Unhinted advances grow in proportion to the size, which the fitted widths rely on.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// The text is wrapped at words inside a rectangle of very large height, so nothing is cut off and
// the bounding height is the full wrapped height. Empty text still counts as one line, so an empty
// cell or line keeps its height. The width is kept at 1 or more, so an indent as wide as the block
// still measures.
double WrappedHeight(const QFont& font, const QString& text, double width,
                     Qt::Alignment align = Qt::AlignLeft)
{
    const QFontMetricsF metrics(font);
    if (text.isEmpty())
        return metrics.height();
    return metrics
        .boundingRect(QRectF(0, 0, std::max(width, 1.0), 1e9), int(align) | Qt::TextWordWrap, text)
        .height();
}

// Returns the advance of the widest whitespace-separated word, which is the narrowest a
// word-wrapped cell can be without breaking a word. Empty or blank text gives 0.
double LongestWord(const QFontMetricsF& metrics, const QString& text)
{
    double longest = 0;
    for (const QString& word :
         text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        longest = std::max(longest, metrics.horizontalAdvance(word));
    return longest;
}

// Lists of the model are per column; a shorter one reads as "nothing there".
template <typename T>
std::optional<double> ValueAt(const QList<std::optional<T>>& list, qsizetype index)
{
    // A negative index also gives nothing; ChartBlock relies on this when it passes heat == -1.
    return index >= 0 && index < list.size() ? list.at(index) : std::nullopt;
}

// NaN and infinities are dropped, so they neither stretch a chart axis nor draw a bar or line
// point.
std::optional<double> Finite(std::optional<double> value)
{
    return value && std::isfinite(*value) ? value : std::nullopt;
}

QString NumberOrEmpty(std::optional<double> value)
{
    return value ? HeatStatement::NumberText(*value) : QString();
}

QString OrBlank(const QString& value)
{
    return value.trimmed().isEmpty() ? Blank : value;
}

QString DateHeader(const HeatStatement& statement)
{
    return statement.request.hourly ? QStringLiteral("Дата, время") : QStringLiteral("Дата");
}

// The exported text wins. Only when the row's texts list has no entry for the column is the number
// formatted; a column with neither a text nor a number gives empty text.
QString CellText(const StatementRow& row, qsizetype column)
{
    if (column < row.texts.size())
        return row.texts.at(column);
    return NumberOrEmpty(ValueAt(row.values, column));
}

const QString TotalCaption = QStringLiteral("Итого");
const QString NoDataText = QStringLiteral("нет данных");

// The runs of neighbouring columns of one group, as first and last column.
QList<std::pair<int, int>> GroupRuns(const QList<StatementColumn>& columns)
{
    QList<std::pair<int, int>> runs;
    for (int i = 0; i < columns.size(); ++i) {
        if (!runs.isEmpty() && columns.at(runs.last().first).group == columns.at(i).group)
            runs.last().second = i;
        else
            runs.append({i, i});
    }
    return runs;
}

// Horizontal and vertical padding of a cell, in proportion to its font.
double CellPadX(double points)
{
    // At 8 pt this gives 24 units on each side of a cell; CellPadY gives 16 units above and below.
    return Pt(points) * 0.3;
}

double CellPadY(double points)
{
    return Pt(points) * 0.2;
}

// The table's columns (the date first) at MeasurePoints: the width with the column name
// on one line, and the least one with names and group titles wrapped at words.
struct ColumnWidths
{
    // Both lists have one more entry than there are statement columns: index 0 is the date column
    // and index i+1 is statement column i. Both include the horizontal padding.
    QList<double> natural;
    QList<double> least;

    static double Sum(const QList<double>& widths)
    {
        return std::accumulate(widths.begin(), widths.end(), 0.0);
    }
};

// Each value column must hold its unit, its bold total and every row's cell text. The natural
// width adds the whole bold name on one line; the least width adds only the name's longest word.
// All widths are at MeasurePoints, and FitTable scales them to the final size.
ColumnWidths MeasureColumns(const HeatStatement& statement, const QString& family)
{
    const QFontMetricsF plain(MakeFont(family, MeasurePoints));
    const QFontMetricsF bold(MakeFont(family, MeasurePoints, true));
    const qsizetype count = statement.columns.size();
    ColumnWidths widths;
    widths.natural.fill(0, count + 1);
    widths.least.fill(0, count + 1);

    // The least date width covers the header's longest word, the bold "Итого" and every row's
    // time; the natural one also fits the whole header on one line.
    double date =
        std::max(LongestWord(bold, DateHeader(statement)), bold.horizontalAdvance(TotalCaption));
    for (const StatementRow& row : statement.rows)
        date = std::max(date, plain.horizontalAdvance(statement.RowTimeText(row)));
    widths.natural[0] = std::max(date, bold.horizontalAdvance(DateHeader(statement)));
    widths.least[0] = date;

    for (qsizetype i = 0; i < count; ++i) {
        const StatementColumn& column = statement.columns.at(i);
        double values = std::max(plain.horizontalAdvance(column.unit),
                                 bold.horizontalAdvance(NumberOrEmpty(statement.totals.value(i))));
        for (const StatementRow& row : statement.rows)
            values = std::max(values, plain.horizontalAdvance(CellText(row, i)));
        widths.natural[i + 1] = std::max(values, bold.horizontalAdvance(column.name));
        widths.least[i + 1] = std::max(values, LongestWord(bold, column.name));
    }

    // A group title wider than its columns widens them evenly.
    const auto widen = [&](QList<double>& list, int first, int last, double need) {
        const double have = std::accumulate(list.begin() + first + 1, list.begin() + last + 2, 0.0);
        if (need > have) {
            for (int i = first; i <= last; ++i)
                list[i + 1] += (need - have) / (last - first + 1);
        }
    };
    for (const auto& [first, last] : GroupRuns(statement.columns)) {
        const QString title = StatementGroupTitle(statement.columns.at(first).group);
        widen(widths.natural, first, last, bold.horizontalAdvance(title));
        widen(widths.least, first, last, LongestWord(bold, title));
    }
    // The no-data text is drawn once across all value columns of a row without data, so together
    // those columns must be at least that wide. With no columns there is nothing to widen.
    if (count > 0) {
        const double noData = plain.horizontalAdvance(NoDataText);
        widen(widths.natural, 0, int(count) - 1, noData);
        widen(widths.least, 0, int(count) - 1, noData);
    }

    // The padding is added after the widening, so group titles and the no-data text are compared
    // with content widths and still get their padding.
    const double padding = 2 * CellPadX(MeasurePoints);
    for (double& width : widths.natural)
        width += padding;
    for (double& width : widths.least)
        width += padding;
    return widths;
}

QPageLayout A4(QPageLayout::Orientation orientation)
{
    return QPageLayout(QPageSize(QPageSize::A4), orientation, PageMarginsMm,
                       QPageLayout::Millimeter);
}

// A block painted as a whole below the table, moved to the next page when it does not
// fit; measured once, painted at any height.
struct Block
{
    double height = 0;
    std::function<void(QPainter&, double top)> paint;
};

struct Line
{
    QString text;
    QFont font;
    double spaceBefore = 0;
    double indent = 0;
    Qt::Alignment align = Qt::AlignLeft;
};

// Each line's top and wrapped height are measured once, and paint places the lines at those
// offsets below the given top. The lambda keeps its own copies of lines, tops, heights and width,
// so the block can be painted after the list it was built from is gone.
Block TextBlock(const QList<Line>& lines, double width)
{
    QList<double> tops;
    QList<double> heights;
    double y = 0;
    for (const Line& line : lines) {
        y += line.spaceBefore;
        const double height = WrappedHeight(line.font, line.text, width - line.indent, line.align);
        tops.append(y);
        heights.append(height);
        y += height;
    }
    Block block;
    block.height = y;
    block.paint = [lines, tops, heights, width](QPainter& painter, double top) {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const Line& line = lines.at(i);
            painter.setFont(line.font);
            painter.drawText(
                QRectF(line.indent, top + tops.at(i), width - line.indent, heights.at(i)),
                int(line.align) | Qt::TextWordWrap | Qt::TextDontClip, line.text);
        }
    };
    return block;
}

// The grid pen is 0.4 pt wide. Flat caps end each line exactly at its end point, so long grid
// lines do not stick out past the table's outer edges.
QPen GridPen()
{
    QPen pen(Qt::black, Pt(0.4));
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

const QColor HeaderFill(232, 232, 232);
const QColor TotalFill(244, 244, 244);

// Text in a cell: numbers to the right, the rest in the middle, vertically centred. Drawn
// at a point rather than in a rectangle: the table has thousands of cells.
void DrawCell(QPainter& painter, const QFontMetricsF& metrics, const QRectF& cell, double pad,
              const QString& text, Qt::Alignment align)
{
    if (text.isEmpty())
        return;
    const double baseline = cell.top() + (cell.height() - metrics.height()) / 2 + metrics.ascent();
    double x = cell.left() + pad;
    if (align & (Qt::AlignRight | Qt::AlignHCenter)) {
        const double advance = metrics.horizontalAdvance(text);
        x = (align & Qt::AlignRight) ? cell.right() - pad - advance
                                     : cell.left() + (cell.width() - advance) / 2;
    }
    painter.drawText(QPointF(x, baseline), text);
}

// The table of the rows: its font, columns and row heights fitted to the page's width.
struct Table
{
    double points = TableMaxPoints;
    QFont font;
    QFont bold;
    QList<double> edges; // the left edge of each column (the date first), then the right one
    QList<std::pair<int, int>> runs;
    double groupHeight = 0;
    double namesHeight = 0;
    double unitsHeight = 0;
    double rowHeight = 0;

    double HeaderHeight() const { return groupHeight + namesHeight + unitsHeight; }
    double Left(int column) const { return edges.at(column); }
    // Both arguments are table column indexes, where 0 is the date, so statement column i is table
    // column i+1.
    double Width(int first, int last) const { return edges.at(last + 1) - edges.at(first); }
};

// naturalPoints is the size at which the natural widths exactly fill the given width. For example,
// a natural sum of 6000 units at 10 pt in 4800 units gives 8 pt. At 7 pt or more the natural
// widths are used, capped at 8 pt. Otherwise the least widths are used, with the same cap but no
// lower bound, so a very wide table shrinks below the readable size instead of losing a column.
Table FitTable(const HeatStatement& statement, const QString& family, double width)
{
    const ColumnWidths measured = MeasureColumns(statement, family);
    Table table;
    QList<double> widths;
    const double naturalPoints = MeasurePoints * width / ColumnWidths::Sum(measured.natural);
    if (naturalPoints >= TableReadablePoints) {
        table.points = std::min(TableMaxPoints, naturalPoints);
        widths = measured.natural;
    } else {
        table.points =
            std::min(TableMaxPoints, MeasurePoints * width / ColumnWidths::Sum(measured.least));
        widths = measured.least;
    }
    // The size is rounded down to a tenth of a point, matching the whole layout units MakeFont
    // sets, so the scaled widths agree with the font that is drawn. For example, 7.46 pt becomes
    // 7.4 pt.
    table.points = std::floor(Pt(table.points)) / PerPoint;
    const double scale = table.points / MeasurePoints;
    for (double& w : widths)
        w *= scale;

    // The page's width left over goes first to the names that wrap, then to every column.
    double spare = width - ColumnWidths::Sum(widths);
    double wrapped = 0;
    for (qsizetype i = 0; i < widths.size(); ++i)
        wrapped += measured.natural.at(i) * scale - widths.at(i);
    if (spare > 0 && wrapped > 0) {
        const double share = std::min(1.0, spare / wrapped);
        for (qsizetype i = 0; i < widths.size(); ++i)
            widths[i] += (measured.natural.at(i) * scale - widths.at(i)) * share;
        spare = width - ColumnWidths::Sum(widths);
    }
    // Any width still left over is spread over all columns in proportion, so the table spans the
    // full page width. The divisor is the current sum; for example, widths summing to 900 in a
    // width of 1000 are stretched by about 1.11.
    if (spare > 0) {
        const double stretch = width / (width - spare);
        for (double& w : widths)
            w *= stretch;
    }

    table.edges.append(0);
    for (const double w : widths)
        table.edges.append(table.edges.last() + w);
    table.runs = GroupRuns(statement.columns);
    table.font = MakeFont(family, table.points);
    table.bold = MakeFont(family, table.points, true);

    // The header rows are measured at the final widths minus both paddings, so names and group
    // titles wrap exactly as PaintTableHeader will draw them. A group title spans table columns
    // first+1..last+1.
    const QFontMetricsF metrics(table.font);
    const double padX = 2 * CellPadX(table.points);
    const double padY = 2 * CellPadY(table.points);
    table.rowHeight = metrics.height() + padY;
    table.unitsHeight = table.rowHeight;
    double names = metrics.height();
    for (qsizetype i = 0; i < statement.columns.size(); ++i) {
        names = std::max(names, WrappedHeight(table.bold, statement.columns.at(i).name,
                                              widths.at(i + 1) - padX, Qt::AlignHCenter));
    }
    table.namesHeight = names + padY;
    double groups = metrics.height();
    for (const auto& [first, last] : table.runs) {
        groups = std::max(groups,
                          WrappedHeight(table.bold,
                                        StatementGroupTitle(statement.columns.at(first).group),
                                        table.Width(first + 1, last + 1) - padX, Qt::AlignHCenter));
    }
    table.groupHeight = groups + padY;
    // The date's caption spans the three header rows and may need more than they give.
    const double date =
        WrappedHeight(table.bold, DateHeader(statement), widths.at(0) - padX, Qt::AlignHCenter) +
        padY;
    // Any extra height the date's caption needs goes into the names row, the one allowed to grow
    // for wrapped names.
    if (date > table.HeaderHeight())
        table.namesHeight += date - table.HeaderHeight();
    return table;
}

// The fill comes first so that the grid and text are drawn over it. The date, group and name cells
// use the bold font, and the unit row switches to the plain one. Text is centred and wrapped
// inside the horizontal padding, and neighbouring rectangles share their borders.
void PaintTableHeader(QPainter& painter, const HeatStatement& statement, const Table& table,
                      double top)
{
    const QRectF whole(0, top, table.edges.last(), table.HeaderHeight());
    painter.fillRect(whole, HeaderFill);
    painter.setPen(GridPen());
    painter.setBrush(Qt::NoBrush);
    painter.setFont(table.bold);
    const int centred = Qt::AlignCenter | Qt::TextWordWrap | Qt::TextDontClip;
    const double pad = CellPadX(table.points);
    const auto cell = [&](const QRectF& rect, const QString& text) {
        painter.drawRect(rect);
        painter.drawText(rect.adjusted(pad, 0, -pad, 0), centred, text);
    };

    cell(QRectF(0, top, table.Width(0, 0), table.HeaderHeight()), DateHeader(statement));
    for (const auto& [first, last] : table.runs) {
        cell(
            QRectF(table.Left(first + 1), top, table.Width(first + 1, last + 1), table.groupHeight),
            StatementGroupTitle(statement.columns.at(first).group));
    }
    const double names = top + table.groupHeight;
    const double units = names + table.namesHeight;
    for (int i = 0; i < statement.columns.size(); ++i) {
        const StatementColumn& column = statement.columns.at(i);
        cell(QRectF(table.Left(i + 1), names, table.Width(i + 1, i + 1), table.namesHeight),
             column.name);
    }
    painter.setFont(table.font);
    for (int i = 0; i < statement.columns.size(); ++i) {
        cell(QRectF(table.Left(i + 1), units, table.Width(i + 1, i + 1), table.unitsHeight),
             statement.columns.at(i).unit);
    }
}

// Paints rows first..last (both included), with row first at top. It draws one horizontal line per
// row boundary, which is last - first + 2 lines. A run of neighbouring rows with the same hasData
// gets each of its vertical lines as one segment. Data rows get every column edge. Rows without
// data get only the outer edges and edge 1, between the date and the first value, which leaves an
// open cell for the no-data text.
void PaintRows(QPainter& painter, const HeatStatement& statement, const Table& table, double top,
               int first, int last)
{
    const int columns = int(table.edges.size()) - 1;
    const double right = table.edges.last();
    const double height = table.rowHeight;

    // The grid as few long lines: a vertical line runs down all neighbouring rows that
    // have the same cells.
    std::vector<QLineF> lines;
    for (int row = first; row <= last + 1; ++row) {
        const double y = top + (row - first) * height;
        lines.emplace_back(0, y, right, y);
    }
    // The loop extends end while the next row has the same hasData, then jumps past the run. For
    // example, rows with data, data, none, data give runs of 2, 1 and 1.
    for (int row = first; row <= last;) {
        const bool data = statement.rows.at(row).hasData;
        int end = row;
        while (end < last && statement.rows.at(end + 1).hasData == data)
            ++end;
        const double y0 = top + (row - first) * height;
        const double y1 = top + (end + 1 - first) * height;
        for (int edge = 0; edge <= columns; ++edge) {
            if (data || edge <= 1 || edge == columns)
                lines.emplace_back(table.edges.at(edge), y0, table.edges.at(edge), y1);
        }
        row = end + 1;
    }
    painter.setPen(GridPen());
    painter.drawLines(lines.data(), int(lines.size()));

    painter.setFont(table.font);
    const QFontMetricsF metrics(table.font);
    const double pad = CellPadX(table.points);
    for (int row = first; row <= last; ++row) {
        const StatementRow& record = statement.rows.at(row);
        const double y = top + (row - first) * height;
        DrawCell(painter, metrics, QRectF(0, y, table.Width(0, 0), height), pad,
                 statement.RowTimeText(record), Qt::AlignHCenter);
        if (!record.hasData) {
            // "нет данных" is centred across table columns 1..columns-1, which are all the value
            // columns. With no value column the text is not drawn at all.
            if (columns > 1) {
                DrawCell(painter, metrics,
                         QRectF(table.Left(1), y, table.Width(1, columns - 1), height), pad,
                         NoDataText, Qt::AlignHCenter);
            }
            continue;
        }
        // A cell is right-aligned as a number whenever the row has a value for it, even when its
        // text comes from the export. Flags and non-numeric cells are centred.
        for (int i = 0; i + 1 < columns; ++i) {
            const bool number = ValueAt(record.values, i).has_value();
            DrawCell(painter, metrics,
                     QRectF(table.Left(i + 1), y, table.Width(i + 1, i + 1), height), pad,
                     CellText(record, i), number ? Qt::AlignRight : Qt::AlignHCenter);
        }
    }
}

// The totals row is filled first, then every cell gets its own rectangle and a bold text.
// QList::value returns an empty optional past the list's end, so a missing total leaves the cell
// blank.
void PaintTotals(QPainter& painter, const HeatStatement& statement, const Table& table, double top)
{
    const int columns = int(table.edges.size()) - 1;
    const double height = table.rowHeight;
    painter.fillRect(QRectF(0, top, table.edges.last(), height), TotalFill);
    painter.setPen(GridPen());
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < columns; ++i)
        painter.drawRect(QRectF(table.Left(i), top, table.Width(i, i), height));
    painter.setFont(table.bold);
    const QFontMetricsF metrics(table.bold);
    const double pad = CellPadX(table.points);
    DrawCell(painter, metrics, QRectF(0, top, table.Width(0, 0), height), pad, TotalCaption,
             Qt::AlignHCenter);
    for (int i = 0; i + 1 < columns; ++i) {
        DrawCell(painter, metrics,
                 QRectF(table.Left(i + 1), top, table.Width(i + 1, i + 1), height), pad,
                 NumberOrEmpty(statement.totals.value(i)), Qt::AlignRight);
    }
}

// True only when an integral archive is set and at least one column has a start or an end reading.
bool HasIntegralReadings(const HeatStatement& statement)
{
    if (!statement.integralKind)
        return false;
    for (qsizetype i = 0; i < statement.columns.size(); ++i) {
        if (ValueAt(statement.start.values, i) || ValueAt(statement.end.values, i))
            return true;
    }
    return false;
}

// The reading's time goes on a second line; IntegratorBlock measures each header line separately
// and gives the header row two lines.
QString ReadingHeader(const QString& caption, const QDateTime& time)
{
    return time.isValid() ? caption + u'\n' + FormatDateTimeMinutes(time) : caption;
}

// Builds one table row per summed column that has a start or an end reading, or a single text line
// when there are no readings. The columns are first measured at 8 pt. If they do not fit the
// width, they and the font shrink by the same ratio, with the font rounded down to a tenth of a
// point. Every cell is measured with the bold metrics, so a discrepancy drawn in bold still fits.
Block IntegratorBlock(const HeatStatement& statement, const QString& family, double width)
{
    const QFont text = MakeFont(family, 9);
    const QFont heading = MakeFont(family, 9, true);
    if (!HasIntegralReadings(statement))
        return TextBlock({{QStringLiteral("Показания интеграторов: нет данных"), text}}, width);

    const QStringList header = {
        QStringLiteral("Параметр"),
        QStringLiteral("Ед. изм."),
        ReadingHeader(QStringLiteral("На начало"), statement.start.time),
        ReadingHeader(QStringLiteral("На конец"), statement.end.time),
        QStringLiteral("Разность"),
        QStringLiteral("По ведомости"),
        QStringLiteral("Расхождение, %"),
    };
    QList<QStringList> cells;
    QList<bool> beyond;
    for (qsizetype i = 0; i < statement.columns.size(); ++i) {
        const StatementColumn& column = statement.columns.at(i);
        const auto start = ValueAt(statement.start.values, i);
        const auto end = ValueAt(statement.end.values, i);
        if (!column.summed || (!start && !end))
            continue;
        // A column with no entry in beyondTolerance counts as within the tolerance.
        const bool over = statement.beyondTolerance.value(i, false);
        QString discrepancy = NumberOrEmpty(ValueAt(statement.discrepancyPercent, i));
        if (over)
            discrepancy += QStringLiteral(" !");
        cells.append({column.name, column.unit, NumberOrEmpty(start), NumberOrEmpty(end),
                      NumberOrEmpty(ValueAt(statement.integralDifference, i)),
                      NumberOrEmpty(ValueAt(statement.integralTableSum, i)), discrepancy});
        beyond.append(over);
    }
    const bool anyBeyond = beyond.contains(true);

    // Natural widths at 8 pt, smaller when they do not fit the page.
    double points = 8;
    QList<double> widths(header.size(), 0.0);
    {
        const QFontMetricsF plain(MakeFont(family, points));
        const QFontMetricsF bold(MakeFont(family, points, true));
        for (qsizetype c = 0; c < header.size(); ++c) {
            for (const QString& part : header.at(c).split(u'\n'))
                widths[c] = std::max(widths[c], bold.horizontalAdvance(part));
            for (const QStringList& row : cells)
                widths[c] = std::max(widths[c], bold.horizontalAdvance(row.at(c)));
            widths[c] += 2 * CellPadX(points);
        }
        const double sum = ColumnWidths::Sum(widths);
        // For example, columns summing to 900 units in a width of 720 give a scale of 0.8 and a
        // size of 6.4 pt.
        if (sum > width) {
            const double scale = width / sum;
            points = std::floor(Pt(points * scale)) / PerPoint;
            for (double& w : widths)
                w *= scale;
        }
    }
    const QFont plain = MakeFont(family, points);
    const QFont bold = MakeFont(family, points, true);
    const QFontMetricsF metrics(plain);
    const double rowHeight = metrics.height() + 2 * CellPadY(points);
    // The header row is two lines high because ReadingHeader adds the time as a second line.
    const double headerHeight = 2 * metrics.height() + 2 * CellPadY(points);

    // integralKind is set here, because HasIntegralReadings returned true only when it is.
    const QString titleText = QStringLiteral("Показания интеграторов (%1):")
                                  .arg(KindTitle(*statement.integralKind).toLower());
    // The title's height includes a 3 pt gap below it, which keeps the table from touching the
    // title.
    const double titleHeight = WrappedHeight(heading, titleText, width) + Pt(3);
    QString note = QStringLiteral("Допуск расхождения: %1 %")
                       .arg(HeatStatement::NumberText(statement.request.settings.tolerancePercent));
    if (anyBeyond)
        note += QStringLiteral("; «!» — расхождение больше допуска");
    const double tableHeight = headerHeight + rowHeight * cells.size();
    const double noteHeight = Pt(2) + WrappedHeight(text, note, width);

    Block block;
    block.height = titleHeight + tableHeight + noteHeight;
    // The lambda copies every measured value, so the block can be painted at any top once the
    // local variables are gone.
    block.paint = [=](QPainter& painter, double top) {
        painter.setFont(heading);
        painter.drawText(QRectF(0, top, width, titleHeight), Qt::TextWordWrap | Qt::TextDontClip,
                         titleText);
        double y = top + titleHeight;
        QList<double> lefts{0};
        for (const double w : widths)
            lefts.append(lefts.last() + w);
        const double pad = CellPadX(points);

        painter.fillRect(QRectF(0, y, lefts.last(), headerHeight), HeaderFill);
        painter.setPen(GridPen());
        painter.setBrush(Qt::NoBrush);
        painter.setFont(bold);
        for (qsizetype c = 0; c < header.size(); ++c) {
            const QRectF cell(lefts.at(c), y, widths.at(c), headerHeight);
            painter.drawRect(cell);
            painter.drawText(cell, Qt::AlignCenter | Qt::TextDontClip, header.at(c));
        }
        y += headerHeight;
        const QFontMetricsF plainMetrics(plain);
        const QFontMetricsF boldMetrics(bold);
        for (qsizetype r = 0; r < cells.size(); ++r) {
            for (qsizetype c = 0; c < header.size(); ++c) {
                const QRectF cell(lefts.at(c), y, widths.at(c), rowHeight);
                painter.drawRect(cell);
                // Only the last column (the discrepancy) of a row beyond tolerance is bold. The
                // name and unit columns are left-aligned and the numbers are right-aligned.
                const bool marked = c == header.size() - 1 && beyond.at(r);
                painter.setFont(marked ? bold : plain);
                DrawCell(painter, marked ? boldMetrics : plainMetrics, cell, pad, cells.at(r).at(c),
                         c < 2 ? Qt::AlignLeft : Qt::AlignRight);
            }
            y += rowHeight;
        }
        painter.setFont(text);
        painter.drawText(QRectF(0, y + Pt(2), width, noteHeight),
                         Qt::TextWordWrap | Qt::TextDontClip, note);
    };
    return block;
}

// When no flag was met, the caption ends with "нет". Otherwise each flag gets its own line,
// indented by 12 pt, with its period count and the unit that matches AbnormalTime.periods: "ч" for
// an hourly statement and "сут" for a daily one. The operating-time line appears only when the
// statement has a sum for it.
Block AbnormalBlock(const HeatStatement& statement, const QString& family, double width)
{
    const QFont text = MakeFont(family, 9);
    const QString caption = QStringLiteral("Время работы в нештатных режимах:");
    QList<Line> lines;
    if (statement.abnormal.isEmpty()) {
        lines.append({caption + QStringLiteral(" нет"), text});
    } else {
        lines.append({caption, text});
        const QString unit = statement.request.hourly ? QStringLiteral("ч") : QStringLiteral("сут");
        for (const AbnormalTime& time : statement.abnormal) {
            // The Line is filled in member order: text, font, spaceBefore and indent.
            lines.append({QStringLiteral("%1: %2 %3").arg(time.flag).arg(time.periods).arg(unit),
                          text, Pt(1), Pt(12)});
        }
    }
    if (statement.operatingHours) {
        lines.append({QStringLiteral("Время наработки (%1): %2 ч")
                          .arg(statement.operatingColumn,
                               HeatStatement::NumberText(*statement.operatingHours)),
                      text, Pt(4)});
    }
    return TextBlock(lines, width);
}

Block SignatureBlock(const HeatStatement& statement, const QString& family, double width)
{
    const QFont text = MakeFont(family, 9);
    const QString sign = QStringLiteral(": ____________ / ____________ /");
    // An invalid printing date leaves a blank line to fill in by hand.
    const QString printed = statement.request.printed.isValid()
                                ? FormatDate(statement.request.printed)
                                : QStringLiteral("____________");
    return TextBlock(
        {{QStringLiteral("Представитель абонента") + sign, text, Pt(6)},
         {QStringLiteral("Представитель теплоснабжающей организации") + sign, text, Pt(16)},
         {QStringLiteral("Дата печати: ") + printed, text, Pt(12)}},
        width);
}

// An axis from low to high in round steps, about five of them.
struct Axis
{
    double low = 0;
    double high = 1;
    double step = 1;

    static Axis Round(double low, double high)
    {
        if (!(high > low)) {
            low -= 1;
            high += 1;
        }
        const double raw = (high - low) / 5;
        const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
        const double norm = raw / magnitude;
        const double step = (norm <= 1 ? 1 : norm <= 2 ? 2 : norm <= 5 ? 5 : 10) * magnitude;
        return {std::floor(low / step) * step, std::ceil(high / step) * step, step};
    }

    // The count uses lround, so floating error in (high - low) / step cannot drop the last tick. A
    // value within a billionth of a step of zero is set to exactly 0. For example, -0.3 + 3 × 0.1
    // comes to about 5.5e-17, and that tick is shown as 0.
    QList<double> Ticks() const
    {
        QList<double> ticks;
        const int count = int(std::lround((high - low) / step));
        for (int k = 0; k <= count; ++k) {
            const double value = low + k * step;
            ticks.append(std::abs(value) < step * 1e-9 ? 0.0 : value);
        }
        return ticks;
    }
};

QString TickText(double value)
{
    return FormatNumberCell(value);
}

// The rows whose times label the time axis, at most `room` of them; on whole days when the
// rows are the hours of several days.
QList<std::pair<int, QString>> TimeLabels(const HeatStatement& statement, int room)
{
    const QList<StatementRow>& rows = statement.rows;
    const int count = int(rows.size());
    room = std::max(room, 2);
    QList<std::pair<int, QString>> labels;
    const QDate firstDay = rows.first().time.date();
    const auto day = [](const QDateTime& time) {
        // Keeps the first five characters of the formatted date; hourly labels within one day keep
        // the last five characters of the formatted time instead.
        return FormatDate(time.date()).left(5);
    };
    if (statement.request.hourly && firstDay != rows.last().time.date()) {
        const qint64 days = firstDay.daysTo(rows.last().time.date()) + 1;
        const qint64 every = (days + room - 1) / room;
        for (int i = 0; i < count; ++i) {
            const QDateTime& time = rows.at(i).time;
            if (time.time().hour() == 0 && firstDay.daysTo(time.date()) % every == 0)
                labels.append({i, day(time)});
        }
    } else {
        const int every = (count + room - 1) / room;
        for (int i = 0; i < count; i += every) {
            const QDateTime& time = rows.at(i).time;
            labels.append(
                {i, statement.request.hourly ? FormatDateTimeMinutes(time).right(5) : day(time)});
        }
    }
    return labels;
}

const QColor HeatColour(86, 125, 181);
const QColor TemperatureColours[] = {QColor(200, 40, 40),  QColor(230, 140, 20),
                                     QColor(40, 150, 60),  QColor(130, 60, 170),
                                     QColor(20, 150, 170), QColor(120, 80, 40)};

// The heat per row as bars and the temperatures as lines on an axis of their own; none
// when the statement has neither or no value of them.
std::optional<Block> ChartBlock(const HeatStatement& statement, const QString& family, double width)
{
    int heat = -1;
    QList<int> temperatures;
    for (int i = 0; i < statement.columns.size(); ++i) {
        const StatementColumn& column = statement.columns.at(i);
        if (column.IsDifference())
            continue;
        if (column.group == StatementGroup::Heat && heat < 0)
            heat = i;
        if (column.group == StatementGroup::Temperature)
            temperatures.append(i);
    }
    if (statement.rows.isEmpty() || (heat < 0 && temperatures.isEmpty()))
        return std::nullopt;

    // When heat is -1, ValueAt gives nothing, so anyHeat stays false without a separate check.
    constexpr double Inf = std::numeric_limits<double>::infinity();
    double heatLow = 0, heatHigh = 0, tempLow = Inf, tempHigh = -Inf;
    bool anyHeat = false;
    for (const StatementRow& row : statement.rows) {
        if (const auto value = Finite(ValueAt(row.values, heat))) {
            anyHeat = true;
            heatLow = std::min(heatLow, *value);
            heatHigh = std::max(heatHigh, *value);
        }
        for (const int column : temperatures) {
            if (const auto value = Finite(ValueAt(row.values, column))) {
                tempLow = std::min(tempLow, *value);
                tempHigh = std::max(tempHigh, *value);
            }
        }
    }
    const bool anyTemperature = tempLow <= tempHigh;
    if (!anyHeat && !anyTemperature)
        return std::nullopt;

    const QFont font = MakeFont(family, 7);
    const QFontMetricsF metrics(font);
    // If every heat value is 0, Round(0, 0) widens the axis to -2..2 in steps of 1.
    const Axis heatAxis = Axis::Round(heatLow, heatHigh);
    const Axis tempAxis = anyTemperature ? Axis::Round(tempLow, tempHigh) : Axis();
    const auto labelsWidth = [&](const Axis& axis) {
        double widest = 0;
        for (const double tick : axis.Ticks())
            widest = std::max(widest, metrics.horizontalAdvance(TickText(tick)));
        return widest + Pt(3);
    };
    const double leftLabels = anyHeat ? labelsWidth(heatAxis) : Pt(3);
    const double rightLabels = anyTemperature ? labelsWidth(tempAxis) : Pt(3);

    // The legend's entries, wrapped onto as many lines as they need.
    struct Entry
    {
        QString text;
        QColor colour;
        bool bar;
        QPointF at;
    };
    QList<Entry> entries;
    if (anyHeat) {
        const StatementColumn& column = statement.columns.at(heat);
        entries.append({column.name + QStringLiteral(", ") + column.unit, HeatColour, true, {}});
    }
    for (qsizetype k = 0; k < temperatures.size(); ++k) {
        const StatementColumn& column = statement.columns.at(temperatures.at(k));
        entries.append({column.name + QStringLiteral(", ") + column.unit,
                        TemperatureColours[size_t(k) % std::size(TemperatureColours)],
                        false,
                        {}});
    }
    // The legend entries flow left to right. An entry moves to a new line when it would pass the
    // width, unless it is the first entry on its line, so an overlong entry still gets a line of
    // its own.
    const double swatch = Pt(10);
    const double lineHeight = metrics.height() + Pt(2);
    double x = 0;
    double legendLines = 1;
    for (Entry& entry : entries) {
        const double need = swatch + Pt(3) + metrics.horizontalAdvance(entry.text) + Pt(10);
        if (x > 0 && x + need > width) {
            x = 0;
            ++legendLines;
        }
        entry.at = QPointF(x, (legendLines - 1) * lineHeight);
        x += need;
    }

    const double captionHeight = metrics.height() + Pt(5);
    // The plot is 150 pt tall and sits between the left and right tick-label gutters, below a
    // caption row for the units. room counts how many labels fit if each takes twice the width of
    // "00.00".
    const QRectF plot(leftLabels, captionHeight, width - leftLabels - rightLabels, Pt(150));
    const double timeLabels = plot.bottom() + Pt(3);
    const double legendTop = timeLabels + metrics.height() + Pt(6);
    const double room = plot.width() / (metrics.horizontalAdvance(QStringLiteral("00.00")) * 2);
    const QList<std::pair<int, QString>> labels = TimeLabels(statement, int(room));

    Block block;
    block.height = legendTop + legendLines * lineHeight;
    // The statement is captured by reference, so the block may only be painted while the statement
    // it was built from still exists.
    block.paint = [=, &statement](QPainter& painter, double top) {
        const QRectF area = plot.translated(0, top);
        const int count = int(statement.rows.size());
        // Each row gets an equal slot of the plot's width, and its bar and line point sit at the
        // slot's centre.
        const double step = area.width() / count;
        const auto centre = [&](int row) {
            return area.left() + (row + 0.5) * step;
        };
        const auto heatY = [&](double v) {
            return area.bottom() -
                   (v - heatAxis.low) / (heatAxis.high - heatAxis.low) * area.height();
        };
        const auto tempY = [&](double v) {
            return area.bottom() -
                   (v - tempAxis.low) / (tempAxis.high - tempAxis.low) * area.height();
        };
        painter.setFont(font);

        // The grid on the ticks of the first axis.
        const Axis& gridAxis = anyHeat ? heatAxis : tempAxis;
        const auto gridY =
            anyHeat ? std::function<double(double)>(heatY) : std::function<double(double)>(tempY);
        painter.setPen(QPen(QColor(210, 210, 210), Pt(0.3)));
        for (const double tick : gridAxis.Ticks())
            painter.drawLine(QLineF(area.left(), gridY(tick), area.right(), gridY(tick)));

        if (anyHeat) {
            std::vector<QRectF> bars;
            // Bars are drawn from the zero line to the value, so a negative heat value hangs below
            // zero. Each bar fills 70 % of its row's slot and is centred in it.
            const double zero = heatY(0);
            for (int i = 0; i < count; ++i) {
                if (const auto value = Finite(ValueAt(statement.rows.at(i).values, heat))) {
                    const double y = heatY(*value);
                    bars.emplace_back(centre(i) - step * 0.35, std::min(y, zero), step * 0.7,
                                      std::abs(zero - y));
                }
            }
            painter.setPen(Qt::NoPen);
            painter.setBrush(HeatColour);
            painter.drawRects(bars.data(), int(bars.size()));
            painter.setBrush(Qt::NoBrush);
        }
        for (qsizetype k = 0; k < temperatures.size(); ++k) {
            QPen pen(TemperatureColours[size_t(k) % std::size(TemperatureColours)], Pt(0.8));
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            painter.setPen(pen);
            QPolygonF segment;
            // A missing or non-finite temperature breaks its line into segments. A segment of a
            // single value is drawn as a point, which the round cap shows as a dot.
            const auto flush = [&] {
                if (segment.size() == 1)
                    painter.drawPoint(segment.first());
                else if (segment.size() > 1)
                    painter.drawPolyline(segment);
                segment.clear();
            };
            for (int i = 0; i < count; ++i) {
                const auto value = Finite(ValueAt(statement.rows.at(i).values, temperatures.at(k)));
                if (value)
                    segment.append(QPointF(centre(i), tempY(*value)));
                else
                    flush();
            }
            flush();
        }

        painter.setPen(QPen(Qt::black, Pt(0.5)));
        painter.drawLine(QLineF(area.bottomLeft(), area.bottomRight()));
        const double tick = Pt(2);
        // The heat axis is on the left and the temperature axis on the right. Each axis's unit is
        // written in the caption row on its own side; the temperature unit comes from the first
        // temperature column.
        if (anyHeat) {
            painter.drawLine(QLineF(area.topLeft(), area.bottomLeft()));
            for (const double value : heatAxis.Ticks()) {
                const double y = heatY(value);
                painter.drawLine(QLineF(area.left() - tick, y, area.left(), y));
                painter.drawText(
                    QRectF(0, y - lineHeight / 2, area.left() - tick - Pt(1), lineHeight),
                    Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip, TickText(value));
            }
            painter.drawText(QRectF(0, top, width / 2, captionHeight),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                             statement.columns.at(heat).unit);
        }
        if (anyTemperature) {
            painter.drawLine(QLineF(area.topRight(), area.bottomRight()));
            for (const double value : tempAxis.Ticks()) {
                const double y = tempY(value);
                painter.drawLine(QLineF(area.right(), y, area.right() + tick, y));
                painter.drawText(QRectF(area.right() + tick + Pt(1), y - lineHeight / 2,
                                        width - area.right(), lineHeight),
                                 Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                                 TickText(value));
            }
            painter.drawText(QRectF(width / 2, top, width / 2, captionHeight),
                             Qt::AlignRight | Qt::AlignTop | Qt::TextDontClip,
                             statement.columns.at(temperatures.first()).unit);
        }
        for (const auto& [row, text] : labels) {
            const double x = centre(row);
            painter.drawLine(QLineF(x, area.bottom(), x, area.bottom() + tick));
            const double half = metrics.horizontalAdvance(text) / 2;
            // The label is centred under its tick but kept inside the block's width, so the first
            // and last labels do not run past the edges.
            const double left = std::clamp(x - half, 0.0, width - 2 * half);
            painter.drawText(QPointF(left, top + timeLabels + tick + metrics.ascent()), text);
        }

        for (const Entry& entry : entries) {
            const QPointF at = entry.at + QPointF(0, top + legendTop);
            const double middle = at.y() + lineHeight / 2;
            if (entry.bar) {
                painter.fillRect(QRectF(at.x(), middle - Pt(2.5), swatch, Pt(5)), entry.colour);
            } else {
                painter.setPen(QPen(entry.colour, Pt(1.2)));
                painter.drawLine(QLineF(at.x(), middle, at.x() + swatch, middle));
            }
            painter.setPen(Qt::black);
            painter.drawText(
                QPointF(at.x() + swatch + Pt(3), middle - metrics.height() / 2 + metrics.ascent()),
                entry.text);
        }
    };
    return block;
}

// The statement laid out on pages of one size: what goes where, measured before anything
// is painted, so that the page count is known on the first page.
class Sheet
{
public:
    Sheet(const HeatStatement& statement, QSizeF page)
        : statement_(statement), family_(FontFamily()), page_(page)
    {
        const QFont text = MakeFont(family_, 9);
        header_ = TextBlock(
            {{statement.title, MakeFont(family_, 12, true), 0, 0, Qt::AlignHCenter},
             {statement.period, MakeFont(family_, 10), Pt(2), 0, Qt::AlignHCenter},
             {QStringLiteral("Прибор: %1, зав. № %2")
                  .arg(OrBlank(statement.request.device), OrBlank(statement.request.serial)),
              text, Pt(6)},
             {QStringLiteral("Абонент: ") + OrBlank(statement.request.subscriber.name), text,
              Pt(1)},
             {QStringLiteral("Адрес: ") + OrBlank(statement.request.subscriber.address), text,
              Pt(1)},
             {QStringLiteral("Договор: ") + OrBlank(statement.request.subscriber.contract), text,
              Pt(1)}},
            page.width());
        footerFont_ = MakeFont(family_, 8);
        footerHeight_ = QFontMetricsF(footerFont_).height() + Pt(4);
        table_ = FitTable(statement, family_, page.width());

        records_ = TextBlock({{QStringLiteral("Записей с данными: %1 из %2")
                                   .arg(statement.rowsWithData)
                                   .arg(statement.rows.size()),
                               text, Pt(3)}},
                             page.width());
        blocks_.append(IntegratorBlock(statement, family_, page.width()));
        blocks_.append(AbnormalBlock(statement, family_, page.width()));
        if (auto chart = ChartBlock(statement, family_, page.width()))
            blocks_.append(*chart);
        blocks_.append(SignatureBlock(statement, family_, page.width()));
        Paginate();
    }

    int PageCount() const { return int(pages_.size()); }

    // Every page repeats the header block at top 0 and ends with the page-number footer. The pen
    // is reset to black before each text block because painting the table leaves the grid pen set.
    void Paint(QPainter& painter, int page) const
    {
        painter.setPen(Qt::black);
        header_.paint(painter, 0);
        for (const Item& item : pages_.at(page)) {
            switch (item.kind) {
            case Item::Head:
                PaintTableHeader(painter, statement_, table_, item.top);
                break;
            case Item::Rows:
                PaintRows(painter, statement_, table_, item.top, item.first, item.last);
                break;
            case Item::Totals:
                PaintTotals(painter, statement_, table_, item.top);
                painter.setPen(Qt::black);
                records_.paint(painter, item.top + table_.rowHeight);
                break;
            case Item::Below:
                painter.setPen(Qt::black);
                blocks_.at(item.first).paint(painter, item.top);
                break;
            }
        }
        painter.setPen(Qt::black);
        painter.setFont(footerFont_);
        painter.drawText(QRectF(0, page_.height() - footerHeight_, page_.width(), footerHeight_),
                         Qt::AlignRight | Qt::AlignBottom | Qt::TextDontClip,
                         QStringLiteral("Страница %1 из %2").arg(page + 1).arg(PageCount()));
    }

private:
    // top is measured in layout units from the page's top. For Rows, first..last is the row range;
    // for Below, first is an index into blocks_.
    struct Item
    {
        enum Kind { Head, Rows, Totals, Below } kind;
        double top = 0;
        int first = 0; // the first row, or the block
        int last = 0;
    };

    // Whole rows only; the table's header rows open every page it runs onto; the totals
    // keep the record count with them; a block that does not fit starts a page.
    void Paginate()
    {
        const double top = header_.height + Pt(8);
        const double bottom = page_.height() - footerHeight_;
        const double row = table_.rowHeight;
        double y = top;
        bool fresh = true; // the page holds the table's header and nothing of it yet
        const auto head = [&] {
            pages_.back().push_back({Item::Head, y});
            y += table_.HeaderHeight();
            fresh = true;
        };
        const auto newPage = [&] {
            pages_.emplace_back();
            y = top;
        };
        newPage();
        head();

        const int count = int(statement_.rows.size());
        for (int first = 0; first < count;) {
            int fit = int(std::floor((bottom - y) / row + 1e-9));
            if (fit <= 0 && !fresh) {
                newPage();
                head();
                continue;
            }
            fit = std::max(fit, 1);
            const int last = std::min(count, first + fit) - 1;
            pages_.back().push_back({Item::Rows, y, first, last});
            y += (last - first + 1) * row;
            first = last + 1;
            fresh = false;
        }
        // The totals line and the record count move together to a new page with the table header
        // when they do not fit, unless the page holds only the header.
        if (y + row + records_.height > bottom && !fresh) {
            newPage();
            head();
        }
        pages_.back().push_back({Item::Totals, y});
        y += row + records_.height;

        for (int i = 0; i < blocks_.size(); ++i) {
            y += Pt(10);
            if (y + blocks_.at(i).height > bottom && y > top + Pt(10)) {
                newPage();
            }
            pages_.back().push_back({Item::Below, y, i});
            y += blocks_.at(i).height;
        }
    }

    const HeatStatement& statement_;
    QString family_;
    QSizeF page_;
    Block header_;
    Block records_;
    QList<Block> blocks_;
    QFont footerFont_;
    double footerHeight_ = 0;
    Table table_;
    std::vector<std::vector<Item>> pages_;
};

} // namespace

// The least widths at MeasurePoints are scaled to TableReadablePoints and converted to points,
// then compared with the portrait printable width. For example, least widths of 8000 units need
// 8000 × 0.7 / 10 = 560 pt. The portrait A4 page is about 595 pt wide; less 25 mm of side margins
// (about 71 pt), that leaves about 524 pt, so the page turns to landscape.
QPageLayout::Orientation StatementOrientation(const HeatStatement& statement)
{
    const ColumnWidths widths = MeasureColumns(statement, FontFamily());
    const double portrait = A4(QPageLayout::Portrait).paintRect(QPageLayout::Point).width();
    const double needed =
        ColumnWidths::Sum(widths.least) * TableReadablePoints / MeasurePoints / PerPoint;
    return needed > portrait ? QPageLayout::Landscape : QPageLayout::Portrait;
}

QPageLayout StatementPageLayout(const HeatStatement& statement)
{
    return A4(StatementOrientation(statement));
}

// The scale maps one layout unit to a tenth of a point at the device's logical resolution. For
// example, at 1200 dpi it is 1200 / 720, about 1.67 device pixels per unit. The page size passed
// to the Sheet is the device's size converted into layout units. The first page is open once the
// painter begins, so newPage is called only between pages. A failure there ends the painter and
// returns false.
bool PaintStatement(const HeatStatement& statement, QPagedPaintDevice& device)
{
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    const double scaleX = device.logicalDpiX() / (72.0 * PerPoint);
    const double scaleY = device.logicalDpiY() / (72.0 * PerPoint);
    painter.scale(scaleX, scaleY);
    painter.setRenderHint(QPainter::Antialiasing);
    const Sheet sheet(statement, QSizeF(device.width() / scaleX, device.height() / scaleY));
    for (int page = 0; page < sheet.PageCount(); ++page) {
        if (page > 0 && !device.newPage()) {
            painter.end();
            return false;
        }
        sheet.Paint(painter, page);
    }
    return painter.end();
}

// The writer lives in its own scope, so it is destroyed before the file is committed or cancelled.
// A failed paint cancels the QSaveFile, which leaves any existing file at the path as it was. A
// failed commit is reported with the file's own error text.
bool WriteStatementPdf(const HeatStatement& statement, const QString& path, QString& error)
{
    const QString shown = QDir::toNativeSeparators(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("Не удалось записать файл %1: %2").arg(shown, file.errorString());
        return false;
    }
    bool painted;
    {
        QPdfWriter writer(&file);
        writer.setPageLayout(StatementPageLayout(statement));
        writer.setTitle(statement.title);
        writer.setCreator(QStringLiteral("OrvekData"));
        painted = PaintStatement(statement, writer);
    }
    if (!painted) {
        file.cancelWriting();
        error = QStringLiteral("Не удалось сформировать PDF-файл %1").arg(shown);
        return false;
    }
    if (!file.commit()) {
        error = QStringLiteral("Не удалось записать файл %1: %2").arg(shown, file.errorString());
        return false;
    }
    return true;
}

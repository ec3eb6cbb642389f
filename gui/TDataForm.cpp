/*
 * Shows a read-out's text as a grid and, on demand, a chart of the columns the user picks.
 * ShowText keeps the raw lines in DatGridModel, which splits a record line only when a view asks
 * for its cells. The item delegate and the header report every drawn text to SG1DrawCell, which
 * widens m_widths and, after the paint pass, applies them to SG1 and the frozen first-column view
 * laid over it. FillColumnList offers the numeric columns, and checking one runs RebuildChart:
 * BuildChartColumns cuts each column into runs at missing records, one value axis is made per
 * quantity, and DataChartView takes the chart. m_filling makes the handlers ignore changes the
 * form makes itself.
 */
#include "TDataForm.h"

#include "LayoutFont.h"
#include "TextFormat.h"

#include <QAction>
#include <QCategoryAxis>
#include <QChart>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLegendMarker>
#include <QLineSeries>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <limits>

namespace {

// The window's starting size in pixels. DefaultColumnWidth is also the width m_widths gives a
// column before any of its text has been measured.
constexpr int ClientWidth = 730;
constexpr int ClientHeight = 446;
constexpr int DefaultColumnWidth = 64;
constexpr int PanelHeight = 57;

// Draws cells the normal way and lets the window widen the column to the text.
class WideningDelegate : public QStyledItemDelegate
{
public:
    // The form's m_widths is what grows. The delegate is parented to the view, which sits inside
    // that form.
    WideningDelegate(TDataForm* form, QObject* parent) : QStyledItemDelegate(parent), m_form(form)
    {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        const QString text = index.data(Qt::DisplayRole).toString();
        // Reported before painting. A text wider than its column is still drawn cut off, since
        // eliding is off, until the queued ApplyWidths widens the column.
        m_form->SG1DrawCell(index.column(), text, option.fontMetrics);
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    TDataForm* m_form;
};

// The fixed row: the header line drawn as the view's header, widening its columns too.
class WideningHeader : public QHeaderView
{
public:
    WideningHeader(TDataForm* form, QWidget* parent)
        : QHeaderView(Qt::Horizontal, parent), m_form(form)
    {
        // A click on the header neither selects nor highlights columns, so it reads as an ordinary
        // row of cells.
        setSectionsClickable(false);
        setHighlightSections(false);
        setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override
    {
        // Header texts are measured too, so a name longer than any of its values still widens the
        // column.
        m_form->SG1DrawCell(logicalIndex,
                            model()->headerData(logicalIndex, Qt::Horizontal).toString(),
                            fontMetrics());
        QHeaderView::paintSection(painter, rect, logicalIndex);
    }

private:
    TDataForm* m_form;
};

// Used for both SG1 and the frozen view so that their rows and fonts match. Vertical scrolling by
// whole rows makes both scroll bars count rows, so copying one bar's value to the other lines
// their rows up.
void SetUpGridView(QTableView* view, TDataForm* form)
{
    view->setHorizontalHeader(new WideningHeader(form, view));
    view->setItemDelegate(new WideningDelegate(form, view));
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setShowGrid(true);
    view->setWordWrap(false);
    view->setTextElideMode(Qt::ElideNone);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view->horizontalHeader()->setDefaultSectionSize(DefaultColumnWidth);
    view->horizontalHeader()->setMinimumSectionSize(8);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
}

// Reads at most `most` digits starting at `at` and moves `at` past them; returns -1 when no digit
// is there. Example: "07.03.2024" with at 0 and most 2 gives 7 and leaves at at 2, on the dot.
int ReadDigits(const QString& text, qsizetype& at, int most)
{
    int value = 0;
    int count = 0;
    while (at < text.size() && count < most && text.at(at).isDigit()) {
        value = value * 10 + text.at(at).digitValue();
        ++at;
        ++count;
    }
    return count == 0 ? -1 : value;
}

// The step between two records of an archive, by its title line.
enum class ArchiveStep { Hour, Day, Month, Smallest };

// The title is compared after trimming, exactly as written in the table. Any other title, an empty
// one included, gives Smallest, and the step is then judged from the records themselves.
ArchiveStep StepOfTitle(const QString& title)
{
    static const QHash<QString, ArchiveStep> steps = {
        {QStringLiteral("Почасовой архив"), ArchiveStep::Hour},
        {QStringLiteral("Посуточный архив"), ArchiveStep::Day},
        {QStringLiteral("Посуточный интегральный архив"), ArchiveStep::Day},
        {QStringLiteral("Аварийный посуточнный архив"), ArchiveStep::Day},
        {QStringLiteral("Помесячный архив"), ArchiveStep::Month},
        {QStringLiteral("Помесячный интегральный архив"), ArchiveStep::Month},
    };
    return steps.value(title.trimmed(), ArchiveStep::Smallest);
}

// Where a record goes on the time axis, which shows local time. An hour the local clocks
// skip (a meter that keeps no summer time) is placed by the offset that held before.
qint64 AxisStamp(const QDateTime& calendar)
{
    // The record's fields are read again as local time. The result is invalid only when that local
    // time falls in an hour the clocks skip.
    const QDateTime local(calendar.date(), calendar.time(), Qt::LocalTime);
    if (local.isValid())
        return local.toMSecsSinceEpoch();
    const QDateTime before(calendar.date().addDays(-1), calendar.time(), Qt::LocalTime);
    // The fields are taken as UTC and shifted by the offset the previous day had at that hour.
    // Example: with +3 hours before the change, the stamp is the fields' UTC milliseconds minus 3
    // hours.
    return calendar.toMSecsSinceEpoch() - qint64(before.offsetFromUtc()) * 1000;
}

// A default RecordTime, with an invalid calendar, marks a row whose date could not be read;
// BuildChartColumns draws no point for such a row.
struct RecordTime
{
    QDateTime calendar; // the fields as written, held as UTC
    qint64 axis = 0;    // milliseconds since the epoch of that local time
};

// Whether the record at next follows the one at previous by no more than one step of
// the archive. Steps are counted on the calendar, so months of any length, days of 23 or
// 25 hours and the repeated hour of autumn continue the line.
bool WithinStep(const RecordTime& previous, const RecordTime& next, ArchiveStep step,
                qint64 smallest)
{
    constexpr qint64 HourMs = 3600 * 1000;
    const QDate from = previous.calendar.date();
    const QDate to = next.calendar.date();
    switch (step) {
    case ArchiveStep::Hour: {
        // Taken on the calendar fields. A difference of 0 is the repeated autumn hour, written
        // twice with the same fields.
        const qint64 hours = previous.calendar.msecsTo(next.calendar);
        if (hours >= 0 && hours <= HourMs)
            return true;
        // A meter that keeps summer time skips the hour the clocks skip.
        const qint64 elapsed = next.axis - previous.axis;
        // Example: a meter that keeps summer time writes 01:00 and then 03:00 on the day of the
        // spring change. The calendar fields are 2 hours apart, but the local axis stamps are only
        // 1 hour apart, so the line goes on.
        return hours > 0 && elapsed > 0 && elapsed <= HourMs;
    }
    case ArchiveStep::Day: {
        const qint64 days = from.daysTo(to);
        return days >= 0 && days <= 1;
    }
    case ArchiveStep::Month: {
        // Counts months by their index. Example: 31.12.2023 to 15.01.2024 gives 12·1 + 1 − 12 = 1,
        // so the record continues the line.
        const int months = (to.year() - from.year()) * 12 + to.month() - from.month();
        return months >= 0 && months <= 1;
    }
    case ArchiveStep::Smallest:
        break;
    }
    // Used when the title gives no step. While fewer than two increasing dates were found,
    // smallest stays at its maximum and every gap continues the line.
    return previous.calendar.msecsTo(next.calendar) <= smallest;
}

bool IsUpperHexDigit(QChar c)
{
    // Only upper-case letters are counted, so a word with lower-case hex letters is never taken
    // for a flag word.
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

// A flag word in hexadecimal: 8 or more digits and, to tell it from a decimal integer,
// a digit A-F or a leading zero (a number is never written with one before a digit).
bool IsHexFlagWord(const QString& cell)
{
    // Examples: "0000A001" and "00000000" are flag words, the first for its letter and the second
    // for its leading zero; "12345678" is not one and is later read as a number.
    if (cell.size() < 8 || !std::all_of(cell.cbegin(), cell.cend(), IsUpperHexDigit))
        return false;
    return cell.at(0) == u'0' ||
           std::any_of(cell.cbegin(), cell.cend(), [](QChar c) { return c >= u'A'; });
}

// What a cell tells about its column. A column is taken for flags when one of its cells
// is a word no number is written as: a flag text ("Ok", flag names) or a hexadecimal flag
// word. NAN and INF are numbers that went wrong, not words. A flag word of decimal digits
// without a leading zero (10000000 or more) looks like an integer and tells nothing.
enum class CellKind { Blank, Number, Flags };

CellKind KindOfCell(const QString& cell)
{
    const QString text = cell.trimmed();
    // Such cells make a column neither numeric nor flagged, so a column with a few failed readings
    // is still offered.
    if (text.isEmpty() || text == u"NAN" || text == u"INF" || text == u"-INF")
        return CellKind::Blank;
    if (IsHexFlagWord(text))
        return CellKind::Flags;
    double value = 0;
    // Example: "-12,5" reads as a number once its comma becomes a dot; "Ok" reads as none, so it
    // counts as flags.
    return ParseCellNumber(text, value) ? CellKind::Number : CellKind::Flags;
}

} // namespace

// DatGridModel

void DatGridModel::SetContent(QStringList lines, const DatTable& head)
{
    // The reset also drops the cached split line, since its index pointed into the old lines.
    beginResetModel();
    m_lines = std::move(lines);
    m_columns = head.columnCount;
    m_fixedRow = head.fixedRows > 0;
    // The header row from the split head, or an empty list when there was none, in which case
    // every header cell is empty.
    m_header = head.rows.value(0);
    m_cachedLine = -1;
    m_cachedCells.clear();
    endResetModel();
}

int DatGridModel::rowCount(const QModelIndex& parent) const
{
    // A text of fewer than four lines has no record line, so the views show nothing.
    if (parent.isValid() || m_lines.size() < 4)
        return 0;
    // When the header row is drawn as the views' header, it is not also counted as a data row.
    return GridRowCount() - (m_fixedRow ? 1 : 0);
}

int DatGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_columns;
}

QString DatGridModel::GridCell(int row, int column) const
{
    if (row == 0)
        return m_header.value(column);
    const int line = row + 3;
    if (line < 0 || line >= m_lines.size())
        return {};
    // A view paints a row cell by cell, so keeping the last split line means each line is split
    // once per row painted, not once per cell.
    if (line != m_cachedLine) {
        m_cachedCells = SplitTableLine(m_lines.at(line));
        m_cachedLine = line;
    }
    return m_cachedCells.value(column);
}

QVariant DatGridModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    // With the fixed row shown as the header, view row 0 is grid row 1; without it, the header's
    // cells appear as the first view row.
    return GridCell(index.row() + (m_fixedRow ? 1 : 0), index.column());
}

QVariant DatGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    // Only horizontal headers exist; the vertical header is hidden in SetUpGridView.
    return m_header.value(section);
}

// The chart's reading of the cells

QDateTime ParseRecordDate(const QString& text)
{
    // Reads "d.m.yyyy" with an optional " hh?mm" or " hh?mm?ss", any one character standing as the
    // time separator. Example: "07.03.2024 13:45" gives day 7, month 3, year 2024, 13:45:00. A
    // date alone gives midnight.
    qsizetype at = 0;
    const int day = ReadDigits(text, at, 2);
    if (day < 0 || at >= text.size() || text.at(at++) != u'.')
        return {};
    const int month = ReadDigits(text, at, 2);
    if (month < 0 || at >= text.size() || text.at(at++) != u'.')
        return {};
    const int year = ReadDigits(text, at, 4);
    const QDate date(year, month, day);
    if (year < 0 || !date.isValid())
        return {};
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (at < text.size() && text.at(at) == u' ') {
        ++at;
        hour = ReadDigits(text, at, 2);
        // After the hour there must be at least a separator and one more character.
        if (hour < 0 || at + 1 >= text.size())
            return {};
        ++at; // the time separator of the machine that wrote the file
        minute = ReadDigits(text, at, 2);
        if (minute < 0)
            return {};
        if (at + 1 < text.size()) {
            ++at;
            // If the seconds have no digit, second stays -1 and `at` stays short of the end, so
            // the check below rejects the text. Example: "13:45:x" is invalid.
            second = ReadDigits(text, at, 2);
        }
    }
    const QTime time(hour, minute, std::max(second, 0));
    // Trailing text of any kind makes the whole date invalid, as does a time such as 25:00.
    if (!time.isValid() || at != text.size())
        return {};
    return CalendarDateTime(date, time);
}

bool ParseCellNumber(const QString& text, double& value)
{
    QString number = text.trimmed();
    if (number.isEmpty())
        return false;
    // Both decimal commas and dots are accepted. Example: "1,5" reads as 1.5, while "1,234.5"
    // becomes "1.234.5" and fails.
    number.replace(u',', u'.');
    bool ok = false;
    value = QLocale::c().toDouble(number, &ok);
    // The C locale reads "nan" and "inf" as numbers; the finiteness test rejects them, so they
    // never become points.
    return ok && std::isfinite(value);
}

int ChartColumn::PointCount() const
{
    int count = 0;
    // The total over every run of the column, gaps not counted.
    for (const ChartRun& run : runs)
        count += static_cast<int>(run.points.size());
    return count;
}

// Returns one ChartColumn per requested grid column, in the same order, named by its header cell.
// Dates are parsed once for all the columns. Then each column's points are cut into runs so that
// no line is drawn across a missing record. Example for an hourly archive: 10:00, 11:00, 14:00
// give the runs [10:00, 11:00] and [14:00].
QList<ChartColumn> BuildChartColumns(const DatGridModel& model, const QList<int>& columns)
{
    QList<ChartColumn> result(columns.size());
    QList<ChartRun> runs(columns.size());
    QList<int> lastRow(columns.size(), -1);
    for (qsizetype i = 0; i < columns.size(); ++i)
        result[i].name = model.GridCell(0, columns.at(i));
    const int rows = model.GridRowCount();
    const ArchiveStep step = StepOfTitle(model.TitleLine());

    QList<RecordTime> times(rows);
    // For an archive of unknown kind: the smallest step between consecutive records.
    qint64 smallest = std::numeric_limits<qint64>::max();
    QDateTime previous;
    // Only dates later than the previous readable one count toward smallest, so repeated or
    // backward dates never make it zero or negative.
    for (int row = 1; row < rows; ++row) {
        const QDateTime when = ParseRecordDate(model.GridCell(row, 0));
        if (!when.isValid())
            continue;
        times[row] = {when, AxisStamp(when)};
        if (previous.isValid() && previous < when)
            smallest = std::min(smallest, previous.msecsTo(when));
        previous = when;
    }
    // Keeps a run only if it has points, then starts an empty one for the column.
    const auto endRun = [&](qsizetype i) {
        if (!runs[i].points.isEmpty())
            result[i].runs.append(std::move(runs[i]));
        runs[i] = ChartRun();
    };
    for (int row = 1; row < rows; ++row) {
        for (qsizetype i = 0; i < columns.size(); ++i) {
            double value = 0;
            // A row with no readable date or no number in this cell breaks the column's line,
            // whatever the step.
            if (!times[row].calendar.isValid() ||
                !ParseCellNumber(model.GridCell(row, columns.at(i)), value)) {
                endRun(i);
                continue;
            }
            // lastRow is the column's last row that gave a point, so the step is measured between
            // points actually drawn.
            if (lastRow[i] >= 0 && !WithinStep(times[lastRow[i]], times[row], step, smallest))
                endRun(i);
            runs[i].points.append(QPointF(double(times[row].axis), value));
            lastRow[i] = row;
        }
    }
    for (qsizetype i = 0; i < columns.size(); ++i)
        endRun(i);
    return result;
}

ChartColumn BuildChartColumn(const DatGridModel& model, int column)
{
    // The list holds exactly the one requested column, so constFirst always has an element.
    return BuildChartColumns(model, {column}).constFirst();
}

// TDataForm

TDataForm::TDataForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    EnsureLayoutFont();
    setObjectName(QStringLiteral("TDataForm"));
    setWindowTitle(QStringLiteral("Данные"));
    // The window's font is 13-pixel Tahoma; both views and the chart inherit it.
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    setFont(font);
    resize(ClientWidth, ClientHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFixedHeight(PanelHeight);
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(8, 2, 8, 2);
    auto* labels = new QVBoxLayout;
    labels->setSpacing(1);
    Label1 = new QLabel(panel);
    Label2 = new QLabel(panel);
    Label3 = new QLabel(panel);
    for (QLabel* label : {Label1, Label2, Label3})
        labels->addWidget(label);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2->setObjectName(QStringLiteral("Label2"));
    Label3->setObjectName(QStringLiteral("Label3"));
    panelLayout->addLayout(labels, 1);
    btnChart = new QPushButton(QStringLiteral("График"), panel);
    btnChart->setObjectName(QStringLiteral("btnChart"));
    // Checkable, so its toggled signal shows and hides the chart pane through SetChartVisible.
    btnChart->setCheckable(true);
    panelLayout->addWidget(btnChart, 0, Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(panel);

    // The grid goes above and the chart pane below; neither can be dragged down to nothing.
    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->setChildrenCollapsible(false);
    layout->addWidget(m_splitter, 1);

    SG1 = new QTableView(m_splitter);
    SG1->setObjectName(QStringLiteral("SG1"));
    SetUpGridView(SG1, this);
    SG1->setModel(&m_model);

    // The fixed first column: a second view over the same model laid over the grid's
    // left edge; it scrolls down with the grid but never sideways.
    m_frozen = new QTableView(SG1);
    m_frozen->setObjectName(QStringLiteral("SG1FixedColumn"));
    SetUpGridView(m_frozen, this);
    m_frozen->setModel(&m_model);
    m_frozen->setFocusPolicy(Qt::NoFocus);
    // Sharing the selection model makes a selected row light up in both views.
    m_frozen->setSelectionModel(SG1->selectionModel());
    m_frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->setStyleSheet(QStringLiteral("QTableView { border: none; }"));
    SG1->viewport()->stackUnder(m_frozen);
    // Both directions are linked. A slider emits valueChanged only when its value actually
    // changes, so the pair settles after one round.
    connect(m_frozen->verticalScrollBar(), &QAbstractSlider::valueChanged, SG1->verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(SG1->verticalScrollBar(), &QAbstractSlider::valueChanged, m_frozen->verticalScrollBar(),
            &QAbstractSlider::setValue);
    // A column widened by the mouse keeps its width too, in both views.
    for (QTableView* view : {SG1, m_frozen}) {
        connect(view->horizontalHeader(), &QHeaderView::sectionResized, this,
                [this](int column, int, int width) {
                    // ApplyWidths and the model reset also resize sections; m_filling keeps those
                    // from being taken as the user's widths.
                    if (m_filling)
                        return;
                    if (column >= m_widths.size())
                        m_widths.resize(column + 1, DefaultColumnWidth);
                    if (width != m_widths.at(column)) {
                        m_widths[column] = width;
                        // Applying to both views keeps the frozen column as wide as column 0
                        // beneath it.
                        ApplyWidths();
                    }
                });
    }

    m_chartPane = new QWidget(m_splitter);
    m_chartPane->setObjectName(QStringLiteral("ChartPane"));
    auto* chartLayout = new QHBoxLayout(m_chartPane);
    chartLayout->setContentsMargins(2, 2, 2, 2);
    m_columnList = new QListWidget(m_chartPane);
    m_columnList->setObjectName(QStringLiteral("lbChartColumns"));
    // The list of columns is kept narrow so that the chart gets most of the pane's width.
    m_columnList->setMaximumWidth(170);
    chartLayout->addWidget(m_columnList);
    auto* chartColumn = new QVBoxLayout;
    chartColumn->setSpacing(2);
    m_chartView = new DataChartView(m_chartPane);
    m_chartView->setObjectName(QStringLiteral("ChartView"));
    chartColumn->addWidget(m_chartView, 1);
    auto* chartBar = new QHBoxLayout;
    m_pointerLabel = new QLabel(m_chartPane);
    m_pointerLabel->setObjectName(QStringLiteral("lbChartPointer"));
    chartBar->addWidget(m_pointerLabel, 1);
    btnResetZoom = new QPushButton(QStringLiteral("Сбросить масштаб"), m_chartPane);
    btnResetZoom->setObjectName(QStringLiteral("btnResetZoom"));
    btnSaveChart = new QPushButton(QStringLiteral("Сохранить график…"), m_chartPane);
    btnSaveChart->setObjectName(QStringLiteral("btnSaveChart"));
    btnPrintChart = new QPushButton(QStringLiteral("Печать графика…"), m_chartPane);
    btnPrintChart->setObjectName(QStringLiteral("btnPrintChart"));
    // The same three in the chart's context menu.
    for (QPushButton* button : {btnResetZoom, btnSaveChart, btnPrintChart}) {
        chartBar->addWidget(button);
        auto* action = new QAction(button->text(), m_chartView);
        // The menu entry clicks the button, so the menu and the bar always run the same handler.
        connect(action, &QAction::triggered, button, &QPushButton::click);
        m_chartView->addAction(action);
    }
    chartColumn->addLayout(chartBar);
    chartLayout->addLayout(chartColumn, 1);
    m_chartPane->hide();
    // The chart pane, once shown, gets twice the grid's share of any change in height.
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 2);

    connect(btnChart, &QPushButton::toggled, this, &TDataForm::SetChartVisible);
    connect(btnResetZoom, &QPushButton::clicked, m_chartView, &DataChartView::ResetZoom);
    connect(btnSaveChart, &QPushButton::clicked, this, &TDataForm::btnSaveChartClick);
    connect(btnPrintChart, &QPushButton::clicked, this, &TDataForm::btnPrintChartClick);
    connect(m_chartView, &DataChartView::pointerTextChanged, m_pointerLabel, &QLabel::setText);
    // Both dialogs are held as callables, and the click handlers go only through them. The save
    // callable returns an empty path when cancelled.
    m_saveDialog = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить график"), suggested,
                                            QStringLiteral("Рисунки PNG (*.png)"));
    };
    m_printDialog = [this](QPrinter& printer) {
        QPrintDialog dialog(&printer, this);
        return dialog.exec() == QDialog::Accepted;
    };
    // Check changes made by FillColumnList and SetChartColumns come while m_filling is set and are
    // skipped; SetChartColumns rebuilds once itself.
    connect(m_columnList, &QListWidget::itemChanged, this, [this] {
        if (!m_filling)
            RebuildChart();
    });
}

TDataForm::~TDataForm() = default;

void TDataForm::ShowText(const QString& text, const QString& path)
{
    m_path = path;
    setWindowTitle(path.isEmpty() ? QStringLiteral("Данные")
                                  : QStringLiteral("Данные — ") + QFileInfo(path).fileName());
    QStringList lines = SplitTextLines(text);
    // At most four head lines are split: three title lines for the labels and the header line.
    const qsizetype headLines = std::min<qsizetype>(lines.size(), 4);
    // The title lines and the header as the table rule splits them; the records are
    // split by the same rule when the grid draws them.
    DatTable head = SplitDatText(QStringList(lines.mid(0, headLines)).join(QStringLiteral("\r\n")));
    // The header is shown as the views' header only when at least one record line follows it.
    head.fixedRows = lines.size() > 4 ? 1 : 0;
    Label1->setText(head.titleLines.value(0));
    Label2->setText(head.titleLines.value(1));
    Label3->setText(head.titleLines.value(2));

    // Set so that the column hiding and header changes below do not record widths through
    // sectionResized.
    m_filling = true;
    m_model.SetContent(std::move(lines), head);
    SG1->horizontalHeader()->setVisible(m_model.HasFixedRow());
    m_frozen->horizontalHeader()->setVisible(m_model.HasFixedRow());
    // The frozen view shows column 0 alone; its other columns are hidden, not removed.
    for (int column = 0; column < m_model.columnCount(); ++column)
        m_frozen->setColumnHidden(column, column != 0);
    m_filling = false;
    // Widths carry over from the previous file shown and are only extended, never shrunk or
    // cleared.
    if (m_widths.size() < m_model.columnCount())
        m_widths.resize(m_model.columnCount(), DefaultColumnWidth);
    ApplyWidths();
    SG1->scrollToTop();
    SG1->horizontalScrollBar()->setValue(0);

    // The configuration lists the columns after the date, hence one fewer than the grid has.
    m_columnTypes = ColumnTypesBeside(path, m_model.TitleLine(), m_model.columnCount() - 1);
    FillColumnList();
    // The chart is marked stale and rebuilt now only if visible; otherwise SetChartVisible
    // rebuilds it when it is next shown.
    m_chartStale = true;
    if (ChartVisible())
        RebuildChart();
}

// Widths only grow. Example: a text 100 pixels wide wants 108, which widens a 64-pixel column; a
// text 56 pixels wide wants 64 and changes nothing.
void TDataForm::SG1DrawCell(int column, const QString& text, const QFontMetrics& metrics)
{
    if (column < 0 || text.isEmpty())
        return;
    const int wanted = metrics.horizontalAdvance(text) + 8;
    if (column >= m_widths.size())
        m_widths.resize(column + 1, DefaultColumnWidth);
    if (m_widths.at(column) >= wanted)
        return;
    m_widths[column] = wanted;
    // Widened after the drawing pass, not in the middle of it.
    if (!m_widthsPending) {
        m_widthsPending = true;
        // The zero-delay timer runs after the current paint. m_widthsPending makes every cell
        // widened in one pass share a single ApplyWidths.
        QTimer::singleShot(0, this, [this] {
            m_widthsPending = false;
            ApplyWidths();
        });
    }
}

void TDataForm::ApplyWidths()
{
    // The previous m_filling is restored rather than cleared, so a call made during a fill leaves
    // that fill still guarded.
    const bool filling = m_filling;
    m_filling = true;
    const int columns = std::min<int>(m_model.columnCount(), static_cast<int>(m_widths.size()));
    for (int column = 0; column < columns; ++column) {
        // Only widths that differ are set, so an unchanged column emits no sectionResized and is
        // not laid out again.
        if (SG1->columnWidth(column) != m_widths.at(column))
            SG1->setColumnWidth(column, m_widths.at(column));
    }
    if (columns > 0 && m_frozen->columnWidth(0) != m_widths.at(0))
        m_frozen->setColumnWidth(0, m_widths.at(0));
    m_filling = filling;
    // Column 0's width sets the overlay's width, so the overlay is placed again after every
    // change.
    UpdateFrozenGeometry();
}

void TDataForm::UpdateFrozenGeometry()
{
    // With no columns at all, there is no first column to freeze.
    if (m_model.columnCount() == 0) {
        m_frozen->hide();
        return;
    }
    m_frozen->show();
    const int frame = SG1->frameWidth();
    const int headerHeight =
        SG1->horizontalHeader()->isVisible() ? SG1->horizontalHeader()->height() : 0;
    // Placed inside SG1's frame and one pixel wider than column 0, so the grid line on its right
    // edge is covered too.
    m_frozen->setGeometry(frame, frame, SG1->columnWidth(0) + 1,
                          SG1->viewport()->height() + headerHeight);
    // Header heights are matched so that the overlay's rows fall on the grid's rows.
    m_frozen->horizontalHeader()->setFixedHeight(headerHeight);
    m_frozen->verticalScrollBar()->setValue(SG1->verticalScrollBar()->value());
}

void TDataForm::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // SG1's viewport height changes with the window, and the overlay's height follows it.
    UpdateFrozenGeometry();
}

void TDataForm::SetChartVisible(bool visible)
{
    // Setting the check emits toggled, which calls this method again with the same value. The
    // nested call finds the button already agreeing, and the chart is not rebuilt twice because
    // m_chartStale is already cleared.
    if (btnChart->isChecked() != visible)
        btnChart->setChecked(visible);
    m_chartPane->setVisible(visible);
    // Drawn when first looked at, not with every file.
    if (visible && m_chartStale)
        RebuildChart();
    // Deferred because the splitter gives the grid its new height only after this returns; until
    // then the overlay's height would be measured from the old one.
    QTimer::singleShot(0, this, [this] { UpdateFrozenGeometry(); });
}

bool TDataForm::ChartVisible() const
{
    // isVisible is also false while the window itself is hidden, even when the pane is not hidden.
    return m_chartPane->isVisible();
}

QChart* TDataForm::Chart() const
{
    return m_chartView->chart();
}

void TDataForm::FillColumnList()
{
    m_filling = true;
    m_columnList->clear();
    // Offered: the columns after the dates that hold numbers and no flags, judged by the
    // first records (a year of hours is not read through for every file shown).
    constexpr int LookedAt = 1000;
    const int columns = m_model.columnCount();
    QList<bool> numeric(columns, false);
    QList<bool> flags(columns, false);
    const int rows = std::min(m_model.GridRowCount(), LookedAt + 1);
    for (int row = 1; row < rows; ++row) {
        for (int column = 1; column < columns; ++column) {
            const CellKind kind = KindOfCell(m_model.GridCell(row, column));
            // A column is offered if at least one cell looked at is a number and none is flags.
            // Blank cells count for neither, and the date column, 0, is never offered.
            numeric[column] = numeric.at(column) || kind == CellKind::Number;
            flags[column] = flags.at(column) || kind == CellKind::Flags;
        }
    }
    for (int column = 1; column < columns; ++column) {
        if (!numeric.at(column) || flags.at(column))
            continue;
        auto* item = new QListWidgetItem(m_model.GridCell(0, column), m_columnList);
        // The grid column is kept on the item; RebuildChart and SetChartColumns look items up by
        // it.
        item->setData(Qt::UserRole, column);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // The first offered column is drawn at once, so the chart is never blank.
    if (m_columnList->count() > 0)
        m_columnList->item(0)->setCheckState(Qt::Checked);
    m_filling = false;
}

void TDataForm::SetChartColumns(const QList<int>& columns)
{
    m_filling = true;
    for (int i = 0; i < m_columnList->count(); ++i) {
        QListWidgetItem* item = m_columnList->item(i);
        // Columns that are not in the list, such as flag columns, are ignored.
        item->setCheckState(columns.contains(item->data(Qt::UserRole).toInt()) ? Qt::Checked
                                                                               : Qt::Unchecked);
    }
    m_filling = false;
    RebuildChart();
}

TimeUnit TDataForm::ArchiveUnit() const
{
    switch (StepOfTitle(m_model.TitleLine())) {
    case ArchiveStep::Hour:
        return TimeUnit::Hour;
    case ArchiveStep::Day:
        return TimeUnit::Day;
    case ArchiveStep::Month:
        return TimeUnit::Month;
    case ArchiveStep::Smallest:
        break;
    }
    // An archive of unknown kind: by the step between its first records.
    const QDateTime first = ParseRecordDate(m_model.GridCell(1, 0));
    const QDateTime second = ParseRecordDate(m_model.GridCell(2, 0));
    // A first record not at midnight, or a second one less than a day after the first, means
    // hours.
    if ((first.isValid() && first.time() != QTime(0, 0)) ||
        (second.isValid() && first.secsTo(second) < 24 * 3600))
        return TimeUnit::Hour;
    // Otherwise a second record 28 or more days later means months, and anything else means days.
    // Example: 01.01 00:00 then 01.02 00:00 is 31 days apart, so months. A single record at
    // midnight gives days.
    return second.isValid() && first.daysTo(second) >= 28 ? TimeUnit::Month : TimeUnit::Day;
}

void TDataForm::RebuildChart()
{
    m_chartStale = false;
    auto* chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(2, 2, 2, 2));
    // Ticks on whole hours, days or months are categories ending there: a date axis
    // spaces its ticks evenly, and months and days across a change of summer time are not.
    auto* xAxis = new QCategoryAxis;
    // Each category's label stands on its end value, the whole hour, day or month itself, rather
    // than between ticks.
    xAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    chart->addAxis(xAxis, Qt::AlignBottom);
    const TimeUnit unit = ArchiveUnit();

    QList<int> chosen;
    for (int i = 0; i < m_columnList->count(); ++i) {
        const QListWidgetItem* item = m_columnList->item(i);
        if (item->checkState() == Qt::Checked)
            chosen.append(item->data(Qt::UserRole).toInt());
    }
    const QList<ChartColumn> columns = BuildChartColumns(m_model, chosen);
    QList<ChartQuantity> quantities;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const int column = chosen.at(i);
        const QChar type =
            column - 1 < m_columnTypes.size() ? m_columnTypes.at(column - 1) : QChar(u'?');
        quantities.append(QuantityOfColumn(type, columns.at(i).name));
    }
    // An axis per quantity drawn, in a fixed order, left and right by turns.
    QHash<ChartQuantity, QValueAxis*> axes;
    for (int q = int(ChartQuantity::Temperature); q <= int(ChartQuantity::Other); ++q) {
        const auto quantity = ChartQuantity(q);
        if (!quantities.contains(quantity))
            continue;
        auto* axis = new QValueAxis;
        axis->setTitleText(ChartQuantityTitle(quantity));
        // axes.size() counts the axes already placed, so the first goes left, the second right,
        // the third left, and so on.
        chart->addAxis(axis, axes.size() % 2 == 0 ? Qt::AlignLeft : Qt::AlignRight);
        axes.insert(quantity, axis);
    }

    struct Span
    {
        double low = std::numeric_limits<double>::max();
        double high = std::numeric_limits<double>::lowest();
    };
    // Keyed by quantity, so columns that share an axis also share its range.
    QHash<ChartQuantity, Span> spans;
    double first = std::numeric_limits<double>::max();
    double last = std::numeric_limits<double>::lowest();
    qsizetype points = 0;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const ChartColumn& column = columns.at(i);
        QValueAxis* yAxis = axes.value(quantities.at(i));
        Span& span = spans[quantities.at(i)];
        QColor color;
        // One line per run, all in the column's colour and under its name; the legend
        // names the column once.
        for (qsizetype r = 0; r < column.runs.size(); ++r) {
            auto* series = new QLineSeries;
            series->setName(column.name);
            series->replace(column.runs.at(r).points);
            chart->addSeries(series);
            series->attachAxis(xAxis);
            series->attachAxis(yAxis);
            if (r == 0) {
                // The first run takes whatever colour the chart assigns; later runs copy it and
                // hide their legend markers.
                color = series->color();
            } else {
                series->setColor(color);
                for (QLegendMarker* marker : chart->legend()->markers(series))
                    marker->setVisible(false);
            }
            points += column.runs.at(r).points.size();
            for (const QPointF& point : column.runs.at(r).points) {
                span.low = std::min(span.low, point.y());
                span.high = std::max(span.high, point.y());
                first = std::min(first, point.x());
                last = std::max(last, point.x());
            }
        }
    }
    if (first < last) {
        xAxis->setRange(first, last);
    } else if (first == last) {
        // A single record stands in the middle of its step.
        const double half = unit == TimeUnit::Hour ? 1800e3 : 43200e3;
        xAxis->setRange(first - half, last + half);
    }
    for (auto it = axes.cbegin(); it != axes.cend(); ++it) {
        const Span span = spans.value(it.key());
        if (span.low > span.high)
            continue;
        // Adds 5% of the spread on each side, for example 10..30 becomes 9..31; a flat line gets
        // ±1.
        const double margin = span.high > span.low ? (span.high - span.low) * 0.05 : 1.0;
        it.value()->setRange(span.low - margin, span.high + margin);
    }
    // Smoothing a year of hours costs more than it shows.
    m_chartView->setRenderHint(QPainter::Antialiasing, points < 2000);
    // The ranges are set before this call, because the view takes the ranges the axes have at that
    // moment as those a reset returns to.
    m_chartView->SetChart(chart, xAxis, unit);
    // The label told of a point of the previous chart.
    m_pointerLabel->clear();
}

bool TDataForm::SaveChartImage(const QString& path)
{
    // The view is grabbed at screen resolution and saved as PNG whatever suffix the path has.
    if (m_chartView->grab().save(path, "PNG"))
        return true;
    QMessageBox::warning(this, windowTitle(),
                         QStringLiteral("Не удалось сохранить график в файл ") +
                             QDir::toNativeSeparators(path));
    return false;
}

bool TDataForm::PrintChart(QPrinter& printer)
{
    QPainter painter;
    // Fails silently here; btnPrintChartClick shows the warning.
    if (!painter.begin(&printer))
        return false;
    // Drawn anew at the printer's resolution, the lines and texts stay sharp.
    m_chartView->render(&painter, QRectF(painter.viewport()), m_chartView->viewport()->rect());
    return painter.end();
}

void TDataForm::btnSaveChartClick()
{
    const QFileInfo file(m_path);
    // Example: "D:/data/arch.dat" suggests "D:/data/arch.png"; completeBaseName keeps inner dots,
    // so "a.b.dat" gives "a.b.png".
    const QString suggested =
        m_path.isEmpty() ? QStringLiteral("График.png")
                         : file.dir().filePath(file.completeBaseName() + QStringLiteral(".png"));
    QString path = m_saveDialog(suggested);
    if (path.isEmpty())
        return;
    // A name typed without a suffix gets ".png". Example: "chart" becomes "chart.png".
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    SaveChartImage(path);
}

void TDataForm::btnPrintChartClick()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(windowTitle());
    // A cancelled dialog shows nothing; the warning appears only when printing was accepted and
    // then failed.
    if (m_printDialog(printer) && !PrintChart(printer))
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Не удалось напечатать график"));
}

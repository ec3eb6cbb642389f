/*
 * Draws an archive's records over time on a Qt chart and lets the user zoom, pan and read values
 * with the mouse and the keys. Free functions choose a quantity group for each column, either from
 * the type column of a configuration CSV found beside the data file or from the column's default
 * name. They also place ticks at whole hours, days or months in local time. DataChartView takes a
 * built chart through SetChart, keeps the value axes' starting ranges for ResetZoom, and rebuilds
 * its time axis's categories in Relabel whenever that axis's range or the plot area changes.
 * Time-axis values are milliseconds since the epoch.
 */
#include "DataChart.h"

#include "AnsiCodec.h"
#include "ColumnTypes.h"
#include "DatFile.h"
#include "HistoryKind.h"
#include "SystemFile.h"

#include <QCategoryAxis>
#include <QChart>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLineF>
#include <QLocale>
#include <QMenu>
#include <QSet>
#include <QValueAxis>
#include <QWheelEvent>
#include <QXYSeries>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// When the archive title maps to a history kind and the data file's base name ends in that kind's
// suffix, the suffix is swapped for "CFG.csv" and that name is looked for without regard to case.
// Failing that, a folder with exactly one *CFG.csv gives that file; any other count gives an empty
// path.
QString ConfigurationBeside(const QString& datPath, const QString& archiveTitle)
{
    const QFileInfo info(datPath);
    const QDir folder = info.dir();
    const QStringList names =
        folder.entryList({QStringLiteral("*CFG.csv")}, QDir::Files, QDir::Name);
    const std::optional<HistoryKind> kind = KindFromTitle(archiveTitle.trimmed());
    const QString base = info.completeBaseName();
    if (kind && base.endsWith(KindSuffix(*kind), Qt::CaseInsensitive)) {
        const QString wanted = base.chopped(KindSuffix(*kind).size()) + QStringLiteral("CFG.csv");
        for (const QString& name : names) {
            if (name.compare(wanted, Qt::CaseInsensitive) == 0)
                return folder.filePath(name);
        }
    }
    return names.size() == 1 ? folder.filePath(names.first()) : QString();
}

constexpr qint64 HourMs = 3600 * 1000;
constexpr qint64 DayMs = 24 * HourMs;
// An average month: only for judging how many ticks a step gives.
constexpr qint64 MonthMs = 2629746000;

// A month has no fixed length, so Month and any value outside the enum fall through to the average
// month.
qint64 UnitMs(TimeUnit unit)
{
    switch (unit) {
    case TimeUnit::Hour:
        return HourMs;
    case TimeUnit::Day:
        return DayMs;
    case TimeUnit::Month:
        break;
    }
    return MonthMs;
}

// One candidate tick spacing. TickSteps lists them from the finest span to the coarsest, and
// WholeUnitTicks takes the first one that fits.
struct TickStep
{
    TimeUnit unit;
    int count; // a tick every count units, counted from midnight, Monday or January
};

// Hours dividing a day, days that keep to the week, months dividing a year.
constexpr TickStep TickSteps[] = {
    {TimeUnit::Hour, 1},   {TimeUnit::Hour, 2},   {TimeUnit::Hour, 3},   {TimeUnit::Hour, 6},
    {TimeUnit::Hour, 12},  {TimeUnit::Day, 1},    {TimeUnit::Day, 2},    {TimeUnit::Day, 7},
    {TimeUnit::Day, 14},   {TimeUnit::Month, 1},  {TimeUnit::Month, 2},  {TimeUnit::Month, 3},
    {TimeUnit::Month, 6},  {TimeUnit::Month, 12}, {TimeUnit::Month, 24}, {TimeUnit::Month, 60},
    {TimeUnit::Month, 120}};

// With hour steps, midnight shows the date, so a day boundary reads as a date among times; day
// steps show day.month and month steps month.year.
QString TickLabel(const QDateTime& local, TimeUnit stepUnit)
{
    switch (stepUnit) {
    case TimeUnit::Hour:
        return local.time() == QTime(0, 0) ? local.toString(QStringLiteral("dd.MM"))
                                           : local.toString(QStringLiteral("hh:mm"));
    case TimeUnit::Day:
        return local.toString(QStringLiteral("dd.MM"));
    case TimeUnit::Month:
        break;
    }
    return local.toString(QStringLiteral("MM.yyyy"));
}

// The ticks of one step; stops once there are more than most.
QList<TimeTick> TicksOfStep(qint64 from, qint64 to, TickStep step, int most)
{
    QList<TimeTick> ticks;
    // A day either side: the local date of an instant is no more than a day off its UTC one.
    const QDate first = QDateTime::fromMSecsSinceEpoch(from).date().addDays(-1);
    const QDate last = QDateTime::fromMSecsSinceEpoch(to).date().addDays(1);
    const auto add = [&](QDate date, QTime time) {
        const QDateTime local(date, time, Qt::LocalTime);
        // An hour the clocks skip has no tick.
        if (!local.isValid() || local.time() != time)
            return;
        const qint64 at = local.toMSecsSinceEpoch();
        // Ticks come in ascending order and any instant not after the last one is dropped, which
        // also removes the repeated local hour when the clocks go back.
        if (at < from || at > to || (!ticks.isEmpty() && at <= ticks.constLast().at))
            return;
        ticks.append({at, TickLabel(local, step.unit)});
    };
    switch (step.unit) {
    case TimeUnit::Hour:
        // The size test runs once per day, so a list can end with more than most ticks;
        // WholeUnitTicks then moves to a coarser step.
        for (QDate date = first; date <= last && ticks.size() <= most; date = date.addDays(1))
            for (int hour = 0; hour < 24; hour += step.count)
                add(date, QTime(hour, 0));
        break;
    case TimeUnit::Day:
        // With count 7 every tick falls on a Monday, and with 14 on every other Monday.
        for (QDate date = first; date <= last && ticks.size() <= most; date = date.addDays(1))
            if (date.toJulianDay() % step.count == 0) // day 0 of the count was a Monday
                add(date, QTime(0, 0));
        break;
    case TimeUnit::Month:
        // Months are counted from year 0, so 3 gives January, April, July and October; 12 gives
        // each January, 24 Januaries of even years and 60 years divisible by 5.
        for (QDate date(first.year(), first.month(), 1); date <= last && ticks.size() <= most;
             date = date.addMonths(1))
            if ((date.year() * 12 + date.month() - 1) % step.count == 0)
                add(date, QTime(0, 0));
        break;
    }
    return ticks;
}

} // namespace

QString ChartQuantityTitle(ChartQuantity quantity)
{
    // Other and any value outside the enum get the catch-all title.
    switch (quantity) {
    case ChartQuantity::Temperature:
        return QStringLiteral("Температура");
    case ChartQuantity::MassVolume:
        return QStringLiteral("Масса и объем");
    case ChartQuantity::Heat:
        return QStringLiteral("Тепловая энергия");
    case ChartQuantity::Electricity:
        return QStringLiteral("Электроэнергия");
    case ChartQuantity::Pressure:
        return QStringLiteral("Давление");
    case ChartQuantity::Time:
        return QStringLiteral("Время");
    case ChartQuantity::Other:
        break;
    }
    return QStringLiteral("Прочие");
}

ChartQuantity QuantityOfColumn(QChar type, const QString& name)
{
    // Flags map straight to Other so they are never guessed from the name; any other letter
    // outside these cases falls to the name-based guess below.
    switch (type.unicode()) {
    case ColumnType::Temperature:
        return ChartQuantity::Temperature;
    case ColumnType::Mass:
    case ColumnType::Volume:
        return ChartQuantity::MassVolume;
    case ColumnType::Heat:
        return ChartQuantity::Heat;
    case ColumnType::Electricity:
        return ChartQuantity::Electricity;
    case ColumnType::Pressure:
        return ChartQuantity::Pressure;
    case ColumnType::Time:
        return ChartQuantity::Time;
    case ColumnType::Flags:
        return ChartQuantity::Other;
    default:
        break;
    }
    // A copy without its configuration file: the meters' default names tell.
    const QChar guessed = ColumnTypeOfName(name.trimmed());
    // A recognised guess goes back through the switch above with an empty name.
    return guessed == QChar(ColumnType::Unknown) ? ChartQuantity::Other
                                                 : QuantityOfColumn(guessed, QString());
}

// Returns one type letter per column. The result is empty when there is no path or no column, when
// no configuration can be read, when the file is not in the expected layout, or when the count of
// non-empty rows differs from columns. Rows start at index 4, after three header lines and the
// column heading, and the type is the second ';' field.
QString ColumnTypesBeside(const QString& datPath, const QString& archiveTitle, int columns)
{
    if (datPath.isEmpty() || columns <= 0)
        return {};
    const QString path = ConfigurationBeside(datPath, archiveTitle);
    QByteArray bytes;
    if (path.isEmpty() || SystemFile::ReadAll(path, bytes, DatFileSizeLimit) != 0)
        return {};
    // "Прибор: ...", "Серийный номер: ...", "Конфигурация", "Индекс;Тип;Наименование",
    // then a line per column.
    const QStringList lines = SplitTextLines(DecodeAnsi(bytes));
    if (lines.size() < 4 || lines.at(2) != QStringLiteral("Конфигурация"))
        return {};
    QString types;
    for (qsizetype i = 4; i < lines.size(); ++i) {
        if (!lines.at(i).isEmpty())
            types.append(ColumnTypeOfWord(lines.at(i).section(u';', 1, 1)));
    }
    return types.size() == columns ? types : QString();
}

QList<TimeTick> WholeUnitTicks(qint64 from, qint64 to, TimeUnit unit, int most)
{
    // At least two ticks are always allowed, and a reversed range gives none.
    most = std::max(most, 2);
    if (from > to)
        return {};
    for (const TickStep& step : TickSteps) {
        // Steps finer than the archive's own unit, by TimeUnit's declared order, are skipped.
        if (step.unit < unit)
            continue;
        // Arithmetic rejects a step before any dates are built. For a 10-day hourly range with
        // most 8, the hour steps give 240 to 20 ticks and one day gives 10, all over 9; two days
        // gives 5, which is then built and returned.
        if (double(to - from) / double(UnitMs(step.unit) * step.count) > most + 1)
            continue;
        QList<TimeTick> ticks = TicksOfStep(from, to, step, most);
        if (ticks.size() <= most)
            return ticks;
    }
    // Empty when even the coarsest step gives too many ticks.
    return {};
}

QString PointTimeText(qint64 at, TimeUnit unit)
{
    // The pointer read-out shows the full year, unlike the short axis labels, at the archive's own
    // resolution.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(at);
    switch (unit) {
    case TimeUnit::Hour:
        return local.toString(QStringLiteral("dd.MM.yyyy hh:mm"));
    case TimeUnit::Day:
        return local.toString(QStringLiteral("dd.MM.yyyy"));
    case TimeUnit::Month:
        break;
    }
    return local.toString(QStringLiteral("MM.yyyy"));
}

// DataChartView

DataChartView::DataChartView(QWidget* parent) : QChartView(new QChart, parent)
{
    // Dragging with the left button zooms along time only; strong focus lets the arrow and +/-
    // keys arrive, and mouse tracking feeds the pointer read-out without a pressed button.
    setRubberBand(QChartView::HorizontalRubberBand);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
}

void DataChartView::SetChart(QChart* newChart, QCategoryAxis* timeAxis, TimeUnit unit)
{
    // The view shows the new chart and deletes the one it replaces.
    QChart* old = chart();
    setChart(newChart);
    delete old;
    m_timeAxis = timeAxis;
    m_unit = unit;
    m_ticks.clear();
    m_home.clear();
    // The time axis is a QCategoryAxis, which is a QValueAxis as well, so its starting range is
    // also kept and ResetZoom restores time along with values.
    for (QAbstractAxis* axis : newChart->axes()) {
        if (auto* values = qobject_cast<QValueAxis*>(axis))
            m_home.append({values, {values->min(), values->max()}});
    }
    // The categories are the ticks: remade whenever the time shown or the room for its
    // labels changes.
    connect(timeAxis, &QValueAxis::rangeChanged, this, [this] { Relabel(); });
    connect(newChart, &QChart::plotAreaChanged, this, [this] { Relabel(); });
    Relabel();
}

int DataChartView::MostTicks() const
{
    // Room for one label is the width of "00.0000" plus 24 pixels. Before layout the plot width is
    // 0 or less, so the viewport less 100 pixels is used. E.g. 700 pixels with 56-pixel text gives
    // 700 / 80, that is 8 ticks; never fewer than 2.
    const QFontMetrics metrics(m_timeAxis->labelsFont());
    const qreal label = metrics.horizontalAdvance(QStringLiteral("00.0000")) + 24;
    qreal width = chart()->plotArea().width();
    if (width <= 0)
        width = viewport()->width() - 100;
    return std::max(2, int(width / label));
}

void DataChartView::Relabel()
{
    if (!m_timeAxis)
        return;
    // Rounding inward keeps every tick inside the visible range.
    const qint64 from = qint64(std::ceil(m_timeAxis->min()));
    const qint64 to = qint64(std::floor(m_timeAxis->max()));
    // An empty chart has no time to tell.
    const QList<TimeTick> ticks = chart()->series().isEmpty()
                                      ? QList<TimeTick>()
                                      : WholeUnitTicks(from, to, m_unit, MostTicks());
    QList<qint64> at;
    QStringList labels;
    for (const TimeTick& tick : ticks) {
        at.append(tick.at);
        // The axis keys its categories by label, and an hour's label comes back each day:
        // a repeat is made distinct by invisible zero-width spaces.
        QString label = tick.label;
        while (labels.contains(label))
            label.append(QChar(0x200B));
        labels.append(label);
    }
    // An unchanged set is left alone, so a range or layout signal does not remove and re-add every
    // category.
    if (at == m_ticks && labels == m_timeAxis->categoriesLabels())
        return;
    m_ticks = at;
    for (const QString& label : m_timeAxis->categoriesLabels())
        m_timeAxis->remove(label);
    // Each category ends on a tick, where its label stands; the first starts just left of
    // the plot, so a tick on its left edge is one too.
    m_timeAxis->setStartValue(m_timeAxis->min() - 1);
    for (qsizetype i = 0; i < at.size(); ++i)
        m_timeAxis->append(labels.at(i), qreal(at.at(i)));
}

void DataChartView::ResetZoom()
{
    // zoomReset undoes the chart's own zoom steps. The stored ranges then undo panning and
    // ZoomTime; an entry whose axis tests false is skipped.
    chart()->zoomReset();
    for (const auto& [axis, range] : m_home) {
        if (axis)
            axis->setRange(range.first, range.second);
    }
}

void DataChartView::ZoomTime(double factor, double at)
{
    if (!m_timeAxis || factor <= 0)
        return;
    // The point at stays in its place on screen while the span scales, so 0.8 around the middle of
    // a 10-day span leaves 8 days, 4 either side.
    const double low = at - (at - m_timeAxis->min()) * factor;
    const double high = at + (m_timeAxis->max() - at) * factor;
    // No closer than one step of the archive.
    if (high - low < double(UnitMs(m_unit)) && factor < 1)
        return;
    m_timeAxis->setRange(low, high);
}

void DataChartView::PanTime(qreal pixels)
{
    const qreal width = chart()->plotArea().width();
    if (!m_timeAxis || width <= 0)
        return;
    // Pixels become milliseconds at the visible span per plot width; a positive count moves the
    // view to later times.
    const double shift = pixels * (m_timeAxis->max() - m_timeAxis->min()) / width;
    m_timeAxis->setRange(m_timeAxis->min() + shift, m_timeAxis->max() + shift);
}

QString DataChartView::PointerText(const QPointF& viewPoint) const
{
    // plotArea is in the chart's own coordinates, so the chart's position in the scene is taken
    // off.
    const QPointF point = mapToScene(viewPoint.toPoint()) - chart()->pos();
    const QRectF plot = chart()->plotArea();
    if (!m_timeAxis || !plot.contains(point))
        return {};
    double best = std::numeric_limits<double>::max();
    QString text;
    // Each visible non-empty series is searched by time, so its points are expected sorted by x.
    // Only the two records either side of the pointer are measured, in scene pixels, so the
    // nearest record on any series wins.
    for (QAbstractSeries* series : chart()->series()) {
        auto* line = qobject_cast<QXYSeries*>(series);
        if (!line || !line->isVisible() || line->count() == 0)
            continue;
        const QList<QPointF> points = line->points();
        const double x = chart()->mapToValue(point, line).x();
        const auto next = std::lower_bound(points.cbegin(), points.cend(), x,
                                           [](const QPointF& p, double v) { return p.x() < v; });
        const qsizetype after = next - points.cbegin();
        for (qsizetype i : {after - 1, after}) {
            if (i < 0 || i >= points.size())
                continue;
            const QPointF& record = points.at(i);
            const double distance = QLineF(chart()->mapToPosition(record, line), point).length();
            if (distance >= best)
                continue;
            best = distance;
            // The value is written in the current locale with the fewest digits that still
            // identify it.
            text = PointTimeText(qint64(record.x()), m_unit) + QStringLiteral("  ") + line->name() +
                   QStringLiteral(": ") +
                   QLocale().toString(record.y(), 'f', QLocale::FloatingPointShortest);
        }
    }
    // Inside the plot with no record found, only the time under the pointer is shown.
    if (text.isEmpty()) {
        const double at = m_timeAxis->min() + (point.x() - plot.left()) / plot.width() *
                                                  (m_timeAxis->max() - m_timeAxis->min());
        text = PointTimeText(qint64(at), m_unit);
    }
    return text;
}

void DataChartView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        // A middle-button drag pans; m_panFrom keeps the last x so each move shifts by its own
        // step.
        m_panning = true;
        m_panFrom = event->position().x();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    // The right button opens the menu; the view's own use of it, zooming out, is not wanted.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void DataChartView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_panning) {
        // Dragging to the right gives a negative count and shows earlier times, so the records
        // follow the hand.
        PanTime(m_panFrom - event->position().x());
        m_panFrom = event->position().x();
        event->accept();
    } else {
        QChartView::mouseMoveEvent(event);
    }
    // The read-out is refreshed on every move, whether panning or not.
    emit pointerTextChanged(PointerText(event->position()));
}

void DataChartView::mouseReleaseEvent(QMouseEvent* event)
{
    // Ends a pan only if one was started; the right button is also swallowed here, as on press.
    if (event->button() == Qt::MiddleButton && m_panning) {
        m_panning = false;
        unsetCursor();
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void DataChartView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A left double-click goes back to the starting ranges instead of reaching QChartView.
    if (event->button() == Qt::LeftButton) {
        ResetZoom();
        event->accept();
        return;
    }
    QChartView::mouseDoubleClickEvent(event);
}

void DataChartView::wheelEvent(QWheelEvent* event)
{
    const QRectF plot = chart()->plotArea();
    const int steps = event->angleDelta().y();
    // A purely horizontal wheel has no vertical delta and is ignored, so it can go to the parent.
    if (!m_timeAxis || steps == 0 || plot.width() <= 0) {
        event->ignore();
        return;
    }
    const QPointF point = mapToScene(event->position().toPoint()) - chart()->pos();
    // The time under the pointer, held to the plot's edges, is the fixed point.
    const double share = std::clamp((point.x() - plot.left()) / plot.width(), 0.0, 1.0);
    const double at = m_timeAxis->min() + share * (m_timeAxis->max() - m_timeAxis->min());
    // Each 120-unit notch scales the span by 0.8, so two notches up leave 0.64 of it and one notch
    // down widens it 1.25 times.
    ZoomTime(std::pow(0.8, steps / 120.0), at);
    event->accept();
}

void DataChartView::keyPressEvent(QKeyEvent* event)
{
    const qreal width = chart()->plotArea().width();
    const double centre = m_timeAxis ? (m_timeAxis->min() + m_timeAxis->max()) / 2 : 0;
    switch (event->key()) {
    case Qt::Key_Left:
        // The arrows pan a tenth of the plot width. + or = and - zoom around the centre by 0.8 and
        // 1.25, which undo each other.
        PanTime(-width / 10);
        break;
    case Qt::Key_Right:
        PanTime(width / 10);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        ZoomTime(0.8, centre);
        break;
    case Qt::Key_Minus:
        ZoomTime(1.25, centre);
        break;
    case Qt::Key_Home:
        ResetZoom();
        break;
    default:
        // Other keys go to QChartView and are not accepted here.
        QChartView::keyPressEvent(event);
        return;
    }
    event->accept();
}

void DataChartView::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu lists the actions added to the view; with none, no menu appears.
    if (actions().isEmpty())
        return;
    QMenu menu(this);
    menu.addActions(actions());
    menu.exec(event->globalPos());
    event->accept();
}

void DataChartView::leaveEvent(QEvent* event)
{
    // Leaving the view clears the read-out.
    emit pointerTextChanged(QString());
    QChartView::leaveEvent(event);
}

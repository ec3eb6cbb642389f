#pragma once

#include <QCategoryAxis>
#include <QChartView>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>

// The chart of the data window: what its axes show and how it is looked through.

// One vertical axis per quantity; masses and volumes share one, being read together.
enum class ChartQuantity { Temperature, MassVolume, Heat, Electricity, Pressure, Time, Other };

// "Температура", "Масса и объем", ...; the meter's units are not in the copy, so the
// kind's name is all an axis can tell.
QString ChartQuantityTitle(ChartQuantity quantity);

// type: the column's letter (ColumnTypes.h) from the read-out's configuration file, '?'
// when that is not known; then the meters' own default names tell ("T1", "G2", "Наработка
// 1"), and a name they do not tell gives Other.
ChartQuantity QuantityOfColumn(QChar type, const QString& name);

// The type letters of the columns after the date, from the configuration file a read-out
// wrote beside the copy (the copy's name with "CFG" in place of the archive's suffix, else
// the folder's only one). Empty when there is none or it lists another number of columns
// (a later read-out of another layout).
QString ColumnTypesBeside(const QString& datPath, const QString& archiveTitle, int columns);

// The whole units the time axis ticks on: those of the archive's step or larger.
enum class TimeUnit { Hour, Day, Month };

struct TimeTick
{
    qint64 at = 0; // milliseconds since the epoch of a whole local hour, day or month
    QString label;
};

// Ticks between from and to (milliseconds since the epoch, both included) on whole local
// units of at least `unit`, every n of them, n the smallest of 1, 2, 3, 6, 12 hours, 1, 2,
// 7, 14 days, 1, 2, 3, 6, 12... months that gives no more than `most` ticks. Labelled
// "hh:mm" ("dd.MM" at midnight) when hours apart, "dd.MM" when days, "MM.yyyy" when months.
QList<TimeTick> WholeUnitTicks(qint64 from, qint64 to, TimeUnit unit, int most);

// A record's time as the pointer's label shows it, to the archive's step.
QString PointTimeText(qint64 at, TimeUnit unit);

// The chart's view: a horizontal range dragged with the left button or the wheel zooms the
// time, the middle button or the arrow keys pan it, a double click or Home resets it; the
// record nearest the pointer is told through pointerTextChanged.
class DataChartView : public QChartView
{
    Q_OBJECT

public:
    explicit DataChartView(QWidget* parent = nullptr);

    // Shows a built chart whose horizontal axis is timeAxis (milliseconds since the epoch);
    // the ranges its axes have now are those a reset goes back to. The old chart is deleted.
    void SetChart(QChart* newChart, QCategoryAxis* timeAxis, TimeUnit unit);
    QCategoryAxis* TimeAxis() const { return m_timeAxis; }
    TimeUnit Unit() const { return m_unit; }

    void ResetZoom();
    // factor < 1 zooms in, about the time at (milliseconds since the epoch).
    void ZoomTime(double factor, double at);
    // Moves the time shown by the width of `pixels` of the plot; positive: later.
    void PanTime(qreal pixels);
    // What the label tells for the pointer at a point of the view: the nearest record's
    // time, its column and value; empty outside the plot.
    QString PointerText(const QPointF& viewPoint) const;

signals:
    void pointerTextChanged(const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void Relabel();
    int MostTicks() const;

    QPointer<QCategoryAxis> m_timeAxis;
    TimeUnit m_unit = TimeUnit::Hour;
    QList<QPair<QPointer<QAbstractAxis>, QPair<qreal, qreal>>> m_home;
    QList<qint64> m_ticks;
    bool m_panning = false;
    qreal m_panFrom = 0;
};

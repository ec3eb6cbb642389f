// Figures for the heat statement: a month of hourly records (744 rows, 20 columns) and a
// year of daily records, each built from a SQLite history and written as PDF and as a
// workbook, in CPU time of this process; and the print preview of the hourly month opened
// and painted. Run with bench/run.sh statement, never by CTest.

#include "HeatStatement.h"
#include "StatementPrint.h"
#include "StatementXlsx.h"
#include "TextFormat.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <functional>

namespace {

// Returns the CPU time of the whole process, all its threads, in seconds. The difference of two
// calls is the CPU spent between them, with any waiting left out.
double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

const char* Verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// Twenty columns as a two-system meter has them.
const QString Header = QStringLiteral("Дата;Q1;Q2;G1;G2;G3;V1;V2;V3;T1;T2;T3;P1;P2;Наработка 1;"
                                      "Tmin 1;Tmax 1;Тdt 1;Тф 1;Ошибки 1;Ошибки 2;");
// One letter per column after "Дата", 20 in all, in the header's order. A column added to Header
// needs its letter here at the same place.
const QString Types = QStringLiteral("qqmmmvvvtttpphhhhhff");

// Builds the 20 cells of one row: 18 numbers, then two text cells. Scale multiplies the quantities
// that add up, so a daily row (scale 24) holds 24 times an hourly one, while the T and P columns
// do not scale. The index varies a few values with periods 5, 7, 11 and 13 so that rows differ.
// Row 0 has both the 0.5 in the 17th column and "Нет питания"; row 53 has only the error, and row
// 97 only the 0.5.
QString Cells(int i, double scale)
{
    QString cells;
    const auto add = [&](double value) {
        cells += FormatNumberCell(value) + u';';
    };
    add(0.05 * scale + (i % 7) * 0.001);
    add(0.01 * scale);
    add(2.5 * scale + (i % 5) * 0.1);
    add(2.4 * scale);
    add(0.1 * scale);
    add(2.6 * scale);
    add(2.5 * scale);
    add(0.1 * scale);
    add(70.0 + (i % 11) * 0.5);
    add(45.0 + (i % 13) * 0.25);
    add(8.5);
    add(6.1);
    add(4.2);
    add(1.0 * scale);
    add(0);
    add(0);
    add(i % 97 == 0 ? 0.5 : 0);
    add(0);
    cells += i % 53 == 0 ? QStringLiteral("Нет питания;") : QStringLiteral("Ok;");
    cells += QStringLiteral("Ok;");
    return cells;
}

// The CPU seconds of one measured piece of work and whether it succeeded. A failed piece counts as
// missed whatever its time.
struct Figure
{
    double seconds = 0;
    bool ok = false;
};

// The failure path is timed as well; the caller judges ok and seconds together.
Figure Measure(const std::function<bool()>& work)
{
    const double start = CpuSeconds();
    const bool ok = work();
    return {CpuSeconds() - start, ok};
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Every QLocale made without arguments from here on is Russian. This is set before any cell is
    // built.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QTemporaryDir dir;
    StoreConfig config;
    config.path = dir.filePath(QStringLiteral("h.db"));
    HistoryStore store(config);
    if (!store.Open()) {
        std::fprintf(stderr, "%s\n", qPrintable(store.Failure()));
        return 1;
    }
    const qint64 meter = store.MeterId(2, QStringLiteral("ОРВЕК-223"), QStringLiteral("1"));
    QList<HistoryStore::ArchiveRow> hours;
    const QDateTime month = CalendarDateTime(QDate(2026, 1, 1), QTime(0, 0));
    // 744 hours are 31 days of 24, so January 2026 from 00:00 on the first.
    for (int h = 0; h < 744; ++h)
        hours.append({month.addSecs(qint64(h) * 3600), Cells(h, 1)});
    QList<HistoryStore::ArchiveRow> days;
    QList<HistoryStore::ArchiveRow> integral;
    // 366 days from 1 January 2026 end on 1 January 2027, but the daily request stops at 31
    // December, which gives 365 rows. The integral rows all use index 0 and grow only by scale:
    // day 0 has scale 24 and day 1 has scale 48, so their values rise day by day.
    for (int d = 0; d < 366; ++d) {
        days.append({month.addDays(d), Cells(d, 24)});
        integral.append({month.addDays(d), Cells(0, 24 * (d + 1))});
    }
    HistoryStore::Counts counts;
    // One Counts serves all three stores, and its figures are not read. Because of the ||, a
    // failed store skips the ones after it.
    if (!store.StoreArchive(meter, HistoryKind::Hour, Header, Types, hours, counts) ||
        !store.StoreArchive(meter, HistoryKind::Day, Header, Types, days, counts) ||
        !store.StoreArchive(meter, HistoryKind::IntegralDay, Header, Types, integral, counts)) {
        std::fprintf(stderr, "%s\n", qPrintable(store.Failure()));
        return 1;
    }

    bool all = true;
    // Four figures, hourly and daily, each as PDF and as a workbook. Each measured run builds the
    // statement from the store again, so the query counts in every figure.
    for (const bool hourly : {true, false}) {
        StatementRequest request;
        request.meter = meter;
        request.device = QStringLiteral("ОРВЕК-223");
        request.serial = QStringLiteral("1");
        request.hourly = hourly;
        request.from = QDate(2026, 1, 1);
        request.to = hourly ? QDate(2026, 1, 31) : QDate(2026, 12, 31);
        request.printed = QDate(2027, 1, 10);
        const char* what =
            hourly ? "hourly month (744 rows x 20 columns)" : "daily year (365 rows x 20 columns)";
        for (const bool pdf : {true, false}) {
            const QString path =
                dir.filePath(pdf ? QStringLiteral("s.pdf") : QStringLiteral("s.xlsx"));
            // A BuildStatement result other than 0 fails the figure; the error text is dropped
            // here.
            const Figure figure = Measure([&] {
                HeatStatement statement;
                QString error;
                if (BuildStatement(store, request, statement, error) != 0)
                    return false;
                return pdf ? WriteStatementPdf(statement, path, error)
                           : WriteStatementXlsx(statement, path, error);
            });
            const bool met = figure.ok && figure.seconds <= 1.0;
            all = all && met;
            std::printf("statement, %s, from the history to %s: %.3f s CPU (goal 1 s) %s\n", what,
                        pdf ? "PDF" : "workbook", figure.seconds, Verdict(met));
        }
    }

    // The preview of the hourly month: built, laid out and every page painted.
    StatementRequest request;
    request.meter = meter;
    request.device = QStringLiteral("ОРВЕК-223");
    request.serial = QStringLiteral("1");
    request.hourly = true;
    request.from = QDate(2026, 1, 1);
    request.to = QDate(2026, 1, 31);
    // Both clocks start before BuildStatement, so building counts in the preview figures too. The
    // goal judges the wall time.
    QElapsedTimer wall;
    wall.start();
    const double cpu = CpuSeconds();
    HeatStatement statement;
    QString error;
    if (BuildStatement(store, request, statement, error) != 0) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(StatementPageLayout(statement));
    QPrintPreviewWidget preview(&printer);
    // PaintStatement draws the statement onto the printer the widget passes whenever the widget
    // asks for pages.
    QObject::connect(&preview, &QPrintPreviewWidget::paintRequested,
                     [&](QPrinter* p) { PaintStatement(statement, *p); });
    preview.resize(1000, 800);
    preview.show();
    preview.updatePreview();
    // updatePreview asks for painting; processing the pending events lets the widget lay out and
    // show the pages. A page count of 0 would mean nothing was painted, and that counts as missed.
    QApplication::processEvents();
    const double previewCpu = CpuSeconds() - cpu;
    const double previewWall = double(wall.nsecsElapsed()) / 1e9;
    const bool met = previewWall <= 1.0 && preview.pageCount() > 0;
    all = all && met;
    std::printf("preview of the hourly month: %d pages, %.3f s (%.3f s CPU; goal 1 s) %s\n",
                preview.pageCount(), previewWall, previewCpu, Verdict(met));
    // Exit code 0 only when all five figures met their goal.
    return all ? 0 : 1;
}

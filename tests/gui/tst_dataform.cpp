/*
 * Tests the data viewing window TDataForm and the main window's view and L buttons. Archive text
 * is encoded by MakeDatCopy, written into a temporary program folder and opened through
 * TForm1::btnViewClick, with the open dialog replaced by a lambda. The grid, title labels, fixed
 * date column and chart are then read back. Helpers build archive text, read the grid, chart
 * series, axes and ticks, send mouse events, and set the time zone or locale for a scope. A
 * DialogCatcher created before an action turns each modal dialog into a recorded string, so the
 * test does not block. One test reads a real copy from SimServer over a pty and compares the L
 * button's CSV with the program's dat2csv command.
 */
#include "AnsiCodec.h"
#include "DatFile.h"
#include "ExchangeLog.h"
#include "SimServer.h"
#include "TDataForm.h"
#include "TForm1.h"
#include "TKeyDlg.h"
#include "TestFiles.h"

#include <QCategoryAxis>
#include <QChart>
#include <QDirIterator>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineSeries>
#include <QListWidget>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QValueAxis>

#include <ctime>
#include <unistd.h>

namespace {

// Closes every modal dialog the window shows and notes what it said: "Файл поврежден"
// from the message dialog, "box:" and the text for the program's plain error box.
class DialogCatcher : public QObject
{
public:
    // Installed on the application, the filter sees events of every object. The destructor removes
    // it, so a later test does not inherit it.
    DialogCatcher() { qApp->installEventFilter(this); }
    ~DialogCatcher() override { qApp->removeEventFilter(this); }

    QStringList seen;

protected:
    // Only the Show event of a modal QDialog is acted on. Closing is deferred by a zero timer,
    // which then runs inside the dialog's own event loop, so reject ends that loop and the
    // caller's exec returns. With the dialog as context, the call is dropped if the dialog is
    // destroyed first. The filter returns false, so the dialog is still shown.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* dialog = qobject_cast<QDialog*>(object);
        if (event->type() != QEvent::Show || !dialog || !dialog->isModal())
            return false;
        QTimer::singleShot(0, dialog, [this, dialog] {
            // For TKeyDlg its Label1 text is recorded as it stands, which is where "Файл
            // поврежден" arrives. A QMessageBox is recorded as "box:" plus its text, and any other
            // dialog as "other".
            if (auto* keyDlg = qobject_cast<TKeyDlg*>(dialog))
                seen.append(keyDlg->Label1->text());
            else if (auto* box = qobject_cast<QMessageBox*>(dialog))
                seen.append(QStringLiteral("box:") + box->text());
            else
                seen.append(QStringLiteral("other"));
            dialog->reject();
        });
        return false;
    }
};

// Each line goes through AnsiLine and the results are appended with no separator added here, so
// any line ending comes from AnsiLine.
QByteArray Lines(const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += AnsiLine(line);
    return bytes;
}

// These are the three lines that start every copy built here. The view puts them in Label1 to
// Label3, and the table starts at the fourth line.
const QStringList Titles = {"Прибор: ОРВЕК-307", "Серийный номер: 11111111", "Почасовой архив"};

// Walks every subfolder and keeps the files whose full path ends with tail. The order is whatever
// QDirIterator yields, so callers only compare counts or single results.
QStringList FilesBelow(const QString& dir, const QString& tail)
{
    QStringList found;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (file.endsWith(tail))
            found.append(file);
    }
    return found;
}

// A program folder and its main window, with the open dialog answered by the test.
struct Rig
{
    // Members are initialised in declaration order. dir therefore exists before log and form get
    // its path with a trailing slash, and keyDlg can take form as its parent. The open dialog
    // lambda records each filter it is asked with and answers with chosen.
    Rig() : log(dir.path() + u'/'), form(log, dir.path() + u'/')
    {
        form.SetKeyDlg(&keyDlg);
        form.SetDataForm(&dataForm);
        form.SetOpenDialog([this](const QString& filter) {
            filters.append(filter);
            return chosen;
        });
    }

    QString Path(const QString& name) const { return dir.path() + u'/' + name; }
    // Writes a copy of csv and views it through the button.
    void View(const QString& name, const QByteArray& csv, quint16 key = 0x5A17)
    {
        // chosen has to be set before the click, because the open dialog lambda returns it. key is
        // passed through to MakeDatCopy.
        chosen = Path(name);
        WriteFile(chosen, MakeDatCopy(csv, key));
        form.btnViewClick();
        Settle();
    }
    // Lets the grid draw and widen its columns.
    void Settle()
    {
        // Each round repaints and then runs pending events. Three rounds give work queued by one
        // paint a chance to run before the test reads widths or positions.
        for (int i = 0; i < 3; ++i) {
            dataForm.repaint();
            QCoreApplication::processEvents();
        }
    }

    QTemporaryDir dir;
    ExchangeLog log;
    TForm1 form;
    TKeyDlg keyDlg{&form};
    TDataForm dataForm;
    QString chosen;
    QStringList filters;
};

// The grid as seen: the header line (when fixed) and the rows, cells joined by "|".
QStringList GridText(const TDataForm& form)
{
    QStringList rows;
    // Model() is not const, hence the cast. The cells are read from the model, not the view. The
    // header line is included, prefixed with "header ", only when the grid shows its horizontal
    // header.
    auto& model = const_cast<TDataForm&>(form).Model();
    if (form.SG1->horizontalHeader()->isVisible()) {
        QStringList cells;
        for (int c = 0; c < model.columnCount(); ++c)
            cells.append(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
        rows.append(QStringLiteral("header ") + cells.join(u'|'));
    }
    for (int r = 0; r < model.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model.columnCount(); ++c)
            cells.append(model.index(r, c).data().toString());
        rows.append(cells.join(u'|'));
    }
    return rows;
}

// Series of the chart by name: the number of lines (runs) and of points.
QMap<QString, QPair<int, int>> SeriesByName(QChart* chart)
{
    // A column with gaps is drawn as several QLineSeries with the same name. Each entry counts
    // those series and adds up their points, so a column split into runs of 3 and 2 points gives
    // (2, 5). Series that are not line series are skipped.
    QMap<QString, QPair<int, int>> found;
    for (QAbstractSeries* series : chart->series()) {
        auto* line = qobject_cast<QLineSeries*>(series);
        if (!line)
            continue;
        QPair<int, int>& entry = found[line->name()];
        entry.first += 1;
        entry.second += static_cast<int>(line->count());
    }
    return found;
}

// Describes one meter for SimServer in JSON. hourlyDepth sets the depth of its hourly archive.
QJsonObject Orvek307(int hourlyDepth)
{
    return QJsonObject{
        {"family", 0},
        {"address", 1},
        {"model", 307},
        {"serial", "11111111"},
        {"clock", "2026-12-10T10:15:42"},
        {"key", 7},
        {"depth", QJsonObject{{"hourly", hourlyDepth}}},
    };
}

// Sets the process's time zone for a scope (none: leaves the machine's), then puts back
// what was there.
class ZoneScope
{
public:
    // Whether TZ was set, and its value, are recorded before anything changes. An empty zone
    // leaves TZ alone, and the destructor then does nothing. tzset is called after each change so
    // that the C library's local time follows TZ.
    explicit ZoneScope(const QByteArray& zone)
        : m_set(!zone.isEmpty()), m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        if (m_set) {
            qputenv("TZ", zone);
            tzset();
        }
    }
    ~ZoneScope()
    {
        if (!m_set)
            return;
        // Keeping "unset" apart from "set to empty" lets the destructor restore exactly what was
        // there.
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    bool m_set;
    bool m_had;
    QByteArray m_old;
};

// A copy's text: the title lines with the given archive title, one column "V" and a
// record per date, the values 1, 2, 3…
QString ArchiveText(const QString& title, const QStringList& dates)
{
    // Two dates give the header "Дата;V;" followed by "<date0>;1;" and "<date1>;2;". The lines are
    // joined with CRLF and the last one has no line end.
    QStringList lines{Titles.at(0), Titles.at(1), title, QStringLiteral("Дата;V;")};
    for (qsizetype i = 0; i < dates.size(); ++i)
        lines.append(dates.at(i) + u';' + QString::number(i + 1) + u';');
    return lines.join(QStringLiteral("\r\n"));
}

// A copy's text: the title lines with the given archive title, the header, the records.
QString CopyText(const QString& title, const QString& header, const QStringList& records)
{
    // Same layout as ArchiveText, but with a caller-given header and ready-made records.
    return (QStringList{Titles.at(0), Titles.at(1), title, header} + records)
        .join(QStringLiteral("\r\n"));
}

// count record dates from first on, a step of the unit apart, as the archives write them.
QStringList RecordDates(const QDateTime& first, int count, TimeUnit unit)
{
    // Hourly steps add seconds, so they follow absolute time: across a spring change, one hour
    // after 01:00 local time reads 03:00. Days and months add calendar units and are written
    // without a time.
    QStringList dates;
    for (int i = 0; i < count; ++i) {
        switch (unit) {
        case TimeUnit::Hour:
            dates.append(first.addSecs(3600 * i).toString(QStringLiteral("dd.MM.yyyy hh:mm")));
            break;
        case TimeUnit::Day:
            dates.append(first.addDays(i).toString(QStringLiteral("dd.MM.yyyy")));
            break;
        case TimeUnit::Month:
            dates.append(first.addMonths(i).toString(QStringLiteral("dd.MM.yyyy")));
            break;
        }
    }
    return dates;
}

// The window laid out on screen with its chart open, as a user sees it.
void ShowChart(TDataForm& form)
{
    // A fixed size gives the plot area real width, so that ticks and pointer positions can be
    // worked out. The five rounds let the chart lay out before it is read.
    form.resize(900, 600);
    form.show();
    form.SetChartVisible(true);
    for (int i = 0; i < 5; ++i) {
        form.repaint();
        QCoreApplication::processEvents();
    }
}

// The time axis' ticks: where each category ends, and its label without the invisible
// marks that tell repeated labels apart.
QList<QPair<QDateTime, QString>> TimeTicks(const TDataForm& form)
{
    QList<QPair<QDateTime, QString>> ticks;
    QCategoryAxis* axis = form.ChartView()->TimeAxis();
    for (const QString& label : axis->categoriesLabels()) {
        QString shown = label;
        shown.remove(QChar(0x200B));
        // Each category's end value is milliseconds since the epoch, turned back into a local
        // QDateTime.
        ticks.append({QDateTime::fromMSecsSinceEpoch(qint64(axis->endValue(label))), shown});
    }
    return ticks;
}

// The ranges of all the chart's axes, by title ("" for the time).
QMap<QString, QPair<qreal, qreal>> AxisRanges(QChart* chart)
{
    // QCategoryAxis derives from QValueAxis, so the time axis is caught here as well, under its
    // empty title. Two value axes with the same title would keep only the last one.
    QMap<QString, QPair<qreal, qreal>> ranges;
    for (QAbstractAxis* axis : chart->axes()) {
        auto* values = qobject_cast<QValueAxis*>(axis);
        if (values)
            ranges.insert(values->titleText(), {values->min(), values->max()});
    }
    return ranges;
}

void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button,
               Qt::MouseButtons held)
{
    // The event is delivered at once through sendEvent, not posted. Its global position is worked
    // out from the target, so the receiver sees consistent coordinates.
    QMouseEvent event(type, at, target->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// The local regional format for a test's scope.
class LocaleScope
{
public:
    // m_old is constructed before the constructor body runs, so it captures the default locale as
    // it was, and the destructor puts that back.
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_old); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    QLocale m_old;
};

bool ZoneHasSummerTime()
{
    // In a zone with summer time, the day of the spring change in the test data lasts 23 hours
    // between its two midnights. Any other length means the machine has no rules for the zone.
    return QDateTime(QDate(2026, 3, 29), QTime(0, 0))
               .secsTo(QDateTime(QDate(2026, 3, 30), QTime(0, 0))) == 23 * 3600;
}

} // namespace

class TestDataForm : public QObject
{
    Q_OBJECT

private slots:
    void windowAsLaidOut();
    void table_data();
    void table();
    void secondFileKeepsWidths();
    void badInput_data();
    void badInput();
    void changedKeyGarblesText();
    void realCopyOfStandInMeter();
    void missingHourIsGap();
    void numbersInEitherMark_data();
    void numbersInEitherMark();
    void calendarSteps_data();
    void calendarSteps();
    void flagColumnsNotOffered_data();
    void flagColumnsNotOffered();
    void axisPerQuantity_data();
    void axisPerQuantity();
    void ticksOnWholeUnits_data();
    void ticksOnWholeUnits();
    void zoomThenReset_data();
    void zoomThenReset();
    void pointerShowsNearestRecord_data();
    void pointerShowsNearestRecord();
    void chartSavedAsPng_data();
    void chartSavedAsPng();
    void chartPrinted_data();
    void chartPrinted();
};

// A window made without any file must have the default title, the default size, grid lines, no
// editing and the chart hidden.
void TestDataForm::windowAsLaidOut()
{
    TDataForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Данные"));
    QCOMPARE(form.size(), QSize(730, 446));
    QVERIFY(form.SG1->showGrid());
    QCOMPARE(form.SG1->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!form.ChartVisible());
    // ShowText takes the whole copy text: three title lines, a header and records. Without a path
    // the title carries no file name, and a later call without a path clears a name shown before.
    form.ShowText(QStringLiteral("1\r\n2\r\n3\r\nДата;Q;\r\n01.12.2026;1;"));
    // Columns are widened by the mouse.
    QCOMPARE(form.SG1->horizontalHeader()->sectionResizeMode(1), QHeaderView::Interactive);
    // The title names the file shown, and only that.
    form.ShowText(QStringLiteral("1\r\n2\r\n3\r\nДата;Q;\r\n01.12.2026;1;"),
                  QStringLiteral("/data/2026-12-11/1211H0.dat"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Данные — 1211H0.dat"));
    form.ShowText(QStringLiteral("1\r\n2\r\n3\r\nДата;Q;\r\n01.12.2026;1;"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Данные"));
}

// The grid of a copy: rows as text, and whether row 0 stays in view as the header.
void TestDataForm::table_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("grid");

    // A header field that has no closing ";" is not a column, and record fields beyond the
    // header's count are cut off. A copy of exactly four lines has no records, so its header line
    // becomes the only row and no header is fixed.
    QTest::newRow("header ends with ;")
        << QStringList{"Дата;Q1;t1;", "01.12.2026 00:00;1,5;Ok;"}
        << QStringList{"header Дата|Q1|t1", "01.12.2026 00:00|1,5|Ok"};
    QTest::newRow("header without final ; hides its last field")
        << QStringList{"Дата;Q1;t1", "01.12.2026 00:00;1,5;Ok;"}
        << QStringList{"header Дата|Q1", "01.12.2026 00:00|1,5"};
    QTest::newRow("exactly 4 lines: one row, none fixed")
        << QStringList{"Дата;Q1;"} << QStringList{"Дата|Q1"};
    QTest::newRow("record with more fields than the header")
        << QStringList{"Дата;Q1;", "01.12.2026 00:00;1;2;3;", "01.12.2026 01:00;4"}
        << QStringList{"header Дата|Q1", "01.12.2026 00:00|1", "01.12.2026 01:00|4"};
}

void TestDataForm::table()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, grid);
    Rig rig;
    QVERIFY(rig.dir.isValid());
    DialogCatcher dialogs;
    // The title lines come first, followed by the row's lines, all encoded with the default key.
    rig.View(QStringLiteral("0719H0.dat"), Lines(Titles + lines));

    QCOMPARE(dialogs.seen, QStringList());
    // The main window asks the open dialog with one filter, written in the "description|pattern"
    // form.
    QCOMPARE(rig.filters, QStringList{QStringLiteral("Файлы данных|*.dat")});
    QVERIFY(rig.dataForm.isVisible());
    QVERIFY(!rig.dataForm.isModal());
    QCOMPARE(rig.dataForm.Label1->text(), Titles.at(0));
    QCOMPARE(rig.dataForm.Label2->text(), Titles.at(1));
    QCOMPARE(rig.dataForm.Label3->text(), Titles.at(2));
    // Viewed from the main window, the copy is named in the title.
    QCOMPARE(rig.dataForm.windowTitle(), QStringLiteral("Данные — 0719H0.dat"));
    QCOMPARE(GridText(rig.dataForm), grid);
    // The fixed date column shows its header only when there are records below the header line.
    QCOMPARE(rig.dataForm.FixedColumnView()->horizontalHeader()->isVisible(), lines.size() > 1);
}

// Column widths grow to fit text and are not reset when another file is shown. The wide header
// from the first file keeps column 1 at its width for the second file, and both date columns fit
// the widest date text.
void TestDataForm::secondFileKeepsWidths()
{
    Rig rig;
    QVERIFY(rig.dir.isValid());
    const QString wide = QStringLiteral("очень длинное название параметра");
    rig.View(QStringLiteral("a.dat"),
             Lines(Titles + QStringList{"Дата;" + wide + u';', "01.12.2026 00:00;1;"}));
    const QFontMetrics metrics(rig.dataForm.SG1->horizontalHeader()->font());
    // Text advance plus 8 pixels is the width the view is expected to give a column.
    const int grown = metrics.horizontalAdvance(wide) + 8;
    QCOMPARE(rig.dataForm.SG1->columnWidth(1), grown);

    rig.View(QStringLiteral("b.dat"), Lines({"b1", "b2", "b3", "Дата;Q;", "02.12.2026 00:00;2;"}));
    QCOMPARE(rig.dataForm.Label1->text(), QStringLiteral("b1"));
    QCOMPARE(GridText(rig.dataForm), QStringList({"header Дата|Q", "02.12.2026 00:00|2"}));
    QCOMPARE(rig.dataForm.SG1->columnWidth(1), grown);
    // The date column grew to its date in both views, the fixed one too.
    const int dateWidth = QFontMetrics(rig.dataForm.SG1->font())
                              .horizontalAdvance(QStringLiteral("01.12.2026 00:00")) +
                          8;
    QCOMPARE(rig.dataForm.SG1->columnWidth(0), dateWidth);
    QCOMPARE(rig.dataForm.FixedColumnView()->columnWidth(0), dateWidth);
}

// A copy that cannot be used: the message, and the view before it left as it was.
void TestDataForm::badInput_data()
{
    // Each kind of damage is made by badInput. The encoded kinds and plain CSV end in the key
    // dialog's "Файл поврежден". A folder and an unreadable file end in the plain error box with
    // the system's text.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    QTest::newRow("byte of the text changed") << "text byte"
                                              << "Файл поврежден";
    QTest::newRow("check byte changed") << "check byte"
                                        << "Файл поврежден";
    QTest::newRow("0 bytes") << "empty"
                             << "Файл поврежден";
    QTest::newRow("4 bytes") << "short"
                             << "Файл поврежден";
    QTest::newRow("3 lines") << "3 lines"
                             << "Файл поврежден";
    QTest::newRow("a plain CSV file") << "csv"
                                      << "Файл поврежден";
    QTest::newRow("a folder") << "folder"
                              << "box:I/O error 21";
    QTest::newRow("unreadable") << "unreadable"
                                << "box:I/O error 13";
}

// A good file is shown first, so that after the failure the test can prove the grid and labels
// were left as they were.
void TestDataForm::badInput()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    Rig rig;
    QVERIFY(rig.dir.isValid());
    const QByteArray good = Lines(Titles + QStringList{"Дата;Q1;", "01.12.2026 00:00;1;"});
    rig.View(QStringLiteral("good.dat"), good);
    const QStringList before = GridText(rig.dataForm);

    QByteArray bytes = MakeDatCopy(Lines(Titles + QStringList{"Дата;X;", "x;y;"}), 0x1234);
    const QString path = rig.Path(QStringLiteral("bad.dat"));
    // One bit of a byte inside the data, or of a byte three from the end, is flipped, and both
    // must be refused. "short" keeps only the last 4 bytes. "3 lines" encodes titles with no
    // header. "csv" writes the good text without encoding it.
    if (kind == QLatin1String("text byte"))
        bytes[7] = char(bytes.at(7) ^ 0x01);
    else if (kind == QLatin1String("check byte"))
        bytes[bytes.size() - 3] = char(bytes.at(bytes.size() - 3) ^ 0x80);
    else if (kind == QLatin1String("empty"))
        bytes.clear();
    else if (kind == QLatin1String("short"))
        bytes = bytes.right(4);
    else if (kind == QLatin1String("3 lines"))
        bytes = MakeDatCopy(Lines(Titles), 0x1234);
    else if (kind == QLatin1String("csv"))
        bytes = good;
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QVERIFY(WriteFile(path, bytes));
        if (kind == QLatin1String("unreadable")) {
            // Only the owner write bit is left. When this user can still read the file, as a
            // superuser can, the row is skipped.
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
            if (::access(qPrintable(path), R_OK) == 0)
                QSKIP("this user reads every file");
        }
    }

    DialogCatcher dialogs;
    rig.chosen = path;
    rig.form.btnViewClick();
    // Exactly one dialog must appear, carrying this row's message.
    QCOMPARE(dialogs.seen, QStringList{message});
    QCOMPARE(GridText(rig.dataForm), before);
    QCOMPARE(rig.dataForm.Label1->text(), Titles.at(0));

    // The hidden L writes nothing for it either.
    rig.form.btnLClick();
    QCOMPARE(dialogs.seen, QStringList({message, message}));
    QCOMPARE(FilesBelow(rig.dir.path(), QStringLiteral(".csv")), QStringList());
}

void TestDataForm::changedKeyGarblesText()
{
    Rig rig;
    QVERIFY(rig.dir.isValid());
    QByteArray bytes = MakeDatCopy(Lines(Titles + QStringList{"Дата;Q1;"}), 0x1234);
    // Flipping the lowest bit of the last byte leaves the check passing but decodes different
    // text. If that text has too few lines, the key dialog's message is the only acceptable
    // outcome.
    bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x01);
    rig.chosen = rig.Path(QStringLiteral("key.dat"));
    QVERIFY(WriteFile(rig.chosen, bytes));
    DialogCatcher dialogs;
    rig.form.btnViewClick();
    // The check passes; what shows is not the text that was written.
    if (!dialogs.seen.isEmpty()) {
        QCOMPARE(dialogs.seen, QStringList{QStringLiteral("Файл поврежден")}); // too few lines
    } else {
        QVERIFY(rig.dataForm.isVisible());
        QVERIFY(rig.dataForm.Label1->text() != Titles.at(0));
    }
}

// A copy written by a read-out of the stand-in meter: the window, the chart and the L
// button against the command line's conversion of the same copy.
void TestDataForm::realCopyOfStandInMeter()
{
    Rig rig;
    QVERIFY(rig.dir.isValid());
    // The settings are written before the reader window below is constructed, in the same program
    // folder.
    QVERIFY(WriteFile(rig.Path(QStringLiteral("OrvekData.ini")),
                      "[General]\r\nGlobalTimeOut=300\r\nLocalTimeOut=30\r\nGlobalTry=1\r\n"));
    const int depth = 30;
    SimServer server;
    QString error;
    // One meter is loaded and a pty opened. On failure, error carries the reason into the test
    // output.
    QVERIFY2(
        server.LoadMeterFile(
            QJsonDocument(QJsonObject{{"meters", QJsonArray{Orvek307(depth)}}}).toJson(), error) &&
            server.OpenPty(QString(), error),
        qPrintable(error));
    // A second TForm1 shares the log and folder with the rig's window and reads from the pty path
    // over COM at address 1. Only the hourly archive is asked for, from a begin date before the
    // meter's clock.
    TForm1 reader(rig.log, rig.dir.path() + u'/');
    reader.cbTCP->setChecked(false);
    reader.cbCOM->setEditText(server.PtyPath());
    reader.cbSpeed->setEditText(QStringLiteral("19200"));
    reader.edAddress->setText(QStringLiteral("1"));
    reader.dtBegin->setDate(QDate(2020, 1, 1));
    reader.cbArcHour->setChecked(true);
    DialogCatcher dialogs;
    // The spy is connected before the click, so a session that finishes quickly is still caught.
    // wait allows up to 60 seconds.
    QSignalSpy finished(&reader, &TForm1::sessionFinished);
    reader.btnDoDeviceClick();
    QVERIFY(finished.wait(60000));
    QCOMPARE(dialogs.seen, QStringList());
    // The read-out must leave exactly one hourly copy under Data. Dropping ".dat" gives the stem
    // of the CSV written beside it.
    const QStringList copies =
        FilesBelow(rig.Path(QStringLiteral("Data")), QStringLiteral("H0.dat"));
    QCOMPARE(copies.size(), 1);
    QString csvPath = copies.first();
    csvPath.chop(4);
    const QStringList csvLines =
        SplitTextLines(DecodeAnsi(ReadBytes(csvPath + QStringLiteral(".csv"))));
    QVERIFY(csvLines.size() > 4);

    rig.chosen = copies.first();
    rig.form.btnViewClick();
    // The window is put back to its default size before the widths are settled, so the check that
    // not all columns fit is made at a known width.
    rig.dataForm.resize(730, 446);
    rig.Settle();
    QCOMPARE(dialogs.seen, QStringList());
    TDataForm& form = rig.dataForm;
    QCOMPARE(form.Label1->text(), csvLines.at(0));
    QCOMPARE(form.Label2->text(), csvLines.at(1));
    QCOMPARE(form.Label3->text(), csvLines.at(2));
    const QStringList header = SplitTableLine(csvLines.at(3));
    // The first four CSV lines are titles and header, so every further line is one grid row.
    const int records = static_cast<int>(csvLines.size()) - 4;
    QCOMPARE(form.Model().rowCount(), records);
    QCOMPARE(form.Model().columnCount(), static_cast<int>(header.size()));
    QVERIFY(header.size() > 3);
    // The visible cells: header, first and last record as the file has them.
    for (int c = 0; c < header.size(); ++c) {
        QCOMPARE(form.Model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(),
                 header.at(c));
        QCOMPARE(form.Model().index(0, c).data().toString(), SplitTableLine(csvLines.at(4)).at(c));
        QCOMPARE(form.Model().index(records - 1, c).data().toString(),
                 SplitTableLine(csvLines.last()).at(c));
    }
    const QModelIndex firstRecord = form.Model().index(0, 0);
    QVERIFY(form.SG1->visualRect(firstRecord).intersects(form.SG1->viewport()->rect()));

    // Scrolled to the far right and the bottom: the dates stay at the left edge in the
    // fixed column, the header stays on top.
    QScrollBar* across = form.SG1->horizontalScrollBar();
    QVERIFY2(across->maximum() > 0, "the columns should not all fit");
    across->setValue(across->maximum());
    form.SG1->verticalScrollBar()->setValue(form.SG1->verticalScrollBar()->maximum());
    rig.Settle();
    QTableView* fixed = form.FixedColumnView();
    QVERIFY(fixed->isVisible());
    // The fixed view sits inside SG1's frame and is one pixel wider than the date column. It shows
    // only column 0 and follows SG1's vertical scrolling, while SG1's own column 0 has scrolled
    // off to the left.
    QCOMPARE(fixed->geometry().left(), form.SG1->frameWidth());
    QCOMPARE(fixed->width(), form.SG1->columnWidth(0) + 1);
    QVERIFY(!fixed->isColumnHidden(0));
    QVERIFY(fixed->isColumnHidden(1));
    QVERIFY(form.SG1->columnViewportPosition(0) < 0);
    QCOMPARE(fixed->verticalScrollBar()->value(), form.SG1->verticalScrollBar()->value());
    QVERIFY(form.SG1->horizontalHeader()->isVisible());
    QVERIFY(form.SG1->rowViewportPosition(records - 1) >= 0);
    QVERIFY(form.SG1->rowViewportPosition(0) < 0);

    // The chart of two columns: one line each, every record a point, named by the header.
    QVERIFY(!form.ChartVisible());
    form.btnChart->click();
    QVERIFY(form.ChartVisible());
    QList<int> numeric;
    // Each list item holds its model column in Qt::UserRole, and only those are offered for
    // drawing.
    for (int i = 0; i < form.ChartColumnList()->count(); ++i)
        numeric.append(form.ChartColumnList()->item(i)->data(Qt::UserRole).toInt());
    QVERIFY(numeric.size() >= 2);
    form.SetChartColumns(numeric.mid(0, 2));
    const auto series = SeriesByName(form.Chart());
    QCOMPARE(series.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QString name = header.at(numeric.at(i));
        QVERIFY2(series.contains(name), qPrintable(name));
        // A read-out with no missing hours gives each column one line carrying every record.
        QCOMPARE(series.value(name), qMakePair(1, records));
    }
    // Shown with its path, the copy is named in the title and finds the configuration the
    // read-out wrote beside it: each column on the axis of its type there.
    const QStringList configuration =
        SplitTextLines(DecodeAnsi(ReadBytes(csvPath.chopped(2) + QStringLiteral("CFG.csv"))));
    QVERIFY(configuration.size() >= header.size() + 3);
    // Shown again through ShowText with its path, so the window can find the configuration beside
    // the copy.
    form.ShowText(ReadDatFile(copies.first()).text, copies.first());
    QCOMPARE(form.windowTitle(),
             QStringLiteral("Данные — ") + QFileInfo(copies.first()).fileName());
    form.SetChartColumns(numeric);
    // Each type word is mapped to the axis title expected for it. Mass and volume share one axis.
    const QHash<QString, QString> titles = {{"Температура", "Температура"},
                                            {"Масса", "Масса и объем"},
                                            {"Объем", "Масса и объем"},
                                            {"Тепловая энергия", "Тепловая энергия"},
                                            {"Давление", "Давление"},
                                            {"Время", "Время"},
                                            {"Электроэнергия", "Электроэнергия"}};
    QCOMPARE(form.Chart()->series().size(), numeric.size());
    for (QAbstractSeries* line : form.Chart()->series()) {
        const qsizetype column = header.indexOf(line->name());
        const QString word = configuration.at(column + 3).section(u';', 1, 1);
        // attachedAxes holds the time axis and one value axis in no fixed order, so the vertical
        // one is picked by the orientation of the first.
        const QList<QAbstractAxis*> vertical =
            line->attachedAxes().at(0)->orientation() == Qt::Vertical
                ? line->attachedAxes().mid(0, 1)
                : line->attachedAxes().mid(1, 1);
        QCOMPARE(vertical.size(), 1);
        QVERIFY2(titles.contains(word), qPrintable(word));
        QCOMPARE(vertical.first()->titleText(), titles.value(word));
    }
    form.btnChart->click();
    QVERIFY(!form.ChartVisible());

    // L against the command line, each on its own copy of the file.
    const QString byButton = rig.Path(QStringLiteral("button/"));
    const QString byCommand = rig.Path(QStringLiteral("command/"));
    QVERIFY(QDir().mkpath(byButton) && QDir().mkpath(byCommand));
    const QString name = QFileInfo(copies.first()).fileName();
    QVERIFY(QFile::copy(copies.first(), byButton + name));
    QVERIFY(QFile::copy(copies.first(), byCommand + name));
    rig.chosen = byButton + name;
    rig.form.btnLClick();
    QCOMPARE(dialogs.seen, QStringList());
    // The macro names the built program. dat2csv has to exit with 0.
    QCOMPARE(QProcess::execute(QStringLiteral(ORVEKDATA_PROGRAM),
                               {QStringLiteral("dat2csv"), byCommand + name}),
             0);
    const QStringList written = FilesBelow(byButton, QStringLiteral(".csv"));
    const QStringList expected = FilesBelow(byCommand, QStringLiteral(".csv"));
    QCOMPARE(written.size(), 1);
    QCOMPARE(expected.size(), 1);
    // The button and the command must produce the same file name and bytes. Without its last four
    // bytes, that output must equal the read-out's own CSV.
    QCOMPARE(QFileInfo(written.first()).fileName(), QFileInfo(expected.first()).fileName());
    QCOMPARE(ReadBytes(written.first()), ReadBytes(expected.first()));
    QCOMPARE(ReadBytes(written.first()).chopped(4), ReadBytes(csvPath + QStringLiteral(".csv")));
}

// An hourly archive without 03:00: two lines for a column; the flag column and "Ok"
// are no numbers and draw nothing.
void TestDataForm::missingHourIsGap()
{
    Rig rig;
    QVERIFY(rig.dir.isValid());
    rig.View(
        QStringLiteral("gap.dat"),
        Lines(Titles + QStringList{"Дата;t1;Q1;НС;", "01.12.2026 00:00;1,5;10;Ok;",
                                   "01.12.2026 01:00;2,5;;Ok;", "01.12.2026 02:00;3,5;12;Ok;",
                                   "01.12.2026 04:00;4,5;13;Ok;", "01.12.2026 05:00;5,5;14;Ok;"}));
    TDataForm& form = rig.dataForm;
    form.SetChartVisible(true);
    QStringList offered;
    for (int i = 0; i < form.ChartColumnList()->count(); ++i)
        offered.append(form.ChartColumnList()->item(i)->text());
    // The НС column holds only "Ok", so it is not offered. The two numeric columns keep header
    // order.
    QCOMPARE(offered, QStringList({"t1", "Q1"}));
    form.SetChartColumns({1, 2});
    const auto series = SeriesByName(form.Chart());
    QCOMPARE(series.keys(), QList<QString>({"Q1", "t1"}));
    // The missing 03:00 record splits t1 into 00:00–02:00 and 04:00–05:00, which is 2 lines with 3
    // + 2 points.
    QCOMPARE(series.value("t1"), qMakePair(2, 5));
    // Q1 has no value at 01:00 as well: 00:00 | 02:00 | 04:00–05:00.
    QCOMPARE(series.value("Q1"), qMakePair(3, 4));
    // BuildChartColumn is called directly here. The second run of column 1 has to start with the
    // 04:00 record and its value of 4.5.
    const ChartColumn t1 = BuildChartColumn(form.Model(), 1);
    QCOMPARE(t1.runs.at(1).points.first().y(), 4.5);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(qint64(t1.runs.at(1).points.first().x())),
             QDateTime(QDate(2026, 12, 1), QTime(4, 0)));
}

void TestDataForm::numbersInEitherMark_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<bool>("number");
    QTest::addColumn<double>("value");

    // A comma or a point is accepted as the decimal mark, and an exponent is read too. For the
    // rows that fail, only the return value is checked.
    QTest::newRow("comma") << "12,5" << true << 12.5;
    QTest::newRow("point") << "12.5" << true << 12.5;
    QTest::newRow("exponent") << "-1E-6" << true << -1e-6;
    QTest::newRow("flag") << "Ok" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("two marks") << "1,2,3" << false << 0.0;
}

void TestDataForm::numbersInEitherMark()
{
    QFETCH(QString, cell);
    QFETCH(bool, number);
    QFETCH(double, value);
    double read = 0;
    QCOMPARE(ParseCellNumber(cell, read), number);
    if (number)
        QCOMPARE(read, value);
}

// Where the lines of a column break: one step of the archive's own kind continues the line,
// whatever the length of the month or of the day across a change of summer time.
void TestDataForm::calendarSteps_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("dates");
    QTest::addColumn<QList<int>>("runs"); // points per line

    // Rows with this zone cross its spring or autumn change. Rows with an empty zone keep the
    // machine's own zone.
    const QByteArray berlin = "Europe/Berlin";
    QTest::newRow("monthly, months of 28 to 31 days")
        << berlin << "Помесячный архив" << QStringList{"01.01.2026", "01.02.2026", "01.03.2026",
                                                       "01.04.2026", "01.05.2026", "01.06.2026"}
        << QList<int>{6};
    // A missing month splits the line into 2 + 2 points. Months of different lengths still count
    // as a single step.
    QTest::newRow("monthly, a month missing")
        << berlin << "Помесячный архив"
        << QStringList{"01.01.2026", "01.02.2026", "01.04.2026", "01.05.2026"} << QList<int>{2, 2};
    QTest::newRow("integral monthly over the new year")
        << berlin << "Помесячный интегральный архив"
        << QStringList{"01.11.2025", "01.12.2025", "01.01.2026", "01.02.2026"} << QList<int>{4};
    QTest::newRow("daily over the spring change")
        << berlin << "Посуточный архив"
        << QStringList{"27.03.2026", "28.03.2026", "29.03.2026", "30.03.2026", "31.03.2026"}
        << QList<int>{5};
    QTest::newRow("integral daily over the autumn change, a day missing")
        << berlin << "Посуточный интегральный архив"
        << QStringList{"24.10.2026", "25.10.2026", "26.10.2026", "28.10.2026"} << QList<int>{3, 1};
    // In a daily archive, records two days apart are gaps, so each record is a line of its own.
    QTest::newRow("emergency daily: days apart are gaps")
        << QByteArray() << "Аварийный посуточнный архив"
        << QStringList{"01.12.2026", "03.12.2026", "05.12.2026"} << QList<int>{1, 1, 1};
    // The repeated 02:00 of the autumn change and the skipped 02:00 of spring both count as a
    // single step. A clock that does not move shows plain hours, and those must stay joined too.
    QTest::newRow("hourly, autumn, the hour repeated")
        << berlin << "Почасовой архив"
        << QStringList{"25.10.2026 00:00", "25.10.2026 01:00", "25.10.2026 02:00",
                       "25.10.2026 02:00", "25.10.2026 03:00", "25.10.2026 04:00"}
        << QList<int>{6};
    QTest::newRow("hourly, autumn, a clock without summer time")
        << berlin << "Почасовой архив"
        << QStringList{"25.10.2026 00:00", "25.10.2026 01:00", "25.10.2026 02:00",
                       "25.10.2026 03:00", "25.10.2026 04:00"}
        << QList<int>{5};
    QTest::newRow("hourly, spring, the hour skipped")
        << berlin << "Почасовой архив"
        << QStringList{"29.03.2026 00:00", "29.03.2026 01:00", "29.03.2026 03:00",
                       "29.03.2026 04:00"}
        << QList<int>{4};
    QTest::newRow("hourly, spring, a clock without summer time")
        << berlin << "Почасовой архив"
        << QStringList{"29.03.2026 00:00", "29.03.2026 01:00", "29.03.2026 02:00",
                       "29.03.2026 03:00", "29.03.2026 04:00"}
        << QList<int>{5};
    QTest::newRow("hourly, spring, a missing hour is still a gap")
        << berlin << "Почасовой архив"
        << QStringList{"29.03.2026 00:00", "29.03.2026 01:00", "29.03.2026 03:00",
                       "29.03.2026 05:00"}
        << QList<int>{3, 1};
    // A title that is not recognised takes its step from the smallest gap between records, here
    // two days. The jump from the third record to the fourth is longer and breaks the line, giving
    // {3, 1}.
    QTest::newRow("unknown title: the smallest step between records")
        << QByteArray() << "Архив"
        << QStringList{"01.12.2026", "03.12.2026", "05.12.2026", "09.12.2026"} << QList<int>{3, 1};
}

void TestDataForm::calendarSteps()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, title);
    QFETCH(QStringList, dates);
    QFETCH(QList<int>, runs);
    ZoneScope scope(zone);
    // This is the same test as ZoneHasSummerTime. Without zone rules the change these rows depend
    // on would not happen.
    if (!zone.isEmpty() && QDateTime(QDate(2026, 3, 29), QTime(0, 0))
                                   .secsTo(QDateTime(QDate(2026, 3, 30), QTime(0, 0))) != 23 * 3600)
        QSKIP("this machine has no rules for the time zone");
    TDataForm form;
    form.ShowText(ArchiveText(title, dates));
    const ChartColumn column = BuildChartColumn(form.Model(), 1);
    QList<int> found;
    // x is milliseconds since the epoch. Checking across all runs makes the second of two equal
    // 02:00 records get a later x than the first.
    double last = 0;
    for (const ChartRun& run : column.runs) {
        found.append(static_cast<int>(run.points.size()));
        // Never back in time, also not over the change.
        for (const QPointF& point : run.points) {
            QVERIFY(point.x() >= last);
            last = point.x();
        }
    }
    QCOMPARE(found, runs);
}

// The columns the chart offers: values, not flags (flag names, "Ok", hexadecimal words).
void TestDataForm::flagColumnsNotOffered_data()
{
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<bool>("offered");

    // Eight-digit hexadecimal words are flags, even when all zero, but eight-digit decimal
    // integers are values. NAN and INF beside a number still make a value column, and so do empty
    // cells beside one. A column that is entirely empty is not offered.
    QTest::newRow("hexadecimal flag words")
        << QStringList{"00000013", "00000000", "0000A001"} << false;
    QTest::newRow("flag words all clear") << QStringList{"00000000", "00000000"} << false;
    QTest::newRow("flag words with high bits") << QStringList{"8000A000", "80000001"} << false;
    QTest::newRow("flag names") << QStringList{"Ok", "НС Vmin, Авария T", "Ok"} << false;
    QTest::newRow("no values at all") << QStringList{"", ""} << false;
    QTest::newRow("fractions, comma")
        << QStringList{"12,3000001907349", "0", "-1,5", "1E-6"} << true;
    QTest::newRow("fractions, point") << QStringList{"12.5", "1.5E20"} << true;
    QTest::newRow("small integers") << QStringList{"0", "1", "12"} << true;
    QTest::newRow("integers of 8 digits") << QStringList{"12345678", "12345690"} << true;
    QTest::newRow("values gone wrong") << QStringList{"1,5", "NAN", "INF", "-INF"} << true;
    QTest::newRow("values with holes") << QStringList{"", "3", ""} << true;
}

void TestDataForm::flagColumnsNotOffered()
{
    QFETCH(QStringList, cells);
    QFETCH(bool, offered);
    // The column between two plain ones, so that its neighbours show the list is filled.
    QStringList lines{Titles.at(0), Titles.at(1), Titles.at(2), QStringLiteral("Дата;t1;X;Q1;")};
    // The hour is padded to two digits, so 3 becomes "03:00". t1 and Q1 hold numbers in every
    // record.
    for (qsizetype i = 0; i < cells.size(); ++i)
        lines.append(QStringLiteral("01.12.2026 %1:00;1,5;%2;7;")
                         .arg(i, 2, 10, QChar(u'0'))
                         .arg(cells.at(i)));
    TDataForm form;
    form.ShowText(lines.join(QStringLiteral("\r\n")));
    form.SetChartVisible(true);
    QStringList names;
    for (int i = 0; i < form.ChartColumnList()->count(); ++i)
        names.append(form.ChartColumnList()->item(i)->text());
    QCOMPARE(names, offered ? QStringList({"t1", "X", "Q1"}) : QStringList({"t1", "Q1"}));
}

// Each curve on the axis of its quantity: by the configuration the read-out wrote beside
// the copy when there is one for its columns, else by the meters' own names.
void TestDataForm::axisPerQuantity_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("configuration"); // type words; none: no such file
    QTest::addColumn<QStringList>("axes");          // side and title, in the order added
    QTest::addColumn<QStringList>("attached");      // column=title of its axis

    // Without a configuration, axes are chosen by column names and added alternately left and
    // right. Tmin goes on the time axis, and an unknown name would go on "Прочие".
    QTest::newRow("the meters' names, no configuration")
        << "Дата;T1;t2;G1;V1;Q1;P1;Наработка 1;E1 тариф1;Tmin 1;" << QStringList()
        << QStringList{"left Температура",     "right Масса и объем", "left Тепловая энергия",
                       "right Электроэнергия", "left Давление",       "right Время"}
        << QStringList{"T1=Температура",    "t2=Температура",           "G1=Масса и объем",
                       "V1=Масса и объем",  "Q1=Тепловая энергия",      "P1=Давление",
                       "Наработка 1=Время", "E1 тариф1=Электроэнергия", "Tmin 1=Время"};
    // The configuration's "Объем" puts t3 on the mass and volume axis, though by its name it would
    // go on temperature.
    QTest::newRow("the configuration beside the copy over the names")
        << "Дата;Подача;Обратка;t3;Тепло;"
        << QStringList{"Температура", "Температура", "Объем", "Тепловая энергия"}
        << QStringList{"left Температура", "right Масса и объем", "left Тепловая энергия"}
        << QStringList{"Подача=Температура", "Обратка=Температура", "t3=Масса и объем",
                       "Тепло=Тепловая энергия"};
    // Three type words for two columns do not match the copy, so the names decide: Подача is
    // unknown and t2 is a temperature.
    QTest::newRow("a configuration of another layout tells nothing")
        << "Дата;Подача;t2;" << QStringList{"Температура", "Температура", "Давление"}
        << QStringList{"left Температура", "right Прочие"}
        << QStringList{"Подача=Прочие", "t2=Температура"};
}

void TestDataForm::axisPerQuantity()
{
    QFETCH(QString, header);
    QFETCH(QStringList, configuration);
    QFETCH(QStringList, axes);
    QFETCH(QStringList, attached);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 1211CFG.csv belongs to the copy named 1211H0.dat below. 1210CFG.csv has the same layout with
    // every entry set to pressure, and must not be used.
    if (!configuration.isEmpty()) {
        // This read-out's configuration, and another day's of another meter beside it.
        QStringList lines{Titles.at(0), Titles.at(1), "Конфигурация", "Индекс;Тип;Наименование"};
        QStringList other = lines;
        for (qsizetype i = 0; i < configuration.size(); ++i) {
            lines.append(QStringLiteral("%1;%2;x%1").arg(i).arg(configuration.at(i)));
            other.append(QStringLiteral("%1;Давление;x%1").arg(i));
        }
        QVERIFY(WriteFile(dir.filePath("1211CFG.csv"), Lines(lines)));
        QVERIFY(WriteFile(dir.filePath("1210CFG.csv"), Lines(other)));
    }
    // The date column does not count. Each cell holds c * 100 + row, so column 2 in row 1 holds
    // 201 and the curves differ in range.
    const qsizetype columns = SplitTableLine(header).size() - 1;
    QStringList records;
    for (int row = 0; row < 3; ++row) {
        QString record = QStringLiteral("01.12.2026 0%1:00;").arg(row);
        for (qsizetype c = 0; c < columns; ++c)
            record += QString::number(c * 100 + row) + u';';
        records.append(record);
    }
    TDataForm form;
    form.ShowText(CopyText("Почасовой архив", header, records), dir.filePath("1211H0.dat"));
    QList<int> all;
    for (int i = 0; i < form.ChartColumnList()->count(); ++i)
        all.append(form.ChartColumnList()->item(i)->data(Qt::UserRole).toInt());
    form.SetChartColumns(all);

    QStringList found;
    for (QAbstractAxis* axis : form.Chart()->axes(Qt::Vertical))
        found.append((axis->alignment() == Qt::AlignLeft ? "left " : "right ") + axis->titleText());
    QCOMPARE(found, axes);
    QStringList seen;
    for (QAbstractSeries* series : form.Chart()->series()) {
        auto* line = qobject_cast<QLineSeries*>(series);
        QVERIFY(line);
        const QList<QAbstractAxis*> its = line->attachedAxes();
        QCOMPARE(its.size(), 2);
        QVERIFY(its.contains(form.ChartView()->TimeAxis()));
        // The comparison gives 1 when the time axis is first, so this index always picks the other
        // axis.
        auto* values = qobject_cast<QValueAxis*>(its.at(its.at(0) == form.ChartView()->TimeAxis()));
        QVERIFY(values);
        seen.append(line->name() + u'=' + values->titleText());
        // The axis spans the values of the curves it carries.
        for (const QPointF& point : line->points())
            QVERIFY(point.y() >= values->min() && point.y() <= values->max());
    }
    QCOMPARE(seen, attached);
}

// The time axis ticks on whole hours, days or months by the archive's kind, also across
// a change of summer time, and still after zooming.
void TestDataForm::ticksOnWholeUnits_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QDate>("first");
    QTest::addColumn<int>("count");
    // TimeUnit is kept in the table as an int and cast back in the test.
    QTest::addColumn<int>("unit"); // TimeUnit
    QTest::addColumn<QStringList>("formats");

    const QByteArray berlin = "Europe/Berlin";
    const int hour = int(TimeUnit::Hour);
    const int day = int(TimeUnit::Day);
    const int month = int(TimeUnit::Month);
    // formats lists every label form a tick may have. Short hourly spans show times and dates, and
    // a year of hours shows dates and months.
    QTest::newRow("hourly, three days") << QByteArray() << "Почасовой архив" << QDate(2026, 12, 1)
                                        << 72 << hour << QStringList{"hh:mm", "dd.MM"};
    QTest::newRow("hourly over the spring change")
        << berlin << "Почасовой архив" << QDate(2026, 3, 28) << 48 << hour
        << QStringList{"hh:mm", "dd.MM"};
    QTest::newRow("hourly, a year") << QByteArray() << "Почасовой архив" << QDate(2026, 1, 1)
                                    << 8760 << hour << QStringList{"dd.MM", "MM.yyyy"};
    QTest::newRow("daily over the spring change")
        << berlin << "Посуточный архив" << QDate(2026, 3, 1) << 61 << day << QStringList{"dd.MM"};
    QTest::newRow("integral daily over the autumn change")
        << berlin << "Посуточный интегральный архив" << QDate(2026, 10, 15) << 30 << day
        << QStringList{"dd.MM"};
    QTest::newRow("monthly, two years") << berlin << "Помесячный архив" << QDate(2025, 1, 1) << 24
                                        << month << QStringList{"MM.yyyy"};
}

void TestDataForm::ticksOnWholeUnits()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, title);
    QFETCH(QDate, first);
    QFETCH(int, count);
    QFETCH(int, unit);
    QFETCH(QStringList, formats);
    ZoneScope scope(zone);
    if (!zone.isEmpty() && !ZoneHasSummerTime())
        QSKIP("this machine has no rules for the time zone");
    QStringList records;
    // Every record holds the same value. Only the time axis matters here.
    for (const QString& date : RecordDates(QDateTime(first, QTime(0, 0)), count, TimeUnit(unit)))
        records.append(date + QStringLiteral(";1,5;"));
    TDataForm form;
    form.ShowText(CopyText(title, QStringLiteral("Дата;t1;"), records));
    ShowChart(form);

    // Every tick must lie within the axis range, on a whole hour, at midnight unless hourly, and
    // on the first of the month when monthly. Its label must equal its own time written in one of
    // the allowed formats.
    const auto check = [&] {
        const QList<QPair<QDateTime, QString>> ticks = TimeTicks(form);
        QVERIFY2(ticks.size() >= 2, qPrintable(QString::number(ticks.size())));
        QCategoryAxis* axis = form.ChartView()->TimeAxis();
        for (const auto& [at, label] : ticks) {
            const QString where = at.toString(Qt::ISODate) + u' ' + label;
            QVERIFY2(at.toMSecsSinceEpoch() >= axis->min() && at.toMSecsSinceEpoch() <= axis->max(),
                     qPrintable(where));
            QVERIFY2(at.time().minute() == 0 && at.time().second() == 0 && at.time().msec() == 0,
                     qPrintable(where));
            if (TimeUnit(unit) != TimeUnit::Hour)
                QVERIFY2(at.time() == QTime(0, 0), qPrintable(where));
            if (TimeUnit(unit) == TimeUnit::Month)
                QVERIFY2(at.date().day() == 1, qPrintable(where));
            QVERIFY2(std::any_of(formats.cbegin(), formats.cend(),
                                 [&](const QString& f) { return at.toString(f) == label; }),
                     qPrintable(where));
        }
    };
    check();
    const QList<QPair<QDateTime, QString>> whole = TimeTicks(form);
    QCategoryAxis* axis = form.ChartView()->TimeAxis();
    // Zooming about the middle of the axis by the factor 0.3 has to change the ticks, and they are
    // then checked again.
    form.ChartView()->ZoomTime(0.3, (axis->min() + axis->max()) / 2);
    QCoreApplication::processEvents();
    QVERIFY(TimeTicks(form) != whole);
    check();
}

// Zoomed or moved by the mouse or the keys, then reset: every axis as it was.
void TestDataForm::zoomThenReset_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QString>("reset");

    QTest::newRow("range dragged, double click") << "drag"
                                                 << "double click";
    QTest::newRow("wheel, button") << "wheel"
                                   << "button";
    QTest::newRow("middle button pan, Home") << "pan"
                                             << "Home";
    QTest::newRow("arrow key, context menu action") << "arrow"
                                                    << "action";
    QTest::newRow("plus key, double click") << "plus"
                                            << "double click";
}

void TestDataForm::zoomThenReset()
{
    QFETCH(QString, gesture);
    QFETCH(QString, reset);
    QStringList records;
    // 72 hourly records. t1 cycles from 0 to 6 and Q1 is 3 × index, so each curve has its own
    // axis.
    const QStringList dates =
        RecordDates(QDateTime(QDate(2026, 12, 1), QTime(0, 0)), 72, TimeUnit::Hour);
    for (qsizetype i = 0; i < dates.size(); ++i)
        records.append(dates.at(i) + QStringLiteral(";%1;%2;").arg(i % 7).arg(i * 3));
    TDataForm form;
    form.ShowText(CopyText("Почасовой архив", "Дата;t1;Q1;", records));
    ShowChart(form);
    form.SetChartColumns({1, 2});
    QCoreApplication::processEvents();
    QChart* chart = form.Chart();
    DataChartView* view = form.ChartView();
    QWidget* port = view->viewport();
    const auto before = AxisRanges(chart);
    QCOMPARE(before.keys(), QList<QString>({"", "Температура", "Тепловая энергия"}));

    const QRectF plot = chart->plotArea();
    // a and b lie at a quarter and at three quarters of the plot width, on its vertical centre
    // line.
    const QPoint a = view->mapFromScene(QPointF(plot.left() + plot.width() / 4, plot.center().y()));
    const QPoint b =
        view->mapFromScene(QPointF(plot.left() + plot.width() * 3 / 4, plot.center().y()));
    const auto [low, high] = before.value("");
    // The time per scene pixel turns a viewport point into a time on the unzoomed axis.
    const double perPixel = (high - low) / plot.width();
    const auto timeAt = [&](QPoint p) {
        return low + (view->mapToScene(p).x() - plot.left()) * perPixel;
    };
    double wantedLow = 0;
    double wantedHigh = 0;
    if (gesture == "drag") {
        SendMouse(port, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
        SendMouse(port, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
        SendMouse(port, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
        wantedLow = timeAt(a);
        wantedHigh = timeAt(b);
    } else if (gesture == "wheel") {
        // A delta of 120 is one wheel notch. It shrinks the range to 0.8 of each side about the
        // pointer. With an axis from 0 to 100 and the pointer at 25, the range becomes 5 to 85.
        QWheelEvent wheel(a, port->mapToGlobal(a), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(port, &wheel);
        // The time under the pointer stays there.
        wantedLow = timeAt(a) - (timeAt(a) - low) * 0.8;
        wantedHigh = timeAt(a) + (high - timeAt(a)) * 0.8;
    } else if (gesture == "pan") {
        SendMouse(port, QEvent::MouseButtonPress, b, Qt::MiddleButton, Qt::MiddleButton);
        SendMouse(port, QEvent::MouseMove, a, Qt::NoButton, Qt::MiddleButton);
        SendMouse(port, QEvent::MouseButtonRelease, a, Qt::MiddleButton, Qt::NoButton);
        // Dragging from b to a moves the range forward by the time between the two points.
        wantedLow = low + (timeAt(b) - timeAt(a));
        wantedHigh = high + (timeAt(b) - timeAt(a));
    } else if (gesture == "arrow") {
        QTest::keyClick(view, Qt::Key_Right);
        // The right arrow moves the range by a tenth of its width, and plus shrinks it by a tenth
        // at each end.
        wantedLow = low + (high - low) / 10;
        wantedHigh = high + (high - low) / 10;
    } else if (gesture == "plus") {
        QTest::keyClick(view, Qt::Key_Plus);
        wantedLow = low + (high - low) * 0.1;
        wantedHigh = high - (high - low) * 0.1;
    }
    QCoreApplication::processEvents();
    const auto zoomed = AxisRanges(chart);
    // Within two pixels of the time wanted.
    QVERIFY2(std::abs(zoomed.value("").first - wantedLow) <= 2 * perPixel,
             qPrintable(QString::number((zoomed.value("").first - wantedLow) / perPixel)));
    QVERIFY2(std::abs(zoomed.value("").second - wantedHigh) <= 2 * perPixel,
             qPrintable(QString::number((zoomed.value("").second - wantedHigh) / perPixel)));
    // Only the time is zoomed.
    for (const QString& title :
         {QStringLiteral("Тепловая энергия"), QStringLiteral("Температура")}) {
        QVERIFY(qFuzzyCompare(zoomed.value(title).first, before.value(title).first));
        QVERIFY(qFuzzyCompare(zoomed.value(title).second, before.value(title).second));
    }

    // Each of the four resets must restore every axis exactly, compared as whole maps.
    if (reset == "double click") {
        QTest::mouseDClick(port, Qt::LeftButton, {}, b);
    } else if (reset == "button") {
        form.btnResetZoom->click();
    } else if (reset == "Home") {
        QTest::keyClick(view, Qt::Key_Home);
    } else {
        // The context menu reset is found among the view's actions by its Russian text.
        const QList<QAction*> actions = view->actions();
        const auto it = std::find_if(actions.cbegin(), actions.cend(), [](QAction* action) {
            return action->text() == QStringLiteral("Сбросить масштаб");
        });
        QVERIFY(it != actions.cend());
        (*it)->trigger();
    }
    QCoreApplication::processEvents();
    QCOMPARE(AxisRanges(chart), before);
}

// The label under the chart tells the record nearest the pointer, its time to the
// archive's step and its value in the regional format.
void TestDataForm::pointerShowsNearestRecord_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");

    QTest::newRow("hourly") << "Почасовой архив"
                            << QStringList{"01.12.2026 00:00;1,5;41;", "01.12.2026 01:00;12,5;42;",
                                           "01.12.2026 02:00;3;43;"}
                            << "Подача" << 1 << "01.12.2026 01:00  Подача: 12,5";
    QTest::newRow("daily, the other curve")
        << "Посуточный архив"
        << QStringList{"01.12.2026;1;40,25;", "02.12.2026;2;41;", "03.12.2026;3;42;"} << "Обратка"
        << 0 << "01.12.2026  Обратка: 40,25";
    QTest::newRow("monthly, thousands")
        << "Помесячный архив"
        << QStringList{"01.01.2026;1;1234,5;", "01.02.2026;2;1300;", "01.03.2026;3;1250;"}
        << "Обратка" << 0 << QStringLiteral("01.2026  Обратка: 1\u00A0234,5");
}

void TestDataForm::pointerShowsNearestRecord()
{
    QFETCH(QString, title);
    QFETCH(QStringList, records);
    QFETCH(QString, column);
    QFETCH(int, index);
    QFETCH(QString, text);
    // The Russian locale gives a decimal comma and a non-breaking space between thousands, as the
    // monthly row expects.
    LocaleScope locale(QLocale(QLocale::Russian, QLocale::Russia));
    TDataForm form;
    form.ShowText(CopyText(title, "Дата;Подача;Обратка;", records));
    ShowChart(form);
    form.SetChartColumns({1, 2});
    QCoreApplication::processEvents();
    QLineSeries* line = nullptr;
    for (QAbstractSeries* series : form.Chart()->series()) {
        if (series->name() == column)
            line = qobject_cast<QLineSeries*>(series);
    }
    QVERIFY(line);
    DataChartView* view = form.ChartView();
    // The point's chart position is mapped into viewport coordinates. The pointer is then moved a
    // few pixels off it, so the nearest record has to be searched for.
    const QPoint at = view->mapFromScene(form.Chart()->mapToPosition(line->at(index), line));
    SendMouse(view->viewport(), QEvent::MouseMove, at + QPoint(3, -2), Qt::NoButton, Qt::NoButton);
    // The label shows the record time, cut to the archive's step, then two spaces and "name:
    // value".
    QCOMPARE(form.ChartPointerLabel()->text(), text);
    // Off the plot the label is empty.
    SendMouse(view->viewport(), QEvent::MouseMove, QPoint(1, 1), Qt::NoButton, Qt::NoButton);
    QCOMPARE(form.ChartPointerLabel()->text(), QString());
}

// "Сохранить график…": the picture as the chart shows, where the dialog says.
void TestDataForm::chartSavedAsPng_data()
{
    // The first three rows show that the suggested name is the copy's name with ".png", that a
    // suffix is added when missing, and that a cancel writes nothing. A path into a missing folder
    // gives one message and no file.
    QTest::addColumn<QString>("chosen"); // in the copy's folder; empty: cancelled
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("message");

    QTest::newRow("named .png") << "chart.png"
                                << "chart.png" << false;
    QTest::newRow("without a suffix") << "chart"
                                      << "chart.png" << false;
    QTest::newRow("cancelled") << ""
                               << "" << false;
    QTest::newRow("into a folder that is not there") << "missing/chart.png"
                                                     << "" << true;
}

void TestDataForm::chartSavedAsPng()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QFETCH(bool, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TDataForm form;
    form.ShowText(CopyText("Почасовой архив", "Дата;t1;",
                           {"01.12.2026 00:00;1;", "01.12.2026 01:00;5;", "01.12.2026 02:00;3;"}),
                  dir.filePath("1211H0.dat"));
    ShowChart(form);
    QStringList suggested;
    form.SetSaveDialog([&](const QString& path) {
        suggested.append(path);
        // An empty answer tells the window that the dialog was cancelled.
        return chosen.isEmpty() ? QString() : dir.filePath(chosen);
    });
    DialogCatcher dialogs;
    form.btnSaveChart->click();
    QCOMPARE(suggested, QStringList{dir.filePath("1211H0.png")});
    QCOMPARE(dialogs.seen.size(), message ? 1 : 0);
    // ShowText's path only names the copy and does not create it, so the folder can hold at most
    // the saved picture.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
             written.isEmpty() ? QStringList() : QStringList{written});
    if (written.isEmpty())
        return;
    const QImage image(dir.filePath(written));
    QVERIFY(!image.isNull());
    // The picture is at the view's device pixels, so its size is the logical size times the ratio.
    QCOMPARE(image.size(), form.ChartView()->size() * form.ChartView()->devicePixelRatio());
    // The chart drawn, not an empty picture: its line, texts and background.
    QSet<QRgb> colours;
    // Every second pixel in each direction is sampled. More than 10 distinct colours means that
    // lines and text were drawn, not just a background.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() > 10, qPrintable(QString::number(colours.size())));
}

// "Печать графика…": the printer's dialog first, then a landscape page of the chart.
void TestDataForm::chartPrinted_data()
{
    QTest::addColumn<bool>("accepted");

    QTest::newRow("printed to a PDF file") << true;
    QTest::newRow("dialog cancelled") << false;
}

void TestDataForm::chartPrinted()
{
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TDataForm form;
    form.ShowText(CopyText("Посуточный архив", "Дата;t1;Q1;",
                           {"01.12.2026;1;10;", "02.12.2026;5;12;", "03.12.2026;3;11;"}),
                  dir.filePath("1211A0.dat"));
    ShowChart(form);
    form.SetChartColumns({1, 2});
    const QString pdf = dir.filePath("chart.pdf");
    int asked = 0;
    // The print dialog is replaced by a lambda that counts its calls and refuses unless the
    // printer already arrives in landscape. It sends output to a PDF file and then answers with
    // the row's choice.
    form.SetPrintDialog([&](QPrinter& printer) {
        ++asked;
        if (printer.pageLayout().orientation() != QPageLayout::Landscape)
            return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return accepted;
    });
    DialogCatcher dialogs;
    form.btnPrintChart->click();
    QCOMPARE(asked, 1);
    QCOMPARE(dialogs.seen, QStringList());
    // A PDF appears only when the dialog was accepted, and no message may be shown in either case.
    QCOMPARE(QFileInfo::exists(pdf), accepted);
    if (!accepted)
        return;
    const QByteArray bytes = ReadBytes(pdf);
    QVERIFY(bytes.startsWith("%PDF-"));
    // A page with the chart's lines and texts on it, not an empty one.
    QVERIFY2(bytes.size() > 10000, qPrintable(QString::number(bytes.size())));
}

// Unlike the core tests, these need a QApplication for widgets, so QTEST_MAIN is used instead of
// the GUI-less form.
QTEST_MAIN(TestDataForm)
#include "tst_dataform.moc"

// "Ведомость…": the dialog over a real history in a program folder, its print preview,
// the files saved from it, and the subscriber kept with the configuration.

#include "AnsiCodec.h"
#include "ExchangeLog.h"
#include "HistoryStore.h"
#include "IniFile.h"
#include "ProgramSettings.h"
#include "StoreConfig.h"
#include "TForm1.h"
#include "TStatementDlg.h"
#include "TestFiles.h"
#include "TextFormat.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

const QDate kFirst(2026, 11, 1);

// Runs step on the next modal window that opens over the statement dialog (the preview, a
// message box), or on the dialog itself, while the code under test waits in its exec().
void OnModal(std::function<void(QWidget*)> step, bool statementDialog = false)
{
    // The timer belongs to qApp, so it outlives this call and keeps polling every 20 ms while the
    // caller is blocked in the exec() of the window it waits for.
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, step, statementDialog] {
        QWidget* modal = QApplication::activeModalWidget();
        // With statementDialog false, any modal window except the statement dialog passes, such as
        // the preview or a message box; with it true, only the statement dialog passes. In
        // openedFromMainWindow the outer call passes true to catch the dialog, and the call nested
        // in its step passes false to catch the preview.
        if (!modal || (modal->objectName() == QStringLiteral("StatementDlg")) != statementDialog)
            return;
        // The timer is stopped before step runs because step may itself call ShowPreview and enter
        // a nested exec(); a running timer would fire again in that loop and run step a second
        // time.
        timer->stop();
        timer->deleteLater();
        step(modal);
    });
    timer->start();
}

// Sets up a program folder in a temporary directory with two meters: ОРВЕК-307 has 30 daily rows
// and ОРВЕК-223 has one. ok turns false on the first store step that fails, so each test checks it
// before going on.
class Home
{
public:
    Home()
    {
        programDir = QDir(m_dir.path()).absolutePath() + u'/';
        // The store takes its configuration from a snapshot of the folder's ini; each later step
        // is chained with && onto ok, so nothing more is stored after a failure.
        HistoryStore store(StoreConfigFrom(IniFile(IniPath(programDir)).Snapshot(), programDir));
        ok = store.Open();
        // The ids returned here key every archive and readout stored below.
        const qint64 a = store.MeterId(0, QStringLiteral("ОРВЕК-307"), QStringLiteral("30700001"));
        const qint64 b = store.MeterId(2, QStringLiteral("ОРВЕК-223"), QStringLiteral("22300002"));
        QList<HistoryStore::ArchiveRow> days;
        // Stores one row per day from 1 to 30 November 2026, each with six cells to match the six
        // columns after Дата in the header.
        for (int d = 0; d < 30; ++d)
            days.append({CalendarDateTime(kFirst.addDays(d), QTime(0, 0)),
                         QStringLiteral("1,5;10;9;70;45;Ok;")});
        HistoryStore::Counts counts;
        ok =
            ok &&
            store.StoreArchive(a, HistoryKind::Day, QStringLiteral("Дата;Q1;G1;G2;T1;T2;Ошибки 1;"),
                               QStringLiteral("qmmttf"), days, counts) &&
            store.StoreArchive(b, HistoryKind::Day, QStringLiteral("Дата;Q1;"), QStringLiteral("q"),
                               {{CalendarDateTime(kFirst, QTime(0, 0)), QStringLiteral("2;")}},
                               counts);
        // The ОРВЕК-223 was read last.
        HistoryStore::Readout readout;
        // ОРВЕК-307 is read at 2 December 09:00 and ОРВЕК-223 an hour later, so ОРВЕК-223 is the
        // meter read last, which opensOnTheHistory expects the dialog to select.
        readout.started = CalendarDateTime(QDate(2026, 12, 2), QTime(9, 0));
        readout.line = QStringLiteral("COM1");
        readout.result = QStringLiteral("Прочитан");
        ok = ok && store.StoreReadout(a, readout);
        readout.started = readout.started.addSecs(3600);
        ok = ok && store.StoreReadout(b, readout);
    }
    // Path places saved statements inside the temporary folder; Ini returns the raw bytes of the
    // configuration so tests can compare it byte for byte.
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QByteArray Ini() const { return ReadBytes(IniPath(programDir)); }

    QString programDir;
    bool ok = false;

private:
    // The folder and everything written into it are removed when Home goes out of scope, so each
    // test starts from a fresh history.
    QTemporaryDir m_dir;
};

// Selects ОРВЕК-307 by its combo text, which reads as "name, зав. № serial", and sets the period
// to 1–30 November, exactly the span of its 30 daily rows.
void SetPeriod(TStatementDlg& dialog)
{
    dialog.cbMeter->setCurrentIndex(
        dialog.cbMeter->findText(QStringLiteral("ОРВЕК-307, зав. № 30700001")));
    dialog.dtFrom->setDate(kFirst);
    dialog.dtTo->setDate(QDate(2026, 11, 30));
}

} // namespace

class TestStatementDlg : public QObject
{
    Q_OBJECT

private slots:
    // Sets the Russian locale before any dialog or window is built, so every test runs with the
    // same locale on any machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    void opensOnTheHistory();
    void previewAndFiles();
    void refusals_data();
    void refusals();
    void subscriberKeptWithConfiguration();
    void openedFromMainWindow();
};

void TestStatementDlg::opensOnTheHistory()
{
    Home home;
    QVERIFY(home.ok);
    TStatementDlg dialog(home.programDir, QString());
    QVERIFY(dialog.StoreFailure().isEmpty());
    QCOMPARE(dialog.MeterCount(), 2);
    // The meter read last is chosen; the period is the previous calendar month.
    QCOMPARE(dialog.cbMeter->currentText(), QStringLiteral("ОРВЕК-223, зав. № 22300002"));
    // The expected default period is derived from today; for example, on 15 March 2027 it would
    // run from 1 February to 28 February.
    const QDate today = QDate::currentDate();
    const QDate monthStart(today.year(), today.month(), 1);
    QCOMPARE(dialog.dtFrom->date(), monthStart.addMonths(-1));
    QCOMPARE(dialog.dtTo->date(), monthStart.addDays(-1));
    QVERIFY(dialog.rbDaily->isChecked());
    dialog.SelectMeter(QStringLiteral("ОРВЕК-307"), QStringLiteral("30700001"));
    QCOMPARE(dialog.cbMeter->currentText(), QStringLiteral("ОРВЕК-307, зав. № 30700001"));
}

void TestStatementDlg::previewAndFiles()
{
    Home home;
    QVERIFY(home.ok);
    TStatementDlg dialog(home.programDir, QString());
    SetPeriod(dialog);
    int pages = 0;
    bool pdf = false;
    bool xlsx = false;
    QStringList actions;
    // The step runs while ShowPreview waits in the preview's exec(). updatePreview lays out the
    // pages before they are counted, and both files are saved while the preview is still open;
    // closing the window lets ShowPreview return.
    OnModal([&](QWidget* modal) {
        auto* preview = qobject_cast<QPrintPreviewDialog*>(modal);
        if (preview) {
            if (auto* widget = preview->findChild<QPrintPreviewWidget*>()) {
                widget->updatePreview();
                pages = widget->pageCount();
            }
            // The preview must carry both save actions, which are found by object name.
            for (const char* name : {"actSavePdf", "actSaveXlsx"})
                if (preview->findChild<QAction*>(QString::fromLatin1(name)))
                    actions.append(QString::fromLatin1(name));
            pdf = dialog.SavePdf(home.Path(QStringLiteral("v.pdf")));
            xlsx = dialog.SaveXlsx(home.Path(QStringLiteral("v.xlsx")));
        }
        modal->close();
    });
    QVERIFY(dialog.ShowPreview());
    QVERIFY(pages >= 1);
    QCOMPARE(actions, QStringList({"actSavePdf", "actSaveXlsx"}));
    QVERIFY(pdf);
    QVERIFY(xlsx);
    // A PDF begins with "%PDF"; an xlsx file is a zip archive, so it begins with "PK".
    QVERIFY(ReadBytes(home.Path(QStringLiteral("v.pdf"))).startsWith("%PDF"));
    QVERIFY(ReadBytes(home.Path(QStringLiteral("v.xlsx"))).startsWith("PK"));
    // All 30 stored days from 1 to 30 November appear as rows, and each of them has data.
    QCOMPARE(dialog.Statement().rows.size(), 30);
    QCOMPARE(dialog.Statement().rowsWithData, 30);
    QCOMPARE(dialog.Statement().request.serial, QStringLiteral("30700001"));
}

void TestStatementDlg::refusals_data()
{
    QTest::addColumn<bool>("hourly");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QString>("message");

    // These rows hold two refusals: an hourly statement over a meter that has only daily rows, and
    // an end date of 1 October that falls before the start date of 1 November.
    QTest::newRow("no hourly records") << true << QDate(2026, 11, 30) << "Нет данных за период";
    QTest::newRow("reversed period")
        << false << QDate(2026, 10, 1) << "Конец периода раньше его начала";
}

void TestStatementDlg::refusals()
{
    QFETCH(bool, hourly);
    QFETCH(QDate, to);
    QFETCH(QString, message);
    Home home;
    QVERIFY(home.ok);
    TStatementDlg dialog(home.programDir, QString());
    SetPeriod(dialog);
    dialog.rbHourly->setChecked(hourly);
    dialog.dtTo->setDate(to);
    QString shown;
    // The message box text is captured before the box closes, so that ShowPreview can return
    // false.
    OnModal([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            shown = box->text();
        modal->close();
    });
    QVERIFY(!dialog.ShowPreview());
    QCOMPARE(shown, message);
}

void TestStatementDlg::subscriberKeptWithConfiguration()
{
    Home home;
    QVERIFY(home.ok);
    // The configuration is written as ANSI bytes with CRLF line ends. Котельная has a subscriber
    // and Школа has none.
    const QByteArray ini =
        EncodeAnsi(QStringLiteral("[Котельная]\r\ncbCOM=COM1\r\nSubscriber=ТСЖ\r\n"
                                  "\r\n[Школа]\r\ncbCOM=COM2\r\n"));
    QVERIFY(WriteFile(IniPath(home.programDir), ini));
    {
        // Opened and left alone, the configuration stays as it was.
        TStatementDlg dialog(home.programDir, QStringLiteral("Школа"));
        SetPeriod(dialog);
        // Школа has no Subscriber key, so the field starts out empty, and a statement made without
        // any edit leaves the file's bytes unchanged.
        QVERIFY(dialog.edSubscriber->text().isEmpty());
        OnModal([](QWidget* modal) { modal->close(); });
        QVERIFY(dialog.ShowPreview());
        QCOMPARE(home.Ini(), ini);
    }
    // Котельная's stored subscriber fills the field. After the name and contract are edited and a
    // statement is made, both are saved under that section, while the empty address is not written
    // as a key at all.
    TStatementDlg dialog(home.programDir, QStringLiteral("Котельная"));
    QCOMPARE(dialog.edSubscriber->text(), QStringLiteral("ТСЖ"));
    SetPeriod(dialog);
    dialog.edSubscriber->setText(QStringLiteral("ТСЖ \"Рассвет\""));
    dialog.edContract->setText(QStringLiteral("Т-17"));
    OnModal([](QWidget* modal) { modal->close(); });
    QVERIFY(dialog.ShowPreview());
    QCOMPARE(dialog.Statement().request.subscriber.name, QStringLiteral("ТСЖ \"Рассвет\""));
    const IniSnapshot snapshot = IniFile(IniPath(home.programDir)).Snapshot();
    const Subscriber kept = ReadSubscriber(snapshot, QStringLiteral("Котельная"));
    QCOMPARE(kept.name, QStringLiteral("ТСЖ \"Рассвет\""));
    QCOMPARE(kept.contract, QStringLiteral("Т-17"));
    QVERIFY(kept.address.isEmpty());
    QVERIFY(!home.Ini().contains("Address"));
}

void TestStatementDlg::openedFromMainWindow()
{
    Home home;
    QVERIFY(home.ok);
    QVERIFY(
        WriteFile(IniPath(home.programDir),
                  EncodeAnsi(QStringLiteral("[Котельная]\r\nSubscriber=ТСЖ\r\nContract=42\r\n"))));
    ExchangeLog log(home.programDir);
    TForm1 form(log, home.programDir);
    form.show();
    auto* button = form.findChild<QPushButton*>(QStringLiteral("btnStatement"));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Ведомость…"));
    // Selecting the first ini entry loads the Котельная section into the main window's fields.
    form.lbIni->setCurrentRow(0);
    form.lbIniClick();
    QCOMPARE(form.edSubscriber->text(), QStringLiteral("ТСЖ"));
    // What the window shows, saved or not, is what the statement names; a statement made
    // keeps it with the configuration, and the window shows what was kept.
    form.edSubscriberAddress->setText(QStringLiteral("ул. Мира, 5"));
    QString subscriber;
    QString address;
    bool previewed = false;
    // The outer step waits for the statement dialog itself and closes any other modal window that
    // turns up. Inside it, a nested OnModal closes the preview so that ShowPreview can return, and
    // closing the dialog then ends the main window's exec().
    OnModal(
        [&](QWidget* modal) {
            auto* dialog = qobject_cast<TStatementDlg*>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            subscriber = dialog->edSubscriber->text();
            address = dialog->edSubscriberAddress->text();
            SetPeriod(*dialog);
            dialog->edContract->setText(QStringLiteral("43"));
            OnModal([](QWidget* preview) { preview->close(); });
            previewed = dialog->ShowPreview();
            dialog->close();
        },
        true);
    // The click is queued because it opens a modal exec() that would block this call; QTRY_VERIFY
    // then runs the event loop so that both timers can fire.
    QTimer::singleShot(0, button, &QPushButton::click);
    QTRY_VERIFY(previewed);
    // Waits until no modal window is left, so the main window has finished with the dialog before
    // its fields are checked.
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(subscriber, QStringLiteral("ТСЖ"));
    QCOMPARE(address, QStringLiteral("ул. Мира, 5"));
    // The contract changed in the dialog shows up in the main window. The address, entered only in
    // the main window and never saved, is now stored in the ini together with that contract.
    QCOMPARE(form.edContract->text(), QStringLiteral("43"));
    const Subscriber kept =
        ReadSubscriber(IniFile(IniPath(home.programDir)).Snapshot(), QStringLiteral("Котельная"));
    QCOMPARE(kept.address, QStringLiteral("ул. Мира, 5"));
    QCOMPARE(kept.contract, QStringLiteral("43"));
}

QTEST_MAIN(TestStatementDlg)
#include "tst_statementdlg.moc"

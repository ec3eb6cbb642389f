/*
 * Builds the statement dialog, fills the subscriber fields, and lists the stored meters from the
 * history with the most recently read one preselected. ShowPreview runs Build, which checks the
 * inputs, saves any edited subscriber to the configuration's section, and fills m_statement
 * through BuildStatement from a freshly opened store. The print preview then paints m_statement
 * through PaintPreview, and its added PDF and Excel actions save that same statement. m_preview is
 * set only while the preview runs, so AskFile can place its file dialog over the preview.
 */
#include "TStatementDlg.h"

#include "IniFile.h"
#include "ProgramSettings.h"
#include "StatementPrint.h"
#include "StatementXlsx.h"
#include "StoreConfig.h"
#include "TextFormat.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Title of every warning box ShowError opens.
const QString Caption = QStringLiteral("Ведомость");

QString MeterText(const HistoryStore::Meter& meter)
{
    return meter.device + QStringLiteral(", зав. № ") + meter.serial;
}

} // namespace

TStatementDlg::TStatementDlg(const QString& programDir, const QString& configuration,
                             QWidget* parent)
    : TStatementDlg(programDir, configuration, std::nullopt, parent)
{}

TStatementDlg::TStatementDlg(const QString& programDir, const QString& configuration,
                             const std::optional<Subscriber>& subscriber, QWidget* parent)
    : QDialog(parent), m_programDir(programDir), m_configuration(configuration)
{
    setObjectName(QStringLiteral("StatementDlg"));
    setWindowTitle(QStringLiteral("Ведомость учета теплопотребления"));

    cbMeter = new QComboBox(this);
    cbMeter->setObjectName(QStringLiteral("cbMeter"));
    rbDaily = new QRadioButton(QStringLiteral("Посуточная"), this);
    rbDaily->setObjectName(QStringLiteral("rbDaily"));
    rbHourly = new QRadioButton(QStringLiteral("Почасовая"), this);
    rbHourly->setObjectName(QStringLiteral("rbHourly"));
    rbDaily->setChecked(true);
    // The previous calendar month: what the supplier asks for at the start of a month.
    const QDate thisMonth = QDate::currentDate().addDays(1 - QDate::currentDate().day());
    // Example: on the 15th, thisMonth is the 1st of the current month, so dtFrom is the 1st of the
    // previous month and dtTo, the day before thisMonth, is its last day.
    dtFrom = new QDateEdit(thisMonth.addMonths(-1), this);
    dtFrom->setObjectName(QStringLiteral("dtFrom"));
    dtTo = new QDateEdit(thisMonth.addDays(-1), this);
    dtTo->setObjectName(QStringLiteral("dtTo"));
    for (QDateEdit* edit : {dtFrom, dtTo}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    }
    edSubscriber = new QLineEdit(this);
    edSubscriber->setObjectName(QStringLiteral("edSubscriber"));
    edSubscriberAddress = new QLineEdit(this);
    edSubscriberAddress->setObjectName(QStringLiteral("edSubscriberAddress"));
    edContract = new QLineEdit(this);
    edContract->setObjectName(QStringLiteral("edContract"));

    auto* kind = new QHBoxLayout;
    kind->addWidget(rbDaily);
    kind->addWidget(rbHourly);
    kind->addStretch();
    auto* period = new QHBoxLayout;
    period->addWidget(dtFrom);
    period->addWidget(new QLabel(QStringLiteral("по"), this));
    period->addWidget(dtTo);
    period->addStretch();
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Прибор:"), cbMeter);
    form->addRow(QStringLiteral("Архив:"), kind);
    form->addRow(QStringLiteral("Период с"), period);
    form->addRow(QStringLiteral("Абонент:"), edSubscriber);
    form->addRow(QStringLiteral("Адрес:"), edSubscriberAddress);
    form->addRow(QStringLiteral("Договор:"), edContract);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* preview =
        buttons->addButton(QStringLiteral("Просмотр…"), QDialogButtonBox::AcceptRole);
    preview->setObjectName(QStringLiteral("btnPreview"));
    buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    connect(preview, &QPushButton::clicked, this, &TStatementDlg::ShowPreview);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Width fixed at 520; height as the layout asks.
    resize(520, sizeHint().height());

    const IniSnapshot ini = IniFile(IniPath(m_programDir)).Snapshot();
    // A subscriber passed in wins; without one, an empty configuration name shows empty fields,
    // else the configuration's saved subscriber.
    const Subscriber shown = subscriber                  ? *subscriber
                             : m_configuration.isEmpty() ? Subscriber()
                                                         : ReadSubscriber(ini, m_configuration);
    edSubscriber->setText(shown.name);
    edSubscriberAddress->setText(shown.address);
    edContract->setText(shown.contract);

    HistoryStore store(StoreConfigFrom(ini, m_programDir));
    // An unopened store leaves the meter list empty; the kept failure is what Build reports before
    // anything else.
    if (!store.Open()) {
        m_storeFailure = store.Failure();
        return;
    }
    const QList<HistoryStore::MeterSummary> meters = store.Meters();
    // Listing can fail after a successful open, so the failure is taken again here.
    m_storeFailure = store.Failure();
    // The meter read last comes first to hand.
    int latest = -1;
    QDateTime latestTime;
    for (const HistoryStore::MeterSummary& summary : meters) {
        // Meters with no stored kinds are neither listed nor kept, so the box's index and
        // m_meters' index always name the same meter.
        if (summary.kinds.isEmpty())
            continue;
        // The index is taken before the append, so it equals the new entry's position; the strict
        // ">" keeps the first of equal times, and meters without a read-out are listed but never
        // preselected.
        if (summary.lastReadout &&
            (!latestTime.isValid() || summary.lastReadout->started > latestTime)) {
            latestTime = summary.lastReadout->started;
            latest = int(m_meters.size());
        }
        m_meters.append(summary.meter);
        cbMeter->addItem(MeterText(summary.meter));
    }
    // With no read-out anywhere the box keeps its default current item.
    if (latest >= 0)
        cbMeter->setCurrentIndex(latest);
}

Subscriber TStatementDlg::ShownSubscriber() const
{
    return {edSubscriber->text().trimmed(), edSubscriberAddress->text().trimmed(),
            edContract->text().trimmed()};
}

void TStatementDlg::SelectMeter(const QString& device, const QString& serial)
{
    // No break: with two matches the last one stays selected; no match leaves the selection as it
    // was.
    for (qsizetype i = 0; i < m_meters.size(); ++i)
        if (m_meters.at(i).device == device && m_meters.at(i).serial == serial)
            cbMeter->setCurrentIndex(int(i));
}

int TStatementDlg::MeterCount() const
{
    return int(m_meters.size());
}

void TStatementDlg::ShowError(const QString& text)
{
    QMessageBox::warning(this, Caption, text);
}

void TStatementDlg::SaveSubscriber()
{
    // Without a configuration there is no section to keep the subscriber in.
    if (m_configuration.isEmpty())
        return;
    IniFile ini(IniPath(m_programDir));
    // Only changed values are written, so an unedited subscriber leaves the file untouched; a
    // failed write is reported, but Build still goes on.
    const IniValues changed = SubscriberChanges(ini.Snapshot(), m_configuration, ShownSubscriber());
    if (!changed.isEmpty() && !ini.WriteStrings(m_configuration, changed))
        ShowError(QStringLiteral("Не удалось записать файл настроек\n") +
                  QDir::toNativeSeparators(ini.Path()));
}

bool TStatementDlg::Build()
{
    if (!m_storeFailure.isEmpty()) {
        ShowError(m_storeFailure);
        return false;
    }
    const int index = cbMeter->currentIndex();
    // An empty box gives index -1, which lands here.
    if (index < 0 || index >= m_meters.size()) {
        ShowError(QStringLiteral("В истории нет приборов: прочитайте прибор или загрузите "
                                 "его файлы (orvekdata import)"));
        return false;
    }
    // Equal dates pass: a one-day period.
    if (dtFrom->date() > dtTo->date()) {
        ShowError(QStringLiteral("Конец периода раньше его начала"));
        return false;
    }
    // Saved before the snapshot below, so the settings are read from the file as it stands after
    // the write.
    SaveSubscriber();
    const IniSnapshot ini = IniFile(IniPath(m_programDir)).Snapshot();
    StatementRequest request;
    const HistoryStore::Meter& meter = m_meters.at(index);
    request.meter = meter.id;
    request.device = meter.device;
    request.serial = meter.serial;
    request.hourly = rbHourly->isChecked();
    request.from = dtFrom->date();
    request.to = dtTo->date();
    request.subscriber = ShownSubscriber();
    request.settings = ReadStatementSettings(ini);
    request.printed = QDate::currentDate();

    // A store of its own per build, opened with the settings just read.
    HistoryStore store(StoreConfigFrom(ini, m_programDir));
    if (!store.Open()) {
        ShowError(store.Failure());
        return false;
    }
    QString error;
    // Any nonzero result is a failure described in error.
    if (BuildStatement(store, request, m_statement, error) != 0) {
        ShowError(error);
        return false;
    }
    return true;
}

void TStatementDlg::PaintPreview(QPrinter* printer)
{
    // Called by the preview whenever it needs its pages; paints whatever m_statement holds.
    PaintStatement(m_statement, *printer);
}

bool TStatementDlg::ShowPreview()
{
    if (!Build())
        return false;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(StatementPageLayout(m_statement));
    printer.setDocName(m_statement.title);
    QPrintPreviewDialog preview(&printer, this);
    preview.setWindowTitle(m_statement.title + QStringLiteral(" ") + m_statement.period);
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, &TStatementDlg::PaintPreview);
    // A preview without a tool bar still opens, only without the save actions.
    if (auto* bar = preview.findChild<QToolBar*>()) {
        bar->addSeparator();
        QAction* pdf = bar->addAction(QStringLiteral("PDF…"));
        pdf->setObjectName(QStringLiteral("actSavePdf"));
        pdf->setToolTip(QStringLiteral("Сохранить в PDF"));
        // The actions live inside the preview, which is destroyed when this method returns, so
        // these lambdas cannot outlive the dialog.
        connect(pdf, &QAction::triggered, this, [this] {
            const QString path = AskFile(QStringLiteral("Сохранить в PDF"),
                                         QStringLiteral("PDF (*.pdf)"), QStringLiteral("pdf"));
            if (!path.isEmpty())
                SavePdf(path);
        });
        QAction* xlsx = bar->addAction(QStringLiteral("Excel…"));
        xlsx->setObjectName(QStringLiteral("actSaveXlsx"));
        xlsx->setToolTip(QStringLiteral("Сохранить книгу Excel"));
        connect(xlsx, &QAction::triggered, this, [this] {
            const QString path =
                AskFile(QStringLiteral("Сохранить книгу Excel"),
                        QStringLiteral("Книга Excel (*.xlsx)"), QStringLiteral("xlsx"));
            if (!path.isEmpty())
                SaveXlsx(path);
        });
    }
    // Non-null only for the preview's run, for AskFile's parent and for Preview().
    m_preview = &preview;
    preview.exec();
    m_preview = nullptr;
    // True once the preview has closed, whatever was done in it.
    return true;
}

QString TStatementDlg::AskFile(const QString& title, const QString& filter, const QString& suffix)
{
    // "ОРВЕК-307 30700001 2026-11-01_2026-11-30.pdf": the files sort by meter and period.
    const QString name = m_statement.request.device + u' ' + m_statement.request.serial + u' ' +
                         FormatIsoDate(m_statement.request.from) + u'_' +
                         FormatIsoDate(m_statement.request.to) + u'.' + suffix;
    // The proposed file lies in the program folder; with the preview open the dialog sits over it,
    // not behind it.
    QFileDialog dialog(m_preview ? static_cast<QWidget*>(m_preview) : this, title,
                       QDir(m_programDir).filePath(name), filter);
    dialog.setObjectName(QStringLiteral("StatementFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets the suffix.
    dialog.setDefaultSuffix(suffix);
    // Empty text for a cancelled dialog, which the actions take as nothing to save.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

bool TStatementDlg::SavePdf(const QString& path)
{
    QString error;
    // Writes the statement the last Build made; the writer's error text goes to a box.
    if (!WriteStatementPdf(m_statement, path, error)) {
        ShowError(error);
        return false;
    }
    return true;
}

bool TStatementDlg::SaveXlsx(const QString& path)
{
    QString error;
    // As SavePdf, for the workbook writer.
    if (!WriteStatementXlsx(m_statement, path, error)) {
        ShowError(error);
        return false;
    }
    return true;
}

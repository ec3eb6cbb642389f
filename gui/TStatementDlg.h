#pragma once

#include "HeatStatement.h"

#include <QDialog>
#include <QString>

#include <optional>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPrintPreviewDialog;
class QPrinter;
class QRadioButton;

// "Ведомость…": the heat statement of a stored meter for a period — the meter, daily or
// hourly, the period (the previous calendar month to begin with) and the subscriber —
// shown in the print preview, from which it is printed or saved as PDF or workbook.
class TStatementDlg : public QDialog
{
    Q_OBJECT

public:
    // The program folder's history and settings; configuration names the saved
    // configuration whose subscriber is shown and kept (empty: none).
    TStatementDlg(const QString& programDir, const QString& configuration,
                  QWidget* parent = nullptr);
    // With the subscriber the main window shows, which the configuration may not hold yet.
    TStatementDlg(const QString& programDir, const QString& configuration,
                  const std::optional<Subscriber>& subscriber, QWidget* parent = nullptr);

    // Picks the stored meter of that device and serial number, when the history has it.
    void SelectMeter(const QString& device, const QString& serial);
    // The meters the history holds, as the box lists them; the failure when it cannot be
    // opened.
    int MeterCount() const;
    const QString& StoreFailure() const { return m_storeFailure; }

    // Builds the statement and opens the preview; false (told in a message box) when the
    // history holds no record of the period or fails.
    bool ShowPreview();
    // The preview open at the moment, for the tests; null when none.
    QPrintPreviewDialog* Preview() const { return m_preview; }
    const HeatStatement& Statement() const { return m_statement; }

    // The preview's own buttons beside its print button.
    bool SavePdf(const QString& path);
    bool SaveXlsx(const QString& path);

    QComboBox* cbMeter = nullptr;
    QRadioButton* rbDaily = nullptr;
    QRadioButton* rbHourly = nullptr;
    QDateEdit* dtFrom = nullptr;
    QDateEdit* dtTo = nullptr;
    QLineEdit* edSubscriber = nullptr;
    QLineEdit* edSubscriberAddress = nullptr;
    QLineEdit* edContract = nullptr;

private:
    Subscriber ShownSubscriber() const;
    bool Build();
    void SaveSubscriber();
    void PaintPreview(QPrinter* printer);
    QString AskFile(const QString& title, const QString& filter, const QString& suffix);
    void ShowError(const QString& text);

    QString m_programDir;
    QString m_configuration;
    QString m_storeFailure;
    QList<HistoryStore::Meter> m_meters;
    HeatStatement m_statement;
    QPrintPreviewDialog* m_preview = nullptr;
};

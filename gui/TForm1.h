#pragma once

#include "DatFile.h"
#include "HeatStatement.h"
#include "PlainTextMemo.h"
#include "ProgramSettings.h"
#include "ReadoutPlan.h"
#include "ReadoutSession.h"
#include "ReadoutSteps.h"
#include "SessionThread.h"
#include "ui_TForm1.h"

#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ExchangeLog;
class QMenu;
class TDataForm;
class TKeyDlg;

// The main window: the settings of a read-out, the saved configurations, the Read
// button and the log memo. Its controls are the members of the form (cbCOM, btnDoDevice,
// memLog, …), each with an object name equal to its member name.
//
// A read-out (or a scan, or the register request) runs as a session on a thread of its
// own; the window hears of it through queued signals and stays free meanwhile. Changes
// of the family and the boxes reach the devices still to come.
class TForm1 : public QWidget, public Ui::TForm1
{
    Q_OBJECT

public:
    // programDir as ProgramDir gives it (trailing separator): OrvekData.ini, Data and
    // Protocols live there. [General] is read here, so time-outs in the file apply at once.
    TForm1(ExchangeLog& log, QString programDir, QWidget* parent = nullptr);
    ~TForm1() override;

    static QString WindowTitleText();

    // The message dialog made at start-up. Without one the window makes its own at the
    // first message.
    void SetKeyDlg(TKeyDlg* dialog) { m_keyDlg = dialog; }
    // A line the log shows once after its start line: where the program keeps its files
    // when that is not beside the program.
    void SetFolderNote(QString note) { m_folderNote = std::move(note); }
    TKeyDlg& KeyDlg();
    // The data window made at start-up; without one the window makes its own at the
    // first view.
    void SetDataForm(TDataForm* form) { m_dataForm = form; }
    TDataForm& DataForm();

    // OpenDialog1: shown with the filter set just before; returns the chosen path or an
    // empty text when cancelled. Tests put their own choice in its place.
    using OpenDialog = std::function<QString(const QString& filter)>;
    void SetOpenDialog(OpenDialog dialog) { m_openDialog = std::move(dialog); }
    static QString OpenDialogFilter() { return QStringLiteral("Файлы данных|*.dat"); }

    // Handlers, named as the window's events call them.
    void FormCreate();
    void FormActivate();
    void FormCanResize();
    void FormDestroy();
    void btnSaveClick();
    void lbIniClick();
    void btnDelClick();
    void cbTCPClick();
    void cbDeviceChange();
    void cbEchoClick();
    void cbShowLogClick();
    void cbCOMDropDown();
    void btnDoDeviceClick();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void btnViewClick();
    void btnStatementClick();
    void btnLClick();
    // "Найти приборы…" of the address field's menu: asks which addresses to try, then
    // scans them.
    void FindMetersClick();

    // The bus scan over the window's line: every meter found is a line of the log;
    // the Read button aborts it. A whole scan that found meters puts their addresses in
    // the address field, and their family in the family box when they share one.
    void FindMeters(const QString& addressText);
    // The address field's own menu with "Найти приборы…" added; the caller owns it.
    QMenu* AddressMenu();
    // The TCP box's menu: "Modbus TCP", for a gateway that takes MBAP frames (the
    // address's caption then says so); the caller owns it.
    QMenu* TcpMenu();
    // The configuration list's menu: "Читать выбранные"; the caller owns it.
    QMenu* ConfigurationMenu();
    // The configurations selected in the list, read as the batch reads them: lines side
    // by side, one line's configurations one after another, each of the log's lines
    // after "[name] ", the summary at the end. The Read button aborts them.
    void ReadSelected();
    // The program that runs the batch: this one, unless a test names it.
    void SetProgramPath(QString path) { m_programPath = std::move(path); }

    // The view steps for a chosen file: false, after telling the user, when the copy is
    // damaged or cannot be read; the data window then stays as it was.
    bool ViewDatFile(const QString& path);

    // Saved configurations: one section of the settings file each.
    void IniRead(const QString& section);
    // False, after telling the user, when the file could not be written.
    bool IniWrite(const QString& section);
    // The subscriber fields under the configuration's name, for the statement.
    Subscriber ShownSubscriber() const;
    void SubscriberToControls(const Subscriber& subscriber);

    // The hex step of SpeedButton1Click, after the text has been asked for.
    void ShowHexAsSingle(const QString& answer);
    // "$" + answer read as a signed 32-bit hex number and its bits as an IEEE single.
    // False for any text that is not 1 to 8 hex digits.
    static bool HexToSingle(const QString& answer, float& value);

    // What a read-out sees of the controls; kept in step with them as they change.
    const ReadoutSettings& Settings() const { return m_settings; }
    // The line of a read-out started now.
    LineConfig CurrentLine() const { return LineConfigFrom(m_settings, m_general); }
    bool ReadoutRunning() const { return m_readState != ReadState::Idle; }
    QString SettingsFilePath() const { return m_iniPath; }

    void ShowError(const QString& text);
    // The failures the last read-out went past with "Не останавливаться на ошибках"
    // ticked, each as "адрес 9: Нет ответа"; listed in one box when it ends.
    const QStringList& PassedFailures() const { return m_passedFailures; }

signals:
    // A session has ended (the Read button reads "Читать" again).
    void sessionFinished();

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void ConnectHandlers();
    // The Read button's run: "Прервать" while work goes on on the session's thread, then
    // done on the window's thread, "Читать" again, and a close asked for meanwhile
    // carried out.
    void StartSession(std::function<void()> work, std::function<void()> done);
    void SessionEnded();
    // The Read button idle again after a session or a batch; a close asked for meanwhile
    // carried out.
    void RunEnded();
    void TakeBatchOutput(bool errors);
    // A session over the window's line and plan, with the window's events.
    std::unique_ptr<ReadoutSession> MakeSession(const LineConfig& line);
    void ControlsToSettings();
    void SettingsToControls(const ReadoutSettings& settings);
    void FillConfigurationList();
    void FillPortList();
    // The general error report of the program: a plain box with the text, for failures
    // that the message dialog does not cover (a conversion, an input/output error).
    void ShowApplicationError(const QString& text);
    QString ChooseDatFile();
    // An error of the session: a box that holds it, or with the tick a line of the list.
    void SessionError(const QString& text, const QString& context, bool io);
    void ShowPassedFailures();
    // False, after telling the user, for a copy that cannot be used.
    bool ReportDatStatus(const DatContent& content);

    ExchangeLog& m_log;
    QString m_programDir;
    QString m_iniPath;
    PlainTextMemo m_memo;

    ReadoutSettings m_settings;
    GeneralSettings m_general;
    PlanSource m_plan;
    FamilyCatalogue m_families;
    SessionThread m_sessions;
    std::unique_ptr<ReadoutSession> m_session;
    std::function<void()> m_sessionDone;

    TKeyDlg* m_keyDlg = nullptr;
    TDataForm* m_dataForm = nullptr;
    std::unique_ptr<TDataForm> m_ownDataForm;
    OpenDialog m_openDialog;
    std::unique_ptr<TKeyDlg> m_ownKeyDlg;

    QString m_folderNote;
    QStringList m_passedFailures;
    QString m_programPath;
    bool m_modbusTcp = false;
    QPointer<QProcess> m_batch;
    QByteArray m_batchOut;
    QByteArray m_batchErr;
    QPointer<QMessageBox> m_failuresBox;
    bool m_activated = false;
    bool m_centred = false;
    // The window took the placement saved in [General] instead of the centre.
    bool m_placed = false;
    // saveGeometry() as the window was first shown, to tell whether the user changed it.
    QByteArray m_openedPlacement;
    // The Read button: idle ("Читать"), running ("Прервать"), aborting ("Ожидание").
    enum class ReadState { Idle, Running, Aborting };
    ReadState m_readState = ReadState::Idle;
    bool m_closePending = false;
    bool m_destroyed = false;
    bool m_loading = false;
};

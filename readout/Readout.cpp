/*
 * Drives one read-out over a line. DoDevice takes the plan, starts a fresh report and history
 * read-out, then ReadDevices parses the addresses, checks the line and the family, opens the
 * channel, dials a modem if planned, and reads each address in turn. ReadOneDevice identifies the
 * meter and reads its clock, serial number, archive layout and names. It then writes a
 * configuration file and each selected archive and log through a RecordLoop, feeding every written
 * record to both the report and HistoryRecorder. Conclude turns each loop end into an Outcome
 * (GoOn, NextDevice, End) that the callers pass up. m_device points into m_report.devices only
 * while one device is read.
 */
#include "Readout.h"

#include "AddressList.h"
#include "BusScan.h"
#include "CancelToken.h"
#include "ColumnTypes.h"
#include "ExchangeLog.h"
#include "ExportFiles.h"
#include "HistoryRecorder.h"
#include "Line.h"
#include "ModbusMaster.h"
#include "Modem.h"
#include "ReadoutSteps.h"
#include "SessionEvents.h"
#include "TextFormat.h"

#include <QLocale>

namespace {

// Static description of one archive. title serves as both the file title and the report title,
// suffix names the file and logLine goes to the log. period is passed to SetReadStartDate (None
// for the integral and emergency archives), and reportPeriod is what the report shows.
struct ArchiveInfo
{
    ArchiveKind kind;
    const char16_t* title;
    const char16_t* suffix;
    const char16_t* logLine;
    PeriodCode period;
    SourceReport::Period reportPeriod;
};

// The emergency title's doubled letter is one of the kept quirks (docs/QUIRKS.md).
constexpr ArchiveInfo Archives[] = {
    {ArchiveKind::Hourly, u"Почасовой архив", u"H0", u"Чтение почасового архива", Period::Hourly,
     SourceReport::Period::Hour},
    {ArchiveKind::Daily, u"Посуточный архив", u"A0", u"Чтение посуточного архива", Period::Daily,
     SourceReport::Period::Day},
    {ArchiveKind::IntegralDaily, u"Посуточный интегральный архив", u"IA0",
     u"Чтение интегрального посуточного архива", Period::None, SourceReport::Period::Day},
    {ArchiveKind::Monthly, u"Помесячный архив", u"O0", u"Чтение помесячного архива",
     Period::Monthly, SourceReport::Period::Month},
    {ArchiveKind::IntegralMonthly, u"Помесячный интегральный архив", u"I0",
     u"Чтение интегрального помесячного архива", Period::None, SourceReport::Period::Month},
    {ArchiveKind::EmergencyDaily, u"Аварийный посуточнный архив", u"EA0",
     u"Чтение аварийного посуточного архива", Period::None, SourceReport::Period::Day},
};

// Returns nullptr for a kind that is not listed, which ExportArchive turns into going on with the
// next device.
const ArchiveInfo* FindArchive(ArchiveKind kind)
{
    for (const ArchiveInfo& info : Archives) {
        if (info.kind == kind)
            return &info;
    }
    return nullptr;
}

QString Text(const char16_t* text)
{
    return QString::fromUtf16(text);
}

// One text serves both the log line and the failure column of aborted devices.
const QString Aborted = QStringLiteral("Операция прервана");

} // namespace

Readout::Readout(const Parts& parts, const LineConfig& line, const PlanSource& plan, Clock clock)
    : m_log(parts.log), m_line(parts.line), m_master(parts.master), m_modem(parts.modem),
      m_context(parts.context), m_drivers(parts.drivers), m_files(parts.files),
      m_events(parts.events), m_cancel(parts.cancel), m_history(parts.history), m_lineConfig(line),
      m_planSource(plan), m_clock(std::move(clock))
{
    // Every store failure is thus logged, kept in the report and shown as an I/O error.
    m_history.SetTell([this](const QString& text) { StoreFailed(text); });
}

DeviceDriver& Readout::Driver() const
{
    // Follows m_plan.family, which IdentifyFamily overwrites for a detected meter, so driver calls
    // for such a meter only go to the right driver after identification.
    return m_drivers.For(DeviceFamily(m_plan.family));
}

QDateTime Readout::StartDate() const
{
    return CalendarDateTime(m_plan.startDate, QTime(0, 0));
}

QString Readout::ClockText(const QDateTime& clock)
{
    const QLocale locale;
    QString text = locale.toString(clock.date(), QLocale::ShortFormat);
    // Example: a clock of exactly 00:00 shows only the date, and any other time adds the time
    // after a space.
    if (clock.time() != QTime(0, 0)) {
        // A meter's clock has no zone, so the zone letters of the long format go.
        QString format = locale.timeFormat(QLocale::LongFormat);
        format.remove(u't');
        text += u' ' + clock.time().toString(format.trimmed());
    }
    return text;
}

QString Readout::TypeWord(ParameterKind kind)
{
    switch (kind) {
    case Kind::Electricity:
        return QStringLiteral("Электроэнергия");
    case Kind::Flags:
        return QStringLiteral("Флаги");
    case Kind::Time:
        return QStringLiteral("Время");
    case Kind::Mass:
        return QStringLiteral("Масса");
    case Kind::Pressure:
        return QStringLiteral("Давление");
    case Kind::Heat:
        return QStringLiteral("Тепловая энергия");
    case Kind::Temperature:
        return QStringLiteral("Температура");
    case Kind::Volume:
        return QStringLiteral("Объем");
    // Kinds not listed give empty text, so the configuration row then has an empty type column.
    default:
        return QString();
    }
}

QString Readout::ErrorContext() const
{
    QStringList context;
    if (m_device)
        context.append(QStringLiteral("адрес ") + QString::number(m_device->address));
    if (const QString line = m_line.FailureContext(); !line.isEmpty())
        context.append(line);
    // Empty when there is neither a current device nor a line context, for example before the
    // first device.
    return context.join(QStringLiteral("; "));
}

void Readout::ShowAndLog(const QString& text)
{
    m_events.ShowErrorAt(text, ErrorContext());
    m_log.AddLogLine(text);
    NoteFailure(text);
}

void Readout::NoteFailure(const QString& text)
{
    // The read-out's failure is always the latest text, while a device keeps its first. A device
    // already marked Failed or Aborted is left unchanged.
    m_readoutFailure = text;
    if (!m_device)
        return;
    if (m_device->result != DeviceReport::Result::Read)
        return; // the first failure tells what went wrong
    m_device->result = DeviceReport::Result::Failed;
    m_device->failure = text;
}

void Readout::NoteAborted()
{
    m_log.AddLogLine(Aborted);
    if (m_device) {
        // Aborted replaces a Failed result, but an earlier failure text is kept, and the abort
        // text only fills an empty one.
        m_device->result = DeviceReport::Result::Aborted;
        if (m_device->failure.isEmpty())
            m_device->failure = Aborted;
    }
}

void Readout::NoteClock(const QDateTime& meterClock)
{
    const QDateTime now = m_clock();
    // m_device must be set here.
    m_device->clockRead = true;
    m_device->meterClock = meterClock;
    m_device->computerClock = now;
    // Both as wall-clock fields: a meter's clock has no zone.
    const QDateTime meterFields(meterClock.date(), meterClock.time(), Qt::UTC);
    const QDateTime computerFields(now.date(), now.time(), Qt::UTC);
    // Example: meter 12:00:30 and computer 12:00:00 give driftSeconds 30, so a positive value
    // means the meter is ahead.
    m_device->driftSeconds = computerFields.secsTo(meterFields);
}

SourceReport& Readout::BeginSource(const QString& title, SourceReport::Period period)
{
    SourceReport source;
    source.title = title;
    source.period = period;
    m_device->sources.append(source);
    // The reference points into m_device->sources and stays valid only until that list is appended
    // to again. That holds within one ExportLog or ExportArchive, each of which begins one source.
    return m_device->sources.last();
}

void Readout::Report(ResultCode code)
{
    ShowAndLog(ResultCodeText(code));
}

void Readout::IoFailure(int systemCode)
{
    // The file named, with the system's own words: "I/O error 28" alone told the user
    // nothing of which file or why.
    const QString text = ExportFiles::IoErrorText(systemCode, m_files.FailedFile());
    // Unlike ShowAndLog, this shows the text through ShowIoError, without the error context.
    m_log.AddLogLine(text);
    NoteFailure(text);
    m_events.ShowIoError(text);
}

bool Readout::CloseFile()
{
    const int error = m_files.CloseExportFile();
    if (error != 0)
        IoFailure(error);
    return error == 0;
}

void Readout::EndReadout()
{
    // This is where a log ended by an abort has its file closed, since Conclude returns End for it
    // without closing.
    if (m_files.IsExportFileOpen())
        m_files.CloseExportFile(); // the read-out ends anyway; its error changes nothing
    m_line.CloseChannel();
}

RecordLoop Readout::Loop()
{
    // A new RecordLoop for each run, built from the abort flag, the driver's ReadMovesDevice and
    // the configured global try count.
    return RecordLoop(
        m_log, m_context.AbortRequested,
        [this](bool first) { return Driver().ReadMovesDevice(first); }, m_lineConfig.globalTry);
}

void Readout::DoDevice()
{
    // Every run starts from the latest plan and a new report. m_history.EndReadout follows
    // ReadDevices on every path, so the store is closed on the thread that opened it.
    m_plan = m_planSource.Snapshot();
    m_report = ReadoutReport();
    m_report.configuration = m_plan.configuration;
    m_report.started = m_clock();
    m_report.line = m_lineConfig.reportText;
    m_device = nullptr;
    m_readoutFailure.clear();
    m_history.BeginReadout();
    ReadDevices();
    m_history.EndReadout();
    m_device = nullptr;
}

void Readout::ReadDevices()
{
    const QString addressText = m_plan.addressText;
    const AddressParseResult parsed = ParseAddressList(addressText);
    if (!parsed.Ok()) {
        m_events.ShowError(parsed.error);
        EndReadout();
        return;
    }
    // Every device asked gets its row, also those the read-out never reached.
    for (const quint8 address : parsed.addresses) {
        DeviceReport device;
        device.address = address;
        m_report.devices.append(device);
    }
    // Marks the devices from index from onward as Aborted if an abort was requested, else as
    // Failed with the read-out's last failure text, after closing the file and the channel.
    // Example: with three addresses where the second ends the read-out, next is 2, so only the
    // third is marked.
    const auto endUnreached = [this](qsizetype from) {
        EndReadout();
        for (qsizetype i = from; i < m_report.devices.size(); ++i) {
            DeviceReport& device = m_report.devices[i];
            device.result = m_context.AbortRequested ? DeviceReport::Result::Aborted
                                                     : DeviceReport::Result::Failed;
            device.failure = m_context.AbortRequested ? Aborted : m_readoutFailure;
        }
    };
    m_log.AddLogLine(QString(39, u'='));
    m_log.AddLogLine(QStringLiteral("Адреса приборов: \"") + addressText + u'"');
    m_log.AddLogLine(m_lineConfig.logText);

    // A bad port or speed, or a family no driver serves, is refused before anything is
    // opened.
    if (!LineConfigUsable(m_lineConfig)) {
        Report(Rc::InvalidParameter);
        endUnreached(0);
        return;
    }
    // The same check repeats per device in ReadOneDevice, because the plan is taken again there.
    if (m_plan.family != FamilyAuto && !m_drivers.Find(m_plan.family)) {
        ShowAndLog(ResultCodeText(Rc::UnknownDevice) + QStringLiteral(": ") +
                   QString::number(m_plan.family));
        endUnreached(0);
        return;
    }
    m_line.Configure(m_lineConfig);
    m_master.Configure(m_lineConfig);
    m_modem.Configure(m_lineConfig.localTimeOut, m_lineConfig.showLog);

    // An abort while opening is told apart from other failures, so the devices are marked Aborted
    // rather than reported as an error.
    const ResultCode opened = m_line.OpenChannel();
    if (opened == Rc::Aborted) {
        NoteAborted();
        endUnreached(0);
        return;
    }
    if (opened != Rc::Ok) {
        Report(opened);
        endUnreached(0);
        return;
    }
    if (m_plan.modem && !Dial(m_plan.dialString)) {
        endUnreached(0);
        return;
    }
    qsizetype next = 0;
    while (next < m_report.devices.size()) {
        m_device = &m_report.devices[next++];
        const Outcome outcome = ReadOneDevice(quint8(m_device->address));
        // Files written for the device are taken on every outcome, End included, and EndMeter
        // stores the history row before DeviceDone reports it.
        m_device->files = m_files.TakeWritten();
        m_history.EndMeter(m_report, *m_device);
        m_events.DeviceDone(*m_device);
        m_device = nullptr;
        if (outcome == Outcome::End)
            break;
    }
    endUnreached(next);
}

bool Readout::Dial(const QString& dialString)
{
    // The results of the commands tell nothing the answers do not, except that the line
    // itself failed, or the abort ended the wait.
    const auto lineFailed = [this](ResultCode r) {
        if (r == Rc::Aborted) {
            NoteAborted();
            return true;
        }
        if (r == Rc::Ok || r == Rc::NoReply)
            return false;
        Report(r);
        return true;
    };
    m_log.AddLogLine(QStringLiteral(">> AT"));
    ResultCode r = m_modem.ModemCommand(QStringLiteral("AT\r\n"));
    if (lineFailed(r))
        return false;
    if (!m_modem.ModemReply.isEmpty())
        m_log.AddLogLine(QStringLiteral("<< ") + TrimLineBreaks(m_modem.ModemReply));
    // A reply without OK ends the dial with its own text, shown with the error context.
    if (!m_modem.ModemReply.contains(QStringLiteral("OK"))) {
        const QString text = QStringLiteral("Нет ответа от модема");
        m_log.AddLogLine(text);
        m_events.ShowErrorAt(text, ErrorContext());
        NoteFailure(text);
        return false;
    }
    m_log.AddLogLine(QStringLiteral(">> ") + dialString);
    r = m_modem.ModemCommand(dialString + QStringLiteral("\r\n"));
    // An aborted command is left to the loop below, whose first check of AbortRequested notes the
    // abort.
    if (r != Rc::Aborted && lineFailed(r))
        return false;
    // No overall limit: the user ends a dial that never connects with the Abort button.
    for (;;) {
        if (m_context.AbortRequested) {
            NoteAborted();
            return false;
        }
        // A wait that brings no reply adds a mark to the last log line, so the log shows each
        // empty wait.
        if (!m_modem.ModemReply.isEmpty())
            m_log.AddLogLine(QStringLiteral("<< ") + TrimLineBreaks(m_modem.ModemReply));
        else
            m_log.AppendToLastMemoLine(QStringLiteral(" *"));
        if (m_modem.ModemReply.contains(QStringLiteral("CONNECT")))
            return true;
        r = m_modem.ReceiveModemReply();
        // A line gone during the dial would answer every wait at once, forever.
        if (r != Rc::Aborted && lineFailed(r))
            return false;
    }
}

Readout::Outcome Readout::IdentifyFamily(quint8 address)
{
    // A mixed bus: the scan's identification tells the family, whose driver then reads
    // the meter as a read-out of that family alone would.
    m_log.AddLogLine(QStringLiteral("Определение семейства прибора"));
    FoundMeter found;
    const bool answered = IdentifyAddress(m_drivers, m_context, address, m_clock, found);
    if (m_context.AbortRequested) {
        NoteAborted();
        return Outcome::End;
    }
    if (!answered) {
        Report(Rc::NoReply);
        return Outcome::NextDevice;
    }
    // A negative family means the address answered but no family was found, and found.device then
    // carries the text shown.
    if (found.family < 0) {
        ShowAndLog(found.device);
        return Outcome::NextDevice;
    }
    // Overwriting m_plan.family switches Driver() for this device only, since ReadOneDevice takes
    // a new snapshot for each device.
    m_plan.family = found.family;
    m_log.AddLogLine(QStringLiteral("Семейство: ") +
                     QString::fromUtf16(FindFamily(found.family)->name));
    return Outcome::GoOn;
}

Readout::Outcome Readout::ReadOneDevice(quint8 address)
{
    // The plan as it stands now serves this device to its end.
    m_plan = m_planSource.Snapshot();
    // An unknown family returns End, so endUnreached marks every remaining device with this
    // failure.
    if (m_plan.family != FamilyAuto && !m_drivers.Find(m_plan.family)) {
        ShowAndLog(ResultCodeText(Rc::UnknownDevice) + QStringLiteral(": ") +
                   QString::number(m_plan.family));
        return Outcome::End;
    }
    m_log.AddLogLine(QStringLiteral("******* прибор по адресу ") + QString::number(address));
    m_context.DeviceAddress = address;
    // An abort that ended a wait of this device ends the read-out here and now.
    const auto aborted = [this](ResultCode r) {
        if (r != Rc::Aborted)
            return false;
        NoteAborted();
        return true;
    };
    if (m_plan.family == FamilyAuto) {
        const Outcome identified = IdentifyFamily(address);
        if (identified != Outcome::GoOn)
            return identified;
    }

    m_log.AddLogLine(QStringLiteral("Определение типа прибора"));
    ResultCode r = Driver().IdentifyDevice(DeviceName);
    if (aborted(r))
        return Outcome::End;
    // A failed identification is reported but does not stop the device, which is still read under
    // whatever DeviceName holds.
    if (r != Rc::Ok) {
        QString text = ResultCodeText(r);
        if (r == Rc::UnknownDevice)
            text += QStringLiteral(": ") + DeviceName;
        ShowAndLog(text);
    }
    m_log.AddLogLine(DeviceName);
    m_device->deviceName = DeviceName;

    m_log.AddLogLine(QStringLiteral("Чтение даты и времени"));
    r = Driver().ReadDeviceClock(DeviceClock);
    if (aborted(r))
        return Outcome::End;
    if (r != Rc::Ok) {
        Report(r);
        return Outcome::NextDevice;
    }
    NoteClock(DeviceClock);
    m_log.AddLogLine(QStringLiteral("Дата - Время = ") + ClockText(DeviceClock));

    m_log.AddLogLine(QStringLiteral("Чтение заводского номера"));
    r = Driver().ReadSerialNumber(SerialNumber);
    if (aborted(r))
        return Outcome::End;
    if (r != Rc::Ok) {
        Report(r);
        return Outcome::NextDevice;
    }
    m_log.AddLogLine(QStringLiteral("Зав. № = ") + SerialNumber);
    m_device->serialNumber = SerialNumber;

    m_log.AddLogLine(QStringLiteral("Чтение конфигурации архивов"));
    // Cleared first, so slots the driver leaves unset count as None in the configuration file and
    // in the column types.
    Layout.fill(Kind::None);
    r = Driver().ReadArchiveLayout(Layout);
    if (aborted(r))
        return Outcome::End;
    if (r != Rc::Ok) {
        Report(r);
        return Outcome::NextDevice;
    }
    m_log.AddLogLine(QStringLiteral("Выполнено"));
    m_log.AddMemoMark(QStringLiteral("---"));

    m_log.AddLogLine(QStringLiteral("Чтение имен параметров"));
    r = Driver().ReadParameterNames(Names);
    // Unlike the earlier steps, a pending abort ends the device here even when the driver returned
    // Ok. This is where an abort spent by Conclude for an archive is seen again.
    if (m_context.AbortRequested || r == Rc::Aborted) {
        NoteAborted();
        return Outcome::End;
    }
    if (r != Rc::Ok) {
        Report(r);
        return Outcome::NextDevice;
    }
    // Example: names A, empty and B give the header Date column followed by A and B, and a count
    // of 2.
    ArchiveHeaderLine = QStringLiteral("Дата;");
    int named = 0;
    for (const QString& name : Names) {
        if (name.isEmpty())
            continue;
        ArchiveHeaderLine += name + u';';
        ++named;
    }
    m_log.AddLogLine(QStringLiteral("Выполнено ") + QString::number(named));
    m_files.DeviceName = DeviceName;
    m_files.SerialNumber = SerialNumber;
    m_files.ArchiveHeaderLine = ArchiveHeaderLine;
    // Started only once the family, name and serial are known, since the meter id is looked up
    // from them.
    m_history.BeginMeter(m_plan.family, DeviceName, SerialNumber);

    if (ExportConfiguration() == Outcome::End)
        return Outcome::End;

    // What the family lacks is skipped quietly, as the window never offers its box.
    for (const ArchiveStep& step : ArchiveSteps()) {
        if (!BoxIn(m_plan, step.box) || !Driver().HasArchive(step.kind))
            continue;
        const Outcome outcome = ExportArchive(step.kind);
        if (outcome != Outcome::GoOn)
            return outcome;
    }
    // Any outcome other than GoOn from the event log ends the device. For the protected log, the
    // last source, only End changes what is returned.
    if (BoxIn(m_plan, ReadoutBox::EventLog) && Driver().HasEventLog()) {
        const Outcome outcome = ExportLog(false);
        if (outcome != Outcome::GoOn)
            return outcome;
    }
    if (BoxIn(m_plan, ReadoutBox::ProtectedLog) && Driver().HasProtectedLog()) {
        if (ExportLog(true) == Outcome::End)
            return Outcome::End;
    }
    return Outcome::NextDevice;
}

Readout::Outcome Readout::ExportConfiguration()
{
    m_log.AddLogLine(QStringLiteral("Создание файла конфигурации"));
    // A failed create only notes LastFailure, without an error shown.
    if (!m_files.CreateExportFile(QStringLiteral("CFG"))) {
        NoteFailure(m_files.LastFailure);
        return Outcome::End;
    }
    // Each write runs only while error is 0, so the first I/O error is the one reported.
    int error = m_files.WriteLine(u"Конфигурация");
    if (error == 0)
        error = m_files.WriteLine(u"Индекс;Тип;Наименование");
    for (int i = 0; i < ArchiveSlots && error == 0; ++i) {
        const ParameterKind kind = Layout[size_t(i)];
        if (kind == Kind::None)
            continue;
        error =
            m_files.WriteLine(QString::number(i) + u';' + TypeWord(kind) + u';' + Names[size_t(i)]);
    }
    // The file is closed here only when all lines were written, and a close error is reported like
    // a write error.
    if (error == 0)
        error = m_files.CloseExportFile();
    if (error != 0) {
        IoFailure(error);
        return Outcome::End;
    }
    return Outcome::GoOn;
}

Readout::Outcome Readout::ExportLog(bool protectedLog)
{
    m_log.AddMemoMark(QStringLiteral("---"));
    m_log.AddLogLine(protectedLog ? QStringLiteral("Создание файла защищенного журнала")
                                  : QStringLiteral("Создание файла журнала событий"));
    // A failed create is noted only and ends the read-out.
    if (!m_files.CreateExportFile(protectedLog ? QStringLiteral("LOGZ") : QStringLiteral("LOG"))) {
        NoteFailure(m_files.LastFailure);
        return Outcome::End;
    }
    SourceReport& report = BeginSource(
        protectedLog ? QStringLiteral("Защищенный журнал") : QStringLiteral("Журнал событий"),
        protectedLog ? SourceReport::Period::Day : SourceReport::Period::None);
    int error = m_files.WriteLine(protectedLog ? QStringLiteral("Защищенный журнал")
                                               : QStringLiteral("Журнал событий"));
    if (error == 0)
        error = m_files.WriteLine(u"Дата;События;");
    if (error != 0) {
        IoFailure(error);
        return Outcome::End;
    }
    m_log.AddLogLine(protectedLog ? QStringLiteral("Чтение защищенного журнала")
                                  : QStringLiteral("Чтение журнала событий"));

    RecordSource source;
    source.setStart = [this](const QDateTime& start) {
        return Driver().SetReadStartDate(start, Period::None);
    };
    source.read = [this, protectedLog](bool first) {
        DeviceDriver& driver = Driver();
        if (protectedLog)
            return first ? driver.ReadFirstProtectedRecord(m_logRecord)
                         : driver.ReadNextProtectedRecord(m_logRecord);
        return first ? driver.ReadFirstEventRecord(m_logRecord)
                     : driver.ReadNextEventRecord(m_logRecord);
    };
    source.none = [this]() {
        // A record index of NoMoreRecords ends the loop.
        return m_logRecord.recordIndex == NoMoreRecords;
    };
    source.time = [this]() {
        return m_logRecord.recordTime;
    };
    source.text = [this]() {
        return m_logRecord.text;
    };
    const HistoryKind historyKind =
        protectedLog ? HistoryKind::ProtectedLog : HistoryKind::EventLog;
    m_history.BeginSource(historyKind);
    // With onlyNew, a log resumes from its stored position. Otherwise, and whenever no store
    // serves, it starts at the plan's start date.
    source.startDate = m_history.StartOf(historyKind, StartDate(), m_plan.onlyNew);

    const RecordLoopEnd end = Loop().Run(source, [&](int n) {
        const QString t = protectedLog ? FormatDate(m_logRecord.recordTime.date())
                                       : FormatDateTimeSeconds(m_logRecord.recordTime);
        m_log.AddMemoMark(t + QStringLiteral(" --> ") + QString::number(n));
        // A record goes to the report and the history only if its line was written, so the file,
        // the report and the store hold the same records.
        const int written = m_files.WriteLine(t + u';' + m_logRecord.text + u';');
        if (written == 0) {
            report.Add(m_logRecord.recordTime);
            m_history.AddLogRecord(m_logRecord.recordTime, m_logRecord.text);
        }
        return written;
    });
    // Logs have neither a header nor column types.
    StoreSource(end, QString(), {});

    // The event log's first record tells what failed to decode; the protected log's
    // message stays plain, as does a later record's.
    return Conclude(end, {false, protectedLog ? Rc::Ok : Rc::LogDecodeError, false});
}

Readout::Outcome Readout::ExportArchive(ArchiveKind kind)
{
    const ArchiveInfo* info = FindArchive(kind);
    // A kind missing from Archives skips the rest of this device.
    if (!info)
        return Outcome::NextDevice;
    if (!m_files.CreateArchiveFile(Text(info->title), Text(info->suffix))) {
        NoteFailure(m_files.LastFailure);
        return Outcome::End;
    }
    SourceReport& report = BeginSource(Text(info->title), info->reportPeriod);
    m_log.AddLogLine(Text(info->logLine));

    RecordSource source;
    source.setStart = [this, info](const QDateTime& start) {
        return Driver().SetReadStartDate(start, info->period);
    };
    source.read = [this, kind](bool first) {
        return first ? Driver().ReadFirstArchiveRecord(kind, m_archiveRecord)
                     : Driver().ReadNextArchiveRecord(kind, m_archiveRecord);
    };
    source.time = [this]() {
        return m_archiveRecord.recordTime;
    };
    source.hourly = kind == ArchiveKind::Hourly;
    // A stretch of a hole ends before the stored record that follows it.
    QDateTime until;
    // until is captured by reference and set for each stretch. The main stretch has an invalid
    // until and only stops at NoMoreRecords.
    source.none = [this, &until]() {
        return m_archiveRecord.recordIndex == NoMoreRecords ||
               (until.isValid() && m_archiveRecord.recordTime >= until);
    };

    // A named slot of kind 0 has a header column; where the family decodes it, its value
    // goes under that heading, so that no later value slips one column left.
    const bool namedCells = Driver().DecodesEveryNamedSlot();
    const bool flagsText = Driver().HasFlagsText();
    QString columnTypes;
    // A slot whose kind is a lowercase letter adds that letter, and any other included kind adds
    // ColumnType::Unknown. A None slot is only included when named and namedCells holds, matching
    // the cells written below.
    for (int i = 0; i < ArchiveSlots; ++i) {
        const ParameterKind slotKind = Layout[size_t(i)];
        if (slotKind != Kind::None || (namedCells && !Names[size_t(i)].isEmpty()))
            columnTypes.append(slotKind >= 'a' && slotKind <= 'z' ? QChar(char16_t(slotKind))
                                                                  : QChar(ColumnType::Unknown));
    }

    // The holes of the stored history first, in time order, then the archive itself: the
    // file stays in the order of time.
    const HistoryKind historyKind = HistoryKindOf(kind);
    m_history.BeginSource(historyKind);
    const QDateTime start = m_history.StartOf(historyKind, StartDate(), m_plan.onlyNew);
    QList<HistoryRecorder::Stretch> stretches;
    if (m_plan.fillGaps)
        stretches = m_history.HolesBefore(historyKind, start);
    // The main read follows the holes with no end, starting where StartOf placed it.
    stretches.append({start, QDateTime()});

    RecordLoopEnd end;
    // Keeps the rows of earlier stretches, so the memo marks count on. After 5 rows from holes,
    // row n of the next run is marked 5 plus n.
    int writtenBefore = 0;
    for (const HistoryRecorder::Stretch& stretch : std::as_const(stretches)) {
        if (stretch.until.isValid())
            m_log.AddLogLine(QStringLiteral("Чтение пропущенных записей с ") +
                             (kind == ArchiveKind::Hourly ? FormatDateTimeMinutes(stretch.from)
                                                          : FormatDate(stretch.from.date())));
        source.startDate = stretch.from;
        until = stretch.until;
        end = Loop().Run(source, [&](int n) {
            const QString t = kind == ArchiveKind::Hourly
                                  ? FormatDateTimeMinutes(m_archiveRecord.recordTime)
                                  : FormatDate(m_archiveRecord.recordTime.date());
            m_log.AddMemoMark(t + QStringLiteral(" --> ") + QString::number(writtenBefore + n));
            QString line = t + u';';
            for (int i = 0; i < ArchiveSlots; ++i) {
                const ParameterKind slotKind = Layout[size_t(i)];
                // The same inclusion test as the column types above, so each cell lines up with
                // its type.
                if (slotKind == Kind::None && !(namedCells && !Names[size_t(i)].isEmpty()))
                    continue;
                const double value = m_archiveRecord.values[size_t(i)];
                if (slotKind == Kind::Flags) {
                    // Flag values are rounded to an integer first, then shown either as the
                    // driver's text or in hex.
                    const qint64 flags = RoundHalfEven(value);
                    line += flagsText ? Driver().FlagsText(quint32(flags)) : FormatFlagsHex(flags);
                } else {
                    line += FormatNumberCell(value);
                }
                line += u';';
            }
            const int written = m_files.WriteLine(line);
            if (written == 0) {
                report.Add(m_archiveRecord.recordTime);
                // The history gets only the cells, with the time and its separator cut off.
                m_history.AddArchiveRecord(m_archiveRecord.recordTime, line.mid(t.size() + 1));
            }
            return written;
        });
        end.written += writtenBefore;
        writtenBefore = end.written;
        // A hole the meter no longer holds is no failure; anything else ends the archive.
        if (end.how != RecordLoopEnd::How::Read && end.how != RecordLoopEnd::How::NoRecords)
            break;
    }
    // A last stretch that found no records after rows from the holes still counts as Read, so
    // Conclude does not log that the archive is empty.
    if (end.how == RecordLoopEnd::How::NoRecords && end.written > 0)
        end.how = RecordLoopEnd::How::Read;
    StoreSource(end, ArchiveHeaderLine, columnTypes);

    return Conclude(end, {true, Rc::ArchiveDecodeError, true});
}

void Readout::StoreSource(const RecordLoopEnd& end, const QString& header,
                          const QString& columnTypes)
{
    HistoryStore::Counts counts;
    // Only a source read to its end mark or found empty lets a log's next read start after its
    // newest entry.
    const bool toEnd =
        end.how == RecordLoopEnd::How::Read || end.how == RecordLoopEnd::How::NoRecords;
    // Nothing is added to the device's counts when storing was skipped or failed.
    if (!m_history.EndSource(header, columnTypes, toEnd, DeviceClock, counts))
        return;
    m_device->historyAdded += counts.added;
    m_device->historyDiffering += counts.differing;
    if (counts.differing > 0)
        m_log.AddLogLine(QStringLiteral("Записей, отличающихся от сохраненных: ") +
                         QString::number(counts.differing));
}

void Readout::StoreFailed(const QString& text)
{
    // Called through the recorder's tell callback, and storeFailure keeps the latest text.
    m_log.AddLogLine(text);
    m_report.storeFailure = text;
    m_events.ShowIoError(text);
}

Readout::Outcome Readout::Conclude(const RecordLoopEnd& end, const SourceRules& rules)
{
    // The decoder's text is added only when the code is the source's decode error and this is the
    // first record, or details on later records are allowed. Example: a later event-log record
    // failing shows only the code's text.
    const auto failure = [&](bool first) {
        QString text = ResultCodeText(end.code);
        if (end.code == rules.decodeError && (first || rules.detailOnLaterFailure))
            text += QStringLiteral(": ") + m_context.DecodeErrorText;
        ShowAndLog(text);
    };
    Outcome result = Outcome::GoOn;
    switch (end.how) {
    case RecordLoopEnd::How::Aborted:
        NoteAborted();
        if (!rules.archive)
            return Outcome::End; // the end of the read-out closes the file
        // The rows so far stay in the file, but an aborted archive gets no copy. The next
        // device is read up to its names, where the abort is seen again: its waits must
        // not end at once meanwhile.
        m_cancel.Spend();
        return CloseFile() ? Outcome::NextDevice : Outcome::End;
    // No close here: EndReadout closes the file once End has ended the read-out.
    case RecordLoopEnd::How::WriteFailed:
        IoFailure(end.writeError);
        return Outcome::End;
    // The file is closed and the device given up, with no DAT copy made.
    case RecordLoopEnd::How::StartFailed:
        Report(end.code);
        return CloseFile() ? Outcome::NextDevice : Outcome::End;
    // A failure on the first record is handled like a failed start, with the decode detail added
    // where the rules allow.
    case RecordLoopEnd::How::FirstFailed:
        failure(true);
        return CloseFile() ? Outcome::NextDevice : Outcome::End;
    case RecordLoopEnd::How::NoRecords:
        m_log.AddLogLine(rules.archive ? QStringLiteral("Нет данных в архиве")
                                       : QStringLiteral("Нет данных в журнале"));
        break;
    case RecordLoopEnd::How::NextFailed:
        failure(false);
        // A failed later record ends an archive's device; the next log of the device is
        // still read.
        if (rules.archive)
            result = Outcome::NextDevice;
        break;
    case RecordLoopEnd::How::Read:
        break;
    }
    // Only Read, NoRecords and NextFailed reach this point, so only those get the file closed
    // normally and, for archives, a DAT copy.
    if (!CloseFile())
        return Outcome::End;
    if (rules.archive) {
        const int datError = m_files.WriteDatCopy();
        if (datError != 0) {
            IoFailure(datError);
            return Outcome::End;
        }
    }
    // The count includes rows from the holes, since ExportArchive added them to end.written.
    if (end.written > 0)
        m_log.AddLogLine(QStringLiteral("Выполнено ") + QString::number(end.written));
    return result;
}

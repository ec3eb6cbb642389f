/*
 * Connects a read-out to the history store. BeginReadout clears the last failure, BeginMeter looks
 * up the meter id, and each source's records are buffered between BeginSource and EndSource, then
 * stored in one call. EndMeter stores a row about the device's read-out and clears the meter.
 * Usable creates the store on first need, and Fail or EndReadout drops it. After Fail has recorded
 * a failure, every later call in that read-out returns early until BeginReadout clears it. A meter
 * id of zero means no meter is current, so records and store calls are skipped.
 */
#include "HistoryRecorder.h"

#include "ReadoutReport.h"
#include "TextFormat.h"

#include <utility>

// The closing return only covers a value outside the listed enumerators, which maps to Hour.
HistoryKind HistoryKindOf(ArchiveKind kind)
{
    switch (kind) {
    case ArchiveKind::Hourly:
        return HistoryKind::Hour;
    case ArchiveKind::Daily:
        return HistoryKind::Day;
    case ArchiveKind::IntegralDaily:
        return HistoryKind::IntegralDay;
    case ArchiveKind::Monthly:
        return HistoryKind::Month;
    case ArchiveKind::IntegralMonthly:
        return HistoryKind::IntegralMonth;
    case ArchiveKind::EmergencyDaily:
        return HistoryKind::EmergencyDay;
    }
    return HistoryKind::Hour;
}

HistoryRecorder::~HistoryRecorder() = default;

void HistoryRecorder::BeginReadout()
{
    // Clearing m_failure is what lets Usable try to open the store again. Fail or EndReadout has
    // already dropped the store itself.
    m_failure.clear();
    m_meter = 0;
}

void HistoryRecorder::EndReadout()
{
    m_store.reset();
    m_meter = 0;
}

// Every store call passes through here. It answers false without a configuration or after a
// failure in this read-out. Otherwise it opens the store once and keeps it until EndReadout or
// Fail. A failed Open goes through Fail, so it is recorded and told.
bool HistoryRecorder::Usable()
{
    if (!m_config || !m_failure.isEmpty())
        return false;
    if (!m_store) {
        m_store = std::make_unique<HistoryStore>(*m_config);
        if (!m_store->Open()) {
            Fail();
            return false;
        }
    }
    return true;
}

void HistoryRecorder::Fail()
{
    // The failure text is read from the store before the store is dropped. Callers must therefore
    // only call Fail while m_store is set, as every call site is after Usable succeeded.
    m_failure = m_store->Failure();
    m_store.reset();
    m_meter = 0;
    if (m_tell)
        m_tell(m_failure);
}

void HistoryRecorder::BeginMeter(int family, const QString& device, const QString& serial)
{
    // Cleared first, so a device whose id cannot be found keeps no id from the one before it. An
    // id of zero from MeterId counts as a failure.
    m_meter = 0;
    if (!Usable())
        return;
    m_meter = m_store->MeterId(family, device, serial);
    if (m_meter == 0)
        Fail();
}

void HistoryRecorder::EndMeter(const ReadoutReport& readout, const DeviceReport& device)
{
    if (m_meter == 0 || !Usable())
        return;
    HistoryStore::Readout row;
    row.started = readout.started;
    row.line = readout.line;
    row.address = device.address;
    row.configuration = readout.configuration;
    row.clockRead = device.clockRead;
    row.meterClock = device.meterClock;
    row.computerClock = device.computerClock;
    row.driftSeconds = device.driftSeconds;
    // A read device gets a fixed word in the result column, while any other outcome stores its
    // failure text.
    row.result =
        device.result == DeviceReport::Result::Read ? QStringLiteral("Прочитан") : device.failure;
    if (!m_store->StoreReadout(m_meter, row))
        Fail();
    // Reset even when storing failed, so records of the next device cannot land under this meter.
    m_meter = 0;
}

QDateTime HistoryRecorder::StartOf(HistoryKind kind, const QDateTime& planStart, bool onlyNew)
{
    if (!onlyNew || m_meter == 0 || !Usable())
        return planStart;
    const std::optional<QDateTime> newest = m_store->Newest(m_meter, kind);
    // An empty result means either no stored record or an error, and only a non-empty Failure text
    // tells the two apart.
    if (!newest) {
        if (!m_store->Failure().isEmpty())
            Fail();
        return planStart;
    }
    if (!IsLog(kind))
        return NextPeriodStart(*newest, KindPeriod(kind));
    // A log is positioned to the hour (the protected log's entries to the day). Entries
    // of the newest entry's hour may have come after that log was last read; the store
    // keeps what is read again once.
    const HistoryPeriod grain =
        kind == HistoryKind::EventLog ? HistoryPeriod::Hour : HistoryPeriod::Day;
    const QDateTime next = NextPeriodStart(*newest, grain);
    const std::optional<QDateTime> lastRead = m_store->LastRead(m_meter, kind);
    if (!lastRead && !m_store->Failure().isEmpty()) {
        Fail();
        return planStart;
    }
    // Example for the event log: the newest entry is at 14:25 and next is the hour after it. If
    // the log was last read at or after next, reading starts there. Otherwise the 14:00 hour is
    // read again from its start.
    if (lastRead && *lastRead >= next)
        return next;
    return grain == HistoryPeriod::Hour
               ? CalendarDateTime(newest->date(), QTime(newest->time().hour(), 0))
               : CalendarDateTime(newest->date(), QTime(0, 0));
}

QList<HistoryRecorder::Stretch> HistoryRecorder::HolesBefore(HistoryKind kind,
                                                             const QDateTime& before)
{
    QList<Stretch> stretches;
    if (m_meter == 0 || IsLog(kind) || !Usable())
        return stretches;
    const QList<HistoryStore::Hole> holes = m_store->Missing(m_meter, kind);
    // A failed query also yields an empty list, so Failure decides between the two cases.
    if (holes.isEmpty() && !m_store->Failure().isEmpty()) {
        Fail();
        return stretches;
    }
    for (const HistoryStore::Hole& hole : holes) {
        // The loop stops at the first hole that starts at or after before, which relies on Missing
        // returning holes in time order.
        if (hole.first >= before)
            break;
        // Clipped to before: a hole from the 1st to the 10th with before on the 5th gives 1st to
        // 5th, so it never overlaps the main read.
        stretches.append({hole.first, qMin(hole.next, before)});
    }
    return stretches;
}

void HistoryRecorder::BeginSource(HistoryKind kind)
{
    m_kind = kind;
    // Drops records left from a source that never reached EndSource.
    m_archive.clear();
    m_log.clear();
}

void HistoryRecorder::AddArchiveRecord(const QDateTime& time, const QString& cells)
{
    if (m_meter != 0)
        m_archive.append({FileTime(m_kind, time), cells});
}

void HistoryRecorder::AddLogRecord(const QDateTime& time, const QString& text)
{
    if (m_meter != 0)
        m_log.append({FileTime(m_kind, time), text});
}

bool HistoryRecorder::EndSource(const QString& header, const QString& columnTypes, bool readToEnd,
                                const QDateTime& meterClock, HistoryStore::Counts& counts)
{
    // Both buffers are taken out first, so they are emptied even on the early return.
    const QList<HistoryStore::ArchiveRow> archive = std::exchange(m_archive, {});
    const QList<HistoryStore::LogRow> log = std::exchange(m_log, {});
    if (m_meter == 0 || !Usable())
        return false;
    const bool stored = IsLog(m_kind) ? m_store->StoreLog(m_meter, m_kind, log, counts)
                                      : m_store->StoreArchive(m_meter, m_kind, header, columnTypes,
                                                              archive, counts);
    // NoteRead keeps the meter clock as the log's last read time, which StartOf compares against.
    // It is only noted for a log read to its end mark.
    if (stored && readToEnd && IsLog(m_kind))
        m_store->NoteRead(m_meter, m_kind, meterClock);
    // A NoteRead failure surfaces only through Failure, even though stored is true.
    if (!stored || !m_store->Failure().isEmpty()) {
        Fail();
        return false;
    }
    return true;
}

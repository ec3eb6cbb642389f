#pragma once

#include "DeviceDriver.h"
#include "HistoryKind.h"
#include "HistoryStore.h"
#include "StoreConfig.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct DeviceReport;
struct ReadoutReport;

HistoryKind HistoryKindOf(ArchiveKind kind);

// The read-out's side of the history: the meter the records belong to, where each
// archive and log starts when only new records are read, the holes of the stored history
// to read as well, and every record read, stored per archive or log in one transaction.
// The store is opened on first use, on the read-out's thread. Its first failure is told
// once (the tell callback) and the read-out goes on without it: the files hold
// everything, and an import brings it in later.
class HistoryRecorder
{
public:
    using Tell = std::function<void(const QString& text)>;

    HistoryRecorder() = default;
    ~HistoryRecorder();
    HistoryRecorder(const HistoryRecorder&) = delete;
    HistoryRecorder& operator=(const HistoryRecorder&) = delete;

    // No store (the default, or Driver None): every call does nothing.
    void Configure(std::optional<StoreConfig> config)
    {
        if (config && config->driver == StoreConfig::Driver::None)
            config.reset();
        m_config = std::move(config);
    }
    void SetTell(Tell tell) { m_tell = std::move(tell); }
    // A read-out begins: a store that failed in the last one is tried again.
    void BeginReadout();
    // The read-out has ended: the connection is closed on the thread that opened it.
    void EndReadout();
    // Why the store failed in this read-out; empty while it serves.
    const QString& Failure() const { return m_failure; }

    // The device read now; its records are stored under it.
    void BeginMeter(int family, const QString& device, const QString& serial);
    void EndMeter(const ReadoutReport& readout, const DeviceReport& device);

    // Where a source starts: after its newest stored record when only new ones are
    // read and there is one, else from planStart.
    QDateTime StartOf(HistoryKind kind, const QDateTime& planStart, bool onlyNew);
    // The holes of an archive's stored history that begin before `before`: each is read
    // from its first missing period up to the stored record after it.
    struct Stretch
    {
        QDateTime from;
        QDateTime until;
    };
    QList<Stretch> HolesBefore(HistoryKind kind, const QDateTime& before);

    void BeginSource(HistoryKind kind);
    void AddArchiveRecord(const QDateTime& time, const QString& cells);
    void AddLogRecord(const QDateTime& time, const QString& text);
    // Stores what was read since BeginSource. readToEnd: the source was read to its end
    // mark, so that a log's next read may start after its newest entry. meterClock: the
    // device's clock at this read-out. False when nothing could be stored.
    bool EndSource(const QString& header, const QString& columnTypes, bool readToEnd,
                   const QDateTime& meterClock, HistoryStore::Counts& counts);

private:
    bool Usable();
    void Fail();

    std::optional<StoreConfig> m_config;
    Tell m_tell;
    std::unique_ptr<HistoryStore> m_store;
    QString m_failure;
    qint64 m_meter = 0;
    HistoryKind m_kind = HistoryKind::Hour;
    QList<HistoryStore::ArchiveRow> m_archive;
    QList<HistoryStore::LogRow> m_log;
};

#pragma once

#include "HistoryKind.h"
#include "StoreConfig.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class QSqlDatabase;
class QSqlQuery;

// The meter history: every record of every read-out and import, each stored once, in
// SQLite or PostgreSQL through Qt SQL. One instance is one connection and belongs to the
// thread that opened it. Every call that fails returns false (or an empty result) and
// leaves the reason in Failure(); nothing of a failed call is stored, since every call
// that writes is one transaction.
class HistoryStore
{
public:
    // The schema this program makes and reads; older ones are migrated on Open, newer
    // ones refused.
    static constexpr int SchemaVersion = 2;

    explicit HistoryStore(StoreConfig config);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    const StoreConfig& Config() const { return m_config; }

    // Connects, and makes the schema on first use or migrates an older one. Safe when
    // several processes open the same new store at once.
    bool Open();
    bool IsOpen() const;
    // "Хранилище истории \"{name}\" недоступно: {the system's reason}"; empty while
    // nothing failed.
    const QString& Failure() const { return m_failure; }

    struct Meter
    {
        qint64 id = 0;
        int family = -1; // -1: not known (an import of a name no family serves)
        QString device;
        QString serial;
    };
    // The meter of that device name and serial number, added when new; a known family
    // replaces an unknown one. 0 on failure.
    qint64 MeterId(int family, const QString& device, const QString& serial);
    // Meters of that serial number (several devices may share one), by device name.
    QList<Meter> FindMeters(const QString& serial);

    // An archive record as the export file has it: its time and the cells after the
    // date, each followed by ';' ("1,5;0;00000001;").
    struct ArchiveRow
    {
        QDateTime time;
        QString cells;
    };
    struct LogRow
    {
        QDateTime time;
        QString text;
    };
    struct Counts
    {
        qint64 added = 0;
        qint64 known = 0;     // stored already, the same
        qint64 differing = 0; // stored already with other values or columns; kept as stored
    };

    // Stores the records of one archive of one read-out or file in one transaction.
    // header is the file's fourth line ("Дата;Q1;M1;"), columnTypes tells for each cell
    // what it holds (ColumnTypes.h; flags are no number, and a number cell that does not
    // parse is stored without its number). Counts are added to.
    bool StoreArchive(qint64 meter, HistoryKind kind, const QString& header,
                      const QString& columnTypes, const QList<ArchiveRow>& rows, Counts& counts);
    // Stores a log's entries, in the order the meter gave them, in one transaction. An
    // entry is told by its time, its text and its order among the entries of the same
    // time and text in this call.
    bool StoreLog(qint64 meter, HistoryKind kind, const QList<LogRow>& rows, Counts& counts);

    struct Readout
    {
        QDateTime started;
        QString line;
        int address = 0;
        QString configuration;
        bool clockRead = false;
        QDateTime meterClock;
        QDateTime computerClock;
        qint64 driftSeconds = 0;
        QString result; // "Прочитан", or the failure shown
    };
    bool StoreReadout(qint64 meter, const Readout& readout);

    // The time of the newest stored record of the kind; nullopt when there is none or
    // the query failed (Failure() tells which).
    std::optional<QDateTime> Newest(qint64 meter, HistoryKind kind);
    // The meter's clock at its last stored read-out; nullopt when none.
    std::optional<QDateTime> LastMeterClock(qint64 meter);
    // A log was read to its end when the meter's clock showed meterClock: every entry
    // before that time is stored. LastRead gives the latest such clock; nullopt when none.
    bool NoteRead(qint64 meter, HistoryKind kind, const QDateTime& meterClock);
    std::optional<QDateTime> LastRead(qint64 meter, HistoryKind kind);

    // A stretch of missing periods between two stored records of a kind with a period.
    struct Hole
    {
        QDateTime first;    // the first missing period
        QDateTime next;     // the stored record after the hole
        qint64 periods = 0; // how many are missing
    };
    QList<Hole> Missing(qint64 meter, HistoryKind kind);

    struct KindSummary
    {
        HistoryKind kind;
        QDateTime first;
        QDateTime last;
        qint64 count = 0;
    };
    struct MeterSummary
    {
        Meter meter;
        QList<KindSummary> kinds; // those with records, in AllHistoryKinds order
        std::optional<Readout> lastReadout;
    };
    QList<MeterSummary> Meters();

    // Records of a kind from..to (either invalid: open), in time order. For an archive,
    // header is the fourth line of the first record's layout and types its column types
    // (empty when stored without); for a log both are empty. A record of another layout
    // than the one before it starts a layout change.
    struct LayoutChange
    {
        qsizetype row = 0; // the first record of the layout
        QString header;
        QString types;
    };
    struct StoredRecords
    {
        QString header;
        QString types;
        QList<LayoutChange> layoutChanges;
        QList<ArchiveRow> archive;
        QList<LogRow> log;
    };
    bool Records(qint64 meter, HistoryKind kind, const QDateTime& from, const QDateTime& to,
                 StoredRecords& records);

private:
    bool Fail(const QString& reason);
    QSqlDatabase Db() const;
    bool MakeSchema();
    // A write transaction; Rollback ends one after the failed statement and fails with
    // its reason.
    bool Begin(QSqlQuery& query);
    bool Commit(QSqlQuery& query);
    bool Rollback(const QSqlQuery& failed);
    bool Rollback(const QString& reason);
    // StoreArchive's rows, inside its transaction: one statement a row, or on PostgreSQL
    // hundreds to a statement.
    bool InsertArchiveRows(qint64 meter, const QString& word, qint64 layout, const QString& header,
                           const QList<bool>& numbered, const QList<ArchiveRow>& rows,
                           Counts& counts);
    bool InsertArchiveRowsBatched(qint64 meter, const QString& word, qint64 layout,
                                  const QString& header, const QList<bool>& numbered,
                                  const QList<ArchiveRow>& rows, Counts& counts);
    // The one time that sql selects for the meter (and the kind, when given).
    std::optional<QDateTime> OneTime(const QString& sql, qint64 meter, const QString& kind);

    StoreConfig m_config;
    QString m_connection;
    QString m_failure;
};

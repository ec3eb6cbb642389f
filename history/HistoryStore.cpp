/*
 * Keeps the read history of meters in one SQL database, SQLite or PostgreSQL through Qt's drivers,
 * under a connection name of its own for each HistoryStore. Open sets up the connection and its
 * session settings, then MakeSchema brings the schema up to SchemaVersion step by step inside one
 * transaction; the other methods work on that opened connection. MeterId registers a meter, and
 * its id keys the archive rows, log rows, read-outs and source reads stored for it. MeterId,
 * StoreArchive and StoreLog each run in one transaction opened by Begin and closed by Commit or
 * Rollback, and failures record a reason through Fail before returning false, zero, empty or
 * nullopt.
 */
#include "HistoryStore.h"

#include "ColumnTypes.h"

#include "TextFormat.h"

#include <QAtomicInteger>
#include <QDeadlineTimer>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>

#include <charconv>
#include <cmath>
#include <utility>

namespace {

// A record's cells past this many keep their numbers in the cells text only.
constexpr int NumberColumns = 64;

// Takes the database's own text first, then the driver's, then Qt's combined text: the first one
// not blank after trimming, empty when all three are.
QString ReasonOf(const QSqlError& error)
{
    QString reason = error.databaseText().trimmed();
    if (reason.isEmpty())
        reason = error.driverText().trimmed();
    if (reason.isEmpty())
        reason = error.text().trimmed();
    return reason;
}

// Column names count from 1: cell 0 is n1, cell 63 is n64.
QString NumberColumnName(int i)
{
    return u'n' + QString::number(i + 1);
}

// The schema's steps, step i making version i + 1 of the one before. "{id}" stands for
// the dialect's own key column that numbers itself.
QStringList SchemaStep(int step)
{
    switch (step) {
    // Step 0 builds the whole first schema: archive_records carries n1 to n64 beside the cells
    // text and is keyed by meter, kind and time, so one time is stored once per meter and kind;
    // log_records adds text and ordinal to its key so equal entries at one time can be kept apart.
    case 0: {
        QString numbers;
        for (int i = 0; i < NumberColumns; ++i)
            numbers +=
                QStringLiteral(", ") + NumberColumnName(i) + QStringLiteral(" DOUBLE PRECISION");
        return {
            QStringLiteral("CREATE TABLE meters ({id}, family INTEGER NOT NULL, "
                           "device TEXT NOT NULL, serial TEXT NOT NULL, UNIQUE (device, serial))"),
            QStringLiteral("CREATE INDEX meters_by_serial ON meters (serial)"),
            QStringLiteral("CREATE TABLE layouts ({id}, header TEXT NOT NULL UNIQUE)"),
            QStringLiteral("CREATE TABLE archive_records (meter BIGINT NOT NULL REFERENCES meters, "
                           "kind TEXT NOT NULL, time TEXT NOT NULL, "
                           "layout BIGINT NOT NULL REFERENCES layouts, cells TEXT NOT NULL") +
                numbers + QStringLiteral(", PRIMARY KEY (meter, kind, time))"),
            QStringLiteral("CREATE TABLE log_records (meter BIGINT NOT NULL REFERENCES meters, "
                           "kind TEXT NOT NULL, time TEXT NOT NULL, text TEXT NOT NULL, "
                           "ordinal INTEGER NOT NULL, "
                           "PRIMARY KEY (meter, kind, time, text, ordinal))"),
            QStringLiteral("CREATE TABLE readouts ({id}, meter BIGINT NOT NULL REFERENCES meters, "
                           "started TEXT NOT NULL, line TEXT NOT NULL, address INTEGER NOT NULL, "
                           "configuration TEXT NOT NULL, clock_read INTEGER NOT NULL, "
                           "meter_clock TEXT, computer_clock TEXT, "
                           "drift_seconds BIGINT NOT NULL, result TEXT NOT NULL)"),
            QStringLiteral("CREATE INDEX readouts_by_meter ON readouts (meter, started)"),
            QStringLiteral("CREATE TABLE source_reads (meter BIGINT NOT NULL REFERENCES meters, "
                           "kind TEXT NOT NULL, meter_clock TEXT NOT NULL, "
                           "PRIMARY KEY (meter, kind))"),
        };
    }
    case 1:
        // What each column holds (ColumnTypes.h); null for a layout stored before.
        return {QStringLiteral("ALTER TABLE layouts ADD COLUMN types TEXT")};
    // A step past the known ones yields no statements; MakeSchema asks only for steps below
    // SchemaVersion.
    default:
        break;
    }
    return {};
}

// A null double rather than an empty QVariant when CellNumber finds no number, so the column is
// bound as a typed NULL.
QVariant CellVariant(QStringView cell)
{
    const std::optional<double> number = CellNumber(cell);
    return number ? QVariant(*number) : QVariant(QMetaType(QMetaType::Double));
}

// Calls f(cell, number) for each cell of a record ("1,5;0;...;") that `numbered` marks,
// the number null where the cell is no number or is missing.
template <typename F>
void ForEachNumberCell(const QString& record, const QList<bool>& numbered, F f)
{
    // start becomes -1 once no ';' is left, and every later cell is reported null; cells past
    // numbered's size are never looked at. For "1,5;x;" with three flags set, cell 0 gets the text
    // 1,5, cell 1 gets x, and cell 2 is null because no ';' follows it.
    qsizetype start = 0;
    for (int cell = 0; cell < numbered.size(); ++cell) {
        const qsizetype end = start < 0 ? -1 : record.indexOf(u';', start);
        if (numbered[cell]) {
            f(cell, end < 0 ? QVariant(QMetaType(QMetaType::Double))
                            : CellVariant(QStringView(record).mid(start, end - start)));
        }
        start = end < 0 ? -1 : end + 1;
    }
}

// StoreTimeFrom for the texts the store wrote, without the cost of a format string for
// every row read back; anything else goes through it.
QDateTime StoredTime(const QString& text)
{
    // Returns -1 at the first character that is no ASCII digit; a -1 month, day, hour, minute or
    // second makes the date or time invalid, and the text then goes to StoreTimeFrom.
    const auto digits = [&](qsizetype at, qsizetype count) {
        int value = 0;
        for (qsizetype i = at; i < at + count; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    // Only the 19-character shape with '-' at 4 and 7, a space at 10 and ':' at 13 and 16 takes
    // the fast path.
    if (text.size() == 19 && text[4] == u'-' && text[7] == u'-' && text[10] == u' ' &&
        text[13] == u':' && text[16] == u':') {
        const QDate date(digits(0, 4), digits(5, 2), digits(8, 2));
        const QTime time(digits(11, 2), digits(14, 2), digits(17, 2));
        if (date.isValid() && time.isValid())
            return CalendarDateTime(date, time);
    }
    return StoreTimeFrom(text);
}

// Qt binds a null string as NULL; an empty text is stored as one.
QString Text(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// A time not known (a clock not read) is NULL.
QVariant TimeText(const QDateTime& time)
{
    return time.isValid() ? QVariant(StoreTimeText(time)) : QVariant(QMetaType(QMetaType::QString));
}

QDateTime TimeFrom(const QString& text)
{
    // An empty or NULL column, which toString turns into an empty text either way, reads back as
    // an invalid time: the reverse of TimeText.
    return text.isEmpty() ? QDateTime() : StoredTime(text);
}

// The start of the period that time falls in.
QDateTime PeriodStart(const QDateTime& time, HistoryPeriod period)
{
    // Hour keeps the hour, so 14:37 gives 14:00; Day goes to midnight; Month goes to the first at
    // midnight; None leaves the time unchanged.
    const QDate date = time.date();
    switch (period) {
    case HistoryPeriod::Hour:
        return CalendarDateTime(date, QTime(time.time().hour(), 0));
    case HistoryPeriod::Day:
        return CalendarDateTime(date, QTime(0, 0));
    case HistoryPeriod::Month:
        return CalendarDateTime(QDate(date.year(), date.month(), 1), QTime(0, 0));
    case HistoryPeriod::None:
        break;
    }
    return time;
}

// How many periods start from first up to before end, both period starts.
qint64 PeriodsBetween(const QDateTime& first, const QDateTime& end, HistoryPeriod period)
{
    // Hour divides seconds by 3600, so 03:00 to 07:00 gives 4; Day counts days; Month uses years
    // and months alone, so the first of November to the first of February gives 1 * 12 + 2 - 11 =
    // 3.
    switch (period) {
    case HistoryPeriod::Hour:
        return first.secsTo(end) / 3600;
    case HistoryPeriod::Day:
        return first.daysTo(end);
    case HistoryPeriod::Month:
        return (end.date().year() - first.date().year()) * 12 + end.date().month() -
               first.date().month();
    case HistoryPeriod::None:
        break;
    }
    return 0;
}

// A process-wide counter, atomic so stores made on different threads still get distinct connection
// names; the first store gets history-1.
QAtomicInteger<quint64> connections;

} // namespace

// Only names the connection; nothing is registered or opened until Open.
HistoryStore::HistoryStore(StoreConfig config)
    : m_config(std::move(config)),
      m_connection(QStringLiteral("history-") + QString::number(++connections))
{}

// The handle lives in its own block so that it is gone before removeDatabase, which expects no
// handle of the connection still in use.
HistoryStore::~HistoryStore()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// m_failure gets the store's name and the reason, and false comes back so callers can write return
// Fail(...).
bool HistoryStore::Fail(const QString& reason)
{
    m_failure = QStringLiteral("Хранилище истории \"") + m_config.Name() +
                QStringLiteral("\" недоступно: ") + reason;
    return false;
}

bool HistoryStore::IsOpen() const
{
    return QSqlDatabase::contains(m_connection) &&
           QSqlDatabase::database(m_connection, false).isOpen();
}

// Clears the last failure, refuses a disabled or unknown driver, and registers the connection only
// once, so a second Open reuses it; then it connects, applies the dialect's session settings and
// brings the schema up, closing the connection again if anything after the connect fails.
bool HistoryStore::Open()
{
    m_failure.clear();
    if (m_config.driver == StoreConfig::Driver::None)
        return Fail(QStringLiteral("история отключена ([Store] Driver=NONE)"));
    if (!m_config.unknownDriver.isEmpty())
        return Fail(QStringLiteral("неизвестный драйвер \"") + m_config.unknownDriver +
                    QStringLiteral("\" в [Store] Driver"));

    const bool sqlite = m_config.driver == StoreConfig::Driver::Sqlite;
    if (!QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::addDatabase(sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"),
                                  m_connection);
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isValid())
        return Fail(ReasonOf(db.lastError()));
    if (sqlite) {
        db.setDatabaseName(m_config.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=") +
                             QString::number(m_config.busyTimeoutMs));
    } else {
        db.setHostName(m_config.host);
        db.setPort(m_config.port);
        db.setDatabaseName(m_config.database);
        db.setUserName(m_config.user);
        db.setConnectOptions(QStringLiteral("connect_timeout=") +
                             QString::number(m_config.connectTimeoutS));
    }
    if (!db.open())
        return Fail(ReasonOf(db.lastError()));

    QSqlQuery query(db);
    const QStringList setup =
        sqlite ? QStringList{QStringLiteral("PRAGMA journal_mode=WAL"),
                             QStringLiteral("PRAGMA synchronous=NORMAL"),
                             QStringLiteral("PRAGMA foreign_keys=ON")}
               : QStringList{QStringLiteral("SET lock_timeout = ") +
                                 QString::number(m_config.busyTimeoutMs),
                             // Notices ("already exists, skipping")
                             // would reach the program's error output.
                             QStringLiteral("SET client_min_messages = warning")};
    for (const QString& statement : setup) {
        bool done = query.exec(statement);
        // Two programs turning a new file to write-ahead logging at once each hold the
        // lock the other waits for, and SQLite answers "locked" at once instead of waiting
        // the busy time-out: the one that loses tries again until its time-out is out.
        QDeadlineTimer patience(m_config.busyTimeoutMs);
        // Native code 5 is SQLite's busy answer; any other error, and every error from PostgreSQL,
        // ends the loop at once.
        while (!done && sqlite && query.lastError().nativeErrorCode() == QStringLiteral("5") &&
               !patience.hasExpired()) {
            QThread::msleep(20);
            done = query.exec(statement);
        }
        if (!done) {
            const QString reason = ReasonOf(query.lastError());
            db.close();
            return Fail(reason);
        }
    }
    // A schema that cannot be made, or that is newer than this program knows, leaves the store
    // closed.
    if (!MakeSchema()) {
        db.close();
        return false;
    }
    return true;
}

// The caller's query carries the transaction; when Begin fails no transaction is open, so callers
// return without a rollback.
bool HistoryStore::Begin(QSqlQuery& query)
{
    // IMMEDIATE: a second writer waits for the busy timeout at the start instead of
    // failing at once when its read lock cannot be raised.
    const bool sqlite = m_config.driver == StoreConfig::Driver::Sqlite;
    if (!query.exec(sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
        return Fail(ReasonOf(query.lastError()));
    return true;
}

// A failed COMMIT is followed by a ROLLBACK so the connection is not left inside the transaction;
// the ROLLBACK's own result is not checked.
bool HistoryStore::Commit(QSqlQuery& query)
{
    if (!query.exec(QStringLiteral("COMMIT"))) {
        const QString reason = ReasonOf(query.lastError());
        query.exec(QStringLiteral("ROLLBACK"));
        return Fail(reason);
    }
    return true;
}

// The reason is read from the failed query before the ROLLBACK runs, so it is that failure's own
// text.
bool HistoryStore::Rollback(const QSqlQuery& failed)
{
    return Rollback(ReasonOf(failed.lastError()));
}

bool HistoryStore::Rollback(const QString& reason)
{
    QSqlQuery(Db()).exec(QStringLiteral("ROLLBACK"));
    return Fail(reason);
}

// false: the connection is looked up without being opened.
QSqlDatabase HistoryStore::Db() const
{
    return QSqlDatabase::database(m_connection, false);
}

// Reads the stored version, runs the schema steps from there up to SchemaVersion and writes the
// version back, all in one transaction, so a step that fails leaves the schema as it was.
bool HistoryStore::MakeSchema()
{
    const bool sqlite = m_config.driver == StoreConfig::Driver::Sqlite;
    QSqlQuery query(Db());
    if (!Begin(query))
        return false;
    // Several programs may open a new server store at once: one makes the schema, the
    // others wait and find it made. The SQLite file is held by BEGIN IMMEDIATE already.
    if (!sqlite && !query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7301400)")))
        return Rollback(query);
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version "
                                   "(version INTEGER NOT NULL)")))
        return Rollback(query);
    if (!query.exec(QStringLiteral("SELECT version FROM schema_version")))
        return Rollback(query);
    int version = 0;
    // No row means a new store: version stays 0, and the row is inserted below rather than
    // updated.
    const bool stored = query.next();
    if (stored)
        version = query.value(0).toInt();
    // Frees the result so the same query can run the statements that follow.
    query.finish();
    // A newer schema is refused rather than written over: a store at version 3 opened by a program
    // that knows 2 fails here.
    if (version > SchemaVersion)
        return Rollback(QStringLiteral("схема версии ") + QString::number(version) +
                        QStringLiteral(" новее, чем знает программа (") +
                        QString::number(SchemaVersion) + u')');
    const QString id = sqlite ? QStringLiteral("id INTEGER PRIMARY KEY")
                              : QStringLiteral("id BIGSERIAL PRIMARY KEY");
    for (int step = version; step < SchemaVersion; ++step) {
        for (QString statement : SchemaStep(step)) {
            statement.replace(QStringLiteral("{id}"), id);
            if (!query.exec(statement))
                return Rollback(query);
        }
    }
    // Written even when nothing changed, so that a store this program may not write
    // (a read-only file or folder) fails here and not at the first read-out's end.
    if (!query.exec(stored ? QStringLiteral("UPDATE schema_version SET version = ") +
                                 QString::number(SchemaVersion)
                           : QStringLiteral("INSERT INTO schema_version VALUES (") +
                                 QString::number(SchemaVersion) + u')'))
        return Rollback(query);
    return Commit(query);
}

// Returns the meter's id, adding the meter first when its device and serial pair is new; 0 means
// failure. A negative family stored before is replaced by a given family of 0 or more, but a
// stored family of 0 or more stays: stored -1 given 3 becomes 3, stored 3 given 5 stays 3.
qint64 HistoryStore::MeterId(int family, const QString& device, const QString& serial)
{
    QSqlQuery query(Db());
    if (!Begin(query))
        return 0;
    // DO NOTHING on UNIQUE (device, serial) lets a repeat call, or a second program doing the same
    // at once, find the existing row instead of failing.
    query.prepare(QStringLiteral("INSERT INTO meters (family, device, serial) VALUES (?, ?, ?) "
                                 "ON CONFLICT DO NOTHING"));
    query.addBindValue(family);
    query.addBindValue(Text(device));
    query.addBindValue(Text(serial));
    if (!query.exec()) {
        Rollback(query);
        return 0;
    }
    query.prepare(QStringLiteral("SELECT id, family FROM meters WHERE device = ? AND serial = ?"));
    query.addBindValue(device);
    query.addBindValue(serial);
    if (!query.exec()) {
        Rollback(query);
        return 0;
    }
    if (!query.next()) {
        Rollback(QStringLiteral("счётчик не найден после добавления"));
        return 0;
    }
    const qint64 id = query.value(0).toLongLong();
    const int stored = query.value(1).toInt();
    query.finish();
    if (family >= 0 && stored < 0) {
        query.prepare(QStringLiteral("UPDATE meters SET family = ? WHERE id = ? AND family < 0"));
        query.addBindValue(family);
        query.addBindValue(id);
        if (!query.exec()) {
            Rollback(query);
            return 0;
        }
    }
    return Commit(query) ? id : 0;
}

// Every meter stored under that serial, whatever its device, sorted by device; the answer is also
// empty on failure, which then sets m_failure.
QList<HistoryStore::Meter> HistoryStore::FindMeters(const QString& serial)
{
    QList<Meter> meters;
    QSqlQuery query(Db());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral(
        "SELECT id, family, device, serial FROM meters WHERE serial = ? ORDER BY device"));
    query.addBindValue(Text(serial));
    if (!query.exec()) {
        Fail(ReasonOf(query.lastError()));
        return {};
    }
    while (query.next()) {
        meters.append({query.value(0).toLongLong(), query.value(1).toInt(),
                       query.value(2).toString(), query.value(3).toString()});
    }
    return meters;
}

// Finds or adds the layout of this header text, updates its column types, and inserts the rows
// through the dialect's inserter, all in one transaction; counts reach the caller only after the
// commit, so a failed call leaves them unchanged.
bool HistoryStore::StoreArchive(qint64 meter, HistoryKind kind, const QString& header,
                                const QString& columnTypes, const QList<ArchiveRow>& rows,
                                Counts& counts)
{
    QSqlQuery query(Db());
    if (!Begin(query))
        return false;
    query.prepare(QStringLiteral("INSERT INTO layouts (header) VALUES (?) ON CONFLICT DO NOTHING"));
    query.addBindValue(Text(header));
    if (!query.exec())
        return Rollback(query);
    query.prepare(QStringLiteral("SELECT id FROM layouts WHERE header = ?"));
    query.addBindValue(Text(header));
    if (!query.exec())
        return Rollback(query);
    if (!query.next())
        return Rollback(QStringLiteral("макет записей не найден после добавления"));
    const qint64 layout = query.value(0).toLongLong();
    query.finish();
    // The types of a layout follow the latest read that knew them all; one that knew
    // only some fills a layout stored without any.
    const bool typesKnown = !columnTypes.contains(QChar(ColumnType::Unknown));
    query.prepare(typesKnown ? QStringLiteral("UPDATE layouts SET types = ? WHERE id = ? AND "
                                              "(types IS NULL OR types <> ?)")
                             : QStringLiteral("UPDATE layouts SET types = ? WHERE id = ? AND "
                                              "types IS NULL"));
    query.addBindValue(Text(columnTypes));
    query.addBindValue(layout);
    // Only the statement for fully known types has the third placeholder, used for the comparison.
    if (typesKnown)
        query.addBindValue(Text(columnTypes));
    if (!query.exec())
        return Rollback(query);

    // Only the layout's number cells go into the statement: each bound value costs.
    QList<bool> numbered;
    // numbered gets one flag per type up to NumberColumns: 70 types give 64 flags and 10 give 10;
    // cells past it are not read for numbers.
    for (qsizetype i = 0; i < qMin<qsizetype>(columnTypes.size(), NumberColumns); ++i)
        numbered.append(IsNumberColumn(columnTypes.at(i)));
    const QString word = KindWord(kind);
    Counts added;
    // PostgreSQL gets the batched inserter; SQLite runs one prepared statement per row.
    const bool inserted =
        m_config.driver == StoreConfig::Driver::Postgres
            ? InsertArchiveRowsBatched(meter, word, layout, header, numbered, rows, added)
            : InsertArchiveRows(meter, word, layout, header, numbered, rows, added);
    // A failed insert has already rolled back, and a failed commit rolls back inside Commit.
    if (!inserted || !Commit(query))
        return false;
    counts.added += added.added;
    counts.known += added.known;
    counts.differing += added.differing;
    return true;
}

// Inserts each row with one reused prepared statement. A row whose time is already stored for this
// meter and kind is looked up and counted known when both its cells and its header match, and
// differing otherwise; nothing stored is ever replaced.
bool HistoryStore::InsertArchiveRows(qint64 meter, const QString& word, qint64 layout,
                                     const QString& header, const QList<bool>& numbered,
                                     const QList<ArchiveRow>& rows, Counts& added)
{
    // Bound by name: Qt makes a name of every position bound, at a cost per value.
    QStringList slot(numbered.size()); // a cell's placeholder, empty: not a number
    QString columns;
    QString marks;
    for (int i = 0; i < numbered.size(); ++i) {
        if (!numbered[i])
            continue;
        // Each placeholder carries its column's name, so cell 2 is bound as :n3.
        slot[i] = u':' + NumberColumnName(i);
        columns += QStringLiteral(", ") + NumberColumnName(i);
        marks += QStringLiteral(", ") + slot[i];
    }
    // The meter, kind and layout stand in the statement itself, the same for every row:
    // numbers and a kind's word, nothing that needs quoting.
    QSqlQuery insert(Db());
    insert.setForwardOnly(true);
    if (!insert.prepare(QStringLiteral("INSERT INTO archive_records "
                                       "(meter, kind, layout, time, cells") +
                        columns + QStringLiteral(") VALUES (") + QString::number(meter) +
                        QStringLiteral(", '") + word + QStringLiteral("', ") +
                        QString::number(layout) + QStringLiteral(", :time, :cells") + marks +
                        QStringLiteral(") ON CONFLICT DO NOTHING")))
        return Rollback(insert);
    QSqlQuery stored(Db());
    stored.setForwardOnly(true);
    if (!stored.prepare(QStringLiteral(
            "SELECT r.cells, l.header FROM archive_records r JOIN layouts l ON l.id = r.layout "
            "WHERE r.meter = ? AND r.kind = ? AND r.time = ?")))
        return Rollback(stored);

    const QString timeName = QStringLiteral(":time");
    const QString cellsName = QStringLiteral(":cells");
    for (const ArchiveRow& row : rows) {
        const QString time = StoreTimeText(row.time);
        insert.bindValue(timeName, time);
        insert.bindValue(cellsName, Text(row.cells));
        ForEachNumberCell(row.cells, numbered, [&](int cell, const QVariant& number) {
            insert.bindValue(slot[cell], number);
        });
        if (!insert.exec())
            return Rollback(insert);
        // DO NOTHING leaves 0 affected rows when the key (meter, kind, time) exists already; only
        // then is the stored row read.
        if (insert.numRowsAffected() == 1) {
            ++added.added;
            continue;
        }
        stored.bindValue(0, meter);
        stored.bindValue(1, word);
        stored.bindValue(2, time);
        if (!stored.exec())
            return Rollback(stored);
        // When the lookup finds no row, the row counts as differing too.
        if (stored.next() && stored.value(0).toString() == row.cells &&
            stored.value(1).toString() == header)
            ++added.known;
        else
            ++added.differing;
        stored.finish();
    }
    insert.finish();
    return true;
}

bool HistoryStore::InsertArchiveRowsBatched(qint64 meter, const QString& word, qint64 layout,
                                            const QString& header, const QList<bool>& numbered,
                                            const QList<ArchiveRow>& rows, Counts& counts)
{
    // Qt's PostgreSQL driver runs every execution of a prepared statement as a statement
    // of its own, one round trip each: 40 s for 100 000 records. Hundreds of rows go in
    // one statement instead, their texts quoted by the driver, and the rows it finds
    // stored already are fetched in one query to be compared.
    constexpr qsizetype RowsPerStatement = 500;
    // formatValue quotes a text the way this driver writes SQL literals, so the cells text can
    // stand in the statement.
    QSqlDriver* driver = Db().driver();
    QSqlField textField(QString(), QMetaType(QMetaType::QString));
    const auto quoted = [&](const QString& text) {
        textField.setValue(Text(text));
        return driver->formatValue(textField);
    };
    QString columns;
    for (qsizetype i = 0; i < numbered.size(); ++i) {
        if (numbered[i])
            columns += QStringLiteral(", ") + NumberColumnName(int(i));
    }
    // Every row's values open with the same meter, kind and layout; the time follows inside the
    // opened quote, and StoreTimeText gives only digits, '-', ' ' and ':'.
    const QString rowLead = u'(' + QString::number(meter) + QStringLiteral(", '") + word +
                            QStringLiteral("', ") + QString::number(layout) + QStringLiteral(", '");
    QSqlQuery query(Db());
    query.setForwardOnly(true);
    for (qsizetype first = 0; first < rows.size(); first += RowsPerStatement) {
        const QList<ArchiveRow> chunk = rows.mid(first, RowsPerStatement);
        QStringList times;
        times.reserve(chunk.size());
        QString sql = QStringLiteral("INSERT INTO archive_records (meter, kind, layout, time, "
                                     "cells") +
                      columns + QStringLiteral(") VALUES ");
        for (qsizetype r = 0; r < chunk.size(); ++r) {
            const ArchiveRow& row = chunk[r];
            times.append(StoreTimeText(row.time));
            if (r > 0)
                sql += QStringLiteral(", ");
            sql += rowLead + times.last() + QStringLiteral("', ") + quoted(row.cells);
            ForEachNumberCell(row.cells, numbered, [&](int, const QVariant& number) {
                // 17 significant digits let every double read back as the same value.
                sql += number.isNull()
                           ? QStringLiteral(", NULL")
                           : QStringLiteral(", ") + QString::number(number.toDouble(), 'g', 17);
            });
            sql += u')';
        }
        // RETURNING time lists only the rows that were actually inserted; conflicting rows return
        // nothing.
        sql += QStringLiteral(" ON CONFLICT DO NOTHING RETURNING time");
        if (!query.exec(sql))
            return Rollback(query);
        QSet<QString> inserted;
        while (query.next())
            inserted.insert(query.value(0).toString());
        query.finish();

        // A time inserted now counts once; a row of a time stored before, or a second
        // row of the same time in this call, is compared with what is stored.
        QStringList compare;
        QList<qsizetype> compareRows;
        QSet<QString> counted;
        for (qsizetype r = 0; r < chunk.size(); ++r) {
            const QString& time = times[r];
            // With two rows of one new time in a chunk, only one is inserted and RETURNING gives
            // its time once: the earlier row counts as added, and the later one is compared with
            // what is stored.
            if (inserted.contains(time) && !counted.contains(time)) {
                counted.insert(time);
                ++counts.added;
            } else {
                compare.append(time);
                compareRows.append(r);
            }
        }
        if (compare.isEmpty())
            continue;
        // The times go into the statement between plain quotes, as they are StoreTimeText output;
        // one query per chunk fetches every row to be compared.
        if (!query.exec(QStringLiteral("SELECT r.time, r.cells, l.header FROM archive_records r "
                                       "JOIN layouts l ON l.id = r.layout WHERE r.meter = ") +
                        QString::number(meter) + QStringLiteral(" AND r.kind = '") + word +
                        QStringLiteral("' AND r.time IN ('") +
                        compare.join(QStringLiteral("', '")) + QStringLiteral("')")))
            return Rollback(query);
        // Keyed by time, with one stored row per time, as the primary key allows.
        QHash<QString, std::pair<QString, QString>> stored;
        while (query.next())
            stored.insert(query.value(0).toString(),
                          {query.value(1).toString(), query.value(2).toString()});
        query.finish();
        // A row whose time is not found among the stored ones counts as differing.
        for (const qsizetype r : std::as_const(compareRows)) {
            const auto found = stored.constFind(times[r]);
            if (found != stored.cend() && found->first == chunk[r].cells && found->second == header)
                ++counts.known;
            else
                ++counts.differing;
        }
    }
    return true;
}

// Inserts log entries in one transaction. ordinal numbers the repeats of one time and text within
// this call: three identical entries get 0, 1 and 2, so storing the same read again finds all
// three known instead of adding them. Counts reach the caller only after the commit, and logs have
// no differing count.
bool HistoryStore::StoreLog(qint64 meter, HistoryKind kind, const QList<LogRow>& rows,
                            Counts& counts)
{
    QSqlQuery query(Db());
    if (!Begin(query))
        return false;
    QSqlQuery insert(Db());
    if (!insert.prepare(QStringLiteral("INSERT INTO log_records (meter, kind, time, text, ordinal) "
                                       "VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING")))
        return Rollback(insert);
    const QString word = KindWord(kind);
    QHash<QString, int> seen; // time + '\n' + text: entries of this call so far
    Counts added;
    for (const LogRow& row : rows) {
        const QString time = StoreTimeText(row.time);
        // A reference into seen, so ordinal++ below advances the count kept for this time and
        // text.
        int& ordinal = seen[time + u'\n' + row.text];
        insert.bindValue(0, meter);
        insert.bindValue(1, word);
        insert.bindValue(2, time);
        insert.bindValue(3, Text(row.text));
        insert.bindValue(4, ordinal++);
        if (!insert.exec())
            return Rollback(insert);
        // 0 affected rows means that key, ordinal included, is stored already.
        if (insert.numRowsAffected() == 1)
            ++added.added;
        else
            ++added.known;
    }
    insert.finish();
    if (!Commit(query))
        return false;
    counts.added += added.added;
    counts.known += added.known;
    return true;
}

// One new row per read-out, with no transaction of its own and no merging with earlier rows;
// invalid times are stored as NULL and the clock flag as 0 or 1.
bool HistoryStore::StoreReadout(qint64 meter, const Readout& readout)
{
    QSqlQuery query(Db());
    query.prepare(QStringLiteral(
        "INSERT INTO readouts (meter, started, line, address, configuration, clock_read, "
        "meter_clock, computer_clock, drift_seconds, result) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    query.addBindValue(meter);
    query.addBindValue(TimeText(readout.started));
    query.addBindValue(Text(readout.line));
    query.addBindValue(readout.address);
    query.addBindValue(Text(readout.configuration));
    query.addBindValue(readout.clockRead ? 1 : 0);
    query.addBindValue(TimeText(readout.meterClock));
    query.addBindValue(TimeText(readout.computerClock));
    query.addBindValue(readout.driftSeconds);
    query.addBindValue(Text(readout.result));
    if (!query.exec())
        return Fail(ReasonOf(query.lastError()));
    return true;
}

// The meter binds first and the kind only when it is non-empty. Nullopt comes back for no row, for
// a NULL or empty value, and on failure, which also sets m_failure.
std::optional<QDateTime> HistoryStore::OneTime(const QString& sql, qint64 meter,
                                               const QString& kind)
{
    QSqlQuery query(Db());
    query.setForwardOnly(true);
    query.prepare(sql);
    query.addBindValue(meter);
    if (!kind.isEmpty())
        query.addBindValue(kind);
    if (!query.exec()) {
        Fail(ReasonOf(query.lastError()));
        return std::nullopt;
    }
    if (!query.next() || query.isNull(0) || query.value(0).toString().isEmpty())
        return std::nullopt;
    return StoredTime(query.value(0).toString());
}

// max(time) over the stored texts is the latest time, since their form sorts as time does.
std::optional<QDateTime> HistoryStore::Newest(qint64 meter, HistoryKind kind)
{
    return OneTime(IsLog(kind) ? QStringLiteral("SELECT max(time) FROM log_records "
                                                "WHERE meter = ? AND kind = ?")
                               : QStringLiteral("SELECT max(time) FROM archive_records "
                                                "WHERE meter = ? AND kind = ?"),
                   meter, KindWord(kind));
}

// Only read-outs that read the clock count; among them the latest started wins, then the highest
// id.
std::optional<QDateTime> HistoryStore::LastMeterClock(qint64 meter)
{
    return OneTime(QStringLiteral("SELECT meter_clock FROM readouts "
                                  "WHERE meter = ? AND clock_read <> 0 "
                                  "ORDER BY started DESC, id DESC LIMIT 1"),
                   meter, QString());
}

bool HistoryStore::NoteRead(qint64 meter, HistoryKind kind, const QDateTime& meterClock)
{
    // The latest clock is kept: a later read-out of an older clock (a meter set back)
    // tells nothing new of what came before the latest one.
    QSqlQuery query(Db());
    // The update runs only for a later clock; comparing the texts orders the times, since their
    // form sorts as time does.
    query.prepare(
        QStringLiteral("INSERT INTO source_reads (meter, kind, meter_clock) VALUES (?, ?, ?) "
                       "ON CONFLICT (meter, kind) DO UPDATE SET meter_clock = excluded.meter_clock "
                       "WHERE source_reads.meter_clock < excluded.meter_clock"));
    query.addBindValue(meter);
    query.addBindValue(KindWord(kind));
    query.addBindValue(StoreTimeText(meterClock));
    if (!query.exec())
        return Fail(ReasonOf(query.lastError()));
    return true;
}

std::optional<QDateTime> HistoryStore::LastRead(qint64 meter, HistoryKind kind)
{
    return OneTime(
        QStringLiteral("SELECT meter_clock FROM source_reads WHERE meter = ? AND kind = ?"), meter,
        KindWord(kind));
}

// Walks a kind's stored times in order and reports each gap of whole periods between neighbours.
// Hourly records at 10:05 and 13:05 give first 11:00 and end 13:00: a hole from 11:00 up to the
// record at 13:05, 2 periods long. Records at 10:05 and 11:05 give first and end both 11:00, so no
// hole.
QList<HistoryStore::Hole> HistoryStore::Missing(qint64 meter, HistoryKind kind)
{
    const HistoryPeriod period = KindPeriod(kind);
    if (period == HistoryPeriod::None || IsLog(kind))
        return {};
    QSqlQuery query(Db());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral(
        "SELECT time FROM archive_records WHERE meter = ? AND kind = ? ORDER BY time"));
    query.addBindValue(meter);
    query.addBindValue(KindWord(kind));
    if (!query.exec()) {
        Fail(ReasonOf(query.lastError()));
        return {};
    }
    QList<Hole> holes;
    QDateTime previous;
    while (query.next()) {
        const QDateTime time = StoredTime(query.value(0).toString());
        if (previous.isValid()) {
            // Compared by the period a record is of: a meter that stamps its hours at
            // some minute past leaves no hole between two of them.
            const QDateTime first = NextPeriodStart(previous, period);
            const QDateTime end = PeriodStart(time, period);
            if (first < end)
                holes.append({first, time, PeriodsBetween(first, end, period)});
        }
        previous = time;
    }
    return holes;
}

// Three passes over one query: every meter sorted by device and serial, then the first time, last
// time and count of each kind from both record tables, then each meter's latest read-out. Kinds
// are added in AllHistoryKinds order, a kind word the program does not know is skipped, and any
// failed query empties the whole answer.
QList<HistoryStore::MeterSummary> HistoryStore::Meters()
{
    QList<MeterSummary> meters;
    QHash<qint64, qsizetype> index;
    QSqlQuery query(Db());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT id, family, device, serial FROM meters ORDER BY device, serial"))) {
        Fail(ReasonOf(query.lastError()));
        return {};
    }
    while (query.next()) {
        MeterSummary summary;
        summary.meter = {query.value(0).toLongLong(), query.value(1).toInt(),
                         query.value(2).toString(), query.value(3).toString()};
        // Maps a meter's id to its place in meters, for the read-out pass below.
        index.insert(summary.meter.id, meters.size());
        meters.append(summary);
    }

    QHash<QPair<qint64, QString>, KindSummary> kinds;
    const QString groups[] = {
        QStringLiteral("SELECT meter, kind, min(time), max(time), count(*) FROM archive_records "
                       "GROUP BY meter, kind"),
        QStringLiteral("SELECT meter, kind, min(time), max(time), count(*) FROM log_records "
                       "GROUP BY meter, kind"),
    };
    for (const QString& sql : groups) {
        if (!query.exec(sql)) {
            Fail(ReasonOf(query.lastError()));
            return {};
        }
        while (query.next()) {
            const std::optional<HistoryKind> kind = KindFromWord(query.value(1).toString());
            if (!kind)
                continue;
            kinds.insert({query.value(0).toLongLong(), query.value(1).toString()},
                         {*kind, StoredTime(query.value(2).toString()),
                          StoredTime(query.value(3).toString()), query.value(4).toLongLong()});
        }
    }
    for (MeterSummary& summary : meters) {
        for (const HistoryKind kind : AllHistoryKinds) {
            const auto found = kinds.constFind({summary.meter.id, KindWord(kind)});
            if (found != kinds.cend())
                summary.kinds.append(*found);
        }
    }

    // The latest read-out of each meter: the one no later one of that meter follows.
    if (!query.exec(QStringLiteral(
            "SELECT r.meter, r.started, r.line, r.address, r.configuration, r.clock_read, "
            "r.meter_clock, r.computer_clock, r.drift_seconds, r.result FROM readouts r "
            "WHERE r.id = (SELECT l.id FROM readouts l WHERE l.meter = r.meter "
            "ORDER BY l.started DESC, l.id DESC LIMIT 1)"))) {
        Fail(ReasonOf(query.lastError()));
        return {};
    }
    while (query.next()) {
        // A read-out whose meter is not in the first list is skipped.
        const auto found = index.constFind(query.value(0).toLongLong());
        if (found == index.cend())
            continue;
        Readout r;
        r.started = TimeFrom(query.value(1).toString());
        r.line = query.value(2).toString();
        r.address = query.value(3).toInt();
        r.configuration = query.value(4).toString();
        r.clockRead = query.value(5).toInt() != 0;
        r.meterClock = TimeFrom(query.value(6).toString());
        r.computerClock = TimeFrom(query.value(7).toString());
        r.driftSeconds = query.value(8).toLongLong();
        r.result = query.value(9).toString();
        meters[*found].lastReadout = r;
    }
    return meters;
}

// Reads a meter's records of one kind in time order, each given bound inclusive and compared as
// store time text. The first archive row's layout gives the header and types, and each later row
// whose header differs from the one in effect adds a layout change at its index: headers A, A, B,
// B, A give changes at 2 for B and at 4 for A.
bool HistoryStore::Records(qint64 meter, HistoryKind kind, const QDateTime& from,
                           const QDateTime& to, StoredRecords& records)
{
    // The output is cleared first, so a query that fails leaves it empty.
    records = {};
    const bool log = IsLog(kind);
    QString sql = log ? QStringLiteral("SELECT r.time, r.text FROM log_records r")
                      : QStringLiteral("SELECT r.time, r.cells, l.header, l.types "
                                       "FROM archive_records r JOIN layouts l ON l.id = r.layout");
    sql += QStringLiteral(" WHERE r.meter = ? AND r.kind = ?");
    if (from.isValid())
        sql += QStringLiteral(" AND r.time >= ?");
    if (to.isValid())
        sql += QStringLiteral(" AND r.time <= ?");
    // Log entries are sorted by time and then by ordinal.
    sql += log ? QStringLiteral(" ORDER BY r.time, r.ordinal") : QStringLiteral(" ORDER BY r.time");
    QSqlQuery query(Db());
    query.setForwardOnly(true);
    query.prepare(sql);
    query.addBindValue(meter);
    query.addBindValue(KindWord(kind));
    if (from.isValid())
        query.addBindValue(StoreTimeText(from));
    if (to.isValid())
        query.addBindValue(StoreTimeText(to));
    if (!query.exec())
        return Fail(ReasonOf(query.lastError()));
    while (query.next()) {
        const QDateTime time = StoredTime(query.value(0).toString());
        if (log) {
            records.log.append({time, query.value(1).toString()});
        } else {
            const QString header = query.value(2).toString();
            if (records.archive.isEmpty()) {
                records.header = header;
                records.types = query.value(3).toString();
            } else if (header != (records.layoutChanges.isEmpty()
                                      ? records.header
                                      : records.layoutChanges.constLast().header)) {
                records.layoutChanges.append(
                    {records.archive.size(), header, query.value(3).toString()});
            }
            records.archive.append({time, query.value(1).toString()});
        }
    }
    return true;
}

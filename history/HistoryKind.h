#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The archives and logs a meter keeps, as the history stores them. The word is the one
// the store and the history command use; the title and the suffix are those of the
// export file.
enum class HistoryKind {
    Hour,
    Day,
    IntegralDay,
    Month,
    IntegralMonth,
    EmergencyDay,
    EventLog,
    ProtectedLog,
};

inline constexpr HistoryKind AllHistoryKinds[] = {
    HistoryKind::Hour,     HistoryKind::Day,           HistoryKind::IntegralDay,
    HistoryKind::Month,    HistoryKind::IntegralMonth, HistoryKind::EmergencyDay,
    HistoryKind::EventLog, HistoryKind::ProtectedLog,
};

// How far apart a kind's records lie, for counting the missing ones; logs have none.
enum class HistoryPeriod { None, Hour, Day, Month };

// "hour", "day", "integral", "month", "integral-month", "emergency", "event", "protected".
QString KindWord(HistoryKind kind);
std::optional<HistoryKind> KindFromWord(const QString& word);
// The export file's third line: "Почасовой архив" ... "Журнал событий", "Защищенный журнал".
QString KindTitle(HistoryKind kind);
std::optional<HistoryKind> KindFromTitle(const QString& title);
// The export file name's suffix: "H0", "A0", "IA0", "O0", "I0", "EA0", "LOG", "LOGZ".
QString KindSuffix(HistoryKind kind);
bool IsLog(HistoryKind kind);
// As the read-out report counts missing periods.
HistoryPeriod KindPeriod(HistoryKind kind);

// The start of the period after the one `time` falls in: the next hour, the next day at
// midnight, the first of the next month at midnight. `time` itself for HistoryPeriod::None.
QDateTime NextPeriodStart(const QDateTime& time, HistoryPeriod period);

// A record's time as the store keeps it: "yyyy-MM-dd hh:mm:ss", which sorts as time does.
QString StoreTimeText(const QDateTime& time);
QDateTime StoreTimeFrom(const QString& text);

// A record's time as its export file keeps it: the hourly archive to the minute, the
// event log to the second, everything else to the day. What a read-out stores is what
// an import of its files would store.
QDateTime FileTime(HistoryKind kind, const QDateTime& time);

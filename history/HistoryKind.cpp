/*
 * Maps each HistoryKind to its store word, export-file title, file-name suffix and period through
 * one table, which every lookup walks in order, and works out the times the store and export files
 * keep. Lookups by word or title compare whole strings and give no kind for any other text. The
 * time helpers cut a time down to the period or precision of its kind and build each result
 * through CalendarDateTime.
 */
#include "HistoryKind.h"

#include "TextFormat.h"

namespace {

// One row of the table: a kind with the three texts and the period the lookups below hand out.
struct KindInfo
{
    HistoryKind kind;
    const char16_t* word;
    const char16_t* title;
    const char16_t* suffix;
    HistoryPeriod period;
};

// The emergency title's doubled letter is the one the export files carry.
constexpr KindInfo Kinds[] = {
    {HistoryKind::Hour, u"hour", u"Почасовой архив", u"H0", HistoryPeriod::Hour},
    {HistoryKind::Day, u"day", u"Посуточный архив", u"A0", HistoryPeriod::Day},
    {HistoryKind::IntegralDay, u"integral", u"Посуточный интегральный архив", u"IA0",
     HistoryPeriod::Day},
    {HistoryKind::Month, u"month", u"Помесячный архив", u"O0", HistoryPeriod::Month},
    {HistoryKind::IntegralMonth, u"integral-month", u"Помесячный интегральный архив", u"I0",
     HistoryPeriod::Month},
    {HistoryKind::EmergencyDay, u"emergency", u"Аварийный посуточнный архив", u"EA0",
     HistoryPeriod::Day},
    {HistoryKind::EventLog, u"event", u"Журнал событий", u"LOG", HistoryPeriod::None},
    {HistoryKind::ProtectedLog, u"protected", u"Защищенный журнал", u"LOGZ", HistoryPeriod::Day},
};

// A linear search of the table rows; a kind not in the table gets the first row, the hourly
// archive's, so a reference is always returned.
const KindInfo& Info(HistoryKind kind)
{
    for (const KindInfo& info : Kinds) {
        if (info.kind == kind)
            return info;
    }
    return Kinds[0];
}

} // namespace

QString KindWord(HistoryKind kind)
{
    return QString::fromUtf16(Info(kind).word);
}

std::optional<HistoryKind> KindFromWord(const QString& word)
{
    for (const KindInfo& info : Kinds) {
        if (word == QString::fromUtf16(info.word))
            return info.kind;
    }
    return std::nullopt;
}

QString KindTitle(HistoryKind kind)
{
    return QString::fromUtf16(Info(kind).title);
}

std::optional<HistoryKind> KindFromTitle(const QString& title)
{
    for (const KindInfo& info : Kinds) {
        if (title == QString::fromUtf16(info.title))
            return info.kind;
    }
    return std::nullopt;
}

QString KindSuffix(HistoryKind kind)
{
    return QString::fromUtf16(Info(kind).suffix);
}

bool IsLog(HistoryKind kind)
{
    return kind == HistoryKind::EventLog || kind == HistoryKind::ProtectedLog;
}

HistoryPeriod KindPeriod(HistoryKind kind)
{
    return Info(kind).period;
}

// Hour drops minutes and seconds and adds 3600 s, so 14:37 gives 15:00 and 23:10 gives 00:00 of
// the next day; Month starts from the first of the month, so the 31st of January gives the first
// of February.
QDateTime NextPeriodStart(const QDateTime& time, HistoryPeriod period)
{
    const QDate date = time.date();
    switch (period) {
    case HistoryPeriod::Hour:
        return CalendarDateTime(date, QTime(time.time().hour(), 0)).addSecs(3600);
    case HistoryPeriod::Day:
        return CalendarDateTime(date.addDays(1), QTime(0, 0));
    case HistoryPeriod::Month:
        return CalendarDateTime(QDate(date.year(), date.month(), 1).addMonths(1), QTime(0, 0));
    case HistoryPeriod::None:
        break;
    }
    return time;
}

QString StoreTimeText(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A text not in exactly this format parses to an invalid QDateTime, whose date and time are passed
// on as they are.
QDateTime StoreTimeFrom(const QString& text)
{
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return CalendarDateTime(t.date(), t.time());
}

// Hour keeps the minutes and EventLog the seconds; every other kind, ProtectedLog included, goes
// to midnight of its date, so a day record stamped 23:59:10 becomes 00:00 of that same day.
QDateTime FileTime(HistoryKind kind, const QDateTime& time)
{
    const QTime t = time.time();
    switch (kind) {
    case HistoryKind::Hour:
        return CalendarDateTime(time.date(), QTime(t.hour(), t.minute()));
    case HistoryKind::EventLog:
        return CalendarDateTime(time.date(), QTime(t.hour(), t.minute(), t.second()));
    default:
        return CalendarDateTime(time.date(), QTime(0, 0));
    }
}

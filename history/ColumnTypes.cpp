/*
 * Turns the type words of a configuration file and the default column names into the one-letter
 * ColumnType codes, and reads export cells as numbers. Both lookups fall back to Unknown;
 * CellNumber copies the cell into a stack buffer so no memory is allocated.
 */
#include "ColumnTypes.h"

#include <QStringList>

#include <charconv>
#include <cmath>

QChar ColumnTypeOfWord(const QString& word)
{
    // Whole, case-sensitive matches only; any other word gives Unknown.
    static const struct
    {
        const char16_t* word;
        char16_t type;
    } words[] = {
        {u"Электроэнергия", ColumnType::Electricity},
        {u"Флаги", ColumnType::Flags},
        {u"Время", ColumnType::Time},
        {u"Масса", ColumnType::Mass},
        {u"Давление", ColumnType::Pressure},
        {u"Тепловая энергия", ColumnType::Heat},
        {u"Температура", ColumnType::Temperature},
        {u"Объем", ColumnType::Volume},
    };
    for (const auto& entry : words)
        if (word == QStringView(entry.word))
            return QChar(entry.type);
    return QChar(ColumnType::Unknown);
}

// Parsed without allocating: the store does this for every cell of every record.
std::optional<double> CellNumber(QStringView cell)
{
    cell = cell.trimmed();
    // A single leading '+' is dropped because std::from_chars does not accept one.
    if (cell.startsWith(u'+'))
        cell = cell.mid(1);
    char text[64];
    // Empty cells and cells of 64 characters or more are not numbers.
    if (cell.isEmpty() || cell.size() >= qsizetype(sizeof text))
        return std::nullopt;
    for (qsizetype i = 0; i < cell.size(); ++i) {
        const char16_t c = cell[i].unicode();
        if (c > 127)
            return std::nullopt;
        // A comma becomes a point: "-12,5" parses as -12.5.
        text[i] = c == u',' ? '.' : char(c);
    }
    double value = 0;
    const char* end = text + cell.size();
    const std::from_chars_result parsed = std::from_chars(text, end, value);
    // The whole text must be consumed, so "12 кВт" fails; "inf" and "nan", which from_chars
    // accepts, are rejected as not finite.
    if (parsed.ec != std::errc() || parsed.ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QChar ColumnTypeOfName(const QString& name)
{
    // Prefix matches checked before the letter rule, so "Tmin" is time, not temperature.
    static const QStringList timeNames = {
        QStringLiteral("Наработка"), QStringLiteral("Tmin"), QStringLiteral("Tmax"),
        QStringLiteral("Тdt"),       QStringLiteral("Тф"),   QStringLiteral("Тэп"),
        QStringLiteral("Тнс"),       QStringLiteral("Траб"), QStringLiteral("Время")};
    for (const QString& lead : timeNames)
        if (name.startsWith(lead))
            return ColumnType::Time;
    if (name.startsWith(QStringLiteral("Ошибки")) || name.startsWith(QStringLiteral("Флаги")))
        return ColumnType::Flags;
    // A letter and the channel's number.
    if (name.size() < 2 || !name.at(1).isDigit())
        return ColumnType::Unknown;
    switch (name.at(0).unicode()) {
    case u'Q':
        return ColumnType::Heat;
    case u'G':
    case u'M':
        return ColumnType::Mass;
    case u'V':
        return ColumnType::Volume;
    case u'T':
    case u't':
    // Cyrillic Т and т as well as Latin T and t.
    case u'Т':
    case u'т':
        return ColumnType::Temperature;
    case u'P':
        return ColumnType::Pressure;
    case u'E':
        return ColumnType::Electricity;
    default:
        return ColumnType::Unknown;
    }
}

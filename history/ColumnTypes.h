#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// What each column of an archive layout holds, one letter a column as the meters name
// their quantities: 'e' electric energy, 'f' flags, 'h' time, 'm' mass, 'p' pressure,
// 'q' heat, 't' temperature, 'v' volume; '?' a number of a quantity not known (a file
// imported without its configuration file). Every column but a flag column is a number.
namespace ColumnType {
inline constexpr char16_t Electricity = u'e';
inline constexpr char16_t Flags = u'f';
inline constexpr char16_t Time = u'h';
inline constexpr char16_t Mass = u'm';
inline constexpr char16_t Pressure = u'p';
inline constexpr char16_t Heat = u'q';
inline constexpr char16_t Temperature = u't';
inline constexpr char16_t Volume = u'v';
inline constexpr char16_t Unknown = u'?';
} // namespace ColumnType

inline bool IsNumberColumn(QChar type)
{
    return type != QChar(ColumnType::Flags);
}

// The configuration file's type word ("Тепловая энергия", "Флаги", ...) as its letter;
// '?' for any other word.
QChar ColumnTypeOfWord(const QString& word);

// What a column holds by the name the meters give it by default ("Q1", "t2", "G1",
// "Наработка", "Ошибки"...), for a layout known without its types; '?' when the name
// does not tell.
QChar ColumnTypeOfName(const QString& name);

// A cell of an export file as a number: a decimal comma or point, a leading sign;
// nullopt when it is none.
std::optional<double> CellNumber(QStringView cell);

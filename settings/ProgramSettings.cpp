/*
 * Reads and writes the program's settings file: [General] goes into GeneralSettings with range
 * checks, and each named configuration section goes into ReadoutSettings through one table of keys
 * and member pointers. The same table drives reading and writing, so keys are written in its
 * order, and each member is handled as text, a 0/1 box or an integer according to its pointer
 * type. The Modbus TCP key stays outside the table so that it is written only where it is set or
 * already present. Section names are listed in the order a case-insensitive list box shows them,
 * with [General] left out.
 */
#include "ProgramSettings.h"

#include "SharedTypes.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <variant>

namespace {

using SettingsField =
    std::variant<QString ReadoutSettings::*, bool ReadoutSettings::*, int ReadoutSettings::*>;

const QString ModbusTcpKey = QStringLiteral("cbModbusTCP");

// Pairs a key of a configuration section with the ReadoutSettings member it fills; the variant's
// alternative decides how the text is converted.
struct ConfigurationKey
{
    QString key;
    SettingsField field;
};

// The keys in the order they are written.
const std::array<ConfigurationKey, 17>& ConfigurationKeys()
{
    // Built once, on first use, and shared by ReadConfigurationKeys and WriteConfiguration.
    static const std::array<ConfigurationKey, 17> keys = {{
        {QStringLiteral("cbCOM"), &ReadoutSettings::comPort},
        {QStringLiteral("cbSpeed"), &ReadoutSettings::comSpeed},
        {QStringLiteral("cbTCP"), &ReadoutSettings::useTcp},
        {QStringLiteral("cbModem"), &ReadoutSettings::modem},
        {QStringLiteral("cbEcho"), &ReadoutSettings::echo},
        {QStringLiteral("cbDevice"), &ReadoutSettings::family},
        {QStringLiteral("edADDR"), &ReadoutSettings::tcpHost},
        {QStringLiteral("edAddress"), &ReadoutSettings::addressText},
        {QStringLiteral("edModem"), &ReadoutSettings::dialString},
        {QStringLiteral("sePort"), &ReadoutSettings::tcpPort},
        {QStringLiteral("cbArcHour"), &ReadoutSettings::archiveHourly},
        {QStringLiteral("cbArcDay"), &ReadoutSettings::archiveDaily},
        {QStringLiteral("cbArcMonth"), &ReadoutSettings::archiveMonthly},
        {QStringLiteral("cbArcInt"), &ReadoutSettings::archiveIntegral},
        {QStringLiteral("cbArcEDay"), &ReadoutSettings::archiveEmergency},
        {QStringLiteral("cbLog"), &ReadoutSettings::eventLog},
        {QStringLiteral("cbLogZ"), &ReadoutSettings::protectedLog},
    }};
    return keys;
}

// Ё is a letter of its own between Е and Ж, not after Я where its code would put it.
int SortWeight(QChar folded)
{
    // Weights are doubled so that ё takes the odd slot right after е: е weighs 2·0x435 = 2154, ё
    // 2155 and ж 2·0x436 = 2156.
    return folded == u'ё' ? 2 * u'е' + 1 : 2 * folded.unicode();
}

// A sorted list box compares without regard to case. Beyond that, characters go by
// their codes (digits, then Latin, then Cyrillic letters), and names that differ in
// case only (two such sections are never both listed) by their plain codes, so the
// order never depends on the order of the file.
bool FoldedLess(const QString& x, const QString& a, const QString& y, const QString& b)
{
    // Folded characters are compared up to the shorter length, so a strict prefix sorts first
    // ("аб" before "абв"); equal folded names fall back to the unfolded ones, which gives "ABC"
    // and "abc" a fixed order.
    const qsizetype common = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < common; ++i) {
        const int wx = SortWeight(x[i]);
        const int wy = SortWeight(y[i]);
        if (wx != wy)
            return wx < wy;
    }
    if (x.size() != y.size())
        return x.size() < y.size();
    return a < b;
}

bool IsWholeNumber(QStringView text)
{
    // One optional sign, then at least one ASCII digit: "", "+" and "-" are refused, "-12" is
    // accepted, and " 12" and "1.5" are not.
    const qsizetype digitsFrom = (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) ? 1 : 0;
    if (digitsFrom == text.size())
        return false;
    return std::all_of(text.begin() + digitsFrom, text.end(),
                       [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A key of [General] that only the file sets, with the range a line can work with.
struct RangedKey
{
    const IniSection& keys;
    const QString& path;
    QStringList* warnings;

    // Text that is not a whole number gives the default silently. A whole number outside
    // low..high, or one too long for qlonglong (ok false), also gives the default but adds a
    // warning when warnings is given: GlobalTry=250 against 1..100 returns the default and warns.
    int Read(const QString& key, int defaultValue, int low, int high,
             const QString& defaultText = QString()) const
    {
        const QString text = keys.ReadString(key);
        if (!IsWholeNumber(text))
            return defaultValue;
        bool ok = false;
        const qlonglong value = text.toLongLong(&ok, 10);
        if (ok && value >= low && value <= high)
            return int(value);
        if (warnings) {
            // Keeps the warning to one line for a digit run of any length: 25 digits show as their
            // first 20 followed by "...".
            constexpr qsizetype longest = 20;
            const QString shown =
                text.size() > longest ? text.first(longest) + QStringLiteral("...") : text;
            warnings->append(
                QStringLiteral("Файл %1, раздел [General]: %2=%3 вне пределов "
                               "%4..%5, взято значение по умолчанию %6")
                    .arg(QDir::toNativeSeparators(path), key, shown)
                    .arg(low)
                    .arg(high)
                    .arg(defaultText.isEmpty() ? QString::number(defaultValue) : defaultText));
        }
        return defaultValue;
    }
};

GeneralSettings ReadGeneral(const IniSection& keys, const QString& path, QStringList* warnings)
{
    // A default-constructed GeneralSettings supplies every fallback value.
    const GeneralSettings defaults;
    const RangedKey ranged{keys, path, warnings};
    GeneralSettings settings;
    // ShowLog, the port and the speed are taken without range checks; Locale and WindowPlacement
    // have no default beyond an empty text.
    settings.showLog = keys.ReadInteger(QStringLiteral("ShowLog"), defaults.showLog);
    settings.globalTimeOut =
        ranged.Read(QStringLiteral("GlobalTimeOut"), defaults.globalTimeOut, 1, 600000);
    settings.localTimeOut =
        ranged.Read(QStringLiteral("LocalTimeOut"), defaults.localTimeOut, 1, 60000);
    settings.globalTry = ranged.Read(QStringLiteral("GlobalTry"), defaults.globalTry, 1, 100);
    settings.comPort = keys.ReadString(QStringLiteral("ComPort"), defaults.comPort);
    settings.comSpeed = keys.ReadString(QStringLiteral("ComSpeed"), defaults.comSpeed);
    // A year and a day: a clock further off is no drift but a clock never set.
    settings.clockDriftLimit =
        ranged.Read(QStringLiteral("ClockDriftLimit"), defaults.clockDriftLimit, 0, 366 * 86400);
    settings.sendPause = ranged.Read(QStringLiteral("SendPause"), defaults.sendPause, 0, 60000);
    // The default of ReplyPause depends on the line, so the warning names both values instead of
    // the bare number.
    settings.replyPause = ranged.Read(QStringLiteral("ReplyPause"), defaults.replyPause, 0, 60000,
                                      QStringLiteral("50 (250 на линии M-Bus)"));
    settings.scanWait = ranged.Read(QStringLiteral("ScanWait"), defaults.scanWait, 1, 60000);
    settings.locale = keys.ReadString(QStringLiteral("Locale"));
    // -1 marks an absent key, which keeps the default; 0 stays 0, any positive value becomes 1,
    // and a negative value keeps the default.
    if (const int keepGoing = keys.ReadInteger(QStringLiteral("NoStopOnErrors"), -1);
        keepGoing >= 0)
        settings.noStopOnErrors = keepGoing > 0 ? 1 : 0;
    settings.windowPlacement = keys.ReadString(QStringLiteral("WindowPlacement"));
    return settings;
}

QStringList SortedConfigurationNames(QStringList names)
{
    // [General] is removed whatever its case, so it never appears as a configuration.
    names.removeIf(
        [](const QString& name) { return name.compare(GeneralSection, Qt::CaseInsensitive) == 0; });
    // Each name folded once, not at every comparison: a file may hold thousands.
    QList<std::pair<QString, QString>> keyed;
    keyed.reserve(names.size());
    for (const QString& name : std::as_const(names))
        keyed.append({name.toCaseFolded(), name});
    std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
        return FoldedLess(x.first, x.second, y.first, y.second);
    });
    // After the removal, names has exactly keyed.size() entries, so it is overwritten in place in
    // sorted order.
    for (qsizetype i = 0; i < keyed.size(); ++i)
        names[i] = keyed.at(i).second;
    return names;
}

void ReadConfigurationKeys(const IniSection& keys, const QString& section,
                           ReadoutSettings& settings)
{
    settings.configuration = section;
    for (const auto& [key, field] : ConfigurationKeys()) {
        // std::get_if tests the two other alternatives first, so the last branch can only be the
        // int member.
        if (const auto text = std::get_if<QString ReadoutSettings::*>(&field))
            settings.** text = keys.ReadString(key);
        else if (const auto box = std::get_if<bool ReadoutSettings::*>(&field))
            settings.** box = keys.ReadInteger(key, 0) != 0;
        else
            settings.*std::get<int ReadoutSettings::*>(field) = keys.ReadInteger(key, 0);
    }
    // A family number no family has is kept as saved: the read-out refuses it by name
    // rather than read the meters as some other family.
    settings.modbusTcp = keys.ReadInteger(ModbusTcpKey, 0) != 0;
}

} // namespace

QString IniPath(const QString& programDir)
{
    // programDir is joined without a separator, so it must already end in one.
    return programDir + QStringLiteral("OrvekData.ini");
}

GeneralSettings ReadGeneralSettings(const IniFile& ini, QStringList* warnings)
{
    return ReadGeneral(ini.ReadSection(GeneralSection), ini.Path(), warnings);
}

GeneralSettings ReadGeneralSettings(const IniSnapshot& ini, QStringList* warnings)
{
    return ReadGeneral(ini.Section(GeneralSection), ini.Path(), warnings);
}

bool WriteGeneralSettings(IniFile& ini, const GeneralSettings& settings)
{
    // Only these keys and the two optional ones below are written; the range-checked timing keys
    // are left for the file alone to set.
    IniValues values = {
        {QStringLiteral("ShowLog"), QString::number(settings.showLog)},
        {QStringLiteral("GlobalTimeOut"), QString::number(settings.globalTimeOut)},
        {QStringLiteral("LocalTimeOut"), QString::number(settings.localTimeOut)},
        {QStringLiteral("GlobalTry"), QString::number(settings.globalTry)},
        {QStringLiteral("ComPort"), settings.comPort},
        {QStringLiteral("ComSpeed"), settings.comSpeed},
    };
    // A negative noStopOnErrors means the key was never set, so it is not written; an empty
    // placement is likewise left out.
    if (settings.noStopOnErrors >= 0)
        values.append({QStringLiteral("NoStopOnErrors"), QString::number(settings.noStopOnErrors)});
    if (!settings.windowPlacement.isEmpty())
        values.append({QStringLiteral("WindowPlacement"), settings.windowPlacement});
    return ini.WriteStrings(GeneralSection, values);
}

QStringList ConfigurationNames(const IniFile& ini)
{
    return SortedConfigurationNames(ini.SectionNames());
}

QStringList ConfigurationNames(const IniSnapshot& ini)
{
    return SortedConfigurationNames(ini.SectionNames());
}

QString ConfigurationNameFault(const QString& name)
{
    // Returns an English reason for the first fault found, or an empty string when the name may be
    // used.
    if (std::any_of(name.begin(), name.end(),
                    [](QChar c) { return c.category() == QChar::Other_Control; }))
        return QStringLiteral("the name holds control characters");
    if (name.size() > MaxConfigurationName)
        return QStringLiteral("the name is longer than %1 characters").arg(MaxConfigurationName);
    return QString();
}

QString PrintableName(const QString& name)
{
    // Long enough to tell names apart, short enough for a line of the terminal.
    constexpr qsizetype cut = 60;
    // Only a name longer than MaxConfigurationName is cut to 60 characters and marked with "...";
    // a name within the limit is shown whole, even when it is longer than 60.
    const QStringView shown =
        name.size() > MaxConfigurationName ? QStringView(name).first(cut) : QStringView(name);
    QString text;
    text.reserve(shown.size());
    for (const QChar c : shown) {
        // A control character becomes \x and its code in upper-case hex, padded to at least two
        // digits: a tab becomes \x09.
        if (c.category() == QChar::Other_Control)
            text += QStringLiteral("\\x") +
                    QString::number(c.unicode(), 16).rightJustified(2, u'0').toUpper();
        else
            text += c;
    }
    if (shown.size() < name.size())
        text += QStringLiteral("...");
    return text;
}

void ReadConfiguration(const IniFile& ini, const QString& section, ReadoutSettings& settings)
{
    ReadConfigurationKeys(ini.ReadSection(section), section, settings);
}

void ReadConfiguration(const IniSnapshot& ini, const QString& section, ReadoutSettings& settings)
{
    ReadConfigurationKeys(ini.Section(section), section, settings);
}

bool WriteConfiguration(IniFile& ini, const QString& section, const ReadoutSettings& settings)
{
    // Built in table order, one text per key, with boxes written as "1" or "0".
    IniValues values;
    for (const auto& [key, field] : ConfigurationKeys()) {
        QString value;
        if (const auto text = std::get_if<QString ReadoutSettings::*>(&field))
            value = settings.**text;
        else if (const auto box = std::get_if<bool ReadoutSettings::*>(&field))
            value = settings.**box ? QStringLiteral("1") : QStringLiteral("0");
        else
            value = QString::number(settings.*std::get<int ReadoutSettings::*>(field));
        values.append({key, value});
    }
    // Only where it was ever set: the sections of a plain gateway stay as they were.
    if (settings.modbusTcp || ini.ReadSection(section).ReadInteger(ModbusTcpKey, -1) >= 0)
        values.append(
            {ModbusTcpKey, settings.modbusTcp ? QStringLiteral("1") : QStringLiteral("0")});
    // The result is whatever WriteStrings reports for the whole section.
    return ini.WriteStrings(section, values);
}

/*
 * Builds a heat-consumption statement for one meter over whole days. BuildStatement fetches the
 * hourly or daily archive and an integral archive from a HistoryStore. MakeStatement then lays
 * these out as columns grouped by quantity, one row per hour or day, totals, a check of the
 * integrators against the table, counts of raised flags and the operating time. StatementCsv
 * writes the result as semicolon-separated lines through AnsiLine. Columns are matched to a
 * record's cells by name under the layout in force at that record, so records written after a
 * header change still fill the right columns.
 */
#include "HeatStatement.h"

#include "AnsiCodec.h"
#include "ColumnTypes.h"
#include "DatFile.h"
#include "ExportTree.h"
#include "IniFile.h"
#include "TextFormat.h"

#include <QHash>

#include <algorithm>
#include <charconv>

#include <cmath>

namespace {

// Holds the statement's own options: the weighted-temperature switch, the tolerance and the unit
// of each group.
const QString StatementSection = QStringLiteral("Statement");

// Any type letter not listed here falls into Other, which gets neither a sum nor a mean.
StatementGroup GroupOfType(QChar type)
{
    switch (type.unicode()) {
    case ColumnType::Heat:
        return StatementGroup::Heat;
    case ColumnType::Mass:
        return StatementGroup::Mass;
    case ColumnType::Volume:
        return StatementGroup::Volume;
    case ColumnType::Temperature:
        return StatementGroup::Temperature;
    case ColumnType::Pressure:
        return StatementGroup::Pressure;
    case ColumnType::Time:
        return StatementGroup::Time;
    case ColumnType::Electricity:
        return StatementGroup::Energy;
    case ColumnType::Flags:
        return StatementGroup::Flags;
    default:
        return StatementGroup::Other;
    }
}

// A layout stored without its types (a file imported without its configuration): the
// meters' own default names tell the quantity.
StatementGroup GuessGroup(const QString& name)
{
    return GroupOfType(ColumnTypeOfName(name));
}

// Quantities that accumulate over a step, so a period's total is the sum of its rows; operating
// time counts as one of them.
bool Summed(StatementGroup group)
{
    return group == StatementGroup::Heat || group == StatementGroup::Mass ||
           group == StatementGroup::Volume || group == StatementGroup::Time ||
           group == StatementGroup::Energy;
}

// Temperature and pressure are states, so their total is a mean; Other and Flags columns get no
// total at all.
bool Averaged(StatementGroup group)
{
    return group == StatementGroup::Temperature || group == StatementGroup::Pressure;
}

// The names of a header line "Дата;Q1;G1;" after the date.
QStringList HeaderNames(const QString& header)
{
    // The first cell is the date column's caption; an empty header gives an empty list.
    QStringList cells = SplitTableLine(header);
    if (!cells.isEmpty())
        cells.removeFirst();
    return cells;
}

// Digits after the decimal separator of a number as a meter's file writes it.
int DecimalsOf(const QString& text)
{
    // A comma is looked for first, since files may be written with either separator; "12,345"
    // gives 3, "12" gives 0, and an exponent form such as "1,5E-3" counts as 0.
    qsizetype separator = text.indexOf(u',');
    if (separator < 0)
        separator = text.indexOf(u'.');
    if (separator < 0 || text.contains(u'E', Qt::CaseInsensitive))
        return 0;
    return int(text.size() - separator - 1);
}

double RoundTo(double value, int decimals)
{
    // Decimals are capped at 9. RoundTo(1.23456, 2): 123.456 rounds to 123, which gives 1.23; with
    // 0 decimals the value is rounded to a whole number.
    const double scale = std::pow(10.0, std::min(decimals, 9));
    return std::round(value * scale) / scale;
}

// A record's cells by the names of its layout.
struct Layout
{
    // Column name to its index among the header's cells after the date.
    QHash<QString, int> cellOf;
};

Layout LayoutOf(const QString& header)
{
    Layout layout;
    const QStringList names = HeaderNames(header);
    // When a header repeats a name, the name maps to its first cell only.
    for (int i = 0; i < names.size(); ++i)
        if (!layout.cellOf.contains(names.at(i)))
            layout.cellOf.insert(names.at(i), i);
    return layout;
}

// What the meter held: a value that is a single-precision number widened to double (and
// written with 15 significant digits) is that number's shortest decimal form.
double AsRead(double value)
{
    // The value is taken as a widened float only when narrowing it changes it by no more than a
    // relative 1e-14; any other double comes back unchanged.
    const auto single = static_cast<float>(value);
    if (!std::isfinite(single) ||
        std::fabs(static_cast<double>(single) - value) > std::fabs(value) * 1e-14)
        return value;
    char text[32];
    // to_chars on a float writes the shortest text that reads back as that float:
    // 0.100000001490116 narrows to 0.1f and is written "0.1", which parses as the double 0.1.
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, single);
    double shortest = value;
    // If parsing fails, shortest keeps the original value.
    std::from_chars(text, written.ptr, shortest);
    return shortest;
}

// A number cell as the statement shows it: in the export files' form of this program's
// regional settings, whichever the file was written in; a text that is no number as it is.
std::optional<double> CellAsRead(const QString& text, QString& shown)
{
    const std::optional<double> value = CellNumber(text);
    // shown is set before the check, so a cell that is no number keeps its own text.
    shown = text;
    if (!value)
        return std::nullopt;
    const double read = AsRead(*value);
    // A number's text is rewritten in this program's format, so the decimals counted later come
    // from this form.
    shown = FormatNumberCell(read);
    return read;
}

QStringList RecordCells(const QString& cells)
{
    return SplitTableLine(cells);
}

// "Ok", or a hex word equal to zero such as "0000", means no flag is raised; any other text lists
// raised flags.
bool FlagsAreOk(const QString& text)
{
    if (text == QStringLiteral("Ok"))
        return true;
    // A family without flag texts writes the word in hexadecimal.
    bool hex = false;
    // "0004" parses but is not zero, and a word text such as "Alarm" fails to parse; both count as
    // raised.
    const qulonglong word = text.toULongLong(&hex, 16);
    return hex && word == 0;
}

} // namespace

// These titles head each group in the CSV's group row; a value outside the enum gives an empty
// title.
QString StatementGroupTitle(StatementGroup group)
{
    switch (group) {
    case StatementGroup::Heat:
        return QStringLiteral("Тепловая энергия");
    case StatementGroup::Mass:
        return QStringLiteral("Масса");
    case StatementGroup::Volume:
        return QStringLiteral("Объем");
    case StatementGroup::Temperature:
        return QStringLiteral("Температура");
    case StatementGroup::Pressure:
        return QStringLiteral("Давление");
    case StatementGroup::Time:
        return QStringLiteral("Время");
    case StatementGroup::Energy:
        return QStringLiteral("Электроэнергия");
    case StatementGroup::Other:
        return QStringLiteral("Прочие");
    case StatementGroup::Flags:
        return QStringLiteral("Флаги");
    }
    return {};
}

StatementSettings ReadStatementSettings(const IniSnapshot& ini)
{
    StatementSettings settings;
    const IniSection keys = ini.Section(StatementSection);
    // Any nonzero integer turns weighting on.
    settings.weightedTemperatures =
        keys.ReadInteger(QStringLiteral("WeightedTemperatures"), 0) != 0;
    bool ok = false;
    // A comma is accepted as the separator, so "2,5" reads as 2.5; a negative, infinite or
    // non-numeric value keeps the default tolerance.
    const double tolerance =
        keys.ReadString(QStringLiteral("Tolerance")).replace(u',', u'.').toDouble(&ok);
    if (ok && tolerance >= 0 && std::isfinite(tolerance))
        settings.tolerancePercent = tolerance;
    // Indexed by the StatementGroup value; the two null entries have no key and keep their default
    // unit.
    static const char* const unitKeys[StatementGroupCount] = {
        "HeatUnit",   "MassUnit", "VolumeUnit", "TemperatureUnit", "PressureUnit", "TimeUnit",
        "EnergyUnit", nullptr,    nullptr};
    for (int i = 0; i < StatementGroupCount; ++i)
        if (unitKeys[i])
            settings.units[i] =
                keys.ReadString(QString::fromLatin1(unitKeys[i]), settings.units[i]);
    return settings;
}

Subscriber ReadSubscriber(const IniSnapshot& ini, const QString& configuration)
{
    // Subscriber, address and contract are kept in the configuration's own section.
    const IniSection keys = ini.Section(configuration);
    return {keys.ReadString(QStringLiteral("Subscriber")),
            keys.ReadString(QStringLiteral("Address")),
            keys.ReadString(QStringLiteral("Contract"))};
}

QList<QPair<QString, QString>> SubscriberChanges(const IniSnapshot& ini,
                                                 const QString& configuration,
                                                 const Subscriber& subscriber)
{
    // Only fields that differ from the stored ones are returned, as key and value pairs in the
    // order Subscriber, Address, Contract; an empty list means nothing needs writing.
    const Subscriber stored = ReadSubscriber(ini, configuration);
    QList<QPair<QString, QString>> changed;
    if (subscriber.name != stored.name)
        changed.append({QStringLiteral("Subscriber"), subscriber.name});
    if (subscriber.address != stored.address)
        changed.append({QStringLiteral("Address"), subscriber.address});
    if (subscriber.contract != stored.contract)
        changed.append({QStringLiteral("Contract"), subscriber.contract});
    return changed;
}

QString HeatStatement::NumberText(double value)
{
    return FormatNumberCell(value);
}

QString HeatStatement::RowTimeText(const StatementRow& row) const
{
    // Hourly rows show the time to the minute, daily rows only the date.
    return request.hourly ? FormatDateTimeMinutes(row.time) : FormatDate(row.time.date());
}

HeatStatement MakeStatement(const StatementRequest& request,
                            const HistoryStore::StoredRecords& records,
                            std::optional<HistoryKind> integralKind,
                            const HistoryStore::StoredRecords& integral)
{
    HeatStatement statement;
    statement.request = request;
    statement.title =
        request.hourly ? QStringLiteral("Почасовая ведомость учета параметров теплопотребления")
                       : QStringLiteral("Посуточная ведомость учета параметров теплопотребления");
    statement.period = QStringLiteral("с ") + FormatDate(request.from) + QStringLiteral(" по ") +
                       FormatDate(request.to);

    // The columns: the first record's layout, grouped by quantity in the header's order
    // within a group.
    const QStringList names = HeaderNames(records.header);
    // The stored types are trusted only when there is exactly one per name; otherwise every
    // column's group is guessed from its name.
    const bool typesKnown = records.types.size() == names.size();
    QList<StatementColumn> byGroup[StatementGroupCount];
    for (int i = 0; i < names.size(); ++i) {
        StatementColumn column;
        column.name = names.at(i);
        column.group = typesKnown ? GroupOfType(records.types.at(i)) : GuessGroup(column.name);
        // A kind the store knows only as "a number" may still be told by its name.
        if (typesKnown && records.types.at(i) == QChar(ColumnType::Unknown))
            column.group = GuessGroup(column.name);
        column.cell = i;
        // Collecting columns per group makes each group contiguous in the statement, with the
        // header's order kept within a group.
        byGroup[int(column.group)].append(column);
    }
    for (int g = 0; g < StatementGroupCount; ++g) {
        const auto group = StatementGroup(g);
        for (StatementColumn column : byGroup[g]) {
            column.unit = request.settings.units[g];
            column.summed = Summed(group);
            column.averaged = Averaged(group);
            statement.columns.append(column);
        }
        // The differences of the first two channels: what the system kept of the mass
        // (or, without two mass channels, the volume) and the cooling of the water.
        const bool massPair = byGroup[int(StatementGroup::Mass)].size() >= 2;
        const bool differenced = group == StatementGroup::Temperature ||
                                 group == StatementGroup::Mass ||
                                 (group == StatementGroup::Volume && !massPair);
        if (differenced && byGroup[g].size() >= 2) {
            StatementColumn difference;
            // The group's columns were just appended, so with 5 columns before and T1, T2, T3 now
            // added, first = 8 - 3 = 5; only the first two columns are differenced.
            const int first = int(statement.columns.size() - byGroup[g].size());
            difference.name = byGroup[g].at(0).name + u'-' + byGroup[g].at(1).name;
            difference.group = group;
            difference.unit = request.settings.units[g];
            difference.summed = Summed(group);
            difference.averaged = Averaged(group);
            difference.minuend = first;
            difference.subtrahend = first + 1;
            statement.columns.append(difference);
        }
    }
    const qsizetype columnCount = statement.columns.size();

    // The cells of each column in each layout of the period, by name.
    const auto cellsOf = [&](const QString& header) {
        const Layout layout = LayoutOf(header);
        QList<int> cells(columnCount, -1);
        for (qsizetype c = 0; c < columnCount; ++c) {
            const StatementColumn& column = statement.columns.at(c);
            if (!column.IsDifference())
                cells[c] = layout.cellOf.value(column.name, -1);
        }
        return cells;
    };

    // One row per period step; a record off the step's start counts for its step.
    const QDateTime first = CalendarDateTime(request.from, QTime(0, 0));
    const QDateTime after = CalendarDateTime(request.to.addDays(1), QTime(0, 0));
    // Hourly steps divide seconds by 3600, so a record at 10:45 on the first day lands in row 10;
    // daily steps count calendar days.
    const auto stepOf = [&](const QDateTime& time) {
        return request.hourly ? first.secsTo(time) / 3600 : first.daysTo(time);
    };
    // A two-day period gives 48 hourly rows or 2 daily ones.
    const qint64 steps = stepOf(after);
    statement.rows.resize(steps);
    for (qint64 s = 0; s < steps; ++s) {
        StatementRow& row = statement.rows[s];
        row.time = request.hourly ? first.addSecs(s * 3600) : first.addDays(s);
        row.values.resize(columnCount);
    }
    // Layout changes are taken in order, each when the loop reaches its record's index, so they
    // must be sorted by row.
    QList<int> cells = cellsOf(records.header);
    qsizetype change = 0;
    // The most decimals seen in each column; totals and differences are rounded to them.
    QList<int> decimals(columnCount, 0);
    for (qsizetype r = 0; r < records.archive.size(); ++r) {
        // A change is applied before the period check, so a new layout on a record outside the
        // period still holds for the records after it.
        if (change < records.layoutChanges.size() && records.layoutChanges.at(change).row == r)
            cells = cellsOf(records.layoutChanges.at(change++).header);
        const HistoryStore::ArchiveRow& record = records.archive.at(r);
        if (record.time < first || record.time >= after)
            continue;
        StatementRow& row = statement.rows[stepOf(record.time)];
        if (row.hasData)
            continue; // a second record in one step: the first stands
        row.hasData = true;
        const QStringList texts = RecordCells(record.cells);
        // Only rows with data get texts, and StatementCsv writes these rows' texts only.
        row.texts.resize(columnCount);
        for (qsizetype c = 0; c < columnCount; ++c) {
            const StatementColumn& column = statement.columns.at(c);
            if (column.IsDifference())
                continue;
            const int cell = cells.at(c);
            if (cell < 0 || cell >= texts.size())
                continue;
            row.texts[c] = texts.at(cell);
            // Flag columns keep the raw text for the flag count; other cells are parsed, and their
            // shown text is replaced by the reformatted number.
            if (column.group != StatementGroup::Flags) {
                if (const std::optional<double> value = CellAsRead(texts.at(cell), row.texts[c])) {
                    row.values[c] = value;
                    decimals[c] = std::max(decimals[c], DecimalsOf(row.texts.at(c)));
                }
            }
        }
        // Differences come in a second pass, once both of their source cells in this row are
        // filled.
        for (qsizetype c = 0; c < columnCount; ++c) {
            const StatementColumn& column = statement.columns.at(c);
            if (!column.IsDifference())
                continue;
            const auto& a = row.values.at(column.minuend);
            const auto& b = row.values.at(column.subtrahend);
            if (!a || !b)
                continue;
            // T1 "70,25" and T2 "45,1" give 2 places, so 25.15 is stored without the binary
            // remainder of the subtraction.
            const int places = std::max(DecimalsOf(row.texts.at(column.minuend)),
                                        DecimalsOf(row.texts.at(column.subtrahend)));
            decimals[c] = std::max(decimals[c], places);
            row.values[c] = RoundTo(*a - *b, places);
            row.texts[c] = HeatStatement::NumberText(*row.values[c]);
        }
    }

    // Totals over the rows with data.
    int massColumn = -1;
    // The first plain mass column, not a difference, is the weight for mass-weighted temperature
    // means.
    for (qsizetype c = 0; c < columnCount && massColumn < 0; ++c)
        if (statement.columns.at(c).group == StatementGroup::Mass &&
            !statement.columns.at(c).IsDifference())
            massColumn = int(c);
    statement.totals.resize(columnCount);
    for (const StatementRow& row : std::as_const(statement.rows))
        statement.rowsWithData += row.hasData ? 1 : 0;
    for (qsizetype c = 0; c < columnCount; ++c) {
        const StatementColumn& column = statement.columns.at(c);
        double sum = 0;
        double weights = 0;
        double weighted = 0;
        int count = 0;
        for (const StatementRow& row : std::as_const(statement.rows)) {
            const std::optional<double>& value = row.values.at(c);
            if (!value)
                continue;
            sum += *value;
            ++count;
            // Weights come only from rows where both this column and the mass column have values.
            if (massColumn >= 0 && row.values.at(massColumn)) {
                weights += *row.values.at(massColumn);
                weighted += *value * *row.values.at(massColumn);
            }
        }
        // A column with no value in any row keeps an empty total.
        if (count == 0)
            continue;
        // Daily heat values written with 3 places, such as 1,234 and 1,1, sum to 2.334, rounded to
        // 3 places.
        if (column.summed) {
            statement.totals[c] = RoundTo(sum, decimals.at(c));
        } else if (column.averaged) {
            // A mean carries one place more than the meter wrote, at least two.
            const int places = std::max(decimals.at(c) + 1, 2);
            // T 70 at M 10 and T 60 at M 30 give (700 + 1800) / 40 = 62.5 by mass, against 65 as a
            // plain mean; a temperature written with 1 place gets a mean with 2.
            const bool byMass = request.settings.weightedTemperatures &&
                                column.group == StatementGroup::Temperature && massColumn >= 0 &&
                                weights > 0;
            statement.totals[c] = RoundTo(byMass ? weighted / weights : sum / count, places);
        }
    }

    // The integrator readings at the period's ends.
    statement.integralKind = integralKind;
    // Every per-column list is sized even without an integral archive, so StatementCsv can index
    // them all.
    statement.integralDifference.resize(columnCount);
    statement.integralTableSum.resize(columnCount);
    statement.discrepancyPercent.resize(columnCount);
    statement.beyondTolerance.resize(columnCount);
    statement.start.values.resize(columnCount);
    statement.end.values.resize(columnCount);
    if (integralKind) {
        const auto readingAt = [&](const QDateTime& time, IntegratorReading& reading) {
            // The last record in archive order whose time is not after the given one.
            qsizetype found = -1;
            for (qsizetype r = 0; r < integral.archive.size(); ++r)
                if (integral.archive.at(r).time <= time)
                    found = r;
            if (found < 0)
                return;
            QString header = integral.header;
            // The header in force at that record: the last layout change at or before its row.
            for (const HistoryStore::LayoutChange& layoutChange : integral.layoutChanges)
                if (layoutChange.row <= found)
                    header = layoutChange.header;
            const Layout layout = LayoutOf(header);
            const QStringList texts = RecordCells(integral.archive.at(found).cells);
            reading.time = integral.archive.at(found).time;
            for (qsizetype c = 0; c < columnCount; ++c) {
                const StatementColumn& column = statement.columns.at(c);
                // Only summed plain columns get readings; all the others stay empty.
                if (!column.summed || column.IsDifference())
                    continue;
                const int cell = layout.cellOf.value(column.name, -1);
                QString shown;
                if (cell >= 0 && cell < texts.size())
                    reading.values[c] = CellAsRead(texts.at(cell), shown);
            }
        };
        // The start reading is the one at or before the period's first midnight, the end reading
        // the one at or before the midnight after it.
        readingAt(first, statement.start);
        readingAt(after, statement.end);
        for (qsizetype c = 0; c < columnCount; ++c) {
            const auto& a = statement.start.values.at(c);
            const auto& b = statement.end.values.at(c);
            // Both readings must exist and be different records; one monthly reading serving both
            // ends would give no span to compare.
            if (!a || !b || !statement.start.time.isValid() ||
                statement.start.time == statement.end.time)
                continue;
            // The difference keeps at least 6 places, so the integrator's precision is not cut to
            // the table's.
            const double difference = RoundTo(*b - *a, std::max(decimals.at(c), 6));
            statement.integralDifference[c] = difference;
            // The table over the span the readings cover, so that a monthly reading before
            // the period's end compares with the days up to it.
            std::optional<double> table;
            // With readings at 00:00 on the 1st and on the 20th, rows from the 1st through the
            // 19th are summed.
            for (const StatementRow& row : std::as_const(statement.rows)) {
                if (row.time >= statement.start.time && row.time < statement.end.time &&
                    row.values.at(c))
                    table = table.value_or(0) + *row.values.at(c);
            }
            if (table)
                table = RoundTo(*table, decimals.at(c));
            statement.integralTableSum[c] = table;
            if (table && difference != 0) {
                // A table of 102 against a difference of 100 gives 2 %; a zero difference leaves
                // no percent and no mark.
                const double percent = (*table - difference) / difference * 100.0;
                statement.discrepancyPercent[c] = RoundTo(percent, 2);
                // The unrounded percent is compared with the tolerance.
                statement.beyondTolerance[c] =
                    std::fabs(percent) > request.settings.tolerancePercent;
            }
        }
    }

    // Abnormal time: the periods each flag was raised in, per flags column when several.
    int flagColumns = 0;
    // With several flag columns, each flag is prefixed with its column's name so that the same
    // text from two columns is counted apart.
    for (const StatementColumn& column : std::as_const(statement.columns))
        flagColumns += column.group == StatementGroup::Flags ? 1 : 0;
    for (qsizetype c = 0; c < columnCount; ++c) {
        const StatementColumn& column = statement.columns.at(c);
        if (column.group != StatementGroup::Flags)
            continue;
        for (const StatementRow& row : std::as_const(statement.rows)) {
            if (!row.hasData || row.texts.at(c).isEmpty() || FlagsAreOk(row.texts.at(c)))
                continue;
            // "A, B" counts one step for A and one for B, so the count is in hours or days
            // depending on the statement; flags keep their first-seen order.
            for (QString flag : row.texts.at(c).split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
                if (flagColumns > 1)
                    flag = column.name + QStringLiteral(": ") + flag;
                auto known = std::find_if(statement.abnormal.begin(), statement.abnormal.end(),
                                          [&](const AbnormalTime& a) { return a.flag == flag; });
                if (known == statement.abnormal.end())
                    statement.abnormal.append({flag, 1});
                else
                    ++known->periods;
            }
        }
    }

    // The operating time: a column named so, or the only time column.
    int timeColumns = 0;
    int operating = -1;
    for (qsizetype c = 0; c < columnCount; ++c) {
        const StatementColumn& column = statement.columns.at(c);
        if (column.group != StatementGroup::Time)
            continue;
        ++timeColumns;
        // "Tр" (a Latin T) and "Тр": the operating time as the ИЛЬМ meters name it.
        static const QStringList operatingNames = {
            QStringLiteral("Наработка"), QStringLiteral("Время работы"), QStringLiteral("Траб"),
            QStringLiteral("Tр"), QStringLiteral("Тр")};
        if (operating < 0 &&
            std::any_of(operatingNames.begin(), operatingNames.end(),
                        [&](const QString& lead) { return column.name.startsWith(lead); }))
            operating = int(c);
    }
    if (operating < 0 && timeColumns == 1)
        for (qsizetype c = 0; c < columnCount && operating < 0; ++c)
            if (statement.columns.at(c).group == StatementGroup::Time)
                operating = int(c);
    // Only a column that got a total gives operating hours; time columns are summed, so this is
    // the sum over rows.
    if (operating >= 0 && statement.totals.at(operating)) {
        statement.operatingHours = statement.totals.at(operating);
        statement.operatingColumn = statement.columns.at(operating).name;
    }
    return statement;
}

int BuildStatement(HistoryStore& store, const StatementRequest& request, HeatStatement& statement,
                   QString& error)
{
    const QDateTime first = CalendarDateTime(request.from, QTime(0, 0));
    const QDateTime after = CalendarDateTime(request.to.addDays(1), QTime(0, 0));
    const HistoryKind kind = request.hourly ? HistoryKind::Hour : HistoryKind::Day;
    HistoryStore::StoredRecords records;
    // The archive is asked for up to one second before the closing midnight, so the period's last
    // day is included and the next day is not.
    if (!store.Records(request.meter, kind, first, after.addSecs(-1), records)) {
        error = store.Failure();
        // 2 means the store failed and error holds its text; 1 means no records for the period; 0
        // means the statement was built.
        return 2;
    }
    if (records.archive.isEmpty()) {
        error = QStringLiteral("Нет данных за период");
        return 1;
    }
    // The integrator readings: the integral daily archive where the meter keeps one,
    // else the monthly; a month and more before the period's start still counts.
    std::optional<HistoryKind> integralKind;
    HistoryStore::StoredRecords integral;
    for (const HistoryKind candidate : {HistoryKind::IntegralDay, HistoryKind::IntegralMonth}) {
        // The integral daily archive is tried first, reaching back 62 days, then the monthly,
        // reaching back 400; the first kind with records is used. The end bound is inclusive, so a
        // reading at the closing midnight is found.
        const QDateTime since = first.addDays(candidate == HistoryKind::IntegralDay ? -62 : -400);
        if (!store.Records(request.meter, candidate, since, after, integral)) {
            error = store.Failure();
            return 2;
        }
        if (!integral.archive.isEmpty()) {
            integralKind = candidate;
            break;
        }
    }
    // When neither kind has records, integralKind stays empty and MakeStatement skips the
    // integrator check.
    statement = MakeStatement(request, records, integralKind, integral);
    return 0;
}

QByteArray StatementCsv(const HeatStatement& statement)
{
    const auto line = [](const QStringList& cells) {
        QString text;
        // Each cell, the last included, is followed by ';', and AnsiLine encodes the whole line.
        for (const QString& cell : cells)
            text += cell + u';';
        return AnsiLine(text);
    };
    const StatementRequest& request = statement.request;
    QByteArray bytes = line({statement.title});
    bytes += line({QStringLiteral("Период"), statement.period});
    bytes += line({QStringLiteral("Прибор"), request.device});
    bytes += line({QStringLiteral("Заводской номер"), request.serial});
    bytes += line({QStringLiteral("Абонент"), request.subscriber.name});
    bytes += line({QStringLiteral("Адрес"), request.subscriber.address});
    bytes += line({QStringLiteral("Договор"), request.subscriber.contract});
    bytes += AnsiLine(QString());

    // Three header rows (group, name, unit), each led by a cell for the date column; a group title
    // appears only where a new group starts.
    QStringList groups{QString()};
    QStringList names{QStringLiteral("Дата")};
    QStringList units{QString()};
    for (qsizetype c = 0; c < statement.columns.size(); ++c) {
        const StatementColumn& column = statement.columns.at(c);
        const bool opens = c == 0 || statement.columns.at(c - 1).group != column.group;
        groups.append(opens ? StatementGroupTitle(column.group) : QString());
        names.append(column.name);
        units.append(column.unit);
    }
    bytes += line(groups);
    bytes += line(names);
    bytes += line(units);
    for (const StatementRow& row : statement.rows) {
        QStringList cells{statement.RowTimeText(row)};
        // A row without data gets a single note cell instead of its values.
        if (!row.hasData)
            cells.append(QStringLiteral("нет данных"));
        else
            cells += row.texts;
        bytes += line(cells);
    }
    QStringList totals{QStringLiteral("Итого")};
    // Columns with no total get an empty cell, so the totals stay aligned with the names.
    for (const std::optional<double>& total : statement.totals)
        totals.append(total ? HeatStatement::NumberText(*total) : QString());
    bytes += line(totals);
    bytes += line({QStringLiteral("Записей с данными"), QString::number(statement.rowsWithData),
                   QStringLiteral("из"), QString::number(statement.rows.size())});

    bytes += AnsiLine(QString());
    // Without an integral kind or a start reading the block is a single line.
    if (!statement.integralKind || !statement.start.time.isValid()) {
        bytes += line({QStringLiteral("Показания интеграторов"), QStringLiteral("нет данных")});
    } else {
        // The columns shown are exactly those readingAt filled: summed plain columns.
        QList<qsizetype> shown;
        QStringList head{QStringLiteral("Показания интеграторов (") +
                         KindTitle(*statement.integralKind) + u')'};
        for (qsizetype c = 0; c < statement.columns.size(); ++c) {
            if (statement.columns.at(c).summed && !statement.columns.at(c).IsDifference()) {
                shown.append(c);
                head.append(statement.columns.at(c).name);
            }
        }
        bytes += line(head);
        const auto values = [&](const QString& caption, const auto& of) {
            QStringList cells{caption};
            for (const qsizetype c : shown) {
                const std::optional<double> value = of(c);
                cells.append(value ? HeatStatement::NumberText(*value) : QString());
            }
            return line(cells);
        };
        const auto timeText = [&](const IntegratorReading& reading) {
            return reading.time.isValid() ? ExportTimeText(*statement.integralKind, reading.time)
                                          : QString();
        };
        bytes += values(QStringLiteral("Начало ") + timeText(statement.start),
                        [&](qsizetype c) { return statement.start.values.at(c); });
        bytes += values(QStringLiteral("Конец ") + timeText(statement.end),
                        [&](qsizetype c) { return statement.end.values.at(c); });
        bytes += values(QStringLiteral("Разность"),
                        [&](qsizetype c) { return statement.integralDifference.at(c); });
        bytes += values(QStringLiteral("По ведомости"),
                        [&](qsizetype c) { return statement.integralTableSum.at(c); });
        bytes += values(QStringLiteral("Расхождение, %"),
                        [&](qsizetype c) { return statement.discrepancyPercent.at(c); });
        // The last row marks each shown column whose discrepancy exceeds the tolerance.
        QStringList marks{QStringLiteral("Сверх допуска ") +
                          HeatStatement::NumberText(request.settings.tolerancePercent) +
                          QStringLiteral(" %")};
        for (const qsizetype c : shown)
            marks.append(statement.beyondTolerance.at(c) ? QStringLiteral("да") : QString());
        bytes += line(marks);
    }

    bytes += AnsiLine(QString());
    // Abnormal time is counted in the statement's steps: hours for hourly, days for daily.
    const QString unit = request.hourly ? QStringLiteral("ч") : QStringLiteral("сут");
    bytes += line({QStringLiteral("Время работы в нештатных режимах, ") + unit});
    if (statement.abnormal.isEmpty())
        bytes += line({QStringLiteral("нет")});
    for (const AbnormalTime& abnormal : statement.abnormal)
        bytes += line({abnormal.flag, QString::number(abnormal.periods)});
    // The operating time is written only when a column for it was found and had a total, in the
    // Time group's unit.
    if (statement.operatingHours)
        bytes +=
            line({QStringLiteral("Время наработки (") + statement.operatingColumn +
                      QStringLiteral("), ") + request.settings.units[int(StatementGroup::Time)],
                  HeatStatement::NumberText(*statement.operatingHours)});
    return bytes;
}

#pragma once

#include "HistoryKind.h"
#include "HistoryStore.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class IniSnapshot;

// The heat statement: what an engineer hands the heat supplier for a period — a row per
// day (or hour) of the meter's quantities, totals, the integrator readings at the
// period's ends and the time the meter spent in an abnormal state — built from the
// history store.

// The quantities a statement groups its columns by, in the order of the groups. Other: a
// number whose quantity neither the store nor its name tells (shown, never totalled).
enum class StatementGroup { Heat, Mass, Volume, Temperature, Pressure, Time, Energy, Other, Flags };

inline constexpr int StatementGroupCount = 9;

// "Тепловая энергия", "Масса", ... as the configuration file names the kinds; "Прочие"
// for Other.
QString StatementGroupTitle(StatementGroup group);

// [Statement] of OrvekData.ini, and the subscriber of a saved configuration.
struct StatementSettings
{
    bool weightedTemperatures = false; // WeightedTemperatures=1
    double tolerancePercent = 0.5;     // Tolerance
    // Unit per group: HeatUnit, MassUnit, VolumeUnit, TemperatureUnit, PressureUnit,
    // TimeUnit, EnergyUnit (other numbers and flags have none).
    QString units[StatementGroupCount] = {QStringLiteral("Гкал"),
                                          QStringLiteral("т"),
                                          QStringLiteral("м3"),
                                          QStringLiteral("°C"),
                                          QStringLiteral("кгс/см2"),
                                          QStringLiteral("ч"),
                                          QStringLiteral("кВт·ч"),
                                          QString(),
                                          QString()};
};
StatementSettings ReadStatementSettings(const IniSnapshot& ini);

// Who the statement is for: Subscriber, Address, Contract of a saved configuration.
struct Subscriber
{
    QString name;
    QString address;
    QString contract;
};
Subscriber ReadSubscriber(const IniSnapshot& ini, const QString& configuration);
// The keys of subscriber that differ from what the configuration holds (a missing key
// holds an empty text): what to write, so that a configuration without a subscriber
// stays as it was.
QList<QPair<QString, QString>> SubscriberChanges(const IniSnapshot& ini,
                                                 const QString& configuration,
                                                 const Subscriber& subscriber);

struct StatementRequest
{
    qint64 meter = 0; // the store's meter
    QString device;
    QString serial;
    bool hourly = false;
    QDate from; // the period's first day
    QDate to;   // its last day, included
    Subscriber subscriber;
    StatementSettings settings;
    QDate printed; // the date printed under the signatures
};

struct StatementColumn
{
    QString name; // as in the archive's header; "M1-M2" for a difference
    StatementGroup group = StatementGroup::Heat;
    QString unit;
    // Heat, mass, volume, time, energy are summed; temperatures and pressures averaged;
    // other numbers and flags have no total.
    bool summed = false;
    bool averaged = false;
    // The cell of the archive record, or for a difference the two columns of this list
    // it is taken of (first minus second).
    int cell = -1;
    int minuend = -1;
    int subtrahend = -1;
    bool IsDifference() const { return minuend >= 0; }
};

struct StatementRow
{
    QDateTime time; // the day (00:00) or hour
    bool hasData = false;
    // Per column: the number, or nothing (no data, or a cell that is no number). A value
    // the meter holds in single precision is the number it held (12,3), not its widening
    // to double that the export file writes (12,3000001907349).
    QList<std::optional<double>> values;
    // Per column: the text as the export file has it, or for a single-precision value its
    // shortest form (flags as their texts); empty for a row without data.
    QStringList texts;
};

struct IntegratorReading
{
    QDateTime time;                      // the record's own time; invalid when none is stored
    QList<std::optional<double>> values; // per column of the table
};

struct AbnormalTime
{
    QString flag;       // the flag's text
    qint64 periods = 0; // hours for an hourly statement, days for a daily one
};

struct HeatStatement
{
    StatementRequest request;
    QString title; // "Посуточная ведомость учета параметров теплопотребления"
    QString period; // "с 01.11.2026 по 30.11.2026"
    QList<StatementColumn> columns;
    QList<StatementRow> rows; // one per period step, in time order
    // Per column: sum or mean over the rows with data; nothing for flags or no data.
    QList<std::optional<double>> totals;
    int rowsWithData = 0;

    // The integral archive the readings come from (none for a meter without one).
    std::optional<HistoryKind> integralKind;
    IntegratorReading start; // at or nearest before the period's start
    IntegratorReading end;   // at or nearest before the period's end
    // Per column (summed columns only): end minus start; the table's sum over the rows
    // the readings span (from the start reading's time up to the end reading's, within
    // the period); that sum against the difference in percent of the difference, and
    // whether that is beyond the tolerance.
    QList<std::optional<double>> integralDifference;
    QList<std::optional<double>> integralTableSum;
    QList<std::optional<double>> discrepancyPercent;
    QList<bool> beyondTolerance;

    QList<AbnormalTime> abnormal; // per flag text, in the order first met
    // The sum of the operating-time column ("Наработка …", or the first time column).
    std::optional<double> operatingHours;
    QString operatingColumn;

    // The number as the export files write it ("1234,567").
    static QString NumberText(double value);
    // The row's time as its first cell: "dd.mm.yyyy", "dd.mm.yyyy hh:nn" for an hour.
    QString RowTimeText(const StatementRow& row) const;
};

// Builds the statement from the store: 0 with statement filled, 1 when the store holds no
// record of the period ("Нет данных за период"), 2 when the store failed (error tells
// why). The period must be valid (from ≤ to).
int BuildStatement(HistoryStore& store, const StatementRequest& request, HeatStatement& statement,
                   QString& error);

// From records already read (the hourly or daily archive of the period, and the integral
// archive's records up to the period's end); what BuildStatement does once it has them.
HeatStatement MakeStatement(const StatementRequest& request,
                            const HistoryStore::StoredRecords& records,
                            std::optional<HistoryKind> integralKind,
                            const HistoryStore::StoredRecords& integral);

// Windows-1251, ";" and CR LF as the export files: the header block, the names, the
// units, a row per period ("нет данных" where none), "Итого", the readings.
QByteArray StatementCsv(const HeatStatement& statement);

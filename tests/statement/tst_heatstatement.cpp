// The heat statement built from a real store: columns, rows, totals, integrator
// readings, abnormal time, and its CSV form.

#include "AnsiCodec.h"
#include "HeatStatement.h"
#include "IniFile.h"
#include "TextFormat.h"

#include <QLocale>

#include <QTemporaryDir>
#include <QTest>

namespace {

// Column header as stored with each archive: the date field first, then one field per value
// column, each ended by a semicolon; kTypes holds one type letter per value column in the same
// order, so a header and its types must agree in count.
const QString kHeader = QStringLiteral("Дата;Q1;G1;G2;T1;T2;P1;Наработка 1;Ошибки 1;");
const QString kTypes = QStringLiteral("qmmttphf");

// Midnight, or the given hour, of a November day; the period Request asks for runs from Day(1)
// through Day(3).
QDateTime Day(int day, int hour = 0)
{
    return CalendarDateTime(QDate(2026, 11, day), QTime(hour, 0));
}

// A history store in its own temporary directory with one meter registered; each test adds
// archives to it and builds statements from it. m_store is declared after m_dir, so it is
// destroyed first, before the directory is removed.
class Store
{
public:
    // ok records whether Open succeeded; meter is the id that every Add and Request below uses.
    Store()
    {
        StoreConfig config;
        config.path = m_dir.filePath(QStringLiteral("h.db"));
        m_store = std::make_unique<HistoryStore>(config);
        ok = m_store->Open();
        meter = m_store->MeterId(0, QStringLiteral("ОРВЕК-307"), QStringLiteral("30700001"));
    }
    // Stores the rows under the given archive kind with their header and types, discarding the
    // counts, and returns the store's success.
    bool Add(HistoryKind kind, const QList<HistoryStore::ArchiveRow>& rows,
             const QString& header = kHeader, const QString& types = kTypes)
    {
        HistoryStore::Counts counts;
        return m_store->StoreArchive(meter, kind, header, types, rows, counts);
    }
    // 1 to 3 November inclusive: three rows by days, 72 by hours.
    StatementRequest Request(bool hourly = false) const
    {
        StatementRequest request;
        request.meter = meter;
        request.device = QStringLiteral("ОРВЕК-307");
        request.serial = QStringLiteral("30700001");
        request.hourly = hourly;
        request.from = QDate(2026, 11, 1);
        request.to = QDate(2026, 11, 3);
        request.subscriber = {QStringLiteral("ТСЖ \"Рассвет\""), QStringLiteral("ул. Мира, 5"),
                              QStringLiteral("Т-17")};
        request.printed = QDate(2026, 12, 1);
        return request;
    }
    // Returns BuildStatement's code (0 on success, 1 when there is no data in the period) and
    // keeps its message in lastError.
    int Build(const StatementRequest& request, HeatStatement& statement)
    {
        QString error;
        const int code = BuildStatement(*m_store, request, statement, error);
        lastError = error;
        return code;
    }

    bool ok = false;
    qint64 meter = 0;
    QString lastError;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<HistoryStore> m_store;
};

// Column names in the statement's order, so a name's position is its index into rows, totals and
// readings.
QStringList Names(const HeatStatement& statement)
{
    QStringList names;
    for (const StatementColumn& column : statement.columns)
        names.append(column.name);
    return names;
}

// For an unknown name indexOf gives -1, and QList::value(-1) returns an empty optional, the same
// as a column without a total.
std::optional<double> Total(const HeatStatement& statement, const QString& name)
{
    return statement.totals.value(Names(statement).indexOf(name));
}

} // namespace

class TestHeatStatement : public QObject
{
    Q_OBJECT

private slots:
    // The files' numbers follow the regional settings; the statement's users have these.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    void dailyTableAndTotals();
    void weightedTemperatures();
    void integratorReadings_data();
    void integratorReadings();
    void hourlyRows();
    void singlePrecisionAsRead();
    void columnsWithoutTypes();
    void operatingTime_data();
    void operatingTime();
    void layoutChangeWithinPeriod();
    void noDataInPeriod();
    void csvForm();
    void settingsFromIni();
};

// Day 2 has no record and day 4 lies outside the period. Totals are sums for summed columns: Q1
// 1,25 + 0,75 = 2, G1 10,5 + 8 = 18,5, G1-G2 1 + 0,75 = 1,75, Наработка 24 + 20 = 44; means for
// the rest: T1 (70,1 + 68,4) / 2 = 69,25, P1 (5,1 + 5,3) / 2 = 5,2.
void TestHeatStatement::dailyTableAndTotals()
{
    Store store;
    QVERIFY(store.ok);
    QVERIFY(store.Add(HistoryKind::Day,
                      {{Day(1), "1,25;10,5;9,5;70,1;45,3;5,1;24;Ok;"},
                       {Day(3), "0,75;8;7,25;68,4;44,9;5,3;20;Нет питания, Обрыв T1;"},
                       // Outside the period: never in the table.
                       {Day(4), "9;9;9;9;9;9;9;Ok;"}}));
    HeatStatement statement;
    QCOMPARE(store.Build(store.Request(), statement), 0);

    QCOMPARE(statement.title,
             QStringLiteral("Посуточная ведомость учета параметров теплопотребления"));
    QCOMPARE(statement.period, QStringLiteral("с 01.11.2026 по 03.11.2026"));
    // Grouped by quantity, with the differences after their pair.
    QCOMPARE(Names(statement), QStringList({"Q1", "G1", "G2", "G1-G2", "T1", "T2", "T1-T2", "P1",
                                            "Наработка 1", "Ошибки 1"}));
    QCOMPARE(statement.columns.at(0).unit, QStringLiteral("Гкал"));
    QCOMPARE(statement.columns.at(4).unit, QStringLiteral("°C"));

    // One row per day of the period, the empty day 2 included, but only two of them count as rows
    // with data.
    QCOMPARE(statement.rows.size(), 3);
    QCOMPARE(statement.rowsWithData, 2);
    QVERIFY(!statement.rows.at(1).hasData);
    QCOMPARE(statement.rows.at(1).time, Day(2));
    QCOMPARE(statement.rows.at(0).texts.at(3), QStringLiteral("1"));    // 10,5 - 9,5
    QCOMPARE(statement.rows.at(2).texts.at(6), QStringLiteral("23,5")); // 68,4 - 44,9
    QCOMPARE(statement.rows.at(2).texts.at(9), QStringLiteral("Нет питания, Обрыв T1"));

    QCOMPARE(Total(statement, "Q1"), 2.0);
    QCOMPARE(Total(statement, "G1"), 18.5);
    QCOMPARE(Total(statement, "G1-G2"), 1.75);
    QCOMPARE(Total(statement, "T1"), 69.25); // the mean of the days with data
    QCOMPARE(Total(statement, "P1"), 5.2);
    QCOMPARE(Total(statement, "Наработка 1"), 44.0);
    QVERIFY(!Total(statement, "Ошибки 1"));

    // "Ok" is no abnormal state; day 3's flag field splits at the comma into two flags, each
    // counted over one period.
    QCOMPARE(statement.abnormal.size(), 2);
    QCOMPARE(statement.abnormal.at(0).flag, QStringLiteral("Нет питания"));
    QCOMPARE(statement.abnormal.at(0).periods, 1);
    QCOMPARE(statement.abnormal.at(1).flag, QStringLiteral("Обрыв T1"));
    QCOMPARE(statement.operatingHours, 44.0);
    QCOMPARE(statement.operatingColumn, QStringLiteral("Наработка 1"));
    QVERIFY(!statement.integralKind); // the meter keeps no integral archive here
}

// Two days with T1 at 80 and 60 and G1 masses of 30 and 10: the plain total is the mean of 70, the
// weighted one 75.
void TestHeatStatement::weightedTemperatures()
{
    Store store;
    QVERIFY(store.Add(HistoryKind::Day,
                      {{Day(1), "1;30;29;80;40;5;24;Ok;"}, {Day(2), "1;10;9;60;40;5;24;Ok;"}}));
    StatementRequest request = store.Request();
    HeatStatement plain;
    QCOMPARE(store.Build(request, plain), 0);
    QCOMPARE(Total(plain, "T1"), 70.0);
    request.settings.weightedTemperatures = true;
    HeatStatement weighted;
    QCOMPARE(store.Build(request, weighted), 0);
    // By the mass of G1: (80·30 + 60·10) / 40.
    QCOMPARE(Total(weighted, "T1"), 75.0);
    // Weighting changes only means; the sum of Q1 stays 1 + 1.
    QCOMPARE(Total(weighted, "Q1"), 2.0);
}

// The integral archive holds cumulative readings, and the difference is the end reading less the
// start one. The table's Q1 sums to 1,25 + 0,75 = 2: "agrees" reads 102 - 100 = 2, "beyond the
// tolerance" reads 102,5 - 100 = 2,5, and "nearest before" has its start on 28 October, before the
// period, and reads 101 - 99 = 2.
void TestHeatStatement::integratorReadings_data()
{
    QTest::addColumn<QList<HistoryStore::ArchiveRow>>("integral");
    QTest::addColumn<QDateTime>("startTime");
    QTest::addColumn<std::optional<double>>("difference");
    QTest::addColumn<bool>("beyond");

    // The table's heat is 2 Гкал over the period.
    QTest::newRow("agrees")
        << QList<HistoryStore::ArchiveRow>{{Day(1), "100;500;400;0;0;0;1000;Ok;"},
                                           {Day(4), "102;520;415;0;0;0;1072;Ok;"}}
        << Day(1) << std::optional<double>(2.0) << false;
    QTest::newRow("beyond the tolerance")
        << QList<HistoryStore::ArchiveRow>{{Day(1), "100;500;400;0;0;0;1000;Ok;"},
                                           {Day(4), "102,5;520;415;0;0;0;1072;Ok;"}}
        << Day(1) << std::optional<double>(2.5) << true;
    // The reading nearest before the start stands for it.
    QTest::newRow("nearest before")
        << QList<HistoryStore::ArchiveRow>{{CalendarDateTime(QDate(2026, 10, 28), QTime(0, 0)),
                                            "99;500;400;0;0;0;1000;Ok;"},
                                           {Day(4), "101;520;415;0;0;0;1072;Ok;"}}
        << CalendarDateTime(QDate(2026, 10, 28), QTime(0, 0)) << std::optional<double>(2.0)
        << false;
}

// The end reading at Day(4) is midnight after the period's last day, so it closes 3 November.
void TestHeatStatement::integratorReadings()
{
    QFETCH(QList<HistoryStore::ArchiveRow>, integral);
    QFETCH(QDateTime, startTime);
    QFETCH(std::optional<double>, difference);
    QFETCH(bool, beyond);

    Store store;
    QVERIFY(store.Add(HistoryKind::Day, {{Day(1), "1,25;10;9;70;45;5;24;Ok;"},
                                         {Day(2), "0,75;10;9;70;45;5;24;Ok;"}}));
    // Adding an integral archive is what makes integralKind set; dailyTableAndTotals, without one,
    // has it empty.
    QVERIFY(store.Add(HistoryKind::IntegralDay, integral));
    HeatStatement statement;
    QCOMPARE(store.Build(store.Request(), statement), 0);
    QCOMPARE(statement.integralKind, std::optional(HistoryKind::IntegralDay));
    QCOMPARE(statement.start.time, startTime);
    QCOMPARE(statement.end.time, Day(4));
    QCOMPARE(statement.integralDifference.at(0), difference);
    QCOMPARE(bool(statement.beyondTolerance.at(0)), beyond);
    // The table's sum over the days the readings span: the whole period here.
    QCOMPARE(statement.integralTableSum.at(0), 2.0);
    // The end G1 reading less the start one: 520 - 500.
    QCOMPARE(statement.integralDifference.at(1), 20.0); // G1
    // Temperatures have no reading to compare.
    QVERIFY(!statement.integralDifference.at(4));
}

// Records only at 1 November 00:00 and 3 November 23:00, the first and last hours of the period.
void TestHeatStatement::hourlyRows()
{
    Store store;
    QVERIFY(store.Add(HistoryKind::Hour, {{Day(1, 0), "0,1;1;1;70;45;5;1;Ok;"},
                                          {Day(3, 23), "0,2;1;1;70;45;5;1;Ok;"}}));
    StatementRequest request = store.Request(true);
    HeatStatement statement;
    QCOMPARE(store.Build(request, statement), 0);
    QCOMPARE(statement.title,
             QStringLiteral("Почасовая ведомость учета параметров теплопотребления"));
    // Three days of 24 hours each, one row per hour whether or not it has data.
    QCOMPARE(statement.rows.size(), 72);
    QCOMPARE(statement.rowsWithData, 2);
    QVERIFY(statement.rows.last().hasData);
    QCOMPARE(statement.RowTimeText(statement.rows.last()), QStringLiteral("03.11.2026 23:00"));
    // 0,1 + 0,2 compared exactly: the sum must come out as the decimal numbers shown.
    QCOMPARE(Total(statement, "Q1"), 0.3);
}

// Values widened from single precision must be shown and summed as the numbers the meter showed,
// not as their long double forms.
void TestHeatStatement::singlePrecisionAsRead()
{
    // 12,3 and 0,1 held in single precision reach the file widened; 0,1 as a double stays.
    Store store;
    QVERIFY(
        store.Add(HistoryKind::Day,
                  {{Day(1), "12,3000001907349;0,100000001490116;0,1;"}, {Day(2), "1,5;0,2;0,1;"}},
                  QStringLiteral("Дата;Q1;G1;G2;"), QStringLiteral("qmm")));
    // A monthly reading before the period's end: the table compares up to it.
    QVERIFY(store.Add(HistoryKind::IntegralMonth,
                      {{Day(1), "100,199996948242;5;5;"}, {Day(2), "112,5;5;5;"}},
                      QStringLiteral("Дата;Q1;G1;G2;"), QStringLiteral("qmm")));
    HeatStatement statement;
    QCOMPARE(store.Build(store.Request(), statement), 0);
    // The widened 12,3000001907349 and 0,100000001490116 show as "12,3" and "0,1", like the double
    // 0,1 beside them.
    QCOMPARE(statement.rows.at(0).texts.mid(0, 3), QStringList({"12,3", "0,1", "0,1"}));
    // 12,3 + 1,5 and 0,1 + 0,2 compare exactly, so the widened digits must not reach the sums.
    QCOMPARE(Total(statement, "Q1"), 13.8);
    QCOMPARE(Total(statement, "G1"), 0.3);
    QCOMPARE(statement.integralKind, std::optional(HistoryKind::IntegralMonth));
    // The monthly reading 100,199996948242 taken as 100,2; its difference to 112,5 is 12,3.
    QCOMPARE(statement.start.values.at(0), 100.2);
    QCOMPARE(statement.integralDifference.at(0), 12.3);
    // The end reading is at 2 November 00:00, so the table's sum covers day 1 only, 12,3, and
    // agrees with the difference to 0 %.
    QCOMPARE(statement.integralTableSum.at(0), 12.3);
    QCOMPARE(statement.discrepancyPercent.at(0), 0.0);
}

// Types given as unknown for all five value columns, so each column's quantity comes from its name
// alone.
void TestHeatStatement::columnsWithoutTypes()
{
    // An export imported without its configuration file: the names tell the quantities.
    Store store;
    QVERIFY(store.Add(HistoryKind::Day,
                      {{Day(1), "1;2;3;50;00000000;"}, {Day(2), "1;2;3;60;00000013;"}},
                      QStringLiteral("Дата;Q1;V1;Канал;T1;Ошибки 1;"), QStringLiteral("?????")));
    HeatStatement statement;
    QCOMPARE(store.Build(store.Request(), statement), 0);
    // "Канал" names no known quantity: it falls into the Other group, placed after the
    // temperatures and before the flags, and gets no total.
    QCOMPARE(Names(statement), QStringList({"Q1", "V1", "T1", "Канал", "Ошибки 1"}));
    QCOMPARE(statement.columns.at(3).group, StatementGroup::Other);
    QVERIFY(!Total(statement, "Канал"));
    // The mean of 50 and 60.
    QCOMPARE(Total(statement, "T1"), 55.0);
    // A hexadecimal flag word of zero is the normal state.
    QCOMPARE(statement.abnormal.size(), 1);
    QCOMPARE(statement.abnormal.at(0).flag, QStringLiteral("00000013"));
}

// Each row's header has two value columns after Q1, whose data are 20 and 4, then 22 and 4. A name
// of the operating-time kind wins among several candidates; with one candidate only, that column
// is chosen whatever its name; with several and none so named, there is no operating time.
void TestHeatStatement::operatingTime_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("types");
    QTest::addColumn<QString>("operating"); // empty: none

    QTest::newRow("named among others") << "Дата;Q1;Tmin 1;Наработка 1;"
                                        << "qhh"
                                        << "Наработка 1";
    QTest::newRow("as an ИЛЬМ names it") << "Дата;Q1;Tр1;Tр2;"
                                         << "qhh"
                                         << "Tр1";
    QTest::newRow("the only time column") << "Дата;Q1;Tmax 1;"
                                          << "qh"
                                          << "Tmax 1";
    QTest::newRow("none of several") << "Дата;Q1;Tmin 1;Tmax 1;"
                                     << "qhh"
                                     << "";
}

void TestHeatStatement::operatingTime()
{
    QFETCH(QString, header);
    QFETCH(QString, types);
    QFETCH(QString, operating);
    Store store;
    QVERIFY(store.Add(HistoryKind::Day, {{Day(1), "1;20;4;"}, {Day(2), "1;22;4;"}}, header, types));
    HeatStatement statement;
    QCOMPARE(store.Build(store.Request(), statement), 0);
    QCOMPARE(statement.operatingColumn, operating);
    // Hours exist exactly when a column was chosen, and they equal that column's total.
    QCOMPARE(statement.operatingHours.has_value(), !operating.isEmpty());
    if (operating.isEmpty())
        return;
    QCOMPARE(statement.operatingHours, Total(statement, operating));
}

// Day 2 is stored under a header without G2. The statement keeps the columns of both layouts and
// places day 2's values by name, not by position.
void TestHeatStatement::layoutChangeWithinPeriod()
{
    Store store;
    QVERIFY(store.Add(HistoryKind::Day, {{Day(1), "1;10;9;70;45;5;24;Ok;"}}));
    // On the second day the meter dropped its second mass channel.
    QVERIFY(store.Add(HistoryKind::Day, {{Day(2), "2;11;71;46;5;24;Ok;"}},
                      QStringLiteral("Дата;Q1;G1;T1;T2;P1;Наработка 1;Ошибки 1;"),
                      QStringLiteral("qmttphf")));
    HeatStatement statement;
    QCOMPARE(store.Build(store.Request(), statement), 0);
    // Index 1 is G1 and index 4 is T1, since G1-G2 sits at index 3 after G2; day 2's own fields
    // hold T1 at its third place.
    QCOMPARE(statement.rows.at(1).texts.at(1), QStringLiteral("11")); // G1
    QCOMPARE(statement.rows.at(1).texts.at(4), QStringLiteral("71")); // T1
    QVERIFY(!statement.rows.at(1).values.at(2));                      // no G2
    // G1 sums both days, 10 + 11; G2 has only day 1's 9.
    QCOMPARE(Total(statement, "G1"), 21.0);
    QCOMPARE(Total(statement, "G2"), 9.0);
}

// The only record is dated 31 October, the day before the period opens.
void TestHeatStatement::noDataInPeriod()
{
    Store store;
    QVERIFY(store.Add(HistoryKind::Day, {{CalendarDateTime(QDate(2026, 10, 31), QTime(0, 0)),
                                          "1;10;9;70;45;5;24;Ok;"}}));
    HeatStatement statement;
    // Code 1 with a message, not an empty statement.
    QCOMPARE(store.Build(store.Request(), statement), 1);
    QCOMPARE(store.lastError, QStringLiteral("Нет данных за период"));
    // The hourly archive holds nothing at all.
    QCOMPARE(store.Build(store.Request(true), statement), 1);
}

// The CSV in the ANSI code page with CRLF line ends; the final CRLF makes the last split element
// empty. The missing day is one "нет данных" field, the group row leaves blanks under a group's
// further columns, and the totals row has G2 16,75 = 9,5 + 7,25 and T1-T2 24,15, the mean of 24,8
// and 23,5.
void TestHeatStatement::csvForm()
{
    Store store;
    QVERIFY(store.Add(HistoryKind::Day, {{Day(1), "1,25;10,5;9,5;70,1;45,3;5,1;24;Ok;"},
                                         {Day(3), "0,75;8;7,25;68,4;44,9;5,3;20;Нет питания;"}}));
    HeatStatement statement;
    QCOMPARE(store.Build(store.Request(), statement), 0);
    const QByteArray bytes = StatementCsv(statement);
    QVERIFY(bytes.endsWith("\r\n"));
    const QStringList lines = DecodeAnsi(bytes).split(QStringLiteral("\r\n"));
    const QStringList expected{"Посуточная ведомость учета параметров теплопотребления;",
                               "Период;с 01.11.2026 по 03.11.2026;",
                               "Прибор;ОРВЕК-307;",
                               "Заводской номер;30700001;",
                               "Абонент;ТСЖ \"Рассвет\";",
                               "Адрес;ул. Мира, 5;",
                               "Договор;Т-17;",
                               "",
                               ";Тепловая энергия;Масса;;;Температура;;;Давление;Время;Флаги;",
                               "Дата;Q1;G1;G2;G1-G2;T1;T2;T1-T2;P1;Наработка 1;Ошибки 1;",
                               ";Гкал;т;т;т;°C;°C;°C;кгс/см2;ч;;",
                               "01.11.2026;1,25;10,5;9,5;1;70,1;45,3;24,8;5,1;24;Ok;",
                               "02.11.2026;нет данных;",
                               "03.11.2026;0,75;8;7,25;0,75;68,4;44,9;23,5;5,3;20;Нет питания;",
                               "Итого;2;18,5;16,75;1,75;69,25;45,1;24,15;5,2;44;;",
                               "Записей с данными;2;из;3;",
                               "",
                               "Показания интеграторов;нет данных;",
                               "",
                               "Время работы в нештатных режимах, сут;",
                               "Нет питания;1;",
                               "Время наработки (Наработка 1), ч;44;",
                               ""};
    QCOMPARE(lines, expected);
}

// Settings and a subscriber read back from an INI snapshot. The tolerance is written with a
// decimal comma, as the Russian locale set in initTestCase writes it.
void TestHeatStatement::settingsFromIni()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("OrvekData.ini"));
    IniFile ini(path);
    QVERIFY(ini.WriteStrings(QStringLiteral("Statement"),
                             {{QStringLiteral("WeightedTemperatures"), QStringLiteral("1")},
                              {QStringLiteral("Tolerance"), QStringLiteral("1,5")},
                              {QStringLiteral("HeatUnit"), QStringLiteral("МВт·ч")}}));
    QVERIFY(ini.WriteStrings(QStringLiteral("Котельная"),
                             {{QStringLiteral("Subscriber"), QStringLiteral("ООО \"Тепло\"")},
                              {QStringLiteral("Contract"), QStringLiteral("42/7")}}));
    const IniSnapshot snapshot = ini.Snapshot();
    const StatementSettings settings = ReadStatementSettings(snapshot);
    QVERIFY(settings.weightedTemperatures);
    QCOMPARE(settings.tolerancePercent, 1.5);
    // The heat unit is replaced by the file's one while mass keeps "т".
    QCOMPARE(settings.units[int(StatementGroup::Heat)], QStringLiteral("МВт·ч"));
    QCOMPARE(settings.units[int(StatementGroup::Mass)], QStringLiteral("т"));
    // The subscriber's section has no Address key, so the address comes back empty.
    const Subscriber subscriber = ReadSubscriber(snapshot, QStringLiteral("Котельная"));
    QCOMPARE(subscriber.name, QStringLiteral("ООО \"Тепло\""));
    QVERIFY(subscriber.address.isEmpty());
    QCOMPARE(subscriber.contract, QStringLiteral("42/7"));
}

QTEST_GUILESS_MAIN(TestHeatStatement)
#include "tst_heatstatement.moc"

// The history's costs: CPU per record stored as a read-out stores an archive, the SQLite
// file's size per 100 000 hourly records of 20 columns, an import of 100 000 records and
// a year of hourly records printed, both through the program; with --pg the same storing
// on a PostgreSQL server on loopback (the folder tests/support/pgserver.sh started it in).
// Usage: bench_history [--program PATH] [--pg DIR]; run by bench/run.sh history, never by
// CTest.

#include "BenchSupport.h"
#include "ExportTree.h"
#include "HistoryStore.h"
#include "TextFormat.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <ctime>

namespace {

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

constexpr int Columns = 20;

QString Header()
{
    QString header = QStringLiteral("Дата;");
    for (int c = 0; c < Columns; ++c)
        header += QStringLiteral("Параметр %1;").arg(c + 1);
    return header;
}

// Hourly records from the first of January on, cells as a read-out writes them; another
// series gives other values.
QList<HistoryStore::ArchiveRow> HourlyRows(int count, int series)
{
    QList<HistoryStore::ArchiveRow> rows;
    rows.reserve(count);
    const QDateTime first = CalendarDateTime(QDate(2025, 1, 1), QTime(0, 0));
    quint32 state = quint32(series);
    for (int i = 0; i < count; ++i) {
        QString cells;
        for (int c = 0; c < Columns; ++c) {
            state = state * 1664525u + 1013904223u;
            cells += FormatNumberCell(double(state % 1000000) / 1000.0) + u';';
        }
        rows.append({first.addSecs(3600ll * i), cells});
    }
    return rows;
}

StoreConfig SqliteAt(const QString& path)
{
    StoreConfig config;
    config.path = path;
    return config;
}

// The folder of a server that tests/support/pgserver.sh started: its port and password.
StoreConfig PostgresIn(const QString& folder)
{
    QFile port(folder + QStringLiteral("/port"));
    QFile password(folder + QStringLiteral("/password"));
    StoreConfig config;
    config.driver = StoreConfig::Driver::Postgres;
    config.host = QStringLiteral("127.0.0.1");
    config.database = QStringLiteral("orvekdata");
    config.user = QStringLiteral("orvek");
    if (port.open(QIODevice::ReadOnly) && password.open(QIODevice::ReadOnly)) {
        config.port = port.readAll().trimmed().toInt();
        qputenv("PGPASSWORD", password.readAll().trimmed());
    }
    return config;
}

// Stores the rows into a new store, then the same again (every record compared with the
// stored one, none added); prints the CPU per record and the wall time of each. False when
// the goal is missed or the store fails.
bool MeasureStoring(const StoreConfig& config, const QString& name,
                    const QList<HistoryStore::ArchiveRow>& rows)
{
    HistoryStore store(config);
    if (!store.Open()) {
        std::fprintf(stderr, "%s\n", qPrintable(store.Failure()));
        return false;
    }
    const qint64 meter = store.MeterId(0, QStringLiteral("ОРВЕК-307"), QStringLiteral("1"));
    const QString numbers(Columns, QChar(u'q'));
    double cpu[2] = {};
    double wall[2] = {};
    HistoryStore::Counts counts[2];
    for (int pass = 0; pass < 2; ++pass) {
        QElapsedTimer timer;
        timer.start();
        const double start = ThreadCpuSeconds();
        for (qsizetype at = 0; at < rows.size(); at += 744) {
            if (!store.StoreArchive(meter, HistoryKind::Hour, Header(), numbers, rows.mid(at, 744),
                                    counts[pass])) {
                std::fprintf(stderr, "%s\n", qPrintable(store.Failure()));
                return false;
            }
        }
        cpu[pass] = (ThreadCpuSeconds() - start) / double(rows.size()) * 1e6;
        wall[pass] = double(timer.nsecsElapsed()) / 1e9;
    }
    std::printf("  %s, new:   %.1f us CPU per record (goal: at most 20 us): %s; %.1f s in all\n",
                qPrintable(name), cpu[0], Verdict(cpu[0] <= 20), wall[0]);
    std::printf("  %s, again: %.1f us CPU per record, %lld known; %.1f s in all\n",
                qPrintable(name), cpu[1], counts[1].known, wall[1]);
    return cpu[0] <= 20;
}

struct Run
{
    double seconds = 0;
    int exitCode = -1;
    QByteArray out;
};

Run RunProgram(const QString& program, const QStringList& args)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    process.waitForFinished(600000);
    Run run;
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    return run;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/orvekdata");
    QString pgFolder;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--program"))
            program = args.at(i + 1);
        if (args.at(i) == QLatin1String("--pg"))
            pgFolder = args.at(i + 1);
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    bool allMet = true;

    // Storing: a read-out stores each archive in one transaction; here a month of hours
    // at a time, as a monthly read-out of the hourly archive would.
    constexpr int Records = 100000;
    const QList<HistoryStore::ArchiveRow> rows = HourlyRows(Records, 1);
    const QString dbPath = dir.filePath(QStringLiteral("store.db"));
    std::printf("storing %d hourly records of %d columns (744 per transaction)\n", Records,
                Columns);
    allMet = MeasureStoring(SqliteAt(dbPath), QStringLiteral("SQLite"), rows) && allMet;
    QFile::remove(dbPath + QStringLiteral("-wal"));
    std::printf("  SQLite file: %.1f MB per 100 000 hourly records of %d columns\n",
                double(QFileInfo(dbPath).size()) / 1e6 * 100000 / Records, Columns);
    if (!pgFolder.isEmpty())
        allMet =
            MeasureStoring(PostgresIn(pgFolder), QStringLiteral("PostgreSQL on loopback"), rows) &&
            allMet;
    std::printf("\n");

    // Import: the same count of records as export files of a read-out, a month per file.
    const QString tree = dir.filePath(QStringLiteral("Data"));
    const QString folder = tree + QStringLiteral("/2026-01-01/ОРВЕК-307/30700001");
    QDir().mkpath(folder);
    const QList<HistoryStore::ArchiveRow> importRows = HourlyRows(Records, 2);
    for (qsizetype at = 0, file = 0; at < importRows.size(); at += 744, ++file) {
        HistoryStore::StoredRecords records;
        records.header = Header();
        records.archive = importRows.mid(at, 744);
        QFile out(folder + QStringLiteral("/%1H0.csv").arg(1000 + file));
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        out.write(ExportFileBytes(QStringLiteral("ОРВЕК-307"), QStringLiteral("30700001"),
                                  HistoryKind::Hour, records));
    }
    const QString home = dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    const Run import = RunProgram(program, {"import", "--home", home, tree});
    std::printf("import of %d hourly records (%lld files): %.2f s (goal: at most 5 s): %s\n",
                Records, (Records + 743) / 744LL, import.seconds, Verdict(import.seconds <= 5));
    std::printf("  %s", import.out.constData());
    allMet = allMet && import.exitCode == 0 && import.seconds <= 5;

    // A year of hourly records printed, the program's start included.
    std::vector<double> times;
    QByteArray printed;
    for (int i = 0; i < 7; ++i) {
        const Run history =
            RunProgram(program, {"history", "--home", home, "30700001", "--archive", "hour",
                                 "--from", "2025-03-01", "--to", "2026-02-28"});
        times.push_back(history.seconds);
        printed = history.out;
    }
    const double median = MedianOf(times);
    std::printf("\nhistory of a year of hourly records (%lld lines): %.3f s median of 7, the "
                "program's start included (goal: at most 0.2 s): %s\n",
                printed.count('\n') - 4LL, median, Verdict(median <= 0.2));
    allMet = allMet && median <= 0.2;
    return allMet ? 0 : 1;
}

/*
 * Runs the "batch" command: each named saved configuration is read by its own "orvekdata read"
 * child process, which gets its work through a plan file and reports through a result file.
 * ParseBatchOptions turns the arguments into BatchOptions. PlanBatch matches the names against the
 * ini file and gives each configuration a line key. RunBatchCommand queues the configurations per
 * line key and runs an event loop that keeps at most --jobs lines busy, one child per line at a
 * time. It passes the children's output on whole lines under "[NAME] ", polls the interrupt count,
 * and ends with a summary table and an optional merged report. Children, queues and outcomes are
 * shared by plan index; finish queues both the removal of a child and the next start, so a child
 * is never freed inside its own signal.
 */
#include "BatchCommand.h"

#include "Console.h"
#include "IniFile.h"
#include "ProgramEnv.h"
#include "ProgramSettings.h"
#include "ReadCommand.h"
#include "ReadPlan.h"
#include "ReadoutSettings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <vector>

const char BatchUsage[] = QT_TRANSLATE_NOOP(
    "Help", "  orvekdata batch [--home DIR] [--from YYYY-MM-DD] [--jobs N] [--report FILE]\n"
            "                  [--send-pause MS] [--reply-pause MS] [--new] [--fill-gaps]\n"
            "                  (--all | NAME...)\n"
            "                            read saved configurations, lines in parallel\n"
            "\n"
            "Batch options:\n"
            "  NAME...             saved configurations of OrvekData.ini, in this order\n"
            "  --all               every saved configuration, in the order of the list box\n"
            "  --from YYYY-MM-DD   first day of the archives and logs (default today)\n"
            "  --jobs N            lines read at the same time (default 4); the\n"
            "                      configurations of one line are read one after another\n"
            "  --report FILE       also write the reports of all read-outs to FILE\n"
            "  --send-pause MS, --reply-pause MS\n"
            "                      the line's pauses, as for read\n"
            "  --new, --fill-gaps  only what the history lacks, as for read\n"
            "\n"
            "Each configuration is read as \"orvekdata read --config NAME\" would read it. Its\n"
            "exchange-log lines go to standard output and Protocols/yyyy-mm-dd.log, its errors\n"
            "to standard error, each line after \"[NAME] \". A read-out that cannot start, and a\n"
            "name with control characters or of more than 255 characters, fail. A summary ends\n"
            "the run, then the first failure of each configuration that failed. Ctrl+C aborts\n"
            "every read-out and starts no more (twice: stop at once, the read-outs killed).\n"
            "Exit code: 0 all read, 1 a configuration failed or was aborted, 2 bad usage.\n");

namespace {

// One configuration's read-out in its own process, and what it has printed of a line
// so far: lines are passed on whole, so those of parallel read-outs never mix.
struct Child
{
    // Position in the plan, in outcomes and in the shown names.
    int index = 0;
    // Children are held by unique_ptr because a QProcess cannot be copied or moved, and the signal
    // handlers keep a raw pointer to the Child.
    QProcess process;
    QElapsedTimer clock;
    // Bytes received but not yet passed on, because no newline has come after them yet.
    QByteArray out;
    QByteArray err;
    bool interrupted = false; // asked to abort
    // Once set, both process handlers return at once, so an outcome is taken at most once. A
    // second Ctrl+C sets it without finish.
    bool done = false;        // its outcome is known
};

// One per plan entry, at the same index. The result starts as "failed", so a refused name or a
// child that never started counts as failed unless something sets it otherwise.
struct Outcome
{
    bool started = false;
    QString result = QStringLiteral("failed");
    int read = 0;
    int asked = 0;
    int files = 0;
    double seconds = 0;
    QString failure; // the first, for the lines below the summary
};

// Whatever a text holds stays on one line of the terminal.
QString OneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    return PrintableName(text.replace(u'\r', u' ').replace(u'\n', u' '));
}

} // namespace

QList<QCommandLineOption> BatchCommandOptions()
{
    return {HelpOption(),
            QCommandLineOption(QStringLiteral("all")),
            QCommandLineOption(QStringLiteral("new")),
            QCommandLineOption(QStringLiteral("fill-gaps")),
            ValueOption(QStringLiteral("home")),
            ValueOption(QStringLiteral("from")),
            ValueOption(QStringLiteral("jobs")),
            ValueOption(QStringLiteral("send-pause")),
            ValueOption(QStringLiteral("reply-pause")),
            ValueOption(QStringLiteral("report"))};
}

// A repeated value option keeps its last value: "--home a --home b" gives b. Every --jobs value is
// checked, so "--jobs 0 --jobs 2" fails. Help without names or --all passes, so "batch --help"
// works.
bool ParseBatchOptions(const QStringList& args, BatchOptions& options, QString& error)
{
    QCommandLineParser parser;
    if (!ParseArguments(parser, BatchCommandOptions(), args,
                        QStringLiteral("unknown batch option: "), error))
        return false;
    options.help = parser.isSet(QStringLiteral("help"));
    options.all = parser.isSet(QStringLiteral("all"));
    options.onlyNew = parser.isSet(QStringLiteral("new"));
    options.fillGaps = parser.isSet(QStringLiteral("fill-gaps"));
    options.names = parser.positionalArguments();
    for (const QString& value : parser.values(QStringLiteral("home")))
        options.home = value;
    for (const QString& value : parser.values(QStringLiteral("report")))
        options.report = value;
    if (!TakeFromOption(parser, options.from, error))
        return false;
    for (const QString& value : parser.values(QStringLiteral("jobs"))) {
        bool ok = false;
        const int jobs = value.toInt(&ok);
        if (!ok || jobs < 1) {
            error = QStringLiteral("--jobs is a whole number of at least 1");
            return false;
        }
        options.jobs = jobs;
    }
    if (!TakePauseOption(parser, QStringLiteral("send-pause"), options.sendPause, error) ||
        !TakePauseOption(parser, QStringLiteral("reply-pause"), options.replyPause, error))
        return false;
    if (!options.help && !options.all && options.names.isEmpty()) {
        error = QStringLiteral("batch needs configuration names or --all");
        return false;
    }
    return true;
}

// Two configurations on one port must get the same key, so that they queue on one line. On Windows
// the "\\.\" prefix is dropped and the name upper-cased, so "\\.\com3" and "COM3" both give "port
// COM3". Elsewhere a bare name is placed under /dev, and canonicalFilePath resolves links, so a
// link and its target share one key. For a path that does not exist, the cleaned path is used:
// "/dev//ttyS0" gives "port /dev/ttyS0".
QString SerialLineKey(const QString& port, const QString& stableFolder)
{
    const QString name = port.trimmed();
#if defined(Q_OS_WIN)
    Q_UNUSED(stableFolder);
    QString device = name;
    if (device.startsWith(QLatin1String("\\\\.\\")))
        device.remove(0, 4);
    return QStringLiteral("port ") + device.toUpper();
#else
    QString device = SerialPortPath(name, stableFolder);
    // The serial port opens a name without a folder as a device of /dev.
    if (!device.isEmpty() && !device.contains(u'/'))
        device = QStringLiteral("/dev/") + device;
    const QString canonical = QFileInfo(device).canonicalFilePath();
    return QStringLiteral("port ") + (canonical.isEmpty()
                                          ? (device.isEmpty() ? device : QDir::cleanPath(device))
                                          : canonical);
#endif
}

// A text that is not an address is lower-cased, so "Gateway" and "gateway" share a line. An
// address is written the way QHostAddress prints it.
QString GatewayLineKey(const QString& host, int port)
{
    // As the line parses it: "010.0.0.1" is 8.0.0.1 there.
    QHostAddress address;
    const QString text =
        address.setAddress(host.trimmed()) ? address.toString() : host.trimmed().toLower();
    return QStringLiteral("tcp %1:%2").arg(text).arg(port);
}

// Names match by case folding, and the plan keeps the saved spelling. An unknown name fails the
// whole plan, even with --all, where the given names are only checked and the saved order is used.
// Without --all, a name given twice is read twice, one after the other on its line.
bool PlanBatch(const BatchOptions& options, const QString& iniPath, QList<BatchEntry>& plan,
               QString& error)
{
    const IniSnapshot ini = IniFile(iniPath).Snapshot();
    const QStringList saved = ConfigurationNames(ini);
    // If two saved names fold alike, the later one wins.
    QHash<QString, QString> byFolded;
    byFolded.reserve(saved.size());
    for (const QString& name : saved)
        byFolded.insert(name.toCaseFolded(), name);
    QStringList names;
    if (options.all)
        names = saved;
    for (const QString& asked : options.names) {
        const QString found = byFolded.value(asked.toCaseFolded());
        if (found.isEmpty()) {
            error = QStringLiteral("no saved configuration \"") + PrintableName(asked) +
                    QStringLiteral("\" in ") + QDir::toNativeSeparators(iniPath);
            return false;
        }
        if (!options.all)
            names.append(found);
    }
    if (names.isEmpty()) {
        error = QStringLiteral("no saved configuration in ") + QDir::toNativeSeparators(iniPath);
        return false;
    }
    plan.clear();
    plan.reserve(names.size());
    for (const QString& name : std::as_const(names)) {
        ReadoutSettings settings;
        ReadConfiguration(ini, name, settings);
        BatchEntry entry;
        entry.name = name;
        // The line is shown as written in the summary. The key is the normalised form used for
        // queueing, so two spellings of one port share a queue.
        if (settings.useTcp) {
            entry.line =
                QStringLiteral("tcp %1:%2").arg(settings.tcpHost.trimmed()).arg(settings.tcpPort);
            entry.lineKey = GatewayLineKey(settings.tcpHost, settings.tcpPort);
        } else {
            entry.line = QStringLiteral("port ") + settings.comPort.trimmed();
            entry.lineKey = SerialLineKey(settings.comPort);
        }
        // A non-empty fault keeps the configuration from starting at all.
        entry.refused = ConfigurationNameFault(name);
        plan.append(entry);
    }
    return true;
}

// Returns 1 when the program folder is unusable, 2 when planning fails, and otherwise 0 only if
// every configuration was read and the report, if asked for, was written.
int RunBatchCommand(const BatchOptions& options, const QString& program, FILE* out, FILE* err,
                    const std::function<int()>& interrupts)
{
    const QString programDir = ProgramDir(options.home);
    QString unusable;
    if (!PrepareProgramDir(programDir, unusable)) {
        WriteText(err, QStringLiteral("orvekdata: ") + unusable + u'\n');
        return 1;
    }
    QList<BatchEntry> plan;
    QString error;
    if (!PlanBatch(options, IniPath(programDir), plan, error)) {
        WriteText(err, QStringLiteral("orvekdata: ") + error + u'\n');
        return 2;
    }
    // Holds each index's plan, result and CSV report. It is removed when the function returns,
    // after the report has been merged.
    QTemporaryDir work;
    if (!work.isValid()) {
        WriteText(err,
                  QStringLiteral("orvekdata: no temporary folder: ") + work.errorString() + u'\n');
        return 1;
    }
    // One day for every configuration, also across midnight.
    const QDate from = options.from.value_or(QDate::currentDate());
    QList<Outcome> outcomes(plan.size());
    // The names and lines as printed.
    QStringList shown;
    QStringList shownLines;
    for (const BatchEntry& entry : std::as_const(plan)) {
        shown.append(PrintableName(entry.name));
        shownLines.append(OneLine(entry.line));
    }

    // The lines in the order their first configuration comes, each with its queue.
    QStringList lines;
    QHash<QString, QList<int>> queues;
    // A refused entry has its failure printed now and stays out of every queue. Lines keep the
    // order of their first configuration, and each queue keeps plan order.
    for (int i = 0; i < plan.size(); ++i) {
        if (!plan[i].refused.isEmpty()) {
            outcomes[i].failure = QStringLiteral("refused: ") + plan[i].refused;
            WriteText(err, u'[' + shown[i] + QStringLiteral("] ") + outcomes[i].failure + u'\n');
            continue;
        }
        if (!queues.contains(plan[i].lineKey))
            lines.append(plan[i].lineKey);
        queues[plan[i].lineKey].append(i);
    }

    // Children not yet removed. The event loop ends once this list is empty.
    std::vector<std::unique_ptr<Child>> running;
    QEventLoop loop;
    // A non-zero value stops every new start.
    int seen = 0; // interrupts so far
    qsizetype nextLine = 0;

    // Writes each complete line with its prefix and keeps the rest. With all set, a last partial
    // line gets a newline. For example, "a\nb" writes "[X] a\n" and keeps "b"; at the end, "[X]
    // b\n" follows.
    const auto passOn = [&](Child& child, QByteArray& buffer, FILE* stream, bool all) {
        // The read-outs print UTF-8 to their pipes.
        const QString prefix = u'[' + shown[child.index] + QStringLiteral("] ");
        qsizetype end;
        while ((end = buffer.indexOf('\n')) >= 0) {
            WriteText(stream, prefix + QString::fromUtf8(buffer.left(end + 1)));
            buffer.remove(0, end + 1);
        }
        if (all && !buffer.isEmpty()) {
            WriteText(stream, prefix + QString::fromUtf8(buffer) + u'\n');
            buffer.clear();
        }
    };
    const auto interrupt = [](Child& child) {
        child.interrupted = true;
        // The end of its input is its Ctrl+C, on every system.
        child.process.closeWriteChannel();
    };

    std::function<void(const QString&)> startNext;
    // The child's outcome is known: the line is free for the next.
    const auto finish = [&](Child* c) {
        c->done = true;
        outcomes[c->index].seconds = double(c->clock.elapsed()) / 1000.0;
        const QString line = plan[c->index].lineKey;
        // Not from within the process's own signal, which is still running.
        QMetaObject::invokeMethod(
            &loop,
            [&, c, line] {
                for (auto it = running.begin(); it != running.end(); ++it) {
                    if (it->get() == c) {
                        running.erase(it);
                        break;
                    }
                }
                startNext(line);
            },
            Qt::QueuedConnection);
    };

    // A plan that cannot be written is handled like a child that ended at once. It enters running
    // and goes through finish, so its removal and the next start follow the usual path.
    const auto start = [&](int index) {
        auto child = std::make_unique<Child>();
        child->index = index;
        Child* c = child.get();
        Outcome& outcome = outcomes[index];
        outcome.started = true;
        // Files are named by plan index, so children running in parallel never share a file.
        const QString planPath = work.filePath(QStringLiteral("%1.plan.json").arg(index));
        const QString resultPath = work.filePath(QStringLiteral("%1.result.json").arg(index));
        ReadPlan readPlan;
        readPlan.configuration = plan[index].name;
        readPlan.from = from;
        readPlan.sendPause = options.sendPause;
        readPlan.replyPause = options.replyPause;
        readPlan.logPrefix = u'[' + shown[index] + QStringLiteral("] ");
        readPlan.report = work.filePath(QStringLiteral("%1.csv").arg(index));
        QString planError;
        if (!WriteReadPlan(planPath, readPlan, planError)) {
            outcome.failure = QStringLiteral("cannot start: ") + planError;
            WriteText(err, u'[' + shown[index] + QStringLiteral("] ") + outcome.failure + u'\n');
            running.push_back(std::move(child));
            finish(c);
            return;
        }
        QStringList args = {QStringLiteral("read")};
        if (!options.home.isEmpty())
            args << QStringLiteral("--home") << options.home;
        args << QStringLiteral("--plan") << planPath << QStringLiteral("--result") << resultPath;
        if (options.onlyNew)
            args << QStringLiteral("--new");
        if (options.fillGaps)
            args << QStringLiteral("--fill-gaps");
        c->process.setProgram(program);
        c->process.setArguments(args);
        AbortAtInputEnd(c->process);
        // Output is appended to the buffer before it is passed on, so a line that arrives over two
        // reads is still printed whole.
        QObject::connect(&c->process, &QProcess::readyReadStandardOutput, [&, c] {
            c->out += c->process.readAllStandardOutput();
            passOn(*c, c->out, out, false);
        });
        QObject::connect(&c->process, &QProcess::readyReadStandardError, [&, c] {
            c->err += c->process.readAllStandardError();
            passOn(*c, c->err, err, false);
        });
        // A read-out that came up after the first Ctrl+C is asked to abort as it starts.
        QObject::connect(&c->process, &QProcess::started, [&, c] {
            if (seen > 0 && !c->interrupted)
                interrupt(*c);
        });
        QObject::connect(
            &c->process, &QProcess::errorOccurred, [&, c](QProcess::ProcessError problem) {
                // Only a failed start is handled here; a crash is left to the finished handler.
                if (problem != QProcess::FailedToStart || c->done)
                    return;
                Outcome& failed = outcomes[c->index];
                failed.failure = QStringLiteral("cannot start: ") + c->process.errorString();
                WriteText(err,
                          u'[' + shown[c->index] + QStringLiteral("] ") + failed.failure + u'\n');
                finish(c);
            });
        QObject::connect(
            &c->process, &QProcess::finished,
            [&, c, resultPath](int code, QProcess::ExitStatus how) {
                if (c->done)
                    return;
                // The last bytes are read before the final pass, so a trailing partial line is not
                // lost.
                c->out += c->process.readAllStandardOutput();
                c->err += c->process.readAllStandardError();
                passOn(*c, c->out, out, true);
                passOn(*c, c->err, err, true);
                Outcome& ended = outcomes[c->index];
                ReadResult result;
                QString resultError;
                // The result file decides the outcome. A "read" result from a process that crashed
                // or exited non-zero becomes "failed"; other outcomes keep their text. Without a
                // readable result, an interrupted child counts as aborted, and any other child
                // fails with the reason.
                if (ReadReadResult(resultPath, result, resultError)) {
                    ended.result = OutcomeText(result.outcome);
                    ended.read = result.devicesRead;
                    ended.asked = result.devicesAsked;
                    ended.files = result.filesWritten;
                    ended.failure = result.firstFailure;
                    // What a process that did not end well says is not taken for read.
                    if (result.outcome == ReadResult::Outcome::Read &&
                        (how != QProcess::NormalExit || code != 0)) {
                        ended.result = QStringLiteral("failed");
                        ended.failure = how != QProcess::NormalExit
                                            ? QStringLiteral("ended: ") + c->process.errorString()
                                            : QStringLiteral("ended with exit code %1").arg(code);
                        WriteText(err, u'[' + shown[c->index] + QStringLiteral("] ") +
                                           ended.failure + u'\n');
                    }
                } else if (c->interrupted) {
                    ended.result = QStringLiteral("aborted");
                } else {
                    ended.failure =
                        how != QProcess::NormalExit
                            ? QStringLiteral("ended without a result: ") + c->process.errorString()
                        : QFileInfo::exists(resultPath)
                            ? QStringLiteral("ended without a readable result: ") + resultError
                            : QStringLiteral("ended without a result (exit code %1)").arg(code);
                    WriteText(err, u'[' + shown[c->index] + QStringLiteral("] ") + ended.failure +
                                       u'\n');
                }
                finish(c);
            });
        // The clock starts before the launch, so the seconds include the start-up. The child is in
        // running before any of its signals can lead to finish.
        c->clock.start();
        running.push_back(std::move(child));
        c->process.start();
    };

    // Goes on with the line that has just become free, or with a line not yet begun.
    startNext = [&](const QString& freed) {
        if (seen == 0 && !freed.isEmpty() && !queues[freed].isEmpty()) {
            start(queues[freed].takeFirst());
            return;
        }
        while (seen == 0 && qsizetype(running.size()) < options.jobs && nextLine < lines.size()) {
            const QString& line = lines[nextLine++];
            start(queues[line].takeFirst());
        }
        if (running.empty())
            loop.quit();
    };

    // Every 50 ms the interrupt count is read. On the first interrupt the input of running
    // children is closed; on the second, every unfinished child is marked aborted and the loop
    // quits.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const int count = interrupts ? interrupts() : 0;
        if (count <= seen)
            return;
        seen = count;
        // If the count jumps from 0 to 2 between two polls, the first step is skipped and
        // everything stops at once.
        if (count == 1) {
            for (const auto& child : running) {
                if (!child->done && !child->interrupted &&
                    child->process.state() == QProcess::Running)
                    interrupt(*child);
            }
            return;
        }
        // At once: whatever the read-outs still do is not waited for.
        for (const auto& child : running) {
            if (child->done)
                continue;
            child->done = true;
            outcomes[child->index].result = QStringLiteral("aborted");
            outcomes[child->index].seconds = double(child->clock.elapsed()) / 1000.0;
        }
        loop.quit();
    });
    poll.start(50);
    // The first start is queued so that it runs inside exec. A quit before exec would be lost, for
    // example when every entry was refused.
    QMetaObject::invokeMethod(
        &loop, [&] { startNext(QString()); }, Qt::QueuedConnection);
    loop.exec();
    poll.stop();
    // Children are left here only after a second interrupt. They are disconnected first so that
    // the kill does not run the finished handler, then killed and waited for up to 5 s, and what
    // they printed is flushed.
    for (const auto& child : running) {
        QObject::disconnect(&child->process, nullptr, nullptr, nullptr);
        child->process.kill();
        child->process.waitForFinished(5000);
        child->out += child->process.readAllStandardOutput();
        child->err += child->process.readAllStandardError();
        passOn(*child, child->out, out, true);
        passOn(*child, child->err, err, true);
    }
    running.clear();

    // Configurations never started count as aborted.
    bool allRead = true;
    // Without an interrupt, every entry that was not refused has been started. A refused entry
    // stays "failed", so it also makes the exit code 1.
    for (int i = 0; i < plan.size(); ++i) {
        if (seen > 0 && !outcomes[i].started && plan[i].refused.isEmpty())
            outcomes[i].result = QStringLiteral("aborted");
        allRead = allRead && outcomes[i].result == QLatin1String("read");
    }

    // The summary, one row per configuration, then what failed them.
    int nameWidth = int(QStringLiteral("configuration").size());
    int lineWidth = int(QStringLiteral("line").size());
    for (int i = 0; i < plan.size(); ++i) {
        nameWidth = qMax(nameWidth, int(shown[i].size()));
        lineWidth = qMax(lineWidth, int(shownLines[i].size()));
    }
    QString summary = QStringLiteral("\n%1  %2  %3  %4  %5  %6\n")
                          .arg(QStringLiteral("configuration"), -nameWidth)
                          .arg(QStringLiteral("line"), -lineWidth)
                          .arg(QStringLiteral("result"), -7)
                          .arg(QStringLiteral("devices"), 7)
                          .arg(QStringLiteral("files"), 5)
                          .arg(QStringLiteral("seconds"), 7);
    QString failures;
    for (int i = 0; i < plan.size(); ++i) {
        const Outcome& o = outcomes[i];
        summary += QStringLiteral("%1  %2  %3  %4  %5  %6\n")
                       .arg(shown[i], -nameWidth)
                       .arg(shownLines[i], -lineWidth)
                       .arg(o.result, -7)
                       .arg(QStringLiteral("%1/%2").arg(o.read).arg(o.asked), 7)
                       .arg(o.files, 5)
                       .arg(o.seconds, 7, 'f', 1);
        // An aborted configuration appears in the table but not in the failure lines.
        if (o.result == QLatin1String("failed") && !o.failure.isEmpty())
            failures += shown[i] + QStringLiteral(": ") + OneLine(o.failure) + u'\n';
    }
    if (!failures.isEmpty())
        summary += u'\n' + failures;
    WriteText(out, summary);

    // Reports are merged in plan order, and a missing CSV is skipped. The first file is kept
    // whole; each later one loses its first line, the header. A report that cannot be written
    // makes the exit code 1 even when everything was read.
    if (options.report) {
        QByteArray all;
        for (int i = 0; i < plan.size(); ++i) {
            QFile part(work.filePath(QStringLiteral("%1.csv").arg(i)));
            if (!part.open(QIODevice::ReadOnly))
                continue;
            QByteArray bytes = part.readAll();
            // One header for all.
            if (!all.isEmpty())
                bytes.remove(0, bytes.indexOf('\n') + 1);
            all += bytes;
        }
        QFile copy(*options.report);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(all) != all.size()) {
            WriteText(err, QStringLiteral("orvekdata: ") + *options.report + QStringLiteral(": ") +
                               copy.errorString() + u'\n');
            allRead = false;
        }
    }
    return allRead ? 0 : 1;
}

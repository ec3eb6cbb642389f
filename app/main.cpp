#include "BatchCommand.h"
#include "Console.h"
#include "DatFile.h"
#include "ExchangeLog.h"
#include "HistoryCommands.h"
#include "IniFile.h"
#include "Interrupts.h"
#include "ProgramEnv.h"
#include "ProgramSettings.h"
#include "ReadCommand.h"
#include "ResultCode.h"
#include "ScanCommand.h"
#include "StatementCommand.h"
#include "TDataForm.h"
#include "TForm1.h"
#include "TKeyDlg.h"
#include "TextFormat.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QStringList>
#include <QTranslator>

#include <csignal>
#include <cstdio>

namespace {

// The help texts are English in the source and Russian in the program's translation,
// shown under a Russian system locale.
const char kUsageTitle[] = QT_TRANSLATE_NOOP("Help", "Usage:\n");
const char kWindowUsage[] =
    QT_TRANSLATE_NOOP("Help", "  orvekdata [--home DIR]    start the program window\n");
const char kViewUsage[] =
    QT_TRANSLATE_NOOP("Help", "  orvekdata view FILE.dat    open the data window on a .dat copy\n");
const char kDat2csvUsage[] =
    QT_TRANSLATE_NOOP("Help", "  orvekdata dat2csv FILE.dat\n"
                              "                            write the text of a "
                              ".dat copy to FILE_1.csv\n");
const char kVersionUsage[] =
    QT_TRANSLATE_NOOP("Help", "  orvekdata -V, --version   print the version\n");
const char kHelpUsage[] = QT_TRANSLATE_NOOP("Help", "  orvekdata help [COMMAND]  this text, or the "
                                                    "command's own (as COMMAND --help)\n");
const char kHomeNote[] = QT_TRANSLATE_NOOP("Help", "\n"
                                                   "--home DIR  use DIR as the program folder "
                                                   "(OrvekData.ini, Data, Protocols)\n");

QString HelpText(const char* source)
{
    static QTranslator translator;
    // The user's languages in their order, as the system gives them; the translation is
    // built into the program. Without one the English source is shown.
    static const bool loaded = translator.load(QLocale::system(), QStringLiteral("orvekdata"),
                                               QStringLiteral("_"), QStringLiteral(":/i18n"));
    if (!loaded)
        return QString::fromUtf8(source);
    const QString translated = translator.translate("Help", source);
    return translated.isEmpty() ? QString::fromUtf8(source) : translated;
}

QString Usage()
{
    QString text;
    for (const char* part :
         {kUsageTitle, kWindowUsage, ReadUsage, BatchUsage, ScanUsage, ImportUsage, HistoryUsage,
          StatementUsage, kViewUsage, kDat2csvUsage, kVersionUsage, kHelpUsage, kHomeNote})
        text += HelpText(part);
    return text;
}

// A command's own usage, for "orvekdata help COMMAND" and "orvekdata COMMAND --help";
// empty for no command.
QString CommandUsage(const QString& command)
{
    const char* usage = command == QLatin1String("read")        ? ReadUsage
                        : command == QLatin1String("batch")     ? BatchUsage
                        : command == QLatin1String("scan")      ? ScanUsage
                        : command == QLatin1String("import")    ? ImportUsage
                        : command == QLatin1String("history")   ? HistoryUsage
                        : command == QLatin1String("statement") ? StatementUsage
                        : command == QLatin1String("view")      ? kViewUsage
                        : command == QLatin1String("dat2csv")   ? kDat2csvUsage
                        : command == QLatin1String("help")      ? kHelpUsage
                                                                : nullptr;
    if (usage == nullptr)
        return QString();
    // dat2csv and help have no use for the program folder.
    const bool home = command != QLatin1String("dat2csv") && command != QLatin1String("help");
    return HelpText(kUsageTitle) + HelpText(usage) + (home ? HelpText(kHomeNote) : QString());
}

void Print(FILE* stream, const QString& text)
{
    WriteText(stream, text);
}

struct Options
{
    QString home;
    bool version = false;
    bool help = false;
    // Shown with --help.
    QString usage;
    // The command named, for the pointer to its help after a bad usage.
    QString command;
    bool dat2csv = false;
    bool view = false;
    QString datFile;
    bool read = false;
    ReadOptions readOptions;
    bool batch = false;
    BatchOptions batchOptions;
    bool scan = false;
    ScanOptions scanOptions;
    bool importCommand = false;
    ImportOptions importOptions;
    bool historyCommand = false;
    HistoryOptions historyOptions;
    bool statement = false;
    StatementOptions statementOptions;
    QString error;
};

const QString UnknownArgument = QStringLiteral("unknown argument: ");

// The options the program itself takes, before a command's name, and view's and
// dat2csv's.
QList<QCommandLineOption> ProgramOptions(bool version)
{
    QList<QCommandLineOption> options = {
        HelpOption(), ValueOption(QStringLiteral("home"), QStringLiteral("folder"))};
    if (version)
        options.append(
            QCommandLineOption(QStringList{QStringLiteral("V"), QStringLiteral("version")}));
    return options;
}

// The arguments after "view" or "dat2csv": one .dat file.
void ParseFileCommand(const QString& command, const QStringList& args, Options& options)
{
    QCommandLineParser parser;
    if (!ParseArguments(parser, ProgramOptions(false), args, UnknownArgument, options.error))
        return;
    options.help = options.help || parser.isSet(QStringLiteral("help"));
    if (parser.isSet(QStringLiteral("home")))
        options.home = parser.value(QStringLiteral("home"));
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1)
        options.error = UnknownArgument + files.at(1);
    else if (files.isEmpty() && !options.help)
        options.error = command + QStringLiteral(" needs a .dat file");
    else
        options.datFile = files.value(0);
}

Options ParseOptions(const QStringList& args)
{
    Options options;
    options.usage = Usage();
    QCommandLineParser parser;
    // Everything after a command's name is that command's to parse.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    if (!ParseArguments(parser, ProgramOptions(true), args.mid(1), UnknownArgument, options.error))
        return options;
    options.help = parser.isSet(QStringLiteral("help"));
    options.version = parser.isSet(QStringLiteral("version"));
    options.home = parser.value(QStringLiteral("home"));
    QStringList rest = parser.positionalArguments();
    if (rest.isEmpty())
        return options;
    const QString command = rest.takeFirst();
    if (command == QLatin1String("help")) {
        options.help = true;
        // "help --help" asks what help does, as "help help".
        if (!rest.isEmpty() &&
            (rest.first() == QLatin1String("--help") || rest.first() == QLatin1String("-h")))
            rest.first() = command;
        if (rest.size() > 1)
            options.error = UnknownArgument + rest.at(1);
        else if (!rest.isEmpty() && CommandUsage(rest.first()).isEmpty())
            options.error = QStringLiteral("unknown command: ") + rest.first();
        else if (!rest.isEmpty())
            options.usage = CommandUsage(rest.first());
        return options;
    }
    if (CommandUsage(command).isEmpty()) {
        options.error = UnknownArgument + command;
        return options;
    }
    options.usage = CommandUsage(command);
    options.command = command;
    if (command == QLatin1String("read")) {
        options.read = true;
        options.readOptions.home = options.home;
        if (ParseReadOptions(rest, options.readOptions, options.error))
            options.help = options.help || options.readOptions.help;
    } else if (command == QLatin1String("batch")) {
        options.batch = true;
        options.batchOptions.home = options.home;
        if (ParseBatchOptions(rest, options.batchOptions, options.error))
            options.help = options.help || options.batchOptions.help;
    } else if (command == QLatin1String("scan")) {
        options.scan = true;
        options.scanOptions.line.home = options.home;
        if (ParseScanOptions(rest, options.scanOptions, options.error))
            options.help = options.help || options.scanOptions.line.help;
    } else if (command == QLatin1String("import")) {
        options.importCommand = true;
        options.importOptions.home = options.home;
        if (ParseImportOptions(rest, options.importOptions, options.error))
            options.help = options.help || options.importOptions.help;
    } else if (command == QLatin1String("history")) {
        options.historyCommand = true;
        options.historyOptions.home = options.home;
        if (ParseHistoryOptions(rest, options.historyOptions, options.error))
            options.help = options.help || options.historyOptions.help;
    } else if (command == QLatin1String("statement")) {
        options.statement = true;
        options.statementOptions.home = options.home;
        if (ParseStatementOptions(rest, options.statementOptions, options.error))
            options.help = options.help || options.statementOptions.help;
    } else {
        options.view = command == QLatin1String("view");
        options.dat2csv = !options.view;
        ParseFileCommand(command, rest, options);
    }
    return options;
}

// The hidden "L" button of the window, without the window: 0 written, 1 not.
int ConvertDat(const QString& path)
{
    const DatContent content = ConvertDatFile(path);
    switch (content.status) {
    case DatStatus::Ok:
        return 0;
    case DatStatus::Damaged:
        Print(stderr, QStringLiteral("Файл поврежден\n"));
        return 1;
    case DatStatus::ReadFailed:
    case DatStatus::WriteFailed:
        break;
    }
    const QString name = content.status == DatStatus::ReadFailed ? path : ConvertedCsvName(path);
    // The code as the window shows it, and the system's words for it.
    Print(stderr, QStringLiteral("orvekdata: ") + name + QStringLiteral(": I/O error ") +
                      QString::number(content.systemError) + QStringLiteral(" (") +
                      SystemErrorText(content.systemError) + QStringLiteral(")\n"));
    return 1;
}

// The regional settings of [General] Locale of the program folder, or the system's: set
// once the application exists, before anything is written.
void UseProgramRegionalSettings(const QString& home)
{
    UseRegionalSettings(ReadGeneralSettings(IniFile(IniPath(ProgramDir(home)))).locale);
}

} // namespace

int main(int argc, char* argv[])
{
    PrepareStandardStreams();
    const Options options = ParseOptions(ProgramArguments(argc, argv));

    if (!options.error.isEmpty()) {
        // The problem and where to read on: the whole usage would bury the one line.
        Print(stderr, QStringLiteral("orvekdata: ") + options.error +
                          QStringLiteral("\nПодробнее: orvekdata help") +
                          (options.command.isEmpty() ? QString() : u' ' + options.command) + u'\n');
        return 2;
    }
    if (options.help) {
        Print(stdout, options.usage);
        return 0;
    }
    if (options.version) {
        Print(stdout, VersionText() + u'\n');
        return 0;
    }
    if (options.dat2csv)
        return ConvertDat(options.datFile);
    if (options.scan) {
        QCoreApplication app(argc, argv);
        UseProgramRegionalSettings(options.scanOptions.line.home);
        InstallInterrupts();
        return RunScanCommand(options.scanOptions, stdout, stderr);
    }
    if (options.batch) {
        QCoreApplication app(argc, argv);
        UseProgramRegionalSettings(options.batchOptions.home);
        InstallCountingInterrupts();
        return RunBatchCommand(options.batchOptions, QCoreApplication::applicationFilePath(),
                               stdout, stderr, [] { return InterruptCount(); });
    }
    if (options.importCommand || options.historyCommand) {
        QCoreApplication app(argc, argv);
        UseProgramRegionalSettings(options.importCommand ? options.importOptions.home
                                                         : options.historyOptions.home);
        return options.importCommand ? RunImportCommand(options.importOptions, stdout, stderr)
                                     : RunHistoryCommand(options.historyOptions, stdout, stderr);
    }
    if (options.statement) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
        // The PDF needs fonts, not a screen: without a display, draw off screen.
        if (qEnvironmentVariableIsEmpty("DISPLAY") &&
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
            qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        // The toolkit's own notes on the session (no runtime folder under cron) are no
        // concern of the user's; what fails is told by the command itself.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtCriticalMsg || type == QtFatalMsg)
                Print(stderr, text + u'\n');
        });
        QGuiApplication app(argc, argv);
        UseProgramRegionalSettings(options.statementOptions.home);
        return RunStatementCommand(options.statementOptions, stdout, stderr);
    }
    if (options.read) {
        QCoreApplication app(argc, argv);
        UseProgramRegionalSettings(options.readOptions.home);
        InstallInterrupts();
        return RunReadCommand(options.readOptions, stdout, stderr);
    }

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Without a display the toolkit would abort; say so plainly and point to the
    // headless read-out instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        Print(stderr, QStringLiteral("orvekdata: no display for the window; "
                                     "\"orvekdata read --help\" tells how to read headless\n"));
        return 2;
    }
#endif
    QApplication app(argc, argv);
    InstallQtTranslations();
    UseProgramRegionalSettings(options.home);
    const QString programDir = ProgramDir(options.home);
    QString unusable;
    if (!PrepareProgramDir(programDir, unusable)) {
        QMessageBox::critical(nullptr, QStringLiteral("OrvekData"), unusable);
        return 1;
    }
    ExchangeLog log(programDir);

    // The windows in their order: the main window, the message dialog, the data window.
    TForm1 form(log, programDir);
    // Installed, the files are not beside the program: the log says where they are.
    if (options.home.isEmpty() && programDir != ProgramDir(QCoreApplication::applicationDirPath()))
        form.SetFolderNote(QStringLiteral("Папка данных программы: ") +
                           QDir::toNativeSeparators(programDir));
    TKeyDlg keyDlg(&form);
    form.SetKeyDlg(&keyDlg);
    TDataForm dataForm;
    form.SetDataForm(&dataForm);
    // Shown and hidden once, so that its window exists before the first message.
    keyDlg.show();
    keyDlg.hide();

    if (options.view) {
        // The data window alone; the program ends when it is closed.
        if (!form.ViewDatFile(options.datFile))
            return 1;
        return app.exec();
    }
    form.show();
    form.activateWindow();
    // Closing the window writes [General] (FormDestroy) before the loop ends.
    return app.exec();
}

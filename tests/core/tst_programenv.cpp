/*
 * Checks the helpers declared in ProgramEnv.h: number parsing that ignores the locale, the version
 * label, choosing and preparing the program's data folder, carrying the settings file into the
 * user's folder, serial port names and paths, the advice for a port the user's group cannot open,
 * the Qt dialog translations, and the filtering of port lists. Each slot calls one free function
 * with fixed or table-driven input and compares the result. Files are made only inside
 * QTemporaryDir folders, so they are removed when a slot ends. cleanup puts the default locale
 * back after each run, so a locale set by one row cannot reach later rows or slots.
 */
#include "ProgramEnv.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#if defined(Q_OS_UNIX)
#include <grp.h>
#include <unistd.h>
#endif

// Registering SerialPortEntry lets QList<SerialPortEntry> be a QTest data column in
// portNames_data.
Q_DECLARE_METATYPE(SerialPortEntry)

class TestProgramEnv : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls cleanup after each test function run, including each data row. textToFloat
    // changes the process-wide default locale, so resetting it to C here keeps the next row
    // independent of the last one.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void textToFloat_data();
    void textToFloat();
    void versionText();
    void programDir();
    void programDirRule_data();
    void programDirRule();
    void userDataDir();
    void prepareProgramDir_data();
    void prepareProgramDir();
    void settingsFollowToTheUserFolder();
    void stableSerialNames();
    void portPermissionAdvice();
    void qtDialogsInRussian();
    void portNames_data();
    void portNames();
    void listComPortsReplacesTheList();
};

void TestProgramEnv::textToFloat_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");

    for (const char* locale : {"ru_RU", "en_US", "de_DE"}) {
        // The lambda captures the locale by value because the loop variable changes on each pass.
        // It returns the QTestData reference so that the row's values can be streamed onto it.
        auto row = [locale](const char* name) -> QTestData& {
            return QTest::addRow("%s %s", locale, name);
        };
        row("point") << locale << "12.5" << true << 12.5;
        row("comma") << locale << "12,5" << true << 12.5;
        row("negative") << locale << "-0,25" << true << -0.25;
        row("integer") << locale << "42" << true << 42.0;
        row("exponent") << locale << "1.5E3" << true << 1500.0;
        row("two marks") << locale << "1,234.5" << false << -7.0;
        row("two commas") << locale << "1,2,3" << false << -7.0;
        row("letters") << locale << "abc" << false << -7.0;
        row("empty") << locale << "" << false << -7.0;
        row("infinity") << locale << "inf" << false << -7.0;
    }
}

void TestProgramEnv::textToFloat()
{
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);

    // Setting the default changes what QLocale() means from here on. The rows check that the
    // result is the same whichever locale is in force.
    QLocale::setDefault(QLocale(locale));
    double got = -7.0; // left alone on failure
    QCOMPARE(TextToFloat(text, got), ok);
    QCOMPARE(got, value);
}

void TestProgramEnv::versionText()
{
    // The expected version comes from a macro the build has to define. The label is the Russian
    // prefix directly followed by it, with nothing added after.
    QCOMPARE(VersionText(), QStringLiteral("Версия: ") + QStringLiteral(ORVEK_EXPECTED_VERSION));
}

void TestProgramEnv::programDir()
{
    // ProgramDir ends its result with exactly one slash. The executable's folder gains one, and a
    // home that already ends in a slash, as in the third check, does not get a second one.
    QCOMPARE(ProgramDir(), QCoreApplication::applicationDirPath() + u'/');
    QCOMPARE(ProgramDir(QStringLiteral("/tmp/orvek-home")), QStringLiteral("/tmp/orvek-home/"));
    QCOMPARE(ProgramDir(QStringLiteral("/tmp/orvek-home/")), QStringLiteral("/tmp/orvek-home/"));
}

// "<tmp>" and "<user>" are replaced in programDirRule with a fresh temporary folder and a fixed
// user path. A writable program folder is kept. A missing one falls back to the user folder, and
// so does /proc or /usr/bin on Linux. A home given by --home wins in every case, even over a
// folder that cannot be written.
void TestProgramEnv::programDirRule_data()
{
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("programFolder"); // "<tmp>" stands for a writable folder
    QTest::addColumn<QString>("expected");      // "<tmp>", "<user>" or a path

    QTest::newRow("writable program folder") << ""
                                             << "<tmp>"
                                             << "<tmp>";
    QTest::newRow("program folder missing") << ""
                                            << "/nonexistent/orvekdata/bin"
                                            << "<user>";
#if defined(Q_OS_LINUX)
    // Not even an administrator can make a file there.
    QTest::newRow("program folder read-only") << ""
                                              << "/proc"
                                              << "<user>";
    // Installed: even an administrator's files do not go beside the program.
    QTest::newRow("installed") << ""
                               << "/usr/bin"
                               << "<user>";
#endif
    QTest::newRow("--home over a writable folder") << "/srv/meters"
                                                   << "<tmp>"
                                                   << "/srv/meters";
    QTest::newRow("--home over a read-only one") << "/srv/meters"
                                                 << "/proc"
                                                 << "/srv/meters";
}

void TestProgramEnv::programDirRule()
{
    QFETCH(QString, home);
    QFETCH(QString, programFolder);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString user = QStringLiteral("/home/engineer/.local/share/OrvekData");
    // text is taken by value, so replace works on a copy. Paths without a placeholder, such as
    // "/srv/meters", come back unchanged.
    const auto place = [&](QString text) {
        return text.replace(QStringLiteral("<tmp>"), tmp.path())
            .replace(QStringLiteral("<user>"), user);
    };
    // ChooseProgramDir returns its folder with a trailing slash, so one is added to the expected
    // path.
    QCOMPARE(ChooseProgramDir(home, place(programFolder), user), place(expected) + u'/');
    // The probe leaves nothing behind.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestProgramEnv::userDataDir()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The roaming profile on Windows, the user's data folder elsewhere.
#ifdef Q_OS_WIN
    const char* const variable = "APPDATA";
#else
    const char* const variable = "XDG_DATA_HOME";
#endif
    // The old value is kept so that the variable can be put back before the slot returns.
    // UserDataDir must read the variable at the time of the call.
    const QByteArray before = qgetenv(variable);
    qputenv(variable, QDir::toNativeSeparators(tmp.path()).toLocal8Bit());
    // The variable is given in native separators, but the result is expected with forward slashes
    // and the data folder name appended.
    QCOMPARE(UserDataDir(), tmp.path() + QStringLiteral("/OrvekData"));
    qputenv(variable, before);
}

// An empty folder means the temporary folder itself. "new/OrvekData" needs two levels to be made.
// "file/OrvekData" runs through a regular file, so it can never become a directory.
void TestProgramEnv::prepareProgramDir_data()
{
    QTest::addColumn<QString>("folder"); // below a temporary folder holding a file "file"
    QTest::addColumn<bool>("usable");
    QTest::newRow("there") << "" << true;
    QTest::newRow("made at first start") << "new/OrvekData" << true;
    QTest::newRow("below a file") << "file/OrvekData" << false;
}

void TestProgramEnv::prepareProgramDir()
{
    QFETCH(QString, folder);
    QFETCH(bool, usable);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The empty regular file "file" is what makes the third row fail.
    QFile file(tmp.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString dir = tmp.path() + u'/' + folder;
    QString message;
    // This two-argument overload returns whether the folder is usable. When it fails it fills
    // message with the Russian text, which names the folder in native separators. On success the
    // folder must exist afterwards, with any missing parents created.
    QCOMPARE(PrepareProgramDir(dir, message), usable);
    QCOMPARE(QFileInfo(dir).isDir(), usable);
    if (!usable)
        QCOMPARE(message, QStringLiteral("Нет доступа на запись в папку данных программы ") +
                              QDir::toNativeSeparators(dir) +
                              QStringLiteral(": проверьте права на папку и место на диске"));
}

namespace {

// Returns true only when the file opened and every byte was written, so a short write counts as a
// failure. The file is closed when the QFile goes out of scope.
bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// A read-only copy of the program with its settings file: the user's folder, used in
// its place, starts from that file, and keeps its own once it has one.
void TestProgramEnv::settingsFollowToTheUserFolder()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString program = tmp.filePath(QStringLiteral("program"));
    const QString user = tmp.filePath(QStringLiteral("share/OrvekData"));
    const QString beside = program + QStringLiteral("/OrvekData.ini");
    // The content has CRLF line ends and a Cyrillic section name. It is compared byte for byte, so
    // the copy must not re-encode it.
    const QByteArray saved = "[General]\r\nComPort=COM3\r\n[Котельная]\r\ncbCOM=COM4\r\n";
    QVERIFY(QDir().mkpath(program));
    QVERIFY(WriteAll(beside, saved));
    QVERIFY(QFile::setPermissions(beside, QFile::ReadOwner | QFile::ReadUser));
    // The folder keeps read and search bits for everyone but has no write bit, so an ordinary user
    // cannot make a file in it.
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser |
                                        QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup |
                                        QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(program, readOnly));
    // The guard is declared after tmp, so it runs first on exit. It gives the folder back its
    // owner write bit so that QTemporaryDir can delete it.
    const auto restore = qScopeGuard(
        [&] { QFile::setPermissions(program, readOnly | QFile::WriteOwner | QFile::WriteUser); });

    // An administrator writes in a read-only folder; the folder the rule picks for a
    // program folder that takes no file is the user's all the same.
    QString dir = user + u'/';
    // When FolderWritable still reports the folder as writable, the choice is not checked. The
    // copying below is tested either way, using the user folder.
    if (!FolderWritable(program))
        QCOMPARE(ChooseProgramDir(QString(), program, user), dir);
    QString message;
    // The four-argument form is given the user folder as dir. It creates that folder and copies
    // the program folder's settings file into it.
    QVERIFY(PrepareProgramDir(dir, program, user, message));
    QCOMPARE(ReadBytes(user + QStringLiteral("/OrvekData.ini")), saved);
    // The copy is the user's to change, whatever the original's permissions.
    QVERIFY(QFileInfo(user + QStringLiteral("/OrvekData.ini")).permissions() & QFile::WriteOwner);
    // The user folder must hold the settings copy and nothing else, hidden files included, so no
    // probe file may be left there.
    QCOMPARE(QDir(user).entryList(QDir::Files | QDir::Hidden), QStringList{"OrvekData.ini"});

    // Later starts keep what the user saved.
    const QByteArray changed = saved + "[Школа]\r\ncbCOM=COM5\r\n";
    QVERIFY(WriteAll(user + QStringLiteral("/OrvekData.ini"), changed));
    // A second preparation finds a copy already there and leaves the user's changed bytes alone.
    QVERIFY(PrepareProgramDir(dir, program, user, message));
    QCOMPARE(ReadBytes(user + QStringLiteral("/OrvekData.ini")), changed);

    // A folder given by --home, or the program's own folder, is left as it is.
    for (const QString& other : {tmp.filePath(QStringLiteral("home")), program}) {
        // Preparing the program folder itself may report failure because the folder is read-only,
        // so that one case is let through. A home folder must not receive a copy either way.
        QVERIFY(PrepareProgramDir(other, program, user, message) || other == program);
        QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("home/OrvekData.ini"))));
    }
    QCOMPARE(ReadBytes(beside), saved);
}

// On Unix the folder given stands for a by-id folder of stable device names. Only links whose
// target exists are listed, and any other name passes through SerialPortPath unchanged.
void TestProgramEnv::stableSerialNames()
{
#ifdef Q_OS_WIN
    QSKIP("Windows names its ports COM1 and on; there is no folder of stable names");
#endif
    QTemporaryDir byId;
    QVERIFY(byId.isValid());
    const QString adapter = QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    // A link to /dev/null has a target that exists, so it is listed. The link made next points at
    // a missing device and must be left out.
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), byId.filePath(adapter)));
    QVERIFY(QFile::link(QStringLiteral("/dev/orvek-unplugged"), byId.filePath("usb-gone-port0")));
    QCOMPARE(StableSerialNames(byId.path()), QStringList{adapter});

    // Shown by its name, opened by its path; other names are opened as they are.
    QCOMPARE(SerialPortPath(adapter, byId.path()), byId.filePath(adapter));
    // A bare kernel name, an absolute path and the dangling link's name are all returned as given,
    // not joined to the folder.
    QCOMPARE(SerialPortPath(QStringLiteral("ttyUSB0"), byId.path()), QStringLiteral("ttyUSB0"));
    QCOMPARE(SerialPortPath(QStringLiteral("/dev/ttyS0"), byId.path()),
             QStringLiteral("/dev/ttyS0"));
    QCOMPARE(SerialPortPath(QStringLiteral("usb-gone-port0"), byId.path()),
             QStringLiteral("usb-gone-port0"));
    // A folder that does not exist gives an empty list, not an error.
    QCOMPARE(StableSerialNames(byId.filePath(QStringLiteral("none"))), QStringList());
}

void TestProgramEnv::portPermissionAdvice()
{
#if defined(Q_OS_UNIX)
    // A device as the system makes it: owned by root, open to one group.
    const group* dialout = ::getgrnam("dialout");
    if (!dialout)
        QSKIP("no group dialout on this system");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString device = tmp.filePath(QStringLiteral("ttyUSB0"));
    QFile file(device);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // uid_t(-1) leaves the owner as it is, and only the group is changed to dialout.
    QCOMPARE(::chown(QFile::encodeName(device).constData(), uid_t(-1), dialout->gr_gid), 0);
    // The Russian advice names the device path and its group, and gives the usermod command.
    QCOMPARE(PortPermissionAdvice(device),
             QStringLiteral("Нет прав на порт ") + device +
                 QStringLiteral(": он доступен группе dialout. Добавьте себя в нее командой "
                                "\"sudo usermod -aG dialout $USER\" и войдите в систему заново"));
    // For a path that does not exist, no advice is given and the result is an empty string.
    QCOMPARE(PortPermissionAdvice(tmp.filePath(QStringLiteral("missing"))), QString());
#else
    QSKIP("the advice is for Unix systems");
#endif
}

void TestProgramEnv::qtDialogsInRussian()
{
    // After installation, Qt's own translation contexts must return Russian text. The accelerator
    // ampersands have to be kept.
    QVERIFY(InstallQtTranslations());
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Да"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("&Открыть"));
}

// Each entry is made from three strings in the order its type declares them. The second row shows
// that the system order is kept, not sorted. In the last row the first three entries are dropped,
// one by its third string, one by its second and one by its name alone.
void TestProgramEnv::portNames_data()
{
    QTest::addColumn<QList<SerialPortEntry>>("ports");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("none") << QList<SerialPortEntry>{} << QStringList{};
    QTest::newRow("system order kept")
        << QList<SerialPortEntry>{{"COM7", "USB Serial Port", "\\\\.\\COM7"},
                                  {"COM10", "", "\\\\.\\COM10"},
                                  {"COM2", "Communications Port", "\\\\.\\COM2"}}
        << QStringList{"COM7", "COM10", "COM2"};
    QTest::newRow("bluetooth modems left out")
        << QList<SerialPortEntry>{{"COM3", "", "\\Device\\BthModem0"},
                                  {"COM4", "Standard Serial over Bluetooth link", ""},
                                  {"rfcomm0", "", "/dev/rfcomm0"},
                                  {"ttyUSB0", "CP2102 USB to UART", "/dev/ttyUSB0"}}
        << QStringList{"ttyUSB0"};
}

void TestProgramEnv::portNames()
{
    QFETCH(QList<SerialPortEntry>, ports);
    QFETCH(QStringList, names);
    QCOMPARE(SerialPortNames(ports), names);
}

// The real ports depend on the machine, so the test only checks that the old content was cleared
// before the list was filled.
void TestProgramEnv::listComPortsReplacesTheList()
{
    QStringList list{QStringLiteral("left over from before")};
    ListComPorts(list);
    QVERIFY(!list.contains(QStringLiteral("left over from before")));
}

QTEST_GUILESS_MAIN(TestProgramEnv)
#include "tst_programenv.moc"

#include "SystemFile.h"
#include "TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Holds a file open as a spreadsheet showing it does: others may read it, nobody may
// delete or rename over it (Windows); on Unix an open file does not keep its name.
class Holder
{
public:
    explicit Holder(const QString& path)
    {
#ifdef Q_OS_WIN
        m_handle =
            CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ,
                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        m_open = m_handle != INVALID_HANDLE_VALUE;
#else
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        m_open = m_fd >= 0;
#endif
    }
    ~Holder()
    {
#ifdef Q_OS_WIN
        if (m_open)
            CloseHandle(m_handle);
#else
        if (m_open)
            ::close(m_fd);
#endif
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool IsOpen() const
    {
        return m_open;
    }

private:
    bool m_open = false;
#ifdef Q_OS_WIN
    HANDLE m_handle = INVALID_HANDLE_VALUE;
#else
    int m_fd = -1;
#endif
};

#ifdef Q_OS_WIN
const int HeldElsewhere = ERROR_SHARING_VIOLATION;
#else
const int HeldElsewhere = 0;
#endif

} // namespace

class TestSystemFile : public QObject
{
    Q_OBJECT

private slots:
    void replaceable();
    void heldByAnotherProgram();
};

// What a read-out asks before it writes a whole file under a temporary name: a name that
// cannot be replaced is refused with the system's code, a free one is taken.
void TestSystemFile::replaceable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("Почасовой.csv"));
    QCOMPARE(SystemFile::CheckReplaceable(file), 0);
    QCOMPARE(SystemFile::WriteAll(file, "old"), 0);
    QCOMPARE(SystemFile::CheckReplaceable(file), 0);
    QVERIFY(SystemFile::CheckReplaceable(dir.path()) != 0);

    const QString temporary = file + QStringLiteral(".tmp");
    QCOMPARE(SystemFile::WriteAllVia(temporary, file, "new"), 0);
    QCOMPARE(ReadBytes(file), QByteArray("new"));
    QVERIFY(!QFile::exists(temporary));
}

// A spreadsheet showing last month's file while the read-out writes it again: on Windows
// the program says so before it writes, and the shown file is left whole; on Unix the
// file is replaced and the holder keeps what it opened.
void TestSystemFile::heldByAnotherProgram()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("0719H0.csv"));
    QCOMPARE(SystemFile::WriteAll(file, "old"), 0);
    const QString temporary = file + QStringLiteral(".tmp");
    {
        Holder holder(file);
        QVERIFY(holder.IsOpen());
        QCOMPARE(SystemFile::CheckReplaceable(file), HeldElsewhere);
        const int replaced = SystemFile::WriteAllVia(temporary, file, "new");
        QVERIFY(!QFile::exists(temporary));
        if (HeldElsewhere != 0) {
            QVERIFY(replaced != 0);
            QCOMPARE(ReadBytes(file), QByteArray("old"));
        } else {
            QCOMPARE(replaced, 0);
            QCOMPARE(ReadBytes(file), QByteArray("new"));
        }
    }
    // Once the other program lets go, the name is the read-out's again.
    QCOMPARE(SystemFile::CheckReplaceable(file), 0);
    QCOMPARE(SystemFile::WriteAllVia(temporary, file, "newer"), 0);
    QCOMPARE(ReadBytes(file), QByteArray("newer"));
}

QTEST_GUILESS_MAIN(TestSystemFile)
#include "tst_systemfile.moc"

/*
 * Runs the project's ModbusMaster against the libmodbus peers: the RTU slave behind a socat
 * pseudo-terminal pair, or the TCP server on the port it reports. initTestCase starts one peer and
 * builds one Channel and one ModbusMaster that every row shares, and init checks before each row
 * that the peer processes still run. The peer keeps its registers across rows, so m_holding and
 * m_input mirror what it holds, and writeReadBack updates the mirror after each accepted write.
 * main runs the class twice, RTU first, then TCP, and adds up the failures.
 */
#include "LineFixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <memory>

namespace {

// What modbus_rtu_slave serves: RegisterCount holding and input registers, holding
// register i = 0x1000 + i and input register i = 0x2000 + i at start.
constexpr int SlaveId = 17;
// Must equal PeerRegisterCount in modbus_peer_map.h, or the end-of-map and past-the-map rows test
// the wrong addresses.
constexpr int RegisterCount = 200;
// libmodbus refuses reads of more registers than this and writes of more than 123.
constexpr int MaxReadRegisters = 125;

// Lays registers out high byte first, as the master's read buffers hold them: 0x1025 becomes 0x10
// 0x25, so count registers give 2 * count bytes.
QByteArray RegisterBytes(const quint16* values, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        bytes.append(static_cast<char>(values[i] >> 8));
        bytes.append(static_cast<char>(values[i] & 0xFF));
    }
    return bytes;
}

} // namespace

// Run twice: against libmodbus's RTU slave over a pseudo-terminal pair, and against its
// Modbus TCP server through the master's MBAP framing.
class TestInterop : public QObject
{
    Q_OBJECT

public:
    explicit TestInterop(bool modbusTcp) : m_modbusTcp(modbusTcp) {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void readRegisters_data();
    void readRegisters();
    void writeReadBack_data();
    void writeReadBack();
    void exceptionReply_data();
    void exceptionReply();

private:
    // Reads through the master and compares with what the slave is known to hold.
    void CheckRead(int function, int first, int count);

    void StartRtuSlave(LineConfig& line);
    void StartTcpServer(LineConfig& line);

    bool m_modbusTcp;
    QTemporaryDir m_dir;
    QProcess m_socat;
    QProcess m_slave;
    RecordingMemo m_memo;
    // Built in initTestCase once the line is known; the master is given the channel and the log,
    // so cleanupTestCase resets it before the channel.
    std::unique_ptr<ExchangeLog> m_log;
    std::unique_ptr<Channel> m_channel;
    std::unique_ptr<ModbusMaster> m_master;
    // Expected register contents, filled in initTestCase with the same formula the peers use.
    std::array<quint16, RegisterCount> m_holding{};
    std::array<quint16, RegisterCount> m_input{};
};

void TestInterop::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (int i = 0; i < RegisterCount; ++i) {
        m_holding[i] = static_cast<quint16>(0x1000 + i);
        m_input[i] = static_cast<quint16>(0x2000 + i);
    }

    LineConfig line;
    if (m_modbusTcp)
        StartTcpServer(line);
    else
        StartRtuSlave(line);
    // A failed QVERIFY in StartTcpServer or StartRtuSlave returns only from that helper, so
    // initTestCase must check here before building a channel on a line that was never set up.
    if (QTest::currentTestFailed())
        return;
    m_log = std::make_unique<ExchangeLog>(m_dir.path() + u'/');
    m_log->SetMemo(&m_memo);
    // showLog makes the master log its "<< " and ">> " dumps to m_memo, which readRegisters and
    // exceptionReply count to prove how often a request was sent.
    line.globalTimeOut = 1000;
    line.localTimeOut = 50;
    line.globalTry = 3;
    line.showLog = 1;
    m_channel = std::make_unique<Channel>(*m_log);
    m_channel->Configure(line);
    QCOMPARE(m_channel->OpenChannel(), Rc::Ok);
    m_master = std::make_unique<ModbusMaster>(*m_channel, *m_log);
    m_master->Configure(line);
}

void TestInterop::StartTcpServer(LineConfig& line)
{
    m_slave.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_slave.start(QStringLiteral(MODBUS_TCP_SERVER_PATH), {QString::number(SlaveId)});
    QVERIFY2(m_slave.waitForStarted(5000), qPrintable(m_slave.errorString()));
    QByteArray said;
    // The peer prints "port N" before "ready", so lines are gathered until "ready" arrives and the
    // port is then searched for in everything gathered.
    while (!said.contains("ready\n")) {
        if (!m_slave.canReadLine())
            QVERIFY2(m_slave.waitForReadyRead(10000), "the server never became ready");
        said += m_slave.readLine();
    }
    const QRegularExpressionMatch port =
        QRegularExpression(QStringLiteral("port (\\d+)")).match(QString::fromLatin1(said));
    QVERIFY2(port.hasMatch(), said.constData());
    // Both flags together select a TCP connection carrying MBAP frames, which is what the
    // libmodbus server expects.
    line.tcp = true;
    line.modbusTcp = true;
    line.tcpHost = QStringLiteral("127.0.0.1");
    line.tcpPort = port.captured(1).toInt();
}

void TestInterop::StartRtuSlave(LineConfig& line)
{
    // The lock file QSerialPort takes is named after the path: keep it unique per run.
    const QString slaveEnd = m_dir.filePath(QStringLiteral("slave"));
    const QString masterEnd = m_dir.filePath(QStringLiteral("master"));
    // Two linked pseudo-terminals: the slave opens slaveEnd and the master masterEnd; "-d -d"
    // makes socat report on stderr, which is shown if the links never appear.
    m_socat.start(QStringLiteral("socat"), {QStringLiteral("-d"), QStringLiteral("-d"),
                                            QStringLiteral("pty,raw,echo=0,link=") + slaveEnd,
                                            QStringLiteral("pty,raw,echo=0,link=") + masterEnd});
    QVERIFY2(m_socat.waitForStarted(5000), qPrintable(m_socat.errorString()));
    // Also stops waiting when socat exits, so a socat that fails at once is reported at once
    // instead of after ten seconds.
    const bool linked = QTest::qWaitFor(
        [&] {
            return (QFileInfo::exists(slaveEnd) && QFileInfo::exists(masterEnd)) ||
                   m_socat.state() == QProcess::NotRunning;
        },
        10000);
    QVERIFY2(linked && m_socat.state() == QProcess::Running,
             m_socat.readAllStandardError().constData());

    m_slave.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_slave.start(QStringLiteral(MODBUS_SLAVE_PATH), {slaveEnd, QString::number(SlaveId)});
    QVERIFY2(m_slave.waitForStarted(5000), qPrintable(m_slave.errorString()));
    while (!m_slave.canReadLine())
        QVERIFY2(m_slave.waitForReadyRead(10000), "the slave never became ready");
    QCOMPARE(m_slave.readLine(), QByteArray("ready\n"));
    line.comPort = masterEnd;
    // Must match the 19200 baud the slave passes to modbus_new_rtu.
    line.baudRate = 19200;
}

void TestInterop::cleanupTestCase()
{
    // The channel is closed while the peers still run; each peer is then killed and waited for so
    // no process outlives the test.
    if (m_channel)
        m_channel->CloseChannel();
    m_master.reset();
    m_channel.reset();
    for (QProcess* p : {&m_slave, &m_socat}) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

void TestInterop::init()
{
    m_memo.Clear();
    // A slave that died mid-run would show as a row's time-out; say what happened.
    QCOMPARE(m_slave.state(), QProcess::Running);
    if (!m_modbusTcp)
        QCOMPARE(m_socat.state(), QProcess::Running);
}

void TestInterop::CheckRead(int function, int first, int count)
{
    // 0xEE marks bytes the master must not touch; 256 bytes leave room for the largest read, 125
    // registers or 250 bytes, plus the sentinel after it.
    std::array<quint8, 256> buffer;
    buffer.fill(0xEE);
    // n goes in as a register count and comes back as a byte count: asking for 10 registers must
    // return n == 20.
    quint16 n = static_cast<quint16>(count);
    const ResultCode r = function == 3 ? m_master->ReadHoldingRegisters(SlaveId, first, n, buffer)
                                       : m_master->ReadInputRegisters(SlaveId, first, n, buffer);
    QCOMPARE(r, Rc::Ok);
    QCOMPARE(int(n), 2 * count);
    const auto& table = function == 3 ? m_holding : m_input;
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer.data()), n),
             RegisterBytes(table.data() + first, count));
    QCOMPARE(buffer[n], quint8(0xEE));
}

void TestInterop::readRegisters_data()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");

    QTest::newRow("holding, one") << 3 << 0 << 1;
    QTest::newRow("holding, ten from 37") << 3 << 37 << 10;
    QTest::newRow("holding, last of the map") << 3 << RegisterCount - 1 << 1;
    // From 75 the largest read, 125 registers, ends exactly at register 199, the last of the map.
    QTest::newRow("holding, the most a read may ask") << 3 << 75 << MaxReadRegisters;
    QTest::newRow("input, one") << 4 << 0 << 1;
    QTest::newRow("input, five from 130") << 4 << 130 << 5;
    QTest::newRow("input, the most a read may ask") << 4 << 0 << MaxReadRegisters;
}

void TestInterop::readRegisters()
{
    QFETCH(int, function);
    QFETCH(int, first);
    QFETCH(int, count);
    CheckRead(function, first, count);
    if (QTest::currentTestFailed())
        return;
    // Exactly one request dump: the peer answered the first attempt.
    QCOMPARE(m_memo.Texts().filter(QRegularExpression(QStringLiteral("^>> "))).size(), 1);
}

void TestInterop::writeReadBack_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<QList<quint16>>("values");

    QTest::newRow("one at 0") << 0 << QList<quint16>{0xBEEF};
    QTest::newRow("edge values") << 20 << QList<quint16>{0x0000, 0xFFFF, 0x8000, 0x00FF, 0x0100};
    QTest::newRow("end of the map") << RegisterCount - 3 << QList<quint16>{0x0A0B, 0x0C0D, 0x0E0F};
    QList<quint16> many;
    // Distinct patterns, e.g. i = 1 gives 0xA5A5 ^ 0x0101 = 0xA4A4; 123 is the most libmodbus
    // accepts in one write.
    for (int i = 0; i < 123; ++i)
        many.append(static_cast<quint16>(0xA5A5 ^ (i * 0x0101)));
    QTest::newRow("123 registers") << 40 << many;
}

void TestInterop::writeReadBack()
{
    QFETCH(int, first);
    QFETCH(QList<quint16>, values);

    const int count = int(values.size());
    const QByteArray data = RegisterBytes(values.constData(), count);
    QCOMPARE(m_master->WriteMultipleRegisters(
                 SlaveId, first, count,
                 {reinterpret_cast<const quint8*>(data.constData()), size_t(data.size())}),
             Rc::Ok);
    // Mirrors the accepted write so every later CheckRead, in this row or later ones, expects the
    // new values.
    std::copy(values.cbegin(), values.cend(), m_holding.begin() + first);

    // Read back with a neighbour on each side, which must have kept its value.
    const int from = std::max(first - 1, 0);
    const int to = std::min(first + count + 1, RegisterCount);
    for (int at = from; at < to; at += MaxReadRegisters) {
        CheckRead(3, at, std::min(MaxReadRegisters, to - at));
        if (QTest::currentTestFailed())
            return;
    }
}

void TestInterop::exceptionReply_data()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<ResultCode>("result");

    // 195 plus 10 passes register 199, so libmodbus answers exception 2, which the master must
    // report as such.
    QTest::newRow("holding past the map")
        << 3 << RegisterCount - 5 << 10 << ResultCode::Exception(2);
    QTest::newRow("input past the map") << 4 << RegisterCount << 1 << ResultCode::Exception(2);
    QTest::newRow("write past the map") << 16 << RegisterCount - 1 << 2 << ResultCode::Exception(2);
    // The slave would answer exception 3; the master does not even ask.
    QTest::newRow("read of too many registers")
        << 3 << 0 << MaxReadRegisters + 1 << Rc::InvalidParameter;
}

void TestInterop::exceptionReply()
{
    QFETCH(int, function);
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(ResultCode, result);

    // The same buffer is the data of the write row; since every row fails, all 256 bytes must
    // still hold 0xEE at the end.
    std::array<quint8, 256> buffer;
    buffer.fill(0xEE);
    quint16 n = static_cast<quint16>(count);
    ResultCode r = Rc::Ok;
    if (function == 3)
        r = m_master->ReadHoldingRegisters(SlaveId, first, n, buffer);
    else if (function == 4)
        r = m_master->ReadInputRegisters(SlaveId, first, n, buffer);
    else
        r = m_master->WriteMultipleRegisters(SlaveId, first, n, buffer);
    QCOMPARE(r, result);
    // An exception is a definite answer: it is not asked again.
    const int sends = result == Rc::InvalidParameter ? 0 : 1;
    QCOMPARE(m_memo.Texts().filter(QRegularExpression(QStringLiteral("^>> "))).size(), sends);
    // On failure the count is left as the caller passed it.
    QCOMPARE(int(n), count);
    QVERIFY(std::all_of(buffer.cbegin(), buffer.cend(), [](quint8 b) { return b == 0xEE; }));
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    // One instance per transport, each with its own peer process, started and stopped by its own
    // initTestCase and cleanupTestCase.
    for (const bool modbusTcp : {false, true}) {
        TestInterop test(modbusTcp);
        failed += QTest::qExec(&test, argc, argv);
    }
    return failed;
}
#include "tst_interop.moc"

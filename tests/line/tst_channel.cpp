/*
 * Tests for Channel, which opens either a serial pseudo-terminal or a TCP connection from a
 * LineConfig and reports each open and close to the exchange log. Every test builds a LineFixture
 * for one transport. It changes line.config and calls Apply to hand the settings to the channel,
 * then checks the ResultCode, the ChannelKind and the lines left in the memo. The TCP cases cover
 * name lookup, refused ports, gateway drops between and during requests, a connect that is bounded
 * and can be cancelled, and purging input the system already holds. Master requests run through
 * OffThread.
 */
#include "LineFixture.h"
#include "TestFiles.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The peer's scripted answer to the address-5, one-register reads below; WithCrc appends the two
// check bytes.
QByteArray Reply()
{
    return WithCrc(Hex("050302ABCD"));
}

} // namespace

// Each private slot is one QTest case; a slot ending in _data supplies the rows for the slot of
// the same name.
class TestChannel : public QObject
{
    Q_OBJECT

private slots:
    void serialOpenAndClose();
    void serialPortHeldElsewhere();
    void serialSpeedRefused();
    void tcpOpenAndClose();
    void tcpAddresses_data();
    void tcpAddresses();
    void droppedGatewayReconnects();
    void dropDuringRequestReconnects();
    void connectBoundedAndAbortable_data();
    void connectBoundedAndAbortable();
    void closeAfterDropThenSerial();
    void purgeDropsStaleInput();
};

// Opening and closing a serial line twice each must log exactly one open line and one close line.
void TestChannel::serialOpenAndClose()
{
    LineFixture line(QStringLiteral("pty"));
    Channel& channel = line.channel;
    const QString name = channel.ComPortName();

    QCOMPARE(channel.Kind(), ChannelKind::Closed);
    channel.CloseChannel(); // closing a closed port logs nothing
    QCOMPARE(line.memo.Lines(), QStringList());

    QCOMPARE(channel.OpenChannel(), Rc::Ok);
    QVERIFY(channel.Kind() == ChannelKind::Serial);
    line.config.baudRate = 9600; // not applied while open, and not logged
    line.config.comPort = QStringLiteral("/dev/ttyNOSUCH1");
    line.Apply();
    // A second OpenChannel on an open channel returns Ok and adds no log line, as the memo check
    // at the end shows.
    QCOMPARE(channel.OpenChannel(), Rc::Ok);
    channel.CloseChannel();
    // The second close finds the port closed and, like the first call above, logs nothing.
    channel.CloseChannel();
    QCOMPARE(channel.Kind(), ChannelKind::Closed);

    QCOMPARE(line.memo.Texts(),
             (QStringList{QStringLiteral("открытие порта ") + name + QStringLiteral(" --> успешно"),
                          QStringLiteral("закрытие порта")}));
    // Texts and Lines differ: the raw first line starts with dashes, while Texts begins at the
    // open line.
    QVERIFY(line.memo.Lines().first().startsWith(QStringLiteral("---")));
}

// A second Channel opens the same pseudo-terminal first, so the fixture's channel must fail, stay
// Closed and log the open error.
void TestChannel::serialPortHeldElsewhere()
{
    LineFixture line(QStringLiteral("pty"));
    // The holder logs under its own directory so its open line does not reach line.memo.
    ExchangeLog otherLog(line.home.path() + QStringLiteral("/other/"));
    Channel holder(otherLog);
    holder.Configure(line.config);
    QCOMPARE(holder.OpenChannel(), Rc::Ok);

    QCOMPARE(line.channel.OpenChannel(), Rc::PortNotOpen);
    QCOMPARE(line.channel.Kind(), ChannelKind::Closed);
    QCOMPARE(line.memo.Texts(),
             QStringList{QStringLiteral("открытие порта ") + line.channel.ComPortName() +
                         QStringLiteral(" --> ошибка открытия")});
    QCOMPARE(ResultCodeText(Rc::PortNotOpen), QStringLiteral("Порт не открыт"));
}

// A baud rate of -1 lets the port open but fails its setup; the channel reports PortNotOpen, stays
// Closed and logs the setup error.
void TestChannel::serialSpeedRefused()
{
    LineFixture line(QStringLiteral("pty"));
    line.config.baudRate = -1;
    line.Apply();
    QCOMPARE(line.channel.OpenChannel(), Rc::PortNotOpen);
    QCOMPARE(line.channel.Kind(), ChannelKind::Closed);
    QCOMPARE(line.memo.Texts(),
             QStringList{QStringLiteral("открытие порта ") + line.channel.ComPortName() +
                         QStringLiteral(" --> ошибка настройки")});
    // The port was let go: a good speed opens it.
    line.config.baudRate = 19200;
    line.Apply();
    QCOMPARE(line.channel.OpenChannel(), Rc::Ok);
}

// Opening an open TCP channel again must not reconnect: the server still counts one connection.
// The count is polled with QTRY because the server sees the connection on its own event
// processing.
void TestChannel::tcpOpenAndClose()
{
    LineFixture line(QStringLiteral("tcp"));
    Channel& channel = line.channel;
    QCOMPARE(channel.OpenChannel(), Rc::Ok);
    QCOMPARE(channel.Kind(), ChannelKind::Tcp);
    QVERIFY(channel.TcpConnected());
    QCOMPARE(channel.OpenChannel(), Rc::Ok);
    QTRY_COMPARE(line.tcp->ConnectionCount(), 1);
    channel.CloseChannel();
    QCOMPARE(channel.Kind(), ChannelKind::Closed);
    QVERIFY(!channel.TcpConnected());
    QCOMPARE(line.memo.Lines(), QStringList()); // the TCP channel logs nothing
}

// Each row gives a host, whether the port is one known to refuse, and the code OpenChannel must
// return. The name with a space, the out-of-range octet and the IPv6 literal all fail before any
// connect, with SocketStartFailed.
void TestChannel::tcpAddresses_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("refusedPort");
    QTest::addColumn<ResultCode>("result");
    QTest::newRow("refused") << "127.0.0.1" << true << Rc::IpConnectionError;
    // Names as the system resolves them (here from its hosts file, not the network).
    QTest::newRow("a name") << "localhost" << false << Rc::Ok;
    QTest::newRow("a name, refused") << "localhost" << true << Rc::IpConnectionError;
    QTest::newRow("no name") << "gate way" << false << Rc::SocketStartFailed;
    // A mistyped address is not taken for a name to look up.
    QTest::newRow("not an address") << "127.0.0.256" << false << Rc::SocketStartFailed;
    QTest::newRow("IPv6") << "::1" << false << Rc::SocketStartFailed;
}

void TestChannel::tcpAddresses()
{
    QFETCH(QString, host);
    QFETCH(bool, refusedPort);
    QFETCH(ResultCode, result);

    LineFixture line(QStringLiteral("tcp"));
    line.config.tcpHost = host;
    // A listener is opened on a free port and closed again, leaving a port number that nothing
    // answers on.
    if (refusedPort) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        line.config.tcpPort = closed.serverPort();
        closed.close();
    }
    line.Apply();
    QCOMPARE(line.channel.OpenChannel(), result);
    const bool connected = result == Rc::Ok;
    QCOMPARE(line.channel.Kind(), connected ? ChannelKind::Tcp : ChannelKind::Closed);
    // Only a successful open leaves a connection at the server; the failed rows must leave none.
    QTRY_COMPARE(line.tcp->ConnectionCount(), connected ? 1 : 0);
}

// After the server drops the connection the channel still reports Tcp; the next read finds the
// connection gone, reconnects and succeeds. The server then counts two connections and the peer
// two requests, one per read.
void TestChannel::droppedGatewayReconnects()
{
    LineFixture line(QStringLiteral("tcp"));
    line.Peer().SetScript([](const QByteArray&) { return Reply(); });
    std::array<quint8, 8> buffer{};
    quint16 count = 1;
    const auto read = [&] {
        // count is in and out: it goes in as a register count and may come back changed, so it is
        // set to 1 before each read.
        count = 1;
        return OffThread([&] { return line.master.ReadHoldingRegisters(5, 0, count, buffer); });
    };
    QCOMPARE(read(), Rc::Ok);

    line.tcp->Drop();
    QCOMPARE(line.channel.Kind(), ChannelKind::Tcp); // until the reconnect

    QCOMPARE(read(), Rc::Ok);
    QCOMPARE(line.tcp->ConnectionCount(), 2);
    QCOMPARE(line.Peer().RequestCount(), 2);
}

void TestChannel::dropDuringRequestReconnects()
{
    // The gateway drops the connection on the first request: the request's next attempt
    // goes out on a new connection, not the next request's.
    LineFixture line(QStringLiteral("tcp"));
    int requests = 0;
    line.Peer().SetScript([&](const QByteArray&) {
        // Only the first request is dropped. The drop is queued with singleShot(0) so it runs
        // after this script returns its empty reply.
        if (++requests == 1) {
            QTimer::singleShot(0, line.tcp, [&line] { line.tcp->Drop(); });
            return QByteArray();
        }
        return Reply();
    });
    std::array<quint8, 8> buffer{};
    quint16 count = 1;
    QCOMPARE(OffThread([&] { return line.master.ReadHoldingRegisters(5, 0, count, buffer); }),
             Rc::Ok);
    // The retry reached the peer as a second request, over a second connection.
    QCOMPARE(line.Peer().RequestCount(), 2);
    QCOMPARE(line.tcp->ConnectionCount(), 2);
}

// One row lets the connect run to its time limit, the other cancels it part way.
void TestChannel::connectBoundedAndAbortable_data()
{
    QTest::addColumn<bool>("abort");
    QTest::newRow("time-out") << false;
    QTest::newRow("abort") << true;
}

void TestChannel::connectBoundedAndAbortable()
{
    QFETCH(bool, abort);

    // A listener whose queue is full never completes a further connection: the system
    // drops the handshake, as a gateway that lost its network does.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    // The address is zeroed, so bind takes port 0 and the system picks a free port; getsockname
    // then reads back the chosen port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    // A backlog of 0 gives the smallest queue the system allows.
    QCOMPARE(::listen(listener, 0), 0);
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    // Four client connects fill the queue, so the channel's own connect is left without an answer.
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, ntohs(address.sin_port));
    }
    // Running the event loop once lets the four connects start before the channel tries its own.
    QTest::qWait(0);

    LineFixture line(QStringLiteral("tcp"));
    line.config.tcpPort = ntohs(address.sin_port);
    // Without the abort the connect ends at the line's limit, as long as all attempts
    // of a request would take; with it at once.
    line.config.globalTimeOut = abort ? 60000 : 300;
    line.config.globalTry = 2;
    line.Apply();
    CancelToken cancel;
    // The channel checks this token while it connects; the abort row cancels it 200 ms in, long
    // before the 60 s limit.
    line.channel.SetCancelToken(&cancel);
    if (abort)
        QTimer::singleShot(200, [&cancel] { cancel.Cancel(); });
    QElapsedTimer clock;
    clock.start();
    const ResultCode r = OffThread([&] { return line.channel.OpenChannel(); });
    QCOMPARE(r, abort ? Rc::Aborted : Rc::IpConnectionError);
    // The 30 s margin keeps slow machines from failing; the check is only that the connect ends,
    // not how long it took to the millisecond.
    QVERIFY(clock.elapsed() < line.config.ConnectTimeoutMs() + 30000);
    QCOMPARE(line.channel.Kind(), ChannelKind::Closed);
    ::close(listener);
}

// CloseChannel after a server drop still leaves the channel Closed. The same channel, switched to
// serial with a new pseudo-terminal, then opens. Only the serial open line is logged, since the
// TCP side logs nothing.
void TestChannel::closeAfterDropThenSerial()
{
    LineFixture line(QStringLiteral("tcp"));
    QCOMPARE(line.channel.OpenChannel(), Rc::Ok);
    QTRY_COMPARE(line.tcp->ConnectionCount(), 1);
    line.tcp->Drop();
    line.channel.CloseChannel();
    QCOMPARE(line.channel.Kind(), ChannelKind::Closed);

    PtyPeer serial;
    line.config.tcp = false;
    line.config.comPort = serial.SlavePath();
    line.Apply();
    QCOMPARE(line.channel.OpenChannel(), Rc::Ok);
    QVERIFY(line.channel.Kind() != ChannelKind::Tcp);
    QCOMPARE(line.memo.Texts(), QStringList{QStringLiteral("открытие порта ") + serial.SlavePath() +
                                            QStringLiteral(" --> успешно")});
}

// For both transports, bytes the peer sent and the channel has seen arrive must be gone after
// PurgeInput, so ReadByte finds nothing.
void TestChannel::purgeDropsStaleInput()
{
    for (const char* transport : {"pty", "tcp"}) {
        LineFixture line(QString::fromLatin1(transport));
        QCOMPARE(line.channel.OpenChannel(), Rc::Ok);
        // Over TCP, sending waits until the server has the connection so the bytes have somewhere
        // to go; for the pseudo-terminal the condition holds at once.
        QTRY_VERIFY(!line.IsTcp() || line.tcp->ConnectionCount() == 1);
        line.Peer().Send(Hex("0102030405"));
        // What the system holds is dropped too, not only what was taken in already.
        QCOMPARE(line.channel.WaitForInput(MonotonicMs() + 5000), LineWait::Input);
        line.channel.PurgeInput();
        quint8 byte = 0;
        QCOMPARE(line.channel.ReadByte(byte), LineRead::Nothing);
    }
}

QTEST_GUILESS_MAIN(TestChannel)
#include "tst_channel.moc"

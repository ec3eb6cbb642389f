/*
 * Checks ModbusMaster against a scripted peer that LineFixture provides over a pseudo-terminal
 * ("pty") or a TCP socket ("tcp"). Each row builds a fresh LineFixture, installs a script that
 * turns each request the peer receives into the bytes it sends back, and runs the master call
 * through OffThread. The row then checks the result code, how many requests the peer saw and what
 * they held, and what the caller's count and buffer hold afterwards. Calls that must fail before
 * anything is sent are made directly, without OffThread.
 */
#include "Crc16.h"
#include "LineFixture.h"
#include "TestFiles.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

namespace {

// Selects what the readRegisters and readsSentOnce scripts answer; Silence has no case of its own
// and reaches the default branch, which sends nothing.
enum Scenario {
    GoodReply,
    Silence,
    Fragment,
    BadCrc,
    OtherAddress,
    OtherFunction,
    ExceptionReply,
    OtherAddressException,
    ForeignThenGood,
    NoiseBeforeReply,
    NoiseThenLateReply,
    ShortReply,
    ForeignFunction,
};

// Two registers, 0xAABB and 0xCCDD, as the reply's data.
const QByteArray kData = QByteArray::fromHex("AABBCCDD");

// Builds address, function, byte count, data, then the CRC from WithCrc; ReadReply(5, 3, kData) is
// 05 03 04 AA BB CC DD plus two CRC bytes, the nine-byte reply hexDumps expects.
QByteArray ReadReply(quint8 address, quint8 function, const QByteArray& data)
{
    QByteArray frame;
    frame.append(static_cast<char>(address));
    frame.append(static_cast<char>(function));
    frame.append(static_cast<char>(data.size()));
    return WithCrc(frame + data);
}

// A read of two registers from address 5 at 0x0102, on the engine's own thread.
ResultCode ReadTwo(LineFixture& line, quint16& count, std::span<quint8> buffer,
                   ModbusMaster::Attempts attempts = ModbusMaster::Attempts::Repeat)
{
    // attempts defaults to Repeat, so the fixture's retry count applies unless a row asks for
    // Once.
    return OffThread(
        [&] { return line.master.ReadHoldingRegisters(5, 0x0102, count, buffer, attempts); });
}

} // namespace

class TestModbusMaster : public QObject
{
    Q_OBJECT

private slots:
    void crc();
    void readRegisters_data();
    void readRegisters();
    void modbusTcpFrames_data();
    void modbusTcpFrames();
    void requestFrames();
    void writeRegisters_data();
    void writeRegisters();
    void echoSkip_data();
    void echoSkip();
    void hexDumps();
    void serialReadFailure();
    void serialWriteFailure();
    void channelNotOpened_data();
    void channelNotOpened();
    void fewerThanOneTry();
    void readsSentOnce_data();
    void readsSentOnce();
    void oversizedReplies();
    void abortEndsTheWait_data();
    void abortEndsTheWait();
};

void TestModbusMaster::crc()
{
    const QByteArray check("123456789");
    const auto* bytes = reinterpret_cast<const quint8*>(check.constData());
    // Crc16 takes an optional initial value; the default must give the Modbus variant and 0 the
    // ARC one, shown by the two standard check values for "123456789".
    QCOMPARE(Crc16(bytes, 9), quint16(0x4B37));    // CRC-16/MODBUS
    QCOMPARE(Crc16(bytes, 9, 0), quint16(0xBB3D)); // CRC-16/ARC
    QCOMPARE(WithCrc(Hex("010300000001")), Hex("01030000000184 0A"));
}

void TestModbusMaster::readRegisters_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("scenario");
    QTest::addColumn<int>("detail");
    QTest::addColumn<ResultCode>("result");
    QTest::addColumn<int>("attempts");

    // Every scenario runs on both transports, with the names prefixed "pty: " or "tcp: ".
    for (const char* t : {"pty", "tcp"}) {
        auto row = [t](const char* name) -> QTestData& {
            return QTest::addRow("%s: %s", t, name) << QString::fromLatin1(t);
        };
        row("good reply") << int(GoodReply) << 0 << Rc::Ok << 1;
        row("silence") << int(Silence) << 0 << Rc::NoReply << 3;
        row("fragment") << int(Fragment) << 0 << Rc::NoReply << 3;
        row("bad crc") << int(BadCrc) << 0 << Rc::CrcError << 3;
        // A whole reply that answers another request is dropped and the wait goes on;
        // with nothing else to come the request fails and is asked again.
        row("other address") << int(OtherAddress) << 0 << Rc::UnknownReply << 3;
        row("other function") << int(OtherFunction) << 0 << Rc::UnknownReply << 3;
        row("exception from another address")
            << int(OtherAddressException) << 2 << Rc::UnknownReply << 3;
        row("a late answer, then the reply") << int(ForeignThenGood) << 0 << Rc::Ok << 1;
        // Exception codes 1, 2 and 9 are a definite answer and end the request after one send,
        // while 0 and 11 are asked again until the tries run out.
        row("exception 1") << int(ExceptionReply) << 1 << ResultCode::Exception(1) << 1;
        row("exception 2") << int(ExceptionReply) << 2 << ResultCode::Exception(2) << 1;
        row("exception 9") << int(ExceptionReply) << 9 << ResultCode::Exception(9) << 1;
        row("exception 0 retried") << int(ExceptionReply) << 0 << ResultCode::Exception(0) << 3;
        row("exception 11 retried") << int(ExceptionReply) << 11 << ResultCode::Exception(11) << 3;
        row("0xFF noise before reply") << int(NoiseBeforeReply) << 0 << Rc::Ok << 1;
        row("reply too late after noise") << int(NoiseThenLateReply) << 0 << Rc::NoReply << 3;
        row("fewer registers than asked") << int(ShortReply) << 0 << Rc::Ok << 1;
        row("foreign function collected to silence")
            << int(ForeignFunction) << 0 << Rc::UnknownReply << 3;
    }
}

void TestModbusMaster::readRegisters()
{
    QFETCH(QString, transport);
    QFETCH(int, scenario);
    QFETCH(int, detail);
    QFETCH(ResultCode, result);
    QFETCH(int, attempts);

    LineFixture line(transport);
    LinePeer& peer = line.Peer();
    // The script reads scenario and detail by reference and runs once for every request; an empty
    // return sends nothing.
    peer.SetScript([&](const QByteArray&) -> QByteArray {
        const QByteArray good = ReadReply(5, 3, kData);
        switch (scenario) {
        case GoodReply:
            return good;
        case Fragment:
            // Four of the nine bytes: the frame never completes, so the attempt ends as no reply.
            return good.left(4);
        case BadCrc:
            // Flips the lowest bit of the last CRC byte, leaving the frame's length and fields as
            // they were.
            return good.left(good.size() - 1) + char(good.back() ^ 0x01);
        case OtherAddress:
            return ReadReply(6, 3, kData);
        case OtherFunction:
            return ReadReply(5, 4, kData);
        case ExceptionReply:
            // Function 0x83 is function 3 with the high bit set, followed by the exception code
            // taken from detail.
            return WithCrc(QByteArray("\x05\x83", 2) + char(detail));
        case OtherAddressException:
            return WithCrc(QByteArray("\x06\x83", 2) + char(detail));
        case ForeignThenGood:
            // A neighbour's answer, or one to an earlier request, comes first.
            peer.SendLater(good, 20);
            return ReadReply(6, 3, kData);
        case NoiseBeforeReply:
            // Three 0xFF bytes before a good reply: the master must skip them and still return Ok
            // on the first send.
            return Hex("FFFFFF") + good;
        case NoiseThenLateReply:
            // Late for this attempt, and purged before the next one.
            peer.SendLater(good, 3 * line.config.localTimeOut);
            return Hex("FF");
        case ShortReply:
            // One register instead of the two asked: the row expects Ok with count 2 bytes.
            return ReadReply(5, 3, kData.left(2));
        case ForeignFunction:
            // A complete, correctly checked frame from address 5 with function 0x2B instead of 3.
            return WithCrc(Hex("052B0E0102030405"));
        default:
            return {};
        }
    });

    std::array<quint8, 16> buffer{};
    buffer.fill(0xEE);
    quint16 count = 2;
    const ResultCode r = ReadTwo(line, count, buffer);
    QCOMPARE(r, result);
    QCOMPARE(peer.RequestCount(), attempts);
    // Every attempt repeats the same frame: address 5, function 3, start 0x0102, two registers,
    // CRC.
    for (const QByteArray& request : peer.Requests())
        QCOMPARE(request, WithCrc(Hex("050301020002")));
    // The search for meters takes an address that heard only others for a silent one.
    QCOMPARE(line.master.OtherAddressOnly,
             scenario == OtherAddress || scenario == OtherAddressException);

    // On success count holds the bytes received, 4 here or 2 for ShortReply, and the byte after
    // them must still be the 0xEE sentinel.
    if (result == Rc::Ok) {
        const QByteArray expected = scenario == ShortReply ? kData.left(2) : kData;
        QCOMPARE(int(count), int(expected.size()));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer.data()), count), expected);
        QCOMPARE(buffer[count], quint8(0xEE));
    } else {
        QCOMPARE(int(count), 2); // left alone on failure
        QCOMPARE(buffer[0], quint8(0xEE));
    }
}

void TestModbusMaster::modbusTcpFrames_data()
{
    // What the gateway sends back for a request with transaction t: a list of frames,
    // "ok" the right one, "stale" one with t - 1 first, and so on.
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<ResultCode>("result");
    QTest::addColumn<int>("sends");

    QTest::newRow("answered") << QStringList{"ok"} << Rc::Ok << 1;
    QTest::newRow("a late answer to the last send first")
        << QStringList{"stale", "ok"} << Rc::Ok << 1;
    QTest::newRow("another unit") << QStringList{"unit"} << Rc::UnknownReply << 3;
    QTest::newRow("not protocol 0") << QStringList{"protocol"} << Rc::UnknownReply << 3;
    QTest::newRow("exception") << QStringList{"exception"} << ResultCode::Exception(2) << 1;
    QTest::newRow("silent") << QStringList{} << Rc::NoReply << 3;
}

// A gateway that takes Modbus TCP: the request in an MBAP frame with a transaction of
// its own per send, the reply matched by it.
void TestModbusMaster::modbusTcpFrames()
{
    QFETCH(QStringList, replies);
    QFETCH(ResultCode, result);
    QFETCH(int, sends);

    // modbusTcp puts each request in an MBAP frame; the short global time-out keeps the silent row
    // quick, and globalTry 3 gives the three sends the failing rows expect.
    LineFixture line(QStringLiteral("tcp"));
    line.config.modbusTcp = true;
    line.config.globalTimeOut = 300;
    line.config.globalTry = 3;
    line.config.showLog = 1;
    line.Apply();
    line.Peer().SetFraming(LinePeer::Framing::Mbap);
    line.Peer().SetScript([&replies](const QByteArray& request) {
        // The MBAP transaction is the request's first two bytes, high byte first.
        const int transaction = (quint8(request[0]) << 8) | quint8(request[1]);
        // Header: transaction in bytes 0 and 1, protocol in byte 3, length in byte 5 counting the
        // unit byte and the PDU, so a four-byte PDU gives length 5.
        const auto frame = [&](int t, const QByteArray& pdu, int unit = 5, int protocol = 0) {
            QByteArray mbap(6, '\0');
            mbap[0] = char(t >> 8);
            mbap[1] = char(t & 0xFF);
            mbap[3] = char(protocol);
            mbap[5] = char(pdu.size() + 1);
            return mbap + char(unit) + pdu;
        };
        // Function 3, byte count 2, and the one register 0xABCD the row reads.
        const QByteArray data = Hex("0302ABCD");
        QByteArray answer;
        for (const QString& reply : replies) {
            if (reply == QLatin1String("ok"))
                answer += frame(transaction, data);
            else if (reply == QLatin1String("stale"))
                answer += frame(transaction - 1, Hex("0302EEEE"));
            else if (reply == QLatin1String("unit"))
                answer += frame(transaction, data, 6);
            else if (reply == QLatin1String("protocol"))
                answer += frame(transaction, data, 5, 1);
            else if (reply == QLatin1String("exception"))
                answer += frame(transaction, Hex("8302"));
        }
        return answer;
    });
    std::array<quint8, 8> buffer{};
    quint16 count = 1;
    QCOMPARE(OffThread([&] { return line.master.ReadHoldingRegisters(5, 0x0102, count, buffer); }),
             result);
    QCOMPARE(line.Peer().RequestCount(), sends);
    // Transaction, protocol 0, length, unit, then the request without a CRC; a new
    // transaction for every send.
    for (int i = 0; i < sends; ++i)
        QCOMPARE(line.Peer().Requests().at(i),
                 QByteArray(1, '\0') + char(i + 1) + Hex("00000006050301020001"));
    if (result == Rc::Ok) {
        QCOMPARE(count, quint16(2));
        QCOMPARE(buffer[0], quint8(0xAB));
        QCOMPARE(buffer[1], quint8(0xCD));
    }
    // The dumps show the frames as the wire carries them.
    QVERIFY(line.memo.Texts().contains(QStringLiteral(">>  00 01 00 00 00 06 05 03 01 02 00 01")));
}

void TestModbusMaster::requestFrames()
{
    LineFixture line(QStringLiteral("pty"));
    line.Peer().SetScript([](const QByteArray& request) {
        return ReadReply(quint8(request.at(0)), quint8(request.at(1)), kData);
    });
    std::array<quint8, 256> buffer{};

    // Above 255 only the low 8 bits go out, and the reply can never match.
    quint16 count = 2;
    QCOMPARE(
        OffThread([&] { return line.master.ReadInputRegisters(0x0101, 0xABCD, count, buffer); }),
        Rc::UnknownReply);
    QCOMPARE(line.Peer().Requests().last(), WithCrc(Hex("0104ABCD0002")));
    QCOMPARE(line.Peer().RequestCount(), 1);

    // A count a reply cannot carry is refused before anything is sent; 125 goes out whole.
    for (const quint16 asked : {quint16(126), quint16(0x0102)}) {
        count = asked;
        QCOMPARE(line.master.ReadHoldingRegisters(7, 0, count, buffer), Rc::InvalidParameter);
        QCOMPARE(line.master.ReadInputRegisters(7, 0, count, buffer), Rc::InvalidParameter);
        QCOMPARE(count, asked);
    }
    QCOMPARE(line.Peer().RequestCount(), 1);
    count = 125;
    // The request carries 0x7D, i.e. 125, while the script answers with kData only, so count comes
    // back as 4 bytes.
    QCOMPARE(OffThread([&] { return line.master.ReadHoldingRegisters(7, 0, count, buffer); }),
             Rc::Ok);
    QCOMPARE(line.Peer().Requests().last(), WithCrc(Hex("07030000007D")));
    QCOMPARE(int(count), 4);
}

void TestModbusMaster::writeRegisters_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<ResultCode>("result");

    // Echo of address 0x11, function 0x10, start 0x002A, count 2, which is what a write of two
    // registers must get back.
    const QByteArray echo = WithCrc(Hex("1110002A0002"));
    for (const char* t : {"pty", "tcp"}) {
        QTest::addRow("%s: echo", t) << QString::fromLatin1(t) << echo << Rc::Ok;
        // An echo of another write answers another request: asked again, as for a lost
        // reply.
        QTest::addRow("%s: other count", t)
            << QString::fromLatin1(t) << WithCrc(Hex("1110002A0003")) << Rc::UnknownReply;
        QTest::addRow("%s: other register", t)
            << QString::fromLatin1(t) << WithCrc(Hex("1110002B0002")) << Rc::UnknownReply;
    }
}

void TestModbusMaster::writeRegisters()
{
    QFETCH(QString, transport);
    QFETCH(QByteArray, answer);
    QFETCH(ResultCode, result);

    LineFixture line(transport);
    line.Peer().SetScript([&](const QByteArray&) { return answer; });
    const std::array<quint8, 4> data{0x12, 0x34, 0xAB, 0xCD};
    QCOMPARE(OffThread([&] { return line.master.WriteMultipleRegisters(0x11, 0x002A, 2, data); }),
             result);
    // A mismatched echo counts as a failed exchange, so the request is sent as often as globalTry
    // allows.
    QCOMPARE(line.Peer().RequestCount(), result == Rc::Ok ? 1 : line.config.globalTry);
    for (const QByteArray& request : line.Peer().Requests())
        QCOMPARE(request, WithCrc(Hex("1110002A0002041234ABCD")));
}

void TestModbusMaster::echoSkip_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<bool>("lineEchoes");
    for (const char* t : {"pty", "tcp"}) {
        QTest::addRow("%s: echoing line", t) << QString::fromLatin1(t) << true;
        QTest::addRow("%s: line without echo", t) << QString::fromLatin1(t) << false;
    }
}

void TestModbusMaster::echoSkip()
{
    QFETCH(QString, transport);
    QFETCH(bool, lineEchoes);

    LineFixture line(transport);
    // With echo on, the master first reads back its own eight-byte request before the reply;
    // SetEcho decides whether the peer's line really echoes.
    line.config.echo = true;
    line.Apply();
    line.Peer().SetEcho(lineEchoes);
    line.Peer().SetScript([](const QByteArray&) { return ReadReply(5, 3, kData); });
    std::array<quint8, 16> buffer{};
    quint16 count = 2;
    const ResultCode r = ReadTwo(line, count, buffer);
    if (lineEchoes) {
        QCOMPARE(r, Rc::Ok);
        QCOMPARE(line.Peer().RequestCount(), 1);
    } else {
        // The reply's first eight bytes are taken for the echo.
        QVERIFY2(r == Rc::NoReply || r == Rc::CrcError, qPrintable(ResultCodeText(r)));
        QCOMPARE(line.Peer().RequestCount(), 3);
    }
}

// With two tries and no script the first read dumps two requests and two "no reply" entries; the
// second, with a script, dumps one request and the reply.
void TestModbusMaster::hexDumps()
{
    LineFixture line(QStringLiteral("pty"));
    line.config.showLog = 1;
    line.config.globalTry = 2;
    line.Apply();
    std::array<quint8, 16> buffer{};
    quint16 count = 2;
    QCOMPARE(ReadTwo(line, count, buffer), Rc::NoReply);

    line.Peer().SetScript([](const QByteArray&) { return Hex("FF") + ReadReply(5, 3, kData); });
    QCOMPARE(ReadTwo(line, count, buffer), Rc::Ok);

    // Two spaces, then each byte in upper-case hex followed by a space; the CRC bytes come from
    // WithCrc so the line is not built by hand.
    const QString request =
        QStringLiteral(">>  05 03 01 02 00 02 ") +
        QString::fromLatin1(WithCrc(Hex("050301020002")).right(2).toHex(' ').toUpper());
    QCOMPARE(line.memo.Texts(),
             (QStringList{
                 QStringLiteral("открытие порта ") + line.channel.ComPortName() +
                     QStringLiteral(" --> успешно"),
                 request,
                 QStringLiteral("<< нет ответа"),
                 request,
                 QStringLiteral("<< нет ответа"),
                 request,
                 QStringLiteral("<<  05 03 04 AA BB CC DD ") +
                     QString::fromLatin1(ReadReply(5, 3, kData).right(2).toHex(' ').toUpper()),
             }));
    // Texts holds the bare messages, Lines the stamped ones; every entry after the first must
    // start with "---".
    for (const QString& entry : line.memo.Lines().mid(1))
        QVERIFY2(entry.startsWith(QStringLiteral("---")), qPrintable(entry)); // stamped
}

void TestModbusMaster::serialReadFailure()
{
    LineFixture line(QStringLiteral("pty"));
    QCOMPARE(line.channel.OpenChannel(), Rc::Ok);
    line.pty->CloseMaster();
    // At once, not after the reply's time-out, and again for every later reception.
    line.config.globalTimeOut = 60000;
    line.Apply();
    QCOMPARE(line.master.ReceiveReply(), Rc::PortReadError);
    QCOMPARE(line.master.ReceiveReply(), Rc::PortReadError);
}

void TestModbusMaster::serialWriteFailure()
{
    LineFixture line(QStringLiteral("pty"));
    line.config.showLog = 1;
    line.Apply();
    QCOMPARE(line.channel.OpenChannel(), Rc::Ok);
    line.pty->CloseMaster();
    std::array<quint8, 16> buffer{};
    quint16 count = 2;
    const ResultCode r = ReadTwo(line, count, buffer);
    // EIO from the closed pty end reaches the caller as a system code, and ResultCodeText adds
    // SystemErrorText for it.
    QCOMPARE(r, ResultCode::System(EIO)); // the system's own code, passed on
    QCOMPARE(ResultCodeText(r), QStringLiteral("ошибка 5 (") + SystemErrorText(5) + u')');
    // One attempt only: one request dump, and no reception.
    QCOMPARE(line.memo.Texts().filter(QStringLiteral(">> ")).size(), 1);
    QCOMPARE(line.memo.Texts().filter(QStringLiteral("<< ")).size(), 0);
}

void TestModbusMaster::channelNotOpened_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<ResultCode>("result");
    QTest::newRow("serial port missing") << QStringLiteral("pty") << Rc::PortNotOpen;
    QTest::newRow("gateway refuses") << QStringLiteral("tcp") << Rc::IpConnectionError;
}

void TestModbusMaster::channelNotOpened()
{
    QFETCH(QString, transport);
    QFETCH(ResultCode, result);

    LineFixture line(transport);
    // Listening and then closing gives a local port where nothing listens, so the connection is
    // refused; the serial row names a device path that is not there.
    if (line.IsTcp()) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        line.config.tcpPort = closed.serverPort();
        closed.close();
    } else {
        line.config.comPort = QStringLiteral("/dev/ttyNOSUCH7");
    }
    line.Apply();
    std::array<quint8, 16> buffer{};
    quint16 count = 2;
    QCOMPARE(ReadTwo(line, count, buffer), result);
    // Neither failure lets a request reach the peer.
    QCOMPARE(line.Peer().RequestCount(), 0);
}

void TestModbusMaster::fewerThanOneTry()
{
    // A transaction never reports success without a reply of its own.
    LineFixture line(QStringLiteral("tcp"));
    line.Peer().SetScript([](const QByteArray&) { return ReadReply(5, 3, kData); });
    std::array<quint8, 16> buffer{};
    quint16 count = 2;
    QCOMPARE(ReadTwo(line, count, buffer), Rc::Ok);
    // The empty script makes the peer silent, so the second read can only fail.
    line.Peer().SetScript({});
    // Even with globalTry 0 one request is sent, which is why the peer sees 2 requests in all.
    line.config.globalTry = 0;
    line.Apply();
    QCOMPARE(ReadTwo(line, count, buffer), Rc::NoReply);
    QCOMPARE(line.Peer().RequestCount(), 2);
}

void TestModbusMaster::readsSentOnce_data()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("scenario");
    QTest::addColumn<ResultCode>("result");

    for (const int function : {3, 4}) {
        QTest::addRow("function %d: good reply", function) << function << int(GoodReply) << Rc::Ok;
        QTest::addRow("function %d: silence", function) << function << int(Silence) << Rc::NoReply;
        QTest::addRow("function %d: bad crc", function) << function << int(BadCrc) << Rc::CrcError;
    }
}

// A read that moves the device on is never repeated, whatever GlobalTry says: a repeat
// after a lost reply would be answered with the following record.
void TestModbusMaster::readsSentOnce()
{
    QFETCH(int, function);
    QFETCH(int, scenario);
    QFETCH(ResultCode, result);

    LineFixture line(QStringLiteral("tcp"));
    // Five tries would be used on failure if Once were ignored; the peer must still see one
    // request in every row.
    line.config.globalTry = 5;
    line.Apply();
    line.Peer().SetScript([&](const QByteArray&) -> QByteArray {
        const QByteArray good = ReadReply(5, quint8(function), kData);
        if (scenario == GoodReply)
            return good;
        if (scenario == BadCrc)
            return good.left(good.size() - 1) + char(good.back() ^ 0x01);
        return {};
    });
    std::array<quint8, 16> buffer{};
    quint16 count = 2;
    const auto once = ModbusMaster::Attempts::Once;
    const ResultCode r = OffThread([&] {
        return function == 3 ? line.master.ReadHoldingRegisters(5, 0x0102, count, buffer, once)
                             : line.master.ReadInputRegisters(5, 0x0102, count, buffer, once);
    });
    QCOMPARE(r, result);
    QCOMPARE(line.Peer().RequestCount(), 1);
}

void TestModbusMaster::oversizedReplies()
{
    LineFixture line(QStringLiteral("pty"));
    // A device announcing more data than the caller's buffer holds is refused, and the
    // buffer is left alone.
    line.Peer().SetScript([](const QByteArray&) { return ReadReply(5, 3, QByteArray(200, 'x')); });
    std::array<quint8, 8> small{};
    quint16 count = 2;
    QCOMPARE(OffThread([&] { return line.master.ReadHoldingRegisters(5, 0, count, small); }),
             Rc::UnknownReply);
    QCOMPARE(small[0], quint8(0));
    QCOMPARE(int(count), 2);

    // Writes beyond what the byte-count field can announce never reach the line.
    const std::vector<quint8> data(2 * 128, 0);
    // 128 registers need 256 data bytes, more than the one-byte count can state; the second call
    // asks for 3 registers but passes only 4 bytes.
    QCOMPARE(line.master.WriteMultipleRegisters(5, 0, 128, data), Rc::InvalidParameter);
    QCOMPARE(line.master.WriteMultipleRegisters(5, 0, 3, std::span(data).first(4)),
             Rc::InvalidParameter);
    // The single request is the read above; neither write reached the peer.
    QCOMPARE(line.Peer().RequestCount(), 1);
}

void TestModbusMaster::abortEndsTheWait_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("sendPause");
    // The abort comes while the reply is awaited, or while the line is kept quiet.
    QTest::newRow("pty: reply") << QStringLiteral("pty") << 0;
    QTest::newRow("tcp: reply") << QStringLiteral("tcp") << 0;
    // A one-minute send pause keeps the request back, so the abort falls in the pause and no
    // request is sent.
    QTest::newRow("tcp: pause before the request") << QStringLiteral("tcp") << 60000;
}

void TestModbusMaster::abortEndsTheWait()
{
    QFETCH(QString, transport);
    QFETCH(int, sendPause);

    // A silent device and waits far longer than the test may take.
    constexpr int Limit = 60000;
    LineFixture line(transport);
    line.config.globalTimeOut = Limit;
    line.config.globalTry = 5;
    line.config.sendPause = sendPause;
    line.Apply();
    CancelToken cancel;
    line.channel.SetCancelToken(&cancel);
    // Cancel is called 100 ms in, long before any of the one-minute waits would end.
    QTimer::singleShot(100, [&cancel] { cancel.Cancel(); });
    QElapsedTimer clock;
    clock.start();
    std::array<quint8, 16> buffer{};
    quint16 count = 2;
    QCOMPARE(ReadTwo(line, count, buffer), Rc::Aborted);
    // Far below Limit: the abort, not a time-out, ended the wait.
    QVERIFY(clock.elapsed() < Limit);
    // Not asked again after the abort.
    QCOMPARE(line.Peer().RequestCount(), sendPause > 0 ? 0 : 1);
}

QTEST_GUILESS_MAIN(TestModbusMaster)
#include "tst_modbusmaster.moc"

#include "SimServer.h"

#include "SimLine.h"

#include "Crc16.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <deque>
#include <functional>
#include <limits>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

constexpr int DropDelayMs = 50;

} // namespace

// One direction of a line at a baud rate: a byte takes 10 bit times (start, 8 data,
// stop) after the one before it and is handed on only once it is through, so a frame
// arrives whole no sooner than its length allows. Bytes given while others are still
// on the wire queue behind them.
class LinePacer : public QObject
{
public:
    // onTheHeels: the first byte came straight after the last one handed on, with no
    // pause on the line between them, however late the timer fired.
    using Deliver = std::function<void(const QByteArray& bytes, bool onTheHeels)>;

    LinePacer(int baud, Deliver deliver, QObject* parent)
        : QObject(parent), m_nsPerByte(10'000'000'000LL / baud), m_deliver(std::move(deliver))
    {
        m_clock.start();
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &LinePacer::HandOn);
    }

    void Push(const QByteArray& bytes)
    {
        qint64 through = qMax(m_clock.nsecsElapsed(), m_lineFreeAt);
        for (const char byte : bytes) {
            through += m_nsPerByte;
            m_queue.push_back({through, byte});
        }
        m_lineFreeAt = through;
        if (!m_timer.isActive())
            HandOn();
    }

private:
    struct Pending
    {
        qint64 through; // on m_clock, in ns
        char byte;
    };

    void HandOn()
    {
        const qint64 now = m_clock.nsecsElapsed();
        QByteArray chunk;
        const bool onTheHeels =
            !m_queue.empty() && m_queue.front().through - m_handedThrough <= m_nsPerByte;
        while (!m_queue.empty() && m_queue.front().through <= now) {
            m_handedThrough = m_queue.front().through;
            chunk.append(m_queue.front().byte);
            m_queue.pop_front();
        }
        // Timers count whole milliseconds: rounded up, no byte is ever early. Armed
        // before handing on, since what is handed on may queue more.
        if (!m_queue.empty())
            m_timer.start(int((m_queue.front().through - now + 999'999) / 1'000'000));
        if (!chunk.isEmpty())
            m_deliver(chunk, onTheHeels);
    }

    const qint64 m_nsPerByte;
    Deliver m_deliver;
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_lineFreeAt = 0;
    qint64 m_handedThrough = std::numeric_limits<qint64>::min() / 2; // the last byte handed on
    std::deque<Pending> m_queue;
};

SimServer::SimServer(QObject* parent) : QObject(parent) {}

SimServer::~SimServer()
{
#ifdef Q_OS_UNIX
    if (m_ptyMaster >= 0)
        ::close(m_ptyMaster);
    if (m_ptySlave >= 0)
        ::close(m_ptySlave);
#endif
    if (!m_ptyLink.isEmpty())
        QFile::remove(m_ptyLink);
}

bool SimServer::LoadMeterFile(const QByteArray& json, QString& error)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (!document.isObject()) {
        error = QStringLiteral("not a meter file: ") + parseError.errorString();
        return false;
    }
    const QJsonObject root = document.object();
    if (!FaultSettings::FromJson(root.value(QStringLiteral("faults")).toObject(), m_lineFaults,
                                 error))
        return false;
    const QJsonArray meters = root.value(QStringLiteral("meters")).toArray();
    for (qsizetype i = 0; i < meters.size(); ++i) {
        QJsonObject object = meters.at(i).toObject();
        if (m_advanceHours > 0) {
            const QJsonValue own = object.value(QStringLiteral("advanceHours"));
            // A value of the wrong kind is left for the meter to refuse.
            if (own.isUndefined() || own.isDouble())
                object.insert(QStringLiteral("advanceHours"), own.toDouble() + m_advanceHours);
        }
        std::unique_ptr<Meter> meter = Meter::FromJson(object, error);
        if (!meter) {
            error = QStringLiteral("meter %1: %2").arg(i + 1).arg(error);
            return false;
        }
        if (FindMeter(meter->Address())) {
            error =
                QStringLiteral("meter %1: address %2 is taken").arg(i + 1).arg(meter->Address());
            return false;
        }
        AddMeter(std::move(meter));
    }
    return true;
}

void SimServer::AddMeter(std::unique_ptr<Meter> meter)
{
    meter->SetLine(&m_lineFaults);
    m_meters.push_back(std::move(meter));
}

Meter* SimServer::FindMeter(quint8 address) const
{
    for (const auto& meter : m_meters) {
        if (meter->Address() == address)
            return meter.get();
    }
    return nullptr;
}

bool SimServer::SetTraceFile(const QString& path, QString& error)
{
    m_trace.setFileName(path);
    if (!m_trace.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        error = m_trace.errorString();
        return false;
    }
    return true;
}

void SimServer::Trace(const QJsonObject& entry)
{
    if (!m_trace.isOpen())
        return;
    QJsonObject line = entry;
    line.insert(QStringLiteral("time"),
                QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz")));
    m_trace.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

#ifndef Q_OS_UNIX

// The meters in memory and behind the gateway serve the Windows build's tests; a
// pseudo-terminal is a Unix device.
bool SimServer::OpenPty(const QString&, QString& error)
{
    error = QStringLiteral("no pseudo-terminals on this system");
    return false;
}

void SimServer::ReadPty() {}

#else

bool SimServer::OpenPty(const QString& link, QString& error)
{
    char name[256] = {};
    if (openpty(&m_ptyMaster, &m_ptySlave, name, nullptr, nullptr) != 0) {
        error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    termios raw{};
    tcgetattr(m_ptySlave, &raw);
    cfmakeraw(&raw);
    tcsetattr(m_ptySlave, TCSANOW, &raw);
    fcntl(m_ptyMaster, F_SETFL, fcntl(m_ptyMaster, F_GETFL) | O_NONBLOCK);
    m_ptyPath = QString::fromLocal8Bit(name);
    if (!link.isEmpty()) {
        QFile::remove(link);
        if (!QFile::link(m_ptyPath, link)) {
            error = QStringLiteral("cannot make the link ") + link;
            return false;
        }
        m_ptyLink = link;
    }
    const int master = m_ptyMaster;
    SimLine::Sender send = [master](const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{master, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else if (n < 0 && errno != EINTR) {
                return; // nobody on the other end
            }
        }
    };
    if (m_baud > 0) {
        m_ptyOut = new LinePacer(
            m_baud, [send = std::move(send)](const QByteArray& bytes, bool) { send(bytes); }, this);
        send = [out = m_ptyOut](const QByteArray& bytes) {
            out->Push(bytes);
        };
    }
    m_ptyLine = new SimLine(*this, std::move(send), {}, this);
    if (m_baud > 0) {
        m_ptyIn = new LinePacer(
            m_baud,
            [line = m_ptyLine](const QByteArray& bytes, bool onTheHeels) {
                line->Receive(bytes, onTheHeels);
            },
            this);
    }
    m_ptyNotifier = new QSocketNotifier(m_ptyMaster, QSocketNotifier::Read, this);
    connect(m_ptyNotifier, &QSocketNotifier::activated, this, &SimServer::ReadPty);
    return true;
}

void SimServer::ReadPty()
{
    char buffer[4096];
    const ssize_t n = ::read(m_ptyMaster, buffer, sizeof buffer);
    if (n <= 0)
        return;
    if (m_ptyIn)
        m_ptyIn->Push(QByteArray(buffer, n));
    else
        m_ptyLine->Receive(QByteArray(buffer, n));
}

#endif

bool SimServer::ListenTcp(quint16 port, QString& error)
{
    return ListenTcp(QHostAddress(QHostAddress::LocalHost), port, error);
}

bool SimServer::ListenTcp(const QHostAddress& host, quint16 port, QString& error)
{
    m_tcp = new QTcpServer(this);
    if (!m_tcp->listen(host, port)) {
        error = m_tcp->errorString();
        return false;
    }
    connect(m_tcp, &QTcpServer::newConnection, this, &SimServer::AcceptTcp);
    return true;
}

quint16 SimServer::TcpPort() const
{
    return m_tcp ? m_tcp->serverPort() : 0;
}

namespace {

// A gateway that converts Modbus TCP to RTU: each MBAP request goes on the line as an RTU
// frame, and the meter's whole RTU reply goes back with the request's transaction
// number; a reply with a bad CRC is dropped, as the gateway would.
struct MbapGateway
{
    QByteArray request;
    QByteArray reply;
    quint16 transaction = 0;

    // The RTU frames of the MBAP frames received so far.
    QList<QByteArray> TakeRequests(const QByteArray& bytes)
    {
        request += bytes;
        QList<QByteArray> frames;
        while (request.size() >= 6) {
            const int length = (quint8(request[4]) << 8) | quint8(request[5]);
            if (request.size() < 6 + length)
                break;
            transaction = quint16((quint8(request[0]) << 8) | quint8(request[1]));
            QByteArray frame = request.mid(6, length);
            const quint16 crc =
                Crc16(reinterpret_cast<const quint8*>(frame.constData()), int(frame.size()));
            frame.append(char(crc & 0xFF)).append(char(crc >> 8));
            frames.append(frame);
            request.remove(0, 6 + length);
        }
        return frames;
    }

    // The MBAP frame of a whole RTU reply, once it is whole; empty before.
    QByteArray TakeReply(const QByteArray& bytes)
    {
        reply += bytes;
        if (reply.size() < 3)
            return {};
        const quint8 function = quint8(reply[1]);
        const int whole = (function & 0x80)                  ? 5
                          : (function == 3 || function == 4) ? 5 + quint8(reply[2])
                          : function == 16                   ? 8
                                                             : int(reply.size());
        if (reply.size() < whole)
            return {};
        const QByteArray frame = reply.left(whole);
        reply.remove(0, whole);
        const quint16 crc =
            Crc16(reinterpret_cast<const quint8*>(frame.constData()), int(frame.size() - 2));
        if (quint8(frame[whole - 2]) != (crc & 0xFF) || quint8(frame[whole - 1]) != (crc >> 8))
            return {};
        const int length = whole - 2;
        QByteArray mbap(6, '\0');
        mbap[0] = char(transaction >> 8);
        mbap[1] = char(transaction & 0xFF);
        mbap[4] = char(length >> 8);
        mbap[5] = char(length & 0xFF);
        return mbap + frame.left(length);
    }
};

} // namespace

void SimServer::AcceptTcp()
{
    while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (m_modbusTcp) {
            auto gateway = std::make_shared<MbapGateway>();
            auto* line = new SimLine(
                *this,
                [socket, gateway](const QByteArray& bytes) {
                    const QByteArray frame = gateway->TakeReply(bytes);
                    if (!frame.isEmpty()) {
                        socket->write(frame);
                        socket->flush();
                    }
                },
                [socket] {
                    QTimer::singleShot(DropDelayMs, socket, [socket] { socket->abort(); });
                },
                socket);
            connect(socket, &QTcpSocket::readyRead, line, [socket, line, gateway] {
                for (const QByteArray& frame : gateway->TakeRequests(socket->readAll()))
                    line->Receive(frame);
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        auto* line = new SimLine(
            *this,
            [socket](const QByteArray& bytes) {
                socket->write(bytes);
                socket->flush();
            },
            [socket] {
                // Let the reply reach the master first: a client drops bytes that
                // arrive together with the end of the connection.
                QTimer::singleShot(DropDelayMs, socket, [socket] { socket->abort(); });
            },
            socket);
        connect(socket, &QTcpSocket::readyRead, line,
                [socket, line] { line->Receive(socket->readAll()); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

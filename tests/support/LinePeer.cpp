/*
 * Implements the far end of a line for tests. Incoming bytes from either transport go through
 * LinePeer::Feed, which cuts them into requests by the chosen framing, records them, may echo each
 * one, and sends the script's answer. PtyPeer reads from a pseudo-terminal master whose slave the
 * program opens as its port. TcpPeer reads from the newest connection to a loopback server.
 */
#include "LinePeer.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

void LinePeer::SendLater(const QByteArray& bytes, int ms)
{
    // The bytes are captured by value and the timer belongs to this object, so a peer destroyed
    // before the delay ends sends nothing.
    QTimer::singleShot(ms, Qt::PreciseTimer, this, [this, bytes] { Send(bytes); });
}

void LinePeer::Feed(const QByteArray& bytes)
{
    // Received keeps every byte, even of an unfinished request; only complete requests leave
    // m_pending.
    m_received += bytes;
    m_pending += bytes;
    for (;;) {
        qsizetype need = -1;
        if (m_framing == Framing::Lines) {
            const qsizetype lf = m_pending.indexOf('\n');
            need = lf >= 0 ? lf + 1 : -1;
        } else if (m_framing == Framing::Mbap) {
            // The MBAP length in bytes 4 and 5 counts what follows byte 5: a length of 6 gives a
            // request of 12 bytes.
            if (m_pending.size() >= 6)
                need = 6 + ((quint8(m_pending.at(4)) << 8) | quint8(m_pending.at(5)));
        } else if (m_pending.size() >= 2) {
            const quint8 function = static_cast<quint8>(m_pending.at(1));
            // A read takes 8 bytes with its CRC, and a function 16 write takes 9 plus the byte
            // count at byte 6, so 4 data bytes make 13. Any other function takes all that is
            // pending.
            if (function == 3 || function == 4)
                need = 8;
            else if (function == 16)
                need = m_pending.size() >= 7 ? 9 + static_cast<quint8>(m_pending.at(6)) : -1;
            else
                need = m_pending.size();
        }
        // need stays -1 while the framing cannot yet tell the length.
        if (need < 0 || m_pending.size() < need)
            return;
        const QByteArray request = m_pending.left(need);
        m_pending.remove(0, need);
        m_requests.append(request);
        if (m_echo)
            Send(request);
        const QByteArray answer = m_script ? m_script(request) : QByteArray();
        if (!answer.isEmpty())
            Send(answer);
    }
}

PtyPeer::PtyPeer()
{
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    // Raw mode keeps the slave's line discipline from echoing or translating bytes, and a
    // non-blocking master keeps ReadMaster from stalling the event loop.
    termios raw{};
    tcgetattr(m_slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(m_slave, TCSANOW, &raw);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slavePath = QString::fromLocal8Bit(name);
    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PtyPeer::ReadMaster);
}

PtyPeer::~PtyPeer()
{
    CloseMaster();
    if (m_slave >= 0)
        ::close(m_slave);
}

void PtyPeer::CloseMaster()
{
    // A second call only disables the notifier again. Setting m_master to -1 turns Send into a
    // no-op and makes IsValid false.
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

void PtyPeer::ReadMaster()
{
    char buffer[4096];
    // Each notifier activation reads once; a read of zero or an error is ignored.
    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
    if (n > 0)
        Feed(QByteArray(buffer, n));
}

void PtyPeer::Send(const QByteArray& bytes)
{
    if (m_master < 0)
        return;
    [[maybe_unused]] const ssize_t n = ::write(m_master, bytes.constData(), bytes.size());
}

TcpPeer::TcpPeer() : m_server(new QTcpServer(this))
{
    m_server->listen(QHostAddress::LocalHost);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* next = m_server->nextPendingConnection()) {
            // Only the newest connection is served: the previous client is aborted, and the
            // readyRead check drops data from any socket that is no longer m_client.
            if (m_client)
                m_client->abort();
            m_client = next;
            ++m_connections;
            connect(next, &QTcpSocket::readyRead, this, [this, next] {
                if (next == m_client)
                    Feed(next->readAll());
            });
        }
    });
}

quint16 TcpPeer::Port() const
{
    return m_server->serverPort();
}

void TcpPeer::Send(const QByteArray& bytes)
{
    if (m_client) {
        m_client->write(bytes);
        m_client->flush();
    }
}

void TcpPeer::Drop()
{
    if (m_client)
        m_client->abort();
    m_client = nullptr;
}

/*
 * Windows side of SerialIo and TcpIo. The serial device is a QSerialPort with no event loop,
 * driven only by its own blocking waits on the calling thread. TCP uses non-blocking Winsock
 * sockets watched with select, and Winsock is started once, on the first connect. Every wait runs
 * in slices no longer than PollSliceMs, checking the cancel token between slices, so a cancel is
 * noticed within one slice.
 */
#include "LineIo.h"

#include "CancelToken.h"

#include <QSerialPort>

#include <algorithm>

#include <winsock2.h>
#include <ws2tcpip.h>

// Windows cannot wait on a socket or a port and an event flag in one call here, so the
// waits sleep in slices of CancelToken::PollSliceMs and look at the token between them.

namespace {

// The time left, clamped to between 0 and PollSliceMs. A passed deadline gives 0, which still
// allows one wait that does not block; 30 ms left with a longer slice gives 30.
int SliceUntil(qint64 deadlineMs)
{
    return int(std::clamp<qint64>(deadlineMs - MonotonicMs(), 0, CancelToken::PollSliceMs));
}

bool WinsockReady()
{
    // Initialising a function-local static runs once even across threads, and the result is kept;
    // if startup failed, every Connect returns NotStarted.
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

} // namespace

// Serial device

struct SerialIo::Private
{
    // Null while closed.
    std::unique_ptr<QSerialPort> port;
};

SerialIo::SerialIo() : d(std::make_unique<Private>()) {}

SerialIo::~SerialIo()
{
    Close();
}

SerialIo::Opened SerialIo::Open(const QString& device, qint32 speed, int& error)
{
    Close();
    // Made on the thread that reads and writes it, with no event loop to serve it: the
    // waits below drive it.
    d->port = std::make_unique<QSerialPort>();
    QSerialPort& port = *d->port;
    port.setPortName(device);
    if (!port.open(QIODevice::ReadWrite)) {
        // GetLastError supplies the system's code for the failure.
        error = int(GetLastError());
        d->port.reset();
        return Opened::OpenFailed;
    }
    // The chain stops at the first setting the port refuses.
    const bool ok = port.setBaudRate(speed) && port.setDataBits(QSerialPort::Data8) &&
                    port.setParity(QSerialPort::NoParity) &&
                    port.setStopBits(QSerialPort::OneStop) &&
                    port.setFlowControl(QSerialPort::NoFlowControl);
    if (!ok) {
        error = int(GetLastError());
        d->port.reset();
        return Opened::SetupFailed;
    }
    port.setDataTerminalReady(true);
    port.setRequestToSend(false);
    // Clears any error left over from opening, so Read and Wait do not take it for a read failure.
    port.clearError();
    return Opened::Ok;
}

void SerialIo::Close()
{
    if (d->port && d->port->isOpen())
        d->port->close();
    d->port.reset();
}

// The port object exists only between a successful Open and Close, because every failed Open
// resets it.
bool SerialIo::IsOpen() const
{
    return d->port != nullptr;
}

// A read that returns nothing counts as a failure only when it returned -1 or the port reports a
// read or resource error; anything else means nothing is waiting.
qint64 SerialIo::Read(char* into, qint64 size, int& error)
{
    QSerialPort& port = *d->port;
    const qint64 n = port.read(into, size);
    if (n > 0)
        return n;
    const QSerialPort::SerialPortError e = port.error();
    if (n < 0 || e == QSerialPort::ReadError || e == QSerialPort::ResourceError) {
        error = ERROR_GEN_FAILURE;
        return -1;
    }
    return 0;
}

int SerialIo::Write(const char* bytes, qint64 size, int timeoutMs)
{
    QSerialPort& port = *d->port;
    // write only queues the block in the port's buffer; fewer bytes accepted means the port
    // refused it.
    if (port.write(bytes, size) != size)
        return ERROR_WRITE_FAULT;
    // waitForBytesWritten is what pushes the bytes out. Running out of time is not treated as a
    // failure, but any other error is.
    if (!port.waitForBytesWritten(timeoutMs) && port.error() != QSerialPort::TimeoutError)
        return ERROR_WRITE_FAULT;
    // Clears a time-out error so a later Wait or Read does not see it.
    port.clearError();
    return 0;
}

IoWait SerialIo::Wait(qint64 deadlineMs, const CancelToken* cancel)
{
    QSerialPort& port = *d->port;
    for (;;) {
        if (cancel && cancel->IsCancelled())
            return IoWait::Cancelled;
        // Bytes already buffered by an earlier wait count as input without waiting again.
        if (port.bytesAvailable() > 0)
            return IoWait::Ready;
        const int slice = SliceUntil(deadlineMs);
        if (port.waitForReadyRead(slice))
            return IoWait::Ready;
        const QSerialPort::SerialPortError e = port.error();
        if (e == QSerialPort::ReadError || e == QSerialPort::ResourceError)
            return IoWait::Ready; // the read that follows reports the failure
        // The time-out error left by an empty slice is cleared before the next slice.
        port.clearError();
        // A zero slice means the deadline had already passed, so the single look just made ends
        // the wait.
        if (slice == 0 || MonotonicMs() >= deadlineMs)
            return IoWait::Timeout;
    }
}

// TCP socket

struct TcpIo::Private
{
    // INVALID_SOCKET while closed.
    SOCKET socket = INVALID_SOCKET;
    int connectError = 0;
};

TcpIo::TcpIo() : d(std::make_unique<Private>()) {}

TcpIo::~TcpIo()
{
    Close();
}

namespace {

// Waits for the socket to become readable (or writable) in slices, looking at the
// token between them.
IoWait SelectWithCancel(SOCKET s, bool write, qint64 deadlineMs, const CancelToken* cancel)
{
    for (;;) {
        if (cancel && cancel->IsCancelled())
            return IoWait::Cancelled;
        const int slice = SliceUntil(deadlineMs);
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        FD_SET(s, &failed);
        // The slice in ms becomes 0 seconds plus slice times 1000 microseconds.
        timeval timeout{0, slice * 1000};
        // The socket is also watched in the exception set, which is where Winsock reports a failed
        // non-blocking connect; the first argument is ignored on Windows.
        const int n =
            select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &timeout);
        if (n == SOCKET_ERROR)
            return IoWait::Failed;
        if (n > 0)
            return IoWait::Ready;
        if (slice == 0 || MonotonicMs() >= deadlineMs)
            return IoWait::Timeout;
    }
}

} // namespace

TcpIo::Connected TcpIo::Connect(const QHostAddress& host, quint16 port, int timeoutMs,
                                const CancelToken* cancel)
{
    Close();
    d->connectError = 0;
    if (!WinsockReady())
        return Connected::NotStarted;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        d->connectError = WSAGetLastError();
        return Connected::NotStarted;
    }
    d->socket = s;
    u_long nonBlocking = 1;
    // Non-blocking mode makes connect return WSAEWOULDBLOCK while the connection is being made,
    // instead of blocking.
    ioctlsocket(s, FIONBIO, &nonBlocking);
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(host.toIPv4Address());
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return Connected::Ok;
    // WSAEWOULDBLOCK is Winsock's sign that the connect is under way; any other code fails at
    // once.
    if (const int started = WSAGetLastError(); started != WSAEWOULDBLOCK) {
        d->connectError = started;
        Close();
        return Connected::Failed;
    }
    switch (SelectWithCancel(s, true, MonotonicMs() + timeoutMs, cancel)) {
    case IoWait::Cancelled:
        Close();
        return Connected::Cancelled;
    case IoWait::Timeout:
        d->connectError = WSAETIMEDOUT;
        Close();
        return Connected::TimedOut;
    case IoWait::Failed:
        d->connectError = WSAGetLastError();
        Close();
        return Connected::Failed;
    case IoWait::Ready:
        break;
    }
    int error = 0;
    int length = sizeof error;
    // After select has returned Ready, SO_ERROR tells a completed connect from a refused one.
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
        error != 0) {
        d->connectError = error != 0 ? error : WSAGetLastError();
        Close();
        return Connected::Failed;
    }
    return Connected::Ok;
}

int TcpIo::ConnectError() const
{
    return d->connectError;
}

void TcpIo::Close()
{
    if (d->socket != INVALID_SOCKET)
        closesocket(d->socket);
    d->socket = INVALID_SOCKET;
}

bool TcpIo::IsConnected() const
{
    return d->socket != INVALID_SOCKET;
}

qint64 TcpIo::Read(char* into, qint64 size)
{
    // recv takes an int length, so the request is capped at INT_MAX.
    const int n = recv(d->socket, into, int(qMin<qint64>(size, INT_MAX)), 0);
    if (n > 0)
        return n;
    // Only WSAEWOULDBLOCK means nothing is waiting; 0, which is a closed connection, or any other
    // error closes the socket.
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
        return 0;
    Close();
    return -1;
}

bool TcpIo::Write(const char* bytes, qint64 size, int timeoutMs)
{
    const qint64 deadline = MonotonicMs() + timeoutMs;
    qint64 done = 0;
    while (done < size) {
        // Windows raises no signal for a closed peer, so no flag is needed here.
        const int n = send(d->socket, bytes + done, int(size - done), 0);
        if (n >= 0) {
            done += n;
            continue;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            Close();
            return false;
        }
        // The wait for room passes no cancel token, so only the deadline can end it.
        if (SelectWithCancel(d->socket, true, deadline, nullptr) != IoWait::Ready)
            break;
    }
    return true;
}

IoWait TcpIo::Wait(qint64 deadlineMs, const CancelToken* cancel)
{
    return SelectWithCancel(d->socket, false, deadlineMs, cancel);
}

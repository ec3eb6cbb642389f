#include "LinePeer.h"

#include "Crc16.h"

// Apart from the peer itself, which stands on pseudo-terminals: the tests in memory build
// their frames with it on every system.
QByteArray WithCrc(const QByteArray& bytes)
{
    const quint16 crc =
        Crc16(reinterpret_cast<const quint8*>(bytes.constData()), static_cast<int>(bytes.size()));
    QByteArray frame = bytes;
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

#pragma once

#include <QHostAddress>
#include <QString>

class CancelToken;

// Whether text can name a gateway: a dotted IPv4 address or a well-formed host name.
bool IsGatewayHost(const QString& text);

enum class HostLookup { Found, NotFound, BadName, TimedOut, Cancelled };

// The gateway's IPv4 address from its text: a dotted address as it stands, a host name
// through the system's resolver. A resolver can hang for long on a dead network, so the
// lookup runs aside and this waits for it only until deadlineMs (monotonic) or a cancel.
// Text of digits and dots that is no address is a mistyped address, never looked up.
HostLookup LookUpHost(const QString& text, qint64 deadlineMs, const CancelToken* cancel,
                      QHostAddress& address);

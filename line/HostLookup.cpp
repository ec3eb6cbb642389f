/*
 * Checks whether text can name a gateway and turns that text into an IPv4 address. A dotted
 * address is parsed on the spot. A host name is first checked label by label, then resolved on a
 * detached thread that reports into a shared Pending record. The caller waits on that record's
 * condition variable in slices until the thread finishes, the deadline passes or the token is
 * cancelled. The thread holds its own shared pointer, so a wait that gives up leaves the record
 * alive for it to finish writing into.
 */
#include "HostLookup.h"

#include "CancelToken.h"

#include <QHostInfo>
#include <QRegularExpression>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

bool IsHostName(const QString& text)
{
    static const QRegularExpression label(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    if (text.isEmpty() || text.size() > 253)
        return false;
    bool numeric = true;
    // An empty label, as in "a..b", fails the pattern, because the pattern needs at least one
    // character.
    const QStringList labels = text.endsWith(u'.') ? text.chopped(1).split(u'.') : text.split(u'.');
    for (const QString& part : labels) {
        if (!label.match(part).hasMatch())
            return false;
        numeric =
            numeric && std::all_of(part.begin(), part.end(), [](QChar c) { return c.isDigit(); });
    }
    return !numeric;
}

// Shared with the resolving thread, which may outlive a wait that gave up.
struct Pending
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    QHostAddress address;
};

} // namespace

bool IsGatewayHost(const QString& text)
{
    QHostAddress parsed;
    if (parsed.setAddress(text.trimmed()))
        return parsed.protocol() == QAbstractSocket::IPv4Protocol;
    return IsHostName(text.trimmed());
}

HostLookup LookUpHost(const QString& text, qint64 deadlineMs, const CancelToken* cancel,
                      QHostAddress& address)
{
    const QString host = text.trimmed();
    QHostAddress parsed;
    if (parsed.setAddress(host)) {
        if (parsed.protocol() != QAbstractSocket::IPv4Protocol)
            return HostLookup::BadName;
        address = parsed;
        return HostLookup::Found;
    }
    if (!IsHostName(host))
        return HostLookup::BadName;

    // A shared pointer keeps Pending alive for the thread even after this function has returned
    // Cancelled or TimedOut.
    auto pending = std::make_shared<Pending>();
    std::thread([pending, host] {
        const QHostInfo info = QHostInfo::fromName(host);
        QHostAddress found;
        // Takes the first IPv4 address in the resolver's order; when there is none, found stays
        // null and the caller sees NotFound.
        for (const QHostAddress& candidate : info.addresses()) {
            if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
                found = candidate;
                break;
            }
        }
        const std::lock_guard lock(pending->mutex);
        pending->address = found;
        pending->finished = true;
        pending->done.notify_all();
    }).detach();

    std::unique_lock lock(pending->mutex);
    while (!pending->finished) {
        if (cancel && cancel->IsCancelled())
            return HostLookup::Cancelled;
        const qint64 left = deadlineMs - MonotonicMs();
        if (left <= 0)
            return HostLookup::TimedOut;
        // Only the resolving thread notifies this condition variable, and a cancel does not, so
        // each sleep is capped at PollSliceMs to notice a cancel within one slice.
        pending->done.wait_for(
            lock, std::chrono::milliseconds(std::min<qint64>(left, CancelToken::PollSliceMs)));
    }
    if (pending->address.isNull())
        return HostLookup::NotFound;
    address = pending->address;
    return HostLookup::Found;
}

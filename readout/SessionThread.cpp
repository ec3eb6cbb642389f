/*
 * Runs work on a std::thread and turns the session's events into queued signals, with error events
 * blocking the worker until Acknowledge or Join. One mutex guards m_pending and m_releaseAll for
 * the condition variable. When the work returns, a queued call on the owner's thread joins the
 * thread, clears m_running and emits finished.
 */
#include "SessionThread.h"

#include "ReadoutReport.h"

#include <QMetaObject>

SessionThread::SessionThread(QObject* parent) : QObject(parent)
{
    // Lets DeviceReport travel by value in queued signals across threads.
    qRegisterMetaType<DeviceReport>("DeviceReport");
}

SessionThread::~SessionThread()
{
    Join();
}

bool SessionThread::Start(std::function<void()> work)
{
    if (m_running)
        return false;
    // Assigning to a std::thread that is still joinable ends the program, so any earlier thread is
    // joined first.
    if (m_thread.joinable())
        m_thread.join();
    {
        std::lock_guard lock(m_mutex);
        // A fresh run starts with no box pending and no release left over from an earlier Join.
        m_pending = false;
        m_releaseAll = false;
    }
    m_running = true;
    m_thread = std::thread([this, work = std::move(work)] {
        work();
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Runs on the owner's thread after work has returned, so this join only waits for
                // the worker to leave its lambda.
                if (m_thread.joinable())
                    m_thread.join();
                m_running = false;
                emit finished();
            },
            Qt::QueuedConnection);
    });
    return true;
}

void SessionThread::Join()
{
    {
        std::lock_guard lock(m_mutex);
        m_releaseAll = true;
    }
    m_acknowledged.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
}

void SessionThread::Acknowledge()
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = false;
    }
    m_acknowledged.notify_all();
}

void SessionThread::WaitForAcknowledge()
{
    std::unique_lock lock(m_mutex);
    // The predicate covers spurious wakeups and an acknowledge that came before the wait began.
    m_acknowledged.wait(lock, [this] { return !m_pending || m_releaseAll; });
}

void SessionThread::ShowError(const QString& text)
{
    ShowErrorAt(text, QString());
}

void SessionThread::ShowErrorAt(const QString& text, const QString& context)
{
    {
        std::lock_guard lock(m_mutex);
        // Set before the signal goes out, so an Acknowledge that arrives before the wait starts
        // still ends it.
        m_pending = true;
    }
    emit errorRaised(text, context);
    WaitForAcknowledge();
}

void SessionThread::ShowIoError(const QString& text)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = true;
    }
    emit ioErrorRaised(text);
    WaitForAcknowledge();
}

void SessionThread::DeviceDone(const DeviceReport& device)
{
    emit deviceDone(device);
}

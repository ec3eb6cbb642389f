#include "Interrupts.h"

#include "Console.h"
#include "ReadoutSession.h"

#include <QtGlobal>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

std::atomic<ReadoutSession*> target{nullptr};
// Lock-free, so that a signal handler and the input's watcher may both count.
std::atomic<int> count{0};
static_assert(std::atomic<int>::is_always_lock_free);

const int Signals[] = {
    SIGINT,
#ifdef SIGTERM
    SIGTERM,
#endif
#ifdef SIGHUP
    SIGHUP,
#endif
};

void AbortTarget()
{
    if (ReadoutSession* session = target.load())
        session->RequestAbort();
}

extern "C" void OnInterrupt(int signal)
{
    if (count.fetch_add(1) + 1 > 1) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    // Lock-free stores and one write(): what a signal handler may do.
    AbortTarget();
}

extern "C" void OnCountedInterrupt(int)
{
    count.fetch_add(1);
}

// The end of the standard input as the first interrupt, when the starter asked for it.
void WatchInputEnd()
{
    if (qEnvironmentVariableIntValue(AbortAtInputEndVariable) != 1)
        return;
    std::thread([] {
        char buffer[256];
        while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
        }
        if (count.fetch_add(1) == 0)
            AbortTarget();
    }).detach();
}

void IgnoreFileSizeLimit()
{
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

} // namespace

void InstallInterrupts()
{
    for (const int signal : Signals)
        std::signal(signal, OnInterrupt);
    IgnoreFileSizeLimit();
    WatchInputEnd();
}

void InstallCountingInterrupts()
{
    for (const int signal : Signals)
        std::signal(signal, OnCountedInterrupt);
    IgnoreFileSizeLimit();
    WatchInputEnd();
}

void SetInterruptTarget(ReadoutSession* session)
{
    target.store(session);
    // An interrupt that came before the session existed still counts.
    if (session && count.load() > 0)
        session->RequestAbort();
}

bool InterruptRequested()
{
    return count.load() > 0;
}

int InterruptCount()
{
    return count.load();
}

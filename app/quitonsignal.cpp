/*
 * Turns SIGTERM and SIGINT into a quit of the Qt event loop through a pipe: the handler writes a
 * byte, and a notifier on the read end drains the pipe and quits. The pipe and the handlers are
 * set up once per process.
 */
#include "app/quitonsignal.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Made once and never closed: the handler may write to it at any time.
int g_pipe[2] = {-1, -1};

void onSignal(int)
{
    // errno is restored so the code the signal interrupted does not see a value changed by write.
    const int saved = errno;
    const char byte = 1;
    // The pipe is non-blocking, so when it is full the byte is dropped rather than the handler
    // blocking; one pending byte already causes a quit.
    [[maybe_unused]] const ssize_t ignored = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

bool installHandlers()
{
    // A second QuitOnSignal reuses the existing pipe and handlers.
    if (g_pipe[0] >= 0)
        return true;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCritical() << "[QuitOnSignal] no pipe for the stop signals:" << std::strerror(errno);
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return true;
}

} // namespace

QuitOnSignal::QuitOnSignal()
{
    if (!installHandlers())
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [] {
        char bytes[16];
        // Draining every byte makes several signals cause one quit and stops the notifier firing
        // again for old bytes.
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
    });
}

QuitOnSignal::~QuitOnSignal() = default;

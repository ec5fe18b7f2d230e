// Serves the simulated HMI board on a pseudo-terminal, so that the locker
// runs without hardware: prints the slave path on one line of standard
// output, then answers every frame written to that path as the board would,
// until it is stopped.
//
//     port=$(build/tools/board-simulator/board-simulator | head -n1)   # or read the first line
//     locker-controller --hmi-port "$port" ...

#include "hardware/hmi/boardsimulator.h"
#include "hardware/hmi/serialframetransport.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using KV::HardwareInterface::HMI::CommandProcessorSimulator;
using KV::HardwareInterface::HMI::FrameBuffer;
using KV::HardwareInterface::HMI::ITransport;

namespace {

// Writes all bytes; when the line stays full for a second (nobody reads the
// other end), gives up rather than spin.
bool writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, p, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            pollfd room{fd, POLLOUT, 0};
            if (errno == EAGAIN && ::poll(&room, 1, 1000) > 0)
                continue;
            return false;
        }
        p += written;
        left -= written;
    }
    return true;
}

// Signals only write to a pipe; the event loop reads it and quits.
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("board-simulator: openpty");
        return 1;
    }
    // Raw, so nothing is echoed or translated before the locker sets up the
    // port. The slave stays open here too: the master then never sees a
    // hang-up while the locker closes and reopens the port.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    CommandProcessorSimulator simulator;
    std::unique_ptr<ITransport> board = simulator.get_transport();
    QObject::connect(board.get(), &ITransport::nextMessage, [master](const QByteArray& answer) {
        if (!writeAll(master, '$' + answer + '#'))
            qCritical() << "board-simulator: cannot write to the line";
    });

    FrameBuffer received;
    QSocketNotifier readable(master, QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, [&] {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(master, chunk, sizeof chunk);
            if (n <= 0)
                break;
            // Frames are cut chunk by chunk, so a long burst is never held whole.
            received.append(QByteArray(chunk, int(n)));
            while (std::optional<QByteArray> frame = received.takeFrame())
                board->writeMessage('$' + *frame + '#');
        }
    });

    if (::pipe(g_signalPipe) != 0) {
        std::perror("board-simulator: pipe");
        return 1;
    }
    QSocketNotifier stopRequested(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopRequested, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    std::printf("%s\n", name);
    std::fflush(stdout);

    const int status = app.exec();
    ::close(master);
    ::close(slave);
    return status;
}

// Messages of the master that are all work and little size, against the
// locker's event loop: the longest stall of the loop while the link serves
// one, the peak memory it costs, how long until the link serves calls again,
// and the latency of another device's events meanwhile (a line written
// every 20 ms, read the way the serial line of the doors is).
//
//     build-bench/bench/cluster/bench_linkflood [scenario ...]
//
// Scenarios: "tiny" (one message under the size cap of 2.8 million pieces
// "1", each a request the locker must refuse), "calls" (10000 calls of the
// link's own get_serial_code in one message), "throws" (10000 calls of a
// method whose handler throws, one in 64 of another that answers), and two
// of a master that reads nothing the locker sends: "pings" (pings as fast
// as its socket takes them) and "unread" (messages of 9999 calls of
// get_serial_code, three a second). These two run until the locker drops
// the link, or for LINKFLOOD_SECONDS (default 40) at most: a locker that
// bounds nothing grows all the while, so keep the time short for it. The
// master runs in a child process (this program with --master), so that
// every figure is the locker's alone.

#include "cluster/clusternetwork.h"

#include "support/cluster/testmaster.h"
#include "support/testdatabase.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const char kMarker[] = "ClusterNetwork.get_serial_code";

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(1);
    return done();
}

QByteArray message(const QString& scenario)
{
    QByteArray bytes;
    if (scenario == "tiny") {
        bytes = QByteArray("1S\n").repeated(int(ClusterNetwork::MaxIncomingMessageSize / 3));
    } else if (scenario == "calls") {
        for (int i = 0; i < 10000; ++i)
            bytes += "{\"id\":" + QByteArray::number(1000 + i) + ",\"method\":\"ClusterNetwork.get_serial_code\"}S\n";
    } else if (scenario == "throws") {
        for (int i = 0; i < 10000; ++i)
            bytes += "{\"id\":" + QByteArray::number(1000 + i) + ",\"method\":\"" +
                     (i % 64 == 63 ? "Bench.answers" : "Bench.throws") + "\",\"params\":" + QByteArray::number(i) +
                     "}S\n";
    } else {
        throw std::invalid_argument("no such scenario");
    }
    return bytes;
}

// ---- the master, in the child process ---------------------------------------

int runMaster()
{
    TestSupport::TestMaster master;
    QTextStream out(stdout);
    if (!master.isValid()) {
        out << "failed " << master.failures().join(' ') << "\n";
        return 1;
    }
    out << "port " << master.port() << "\n";
    out.flush();
    int links = 0;
    const auto accept = [&] {
        ++links;
        if (!master.waitForConnections(links, 60000) ||
            !waitFor([&] {
                for (const auto& r : master.requestsFor("ClusterNetwork.notify_is_accepted"))
                    if (r.link == master.connectionCount())
                        return true;
                return false;
            }, 60000))
            return false;
        return master.callAndWait("ClusterNetwork.notify_is_accepted", QJsonValue(), 60000).contains("result");
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QFile in;
    in.open(STDIN_FILENO, QIODevice::ReadOnly);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        const QString command = QString::fromUtf8(in.readLine()).trimmed();
        if (command.isEmpty() || command == "quit") {
            QCoreApplication::quit();
            return;
        }
        if (command == "accept") {
            out << (accept() ? "accepted" : "not accepted") << "\n";
            out.flush();
            return;
        }
        if (command == "pings" || command == "unread") {
            // A master that reads nothing: until the locker drops the link
            // (it comes back as a new one) or the time is up.
            const int before = master.connectionCount();
            const int seconds = qEnvironmentVariableIsSet("LINKFLOOD_SECONDS")
                                    ? qEnvironmentVariableIntValue("LINKFLOOD_SECONDS")
                                    : 40;
            master.stopReading();
            const QByteArray calls = QByteArray("{\"id\":1,\"method\":\"ClusterNetwork.get_serial_code\"}S\n").repeated(9999);
            QElapsedTimer clock;
            clock.start();
            qint64 lastMessage = -1000;
            while (master.connectionCount() == before && clock.elapsed() < seconds * 1000) {
                if (command == "pings") {
                    // As fast as its own socket sends them.
                    if (master.waitingToSend() < 1024 * 1024)
                        master.ping(4096);
                } else if (clock.elapsed() - lastMessage >= 333) {
                    master.sendRaw(calls);
                    lastMessage = clock.elapsed();
                }
                QCoreApplication::processEvents();
            }
            const qint64 elapsed = clock.elapsed();
            const bool dropped = master.connectionCount() > before;
            if (!dropped)
                master.dropLink();
            accept();
            out << "done " << elapsed << " " << (dropped ? 1 : 0) << "\n";
            out.flush();
            return;
        }
        // A scenario: its message, then a call of the locker's that is
        // answered only once the message has been served (or refused, and
        // the link is back).
        const int before = master.disconnectionCount();
        int disconnections = before;
        QElapsedTimer clock;
        clock.start();
        master.sendRaw(message(command));
        int marker = master.call(kMarker);
        bool answered = false;
        while (!answered) {
            waitFor([&] { return master.disconnectionCount() > disconnections || !master.waitForReply(marker, 0).isEmpty(); },
                    600000);
            if (!master.waitForReply(marker, 0).isEmpty()) {
                answered = true;
            } else if (accept()) {
                disconnections = master.disconnectionCount();
                marker = master.call(kMarker);
            } else {
                break;
            }
        }
        out << "done " << clock.elapsed() << " " << (master.disconnectionCount() - before) << "\n";
        out.flush();
    });
    return QCoreApplication::exec();
}

// ---- the locker ---------------------------------------------------------------

// Peak and current resident memory of this process, in KiB.
qint64 statusField(const char* field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void resetPeakMemory()
{
    QFile clear("/proc/self/clear_refs");
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Another device's line: a byte every 20 ms from a thread of its own,
// carrying nothing but its time; the event loop reads it.
struct Device
{
    Device()
    {
        if (::pipe(fds) != 0)
            throw std::runtime_error("no pipe");
        ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] {
            qint64 sent = 0;
            while (::read(fds[0], &sent, sizeof sent) == sizeof sent) {
                ++served;
                worst = std::max(worst, now() - sent);
            }
        });
        writer = std::thread([this] {
            while (!stop) {
                const qint64 stamp = now();
                (void)!::write(fds[1], &stamp, sizeof stamp);
                ++written;
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~Device()
    {
        stop = true;
        writer.join();
        notifier.reset();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    static qint64 now()
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void reset()
    {
        served = 0;
        written = 0;
        worst = 0;
    }

    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    std::thread writer;
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    int served = 0;
    qint64 worst = 0; // us
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--master")
        return runMaster();
    QStringList scenarios;
    for (int i = 1; i < argc; ++i)
        scenarios << QString::fromLocal8Bit(argv[i]);
    if (scenarios.isEmpty())
        scenarios = QStringList{"calls", "throws", "tiny"};

    TestSupport::TestDatabase database;
    if (!database.isValid()) {
        std::fprintf(stderr, "database: %s\n", qPrintable(database.errorString()));
        return 1;
    }
    QDir::setCurrent(database.directory());

    QProcess master;
    master.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    master.start(QCoreApplication::applicationFilePath(), {"--master"});
    // The locker's event loop runs meanwhile: the master waits for it.
    const auto answer = [&master](int timeoutMs) {
        waitFor([&] { return master.canReadLine(); }, timeoutMs);
        return QString::fromUtf8(master.readLine()).trimmed();
    };
    const QString port = answer(60000);
    if (!port.startsWith("port ")) {
        std::fprintf(stderr, "no master: %s\n", qPrintable(port));
        return 1;
    }

    // The locker's log goes nowhere; its lines are counted.
    static int logLines = 0;
    static qint64 logBytes = 0;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        ++logLines;
        logBytes += text.toUtf8().size() + 1;
    });

    ClusterNetwork::Manager link("BENCH", "127.0.0.1", port.mid(5).toInt(), false);
    ClusterNetwork::register_method_handler(
        "Bench.throws",
        [](std::shared_ptr<ClusterNetwork::MethodRequest>) -> void {
            throw std::invalid_argument("could not decode entry 'Id' in object as int");
        },
        nullptr);
    ClusterNetwork::register_method_handler(
        "Bench.answers",
        [](std::shared_ptr<ClusterNetwork::MethodRequest> request) { request->send_result(request->get_params()); },
        nullptr);
    link.enable_master_connect();
    master.write("accept\n");
    const QString accepted = answer(60000);
    if (accepted != "accepted" ||
        !waitFor([&] { return link.getState() == ClusterNetwork::Manager::AUTHENTICATED; }, 10000)) {
        std::fprintf(stderr, "not authenticated: %s\n", qPrintable(accepted));
        return 1;
    }

    Device device;
    QElapsedTimer probeClock;
    qint64 lastProbe = 0;
    qint64 worstStall = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 at = probeClock.nsecsElapsed() / 1000;
        worstStall = std::max(worstStall, at - lastProbe);
        lastProbe = at;
    });

    std::printf("%-8s %12s %12s %12s %10s %14s %10s %10s\n", "scenario", "served in", "worst stall",
                "peak memory", "links", "device events", "worst", "log lines");
    for (const QString& scenario : scenarios) {
        QTest::qWait(200);
        const qint64 before = statusField("VmRSS:");
        resetPeakMemory();
        device.reset();
        logLines = 0;
        logBytes = 0;
        worstStall = 0;
        probeClock.start();
        lastProbe = 0;
        probe.start();
        master.write((scenario + "\n").toUtf8());
        QString done;
        waitFor([&] {
            if (master.canReadLine()) {
                done = QString::fromUtf8(master.readLine()).trimmed();
                return done.startsWith("done");
            }
            return false;
        }, 900000);
        probe.stop();
        const qint64 peak = statusField("VmHWM:");
        const QStringList figures = done.split(' ');
        std::printf("%-8s %9s ms %9.1f ms %9lld KiB %10s %7d of %-4d %7.1f ms %10d (%lld bytes)\n",
                    qPrintable(scenario), qPrintable(figures.value(1)), worstStall / 1000.0,
                    peak - before, qPrintable(figures.value(2) == "0" ? "kept" : "closed"), device.served,
                    int(device.written), device.worst / 1000.0, logLines, logBytes);
        std::fflush(stdout);
        QTest::qWait(200);
        std::printf("%-8s after: resident memory %lld KiB above the start\n", "", statusField("VmRSS:") - before);
    }
    master.write("quit\n");
    master.waitForFinished(10000);
    return 0;
}

// One remote call and its reply through the whole master link (call_method,
// the RPC client, the framing, the WebSocket, the test master's answer and
// back), against a bare QWebSocket echo of a message of the same size, both
// on loopback and both waited for the same way.
//
//     build-bench/bench/cluster/bench_clusterroundtrip [calls per round] [link|echo]

#include "cluster/clusternetwork.h"

#include "support/cluster/testmaster.h"
#include "support/testdatabase.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

const QJsonObject kPayload{{"doors", QJsonArray{1, 2, 3}}, {"state", "ready"}, {"n", 12345}};

// Processor time (user and system) of the process so far, in microseconds:
// both ends run here, so it is the work of a round trip, whatever the load
// of the machine does to the wall clock.
double cpuMicroseconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

struct Round
{
    double wall = 0; // us per call
    double cpu = 0;  // us per call
};

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(1);
    return done();
}

// Microseconds per call through the link.
Round linkRound(int calls)
{
    QElapsedTimer clock;
    clock.start();
    const double cpu = cpuMicroseconds();
    for (int i = 0; i < calls; ++i) {
        QEventLoop loop;
        ClusterNetwork::call_method("Bench.echo", kPayload, [&](ClusterNetwork::CallResult result) {
            if (result.exception)
                std::fprintf(stderr, "call failed\n");
            loop.quit();
        });
        loop.exec();
    }
    return Round{double(clock.nsecsElapsed()) / 1000.0 / calls, (cpuMicroseconds() - cpu) / calls};
}

// Microseconds per echo of a message of the same size on a bare socket.
Round echoRound(QWebSocket& socket, const QByteArray& message, int calls)
{
    QElapsedTimer clock;
    clock.start();
    const double cpu = cpuMicroseconds();
    for (int i = 0; i < calls; ++i) {
        QEventLoop loop;
        const auto connection =
            QObject::connect(&socket, &QWebSocket::binaryMessageReceived, &loop, [&](const QByteArray&) { loop.quit(); });
        socket.sendBinaryMessage(message);
        loop.exec();
        QObject::disconnect(connection);
    }
    return Round{double(clock.nsecsElapsed()) / 1000.0 / calls, (cpuMicroseconds() - cpu) / calls};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(1, QString(argv[1]).toInt()) : 2000;
    const int rounds = 7;

    TestSupport::TestDatabase database;
    if (!database.isValid()) {
        std::fprintf(stderr, "database: %s\n", qPrintable(database.errorString()));
        return 1;
    }
    QDir::setCurrent(database.directory());

    // The whole stack.
    TestSupport::TestMaster master;
    master.answerWith("Bench.echo", [](const QJsonValue& params) { return params; });
    master.leaveUnrecorded("Bench.echo");
    ClusterNetwork::Manager link("BENCH", master.host(), master.port(), false);
    link.enable_master_connect();
    if (!master.waitForRequest("ClusterNetwork.notify_is_accepted")) {
        std::fprintf(stderr, "no handshake\n");
        return 1;
    }
    master.callAndWait("ClusterNetwork.notify_is_accepted");
    if (!waitFor([&] { return link.getState() == ClusterNetwork::Manager::AUTHENTICATED; }, 5000)) {
        std::fprintf(stderr, "not authenticated\n");
        return 1;
    }

    // The bare echo, with a message as long as a framed request.
    QWebSocketServer echoServer("echo", QWebSocketServer::NonSecureMode);
    echoServer.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&echoServer, &QWebSocketServer::newConnection, [&] {
        QWebSocket* peer = echoServer.nextPendingConnection();
        QObject::connect(peer, &QWebSocket::binaryMessageReceived, peer,
                         [peer](const QByteArray& message) { peer->sendBinaryMessage(message); });
    });
    QWebSocket echo;
    echo.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(echoServer.serverPort())));
    if (!waitFor([&] { return echo.state() == QAbstractSocket::ConnectedState; }, 5000)) {
        std::fprintf(stderr, "no echo link\n");
        return 1;
    }
    const QByteArray request =
        QJsonDocument(QJsonObject{{"id", 1234}, {"method", "Bench.echo"}, {"params", kPayload}})
            .toJson(QJsonDocument::Compact) +
        "S\n";

    linkRound(calls / 10 + 1); // warm-up
    echoRound(echo, request, calls / 10 + 1);
    std::vector<Round> stack, bare;
    // A second argument "link" or "echo" runs one side only (for tracing).
    const QString only = argc > 2 ? QString(argv[2]) : QString();
    for (int round = 0; round < rounds; ++round) {
        stack.push_back(only == "echo" ? Round() : linkRound(calls));
        bare.push_back(only == "link" ? Round() : echoRound(echo, request, calls));
    }
    const auto wall = [](const std::vector<Round>& rounds) {
        std::vector<double> values;
        for (const Round& r : rounds)
            values.push_back(r.wall);
        return median(values);
    };
    const auto cpu = [](const std::vector<Round>& rounds) {
        std::vector<double> values;
        for (const Round& r : rounds)
            values.push_back(r.cpu);
        return median(values);
    };
    std::printf("calls per round %d, rounds %d, message %d bytes; medians per call\n", calls, rounds,
                int(request.size()));
    std::printf("                            wall clock     processor\n");
    std::printf("master link call -> reply   %8.1f us    %8.1f us\n", wall(stack), cpu(stack));
    std::printf("bare QWebSocket echo        %8.1f us    %8.1f us\n", wall(bare), cpu(bare));
    std::printf("ratio                       %8.2f x     %8.2f x   (goal <= 1.30)\n", wall(stack) / wall(bare),
                cpu(stack) / cpu(bare));
    return 0;
}

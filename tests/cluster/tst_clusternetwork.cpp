// The master link against a real master on loopback: framing, the link's own
// methods, the two-sided handshake, liveness, reconnection and calls.

#include "linkrig.h"

#include "cluster/jsonaccessors.h"

#include "db/keyvalue.h"
#include "db/manager.h"
#include "db/records/clusternode.h"
#include "diagnostics/debugengine.h"
#include "support/messagecapture.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QRegularExpression>
#include <QPointer>
#include <QSignalSpy>

#include <QSocketNotifier>

#include <stdexcept>

#include <unistd.h>

using ClusterNetwork::Manager;
using TestSupport::TestMaster;

namespace {

struct CallLog
{
    int calls = 0;
    ClusterNetwork::CallResult last;
    long long code() const
    {
        try {
            std::rethrow_exception(last.exception);
        } catch (const ClusterNetwork::MethodCallError& e) {
            return e.code();
        } catch (...) {
        }
        return 0;
    }
    QString message() const
    {
        try {
            std::rethrow_exception(last.exception);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
        }
        return QString();
    }
    std::function<void(ClusterNetwork::CallResult)> callback()
    {
        return [this](ClusterNetwork::CallResult result) {
            ++calls;
            last = std::move(result);
        };
    }
};

// How many times the lines starting with `complaint` stand for: one for a
// line logged, the count for a line that reports repeats held back.
int occurrences(const QStringList& lines, const QString& complaint)
{
    static const QRegularExpression repeated(
        QStringLiteral("\\[repeated (\\d+) more times in [0-9.]+ s\\]$"));
    int total = 0;
    for (const QString& line : lines) {
        if (!line.startsWith(complaint))
            continue;
        const QRegularExpressionMatch match = repeated.match(line);
        total += match.hasMatch() ? match.captured(1).toInt() : 1;
    }
    return total;
}

// The link started and authenticated, plain or over TLS with the master's
// certificate pinned.
bool startAuthenticated(LinkRig& rig, bool tls)
{
    if (tls)
        rig.master.writeLockerFiles(QDir::currentPath(), TestMaster::PinMaster);
    rig.start(rig.intervals.link, tls);
    return rig.authenticate();
}

// One binary message of count pieces, each the request of method with the
// id `first + i` (no id when first is negative).
QByteArray requests(int count, const QString& method, int first = 1)
{
    QByteArray message;
    for (int i = 0; i < count; ++i) {
        if (first < 0)
            message += QStringLiteral("{\"method\":\"%1\"}S\n").arg(method).toUtf8();
        else
            message += QStringLiteral("{\"id\":%1,\"method\":\"%2\"}S\n").arg(first + i).arg(method).toUtf8();
    }
    return message;
}

// The sockets of the current link, to look at once it has ended: the next
// attempt, which may start at once, opens sockets of its own.
QList<QPointer<QAbstractSocket>> linkSockets(LinkRig& rig)
{
    QList<QPointer<QAbstractSocket>> sockets;
    for (QAbstractSocket* transport : rig.d().connections.front().socket->findChildren<QAbstractSocket*>())
        sockets << transport;
    return sockets;
}

// What those sockets still hold to send; one deleted holds nothing.
qint64 waitingIn(const QList<QPointer<QAbstractSocket>>& sockets)
{
    qint64 waiting = 0;
    for (const QPointer<QAbstractSocket>& socket : sockets) {
        if (socket)
            waiting += socket->bytesToWrite();
    }
    return waiting;
}

// What waits in the locker's sockets to be written to the master: the
// memory a master that reads nothing makes it hold.
qint64 waitingToSend(LinkRig& rig)
{
    return waitingIn(linkSockets(rig));
}

// A master's flood: messages of requests, each reply of ReplySize bytes,
// or bursts of pings.
constexpr int Pieces = 2000;
constexpr int ReplySize = 4000;
constexpr int PingsPerBurst = 800;
constexpr int PingSize = 125;

// A line of another device of the program (the serial line of the board is
// one): a pipe watched by the event loop, the way the serial port is. Each
// byte written to it is an event the program must serve soon.
struct OtherDevice
{
    OtherDevice()
    {
        if (::pipe(fds) != 0)
            qFatal("no pipe");
        notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] {
            char byte = 0;
            if (::read(fds[0], &byte, 1) == 1 && served)
                served();
        });
    }
    ~OtherDevice()
    {
        notifier.reset();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void signal() { (void)!::write(fds[1], "x", 1); }

    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> served;
};

} // namespace

class tst_ClusterNetwork : public QObject
{
    Q_OBJECT

private slots:
    void withoutManagerEverythingThrows()
    {
        QVERIFY(!ClusterNetwork::g_private);
        try {
            ClusterNetwork::call_method("m", QJsonValue(), {});
            QFAIL("call_method without a manager");
        } catch (const std::logic_error& e) {
            QCOMPARE(QString(e.what()), QStringLiteral("Using uncontructed ClusterNetwork component"));
        }
        QVERIFY_EXCEPTION_THROWN(ClusterNetwork::register_method_handler("m", {}, nullptr), std::logic_error);
    }

    void enableNeedsSerialCode()
    {
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.make(rig.intervals.link, false, QString());
        QVERIFY_EXCEPTION_THROWN(rig.link->enable_master_connect(), std::runtime_error);
        QCOMPARE(rig.state(), Manager::DISCONNECTED);
        QVERIFY(rig.d().connections.empty());
    }

    void masterNodeMadeAtConstruction()
    {
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(!DB::ClusterNode::findByPk(1));
        rig.make();
        auto node = DB::ClusterNode::findByPk(1);
        QVERIFY(node);
        QVERIFY(node->getDatabaseKey().isNull());
        QVERIFY(!rig.link->getDBNodePk());

        // An existing row is left as it is.
        node->setDatabaseKey("kept");
        node->save();
        rig.link.reset();
        rig.make();
        QCOMPARE(DB::ClusterNode::findByPk(1)->getDatabaseKey(), QStringLiteral("kept"));
        QCOMPARE(DB::ClusterNode::getRecordsCount(), 1LL);
    }

    void defaultTimeoutSetting_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<qint64>("timeoutMs");
        QTest::newRow("absent") << QString() << qint64(60000);
        QTest::newRow("number") << "250" << qint64(250);
        QTest::newRow("not a number") << "soon" << qint64(0);
    }
    void defaultTimeoutSetting()
    {
        QFETCH(QString, setting);
        QFETCH(qint64, timeoutMs);
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        if (!setting.isNull())
            DB::Settings::setValue("ClusterNetwork::default_rpc_timeout", setting);
        rig.make(ClusterNetwork::Timings());
        QCOMPARE(qint64(rig.d().defaultRpcTimeout.count()), timeoutMs);
    }

    // The link's own methods; the last one restarts the link.
    void ownMethods()
    {
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.start();
        QVERIFY(rig.authenticate());
        TestMaster& master = rig.master;

        QCOMPARE(master.callAndWait("ClusterNetwork.get_serial_code").value("result").toString(),
                 QStringLiteral("SERIAL-1"));
        QCOMPARE(master.callAndWait("ClusterNetwork.get_database_key").value("result").toString(),
                 DB::Manager::instance().getDatabaseKey());
        QCOMPARE(master.callAndWait("ClusterNetwork.nothing").value("error").toObject().value("code"),
                 QJsonValue(-32601));

        QSignalSpy closed(rig.link.get(), &Manager::disconnected);
        const QJsonObject answer = master.callAndWait("ClusterNetwork::reconnect", QJsonObject{{"ignored", 1}});
        QVERIFY(answer.contains("result"));
        QVERIFY(answer.value("result").isNull());
        QVERIFY(closed.wait(5000));
        QCOMPARE(rig.d().connections.front().socket->closeCode(), QWebSocketProtocol::CloseCodeAbnormalDisconnection);
        QVERIFY(master.waitForConnections(2));
        QVERIFY(rig.authenticate());
        QVERIFY2(master.failures().isEmpty(), qPrintable(master.failures().join('\n')));
    }

    // With the link's debug logs switched on, a one-time-code digest the
    // master sends, and the locker's answer that repeats it, are logged
    // with the digest redacted on every line that shows the message.
    void debugLogsRedactCredentials()
    {
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.start();
        QVERIFY(rig.authenticate());
        DebugEngine::Manager debug;
        debug.set_default_enable_eval_function([](const DebugEngine::Manager::Context& context) {
            for (const char* category : {"raw_msg", "rpc_method_request", "rpc_method_response"}) {
                if (qstrcmp(context.category, category) == 0)
                    return DebugEngine::Bits(1);
            }
            return DebugEngine::Bits(0);
        });
        ClusterNetwork::register_method_handler(
            "Test.echo_code",
            [](std::shared_ptr<ClusterNetwork::MethodRequest> request) {
                request->send_result(request->get_params());
            },
            nullptr);
        const QString digest = QStringLiteral("c2VjcmV0LWRpZ2VzdC1vZi10aGUtY29kZQ==");
        TestSupport::MessageCapture capture;
        const QJsonObject reply =
            rig.master.callAndWait("Test.echo_code", QJsonObject{{"Id", 7}, {"OTP", digest}});
        QCOMPARE(reply.value("result").toObject().value("OTP").toString(), digest);

        QStringList shown;
        for (const QString& line : capture.messages()) {
            QVERIFY2(!line.contains(digest), qPrintable(line));
            if (line.contains(QLatin1String("<redacted>")))
                shown << line.section(' ', 0, 0);
        }
        shown.removeDuplicates();
        shown.sort();
        QCOMPARE(shown, (QStringList{"[ClusterNetwork::BinaryMsg]", "[RpcEngine::MethodRequest]",
                                     "[RpcEngine::MethodResponse]"}));
    }

    // Each binary message may carry several pieces; each goes to the side
    // its channel byte names, in order; a piece of no channel is dropped.
    void severalPiecesInOneMessage()
    {
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.start();
        QVERIFY(rig.authenticate());
        QStringList order;
        ClusterNetwork::register_method_handler(
            "Test.first",
            [&](std::shared_ptr<ClusterNetwork::MethodRequest> request) {
                order << "request " + request->get_params().toString();
                request->send_result(QJsonValue());
            },
            nullptr);
        rig.master.hold("Test.echo");
        CallLog log;
        ClusterNetwork::call_method("Test.echo", QJsonValue(), log.callback());
        QVERIFY(rig.master.waitForRequest("Test.echo"));
        const int lockerId = rig.master.requestsFor("Test.echo").first().id.toInt();

        TestSupport::MessageCapture capture;
        rig.master.sendRaw(QStringLiteral("{\"id\":900,\"method\":\"Test.first\",\"params\":\"one\"}S\n"
                                          "\n"
                                          "{\"id\":901,\"method\":\"Test.first\",\"params\":\"lost\"}X\n"
                                          "{\"id\":%1,\"result\":\"pong\"}C\n"
                                          "{\"id\":902,\"method\":\"Test.first\",\"params\":\"two\"}S")
                               .arg(lockerId)
                               .toUtf8());
        QVERIFY(LinkRig::eventually([&] { return log.calls == 1 && order.size() == 2; }));
        QCOMPARE(log.last.result, QJsonValue("pong"));
        QCOMPARE(order, (QStringList{"request one", "request two"}));
        QVERIFY(rig.master.waitForReply(900).contains("result"));
        QVERIFY(rig.master.waitForReply(902).contains("result"));
        QVERIFY(rig.master.waitForReply(901, 200).isEmpty());
        bool dropped = false;
        for (const QString& warning : capture.messages(QtWarningMsg))
            dropped |= warning.startsWith("[ClusterNetwork::Manager::onBinaryMessage] channel not supported:");
        QVERIFY(dropped);
        QCOMPARE(rig.state(), Manager::AUTHENTICATED);
        QVERIFY2(rig.master.failures().isEmpty(), qPrintable(rig.master.failures().join('\n')));
    }

    void masterKeyStoredAtFirstContact_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none stored") << QString() << "master-key";
        QTest::newRow("another stored") << "earlier-master" << "earlier-master";
        QTest::newRow("empty stored") << "" << "";
    }
    void masterKeyStoredAtFirstContact()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.make();
        if (!stored.isNull()) {
            auto node = DB::ClusterNode::findByPk(1);
            node->setDatabaseKey(stored);
            node->save();
        }
        rig.link->enable_master_connect();
        QVERIFY(rig.authenticate());
        const QString now = DB::ClusterNode::findByPk(1)->getDatabaseKey();
        QCOMPARE(now, expected);
        QCOMPARE(now.isNull(), expected.isNull());
        QVERIFY(rig.link->getDBNodePk());
        QCOMPARE(rig.link->getDBNodePk()->Id, 1);
        QCOMPARE(rig.d().masterDatabaseKey, QStringLiteral("master-key"));
    }

    // AUTHENTICATED follows the later of the two acceptances, whichever it is.
    void handshakeInEitherOrder_data()
    {
        QTest::addColumn<bool>("masterFirst");
        QTest::newRow("master accepts first") << true;
        QTest::newRow("locker accepts first") << false;
    }
    void handshakeInEitherOrder()
    {
        QFETCH(bool, masterFirst);
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        TestMaster& master = rig.master;
        master.hold("ClusterNetwork.notify_is_accepted");
        rig.make();
        QSignalSpy updates(rig.link.get(), &Manager::stateUpdate);
        QSignalSpy authenticated(rig.link.get(), &Manager::authenticated);
        rig.link->enable_master_connect();
        QVERIFY(master.waitForRequest("ClusterNetwork.notify_is_accepted"));
        QCOMPARE(rig.state(), Manager::CONNECTED);

        if (masterFirst) {
            QVERIFY(master.callAndWait("ClusterNetwork.notify_is_accepted").contains("result"));
            QVERIFY(rig.d().lockerAccepted);
            QCOMPARE(rig.state(), Manager::CONNECTED);
            QVERIFY(master.release("ClusterNetwork.notify_is_accepted", QJsonValue()));
        } else {
            QVERIFY(master.release("ClusterNetwork.notify_is_accepted", QJsonValue()));
            QVERIFY(LinkRig::eventually([&] { return rig.d().masterAccepted; }));
            QCOMPARE(rig.state(), Manager::CONNECTED);
            QVERIFY(master.callAndWait("ClusterNetwork.notify_is_accepted").contains("result"));
        }
        QVERIFY(LinkRig::eventually([&] { return rig.state() == Manager::AUTHENTICATED; }));
        QCOMPARE(authenticated.size(), 1);
        QCOMPARE(updates.size(), 3);
        QCOMPARE(updates.at(1).at(0).value<Manager::State>(), Manager::CONNECTING);
        QCOMPARE(updates.at(1).at(1).value<Manager::State>(), Manager::CONNECTED);
        QCOMPARE(updates.at(2).at(1).value<Manager::State>(), Manager::AUTHENTICATED);
        QVERIFY(rig.link->property("authenticated").toBool());
    }

    // A handshake that cannot finish closes the link; the back-off tries
    // again and the master sees a new link.
    void failedHandshakeRestartsLink_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("key call answered with an error") << "key error";
        QTest::newRow("key of the wrong type") << "key type";
        QTest::newRow("key call times out") << "key silence";
        QTest::newRow("acceptance answered with an error") << "accept error";
        QTest::newRow("master's node row gone") << "no row";
    }
    void failedHandshakeRestartsLink()
    {
        QFETCH(QString, failure);
        // A thirtieth of operation's intervals: a key call never answered
        // times out (2 s) within the wait.
        LinkRig rig(TestMaster::Plain, 1.0 / 30);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        TestMaster& master = rig.master;
        const QString keyCall = "ClusterNetwork.get_database_key";
        if (failure == "key error")
            master.answerError(keyCall, 3, "no key for you");
        else if (failure == "key type")
            master.setDatabaseKey(42);
        else if (failure == "key silence")
            master.ignore(keyCall);
        else if (failure == "accept error")
            master.answerError("ClusterNetwork.notify_is_accepted", -1, "not you");
        rig.make();
        if (failure == "no row")
            rig.database.exec("DELETE FROM ClusterNode");

        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        rig.link->enable_master_connect();
        QVERIFY(master.waitForDisconnections(1));
        // The second link may already have failed in turn: it came, which is
        // what counts.
        QTRY_VERIFY_WITH_TIMEOUT(master.connectionCount() >= 2, 5000);
        QVERIFY(rig.state() != Manager::AUTHENTICATED);
        QVERIFY(!rig.d().masterAccepted);
        bool logged = false;
        for (const QString& line : capture.messages())
            logged |= line.startsWith("[ClusterNetwork::Handshake] failed:");
        QVERIFY(logged);
    }

    // A handshake call of a link that has since dropped ends on the new
    // link's watch; its failure must not touch the new link.
    void staleHandshakeOutcomeIgnored()
    {
        LinkRig rig;
        const ClusterNetwork::Timings& timings = rig.intervals.link;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.master.hold("ClusterNetwork.get_database_key");
        rig.start();
        QVERIFY(rig.master.waitForRequest("ClusterNetwork.get_database_key"));
        rig.master.setDatabaseKey("master-key");
        rig.master.dropLink();
        QVERIFY(rig.master.waitForConnections(2));
        QVERIFY(rig.authenticate());
        // The stale call ends by its time-out.
        QVERIFY(LinkRig::eventually([&] { return rig.d().client->pending_count() == 0; },
                                    int(timings.defaultRpcTimeout.count()) + LinkRig::kPausesMs));
        QCOMPARE(rig.state(), Manager::AUTHENTICATED);
        QCOMPARE(rig.master.disconnectionCount(), 1);
    }

    void callsWhileNoLinkTimeOut()
    {
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.make(); // DISCONNECTED
        CallLog before;
        ClusterNetwork::call_method("Test.early", QJsonValue(), 60s, before.callback());
        QCOMPARE(before.calls, 0);
        QVERIFY(LinkRig::eventually([&] { return before.calls == 1; }, 1000));
        QCOMPARE(before.code(), -1LL);
        QCOMPARE(before.message(), QStringLiteral("Timeout happened"));
        QVERIFY(before.last.result.isNull());

        rig.master.stopListening();
        rig.link->enable_master_connect(); // CONNECTING
        CallLog connecting;
        ClusterNetwork::call_method("Test.early", QJsonValue(), connecting.callback());
        QVERIFY(LinkRig::eventually([&] { return connecting.calls == 1; }, 1000));
        QCOMPARE(connecting.message(), QStringLiteral("Timeout happened"));
        QVERIFY(rig.master.requestsFor("Test.early").isEmpty());
    }

    void callOutcomes()
    {
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.start();
        QVERIFY(rig.authenticate());
        rig.master.answer("Test.value", QJsonObject{{"a", 1}});
        rig.master.answerError("Test.error", 17, QStringLiteral("na\u00efve"));
        CallLog value, error, none;
        ClusterNetwork::call_method("Test.value", QJsonArray{1}, value.callback());
        ClusterNetwork::call_method("Test.error", QJsonValue(), error.callback());
        ClusterNetwork::call_method("Test.value", QJsonValue(), std::function<void(ClusterNetwork::CallResult)>());
        QVERIFY(LinkRig::eventually([&] { return value.calls == 1 && error.calls == 1; }));
        QCOMPARE(value.last.result, QJsonValue(QJsonObject{{"a", 1}}));
        QVERIFY(!value.last.exception);
        QVERIFY(error.last.result.isNull());
        QCOMPARE(error.code(), 17LL);
        QCOMPARE(error.message(), QStringLiteral("na\u00efve"));
        QCOMPARE(rig.master.requestsFor("Test.value").first().params, QJsonValue(QJsonArray{1}));
        QVERIFY(!rig.master.requestsFor("Test.value").first().object.contains("timeout"));
        (void)none;
    }

    // A dropped link ends nothing by itself: calls end by their own
    // time-out, and an answer given later goes out on the new link.
    void dropKeepsCallsAndRequests()
    {
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.start();
        QVERIFY(rig.authenticate());
        std::shared_ptr<ClusterNetwork::MethodRequest> kept;
        ClusterNetwork::register_method_handler(
            "Test.slow", [&](std::shared_ptr<ClusterNetwork::MethodRequest> request) { kept = request; }, nullptr);
        const int id = rig.master.call("Test.slow");
        QVERIFY(LinkRig::eventually([&] { return bool(kept); }));
        rig.master.ignore("Test.never");
        CallLog pending;
        ClusterNetwork::call_method("Test.never", QJsonValue(), 700ms, pending.callback());
        QVERIFY(rig.master.waitForRequest("Test.never"));

        QSignalSpy disconnected(rig.link.get(), &Manager::disconnected);
        QSignalSpy updates(rig.link.get(), &Manager::stateUpdate);
        QSignalSpy changes(rig.link.get(), &Manager::connectionStateChanged);
        rig.master.dropLink();
        QVERIFY(disconnected.wait(5000));
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.at(0).at(0).value<Manager::State>(), Manager::AUTHENTICATED);
        QCOMPARE(updates.at(0).at(1).value<Manager::State>(), Manager::DISCONNECTED);
        QCOMPARE(changes.size(), 1);
        QVERIFY(!rig.link->getDBNodePk());
        QCOMPARE(pending.calls, 0);

        QVERIFY(rig.master.waitForConnections(2));
        QVERIFY(rig.authenticate());
        QVERIFY(LinkRig::eventually([&] { return pending.calls == 1; }));
        QCOMPARE(pending.message(), QStringLiteral("Timeout happened"));
        kept->send_result("late");
        QCOMPARE(rig.master.waitForReply(id).value("result"), QJsonValue("late"));
    }

    // A peer that accepts the connection and then says nothing, neither to
    // the upgrade nor to the TLS handshake: each attempt is given up after
    // the open time-out, and the back-off tries again.
    void stalledOpeningGivenUp_data()
    {
        QTest::addColumn<bool>("ssl");
        QTest::newRow("WebSocket upgrade unanswered") << false;
        QTest::newRow("TLS handshake unanswered") << true;
    }
    void stalledOpeningGivenUp()
    {
        QFETCH(bool, ssl);
        // A hundredth of operation's intervals: each opening is given up
        // after 300 ms.
        LinkRig rig(TestMaster::Plain, 0.01);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        TestSupport::SilentPeer peer;
        QVERIFY(peer.isValid());
        ClusterNetwork::Timings timings = rig.intervals.link;
        // Changed alone: the repeats within one period of the log are
        // counted, not logged, and a period past the test's end shows it in
        // one look (the program's is two openings long).
        timings.repeatSummaryPeriod = 1h;
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        rig.link = std::make_unique<Manager>("SERIAL-1", peer.host(), peer.port(), ssl, timings);
        QSignalSpy updates(rig.link.get(), &Manager::stateUpdate);
        rig.link->enable_master_connect();

        QVERIFY(peer.waitForConnections(3, 10000));
        QVERIFY(LinkRig::eventually([&] { return peer.closedCount() >= 2; }));
        // Each attempt had its whole time (a coarse timer may fire 5% early).
        const QList<qint64> times = peer.connectionTimes();
        for (int i = 1; i < times.size(); ++i)
            QVERIFY2(times[i] - times[i - 1] >= timings.openTimeout.count() * 95 / 100,
                     qPrintable(QString::number(times[i] - times[i - 1])));
        QCOMPARE(rig.state(), Manager::CONNECTING);
        QCOMPARE(updates.size(), 1);
        QCOMPARE(logged(capture.messages(), "[ClusterNetwork::Connection] opening timed out").size(), 1);
    }

    // The master's message is read only up to the cap: a larger one closes
    // the link with "message too big" (1009) before it is held in memory, and
    // the link comes back; one at the cap is served.
    void messageSizeCapped_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("served");
        QTest::newRow("at the cap") << int(ClusterNetwork::MaxIncomingMessageSize) << true;
        QTest::newRow("one byte over the cap") << int(ClusterNetwork::MaxIncomingMessageSize) + 1 << false;
    }
    void messageSizeCapped()
    {
        QFETCH(int, size);
        QFETCH(bool, served);
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.start();
        QVERIFY(rig.authenticate());
        ClusterNetwork::register_method_handler(
            "Test.big",
            [](std::shared_ptr<ClusterNetwork::MethodRequest> request) {
                request->send_result(request->get_params().toString().size());
            },
            nullptr);
        // One request whose parameter fills the message to `size` bytes.
        const QByteArray head = "{\"id\":900,\"method\":\"Test.big\",\"params\":\"";
        const QByteArray tail = "\"}S\n";
        const int filler = size - head.size() - tail.size();
        const QByteArray message = head + QByteArray(filler, 'x') + tail;
        QCOMPARE(message.size(), size);

        QSignalSpy disconnected(rig.link.get(), &Manager::disconnected);
        rig.master.sendRaw(message);
        if (served) {
            QCOMPARE(rig.master.waitForReply(900, 30000).value("result"), QJsonValue(filler));
            QCOMPARE(rig.master.disconnectionCount(), 0);
            return;
        }
        QVERIFY(disconnected.wait(30000));
        QVERIFY(rig.master.waitForDisconnections(1));
        QCOMPARE(rig.master.lastCloseCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        QVERIFY(rig.master.waitForConnections(2));
        QVERIFY(rig.authenticate());
        QVERIFY(rig.master.waitForReply(900, 200).isEmpty());
    }

    // A flood of bad messages: each complaint is logged once, by the
    // message's start only, and the rest counted when the period ends.
    void badMessagesLogBounded_data()
    {
        QTest::addColumn<QByteArray>("piece");
        QTest::addColumn<QString>("complaint");
        QTest::addColumn<int>("type");
        const QByteArray bulk(256 * 1024, 'x');
        QTest::newRow("reply that is no JSON") << "{" + bulk + "C"
                                               << "[RpcEngine::Client::Manager::recved_message] Parse error"
                                               << int(QtWarningMsg);
        QTest::newRow("reply whose id is a long text")
            << "{\"id\":\"" + bulk + "\",\"result\":1}C"
            << "[RpcEngine::Client::Manager::recved_message] Message 'id'" << int(QtWarningMsg);
        QTest::newRow("piece of no channel")
            << bulk + "X"
            << "[ClusterNetwork::Manager::onBinaryMessage] channel not supported:" << int(QtWarningMsg);
        QTest::newRow("request whose handler throws")
            << QByteArray("{\"id\":1,\"method\":\"Test.throws\"}S") << "[RPC] Unknown Server Error:"
            << int(QtCriticalMsg);
    }
    void badMessagesLogBounded()
    {
        QFETCH(QByteArray, piece);
        QFETCH(QString, complaint);
        QFETCH(int, type);
        // A thirtieth of operation's intervals: the period of the log, whose
        // end reports the repeats, is 2 s.
        LinkRig rig(TestMaster::Plain, 1.0 / 30);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.start();
        QVERIFY(rig.authenticate());
        ClusterNetwork::register_method_handler(
            "Test.throws",
            [](std::shared_ptr<ClusterNetwork::MethodRequest>) -> void {
                throw std::runtime_error("the master's input refused");
            },
            nullptr);

        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        constexpr int Messages = 20;
        for (int i = 0; i < Messages; ++i)
            rig.master.sendRaw(piece + '\n');
        QVERIFY(LinkRig::eventually(
            [&] { return occurrences(capture.messages(QtMsgType(type)), complaint) == Messages; }, 20000));
        const QStringList lines = logged(capture.messages(QtMsgType(type)), complaint);
        QVERIFY2(lines.size() <= 2, qPrintable(QString::number(lines.size())));
        for (const QString& line : lines)
            QVERIFY2(line.size() < 400, qPrintable(line.left(400)));
        QCOMPARE(rig.state(), Manager::AUTHENTICATED);
    }

    // One message of many pieces under the size cap is served a few pieces
    // per turn of the event loop: another device's event that comes while
    // the first piece is served is handled before the message is done, as
    // a door opening on the serial line must be. Every request is answered,
    // and the replies go out without a write of their own each.
    void manyPiecesLeaveRoomForOtherEvents_data()
    {
        QTest::addColumn<int>("pieces");
        QTest::addColumn<int>("size");
        QTest::newRow("many small pieces") << 2000 << 0;
        QTest::newRow("a few large pieces") << 6 << 1024 * 1024;
    }
    void manyPiecesLeaveRoomForOtherEvents()
    {
        QFETCH(int, pieces);
        QFETCH(int, size);
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.start();
        QVERIFY(rig.authenticate());
        const int Pieces = pieces;
        OtherDevice device;
        int handled = 0;
        int handledWhenServed = -1;
        device.served = [&] { handledWhenServed = handled; };
        ClusterNetwork::register_method_handler(
            "Test.count",
            [&](std::shared_ptr<ClusterNetwork::MethodRequest> request) {
                if (handled++ == 0)
                    device.signal();
                request->send_result(handled);
            },
            nullptr);
        QSignalSpy writes(rig.d().connections.front().socket.get(), &QWebSocket::bytesWritten);
        QByteArray message = requests(Pieces, "Test.count");
        if (size > 0)
            message.replace("\"}S", "\",\"params\":\"" + QByteArray(size, 'p') + "\"}S");
        rig.master.sendRaw(message);
        QVERIFY(LinkRig::reaches([&] { return rig.master.replies().size(); }, Pieces));
        QCOMPARE(handled, Pieces);
        QVERIFY2(handledWhenServed > 0 && handledWhenServed < Pieces, qPrintable(QString::number(handledWhenServed)));
        QCOMPARE(rig.master.replies().last().value("result"), QJsonValue(Pieces));
        // One write per turn's pieces at most, not one per reply.
        if (size == 0)
            QVERIFY2(writes.size() <= Pieces / 10, qPrintable(QString::number(writes.size())));
        QCOMPARE(rig.state(), Manager::AUTHENTICATED);
    }

    // A message may carry a bounded number of pieces, and may not go on
    // with nothing but pieces the locker refuses: past either bound it is
    // refused as a message over the size cap is (the link closed with
    // 1009, or 1008 for the bad pieces), and the link comes back. What came
    // faster than it is served is bounded the same way.
    void piecesOfAMessageBounded_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("times");
        QTest::addColumn<int>("served");
        QTest::addColumn<int>("closeCode");
        // Handed to the link as its socket hands messages over, one after the
        // other before any is served: the test master, on the same event
        // loop, cannot send large messages faster than they are served.
        QTest::addColumn<bool>("handedOver");
        const int bound = ClusterNetwork::MaxPiecesPerMessage;
        const int run = ClusterNetwork::MaxBadPiecesInARow;
        const QByteArray good = "{\"method\":\"Test.quiet\"}S\n";
        const QByteArray bad = "{\"method\":\"Test.throws\"}S\n";
        QTest::newRow("at the bound") << requests(bound, "Test.quiet", -1) << 1 << bound << -1 << false;
        QTest::newRow("a piece over the bound") << requests(bound + 1, "Test.quiet", -1) << 1 << 0
                                                << int(QWebSocketProtocol::CloseCodeTooMuchData) << false;
        QTest::newRow("millions of empty pieces")
            << QByteArray(4 * 1024 * 1024, '\n') + good << 1 << 1 << -1 << false;
        QTest::newRow("millions of tiny pieces")
            << QByteArray(ClusterNetwork::MaxIncomingMessageSize / 2, 'S').replace("SS", "S\n") << 1 << 0
            << int(QWebSocketProtocol::CloseCodeTooMuchData) << false;
        QTest::newRow("messages faster than they are served")
            << requests(bound, "Test.quiet", -1) << ClusterNetwork::MaxWaitingPieces / bound + 2 << -1
            << int(QWebSocketProtocol::CloseCodeTooMuchData) << false;
        // Two pieces of 4 MiB each, a message at the size cap.
        const QByteArray large =
            "{\"method\":\"Test.quiet\",\"params\":\"" + QByteArray(4 * 1024 * 1024 - 40, 'p') + "\"}S\n";
        // The one past the bound refused, and the one after it not taken.
        QTest::newRow("large messages faster than they are served")
            << large.repeated(2)
            << int(ClusterNetwork::MaxWaitingBytes / ClusterNetwork::MaxIncomingMessageSize) + 2 << 0
            << int(QWebSocketProtocol::CloseCodeTooMuchData) << true;
        QTest::newRow("bad pieces one short of the run") << bad.repeated(run - 1) + good << 1 << 1 << -1 << false;
        const struct
        {
            const char* name;
            QByteArray piece;
        } runs[] = {{"a run of handler errors", bad},
                    {"a run of unknown methods", "{\"id\":1,\"method\":\"Test.none\"}S\n"},
                    {"a run of pieces that are no JSON", "{S\n"},
                    {"a run of requests that are no object", "[1]S\n"},
                    {"a run of replies to no call", "{\"id\":99999,\"result\":1}C\n"},
                    {"a run of pieces of no channel", "{}X\n"}};
        // The run ends within a turn's pieces: none after it is served.
        for (const auto& r : runs)
            QTest::newRow(r.name) << good + r.piece.repeated(run) + good.repeated(100) << 1 << 1
                                  << int(QWebSocketProtocol::CloseCodePolicyViolated) << false;
        QTest::newRow("bad pieces among good ones")
            << (bad.repeated(run - 1) + good).repeated(20) << 1 << 20 << -1 << false;
        QTest::newRow("bad pieces at the end of a message and the start of the next")
            << bad.repeated(run / 2 + 1) + good + bad.repeated(run / 2 + 1) << 2 << 2 << -1 << false;
    }
    void piecesOfAMessageBounded()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, times);
        QFETCH(int, served);
        QFETCH(int, closeCode);
        QFETCH(bool, handedOver);
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.start();
        QVERIFY(rig.authenticate());
        int quiet = 0;
        ClusterNetwork::register_method_handler(
            "Test.quiet", [&](std::shared_ptr<ClusterNetwork::MethodRequest>) { ++quiet; }, nullptr);
        ClusterNetwork::register_method_handler(
            "Test.throws",
            [](std::shared_ptr<ClusterNetwork::MethodRequest>) -> void { throw std::runtime_error("refused"); },
            nullptr);
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        QVERIFY(message.size() <= int(ClusterNetwork::MaxIncomingMessageSize));
        for (int i = 0; i < times; ++i) {
            if (handedOver)
                rig.d().on_binary_message(rig.d().connections.front(), message);
            else
                rig.master.sendRaw(message);
        }
        // What was refused is dropped at once, and a refused link takes
        // nothing more while it closes.
        if (handedOver && closeCode >= 0)
            QCOMPARE(rig.d().waitingPieces, 0);
        if (closeCode < 0) {
            QVERIFY(LinkRig::eventually([&] { return quiet >= served; }, 30000));
            // The link keeps the order of messages: this answer comes after
            // every piece before it was served.
            QVERIFY(rig.master.callAndWait("ClusterNetwork.get_serial_code").contains("result"));
            QCOMPARE(quiet, served);
            QCOMPARE(rig.master.disconnectionCount(), 0);
            return;
        }
        QVERIFY(rig.master.waitForDisconnections(1, 30000));
        QCOMPARE(int(rig.master.lastCloseCode()), closeCode);
        if (served >= 0)
            QCOMPARE(quiet, served);
        // Only what was served before the refusal, a few turns' worth.
        QVERIFY2(quiet < 2000, qPrintable(QString::number(quiet)));
        QVERIFY(rig.master.waitForConnections(2));
        QVERIFY(rig.authenticate());
        const int after = quiet;
        QVERIFY(rig.master.callAndWait("ClusterNetwork.get_serial_code").contains("result"));
        QCOMPARE(quiet, after);
        QVERIFY(!logged(capture.messages(), "[ClusterNetwork::Connection] closing the link:").isEmpty());
    }

    // What waits of a link when it ends is never served: not on the next
    // link, nor after the end.
    void nothingServedAfterTheLinkEnds()
    {
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.start();
        QVERIFY(rig.authenticate());
        int handled = 0;
        ClusterNetwork::register_method_handler(
            "Test.drop",
            [&](std::shared_ptr<ClusterNetwork::MethodRequest>) {
                if (handled++ == 0)
                    rig.master.dropLink();
            },
            nullptr);
        QSignalSpy disconnected(rig.link.get(), &Manager::disconnected);
        rig.master.sendRaw(requests(5000, "Test.drop", -1));
        QVERIFY(disconnected.wait(10000));
        const int atTheEnd = handled;
        QVERIFY2(atTheEnd < 5000, qPrintable(QString::number(atTheEnd)));
        QVERIFY(rig.master.waitForConnections(2));
        QVERIFY(rig.authenticate());
        QVERIFY(rig.master.callAndWait("ClusterNetwork.get_serial_code").contains("result"));
        QCOMPARE(handled, atTheEnd);
    }

    // A master that floods the locker with pings or requests: while it
    // reads what the locker sends, every ping is answered and every request
    // served, and the link kept; while it reads nothing, what waits for it
    // stays within the bound (no more is served past it, and pongs that
    // pile up past it are a flood) and the link is dropped, then opened
    // again. Over TLS what waits is in two buffers, the TLS socket's (not
    // yet encrypted) and its TCP socket's (encrypted): the bound holds for
    // both together.
    void whatWaitsForTheMasterBounded_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("pings");
        QTest::addColumn<bool>("reads");
        for (const bool tls : {false, true}) {
            const char* link = tls ? "TLS" : "plain";
            QTest::addRow("%s, pings, all read", link) << tls << true << true;
            QTest::addRow("%s, pings, nothing read", link) << tls << true << false;
            QTest::addRow("%s, requests, all read", link) << tls << false << true;
            QTest::addRow("%s, requests, nothing read", link) << tls << false << false;
        }
    }
    void whatWaitsForTheMasterBounded()
    {
        QFETCH(bool, tls);
        QFETCH(bool, pings);
        QFETCH(bool, reads);
        // The program's own intervals.
        LinkRig rig(tls ? TestMaster::Tls : TestMaster::Plain, 1.0);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(startAuthenticated(rig, tls));
        int served = 0;
        ClusterNetwork::register_method_handler(
            "Test.reply",
            [&](std::shared_ptr<ClusterNetwork::MethodRequest> request) {
                ++served;
                request->send_result(QString(ReplySize, 'r'));
            },
            nullptr);
        if (!reads)
            rig.master.stopReading();
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        QSignalSpy disconnected(rig.link.get(), &Manager::disconnected);
        const QList<QPointer<QAbstractSocket>> sockets = linkSockets(rig);

        // Requests as a master that misbehaves sends them: messages of 2000
        // pieces, each under every bound of what comes in, the next once the
        // locker has served the last or, when it reads nothing and the
        // locker serves nothing, a few a second all the same. Pings in
        // bursts, each turn, or once the last is answered when the locker
        // holds what the master does not read.
        const QByteArray message = requests(Pieces, "Test.reply");
        // Past the bound no more is served: what waits beyond it is one
        // reply, or the pongs of a read or two.
        const qint64 beyond = pings ? ClusterNetwork::MaxPongBacklog + 2 * PingsPerBurst * (PingSize + 6) : 2 * ReplySize;
        // Several times the bound in all (the kernel's buffers take a few
        // MiB before anything waits in the locker) ...
        const int bursts = pings ? 200 : 5;
        // ... and far past it only a locker that bounds nothing gets: the
        // test stops there rather than take the machine's memory.
        const qint64 unbounded = 4 * ClusterNetwork::MaxWaitingToSend;
        qint64 peak = 0;
        int sent = 0;
        int lastServed = 0;
        QElapsedTimer sinceServed;
        sinceServed.start();
        QDeadlineTimer deadline(60000);
        // A master that reads all goes on while the locker serves, however
        // slowly a loaded machine lets it.
        const auto servesOn = [&] { return sinceServed.elapsed() < 30000; };
        while ((reads ? sent < bursts && servesOn() : !deadline.hasExpired()) && disconnected.isEmpty() &&
               peak <= unbounded) {
            if (served != lastServed) {
                lastServed = served;
                sinceServed.restart();
            }
            if (pings) {
                const qint64 before = waitingToSend(rig);
                rig.master.ping(PingsPerBurst, PingSize);
                ++sent;
                // Once the kernel takes no more of a master that reads
                // nothing (the locker holds some), the next burst goes when
                // the locker has answered this one, so that each of its
                // reads brings one burst, as bursts that come apart do. Over
                // TLS the master's and the locker's extra turns (encrypting,
                // decrypting) would otherwise let several bursts pile up
                // into one read on a loaded machine.
                if (!reads && before > 0)
                    LinkRig::eventually(
                        [&] {
                            return !disconnected.isEmpty() ||
                                   waitingToSend(rig) >= before + PingsPerBurst * (PingSize + 6);
                        },
                        100);
            } else if (rig.d().waitingPieces == 0 || (!reads && sinceServed.elapsed() >= 300)) {
                rig.master.sendRaw(message);
                sinceServed.restart();
                ++sent;
            }
            QTest::qWait(1);
            peak = std::max(peak, waitingToSend(rig));
        }
        QVERIFY2(rig.master.failures().isEmpty(), qPrintable(rig.master.failures().join('\n')));
        QVERIFY2(peak <= ClusterNetwork::MaxWaitingToSend + beyond, qPrintable(QString::number(peak)));
        if (reads) {
            const int asked = pings ? 0 : bursts * Pieces;
            QVERIFY2(LinkRig::reaches([&] { return served; }, asked),
                     qPrintable(QStringLiteral("served %1 of %2, disconnections %3, errors: %4")
                                    .arg(served)
                                    .arg(asked)
                                    .arg(disconnected.size())
                                    .arg(capture.messages().join(QStringLiteral(" | ")))));
            QCOMPARE(served, asked);
            // The loop above stops sending, not the locker reading: up to a
            // second's worth of the pings (more on a loaded machine) is still
            // on its way when it ends, and a call now would queue behind it.
            // Every ping is answered, and the call is then one on a quiet link.
            const int pinged = pings ? sent * PingsPerBurst : 0;
            QVERIFY(LinkRig::reaches([&] { return rig.master.pongCount(); }, pinged));
            QCOMPARE(rig.master.pongCount(), pinged);
            QVERIFY(rig.master.callAndWait("ClusterNetwork.get_serial_code").contains("result"));
            QCOMPARE(rig.master.disconnectionCount(), 0);
            QCOMPARE(rig.state(), Manager::AUTHENTICATED);
            return;
        }
        QVERIFY(!disconnected.isEmpty());
        QCOMPARE(waitingIn(sockets), 0);
        QCOMPARE(logged(capture.messages(), "[ClusterNetwork::Connection] dropping the link:").size() +
                     logged(capture.messages(), "[ClusterNetwork::Connection] closing the link:").size(),
                 1);
        QVERIFY(rig.master.waitForConnections(2, 10000));
        QVERIFY(rig.authenticate());
        QVERIFY(rig.master.callAndWait("ClusterNetwork.get_serial_code").contains("result"));
    }

    // What the master asks while the link is held past the bound is served
    // once what waited has gone out, though the drain time may come before
    // any write or read of the link has looked: the time-out ends the hold.
    void drainTimeFindingItDrainedServesWhatWasHeld()
    {
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.start();
        QVERIFY(rig.authenticate());
        int served = 0;
        ClusterNetwork::register_method_handler(
            "Test.count",
            [&](std::shared_ptr<ClusterNetwork::MethodRequest> request) { request->send_result(++served); },
            nullptr);
        auto& connection = rig.d().connections.front();
        // Held, as past the bound; what the master asks now waits. Handed
        // over as the socket does, since a read of the link would look.
        connection.drainTimer->start(rig.intervals.link.drainTimeout);
        rig.d().on_binary_message(connection, requests(10, "Test.count"));
        QVERIFY(LinkRig::eventually([&] { return rig.d().waitingPieces == 10 && !rig.d().inboxTimer.isActive(); }));
        QCOMPARE(served, 0);
        // Nothing waits to go out: the drain time finds it drained.
        QCOMPARE(waitingToSend(rig), 0);
        connection.drainTimer->start(0);
        QVERIFY2(LinkRig::eventually([&] { return served == 10; }), qPrintable(QString::number(served)));
        QVERIFY(LinkRig::eventually([&] { return rig.master.replies().size() >= 10; }));
        QCOMPARE(rig.state(), Manager::AUTHENTICATED);
    }

    // What waits past the bound for a master that reads nothing must go
    // out within the drain time, or the link is closed as a dead one,
    // though the master keeps asking and is heard all the while.
    void undrainedLinkDropped_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("TLS") << true;
    }
    void undrainedLinkDropped()
    {
        QFETCH(bool, tls);
        LinkRig rig(tls ? TestMaster::Tls : TestMaster::Plain, 1.0 / 40);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        const ClusterNetwork::Timings& timings = rig.intervals.link;
        QVERIFY(startAuthenticated(rig, tls));
        ClusterNetwork::register_method_handler(
            "Test.reply",
            [](std::shared_ptr<ClusterNetwork::MethodRequest> request) {
                request->send_result(QString(ReplySize, 'r'));
            },
            nullptr);
        rig.master.stopReading();
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        QSignalSpy disconnected(rig.link.get(), &Manager::disconnected);
        const QList<QPointer<QAbstractSocket>> sockets = linkSockets(rig);

        // Requests whenever the locker has served the last, until it serves
        // no more (the kernel's buffers full before anything waits in it).
        const QByteArray message = requests(100, "Test.reply");
        const auto ask = [&] {
            if (rig.d().waitingPieces == 0)
                rig.master.sendRaw(message);
            else
                rig.master.sendRaw("\n");
        };
        QVERIFY(LinkRig::eventually(
            [&] {
                ask();
                return waitingToSend(rig) > ClusterNetwork::MaxWaitingToSend && rig.d().waitingPieces > 0;
            },
            30000));
        QElapsedTimer clock;
        clock.start();
        QTimer asking;
        QObject::connect(&asking, &QTimer::timeout, ask);
        asking.start(timings.watchdog / 10);
        QVERIFY(disconnected.wait(int(4 * timings.drainTimeout.count())));
        asking.stop();
        QVERIFY2(clock.elapsed() >= timings.drainTimeout.count() * 9 / 10, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(rig.d().connections.front().socket->closeCode(), QWebSocketProtocol::CloseCodeAbnormalDisconnection);
        QCOMPARE(waitingIn(sockets), 0);
        QCOMPARE(capture.messages()
                     .filter("[ClusterNetwork::Connection] dropping the link: the master takes nothing")
                     .size(),
                 1);
        QVERIFY(rig.master.waitForConnections(2, 10000));
        QVERIFY(rig.authenticate());
    }

    // A master gone silent, that reads nothing and so answers none of the
    // locker's pings: the watchdog closes the link, and the back-off opens a
    // new one from its first step.
    void watchdogClosesSilentLink()
    {
        // A hundredth of operation's intervals: a ping after 600 ms of
        // silence, the watchdog after 1.2 s.
        LinkRig rig(TestMaster::Plain, 0.01);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        const ClusterNetwork::Timings& timings = rig.intervals.link;
        rig.start();
        QVERIFY(rig.authenticate());
        rig.master.stopReading();
        QSignalSpy disconnected(rig.link.get(), &Manager::disconnected);
        QTest::ignoreMessage(QtCriticalMsg,
                             "[ClusterNetwork::Connection] Connection timeout detected! Forcibly restarting connection.");
        QVERIFY(disconnected.wait(5000));
        QCOMPARE(rig.d().connections.front().socket->closeCode(), QWebSocketProtocol::CloseCodeAbnormalDisconnection);
        QCOMPARE(rig.d().connections.front().attempt, 1);
        QVERIFY(rig.d().connections.front().reconnectTimer->interval() < 2 * timings.backoffUnit.count());
        QVERIFY(rig.master.waitForConnections(2));
    }

    // Pings answered by pongs hold a quiet link open past the watchdog.
    void pongsKeepLinkAlive()
    {
        // The link tests' tenth of operation's intervals: a ping after 6 s
        // of silence, the watchdog after 12 s. Not less: a loaded machine
        // pauses the test for a second or two now and then, and a pause past
        // the watchdog closes the link as silence does.
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.start();
        QVERIFY(rig.authenticate());
        QSignalSpy pongs(rig.d().connections.front().socket.get(), &QWebSocket::pong);
        // The third pong comes 18 s after the last message: past the watchdog.
        QVERIFY(LinkRig::eventually([&] { return pongs.size() >= 3; }, 30000));
        QCOMPARE(rig.master.disconnectionCount(), 0);
        QCOMPARE(rig.state(), Manager::AUTHENTICATED);
    }
};

QTEST_GUILESS_MAIN(tst_ClusterNetwork)
#include "tst_clusternetwork.moc"

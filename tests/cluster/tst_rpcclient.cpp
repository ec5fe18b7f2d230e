// The calling half of the remote calls: ids, the request's form, reply
// matching, deadlines, and exactly one outcome per call.

#include "cluster/rpcclient.h"

#include "support/messagecapture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using RpcEngine::Client::Manager;

namespace {

// One handler call as the test sees it. An error carries code and message, and a result carries
// only the value.
struct Outcome
{
    QString method;
    bool isError = false;
    qint64 code = 0;
    QString message;
    QJsonValue result;
};

// Collects outcomes; notes its own destruction.
class Recorder : public RpcEngine::Client::MethodResponseHandler
{
public:
    // The destroyed flag and the throws switch are optional. By default the recorder only appends
    // outcomes.
    Recorder(std::vector<Outcome>& outcomes, bool* destroyed = nullptr, bool throws = false)
        : m_outcomes(outcomes), m_destroyed(destroyed), m_throws(throws)
    {
    }
    ~Recorder() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }
    // The outcome is recorded before any throw, so a test can count the call even when the handler
    // fails.
    void result(QJsonValue value) override
    {
        // method is the handler's inherited member. The reply tests expect it to hold the name
        // passed to send_method_message.
        m_outcomes.push_back({method, false, 0, QString(), value});
        if (m_throws)
            throw std::runtime_error("handler trouble");
    }
    void error(qint64 code, QString message) override
    {
        m_outcomes.push_back({method, true, code, message, QJsonValue()});
        if (m_throws)
            throw std::runtime_error("handler trouble");
    }

private:
    // The recorder holds a reference, so the vector must outlive every handler the manager keeps.
    std::vector<Outcome>& m_outcomes;
    bool* m_destroyed;
    bool m_throws;
};

// Parses the first argument of the index-th send_message emission back into an object.
QJsonObject sentRequest(const QSignalSpy& spy, int index)
{
    return QJsonDocument::fromJson(spy.at(index).at(0).toByteArray()).object();
}

} // namespace

class tst_RpcClient : public QObject
{
    Q_OBJECT

private:
    // Every helper call sends null params with a plain recorder, so outcomes differ only by method
    // name and reply.
    void call(Manager& client, const QString& method, std::chrono::milliseconds timeout)
    {
        client.send_method_message(method, QJsonValue(), timeout, std::make_unique<Recorder>(m_outcomes));
    }

private slots:
    // Called before each test function and each data row, so outcomes never leak from one row to
    // the next.
    void init() { m_outcomes.clear(); }

    // Only a negative time-out is written into the request. Both the 60000 ms and the zero rows
    // expect no "timeout" member.
    void requestForm_data()
    {
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QByteArray>("request");
        // Each call on a fresh Manager takes id 1, which is why every expected request carries
        // "id":1.
        QTest::newRow("long time-out not written") << 60000 << QByteArray(R"({"id":1,"method":"m","params":null})");
        QTest::newRow("zero not written") << 0 << QByteArray(R"({"id":1,"method":"m","params":null})");
        QTest::newRow("negative written") << -5 << QByteArray(R"({"id":1,"method":"m","params":null,"timeout":-5})");
    }
    void requestForm()
    {
        QFETCH(int, timeoutMs);
        QFETCH(QByteArray, request);
        Manager client;
        QSignalSpy sent(&client, &Manager::send_message);
        call(client, "m", std::chrono::milliseconds(timeoutMs));
        // The spy sees the emission at once, so exactly one request exists when the call returns.
        QCOMPARE(sent.size(), 1); // handed over before send_method_message returns
        // Member order carries no meaning; compare documents.
        QCOMPARE(sent.at(0).at(0).toByteArray(),
                 QJsonDocument::fromJson(request).toJson(QJsonDocument::Compact));
        QVERIFY(m_outcomes.empty()); // never called from inside the send
    }

    // Ids start at 1 and grow by one per call. Both calls stay pending until a reply, time-out or
    // disconnect ends them.
    void idsCountFromOne()
    {
        Manager client;
        QSignalSpy sent(&client, &Manager::send_message);
        call(client, "a", 60s);
        call(client, "b", 60s);
        QCOMPARE(sentRequest(sent, 0).value("id"), QJsonValue(1));
        QCOMPARE(sentRequest(sent, 1).value("id"), QJsonValue(2));
        QCOMPARE(client.pending_count(), std::size_t(2));
    }

    // "ends" says whether the reply closes the pending call. "warning" is a fragment of the single
    // warning expected, and an empty string means none.
    void replies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<bool>("isError");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QJsonValue>("result");
        QTest::addColumn<QString>("warning");

        const QJsonValue none;
        QTest::newRow("result") << QByteArray(R"({"id":1,"result":2})") << true << false << qint64(0) << QString()
                                << QJsonValue(2) << QString();
        QTest::newRow("null result") << QByteArray(R"({"id":1,"result":null})") << true << false << qint64(0)
                                     << QString() << QJsonValue() << QString();
        // An id of 1.9 still ends call 1. Rounding would give 2, which matches no call, so the id
        // is cut to its whole part.
        QTest::newRow("fractional id") << QByteArray(R"({"id":1.9,"result":2})") << true << false << qint64(0)
                                       << QString() << QJsonValue(2) << QString();
        QTest::newRow("error") << QByteArray(R"({"id":1,"error":{"code":-32601,"message":"m"}})") << true << true
                               << qint64(-32601) << "m" << none << QString();
        QTest::newRow("error without message") << QByteArray(R"({"id":1,"error":{"code":5}})") << true << true
                                               << qint64(5) << "" << none << QString();
        // When both members are present, error decides the outcome and the result 3 is dropped.
        QTest::newRow("error wins over result")
            << QByteArray(R"({"id":1,"result":3,"error":{"code":7,"message":"e"}})") << true << true << qint64(7)
            << "e" << none << QString();
        // A malformed error or a missing outcome still ends the call. It ends with code -1,
        // "Invalid response" and one warning, so the caller is never left waiting.
        QTest::newRow("error not an object") << QByteArray(R"({"id":1,"error":"bad"})") << true << true << qint64(-1)
                                             << "Invalid response" << none << "'error' field isn't an object";
        QTest::newRow("error without code") << QByteArray(R"({"id":1,"error":{"message":"x"}})") << true << true
                                            << qint64(-1) << "Invalid response" << none
                                            << "Invalid 'error' object";
        QTest::newRow("neither result nor error") << QByteArray(R"({"id":1})") << true << true << qint64(-1)
                                                  << "Invalid response" << none << "lacks 'error' or 'result'";
        // A string id is not taken as 1: the call stays pending and only a warning is logged.
        QTest::newRow("string id") << QByteArray(R"({"id":"1","result":2})") << false << false << qint64(0)
                                   << QString() << none << "Message 'id' field isn't integer:";
        QTest::newRow("no id") << QByteArray(R"({"result":2})") << false << false << qint64(0) << QString() << none
                               << "Message without 'id' field";
        QTest::newRow("unknown id") << QByteArray(R"({"id":2,"result":2})") << false << false << qint64(0)
                                    << QString() << none << "Handler[ id => 2 ] does not exist";
        QTest::newRow("negative id") << QByteArray(R"({"id":-1,"result":2})") << false << false << qint64(0)
                                     << QString() << none << "does not exist";
        // 4294967297 is 2^32 + 1, which would become 1 if cut to 32 bits. It must not match call
        // 1.
        QTest::newRow("huge id") << QByteArray(R"({"id":4294967297,"result":2})") << false << false << qint64(0)
                                 << QString() << none << "does not exist";
        // A reply that is not a JSON object, or not JSON at all, cannot name a call, so nothing
        // ends.
        QTest::newRow("not an object") << QByteArray("[1]") << false << false << qint64(0) << QString() << none
                                       << "Invalid Request";
        QTest::newRow("not JSON") << QByteArray("{") << false << false << qint64(0) << QString() << none
                                  << "Parse error";
    }
    // One call, with id 1, is pending before each reply. The capture, with forwarding off, gathers
    // log output without printing it.
    void replies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, ends);
        QFETCH(bool, isError);
        QFETCH(qint64, code);
        QFETCH(QString, message);
        QFETCH(QJsonValue, result);
        QFETCH(QString, warning);

        Manager client;
        call(client, "m", 60s);
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        client.recved_message(reply);

        QCOMPARE(client.pending_count(), std::size_t(ends ? 0 : 1));
        QCOMPARE(m_outcomes.size(), std::size_t(ends ? 1 : 0));
        if (ends) {
            QCOMPARE(m_outcomes[0].method, QStringLiteral("m"));
            QCOMPARE(m_outcomes[0].isError, isError);
            QCOMPARE(m_outcomes[0].code, code);
            QCOMPARE(m_outcomes[0].message, message);
            QCOMPARE(m_outcomes[0].result, result);
        }
        const QStringList warnings = capture.messages(QtWarningMsg);
        if (warning.isEmpty()) {
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
        } else {
            QCOMPARE(warnings.size(), 1);
            // Every warning from reply handling carries the manager's function tag as a prefix.
            QVERIFY2(warnings.first().startsWith("[RpcEngine::Client::Manager::recved_message]"),
                     qPrintable(warnings.first()));
            QVERIFY2(warnings.first().contains(warning), qPrintable(warnings.first()));
        }
    }

    // A call that is not answered ends by its time-out, once.
    void exactlyOneOutcome()
    {
        // Both calls get 50 ms. The first is answered at once, so only the second can time out.
        Manager client;
        call(client, "answered", 50ms);
        call(client, "expires", 50ms);
        client.recved_message(R"({"id":1,"result":true})");
        QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), std::size_t(2), 5000);
        QCOMPARE(m_outcomes[1].method, QStringLiteral("expires"));
        QCOMPARE(m_outcomes[1].code, qint64(-1));
        QCOMPARE(m_outcomes[1].message, QStringLiteral("Timeout happened"));

        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        // Each stray reply logs one warning and creates no outcome, whether the call was already
        // answered or already expired.
        client.recved_message(R"({"id":1,"result":true})"); // late duplicate
        client.recved_message(R"({"id":2,"result":true})"); // after its expiry
        // The wait gives any leftover timer time to fire. The count must still be two.
        QTest::qWait(100);
        QCOMPARE(m_outcomes.size(), std::size_t(2));
        QCOMPARE(capture.messages(QtWarningMsg).size(), 2);
    }

    // A negative time-out does not end the call inside send_method_message. It ends from the event
    // loop.
    void negativeTimeoutExpiresAtNextTurn()
    {
        Manager client;
        call(client, "m", -5ms);
        QVERIFY(m_outcomes.empty());
        QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), std::size_t(1), 1000);
        QCOMPARE(m_outcomes[0].message, QStringLiteral("Timeout happened"));
    }

    // The deadlines lie far enough apart that the time taken to make the
    // calls, on a loaded machine, cannot reorder them.
    void expiriesInDeadlineOrder()
    {
        // The calls are made out of deadline order. The two 600 ms calls keep their call order
        // because c-600 got the earlier deadline.
        Manager client;
        call(client, "c-600", 600ms);
        call(client, "a-200", 200ms);
        call(client, "d-600", 600ms);
        call(client, "b-400", 400ms);
        call(client, "now", -1ms);
        QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), std::size_t(5), 5000);
        QStringList order;
        for (const Outcome& o : m_outcomes)
            order << o.method;
        QCOMPARE(order, (QStringList{"now", "a-200", "b-400", "c-600", "d-600"}));
    }

    // The 10 ms call would otherwise expire first. disconnected ends both calls at once in id
    // order, each with "Disconnected".
    void disconnectedEndsAllInIdOrder()
    {
        Manager client;
        call(client, "first", 60ms);
        call(client, "second", 10ms);
        client.disconnected();
        QCOMPARE(client.pending_count(), std::size_t(0));
        QCOMPARE(m_outcomes.size(), std::size_t(2));
        QCOMPARE(m_outcomes[0].method, QStringLiteral("first"));
        QCOMPARE(m_outcomes[1].method, QStringLiteral("second"));
        QCOMPARE(m_outcomes[1].message, QStringLiteral("Disconnected"));
        // The wait checks that no time-out fires for a call the disconnect already ended.
        QTest::qWait(100);
        QCOMPARE(m_outcomes.size(), std::size_t(2));
    }

    // Destroying the manager with a call pending releases the handler without giving it any
    // outcome.
    void destructionCallsNothing()
    {
        bool destroyed = false;
        {
            Manager client;
            client.send_method_message("m", QJsonValue(), 60s, std::make_unique<Recorder>(m_outcomes, &destroyed));
        }
        QVERIFY(destroyed);
        QVERIFY(m_outcomes.empty());
    }

    // A handler's exception stops at the manager, which stays usable.
    void throwingHandlerIsContained()
    {
        Manager client;
        client.send_method_message("m", QJsonValue(), 60s, std::make_unique<Recorder>(m_outcomes, nullptr, true));
        client.send_method_message("t", QJsonValue(), 1ms, std::make_unique<Recorder>(m_outcomes, nullptr, true));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("response handler of \"m\" failed: handler trouble"));
        client.recved_message(R"({"id":1,"result":1})");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("response handler of \"t\" failed: handler trouble"));
        QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), std::size_t(2), 1000);
        // The third call gets id 3 and is answered at once. The manager still matches replies
        // after two handler failures.
        call(client, "after", 60s);
        client.recved_message(R"({"id":3,"result":1})");
        QCOMPARE(m_outcomes.size(), std::size_t(3));
    }

private:
    // Shared by every recorder the test creates, and emptied by init.
    std::vector<Outcome> m_outcomes;
};

QTEST_GUILESS_MAIN(tst_RpcClient)
#include "tst_rpcclient.moc"

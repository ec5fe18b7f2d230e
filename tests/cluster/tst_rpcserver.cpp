// The serving half of the remote calls: the engine's own error replies, the
// id rules, parameters and time-outs as handlers see them, and one answer
// per request.

#include "cluster/rpcserver.h"

#include "diagnostics/debugengine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <stdexcept>

using RpcEngine::Server::Manager;
using RpcEngine::Server::RequestHandler;
using Request = std::shared_ptr<RequestHandler>;

namespace {

// Returns the reply as an object. Bytes that are not a JSON object come back as an empty
// QJsonObject, which then fails the whole-object comparison against any expected reply that has
// keys.
QJsonObject parse(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// Builds the value of an "error" member with code and message only, so a reply carrying any
// further error field would not compare equal.
QJsonObject error(int code, const char* message)
{
    return QJsonObject{{"code", code}, {"message", message}};
}

} // namespace

class tst_RpcServer : public QObject
{
    Q_OBJECT

private:
    // Registers one method for each behaviour the data rows exercise. Every registration passes
    // nullptr as the label, so none of these handlers runs under a debug label. "x" always answers
    // 1, and "echo" returns its params unchanged.
    void registerScript(Manager& server)
    {
        server.register_method("x", [](Request r) { r->send_result(1); }, nullptr);
        server.register_method("echo", [](Request r) { r->send_result(r->get_params()); }, nullptr);
        server.register_method(
            "timeout", [](Request r) { r->send_result(double(r->get_timeout().count())); }, nullptr);
        server.register_method("throws", [](Request) { throw std::runtime_error("boom"); }, nullptr);
        // "twice" and "answersThenThrows" answer first and then misbehave, so their rows check
        // that the first answer is the only one sent.
        server.register_method(
            "twice",
            [](Request r) {
                r->send_result(1);
                r->send_error(5, "again");
            },
            nullptr);
        server.register_method(
            "answersThenThrows",
            [](Request r) {
                r->send_result(2);
                throw std::runtime_error("late");
            },
            nullptr);
        // A default-constructed Handler. Its row expects the same -32000 reply as a handler that
        // throws.
        server.register_method("empty", Manager::Handler(), nullptr);
        server.register_method("ownCode", [](Request r) { r->send_error(-1, "own"); }, nullptr);
    }

private slots:
    // Each row pairs one raw message with the entire reply expected. Because whole objects are
    // compared, a row whose reply lacks "id" also asserts that the server adds no id key.
    void replies_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QJsonObject>("reply");

        // Neither an unparseable message nor a non-object yields an id to copy, so these replies
        // carry only the error.
        QTest::newRow("not JSON") << QByteArray("{") << QJsonObject{{"error", error(-32700, "Parse error")}};
        QTest::newRow("array") << QByteArray("[1,2]") << QJsonObject{{"error", error(-32600, "Invalid request")}};
        // Once the message is an object, its id is copied even when the request itself is invalid.
        QTest::newRow("no method") << QByteArray(R"({"id":7})")
                                   << QJsonObject{{"id", 7}, {"error", error(-32600, "Invalid request")}};
        QTest::newRow("method not a string")
            << QByteArray(R"({"id":"a","method":5})")
            << QJsonObject{{"id", "a"}, {"error", error(-32600, "Invalid request")}};
        // Without an id the unknown method still gets a reply, and the message quotes the name as
        // sent, space included.
        QTest::newRow("unknown method, no id")
            << QByteArray(R"({"method":"x y"})") << QJsonObject{{"error", error(-32601, "Method 'x y' not found")}};
        // An explicit null id is echoed as null, unlike the row below, where an absent id leaves
        // the key out of the reply.
        QTest::newRow("null id copied") << QByteArray(R"({"id":null,"method":"x"})")
                                        << QJsonObject{{"id", QJsonValue()}, {"result", 1}};
        QTest::newRow("no id, no id back") << QByteArray(R"({"method":"x"})") << QJsonObject{{"result", 1}};
        QTest::newRow("object id") << QByteArray(R"({"id":{"a":1},"method":"x"})")
                                   << QJsonObject{{"id", QJsonObject{{"a", 1}}}, {"result", 1}};
        QTest::newRow("params absent") << QByteArray(R"({"id":1,"method":"echo"})")
                                       << QJsonObject{{"id", 1}, {"result", QJsonValue()}};
        QTest::newRow("params of any type") << QByteArray(R"({"id":1,"method":"echo","params":[1,"b"]})")
                                            << QJsonObject{{"id", 1}, {"result", QJsonArray{1, "b"}}};
        // A missing or non-numeric time-out reads as -1. A number is cut toward zero, so 2.9 gives
        // 2 and -2.9 gives -2.
        QTest::newRow("timeout absent") << QByteArray(R"({"id":1,"method":"timeout"})")
                                        << QJsonObject{{"id", 1}, {"result", -1}};
        QTest::newRow("timeout as text") << QByteArray(R"({"id":1,"method":"timeout","timeout":"5"})")
                                         << QJsonObject{{"id", 1}, {"result", -1}};
        QTest::newRow("timeout truncated") << QByteArray(R"({"id":1,"method":"timeout","timeout":2.9})")
                                           << QJsonObject{{"id", 1}, {"result", 2}};
        QTest::newRow("negative timeout truncated toward zero")
            << QByteArray(R"({"id":1,"method":"timeout","timeout":-2.9})") << QJsonObject{{"id", 1}, {"result", -2}};
        // A throwing handler and an empty one both become -32000 "Unknown Server Error". replies()
        // expects a critical log line for these rows.
        QTest::newRow("handler throws") << QByteArray(R"({"id":3,"method":"throws"})")
                                        << QJsonObject{{"id", 3}, {"error", error(-32000, "Unknown Server Error")}};
        QTest::newRow("empty handler") << QByteArray(R"({"id":3,"method":"empty"})")
                                       << QJsonObject{{"id", 3}, {"error", error(-32000, "Unknown Server Error")}};
        // A handler's own code passes through unchanged, even one below zero.
        QTest::newRow("handler's own code") << QByteArray(R"({"id":4,"method":"ownCode"})")
                                            << QJsonObject{{"id", 4}, {"error", error(-1, "own")}};
        // The second answer is dropped with an "already answered" warning, so the reply holds only
        // the first answer.
        QTest::newRow("answered twice") << QByteArray(R"({"id":5,"method":"twice"})")
                                        << QJsonObject{{"id", 5}, {"result", 1}};
        QTest::newRow("answered, then throws") << QByteArray(R"({"id":6,"method":"answersThenThrows"})")
                                               << QJsonObject{{"id", 6}, {"result", 2}};
    }
    // Each row gets a fresh server, so no registration or pending request leaks from one row to
    // the next.
    void replies()
    {
        QFETCH(QByteArray, message);
        QFETCH(QJsonObject, reply);
        Manager server;
        registerScript(server);
        // The spy is attached before the call, so a reply sent synchronously from inside
        // received_message is recorded.
        QSignalSpy sent(&server, &Manager::send_message);
        // The address of a local serves as the connection tag. The server must hand it back
        // untouched as the signal's first argument.
        int tag = 0;
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        // The expected log lines are chosen by row name and must be registered before the call
        // that logs them. Renaming a row changes which lines are expected.
        if (row.contains("throws") || row == "empty handler")
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^\\[RPC\\] Unknown Server Error:.*"));
        if (row.startsWith("answered"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("already answered"));
        server.received_message(&tag, message);

        QCOMPARE(sent.size(), 1); // exactly one reply, before received_message returns
        QCOMPARE(sent.at(0).at(0).value<void*>(), static_cast<void*>(&tag));
        const QByteArray bytes = sent.at(0).at(1).toByteArray();
        // The sent bytes must equal their own compact re-serialisation, which fails on any
        // indentation or spacing.
        QCOMPARE(bytes, QJsonDocument::fromJson(bytes).toJson(QJsonDocument::Compact));
        QCOMPARE(parse(bytes), reply);
        // Every request here is answered or errored inside the call, so nothing stays pending.
        QCOMPARE(server.pending_count(), std::size_t(0));
    }

    void firstRegistrationStays()
    {
        Manager server;
        server.register_method("m", [](Request r) { r->send_result("first"); }, nullptr);
        // The second registration under "m" is ignored. The reply below shows that the first
        // handler ran.
        server.register_method("m", [](Request r) { r->send_result("second"); }, nullptr);
        QSignalSpy sent(&server, &Manager::send_message);
        // A null tag is accepted as the connection context.
        server.received_message(nullptr, R"({"id":1,"method":"m"})");
        QCOMPARE(parse(sent.at(0).at(1).toByteArray()).value("result").toString(), QStringLiteral("first"));
    }

    // A request answered later stays pending until then; one never
    // answered is released with the server, silently.
    void laterAnswers()
    {
        Request kept;
        auto server = std::make_unique<Manager>();
        // kept is captured by reference and overwritten by each call. After both messages it holds
        // the request with id 2, while the one with id 1 is held only by the server.
        server->register_method("later", [&](Request r) { kept = r; }, nullptr);
        QSignalSpy sent(server.get(), &Manager::send_message);
        server->received_message(nullptr, R"({"id":1,"method":"later","params":{"a":1}})");
        server->received_message(nullptr, R"({"id":2,"method":"later"})");
        QCOMPARE(sent.size(), 0);
        QCOMPARE(server->pending_count(), std::size_t(2));

        // This answers id 2, which is why the reply carries id 2 and the pending count drops from
        // 2 to 1.
        kept->send_error(9, "nine");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(parse(sent.at(0).at(1).toByteArray()),
                 (QJsonObject{{"id", 2}, {"error", QJsonObject{{"code", 9}, {"message", "nine"}}}}));
        QCOMPARE(server->pending_count(), std::size_t(1));
        // The request object keeps its method name after it has been answered.
        QCOMPARE(kept->get_method_name(), QStringLiteral("later"));
        // Destroying the server while id 1 is still pending sends nothing, so the count stays at
        // 1.
        server.reset();
        QCOMPARE(sent.size(), 1);
    }

    // A handler that outlives the server answers into nothing.
    void answerAfterServerIsGone()
    {
        Request kept;
        auto server = std::make_unique<Manager>();
        server->register_method("later", [&](Request r) { kept = r; }, nullptr);
        server->received_message(nullptr, R"({"id":1,"method":"later"})");
        server.reset();
        // Both answers go nowhere once the server is destroyed, and neither call may crash or
        // emit.
        kept->send_result(1);
        kept->send_error(1, "x");
        QCOMPARE(kept->get_method_name(), QStringLiteral("later"));
    }

    // The method's label is on the thread's stack while its handler runs.
    void labelWhileHandlerRuns()
    {
        DebugEngine::Manager debug;
        // The eval function enables bit 1 only while the pushed labels include the method's label,
        // whatever category is asked about.
        debug.set_default_enable_eval_function([](const DebugEngine::Manager::Context& context) {
            for (const char* label : context.labels) {
                if (qstrcmp(label, "Test::RPC::labelled") == 0)
                    return DebugEngine::Bits(1);
            }
            return DebugEngine::Bits(0);
        });
        bool inside = false;
        Manager server;
        server.register_method(
            "labelled",
            [&](Request r) {
                // "anything" is an unrelated category. It counts as enabled only because the label
                // is on the stack while the handler runs.
                inside = bool(DebugEngine::is_debug_enabled_for("anything"));
                r->send_result(QJsonValue());
            },
            "Test::RPC::labelled");
        // The request line is logged since the label enables its category.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^\\[RpcEngine::MethodRequest\\] \"labelled\".*"));
        // The response line is logged too, under the same label.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^\\[RpcEngine::MethodResponse\\].*"));
        server.received_message(nullptr, R"({"id":1,"method":"labelled"})");
        QVERIFY(inside);
        // After received_message returns, the label has been popped and the same category is
        // disabled again.
        QVERIFY(!DebugEngine::is_debug_enabled_for("anything"));
    }
};

QTEST_GUILESS_MAIN(tst_RpcServer)
#include "tst_rpcserver.moc"

// The locker controller: its state following the link and the master's
// calls, the methods it serves, and the wrappers the services use.

#include "linkrig.h"

#include "cluster/lockercontroller.h"

#include "db/keyvalue.h"
#include "db/manager.h"
#include "support/messagecapture.h"

#include <QSignalSpy>

#include <stdexcept>

using ClusterNetwork::Manager;
using LockerController::LockerComponent;
using TestSupport::TestMaster;

namespace {

// Method names the master calls on the controller: the readiness call, and the two that set
// authenticated and no longer authenticated directly.
const QString kReady = QStringLiteral("LockerController::signal_manager_is_ready");
const QString kAuthenticated = QStringLiteral("LockerController::signal_locker_is_authenticated");
const QString kNoLonger = QStringLiteral("LockerController::signal_locker_no_longer_authenticated");

// A rig whose link is up but not yet authenticated, with the controller.
struct ControllerRig : LinkRig
{
    // The link is started first and the controller built on it afterwards, so it exists while the
    // link is not yet authenticated and sees that change when it comes.
    void startConnected()
    {
        start();
        controller = std::make_unique<LockerComponent>(*link);
    }
    // Drops the controller, which refers to the link, before the LinkRig base holding that link is
    // torn down.
    ~ControllerRig() { controller.reset(); }
    std::unique_ptr<LockerComponent> controller;
};

// The JSON-RPC error object a reply carries, built to compare against reply.value("error").
QJsonObject errorOf(int code, const char* message)
{
    return QJsonObject{{"code", code}, {"message", message}};
}

} // namespace

class tst_LockerController : public QObject
{
    Q_OBJECT

private slots:
    // Before any LockerComponent exists, each wrapper and instance() throws std::logic_error;
    // expectMessage returns the thrown text, or an empty string when nothing is thrown.
    void withoutControllerWrappersThrow()
    {
        ControllerRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.make();
        const auto expectMessage = [](auto&& work) {
            try {
                work();
            } catch (const std::logic_error& e) {
                return QString(e.what());
            }
            return QString();
        };
        const QString message = QStringLiteral("Using uncontructed LockerController::LockerComponent");
        QCOMPARE(expectMessage([] { LockerController::call_method("m", QJsonValue(), [](auto) {}); }), message);
        QCOMPARE(expectMessage([] { LockerController::call_method("m", QJsonValue(), 5ms, [](auto) {}); }), message);
        QCOMPARE(expectMessage([] { LockerController::register_method_handler("m", [](auto) {}, nullptr); }),
                 message);
        // instance() alone appends " instance" to the shared message.
        QCOMPARE(expectMessage([] { LockerComponent::instance(); }), message + " instance");

        LockerComponent controller(*rig.link);
        QCOMPARE(&LockerComponent::instance(), &controller);
        // The second constructor throws, so it never replaces the first as the instance, as the
        // next check shows.
        QCOMPARE(expectMessage([&] { LockerComponent second(*rig.link); }),
                 QStringLiteral("Reconstructing singleton LockerController::LockerComponent"));
        QCOMPARE(&LockerComponent::instance(), &controller);
    }

    // Every state of the link maps to one of the controller's, whatever the
    // controller's own state was (READY here).
    void followsTheLink_data()
    {
        QTest::addColumn<int>("linkState");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("signal");
        QTest::newRow("disconnected") << int(Manager::DISCONNECTED) << int(LockerComponent::DISCONNECTED)
                                      << "disconnected";
        QTest::newRow("connecting") << int(Manager::CONNECTING) << int(LockerComponent::DISCONNECTED) << "disconnected";
        QTest::newRow("connected") << int(Manager::CONNECTED) << int(LockerComponent::DISCONNECTED) << "disconnected";
        QTest::newRow("auth error") << int(Manager::AUTH_ERROR) << int(LockerComponent::AUTH_ERROR) << "misconfigured";
        QTest::newRow("db mismatch") << int(Manager::DB_MISMATCH) << int(LockerComponent::DB_MISMATCH)
                                     << "misconfigured";
        QTest::newRow("authenticated") << int(Manager::AUTHENTICATED) << int(LockerComponent::CONNECTING) << "";
    }
    void followsTheLink()
    {
        QFETCH(int, linkState);
        QFETCH(int, expected);
        QFETCH(QString, signal);
        ControllerRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.make(); // no connection: the link's state is set by hand below
        LockerComponent controller(*rig.link);
        // For the DISCONNECTED row the link is put in CONNECTING first, so that the move to
        // DISCONNECTED below comes from a different state.
        if (linkState == int(Manager::DISCONNECTED))
            rig.d().set_state(Manager::CONNECTING);
        {
            // The master's readiness call, straight into the link's server;
            // the answer has no socket to go to.
            TestSupport::MessageCapture capture;
            capture.setForwarding(false);
            // The readiness call is fed as raw JSON with a null socket, so no master is needed;
            // the capture swallows whatever is logged about the answer that cannot be sent.
            rig.d().server->received_message(nullptr, QByteArray("{\"id\":1,\"method\":\"") + kReady.toUtf8() +
                                                          "\"}");
        }
        QCOMPARE(controller.getState(), LockerComponent::READY);

        QSignalSpy disconnected(&controller, &LockerComponent::disconnected);
        QSignalSpy misconfigured(&controller, &LockerComponent::misconfigured);
        QSignalSpy authenticated(&controller, &LockerComponent::authenticated);
        QSignalSpy updates(&controller, &LockerComponent::stateUpdate);
        QSignalSpy changes(&controller, &LockerComponent::connectionStateChanged);
        // One link change gives one stateUpdate carrying (READY, expected), one
        // connectionStateChanged, and at most one of disconnected or misconfigured; AUTHENTICATED
        // maps to CONNECTING, so authenticated never fires here.
        rig.d().set_state(Manager::State(linkState));

        QCOMPARE(int(controller.getState()), expected);
        QCOMPARE(disconnected.size(), signal == "disconnected" ? 1 : 0);
        QCOMPARE(misconfigured.size(), signal == "misconfigured" ? 1 : 0);
        QCOMPARE(authenticated.size(), 0);
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.at(0).at(0).value<LockerComponent::State>(), LockerComponent::READY);
        QCOMPARE(int(updates.at(0).at(1).value<LockerComponent::State>()), expected);
        QCOMPARE(changes.size(), 1);
    }

    // A controller built on a link that is already authenticated starts DISCONNECTED, not
    // CONNECTING, with its "connected" property false.
    void startsDisconnectedWhateverTheLink()
    {
        ControllerRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.start();
        QVERIFY(rig.authenticate());
        LockerComponent controller(*rig.link);
        QCOMPARE(controller.getState(), LockerComponent::DISCONNECTED);
        QVERIFY(!controller.property("connected").toBool());
    }

    // The normal road, a second readiness call refused, and a dropped link.
    void intoOperationAndBack()
    {
        ControllerRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.startConnected();
        QVERIFY(rig.authenticate());
        LockerComponent& controller = *rig.controller;
        // Built before authentication, the controller saw the link turn AUTHENTICATED, which maps
        // to CONNECTING.
        QCOMPARE(controller.getState(), LockerComponent::CONNECTING);

        // The readiness call answers a null result, moves the controller to READY and makes the
        // locker send signal_locker_is_ready to the master with null params.
        QCOMPARE(rig.master.callAndWait(kReady).value("result"), QJsonValue());
        QCOMPARE(controller.getState(), LockerComponent::READY);
        QVERIFY(rig.master.waitForRequest("LockerController::signal_locker_is_ready"));
        QVERIFY(rig.master.requestsFor("LockerController::signal_locker_is_ready").first().params.isNull());

        // A second readiness call in READY is refused with code 1 and changes nothing; in
        // AUTHENTICATED it is refused the same way, and the master still holds one readiness
        // notice.
        QCOMPARE(rig.master.callAndWait(kReady).value("error").toObject(),
                 errorOf(1, "Invalid State to go into operation"));
        QCOMPARE(controller.getState(), LockerComponent::READY);

        QSignalSpy authenticated(&controller, &LockerComponent::authenticated);
        QVERIFY(rig.master.callAndWait(kAuthenticated).contains("result"));
        QCOMPARE(controller.getState(), LockerComponent::AUTHENTICATED);
        QCOMPARE(authenticated.size(), 1);
        QVERIFY(controller.property("connected").toBool());
        QCOMPARE(rig.master.callAndWait(kReady).value("error").toObject().value("code"), QJsonValue(1));
        QCOMPARE(rig.master.requestsFor("LockerController::signal_locker_is_ready").size(), 1);

        QSignalSpy updates(&controller, &LockerComponent::stateUpdate);
        // Dropping the link gives one stateUpdate from AUTHENTICATED to DISCONNECTED; after the
        // second connection authenticates, the controller is back in CONNECTING and the readiness
        // road repeats, giving a second notice.
        rig.master.dropLink();
        QVERIFY(LinkRig::eventually([&] { return controller.getState() == LockerComponent::DISCONNECTED; }));
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.at(0).at(0).value<LockerComponent::State>(), LockerComponent::AUTHENTICATED);
        QVERIFY(rig.master.waitForConnections(2));
        QVERIFY(rig.authenticate());
        QCOMPARE(controller.getState(), LockerComponent::CONNECTING);
        QCOMPARE(rig.master.callAndWait(kReady).value("result"), QJsonValue());
        QVERIFY(rig.master.waitForRequest("LockerController::signal_locker_is_ready", 2));
    }

    // The master's own calls set states directly; setting the state it has
    // emits nothing.
    void directStateCalls()
    {
        ControllerRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        // Holding the acceptance notice unanswered keeps the link CONNECTED, so the controller
        // stays DISCONNECTED and only the master's direct calls move it.
        rig.master.hold("ClusterNetwork.notify_is_accepted"); // the link stays CONNECTED
        rig.startConnected();
        QVERIFY(rig.master.waitForRequest("ClusterNetwork.notify_is_accepted"));
        LockerComponent& controller = *rig.controller;
        QCOMPARE(controller.getState(), LockerComponent::DISCONNECTED);

        QSignalSpy updates(&controller, &LockerComponent::stateUpdate);
        QSignalSpy changes(&controller, &LockerComponent::connectionStateChanged);
        QSignalSpy disconnected(&controller, &LockerComponent::disconnected);
        // Asking a DISCONNECTED controller to become no longer authenticated is answered but emits
        // nothing, as the state does not change.
        QVERIFY(rig.master.callAndWait(kNoLonger).contains("result"));
        QCOMPARE(updates.size(), 0);
        QCOMPARE(changes.size(), 0);
        QCOMPARE(disconnected.size(), 0);

        QSignalSpy authenticated(&controller, &LockerComponent::authenticated);
        // The direct call jumps from DISCONNECTED to AUTHENTICATED, skipping CONNECTING and READY,
        // with one authenticated signal and one stateUpdate.
        QVERIFY(rig.master.callAndWait(kAuthenticated).contains("result"));
        QCOMPARE(authenticated.size(), 1);
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.at(0).at(0).value<LockerComponent::State>(), LockerComponent::DISCONNECTED);
        QCOMPARE(updates.at(0).at(1).value<LockerComponent::State>(), LockerComponent::AUTHENTICATED);
        QCOMPARE(changes.size(), 1);

        QVERIFY(rig.master.callAndWait(kNoLonger).contains("result"));
        QCOMPARE(controller.getState(), LockerComponent::DISCONNECTED);
        QCOMPARE(disconnected.size(), 1);
    }

    void databaseKeys()
    {
        ControllerRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.startConnected();
        QVERIFY(rig.authenticate());
        const QString original = DB::Manager::instance().getDatabaseKey();
        QCOMPARE(rig.master.callAndWait("LockerController::get_database_key").value("result").toString(), original);
        // Each init_begin replaces the database key with a fresh non-empty one, so two calls give
        // two different keys; get_database_key and DB::Manager then both report the latest.
        const QString first = rig.master.callAndWait("LockerController::init_begin").value("result").toString();
        const QString second = rig.master.callAndWait("LockerController::init_begin").value("result").toString();
        QVERIFY(!first.isEmpty());
        QVERIFY(first != original);
        QVERIFY(second != first);
        QCOMPARE(rig.master.callAndWait("LockerController::get_database_key").value("result").toString(), second);
        QCOMPARE(DB::Manager::instance().getDatabaseKey(), second);
    }

    void layoutSpec_data()
    {
        // Only a string or null is taken: a string is stored as given, whitespace and newline
        // included, null removes the setting, and any other type leaves "before" in place.
        QTest::addColumn<QJsonValue>("params");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("stored"); // null: no setting
        QTest::newRow("text stored verbatim") << QJsonValue(" {\"rows\": 3}\n") << true << " {\"rows\": 3}\n";
        QTest::newRow("null removes") << QJsonValue() << true << QString();
        QTest::newRow("number refused") << QJsonValue(5) << false << "before";
        QTest::newRow("object refused") << QJsonValue(QJsonObject{{"rows", 3}}) << false << "before";
    }
    void layoutSpec()
    {
        QFETCH(QJsonValue, params);
        QFETCH(bool, answered);
        QFETCH(QString, stored);
        ControllerRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.startConnected();
        QVERIFY(rig.authenticate());
        // Seeded so a refused call can be seen to leave the setting as it was.
        DB::Settings::setValue("LockerController::layout_spec", "before");
        if (!answered)
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^\\[RPC\\] Unknown Server Error:.*"));
        const QJsonObject reply = rig.master.callAndWait("LockerController::set_layout_spec", params);
        if (answered)
            QCOMPARE(reply.value("result"), QJsonValue());
        else
            QCOMPARE(reply.value("error").toObject(), errorOf(-32000, "Unknown Server Error"));
        QCOMPARE(DB::Settings::isSet("LockerController::layout_spec"), !stored.isNull());
        if (!stored.isNull())
            QCOMPARE(DB::Settings::getValue("LockerController::layout_spec"), stored);
    }

    // What services see through the controller's wrappers is what the link
    // gives: requests, answers, errors and outcomes.
    void wrappers()
    {
        ControllerRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.startConnected();
        QVERIFY(rig.authenticate());

        // A handler registered through the controller's wrapper sees its method name and a timeout
        // of -1 ms, and its error reaches the master exactly as one from a handler registered on
        // the link directly.
        LockerController::register_method_handler(
            "Service::fails",
            [](std::shared_ptr<LockerController::MethodRequest> request) {
                QCOMPARE(request->get_method_name(), QStringLiteral("Service::fails"));
                QCOMPARE(request->get_timeout(), -1ms);
                request->send_error(7, request->get_params().toString());
            },
            "Service::RPC::fails");
        ClusterNetwork::register_method_handler(
            "Service::direct",
            [](std::shared_ptr<ClusterNetwork::MethodRequest> request) {
                request->send_error(7, request->get_params().toString());
            },
            nullptr);
        QCOMPARE(rig.master.callAndWait("Service::fails", "seven").value("error"),
                 rig.master.callAndWait("Service::direct", "seven").value("error"));

        // The master answers one method with 3 and the other with error 12; both call_method
        // overloads, with and without a time-out, are used.
        rig.master.answer("Master::value", 3);
        rig.master.answerError("Master::error", 12, "twelve");
        QList<LockerController::CallResult> outcomes;
        const auto keep = [&](LockerController::CallResult result) { outcomes << result; };
        LockerController::call_method("Master::value", QJsonValue(), keep);
        LockerController::call_method("Master::error", QJsonValue(), 2s, keep);
        QVERIFY(LinkRig::eventually([&] { return outcomes.size() == 2; }));
        // A success gives the result and no exception; a failure gives a null result and a stored
        // MethodCallError holding the remote code and message.
        QCOMPARE(outcomes[0].result, QJsonValue(3));
        QVERIFY(!outcomes[0].exception);
        QVERIFY(outcomes[1].result.isNull());
        // Rethrowing is how the stored exception's code and message are read; an exception of
        // another type is not caught here.
        try {
            std::rethrow_exception(outcomes[1].exception);
        } catch (const ClusterNetwork::MethodCallError& e) {
            QCOMPARE(e.code(), 12LL);
            QCOMPARE(QString(e.what()), QStringLiteral("twelve"));
        }
    }
};

QTEST_GUILESS_MAIN(tst_LockerController)
#include "tst_lockercontroller.moc"

// The master link over TLS: the locker presents its key and certificate, and
// accepts the master only with the certificate pinned in "server.crt", or,
// when nothing is pinned, with one that the trusted CAs vouch for.

#include "linkrig.h"

#include "support/messagecapture.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

using ClusterNetwork::Manager;
using TestSupport::TestMaster;

namespace {

// The process's TLS configuration trusts the CA that signed the master's
// certificate while it lives, the way the system's CAs are trusted; nothing
// is installed in the system.
struct CaTrusted
{
    explicit CaTrusted(const QSslCertificate& ca) : previous(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration trusting = previous;
        trusting.addCaCertificate(ca);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~CaTrusted() { QSslConfiguration::setDefaultConfiguration(previous); }
    const QSslConfiguration previous;
};

bool anyStartsWith(const QStringList& lines, const QString& start)
{
    for (const QString& line : lines) {
        if (line.startsWith(start))
            return true;
    }
    return false;
}

} // namespace

class tst_ClusterTls : public QObject
{
    Q_OBJECT

private slots:
    void pinnedMasterAccepted()
    {
        LinkRig rig(TestMaster::Tls);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.master.writeLockerFiles(QDir::currentPath(), TestMaster::PinMaster);
        // The certificate is self-signed and names "locker-master", not the
        // loopback address: both errors are the expected ones.
        rig.start(LinkRig::fastTimings(), true);
        QVERIFY(rig.authenticate());
        const QList<QSslCertificate> own = QSslCertificate::fromPath("client.crt");
        QCOMPARE(own.size(), 1);
        QCOMPARE(rig.master.clientCertificate(), own.first());
        QCOMPARE(rig.master.callAndWait("ClusterNetwork.get_serial_code").value("result").toString(),
                 QStringLiteral("SERIAL-1"));
    }

    // Anything but the pinned certificate refuses the link, attempt after
    // attempt, with the reasons logged.
    void otherCertificatesRefused_data()
    {
        QTest::addColumn<int>("pin");
        QTest::newRow("another self-signed certificate pinned") << int(TestMaster::PinStranger);
        QTest::newRow("nothing pinned") << int(TestMaster::PinNothing);
    }
    void otherCertificatesRefused()
    {
        QFETCH(int, pin);
        LinkRig rig(TestMaster::Tls);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.master.writeLockerFiles(QDir::currentPath(), TestMaster::Pin(pin));
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        rig.make(LinkRig::fastTimings(), true);
        QSignalSpy connected(rig.link.get(), &Manager::connected);
        rig.link->enable_master_connect();
        QVERIFY(LinkRig::eventually([&] { return rig.d().connections.front().attempt >= 3; }, 20000));
        QCOMPARE(connected.size(), 0);
        QCOMPARE(rig.master.connectionCount(), 0);
        bool logged = false;
        for (const QString& line : capture.messages())
            logged |= line.startsWith("[ClusterNetwork::Manager::onSslErros] errors:");
        QVERIFY(logged);
    }

    // The master presents a certificate that a CA signed for its address:
    // whoever trusts that CA verifies it without error. A pin decides all
    // the same; only without one does the trust in CAs count.
    void pinAgainstCaSignedCertificate_data()
    {
        QTest::addColumn<bool>("caTrusted");
        QTest::addColumn<int>("pin");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("CA trusted, another certificate pinned")
            << true << int(TestMaster::PinStranger) << false;
        QTest::newRow("CA trusted, the CA pinned") << true << int(TestMaster::PinCa) << false;
        QTest::newRow("CA trusted, the master's pinned") << true << int(TestMaster::PinMaster) << true;
        QTest::newRow("CA not trusted, the master's pinned") << false << int(TestMaster::PinMaster) << true;
        QTest::newRow("CA trusted, nothing pinned") << true << int(TestMaster::PinNothing) << true;
        QTest::newRow("CA not trusted, nothing pinned") << false << int(TestMaster::PinNothing) << false;
    }
    void pinAgainstCaSignedCertificate()
    {
        QFETCH(bool, caTrusted);
        QFETCH(int, pin);
        QFETCH(bool, accepted);
        LinkRig rig(TestMaster::TlsCaSigned);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.master.writeLockerFiles(QDir::currentPath(), TestMaster::Pin(pin));
        std::unique_ptr<CaTrusted> trust;
        if (caTrusted)
            trust = std::make_unique<CaTrusted>(rig.master.caCertificate());
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        rig.make(LinkRig::fastTimings(), true);
        QSignalSpy connected(rig.link.get(), &Manager::connected);
        rig.link->enable_master_connect();
        if (accepted) {
            QVERIFY(rig.authenticate());
            QCOMPARE(rig.master.callAndWait("ClusterNetwork.get_serial_code").value("result").toString(),
                     QStringLiteral("SERIAL-1"));
            return;
        }
        QVERIFY(LinkRig::eventually(
            [&] { return rig.d().connections.front().attempt >= 3 || !connected.isEmpty(); }, 20000));
        QCOMPARE(connected.size(), 0);
        QVERIFY(rig.master.requests().isEmpty());
    }

    // A master refused for its certificate gets nothing served, not even a
    // call written with the upgrade's answer, before the locker has looked
    // at it: it could as well have been a reset of the locker's data. The
    // same early call from an accepted master is served.
    void refusedMasterServedNothing_data()
    {
        QTest::addColumn<int>("pin");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("acceptedBefore");
        QTest::newRow("a certificate the pinned CA signed") << int(TestMaster::PinCa) << false << false;
        QTest::newRow("the pinned certificate") << int(TestMaster::PinMaster) << true << false;
        QTest::newRow("refused after a link accepted") << int(TestMaster::PinCa) << false << true;
    }
    void refusedMasterServedNothing()
    {
        QFETCH(int, pin);
        QFETCH(bool, accepted);
        QFETCH(bool, acceptedBefore);
        LinkRig rig(TestMaster::TlsCaSigned);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.master.writeLockerFiles(QDir::currentPath(),
                                    acceptedBefore ? TestMaster::PinMaster : TestMaster::Pin(pin));
        CaTrusted trust(rig.master.caCertificate());
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        rig.make(LinkRig::fastTimings(), true);
        QStringList served;
        ClusterNetwork::register_method_handler(
            "Test.early",
            [&](std::shared_ptr<ClusterNetwork::MethodRequest> request) {
                served << request->get_params().toString();
                request->send_result(QJsonValue());
            },
            nullptr);
        rig.master.callOnConnection("Test.early", "with the upgrade");
        rig.link->enable_master_connect();
        // Whether the link took a message of the master's to serve, seen as
        // each comes.
        bool taken = false;
        QObject::connect(rig.d().connections.front().socket.get(), &QWebSocket::binaryMessageReceived, rig.link.get(),
                         [&] { taken |= rig.d().waitingPieces > 0; });
        if (accepted || acceptedBefore) {
            QVERIFY(rig.authenticate());
            QVERIFY(rig.master.callAndWait("ClusterNetwork.get_serial_code").contains("result"));
            QCOMPARE(served, QStringList{"with the upgrade"});
            QVERIFY(taken);
            if (accepted)
                return;
            served.clear();
            taken = false;
            rig.master.writeLockerFiles(QDir::currentPath(), TestMaster::Pin(pin));
            rig.master.dropLink();
        }
        QSignalSpy connected(rig.link.get(), &Manager::connected);
        const int links = rig.master.connectionCount();
        QVERIFY(rig.master.waitForConnections(links + 2, 20000));
        QVERIFY(rig.master.waitForDisconnections(links + 2, 20000));
        QCOMPARE(connected.size(), 0);
        QCOMPARE(served, QStringList());
        QVERIFY(!taken);
        QVERIFY(anyStartsWith(capture.messages(), "[ClusterNetwork::Connection] refused:"));
    }

    // The pin holds on every attempt: replacing "server.crt" by the master's
    // certificate lets the next attempt through.
    void pinReadOnEveryAttempt()
    {
        LinkRig rig(TestMaster::Tls);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.master.writeLockerFiles(QDir::currentPath(), TestMaster::PinStranger);
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        // A certificate without its key may leave the TLS handshake hanging
        // until the opening's time-out.
        ClusterNetwork::Timings timings = LinkRig::fastTimings();
        timings.openTimeout = 500ms;
        rig.start(timings, true);
        QVERIFY(LinkRig::eventually([&] { return rig.d().connections.front().attempt >= 2; }, 20000));
        rig.master.writeLockerFiles(QDir::currentPath(), TestMaster::PinMaster);
        QVERIFY(LinkRig::eventually([&] { return rig.state() == Manager::CONNECTED; }, 20000));
    }
};

QTEST_GUILESS_MAIN(tst_ClusterTls)
#include "tst_clustertls.moc"

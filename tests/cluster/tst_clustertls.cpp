// The master link over TLS: the locker presents its key and certificate, and
// accepts the master only with the certificate pinned in "server.crt", or,
// when nothing is pinned, with one that the trusted CAs vouch for.

#include "linkrig.h"

#include "support/messagecapture.h"

#include <QFile>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>

using ClusterNetwork::Manager;
using TestSupport::TestMaster;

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
        // Trusted the way the system's CAs are, by the process's TLS
        // configuration; nothing is installed in the system.
        const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
        const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(previous); });
        if (caTrusted) {
            QSslConfiguration trusting = previous;
            trusting.addCaCertificate(rig.master.caCertificate());
            QSslConfiguration::setDefaultConfiguration(trusting);
        }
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

    // The pin holds on every attempt: replacing "server.crt" by the master's
    // certificate lets the next attempt through.
    void pinReadOnEveryAttempt()
    {
        LinkRig rig(TestMaster::Tls);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.master.writeLockerFiles(QDir::currentPath(), TestMaster::PinStranger);
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        rig.start(LinkRig::fastTimings(), true);
        QVERIFY(LinkRig::eventually([&] { return rig.d().connections.front().attempt >= 2; }, 20000));
        rig.master.writeLockerFiles(QDir::currentPath(), TestMaster::PinMaster);
        QVERIFY(LinkRig::eventually([&] { return rig.state() == Manager::CONNECTED; }, 20000));
    }
};

QTEST_GUILESS_MAIN(tst_ClusterTls)
#include "tst_clustertls.moc"

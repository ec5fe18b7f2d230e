// The master link over TLS: the locker presents its key and certificate, and
// accepts the master only with the certificate pinned in "server.crt".

#include "linkrig.h"

#include "support/messagecapture.h"

#include <QFile>
#include <QSslCertificate>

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

// The master link over TLS: the locker presents its key and certificate, and
// accepts the master only with the certificate pinned in "server.crt", or,
// when nothing is pinned, with one that the trusted CAs vouch for.

#include "linkrig.h"

#include "support/messagecapture.h"
#include "support/unwrittenfifo.h"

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

void writeFile(const QString& name, const QByteArray& content)
{
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(name));
}

// Puts in place of the TLS file name one that is "empty", "garbled", a
// "fifo" no one writes (returned: it lives as long as the test needs it),
// "large" (certificates past any bound a TLS file needs), or "missing".
std::unique_ptr<TestSupport::UnwrittenFifo> putFile(const QString& name, const QString& kind,
                                                    const TestMaster& master)
{
    QFile::remove(name);
    if (kind == "empty")
        writeFile(name, QByteArray());
    else if (kind == "garbled")
        writeFile(name, "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
    else if (kind == "fifo")
        return std::make_unique<TestSupport::UnwrittenFifo>(name, 300ms);
    else if (kind == "large")
        writeFile(name, master.masterCertificate().toPem().repeated(400));
    return nullptr;
}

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
        rig.start(rig.intervals.link, true);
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
        rig.make(rig.intervals.link, true);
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
        rig.make(rig.intervals.link, true);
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
        rig.make(rig.intervals.link, true);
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

    // A "server.crt" that is there but pins nothing (empty, garbled, no
    // regular file, too large) refuses every master, even one a trusted CA
    // vouches for, with the reason logged; no socket is opened, and the
    // program is never held up reading it. Once the file holds the
    // master's certificate the next attempt goes through. Without the file
    // the master is verified like any server.
    void unusablePinRefusesEveryMaster_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << "empty" << "no certificate in it";
        QTest::newRow("garbled") << "garbled" << "no certificate in it";
        QTest::newRow("a FIFO") << "fifo" << "not a regular file";
        QTest::newRow("too large") << "large" << "larger than";
        QTest::newRow("missing") << "missing" << QString();
    }
    void unusablePinRefusesEveryMaster()
    {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        LinkRig rig(TestMaster::TlsCaSigned);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.master.writeLockerFiles(QDir::currentPath(), TestMaster::PinNothing);
        CaTrusted trust(rig.master.caCertificate());
        std::unique_ptr<TestSupport::UnwrittenFifo> fifo = putFile("server.crt", file, rig.master);
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        rig.make(rig.intervals.link, true);
        QSignalSpy connected(rig.link.get(), &Manager::connected);
        rig.link->enable_master_connect();
        if (reason.isNull()) {
            QVERIFY(rig.authenticate());
            return;
        }
        QVERIFY(LinkRig::eventually([&] { return rig.d().connections.front().attempt >= 3; }, 20000));
        QCOMPARE(connected.size(), 0);
        QCOMPARE(rig.master.connectionCount(), 0);
        const QStringList lines = capture.messages().filter("[ClusterNetwork::Connection] server.crt pins no certificate");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(reason), qPrintable(lines.first()));
        if (fifo)
            QVERIFY(!fifo->wasReleased());

        fifo.reset();
        rig.master.writeLockerFiles(QDir::currentPath(), TestMaster::PinMaster);
        QVERIFY(rig.authenticate(20000));
    }

    // The locker's own key and certificate are read the same way: one that
    // is no regular file, or too large, is logged and left out (the master
    // then refuses the locker), and the program goes on trying. A
    // certificate left without its key is logged once, naming the key's
    // file, however many attempts fail for it.
    void ownFilesReadBounded_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("noKey");
        QTest::newRow("client.key a FIFO") << "client.key" << "fifo" << "client.key holds no RSA key";
        QTest::newRow("client.crt a FIFO") << "client.crt" << "fifo" << QString();
        QTest::newRow("client.crt too large") << "client.crt" << "large" << QString();
        QTest::newRow("client.key missing") << "client.key" << "missing" << "client.key is missing";
        QTest::newRow("client.key garbled") << "client.key" << "garbled" << "client.key holds no RSA key";
    }
    void ownFilesReadBounded()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QFETCH(QString, noKey);
        // A certificate without its key may leave the TLS handshake hanging
        // until the opening's time-out: a sixtieth of operation's intervals
        // gives up each such opening after 500 ms.
        LinkRig rig(TestMaster::Tls, 1.0 / 60);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.master.writeLockerFiles(QDir::currentPath(), TestMaster::PinMaster);
        std::unique_ptr<TestSupport::UnwrittenFifo> stub = putFile(name, file, rig.master);
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        ClusterNetwork::Timings timings = rig.intervals.link;
        // Changed alone: the repeats within one period of the log are
        // counted, not logged, and a period past the test's end shows it in
        // one look (the program's is two openings long).
        timings.repeatSummaryPeriod = 1h;
        rig.start(timings, true);
        QVERIFY(LinkRig::eventually([&] { return rig.d().connections.front().attempt >= 2; }, 20000));
        QVERIFY(rig.state() != Manager::AUTHENTICATED);
        if (stub)
            QVERIFY(!stub->wasReleased());
        // A missing file is no error: the locker goes without.
        QCOMPARE(anyStartsWith(capture.messages(), "[ClusterNetwork::Connection] cannot read " + name + ":"),
                 file != "missing" && file != "garbled");
        const QStringList noKeyLines = capture.messages().filter("[ClusterNetwork::Connection] client.crt has no key:");
        QCOMPARE(noKeyLines.size(), noKey.isNull() ? 0 : 1);
        if (!noKey.isNull())
            QVERIFY2(noKeyLines.first().contains(noKey), qPrintable(noKeyLines.first()));
    }

    // The pin holds on every attempt: replacing "server.crt" by the master's
    // certificate lets the next attempt through.
    void pinReadOnEveryAttempt()
    {
        // An attempt may last until the opening's time-out: a sixtieth of
        // operation's intervals gives each up after 500 ms.
        LinkRig rig(TestMaster::Tls, 1.0 / 60);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.master.writeLockerFiles(QDir::currentPath(), TestMaster::PinStranger);
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        rig.start(rig.intervals.link, true);
        QVERIFY(LinkRig::eventually([&] { return rig.d().connections.front().attempt >= 2; }, 20000));
        rig.master.writeLockerFiles(QDir::currentPath(), TestMaster::PinMaster);
        QVERIFY(LinkRig::eventually([&] { return rig.state() == Manager::CONNECTED; }, 20000));
    }
};

QTEST_GUILESS_MAIN(tst_ClusterTls)
#include "tst_clustertls.moc"

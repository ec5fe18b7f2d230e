// A plain link (ws://) never loads the TLS library: it would cost the locker
// megabytes of memory and milliseconds of start-up for nothing. A program of
// its own, since any certificate made in the process (the test master's
// are) loads the library for good.

#include "cluster/clusternetwork.h"

#include "support/testdatabase.h"

#include <QFile>
#include <QHostAddress>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <memory>

namespace {

// The TLS libraries mapped into this process; empty when none is.
QStringList tlsLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(/proc/self/maps unreadable)")};
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
        if ((path.contains(QLatin1String("/libssl")) || path.contains(QLatin1String("/libcrypto"))) &&
            !found.contains(path))
            found << path;
    }
    return found;
}

} // namespace

class TestPlainLink : public QObject
{
    Q_OBJECT

private slots:
    void loadsNoTlsLibrary();
};

void TestPlainLink::loadsNoTlsLibrary()
{
    QVERIFY2(tlsLibraries().isEmpty(), qPrintable("loaded before the link: " + tlsLibraries().join(' ')));
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    QWebSocketServer master(QStringLiteral("master"), QWebSocketServer::NonSecureMode);
    QVERIFY(master.listen(QHostAddress::LocalHost));
    QSignalSpy linked(&master, &QWebSocketServer::newConnection);

    ClusterNetwork::Manager link(QStringLiteral("SERIAL-1"), QStringLiteral("127.0.0.1"), master.serverPort(), false,
                                 ClusterNetwork::Timings());
    link.enable_master_connect();
    QVERIFY(linked.wait(10000));
    std::unique_ptr<QWebSocket> peer(master.nextPendingConnection());
    QTRY_COMPARE_WITH_TIMEOUT(link.getState(), ClusterNetwork::Manager::CONNECTED, 10000);
    QVERIFY2(tlsLibraries().isEmpty(), qPrintable("a plain link loaded " + tlsLibraries().join(' ')));

    // The look at the process's mappings sees the library once it is loaded.
    const QSslCertificate certificate;
    QVERIFY2(!tlsLibraries().isEmpty(), "no TLS library seen after a certificate was made");
}

QTEST_GUILESS_MAIN(TestPlainLink)
#include "tst_plainlink.moc"

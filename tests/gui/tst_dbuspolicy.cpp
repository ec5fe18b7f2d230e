// The bus policy installed with the program, made here for the user nobody,
// on a private bus with the system bus's default policy: root and the
// program's user may own the name and call its interface (and introspect
// it); everyone else is stopped by the bus itself.

#include "gui/dbusboardcontroller.h"
#include "support/dbus/privatebus.h"

#include <QDBusConnection>
#include <QtTest>

#include <memory>
#include <optional>
#include <pwd.h>
#include <unistd.h>

Q_DECLARE_METATYPE(std::optional<uint>)

namespace {

const QString kService = QStringLiteral("nordaxis.Velquor");

// Root, or the user the test policy is made for.
bool selfAdmitted()
{
    return ::geteuid() == 0 || ::geteuid() == TestSupport::PrivateBus::kNobody;
}

// A user the bus knows (it looks up every caller's groups), neither root nor
// the program's.
std::optional<uint> otherUser()
{
    const passwd* entry = ::getpwnam("daemon");
    return entry ? std::optional<uint>(entry->pw_uid) : std::nullopt;
}

} // namespace

class TestDbusPolicy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void policy_data();
    void policy();

private:
    std::unique_ptr<TestSupport::PrivateBus> m_bus;
    std::unique_ptr<DbusBoardController> m_adapter;
};

void TestDbusPolicy::initTestCase()
{
    m_bus = std::make_unique<TestSupport::PrivateBus>(TestSupport::PrivateBus::Policy::System,
                                                      QStringList{QStringLiteral(LOCKER_TEST_POLICY_FILE)});
    QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
    QDBusConnection service = m_bus->connect(QStringLiteral("service"));
    QVERIFY(service.isConnected());
    QCOMPARE(service.registerService(kService), selfAdmitted());
    m_adapter = std::make_unique<DbusBoardController>(nullptr, nullptr);
    m_adapter->setProgramUser(TestSupport::PrivateBus::kNobody);
    QVERIFY(service.registerObject(QStringLiteral("/devices"), m_adapter.get(),
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
}

void TestDbusPolicy::cleanupTestCase()
{
    m_adapter.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("service"));
}

void TestDbusPolicy::policy_data()
{
    QTest::addColumn<std::optional<uint>>("caller");
    QTest::addColumn<QStringList>("call");
    QTest::addColumn<bool>("allowed");

    const QStringList list{"--dest=" + kService, "/devices", "nordaxis.Velquor.manager1.list"};
    const QStringList introspect{"--dest=" + kService, "/devices",
                                 "org.freedesktop.DBus.Introspectable.Introspect"};
    const QStringList properties{"--dest=" + kService, "/devices", "org.freedesktop.DBus.Properties.GetAll",
                                 "string:nordaxis.Velquor.manager1"};
    const QStringList takeName{"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus.RequestName", "string:" + kService, "uint32:4"};
    const std::optional<uint> self;
    const std::optional<uint> programUser = TestSupport::PrivateBus::kNobody;
    const std::optional<uint> other = otherUser();

    if (::geteuid() != 0) {
        // Without root no other user can be played.
        QTest::newRow("this user asks for the name") << self << takeName << selfAdmitted();
        return;
    }
    QVERIFY2(other, "no user daemon on this machine");
    QTest::newRow("root calls") << self << list << true;
    QTest::newRow("program's user calls") << programUser << list << true;
    QTest::newRow("other user calls") << other << list << false;
    QTest::newRow("program's user introspects") << programUser << introspect << true;
    QTest::newRow("other user introspects") << other << introspect << false;
    QTest::newRow("program's user, other interface") << programUser << properties << false;
    QTest::newRow("program's user asks for the name") << programUser << takeName << true;
    QTest::newRow("other user asks for the name") << other << takeName << false;
}

void TestDbusPolicy::policy()
{
    QFETCH(std::optional<uint>, caller);
    QFETCH(QStringList, call);
    QFETCH(bool, allowed);

    const auto reply = m_bus->send(call, caller);
    QVERIFY(reply.finished);
    if (allowed) {
        QVERIFY2(reply.ok(), qPrintable(reply.error));
    } else {
        QCOMPARE(reply.exitCode, 1);
        QVERIFY2(reply.error.contains("org.freedesktop.DBus.Error.AccessDenied"), qPrintable(reply.error));
    }
}

QTEST_GUILESS_MAIN(TestDbusPolicy)
#include "tst_dbuspolicy.moc"

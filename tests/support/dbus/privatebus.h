#pragma once

// A private D-Bus daemon for one test: its configuration and socket live in
// a temporary directory of their own, so tests running in parallel never
// meet. The daemon ends with the object.
//
//     TestSupport::PrivateBus bus;                 // any user may own names and call anything
//     QVERIFY2(bus.isValid(), qPrintable(bus.errorString()));
//     bus.exportAsSystemBus();                     // before the process first touches the system bus
//     const auto reply = bus.send({"--dest=" + service, "/devices", "nordaxis.Velquor.manager1.list"});
//     const auto denied = bus.send({...}, TestSupport::PrivateBus::kNobody);   // as uid 65534 (root only)
//     QVERIFY(denied.error.contains("AccessDenied"));
//
//     TestSupport::PrivateBus strict(TestSupport::PrivateBus::Policy::System, {policyFile});
//                                                  // the system bus's default policy plus the given files
//
// `send` runs dbus-send (as another user through setpriv when a uid is
// given) and keeps the test's event loop running until it ends, so objects
// served by the test itself can answer.

#include "support/childprocess.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace TestSupport {

class PrivateBus
{
public:
    enum class Policy
    {
        // Every user may connect, own any name and send anything.
        Open,
        // As the system bus: no one owns names or calls methods unless an
        // included policy file allows it.
        System,
    };

    // The unprivileged user that cross-user calls run as.
    static constexpr uint kNobody = 65534;

    explicit PrivateBus(Policy policy = Policy::Open, const QStringList& includedPolicies = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isValid() const { return !m_address.isEmpty(); }
    QString errorString() const { return m_error; }
    // The address the daemon printed ("unix:path=...,guid=...").
    QString address() const { return m_address; }

    // Points DBUS_SYSTEM_BUS_ADDRESS at this bus. Qt keeps the first system
    // bus connection of a process, so this must come before any use of it.
    void exportAsSystemBus() const;

    // A new connection of this process to the bus, under a name of its own.
    QDBusConnection connect(const QString& name) const;

    struct SendResult
    {
        bool finished = false;
        int exitCode = -1;
        QString output; // dbus-send --print-reply's text
        QString error;  // e.g. "Error org.freedesktop.DBus.Error.AccessDenied: ..."
        bool ok() const { return finished && exitCode == 0; }
    };

    // Runs `dbus-send --bus=<address> --print-reply <arguments>`, as `uid`
    // (and its group of the same number, without supplementary groups) when
    // given. Running as another user needs root.
    SendResult send(const QStringList& arguments, std::optional<uint> uid = std::nullopt,
                    int timeoutMs = 20000) const;

private:
    QTemporaryDir m_dir;
    ChildProcess m_daemon;
    QString m_address;
    QString m_error;
};

} // namespace TestSupport

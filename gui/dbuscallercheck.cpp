/*
 * Decides whether the D-Bus call being served may go on. It asks the bus daemon which uid owns the
 * sender's connection and compares that uid with root and the stored program uid. Every refusal is
 * logged with the method name and answered with an access-denied error before false is returned.
 */
#include "gui/dbuscallercheck.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDebug>

#include <unistd.h>

DbusCallerCheck::DbusCallerCheck() : m_programUid(::geteuid()) {}

bool DbusCallerCheck::admits(const QDBusContext& context, const char* method) const
{
    // A direct call has no sender to look up, so it is admitted at once.
    if (!context.calledFromDBus())
        return true;
    const QString sender = context.message().service();
    QDBusConnectionInterface* bus = context.connection().interface();
    if (!bus) {
        qCritical() << "[DBus]" << method << "refused: no bus to ask for the caller" << sender;
        context.sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Caller could not be identified"));
        return false;
    }
    // The sender is a unique bus name; the daemon maps it to the uid of its connection, and the
    // reply is invalid when the daemon cannot.
    const QDBusReply<uint> uid = bus->serviceUid(sender);
    if (!uid.isValid()) {
        qCritical() << "[DBus]" << method << "refused: caller" << sender
                    << "unknown to the bus:" << uid.error().message();
        context.sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Caller could not be identified"));
        return false;
    }
    if (uid.value() == 0 || uid.value() == m_programUid)
        return true;
    qCritical() << "[DBus]" << method << "refused for uid" << uid.value();
    context.sendErrorReply(
        QDBusError::AccessDenied,
        QStringLiteral("%1 is reserved to root and the program's user").arg(QLatin1String(method)));
    return false;
}

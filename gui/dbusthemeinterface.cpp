/*
 * Exposes the theme-loading slot at /theme on the system bus. The constructor defers registration
 * on a single-shot timer, and registration exports every slot and signal. Each load first passes
 * the caller check and then hands the path to the theme. Exceptions are logged, and for calls made
 * over the bus they are sent back as failed errors.
 */
#include "gui/dbusthemeinterface.h"

#include "gui/uithemespec.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDebug>
#include <QTimer>

#include <exception>

DbusThemeInterface::DbusThemeInterface(UIThemeSpec& theme, QObject* parent,
                                       std::chrono::milliseconds registrationDelay)
    : QObject(parent), m_theme(theme)
{
    // With this object as the timer's context, an interface destroyed before the delay ends never
    // registers; VeryCoarseTimer lets the delay be rounded to whole seconds.
    QTimer::singleShot(registrationDelay, Qt::VeryCoarseTimer, this, [this] { registerOnBus(); });
}

void DbusThemeInterface::load(QString path)
{
    try {
        if (!m_callers.admits(*this, "load"))
            return;
        m_theme.load(path);
    } catch (const std::exception& e) {
        qCritical() << "[DbusThemeInterface::load] failed:" << e.what();
        if (calledFromDBus())
            sendErrorReply(QDBusError::Failed, QString::fromUtf8(e.what()));
    }
}

void DbusThemeInterface::registerOnBus()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qCritical() << "Unable to connect to the D-Bus system bus. Continuing with DBus support. \nTo start "
                       "it, run:\n\teval `dbus-launch --auto-syntax`\n";
        return;
    }
    if (!bus.registerObject(QStringLiteral("/theme"), this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        qCritical() << "Failed to expose object in the system bus. "
                    << QStringLiteral("%1").arg(bus.lastError().message());
}

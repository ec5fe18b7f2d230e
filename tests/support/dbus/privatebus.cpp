/*
 * Runs a dbus-daemon of its own for one test. The constructor writes a bus configuration with a
 * listen socket and the chosen policy into a temporary directory, starts the daemon with it and
 * reads the address it prints; the first failure is stored in m_error. The other methods only use
 * that address: they export it as the system bus, open connections of this process, or run
 * dbus-send against it. An empty address marks a bus that did not come up, and the destructor ends
 * the daemon process.
 */
#include "support/dbus/privatebus.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QSignalSpy>
#include <QTest>

namespace TestSupport {

namespace {

// Only '&' and '<' are replaced, and '&' goes first so the '&' of the entities it inserts is not
// escaped again: "a&b<c" becomes "a&amp;b&lt;c".
QString escapeXml(QString text)
{
    return text.replace('&', QLatin1String("&amp;")).replace('<', QLatin1String("&lt;"));
}

// Any value other than Open gets the restrictive block below.
QString policyXml(PrivateBus::Policy policy)
{
    if (policy == PrivateBus::Policy::Open) {
        return QStringLiteral("  <policy context=\"default\">\n"
                              "    <allow user=\"*\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "    <allow send_destination=\"*\"/>\n"
                              "    <allow receive_sender=\"*\"/>\n"
                              "  </policy>\n");
    }
    // The default policy of Debian's system bus.
    return QStringLiteral(
        "  <policy context=\"default\">\n"
        "    <allow user=\"*\"/>\n"
        "    <deny own=\"*\"/>\n"
        "    <deny send_type=\"method_call\"/>\n"
        "    <allow send_type=\"signal\"/>\n"
        "    <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
        "    <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
        "    <allow receive_type=\"method_call\"/>\n"
        "    <allow receive_type=\"method_return\"/>\n"
        "    <allow receive_type=\"error\"/>\n"
        "    <allow receive_type=\"signal\"/>\n"
        "    <allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\"/>\n"
        "    <allow send_destination=\"org.freedesktop.DBus\"\n"
        "           send_interface=\"org.freedesktop.DBus.Introspectable\"/>\n"
        "    <allow send_destination=\"org.freedesktop.DBus\"\n"
        "           send_interface=\"org.freedesktop.DBus.Properties\"/>\n"
        "    <deny send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\"\n"
        "          send_member=\"UpdateActivationEnvironment\"/>\n"
        "  </policy>\n");
}

} // namespace

PrivateBus::PrivateBus(Policy policy, const QStringList& includedPolicies)
{
    // QSignalSpy in send records the finished signal's ExitStatus argument, which needs this type
    // registered.
    qRegisterMetaType<QProcess::ExitStatus>();
    // Each failure below sets m_error and returns early, so m_address stays empty and isValid() is
    // false.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory: %1").arg(m_dir.errorString());
        return;
    }
    // Other users reach the socket through the directory.
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                            QFileDevice::ExeOther);

    QString includes;
    for (const QString& file : includedPolicies)
        includes += QStringLiteral("  <include>%1</include>\n").arg(escapeXml(file));
    // %1 is the socket path, %2 the policy block and %3 the includes. The multi-argument arg()
    // fills them in one pass, so '%' text inside one argument is never taken for a later marker.
    const QString config =
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <listen>unix:path=%1</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "%2%3"
                       "</busconfig>\n")
            .arg(escapeXml(m_dir.filePath(QStringLiteral("socket"))), policyXml(policy), includes);
    const QString configPath = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write %1").arg(configPath);
        return;
    }
    file.close();

    // --nofork keeps the daemon as this child process, so it can be ended with the object.
    // --print-address makes it write its address as one line on standard output, which is read
    // below.
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    m_daemon.setArguments({QStringLiteral("--config-file=") + configPath, QStringLiteral("--print-address"),
                           QStringLiteral("--nofork")});
    m_daemon.start();
    if (!m_daemon.waitForStart(10000)) {
        m_error = QStringLiteral("dbus-daemon did not start: %1").arg(m_daemon.startError());
        return;
    }
    // A sanitized test on a loaded machine may wait a while for the line.
    QDeadlineTimer deadline(20000);
    // waitForReadyRead may return with only part of a line, hence the loop. It stops at a full
    // line, at the daemon's exit, or at the deadline. qMax keeps each wait at 1 ms or more.
    while (!m_daemon.canReadLine() && m_daemon.state() == QProcess::Running && !deadline.hasExpired())
        m_daemon.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    // The daemon's standard error gives the reason it stopped or stayed silent.
    if (!m_daemon.canReadLine()) {
        m_error = QStringLiteral("dbus-daemon printed no address: %1")
                      .arg(QString::fromLocal8Bit(m_daemon.readAllStandardError()));
        return;
    }
    // trimmed() drops the line's newline.
    m_address = QString::fromLocal8Bit(m_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    m_daemon.end();
}

void PrivateBus::exportAsSystemBus() const
{
    // Only this process's environment changes, so only system-bus connections made after the call
    // see it.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toLocal8Bit());
}

QDBusConnection PrivateBus::connect(const QString& name) const
{
    // The name keys the connection inside Qt; a name already connected gives back that existing
    // connection.
    return QDBusConnection::connectToBus(m_address, name);
}

PrivateBus::SendResult PrivateBus::send(const QStringList& arguments, std::optional<uint> uid,
                                        int timeoutMs) const
{
    QStringList command{QStringLiteral("dbus-send"), QStringLiteral("--bus=") + m_address,
                        QStringLiteral("--print-reply")};
    command += arguments;
    if (uid) {
        const QString id = QString::number(*uid);
        // With a uid of 65534 the command becomes "setpriv --reuid=65534 --regid=65534
        // --clear-groups dbus-send --bus=... --print-reply ...".
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=") + id,
                              QStringLiteral("--regid=") + id, QStringLiteral("--clear-groups")} +
                  command;
    }

    ChildProcess process;
    // The spy is connected before start, so a process that ends during waitForStart is still
    // counted.
    QSignalSpy finished(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    process.start(command.first(), command.mid(1));
    SendResult result;
    if (!process.waitForStart(10000)) {
        result.error = process.startError();
        return result;
    }
    // The event loop runs meanwhile: the answer may come from this process.
    result.finished = finished.count() > 0 || finished.wait(timeoutMs);
    if (!result.finished) {
        // On time-out the process is killed and reaped, and finished stays false, so ok() fails
        // whatever exit code is read.
        process.kill();
        process.waitForFinished(10000);
    }
    result.exitCode = process.exitCode();
    result.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    // This replaces any earlier value with dbus-send's standard error, e.g. an AccessDenied error
    // line.
    result.error = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

} // namespace TestSupport

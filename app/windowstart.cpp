#include "app/windowstart.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

namespace {

QtMessageHandler g_previousHandler = nullptr;
QString g_requestedPlatform;
// What the platform warned of while it started.
QStringList g_platformWarnings;

// As QGuiApplication reads it: "-platform name" (or "--platform") before
// QT_QPA_PLATFORM; "" for the build's default.
QString requestedPlatform(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-platform" || argument == "--platform")
            return QString::fromLocal8Bit(argv[i + 1]);
    }
    return qEnvironmentVariable("QT_QPA_PLATFORM");
}

// Qt's words on one line, ready for a full stop.
QString sentence(const QString& text)
{
    QString words = text.simplified();
    while (words.endsWith(QLatin1Char('.')) || words.endsWith(QLatin1Char('!')))
        words.chop(1);
    return words;
}

// The platform that Qt started, or else the one it was asked for.
QString platformText(const QString& requested)
{
    const QString started = QGuiApplication::platformName();
    const QString platform = started.isEmpty() ? requested : started;
    return platform.isEmpty() ? QStringLiteral("Qt's default platform")
                              : QStringLiteral("Qt platform \"%1\"").arg(platform);
}

QString platformFailureLine(const QString& failure)
{
    return QStringLiteral(":: cannot show the window: %1 did not start: %2. Set QT_QPA_PLATFORM to one this "
                          "machine has: eglfs or linuxfb on the board's screen, xcb or wayland in a desktop "
                          "session, offscreen with QT_QUICK_BACKEND=software to show nothing")
        .arg(platformText(g_requestedPlatform), sentence(failure));
}

// Qt names the OpenGL format it asked for field by field, some 400
// characters that change nothing of what is to be set.
QString withoutFormat(QString failure)
{
    static const QRegularExpression format(
        QStringLiteral(R"(\s*(?:for format\s+)?QSurfaceFormat(\((?:[^()]++|(?1))*\)))"));
    return failure.remove(format);
}

QString sceneGraphFailureLine(const QString& failure)
{
    return QStringLiteral(":: cannot show the window: the scene graph got no OpenGL context on %1: %2. Set "
                          "QT_QUICK_BACKEND=software to draw without OpenGL, or QT_QPA_PLATFORM to a platform "
                          "with OpenGL")
        .arg(platformText(QString()), sentence(withoutFormat(failure)));
}

// Neither Qt's nor the program's clean-up can run from where these failures
// are told (no atexit handlers, no destructors): the line is out, and the
// database holds only what was committed.
[[noreturn]] void endWithoutWindow()
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(kNoWindowExitStatus);
}

// Inside a half-made application.
[[noreturn]] void endForThePlatform(const QMessageLogContext& context, const QString& failure)
{
    g_previousHandler(QtCriticalMsg, context, platformFailureLine(failure));
    endWithoutWindow();
}

// Qt aborts once a handler returns from a fatal message: the process ends
// here, before that.
void endOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg)
        endForThePlatform(context, message);
    // Qt starts the platform (its screens and devices) once the
    // application's event dispatcher is made; what it warns of before, as
    // it looks for the plugin and its settings (the runtime folder), is no
    // part of why the platform did not start.
    const bool platformStarting = QAbstractEventDispatcher::instance() != nullptr;
    if (platformStarting && (type == QtWarningMsg || type == QtCriticalMsg))
        g_platformWarnings << sentence(message);
    g_previousHandler(type, context, message);
}

} // namespace

PlatformStartGuard::PlatformStartGuard(int argc, char** argv)
{
    g_requestedPlatform = requestedPlatform(argc, argv);
    g_platformWarnings.clear();
    g_previousHandler = qInstallMessageHandler(&endOnFatal);
}

PlatformStartGuard::~PlatformStartGuard()
{
    qInstallMessageHandler(g_previousHandler);
    g_previousHandler = nullptr;
    g_platformWarnings.clear();
}

void PlatformStartGuard::requireScreen() const
{
    if (!QGuiApplication::screens().isEmpty())
        return;
    QString failure = QStringLiteral("it has no screen");
    if (!g_platformWarnings.isEmpty())
        failure += QStringLiteral(" (%1)").arg(g_platformWarnings.join(QStringLiteral("; ")));
    endForThePlatform(QMessageLogContext(), failure);
}

void endWhenTheSceneGraphFails(QQmlApplicationEngine& engine)
{
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &engine, [](QObject* object, const QUrl&) {
        auto* window = qobject_cast<QQuickWindow*>(object);
        if (!window)
            return;
        // Connected, the signal keeps Qt from aborting. The process ends in
        // it: Qt's render loop, once the signal returns, goes on with no
        // context (the basic loop dereferences it), and the error may come
        // before the event loop runs (eglfs shows a window at once).
        QObject::connect(window, &QQuickWindow::sceneGraphError, window,
                         [](QQuickWindow::SceneGraphError, const QString& message) {
                             qCritical().noquote() << sceneGraphFailureLine(message);
                             endWithoutWindow();
                         }, Qt::DirectConnection);
    });
}

// The reference of the start-up benchmark: a Qt Quick program that shows one
// page and prints "bare-quick: first frame shown" when its first frame has
// been swapped, as the locker program does with LOCKER_ANNOUNCE_FIRST_FRAME.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/bare/page.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window)
        return 1;
    bool announced = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&announced] {
        if (announced)
            return;
        announced = true;
        std::printf("bare-quick: first frame shown\n");
        std::fflush(stdout);
    });
    return application.exec();
}

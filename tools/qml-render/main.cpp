// qml-render: draws QML scenes offscreen and writes each as a PNG file.
//
//     build-test/tools/qml-render/qml-render --out /tmp/render            # every scene, both sizes
//     build-test/tools/qml-render/qml-render --size 2 scenes/KVPage.qml   # one scene, 800 x 480
//
// Each scene gets a fresh set of the program's context objects, as a QML
// test file does; the theme's size decides the window: 1280 x 800 for 1,
// 800 x 480 otherwise.

#include "gui/uithemespec.h"
#include "support/qml/qmltestsetup.h"

#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>
#include <QTextStream>

namespace {

bool render(const QString& scene, int size, const QDir& out, QTextStream& log)
{
    TestSupport::QmlBackEnd backEnd;
    if (!backEnd.database.isValid()) {
        log << "database: " << backEnd.database.errorString() << '\n';
        return false;
    }
    backEnd.theme->setSize(size);

    QQmlEngine engine;
    backEnd.registerWith(engine);
    QQuickView view(&engine, nullptr);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(size == 1 ? QSize(1280, 800) : QSize(800, 480));
    view.setSource(QUrl::fromLocalFile(scene));
    if (view.status() != QQuickView::Ready) {
        for (const QQmlError& error : view.errors())
            log << error.toString() << '\n';
        return false;
    }
    // The frame drawn into the offscreen window's backing store is what
    // the screen hands back.
    bool drawn = false;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&drawn] { drawn = true; });
    view.show();
    QDeadlineTimer deadline(10000);
    while (!drawn && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const QImage image = view.screen()->grabWindow(view.winId()).toImage();
    if (!drawn || image.isNull()) {
        log << "nothing drawn for " << scene << '\n';
        return false;
    }
    const QString name = QFileInfo(scene).completeBaseName() + (size == 1 ? "-large.png" : "-small.png");
    if (!image.save(out.filePath(name))) {
        log << "cannot write " << out.filePath(name) << '\n';
        return false;
    }
    log << out.filePath(name) << '\n';
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    // Offscreen there is no OpenGL; the software renderer draws everywhere.
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription("Draws QML scenes offscreen to PNG files.");
    parser.addHelpOption();
    parser.addOption({"out", "Folder for the PNG files (default: the working directory).", "folder", "."});
    parser.addOption({"size", "Theme size: 1 for 1280 x 800, 2 for 800 x 480 (default: both).", "size"});
    parser.addPositionalArgument("scenes", "QML files to draw (default: every scene of the tool).",
                                 "[scene...]");
    parser.process(app);

    QStringList scenes = parser.positionalArguments();
    if (scenes.isEmpty()) {
        const QDir folder(QStringLiteral(LOCKER_RENDER_SCENES));
        for (const QString& file : folder.entryList({"*.qml"}, QDir::Files, QDir::Name))
            scenes << folder.filePath(file);
    }
    QList<int> sizes{1, 2};
    if (parser.isSet("size"))
        sizes = {parser.value("size").toInt()};

    QDir out(parser.value("out"));
    if (!out.mkpath(".")) {
        QTextStream(stderr) << "cannot create " << out.path() << '\n';
        return 1;
    }
    QTextStream log(stderr);
    bool ok = true;
    for (const QString& scene : scenes) {
        for (int size : sizes)
            ok = render(QFileInfo(scene).absoluteFilePath(), size, out, log) && ok;
    }
    return ok ? 0 : 1;
}

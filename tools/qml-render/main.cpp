// qml-render: draws QML scenes offscreen and writes each as a PNG file.
//
//     build-test/tools/qml-render/qml-render --out /tmp/render            # every scene, both sizes
//     build-test/tools/qml-render/qml-render --size 2 scenes/KVPage.qml   # one scene, 800 x 480
//     build-test/tools/qml-render/qml-render --pages --size 1 --out /tmp/pages   # every page, 1280 x 800
//
// Each scene gets a fresh set of the program's context objects, as a QML
// test file does; the theme's size decides the window: 1280 x 800 for 1,
// 800 x 480 otherwise. With --pages, each page of the window is pushed onto
// the program's window (qrc:///qml/main.qml) over the page suites' back end:
// the door manager on a scripted cabinet, the real authenticator and parcel
// manager, and a small fixture database (a few doors, a parcel with three of
// them).

#include "doors/doormanager.h"
#include "gui/parcelmanager.h"
#include "gui/uithemespec.h"
#include "qml/pages/pagesbackend.h"
#include "support/qml/qmltestsetup.h"

#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>
#include <QTextStream>

namespace {

// Waits until the window has drawn a frame after now, then writes what the
// screen shows of it.
bool grab(QQuickWindow& window, const QString& path, QTextStream& log)
{
    bool drawn = false;
    // The connection is made before update(), so the frame that update() asks for cannot swap
    // unseen. It is dropped below, so the lambda's reference to drawn never outlives this call.
    const QMetaObject::Connection swapped =
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&drawn] { drawn = true; });
    window.update();
    // The wait is up to 10 seconds, handing events in slices of at most 50 ms. If time runs out,
    // drawn stays false; the grab below still happens, but the call reports failure.
    QDeadlineTimer deadline(10000);
    while (!drawn && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QObject::disconnect(swapped);
    // grabWindow reads what the screen holds for this window id. An image is taken even when no
    // frame came, and only then judged.
    const QImage image = window.screen()->grabWindow(window.winId()).toImage();
    if (!drawn || image.isNull()) {
        log << "nothing drawn for " << path << '\n';
        return false;
    }
    // QImage::save picks the format from the suffix, so the .png names the callers give make PNG
    // files.
    if (!image.save(path)) {
        log << "cannot write " << path << '\n';
        return false;
    }
    log << path << '\n';
    return true;
}

// Draws one scene file at one theme size into out. Every failure is logged and returns false, so
// main goes on with the next scene.
bool render(const QString& scene, int size, const QDir& out, QTextStream& log)
{
    // A fresh back end for each call keeps the state of one scene out of the next. Here isReady
    // covers the database, whose error text is logged.
    TestSupport::QmlBackEnd backEnd;
    if (!backEnd.isReady()) {
        log << "database: " << backEnd.database.errorString() << '\n';
        return false;
    }
    // The theme size is set before the engine gets the context objects and before the scene is
    // loaded.
    backEnd.theme->setSize(size);

    QQmlEngine engine;
    backEnd.registerWith(engine);
    QQuickView view(&engine, nullptr);
    // The scene's root item takes the window size chosen next. Size 1 gives 1280 x 800; any other
    // value, including 0 from an unreadable --size, gives 800 x 480.
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(size == 1 ? QSize(1280, 800) : QSize(800, 480));
    view.setSource(QUrl::fromLocalFile(scene));
    // Only Ready counts. A scene still loading or in error is dropped, with its QML errors logged.
    if (view.status() != QQuickView::Ready) {
        for (const QQmlError& error : view.errors())
            log << error.toString() << '\n';
        return false;
    }
    view.show();
    // completeBaseName keeps everything before the last dot, so scenes/KVPage.qml at size 2
    // becomes KVPage-small.png.
    const QString name = QFileInfo(scene).completeBaseName() + (size == 1 ? "-large.png" : "-small.png");
    return grab(view, out.filePath(name), log);
}

// A page of the window and what its flow gives it.
struct PageEntry
{
    QString file;
    // Names picked from the fixture parcel's values in renderPage and passed to the page as
    // properties.
    QStringList keys;
    // Properties passed as they stand, such as the Authentication state.
    QVariantMap extra;
    // Set after the push: "parcelList" or "doors".
    QString after;
    // The PNG base name. It differs for each entry, since one file appears with several states.
    QString name;
};

// Lists the pages in the order they are drawn. The three lists hold the property sets shared by
// pages that show the same parcel values.
QList<PageEntry> pageEntries()
{
    const QStringList parcelPickup{"parcel", "parcelNumber", "doorsTotal"};
    const QStringList parcelUnpaid{"parcel", "parcelNumber", "parcelAmount"};
    const QStringList parcelDoors{"parcel", "parcelNumber", "ambientDoors", "cooledDoors", "frozenDoors"};
    return {
        {"GreetingPage.qml", {}, {}, {}, "GreetingPage"},
        {"ClientMenu.qml", {}, {}, {}, "ClientMenu"},
        {"Authentication.qml", {}, {{"state", "NORMAL_AUTH"}}, {}, "Authentication"},
        {"Authentication.qml", {}, {{"state", "COURIER_AUTH"}}, {}, "Authentication-courier"},
        {"Authentication.qml", {}, {{"state", "MAINTENANCE_AUTH"}}, {}, "Authentication-maintenance"},
        {"Authentication.qml", parcelUnpaid, {{"state", "PAYMENT_AUTH"}}, {}, "Authentication-payment"},
        {"ClientParcelUnpaid.qml", parcelUnpaid, {}, {}, "ClientParcelUnpaid"},
        {"PickupParcel.qml", parcelPickup, {}, {}, "PickupParcel"},
        {"SearchParcel.qml", {}, {}, {}, "SearchParcel"},
        {"CourierMenu.qml", {}, {}, {}, "CourierMenu"},
        {"ParcelManagement.qml", {"parcel", "parcelNumber", "doorListModel"}, {}, {}, "ParcelManagement"},
        {"ModifyParcel.qml", parcelDoors, {}, {}, "ModifyParcel"},
        {"PickupTransporterMenu.qml", {}, {}, {}, "PickupTransporterMenu"},
        {"PickupTransporter.qml", parcelDoors, {}, {}, "PickupTransporter"},
        {"ParcelListTransporter.qml", {}, {}, "parcelList", "ParcelListTransporter"},
        {"Courier/ModifyParcelAddDoor.qml", {"parcel", "parcelNumber"}, {}, {}, "Courier-ModifyParcelAddDoor"},
        {"Maintenance/Menu.qml", {}, {}, {}, "Maintenance-Menu"},
        {"Maintenance/DeviceList.qml", {}, {}, "doors", "Maintenance-DeviceList"},
        {"Maintenance/DoorState.qml", {}, {}, {}, "Maintenance-DoorState"},
        {"Maintenance/LockerOpenDoors.qml", {}, {}, {}, "Maintenance-LockerOpenDoors"},
        {"Components/DoorOpenPage.qml", {"parcelNumber"}, {}, {}, "Components-DoorOpenPage"},
        {"Components/KVKeyboard.qml", {}, {}, {}, "Components-KVKeyboard"},
    };
}

// Runs the event loop until the check passes or the time is up.
bool waitFor(const std::function<bool()>& check, int timeoutMs = 10000)
{
    // The check runs once more after the loop, so one that passes during the last slice still
    // counts.
    QDeadlineTimer deadline(timeoutMs);
    while (!check() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return check();
}

// Draws one page at one size. It builds the page back end and its fixture, creates main.qml,
// pushes the page, waits for it to settle and grabs the whole window. Each failed step is logged
// and returns false.
bool renderPage(const PageEntry& entry, int size, const QDir& out, QTextStream& log)
{
    // The database is checked before isReady so its failure gets its own message; a later isReady
    // failure is reported as the cabinet.
    TestSupport::QmlBackEnd backEnd;
    if (!backEnd.database.isValid()) {
        log << "database: " << backEnd.database.errorString() << '\n';
        return false;
    }
    backEnd.theme->setSize(size);
    // The page time-out and the language reset stay out of the picture.
    backEnd.theme->setPageTimeoutInterval(600000);
    if (!backEnd.isReady()) {
        log << "the cabinet did not start\n";
        return false;
    }
    PageTest::PagesBackEnd pages(backEnd);
    if (!pages.isReady()) {
        log << "the master link did not come up\n";
        return false;
    }
    PageTest::PagesFixture& fixture = *pages.fixture;
    // Doors 1 to 5 sit on boards of the same number. Door 3 carries a size and door 5 is
    // inhibited, so the pages meet these variants.
    fixture.storeDoor({{"number", "1"}, {"board", 1}, {"temperature", 1}});
    fixture.storeDoor({{"number", "2"}, {"board", 2}, {"temperature", 2}});
    fixture.storeDoor({{"number", "3"}, {"board", 3}, {"temperature", 3}, {"size", 4}});
    fixture.storeDoor({{"number", "4"}, {"board", 4}, {"temperature", 1}});
    fixture.storeDoor({{"number", "5"}, {"board", 5}, {"temperature", 1}, {"inhibited", true}});
    // The control board's cell of the fixture layout.
    fixture.storeDoor({{"number", "9"}, {"board", 9}, {"type", "service"}});
    // The doors are reloaded before the parcel is added, since its doors list names doors 1, 2 and
    // 3 by number.
    if (!fixture.reloadDoors()) {
        log << "the doors did not load\n";
        return false;
    }
    fixture.addParcel({{"number", "123456789_1"}, {"state", 3}, {"amount", "12.50"},
                       {"doors", QVariantList{"1", "2", "3"}}});

    QQmlEngine engine;
    backEnd.registerWith(engine);
    pages.registerWith(engine);
    QQmlComponent windowComponent(&engine, QUrl(QStringLiteral("qrc:///qml/main.qml")));
    std::unique_ptr<QObject> root(windowComponent.create());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    // The page stack is found by its objectName stackPage. With no window or no stack, the
    // component's error text is logged.
    QObject* stack = window ? window->findChild<QObject*>(QStringLiteral("stackPage")) : nullptr;
    if (!stack) {
        log << windowComponent.errorString() << '\n';
        return false;
    }
    // Holds while the stack is not busy, that is, while no transition runs.
    const auto still = [stack] { return !stack->property("busy").toBool(); };

    // Held by a unique_ptr on the next line, so the parcel object is deleted when the call
    // returns.
    QObject* parcel = backEnd.parcels->search(QStringLiteral("123456789_1"));
    const std::unique_ptr<QObject> ownedParcel(parcel);
    // Every value a page may take is read from the parcel once. For example, PickupParcel gets
    // parcel, parcelNumber and doorsTotal, the last read from associatedDoors.
    const QVariantMap all{
        {"parcel", QVariant::fromValue(parcel)},
        {"parcelNumber", parcel->property("number")},
        {"doorsTotal", parcel->property("associatedDoors")},
        {"parcelAmount", parcel->property("paymentAmount")},
        {"doorListModel", parcel->property("doors")},
        {"ambientDoors", parcel->property("ambientDoors")},
        {"cooledDoors", parcel->property("cooledDoors")},
        {"frozenDoors", parcel->property("frozenDoors")},
    };
    // extra goes in first and the keys are inserted over it. Authentication-payment thus ends with
    // state PAYMENT_AUTH plus parcel, parcelNumber and parcelAmount.
    QVariantMap properties = entry.extra;
    for (const QString& key : entry.keys)
        properties.insert(key, all.value(key));

    // The first page of main.qml must finish its own transition before anything is pushed.
    if (!waitFor(still))
        return false;
    QObject* page = nullptr;
    // GreetingPage is not pushed; it is the stack's current item once the stack is idle.
    if (entry.file == QLatin1String("GreetingPage.qml")) {
        page = stack->property("currentItem").value<QObject*>();
    } else {
        // The stack's push takes its arguments as the page flow gives them,
        // from script.
        QQmlComponent pusherComponent(&engine);
        // A one-function QML object calls push, and push's return value, the new page, comes back
        // as a QVariant.
        pusherComponent.setData("import QtQuick 2.0\n"
                                "QtObject { function push(stack, url, properties) {"
                                " return stack.push(url, properties) } }\n",
                                QUrl());
        const std::unique_ptr<QObject> pusher(pusherComponent.create());
        QVariant pushed;
        if (!pusher
            || !QMetaObject::invokeMethod(pusher.get(), "push", Q_RETURN_ARG(QVariant, pushed),
                                          Q_ARG(QVariant, QVariant::fromValue(stack)),
                                          Q_ARG(QVariant, QStringLiteral("qrc:///qml/") + entry.file),
                                          Q_ARG(QVariant, properties))) {
            // errorString covers only the script component. A push that runs but yields no page
            // shows up below as a null page.
            log << "cannot push " << entry.file << ": " << pusherComponent.errorString() << '\n';
            return false;
        }
        page = pushed.value<QObject*>();
    }
    if (!page) {
        log << "no page made of " << entry.file << '\n';
        return false;
    }
    // These pages get their data after the push. One gets the parcels for pickup from the parcel
    // manager; the other gets every device of the cabinet's door manager.
    if (entry.after == QLatin1String("parcelList")) {
        QVariant list;
        QMetaObject::invokeMethod(backEnd.parcels.get(), "getParcelsForPickup", Q_RETURN_ARG(QVariant, list));
        page->setProperty("parcelList", list);
    } else if (entry.after == QLatin1String("doors")) {
        page->setProperty("doors", QVariant::fromValue(backEnd.cabinet->manager->getAllDevices()));
    }
    // The page slides in, then its fades run.
    if (!waitFor(still))
        return false;
    // One more second of events, whatever the state, before the grab.
    const QDeadlineTimer settle(1000);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Maintenance-DeviceList at size 1, for example, becomes Maintenance-DeviceList-large.png.
    const QString name = entry.name + (size == 1 ? "-large.png" : "-small.png");
    return grab(*window, out.filePath(name), log);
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
    parser.addOption({"pages", "Draw every page of the window instead of the scenes."});
    parser.addPositionalArgument("scenes", "QML files to draw (default: every scene of the tool).",
                                 "[scene...]");
    parser.process(app);

    // Without positional arguments, every .qml file directly in the LOCKER_RENDER_SCENES folder is
    // drawn, sorted by name. With --pages the scene list is not used.
    QStringList scenes = parser.positionalArguments();
    if (scenes.isEmpty()) {
        const QDir folder(QStringLiteral(LOCKER_RENDER_SCENES));
        for (const QString& file : folder.entryList({"*.qml"}, QDir::Files, QDir::Name))
            scenes << folder.filePath(file);
    }
    QList<int> sizes{1, 2};
    // --size takes one value. toInt yields 0 for text that is not a number, and the window size
    // and file name treat 0 like 2.
    if (parser.isSet("size"))
        sizes = {parser.value("size").toInt()};

    QDir out(parser.value("out"));
    // mkpath(".") makes the folder with any missing parents, and succeeds when it already exists.
    if (!out.mkpath(".")) {
        QTextStream(stderr) << "cannot create " << out.path() << '\n';
        return 1;
    }
    QTextStream log(stderr);
    bool ok = true;
    if (parser.isSet("pages")) {
        for (const PageEntry& entry : pageEntries()) {
            // The render runs before && ok, so every page and size is tried even after a failure.
            // The exit code is 1 if any of them failed.
            for (int size : sizes)
                ok = renderPage(entry, size, out, log) && ok;
        }
        return ok ? 0 : 1;
    }
    for (const QString& scene : scenes) {
        for (int size : sizes)
            ok = render(QFileInfo(scene).absoluteFilePath(), size, out, log) && ok;
    }
    return ok ? 0 : 1;
}

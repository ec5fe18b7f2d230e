// The pages see these objects as context properties and bind to them by
// name: a small QML object binds to each the way the pages do.

#include "db/keyvalue.h"
#include "gui/inputreader.h"
#include "gui/qmlsettingswrapper.h"
#include "gui/systeminfo.h"
#include "gui/uithemespec.h"
#include "support/input/eventfifo.h"
#include "support/testdatabase.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Builds four objects over test inputs (a test database holding three settings, a temporary
// meminfo file, an event FIFO and a default theme), exposes them to one QML engine and compiles a
// single page that reads each of them through a binding. The test checks the values the page got
// at creation, then loads a theme file and checks that the same bindings followed it, and last
// taps keys into the FIFO and waits for the reader's signal to reach the page. The settings must
// be stored before the page is created, because the first reads happen inside create().
const QByteArray kPage = R"(
import QtQuick 2.0
Item {
    property int timeout: AppStyle.pageTimeoutInterval
    property string colour: AppStyle.primaryColor
    property string monoFace: AppStyle.fontMonoFace
    property bool productLogo: AppStyle.logoKelvoraVisible
    property string version: sysInfo.version
    property string host: sysInfo.hostname
    property double memory: sysInfo.ramCapacity
    property int tries: dbSettings.getIntValue("Authenticator::courier::n_tries", 3)
    property bool underscore: dbSettings.getBooleanValue("package.use_underscore", false)
    property string language: dbSettings.getValue("language.default", "")
    property string scanned: "none"
    Connections {
        target: barcodeReader
        function onNextInput(value) { scanned = value }
    }
}
)";

} // namespace

class TestQmlBindings : public QObject
{
    Q_OBJECT

private slots:
    void pagesBindByName();
};

void TestQmlBindings::pagesBindByName()
{
    // Nothing may be written before the database is valid; errorString explains a failed setup.
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    // Values are stored as strings: "5" must come back through getIntValue as 5 rather than the
    // page's default 3, and "1" through getBooleanValue as true.
    DB::Settings::setValue(QStringLiteral("Authenticator::courier::n_tries"), QStringLiteral("5"));
    DB::Settings::setValue(QStringLiteral("package.use_underscore"), QStringLiteral("1"));
    DB::Settings::setValue(QStringLiteral("language.default"), QStringLiteral("pt_PT"));

    QTemporaryDir dir;
    QFile meminfo(dir.filePath("meminfo"));
    // The page expects 4096.0 from this line, so SystemInfo reads "4 kB" as 4 × 1024.
    QVERIFY(meminfo.open(QIODevice::WriteOnly) && meminfo.write("MemTotal: 4 kB\n") > 0);
    meminfo.close();
    TestSupport::EventFifo fifo;

    QmlSettingsWrapper settings;
    SystemInfo info(dir.filePath("cpuinfo"), meminfo.fileName());
    InputReader reader(fifo.path());
    UIThemeSpec theme;

    // The engine is declared after the four objects and the page after the engine, so the page is
    // destroyed first, then the engine, and only then the objects its bindings point at.
    QQmlEngine engine;
    engine.rootContext()->setContextProperty("dbSettings", &settings);
    engine.rootContext()->setContextProperty("sysInfo", &info);
    engine.rootContext()->setContextProperty("barcodeReader", &reader);
    engine.rootContext()->setContextProperty("AppStyle", &theme);
    QQmlComponent component(&engine);
    component.setData(kPage, QUrl("qrc:/page.qml"));
    std::unique_ptr<QObject> page(component.create());
    // create() gives null when the component has errors; errorString then carries the reason.
    QVERIFY2(page, qPrintable(component.errorString()));

    // These are the theme's values before any file is loaded; the host name is taken from info
    // itself because it depends on the machine running the test.
    QCOMPARE(page->property("timeout").toInt(), 10000);
    QCOMPARE(page->property("colour").toString(), QStringLiteral("#43BE13"));
    QCOMPARE(page->property("version").toString(), QStringLiteral("4.8.7.14"));
    QCOMPARE(page->property("host").toString(), info.getHostname());
    QCOMPARE(page->property("memory").toDouble(), 4096.0);
    QCOMPARE(page->property("tries").toInt(), 5);
    QCOMPARE(page->property("underscore").toBool(), true);
    QCOMPARE(page->property("language").toString(), QStringLiteral("pt_PT"));

    // Theme changes reach the bindings through each property's own signal.
    QFile themeFile(dir.filePath("theme.ini"));
    QVERIFY(themeFile.open(QIODevice::WriteOnly) &&
            themeFile.write("[Theme]\npageTimeoutInterval=20000\nprimaryColor=#102030\n"
                            "fontMonoFace=DejaVu Sans Mono\nlogoKelvoraVisible=0\n") > 0);
    themeFile.close();
    // The checks run right after load with no turn of the event loop, so each changed value must
    // be announced during load itself.
    theme.load(themeFile.fileName());
    QCOMPARE(page->property("timeout").toInt(), 20000);
    QCOMPARE(page->property("colour").toString(), QStringLiteral("#102030"));
    QCOMPARE(page->property("monoFace").toString(), QStringLiteral("DejaVu Sans Mono"));
    QCOMPARE(page->property("productLogo").toBool(), false);

    // A scanned code reaches the page's handler as `value`.
    QVERIFY(fifo.tap({KEY_LEFTSHIFT, KEY_P, KEY_4, KEY_2, KEY_ENTER}));
    // The reader handles the FIFO through the event loop, so the value is polled for up to 5000 ms
    // instead of compared once.
    QTRY_COMPARE_WITH_TIMEOUT(page->property("scanned").toString(), QStringLiteral("P42"), 5000);
}

QTEST_MAIN(TestQmlBindings)
#include "tst_qmlbindings.moc"

// The application classes and the front end in this process: configured on
// a database made from the schema and filled by the demo seeding tool, with
// the board simulator on a pseudo-terminal made before the application, the
// way the program entry does it. The application is made once (it is a singleton), so every case
// runs on the same one; what its tear-down leaves is checked once it is
// gone.

#include "simulatedboard.h"

#include "app/frontend.h"
#include "app/lockerapplication.h"
#include "app/lockeroptions.h"
#include "app/pickupexpiry.h"
#include "cluster/clusternetwork.h"
#include "cluster/lockercontroller.h"
#include "db/keyvalue.h"
#include "db/manager.h"
#include "db/records/language.h"
#include "db/records/parcelpickup.h"
#include "doors/doormanager.h"
#include "doors/languagechooser.h"
#include "doors/qmllistmodel.h"
#include "gui/authenticator.h"
#include "gui/parcel.h"
#include "gui/parceldoor.h"
#include "gui/parcelmanager.h"
#include "gui/systeminfo.h"
#include "gui/uithemespec.h"
#include "hardware/board/boardcontroller.h"
#include "hardware/board/boardcontrollerimpl.h"
#include "support/messagecapture.h"
#include "support/shellintervals.h"
#include "support/testdatabase.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <sys/stat.h>

namespace {

// The shell's own intervals, all a tenth of operation's: they are only
// waited out here (the expiry's first run, the theme's registration, the
// reloads), and the ten seconds of the reload after a firmware reset would
// otherwise hold a test up for nothing. The board's, the line's and the
// doors' run at the program's own; none of them runs against these.
ShellTimings shellTimings()
{
    // Scales every shell interval by 0.1, so a ten-second firmware-reset reload waits one second
    // here; firmwareResetReloadsOnce and expiryRunsThenKeepsItsPeriod read these same values back,
    // so their waits follow any change to the factor.
    return TestSupport::shellIntervals(0.1);
}

// What main() prepares before the application exists.
struct Prepared
{
    // Holds every file the run makes: the database, the theme, the logo, the scanner folder and
    // the bus and log paths. It is removed when Prepared leaves scope at the end of main, after
    // the application is gone.
    QTemporaryDir dir;
    // Made before the application so its slave path can be handed over as --hmi-port. initTestCase
    // moves it into the SimulatedBoard, so line->slavePath() is only usable before that move; main
    // calls arguments() first.
    std::unique_ptr<TestSupport::PtyPair> line = std::make_unique<TestSupport::PtyPair>();

    QString path(const QString& name) const { return dir.filePath(name); }
    QString database() const { return path("locker.sqlite3"); }
    // Ends in a slash because scanner paths are built by plain concatenation of this and a device
    // name, both in initTestCase and in barcodeScannerFound.
    QString scanners() const { return path("by-id") + '/'; }

    // The identification files point at names never created in the temporary directory, so the
    // serial code can come only from --serial-code, which configuredParts expects to be "APP-1".
    ShellSetup setup() const
    {
        ShellSetup setup;
        setup.serialCode.serialCodeFile = path("no-serial_code");
        setup.serialCode.cpuInfoFile = path("no-cpuinfo");
        setup.serialCode.machineIdFile = path("no-machine-id");
        setup.inputDevicesDirectory = scanners();
        // languagesFromTheRecords expects each language path to be this folder joined with the
        // record's file name, e.g. "/opt/translations/" + "es.qm".
        setup.translationsDirectory = QStringLiteral("/opt/translations/");
        setup.timings = shellTimings();
        return setup;
    }

    // Returns owned QByteArrays; main keeps this list alive in a local because the char pointers
    // it hands the application point into these arrays.
    QList<QByteArray> arguments(const char* program) const
    {
        // Nothing listens on master port 1, so configuredParts expects the locker controller to
        // stay DISCONNECTED.
        return {program,
                "--serial-code",
                "APP-1",
                "--database",
                QFile::encodeName(database()),
                "--hmi-port",
                QFile::encodeName(line->slavePath()),
                "--master-port",
                "1",
                "--master-ssl",
                "n"};
    }
};

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // Fails if the file cannot be opened or if fewer bytes are written than the content holds; an
    // empty content succeeds as soon as the file opens.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Runs the demo seeding tool on the file; what it printed, or a null text.
QString seedDemo(const QString& database)
{
    // No finish within two minutes, an abnormal exit or a nonzero code all give a null string;
    // that leaves an empty pickup code, which stops initTestCase at its check.
    QProcess tool;
    tool.start(QStringLiteral(SEED_DEMO), {"--database", database});
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

// The window's page stack and its current page.
QObject* pageStack(QQmlApplicationEngine& engine)
{
    const QList<QObject*> roots = engine.rootObjects();
    // Only the first root object is searched; with no window loaded, or no child named stackPage,
    // the result is null.
    return roots.isEmpty() ? nullptr : roots.first()->findChild<QObject*>("stackPage");
}

QObject* currentPage(QQmlApplicationEngine& engine)
{
    QObject* stack = pageStack(engine);
    // A missing stack and an unset currentItem both give null; currentPageName turns that into an
    // empty name, so the QTRY comparisons on it simply keep polling.
    return stack ? stack->property("currentItem").value<QObject*>() : nullptr;
}

QString currentPageName(QQmlApplicationEngine& engine)
{
    QObject* page = currentPage(engine);
    return page ? page->objectName() : QString();
}

// Runs a script in the window's own scope, where its ids are known.
bool runInWindow(QQmlApplicationEngine& engine, const QString& script, QString* error)
{
    // value(0) gives null rather than asserting when the engine has no root object yet.
    QObject* window = engine.rootObjects().value(0);
    if (!window) {
        *error = QStringLiteral("no window");
        return false;
    }
    // Evaluated in the window's QML context with the window as scope, so a script can name ids
    // such as stackPage directly.
    QQmlExpression expression(qmlContext(window), window, script);
    expression.evaluate();
    *error = expression.error().toString();
    return !expression.hasError();
}

bool isDiscovery(const QByteArray& frame)
{
    // Anchored at both ends, so only a whole frame of this exact shape matches, with any run of
    // digits in the third field. The reload cases count matching frames to tell how many
    // discoveries the board received.
    static const QRegularExpression discovery("^\\$0,2,\\d+,0,9#$");
    return discovery.match(QString::fromLatin1(frame)).hasMatch();
}

} // namespace

// Every case shares the application built in main and the front end built in initTestCase. Several
// cases check what was logged at start, in m_startLog, instead of repeating that start, and the
// pickup cases use the code that the seeding tool printed.
class TestLockerApplication : public QObject
{
    Q_OBJECT

public:
    // Both references are to objects made in main before this one, and both outlive it.
    TestLockerApplication(LockerGuiApplication& application, Prepared& prepared)
        : m_application(application), m_prepared(prepared)
    {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void configuredParts();
    void secondApplicationRefused();
    void contextProperties();
    void greetingPageShown();
    void pagesRetranslatedOnALanguageChange();
    void qmlTypesRegistered();
    void languagesFromTheRecords();
    void themeFileCannotChangePageTimeout();
    void themeSettings_data();
    void themeSettings();
    void fontFollowsTheTheme();
    void barcodeScannerFound();
    void boardErrorsShareOneReload();
    void firmwareResetReloadsOnce();
    void cardNumbersAreOnlyLogged();
    void expiryRunsThenKeepsItsPeriod();
    void firstFrameAnnouncedOnce();
    // QtTest runs the slots in declaration order, so both pickup cases run after the board reloads
    // forced by the two reload cases.
    void demoParcelPickedUpWithItsCode();
    void demoParcelPickedUpOnScreen();

private:
    LockerGuiApplication& m_application;
    Prepared& m_prepared;
    // The simulator on the pseudo-terminal's master side; it takes the line over from Prepared in
    // initTestCase.
    std::unique_ptr<SimulatedBoard> m_board;
    std::unique_ptr<SystemInfo> m_systemInfo;
    // Reset in cleanupTestCase before m_systemInfo, because it is built with a reference to that
    // object.
    std::unique_ptr<LockerFrontEnd> m_frontEnd;
    // Every message logged while the front end was being built, so cases can check its start
    // without building it again.
    QStringList m_startLog;
    QStringList m_startWarnings;
    // Taken from the seeding tool's "pickup code:" line in initTestCase.
    QString m_demoPickupCode;
};

void TestLockerApplication::initTestCase()
{
    QString error;
    // The schema has to exist before the seeding tool writes its records into the file.
    QVERIFY2(TestSupport::createDatabaseFile(m_prepared.database(), &error), qPrintable(error));
    const QString seeded = seedDemo(m_prepared.database());
    // Captures the first run of non-space characters after "pickup code:" and any spaces; with no
    // match the capture is empty.
    m_demoPickupCode = QRegularExpression("pickup code: +(\\S+)").match(seeded).captured(1);
    QVERIFY2(!m_demoPickupCode.isEmpty(), qPrintable(seeded));
    // From here on m_prepared.line is empty.
    m_board = std::make_unique<SimulatedBoard>(std::move(m_prepared.line));
    // The demo parcel's door closes again by itself: sooner than on the
    // simulator of the run command, still long after the door counts as open.
    m_board->setDoorCloseDelay(std::chrono::milliseconds(2500));

    // Scanners and a theme file as the machine would have them.
    QVERIFY(QDir().mkpath(m_prepared.scanners()));
    const QString scanner = m_prepared.scanners() + "usb-Honeywell_Scanner_S_N_9-event-kbd";
    // A FIFO takes the place of a device node in the scanner folder. mkfifo returns 0 on success
    // and fails if the name already exists.
    QCOMPARE(::mkfifo(QFile::encodeName(scanner).constData(), 0600), 0);
    // The file's page time-out of 1234 is there to be overridden: themeFileCannotChangePageTimeout
    // expects the setting's 10000 instead.
    QVERIFY(
        writeFile(m_prepared.path("theme.ini"), "[Theme]\nprimaryColor=#123456\npageTimeoutInterval=1234\n"));

    // Follows the program entry's order: naming, options, parsing, then configure. configure opens
    // the database named by --database, so the DB::Settings writes below must come after it.
    nameApplication();
    addEntryOptions(m_application.parser());
    m_application.parseArguments();
    m_application.configure();

    // The records the front end reads at its start.
    DB::Settings::setValue("theme.path", m_prepared.path("theme.ini"));
    // The front end prefers the scanner found in the folder over this value, as
    // barcodeScannerFound checks.
    DB::Settings::setValue("bardcode-scanner", "/dev/input/by-id/from-the-setting");
    const struct
    {
        const char* label;
        const char* file;
        int order;
    } languages[] = {{"Español", "es.qm", 5}, {"English", "en.qm", 1}, {"Português", "pt.qm", 3}};
    for (const auto& entry : languages) {
        auto language = DB::Language::create();
        language->setLabel(QString::fromUtf8(entry.label));
        language->setFilename(entry.file);
        language->setOrder(entry.order);
        language->save();
    }

    // Capture starts before SystemInfo and the front end exist, so everything they log while
    // starting lands in m_startLog; with forwarding off, none of it reaches the test output.
    TestSupport::MessageCapture log;
    log.setForwarding(false);
    m_systemInfo = std::make_unique<SystemInfo>();
    // The spy is attached before the front end is built, so a started signal emitted during
    // construction is still recorded.
    QSignalSpy started(m_application.boardController().get(),
                       &KV::HardwareInterface::BoardController::started);
    m_frontEnd = std::make_unique<LockerFrontEnd>(m_application, *m_systemInfo, m_prepared.setup());
    m_startLog = log.messages();
    // greetingPageShown expects this list to be empty.
    m_startWarnings = log.messages(QtWarningMsg);
    // The front end starts the discovery on the simulated board.
    QVERIFY(started.wait(60000));
}

void TestLockerApplication::cleanupTestCase()
{
    // The front end goes first, then the SystemInfo it refers to; the application lives on in main
    // until qExec returns.
    m_frontEnd.reset();
    m_systemInfo.reset();
}

void TestLockerApplication::configuredParts()
{
    QCOMPARE(m_application.serialCode(), QString("APP-1"));
    QCOMPARE(m_systemInfo->getSerialCode(), QString("APP-1"));
    QVERIFY(m_application.clusterNetwork());
    // The cluster manager's singleton accessor has to return the same object the application
    // holds.
    QCOMPARE(ClusterNetwork::Manager::instance(), m_application.clusterNetwork());
    // No master listens on port 1.
    QCOMPARE(LockerController::LockerComponent::instance().getState(),
             LockerController::LockerComponent::DISCONNECTED);
    QVERIFY(m_application.userAccounts());
    QVERIFY(m_application.boardController());
    QVERIFY(m_application.dbusBoardController());
    // After configure, the database manager holds a non-empty key.
    QVERIFY(!DB::Manager::instance().getDatabaseKey().isEmpty());
    QCOMPARE(m_application.configurationFileName(),
             m_application.directories().configuration + "/settings.conf");
    QVERIFY(m_application.guiApplication());
    QCOMPARE(m_application.guiApplication(), qobject_cast<QGuiApplication*>(QCoreApplication::instance()));
}

void TestLockerApplication::secondApplicationRefused()
{
    try {
        // The application built in main already holds the singleton, so this constructor has to
        // throw before QFAIL is reached.
        LockerApplication second(nullptr);
        QFAIL("a second application was made");
    } catch (const std::logic_error& e) {
        QCOMPARE(QString(e.what()), QString("Reconstructing singleton LockerApplication"));
    }
}

void TestLockerApplication::contextProperties()
{
    QQmlContext* context = m_application.qmlEngine().rootContext();
    const struct
    {
        const char* name;
        const QObject* object;
    } expected[] = {
        {"dbSettings", nullptr},
        {"doorManager", &m_frontEnd->doorManager()},
        {"sysInfo", m_systemInfo.get()},
        {"langChooser", &m_frontEnd->languageChooser()},
        {"barcodeReader", nullptr},
        {"parcelManager", &m_frontEnd->parcelManager()},
        {"authenticator", &m_frontEnd->authenticator()},
        {"AppStyle", &m_frontEnd->theme()},
        {"lockerSpecs", nullptr},
    };
    for (const auto& property : expected) {
        QObject* set = context->contextProperty(property.name).value<QObject*>();
        QVERIFY2(set, property.name);
        if (property.object)
            QCOMPARE(set, property.object);
    }
    QCOMPARE(context->contextProperty("dbSettings").value<QObject*>()->metaObject()->className(),
             "QmlSettingsWrapper");
    QCOMPARE(context->contextProperty("barcodeReader").value<QObject*>()->metaObject()->className(),
             "InputReader");
    QCOMPARE(context->contextProperty("lockerSpecs").value<QObject*>()->metaObject()->className(),
             "LockerLayoutSpecification");
}

void TestLockerApplication::greetingPageShown()
{
    const QList<QObject*> roots = m_application.qmlEngine().rootObjects();
    // Exactly one root object, the front end's single window.
    QCOMPARE(roots.size(), 1);
    auto* window = qobject_cast<QQuickWindow*>(roots.first());
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QObject* stack = window->findChild<QObject*>("stackPage");
    QVERIFY(stack);
    auto* page = stack->property("currentItem").value<QObject*>();
    QVERIFY(page);
    QCOMPARE(page->objectName(), QString("greeting"));
    // Every name the pages read at their start was there.
    QVERIFY2(m_startWarnings.isEmpty(), qPrintable(m_startWarnings.join('\n')));
}

void TestLockerApplication::pagesRetranslatedOnALanguageChange()
{
    QQmlComponent component(&m_application.qmlEngine());
    // qsTr takes its translation context from the file name, here Page, so the translation loaded
    // below must carry an entry for this string under Page.
    component.setData("import QtQml 2.0\nQtObject { property string greeting: qsTr('Bem-vindo') }",
                      QUrl("qrc:/test/Page.qml"));
    std::unique_ptr<QObject> page(component.create());
    QVERIFY2(page, qPrintable(component.errorString()));
    QCOMPARE(page->property("greeting").toString(), QString("Bem-vindo"));

    LanguageChooser& chooser = m_frontEnd->languageChooser();
    // Loading the translation retranslates the existing object's bindings, so the same property
    // changes without the object being created again; an empty path then brings back the source
    // text.
    QVERIFY(chooser.setLanguage(QStringLiteral(LOCKER_PAGE_TRANSLATION)));
    QCOMPARE(page->property("greeting").toString(), QString("Welcome"));
    QVERIFY(chooser.setLanguage(QString()));
    QCOMPARE(page->property("greeting").toString(), QString("Bem-vindo"));
}

void TestLockerApplication::qmlTypesRegistered()
{
    QQmlComponent component(&m_application.qmlEngine());
    // Both wrapper types must be registered under the imported module at version 1.0, or create()
    // fails and the error string explains why.
    component.setData("import QtQml 2.0\nimport nordaxis 1.0\n"
                      "QtObject { property QmlListModelWrapper list: QmlListModelWrapper {}\n"
                      "           property QmlListModelProxy proxy: QmlListModelProxy {} }",
                      QUrl());
    std::unique_ptr<QObject> made(component.create());
    QVERIFY2(made, qPrintable(component.errorString()));
    // Each property must hold an object, showing that both types could be constructed.
    QVERIFY(made->property("list").value<QObject*>());
    QVERIFY(made->property("proxy").value<QObject*>());
}

void TestLockerApplication::languagesFromTheRecords()
{
    // Read by descending Order ...
    const QStringList found = m_startLog.filter("language found:");
    QCOMPARE(found, (QStringList{"language found:  \"Español\"", "language found:  \"Português\"",
                                 "language found:  \"English\""}));
    // ... and each appended first, so the list runs by ascending Order.
    QmlListModelWrapper* list = m_frontEnd->languageChooser().languages();
    QVERIFY(list);
    QCOMPARE(list->size(), 3);
    const QStringList names{"English", "Português", "Español"};
    const QStringList paths{"/opt/translations/en.qm", "/opt/translations/pt.qm", "/opt/translations/es.qm"};
    for (int row = 0; row < 3; ++row) {
        auto* option = qobject_cast<LanguageOption*>(list->at(row));
        QVERIFY(option);
        QCOMPARE(option->name(), names.at(row));
        QCOMPARE(option->path(), paths.at(row));
    }
}

void TestLockerApplication::themeFileCannotChangePageTimeout()
{
    // A single loading message means the file named by theme.path was read exactly once during
    // start.
    QVERIFY2(m_startLog.filter("[Theme] loading custom theme").size() == 1,
             qPrintable(m_startLog.join('\n')));
    QCOMPARE(m_frontEnd->theme().primaryColor(), QString("#123456"));
    // The setting, default 10000, is applied after the file.
    QCOMPARE(m_frontEnd->theme().pageTimeoutInterval(), 10000);
}

void TestLockerApplication::themeSettings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected"); // invalid: the theme's own value stays
    QTest::addColumn<QString>("logged");

    // Each row writes one setting, applies it to a fresh theme and removes it again, so rows
    // affect neither each other nor the front end's theme.
    const QString logo = m_prepared.path("logo.png");
    QTest::newRow("logo as a path") << "logo.brand" << logo << "logoBrand" << QVariant(logo) << QString();
    QTest::newRow("logo as a file URL")
        << "logo.brand"
        << "file://" + logo << "logoBrand" << QVariant("file://" + logo) << QString();
    // A file URL to a missing file leaves the theme's logo as it was and logs the fallback.
    QTest::newRow("logo missing") << "logo.brand"
                                  << "file:///nonexistent/logo.png"
                                  << "logoBrand" << QVariant()
                                  << ":: error custom logo does not exists, falling back to default";
    // The flag starts out true on the theme; "1" keeps it true while "2" and "true" both turn it
    // false, so only the text "1" counts as on.
    QTest::newRow("product logo 1") << "logo.kelvora_visible"
                                    << "1"
                                    << "logoKelvoraVisible" << QVariant(true) << QString();
    QTest::newRow("product logo 2") << "logo.kelvora_visible"
                                    << "2"
                                    << "logoKelvoraVisible" << QVariant(false) << QString();
    QTest::newRow("product logo true") << "logo.kelvora_visible"
                                       << "true"
                                       << "logoKelvoraVisible" << QVariant(false) << QString();
    QTest::newRow("page time-out") << "page.timeout_interval"
                                   << "2500"
                                   << "pageTimeoutInterval" << QVariant(2500) << QString();
    // A non-number leaves the theme's own time-out in place and logs that the default is used.
    QTest::newRow("page time-out no number")
        << "page.timeout_interval"
        << "soon"
        << "pageTimeoutInterval" << QVariant()
        << "[Main] failed to get setting 'page.timeout_interval': expects integer. Using default";
}

void TestLockerApplication::themeSettings()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);
    QFETCH(QString, logged);

    // The path and URL rows need the file to exist; only its presence matters, not its bytes.
    QVERIFY(writeFile(m_prepared.path("logo.png"), "png"));
    UIThemeSpec theme;
    // Starting from true lets the "2" and "true" rows show a change to false.
    theme.setLogoKelvoraVisible(true);
    // Read before the setting is applied; rows with an invalid expected value compare against
    // this.
    const QVariant before = theme.property(qPrintable(property));
    DB::Settings::setValue(key, value);
    TestSupport::MessageCapture log;
    log.setForwarding(false);
    applyThemeSettings(theme);
    // Cleared before the comparison, so a failing row still leaves the setting unset for the next
    // one.
    DB::Settings::resetValue(key);
    QCOMPARE(theme.property(qPrintable(property)), expected.isValid() ? expected : before);
    if (!logged.isEmpty())
        QVERIFY2(log.messages().contains(logged), qPrintable(log.messages().join('\n')));
}

void TestLockerApplication::fontFollowsTheTheme()
{
    // Both sides go through QFont, so they are compared as family names, whatever text getFontFace
    // returns.
    QCOMPARE(QGuiApplication::font().family(), QFont(m_frontEnd->theme().getFontFace()).family());
    // The application-wide font has to follow at once, with no event-loop turn in between.
    m_frontEnd->theme().setFontFace("DejaVu Serif");
    QCOMPARE(QGuiApplication::font().family(), QString("DejaVu Serif"));
}

void TestLockerApplication::barcodeScannerFound()
{
    // Over the setting, from the folder's scan.
    QCOMPARE(m_frontEnd->barcodeDevice(), m_prepared.scanners() + "usb-Honeywell_Scanner_S_N_9-event-kbd");
    QVERIFY(m_startLog.contains("Override default barcode reader from  Honeywell  with  "
                                "\"usb-Honeywell_Scanner_S_N_9-event-kbd\""));
}

void TestLockerApplication::boardErrorsShareOneReload()
{
    // The same controller that initTestCase watched start; its started signal marks the end of
    // each reload.
    auto board = m_application.boardController();
    QSignalSpy started(board.get(), &KV::HardwareInterface::BoardController::started);
    // Frames are counted from here on, so the discoveries of start and of earlier cases are left
    // out.
    const int framesBefore = m_board->frames().size();

    TestSupport::MessageCapture log;
    log.setForwarding(false);
    // The application's and the entry's handlers ask for two reloads: they
    // are one reload, at the time of the first.
    emit board->error();
    // Still pending right after the emit: the reload is deferred, not run inside the signal's
    // handlers.
    QVERIFY(m_application.deviceReloader()->isPending());
    QVERIFY(started.wait(10000));
    QVERIFY(!m_application.deviceReloader()->isPending());
    QCOMPARE(log.messages().filter("WW: error initializing the board").size(), 1);

    const QList<QByteArray> frames = m_board->frames().mid(framesBefore);
    // Exactly one discovery since framesBefore, the single reload's.
    QCOMPARE(std::count_if(frames.begin(), frames.end(), isDiscovery), 1);
}

// The board controller reloads its devices after a firmware reset; the shell
// adds no reload of its own.
void TestLockerApplication::firmwareResetReloadsOnce()
{
    auto board = m_application.boardController();
    QSignalSpy started(board.get(), &KV::HardwareInterface::BoardController::started);
    const int framesBefore = m_board->frames().size();
    TestSupport::MessageCapture log;
    log.setForwarding(false);
    // The simulator writes this frame to the application's side of the line, and the board
    // controller logs it as a firmware reset.
    m_board->send("$0,100,0,2,0#");
    QTRY_COMPARE_WITH_TIMEOUT(log.messages().filter("detected a firmware reset").size(), 1, 10000);
    // Unlike after error(), no reload of the shell's own is pending.
    QVERIFY(!m_application.deviceReloader()->isPending());
    QVERIFY(started.wait(10000));
    // Room for a second reload at the same delay.
    QTest::qWait(int(shellTimings().firmwareResetReload.count()));
    QCOMPARE(started.count(), 1);
    QCOMPARE(log.messages().filter(":: board controller has been started").size(), 1);
    const QList<QByteArray> frames = m_board->frames().mid(framesBefore);
    QCOMPARE(std::count_if(frames.begin(), frames.end(), isDiscovery), 1);
}

void TestLockerApplication::cardNumbersAreOnlyLogged()
{
    TestSupport::MessageCapture log;
    log.setForwarding(false);
    emit m_application.boardController()->incomingRFIDCard(4242);
    // The whole captured list must be this one line, so a card leads to nothing else being logged.
    QCOMPARE(log.messages(), QStringList{":: new card detected, number is:  4242"});
}

void TestLockerApplication::expiryRunsThenKeepsItsPeriod()
{
    const int period = int(shellTimings().pickupExpiryPeriod.count());
    // The interval settles on the period after the first run; polling for up to ten seconds covers
    // the shortened first delay.
    QTRY_COMPARE_WITH_TIMEOUT(m_frontEnd->pickupExpiry().timer().interval(), period, 10000);
    QVERIFY(m_frontEnd->pickupExpiry().timer().isActive());
}

void TestLockerApplication::firstFrameAnnouncedOnce()
{
    // Set before any window exists here, so this window is drawn by the software renderer when
    // running offscreen.
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    // A separate engine with its own small window, so the front end's window plays no part in this
    // case.
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
                    "Window { width: 64; height: 48; visible: true\n"
                    "         Rectangle { anchors.fill: parent; color: 'teal' } }");
    QCOMPARE(engine.rootObjects().size(), 1);
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    QVERIFY(window);
    // An anonymous temporary file, closed by fclose when the pointer goes, receives what
    // announceFirstFrame writes.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
    QVERIFY(out);
    // Flushes, rewinds and reads at most 255 bytes, so each call returns the file's whole content
    // from the start.
    const auto written = [&] {
        std::fflush(out.get());
        std::rewind(out.get());
        char buffer[256] = {};
        const size_t n = std::fread(buffer, 1, sizeof buffer - 1, out.get());
        return QByteArray(buffer, int(n));
    };
    // Attached before announceFirstFrame, so the first swap after it is recorded.
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    announceFirstFrame(engine, out.get());
    QVERIFY(swapped.wait(10000));
    // Exactly the announcement line followed by one newline.
    QTRY_COMPARE_WITH_TIMEOUT(written(), QByteArray(kFirstFrameLine) + '\n', 10000);
    // Later frames say nothing more.
    window->update();
    QTRY_VERIFY_WITH_TIMEOUT(swapped.size() >= 2, 10000);
    // Runs any work the later frame queued before the file is read again.
    QCoreApplication::processEvents();
    QCOMPARE(written(), QByteArray(kFirstFrameLine) + '\n');
}

// The demo parcel, found by the code the seeding tool printed through the
// program's own authenticator, opens its door on the simulated board; the
// door's state and the count of open doors are logged as it opens and closes.
void TestLockerApplication::demoParcelPickedUpWithItsCode()
{
    Authenticator& authenticator = m_frontEnd->authenticator();
    QSignalSpy found(&authenticator, &Authenticator::authenticatedParcel);
    QSignalSpy refused(&authenticator, &Authenticator::authenticationFailed);
    // The code with a "0" appended must be refused with one failure signal and no match.
    authenticator.authenticateParcel(m_demoPickupCode + "0");
    QCOMPARE(refused.size(), 1);
    authenticator.authenticateParcel(m_demoPickupCode);
    QCOMPARE(found.size(), 1);
    // First argument of the first emission: the parcel the code matched.
    Parcel* parcel = found.first().first().value<Parcel*>();
    QVERIFY(parcel);
    // The demo parcel has one associated door, numbered "1".
    QCOMPARE(parcel->getAssociatedDoors(), 1u);
    ParcelDoor* door = parcel->getDoor(1);
    QVERIFY(door);
    QCOMPARE(door->getNumber(), QString("1"));
    // No door open before openDoor, so the logged counts below can only come from this door.
    QCOMPARE(m_frontEnd->doorManager().getTotalOpenInternalDoors(), 0);

    TestSupport::MessageCapture log;
    log.setForwarding(false);
    parcel->openDoor(1);
    // True only when the line appears and the very next captured message is the given one, so each
    // door state is followed directly by the open-door count.
    const auto followedBy = [&](const QString& line, const QString& next) {
        const QStringList lines = log.messages();
        const int at = lines.indexOf(line);
        return at >= 0 && lines.value(at + 1) == next;
    };
    // Up to thirty seconds each; the simulator closes the door 2.5 s after opening, as set in
    // initTestCase.
    QTRY_VERIFY2_WITH_TIMEOUT(followedBy(":: door number 1 is opened", "system reports 1 door open"),
                              qPrintable(log.messages().join('\n')), 30000);
    // The simulator closes it again.
    QTRY_VERIFY2_WITH_TIMEOUT(followedBy(":: door number 1 is closed", "system reports 0 doors open"),
                              qPrintable(log.messages().join('\n')), 30000);
    // Ends the session this case opened before the screen case authenticates again.
    authenticator.logout();
}

// A customer with the printed code goes from the code page to the pickup
// page, the parcel's door opens on the simulated board and closes again, and
// the parcel is picked up.
void TestLockerApplication::demoParcelPickedUpOnScreen()
{
    QQmlApplicationEngine& engine = m_application.qmlEngine();
    QString error;
    // runInWindow evaluates in the window's scope, where stackPage is an id; the state argument
    // selects the page's normal code entry.
    QVERIFY2(runInWindow(engine, "stackPage.push('qrc:///qml/Authentication.qml', {state: 'NORMAL_AUTH'})",
                         &error),
             qPrintable(error));
    QObject* page = currentPage(engine);
    QVERIFY(page);
    QCOMPARE(page->objectName(), QString("authentication"));
    QObject* codeField = page->findChild<QObject*>("codeField");
    QVERIFY(codeField);
    // setProperty returns false if the field has no text property.
    QVERIFY(codeField->setProperty("text", m_demoPickupCode));

    TestSupport::MessageCapture log;
    log.setForwarding(false);
    // confirm runs as if the customer had confirmed the typed code; capture starts before it so
    // the door messages are kept.
    QVERIFY(QMetaObject::invokeMethod(page, "confirm"));
    QTRY_COMPARE_WITH_TIMEOUT(currentPageName(engine), QString("CourierPickupParcel"), 10000);
    QObject* pickup = currentPage(engine);
    auto* parcel = pickup->property("parcel").value<Parcel*>();
    QVERIFY(parcel);
    QCOMPARE(parcel->getNumber(), QString("DEMO-0001"));
    // "Start the pickup?" answered yes.
    QObject* question = pickup->findChild<QObject*>("startQuestion");
    QVERIFY(question);
    // Calls the dialog's accepted as if yes had been pressed, which starts the pickup and opens
    // the door.
    QVERIFY(QMetaObject::invokeMethod(question, "accepted"));
    QTRY_VERIFY2_WITH_TIMEOUT(log.messages().contains(":: door number 1 is opened"),
                              qPrintable(log.messages().join('\n')), 30000);
    // By the time the state reads PickedUp, the closing of door 1 must already be in the log.
    QTRY_COMPARE_WITH_TIMEOUT(parcel->getState(), int(DB::ParcelPickupState::PickedUp), 30000);
    QVERIFY(log.messages().contains(":: door number 1 is closed"));

    // pop(null) unwinds the stack to its first page, which should be the greeting again.
    QVERIFY2(runInWindow(engine, "stackPage.pop(null)", &error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(currentPageName(engine), QString("greeting"), 10000);
}

int main(int argc, char** argv)
{
    Prepared prepared;
    // Every path below depends on the temporary directory; exit code 2 keeps this apart from a
    // failed case.
    if (!prepared.dir.isValid())
        return 2;
    // Never the machine's bus or log folder.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QFile::encodeName("unix:path=" + prepared.path("no-bus")));
    qputenv("LOGS_DIRECTORY", QFile::encodeName(prepared.path("logs")));
    qputenv("CONFIGURATION_DIRECTORY", QFile::encodeName(prepared.path("configuration")));
    // Offscreen there is no OpenGL; the software renderer draws the pages.
    qputenv("QT_QUICK_BACKEND", "software");

    // The runner's own argv stays for qExec, and the application gets this list instead, so QtTest
    // options never reach the application's parser.
    QList<QByteArray> arguments = prepared.arguments(argv[0]);
    std::vector<char*> applicationArgv;
    for (QByteArray& argument : arguments)
        applicationArgv.push_back(argument.data());
    // The vector ends in a null pointer as argv does; the count excludes it.
    applicationArgv.push_back(nullptr);
    int applicationArgc = int(arguments.size());

    int status = 0;
    {
        // The inner scope destroys the application and the test object before g_board is checked.
        LockerGuiApplication application(applicationArgc, applicationArgv.data(), prepared.setup());
        TestLockerApplication test(application, prepared);
        // qExec returns nonzero if any case failed.
        status = QTest::qExec(&test, argc, argv);
    }
    // The board's process-wide state goes with the application, so that no
    // device driver is left for static destruction.
    if (KV::HardwareInterface::g_board) {
        // Worded like QtTest's own FAIL lines, so it reads alongside them in the output.
        std::fprintf(stderr, "FAIL!  : the board controller's state outlived the application\n");
        return 1;
    }
    return status;
}

#include "tst_lockerapplication.moc"

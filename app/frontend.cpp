/*
 * Runs the program and builds its touch front end. runLockerProgram makes the GUI application,
 * names it, parses and configures it, then constructs LockerFrontEnd and enters the event loop.
 * The front end's constructor makes the barcode reader, theme, languages, door manager, expiry
 * timer, parcel manager and authenticator in a fixed order. It wires board and door signals,
 * publishes objects on the system bus and as QML context properties, and loads the main page last.
 * The front end keeps references to the application and SystemInfo, which are declared before it
 * so they outlive it.
 */
#include "app/frontend.h"

#include "app/barcodedevice.h"
#include "app/lockerapplication.h"
#include "app/lockeroptions.h"
#include "app/pickupexpiry.h"
#include "app/quitonsignal.h"
#include "app/windowstart.h"

#include "db/keyvalue.h"
#include "db/records/language.h"
#include "doors/doormanager.h"
#include "doors/languagechooser.h"
#include "doors/lockerlayoutspecification.h"
#include "doors/qmllistmodel.h"
#include "gui/authenticator.h"
#include "gui/dbusboardcontroller.h"
#include "gui/dbusthemeinterface.h"
#include "gui/inputreader.h"
#include "gui/parcelmanager.h"
#include "gui/qmlregistration.h"
#include "gui/qmlsettingswrapper.h"
#include "gui/systeminfo.h"
#include "gui/uithemespec.h"
#include "hardware/board/boardcontroller.h"
#include "hardware/devices/idevice.h"

#include <QDBusError>
#include <QDebug>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QUrl>

namespace {

const char kMainQml[] = "qrc:///qml/main.qml";

void setApplicationFont(const QString& face)
{
    // Replaces the application-wide default font; only the family comes from the face, other
    // attributes are QFont defaults.
    QGuiApplication::setFont(QFont(face));
}

void logOpenDoors(const DoorManager& doors)
{
    const int open = doors.getTotalOpenInternalDoors();
    // The singular is used only for exactly one, so zero gives "0 doors open".
    qCritical().noquote().nospace() << "system reports " << open << (open == 1 ? " door " : " doors ")
                                    << "open";
}

} // namespace

// ---- the program ---------------------------------------------------------

int runLockerProgram(int& argc, char** argv, const ShellSetup& setup)
{
    // Locals are destroyed in reverse order, so the front end goes before the signal guard,
    // SystemInfo and the application it refers to.
    LockerGuiApplication application(argc, argv, setup);
    QuitOnSignal quitOnSignal;
    SystemInfo systemInfo;
    // Called before parseArguments, which reads the name for the description and prints name and
    // version for --version.
    nameApplication();

    addEntryOptions(application.parser());
    application.parseArguments();
    try {
        // The serial-code check inside configure throws StartupRefused. A database that cannot be
        // opened ends the process through std::terminate instead and never reaches this catch.
        application.configure();
    } catch (const StartupRefused& refused) {
        // Said already; what was built goes down in order.
        return refused.exitStatus();
    }

    LockerFrontEnd frontEnd(application, systemInfo, setup);
    // When exec returns, frontEnd is destroyed first, while the application it uses still exists.
    return application.exec();
}

void nameApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("Velquor"));
    QCoreApplication::setApplicationVersion(QStringLiteral("4.8.7.14"));
    QCoreApplication::setOrganizationName(QStringLiteral("Nordaxis"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("pt"));
}

std::unique_ptr<QmlListModelWrapper> buildLanguageList(const QString& translationsDirectory,
                                                       std::vector<std::unique_ptr<LanguageOption>>& options)
{
    auto list = std::make_unique<QmlListModelWrapper>();
    // The list holds raw pointers while the vector owns the options. Growing the vector moves only
    // the unique_ptrs, never the options, so the stored pointers stay valid.
    DB::Language::getAll(
        [&](std::unique_ptr<DB::Language> language) {
            qCritical() << "language found: " << language->getLabel();
            options.push_back(std::make_unique<LanguageOption>(
                language->getLabel(),
                QStringLiteral("%1%2").arg(translationsDirectory, language->getFilename())));
            list->append(options.back().get());
        },
        {DB::OrderByField("Order", DB::order::DESC)}, -1, 0);
    return list;
}

void applyThemeSettings(UIThemeSpec& theme)
{
    if (DB::Settings::isSet(QStringLiteral("logo.brand"))) {
        const QString logo = DB::Settings::getValue(QStringLiteral("logo.brand"));
        QString path = logo;
        path.remove(QStringLiteral("file://"));
        if (QFile::exists(path))
            theme.setLogoBrand(logo);
        else
            qCritical() << ":: error custom logo does not exists, falling back to default";
    }
    if (DB::Settings::isSet(QStringLiteral("logo.kelvora_visible"))) {
        bool ok = false;
        // Once the key is set, anything but the integer 1, including unparseable text, hides the
        // logo. An unset key leaves the theme's own value.
        const int visible = DB::Settings::getValue(QStringLiteral("logo.kelvora_visible")).toInt(&ok);
        theme.setLogoKelvoraVisible(ok && visible == 1);
    }
    bool ok = false;
    // "10000" is the fallback text. A value that toInt cannot parse keeps the theme's interval and
    // is logged.
    const int timeout =
        DB::Settings::getValue(QStringLiteral("page.timeout_interval"), QStringLiteral("10000")).toInt(&ok);
    if (ok)
        theme.setPageTimeoutInterval(timeout);
    else
        qCritical() << "[Main] failed to get setting 'page.timeout_interval': expects integer. Using default";
}

// ---- the front end -------------------------------------------------------

LockerFrontEnd::LockerFrontEnd(LockerGuiApplication& application, SystemInfo& systemInfo,
                               const ShellSetup& setup)
    : m_application(application), m_systemInfo(systemInfo), m_setup(setup)
{
    m_systemInfo.setSerialCode(application.serialCode());

    const QCommandLineParser& parser = application.parser();
    const QString barcodeOption = QStringLiteral("barcode-scanner");
    // The setting passes under its stored key. The option passes only when given, otherwise as a
    // null QString, and the input-devices folder may replace both.
    m_barcodeDevice = chooseBarcodeDevice(
        DB::Settings::getValue(QStringLiteral("bardcode-scanner"),
                               QString::fromLatin1(kDefaultBarcodeDevice)),
        parser.isSet(barcodeOption) ? parser.value(barcodeOption) : QString(), m_setup.inputDevicesDirectory);
    m_barcodeReader = std::make_unique<InputReader>(m_barcodeDevice);

    m_theme = std::make_unique<UIThemeSpec>();
    // There is no member for the adapter: the parent argument makes the theme its owner, so it is
    // deleted with m_theme.
    new DbusThemeInterface(*m_theme, m_theme.get(), m_setup.timings.themeRegistrationDelay);
    if (DB::Settings::isSet(QStringLiteral("theme.path"))) {
        const QString themeFile = DB::Settings::getValue(QStringLiteral("theme.path"));
        qCritical() << "[Theme] loading custom theme" << themeFile;
        // The file is loaded before applyThemeSettings runs near the end of the constructor, so
        // the individual settings override it.
        m_theme->load(themeFile);
    }
    // The font is applied now for the current face and again on every change. The connection's
    // context is the theme itself, so it ends when the theme is destroyed.
    setApplicationFont(m_theme->getFontFace());
    QObject::connect(m_theme.get(), &UIThemeSpec::fontFaceChanged, m_theme.get(),
                     [theme = m_theme.get()] { setApplicationFont(theme->getFontFace()); });

    // Registration must precede the page load at the end of this constructor.
    Gui::registerQmlTypes();

    std::unique_ptr<QmlListModelWrapper> languages =
        buildLanguageList(m_setup.translationsDirectory, m_languageOptions);
    m_languageChooser =
        std::make_unique<LanguageChooser>(*application.guiApplication(), std::move(languages));
    // A translator installed or removed changes no text already shown until
    // the pages' bindings are evaluated again.
    QObject::connect(m_languageChooser.get(), &LanguageChooser::currentLanguageChanged,
                     &m_application.qmlEngine(), &QQmlEngine::retranslate);

    // The door manager is built over the board controller made in configure, so configure must
    // have run first.
    m_doorManager = std::make_unique<DoorManager>(application.boardController());

    // The expiry object must exist before connectBoardSignals, which uses it as the receiver
    // context of the board handlers.
    m_pickupExpiry = std::make_unique<PickupExpiry>(m_setup.timings.pickupExpiryFirstRun,
                                                    m_setup.timings.pickupExpiryPeriod);

    connectBoardSignals();
    connectDoorSignals();
    exposeOnBus();

    // Every handler of the board's signals is connected: start the discovery.
    application.boardController()->reloadDevices();

    // setContextProperties publishes m_settings along with the reader, chooser and door manager,
    // so all of them must exist by this call.
    m_settings = std::make_unique<QmlSettingsWrapper>();
    setContextProperties();

    QQmlContext* context = m_application.qmlEngine().rootContext();
    // The parcel manager keeps working over the door manager, which is declared earlier and
    // therefore destroyed later.
    m_parcelManager = std::make_unique<Kelvora::GUI::ParcelManager>(*m_doorManager);
    context->setContextProperty(QString::fromLatin1(Gui::ContextProperty::parcelManager),
                                m_parcelManager.get());
    // userAccounts() is null only if the synchronisation services were never built;
    // connectToMaster has built them by now.
    m_authenticator = std::make_unique<Authenticator>(*m_parcelManager, application.clusterNetwork(),
                                                      application.userAccounts());
    context->setContextProperty(QString::fromLatin1(Gui::ContextProperty::authenticator),
                                m_authenticator.get());

    // Runs after the theme file was loaded, so these settings win, and the theme is published only
    // after it is complete.
    applyThemeSettings(*m_theme);
    context->setContextProperty(QString::fromLatin1(Gui::ContextProperty::AppStyle), m_theme.get());

    m_layout = std::make_unique<LockerLayoutSpecification>(QStringLiteral("layout-spec.json"));
    context->setContextProperty(QString::fromLatin1(Gui::ContextProperty::lockerSpecs), m_layout.get());

    // Loaded last, once every context property the pages read has been set.
    loadPages();
}

LockerFrontEnd::~LockerFrontEnd()
{
    // The pages bind to every object below: they go first, so that no
    // binding runs against an object already destroyed.
    const QList<QObject*> pages = m_application.qmlEngine().rootObjects();
    // rootObjects returns a copy of the list, so deleting the pages does not disturb the loop.
    for (QObject* page : pages)
        delete page;
}

void LockerFrontEnd::connectBoardSignals()
{
    using KV::HardwareInterface::BoardController;
    // The controller is held only while connecting. The lambdas capture raw pointers, which stay
    // valid because their context object dies with the front end, before the application drops the
    // board.
    const std::shared_ptr<BoardController> board = m_application.boardController();
    // Bound to the expiry timer, which lives exactly as long as the front
    // end does, so that the handlers end with it.
    QObject* const context = m_pickupExpiry.get();
    BoardController* const boardObject = board.get();
    LockerGuiApplication* const application = &m_application;
    // Copied by value so the handler never reads the front end's m_setup.
    const ShellTimings timings = m_setup.timings;

    DoorManager* const doors = m_doorManager.get();

    QObject::connect(boardObject, &BoardController::started, context, [boardObject, doors] {
        qCritical() << "board controller started successfully: with version " << boardObject->version();
        for (KV::HardwareInterface::Devices::IDevice* device : boardObject->devices()) {
            // The device address in hexadecimal, e.g. 0x55d0c2a0, tells the device objects apart
            // in the log.
            qCritical().noquote() << "Device: "
                                  << QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(device), 0, 16);
            qCritical().noquote().nospace() << "Lock: " << device->address()
                                            << " is operational, fw version: " << device->firmwareVersion();
        }
        logOpenDoors(*doors);
    });
    QObject::connect(boardObject, &BoardController::error, context, [application, timings] {
        qCritical() << "WW: error initializing the board";
        // The application's own error handler was connected earlier in configure and runs first
        // for the same signal. It starts the reloader's timer, so this request finds it active and
        // is absorbed.
        application->requestDeviceReload(timings.entryBoardErrorReload);
    });
}

void LockerFrontEnd::connectDoorSignals()
{
    DoorManager* const doors = m_doorManager.get();
    // The signal's boolean is ignored; the state is read back from the door.
    QObject::connect(doors, &DoorManager::doorStateChanged, doors, [doors](Door* door, bool) {
        qCritical().noquote().nospace()
            << ":: door number " << door->getNumber() << (door->isDoorOpened() ? " is opened" : " is closed");
        logOpenDoors(*doors);
    });
}

void LockerFrontEnd::exposeOnBus()
{
    // QDBusConnection is a shared handle, so m_bus refers to the same system-bus connection for
    // the front end's lifetime.
    QDBusConnection bus = QDBusConnection::systemBus();
    m_bus = bus;
    // Says itself why when there is no bus or the name is refused.
    if (!requestBusServiceName())
        return;
    const auto exportAll = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals;
    // "/log" and "/devices" export every slot and signal of the application and the board adapter.
    // A failed registration is logged and does not stop the other.
    if (!bus.registerObject(QStringLiteral("/log"), &m_application, exportAll))
        qCritical() << "Failed to expose object in the system bus. "
                    << QStringLiteral("%1").arg(bus.lastError().message());
    if (!bus.registerObject(QStringLiteral("/devices"), m_application.dbusBoardController(), exportAll))
        qCritical() << "Failed to expose object in the system bus. "
                    << QStringLiteral("%1").arg(bus.lastError().message());
}

void LockerFrontEnd::setContextProperties()
{
    namespace Name = Gui::ContextProperty;
    QQmlContext* context = m_application.qmlEngine().rootContext();
    context->setContextProperty(QString::fromLatin1(Name::dbSettings), m_settings.get());
    context->setContextProperty(QString::fromLatin1(Name::doorManager), m_doorManager.get());
    context->setContextProperty(QString::fromLatin1(Name::sysInfo), &m_systemInfo);
    context->setContextProperty(QString::fromLatin1(Name::langChooser), m_languageChooser.get());
    context->setContextProperty(QString::fromLatin1(Name::barcodeReader), m_barcodeReader.get());
}

void LockerFrontEnd::loadPages()
{
    // Without OpenGL for the window, Qt would abort.
    endWhenTheSceneGraphFails(m_application.qmlEngine());
    m_application.qmlEngine().load(QUrl(QString::fromLatin1(kMainQml)));
    // Only presence is tested, so an empty value also turns the announcement on.
    if (qEnvironmentVariableIsSet(kFirstFrameVariable))
        announceFirstFrame(m_application.qmlEngine(), stdout);
}

void announceFirstFrame(const QQmlApplicationEngine& engine, std::FILE* out)
{
    // Only the first root object that is a QQuickWindow is watched; the return ends the loop once
    // it is hooked. Without such a window nothing is ever printed.
    for (QObject* root : engine.rootObjects()) {
        auto* window = qobject_cast<QQuickWindow*>(root);
        if (!window)
            continue;
        // Emitted on the render thread, handled on this one: frames swapped
        // before the first call arrives are already queued.
        struct Once
        {
            QMetaObject::Connection connection;
            bool done = false;
        };
        // Shared so that the lambda can reach the connection that holds it and cut it; the flag
        // drops calls already queued when the cut happens.
        auto once = std::make_shared<Once>();
        once->connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [once, out] {
            if (once->done)
                return;
            once->done = true;
            QObject::disconnect(once->connection);
            std::fprintf(out, "%s\n", kFirstFrameLine);
            // Flushed at once because stdout is block-buffered when piped, and the measuring side
            // reads the line as it comes.
            std::fflush(out);
        });
        return;
    }
}

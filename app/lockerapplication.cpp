/*
 * Builds the program's application objects in three layers. LockerApplication owns the Qt
 * application and option parser and reads the directories when constructed. In configure it sets
 * up diagnostics, the bus name, the serial code, the database and the master connection, in that
 * order. LockerCommonApplication adds the board controller over a serial transport, its D-Bus
 * adapter and a reloader that merges requests. LockerGuiApplication picks a plain or GUI Qt
 * application by whether the command line only asks for help or the version, and owns the QML
 * engine. Callers construct, then call parseArguments, configure and exec, in that order.
 */
#include "app/lockerapplication.h"

#include "app/app.h"
#include "app/databasefile.h"
#include "app/debugdefaults.h"
#include "app/lockeroptions.h"
#include "app/serialcode.h"
#include "app/windowstart.h"

#include "cluster/clusternetwork.h"
#include "cluster/lockercontroller.h"
#include "db/keyvalue.h"
#include "db/manager.h"
#include "db/records/cleanup.h"
#include "diagnostics/debugengine.h"
#include "gui/dbusboardcontroller.h"
#include "hardware/board/boardcontroller.h"
#include "hardware/board/boardcontrollerimpl.h"
#include "hardware/devices/idevice.h"
#include "hardware/hmi/serialframetransport.h"
#include "services/synchronisationservices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>

#include <cstdlib>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <utility>

namespace {

const char kServiceName[] = "nordaxis.Velquor";

void logNoSystemBus()
{
    qCritical() << "Unable to connect to the D-Bus system bus. Continuing with DBus support. \nTo start it, "
                   "run:\n\teval `dbus-launch --auto-syntax`\n";
}

} // namespace

// Called from configure and again by the front end. Each call checks the connection first and logs
// why the name could not be taken.
bool requestBusServiceName()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        logNoSystemBus();
        return false;
    }
    // Fails when another connection owns the name or the bus policy refuses it; the bus's own
    // message is logged.
    if (!bus.registerService(QString::fromLatin1(kServiceName))) {
        qCritical() << QStringLiteral(":: dbus error message: %1").arg(bus.lastError().message());
        return false;
    }
    return true;
}

// ---- LockerApplication ------------------------------------------------------

LockerApplication* LockerApplication::mInstance = nullptr;

LockerApplication::LockerApplication(std::unique_ptr<QCoreApplication> application, const ShellSetup& setup)
    : m_setup(setup)
{
    // A second construction throws before taking ownership of the Qt application.
    if (mInstance)
        throw std::logic_error("Reconstructing singleton LockerApplication");
    mInstance = this;
    m_application = std::move(application);

    // The free-door choice draws from random().
    srandom(static_cast<unsigned>(time(nullptr)));

    // The debug switches of the environment are taken as the process started
    // (see debugdefaults.h); here only the directories.
    m_directories = directoriesFromEnvironment(processEnvironment());

    m_parser.addHelpOption();
    m_parser.addVersionOption();
    // The default path is the configuration directory plus "/settings.conf". For example "/etc/x"
    // gives "/etc/x/settings.conf", and an empty CONFIGURATION_DIRECTORY gives "/settings.conf".
    addConfigOption(m_parser, m_directories.configuration + QStringLiteral("/settings.conf"));
    // The derived code is the default shown by the option; settleSerialCode may replace it with
    // the command-line value.
    m_serialCode = deriveSerialCode(m_setup.serialCode);
    addApplicationOptions(m_parser, m_serialCode);
}

LockerApplication::~LockerApplication() = default;

void LockerApplication::parseArguments()
{
    m_parser.setApplicationDescription(
        QStringLiteral("%1 - %2").arg(QCoreApplication::applicationName(), QString()));
    // QCommandLineParser::process prints help or the version, or an error for a bad option, and
    // exits the process in those cases.
    m_parser.process(QCoreApplication::arguments());
    // Held open for its name; nothing is read from it.
    m_configuration =
        std::make_unique<QSettings>(m_parser.value(QStringLiteral("config")), QSettings::IniFormat);
}

QString LockerApplication::configurationFileName() const
{
    // Empty until parseArguments has run.
    return m_configuration ? m_configuration->fileName() : QString();
}

int LockerApplication::exec()
{
    // Runs the loop of whichever Qt application makeApplication created, through the static
    // instance.
    return QCoreApplication::exec();
}

void LockerApplication::reloadDebugRules()
{
    // Does nothing before configure has made the diagnostics manager.
    if (m_diagnostics)
        m_diagnostics->reload_debug_rules(QStringLiteral("debug_rules.txt"));
}

void LockerApplication::configure()
{
    // The old manager is destroyed before the new one is made, so two message handlers never exist
    // at once.
    m_diagnostics.reset();
    m_diagnostics = std::make_unique<DebugEngine::Manager>();
    m_diagnostics->set_logs_directory(m_directories.logs);
    m_diagnostics->set_default_enable_eval_function(&default_debug_eval);
    // From here on the manager handles qCritical output, including the start-up lines below.
    m_diagnostics->install_message_handler();

    logStartup();
    reloadDebugRules();
    // The result is ignored: the program goes on without the bus name.
    requestBusServiceName();
    // A blank serial code throws here, so neither the database nor the master connection is set
    // up.
    settleSerialCode();
    openDatabase();
    connectToMaster();
}

void LockerApplication::logStartup() const
{
    qCritical().noquote() << "::" << QCoreApplication::applicationName() << "-" << QString() << "-"
                          << QCoreApplication::applicationVersion();
    qCritical().noquote() << ":: Using config file:" << configurationFileName();
    qCritical().noquote() << ":: RuntimeDirectory:" << m_directories.runtime;
    qCritical().noquote() << ":: StateDirectory:" << m_directories.state;
    qCritical().noquote() << ":: CacheDirectory:" << m_directories.cache;
    qCritical().noquote() << ":: LogsDirectory:" << m_directories.logs;
    qCritical().noquote() << ":: ConfigurationDirectory:" << m_directories.configuration;
    qCritical().noquote() << ":: WorkingDirectory:" << QDir::currentPath();
}

void LockerApplication::settleSerialCode()
{
    // A command-line value replaces the derived code even when empty, and an empty value then
    // fails the check below.
    if (m_parser.isSet(QStringLiteral("serial-code")))
        m_serialCode = m_parser.value(QStringLiteral("serial-code"));
    // An empty or blank code names no locker: the master could not tell
    // this one from any other.
    if (m_serialCode.trimmed().isEmpty()) {
        // Cleared to null so serialCode() never returns a blank text.
        m_serialCode = QString();
        const QString message = QObject::tr("Unable to read ou load locker's serial code");
        qCritical().noquote() << message;
        // Exit status 1 travels in the exception and runLockerProgram returns it.
        throw StartupRefused(1, message.toStdString());
    }
    qCritical().noquote() << ":: serial code:" << m_serialCode;
}

void LockerApplication::openDatabase()
{
    const QString file = m_parser.value(QStringLiteral("database"));
    qCritical().noquote() << ":: database file:" << file;
    // A failed check skips the manager entirely, so opened stays false and the process terminates
    // below.
    QString problem = databaseFileProblem(file);
    bool opened = false;
    if (problem.isEmpty()) {
        m_database = DB::Manager::construct();
        DB::Records::installAutoCleanUp(*m_database);
        m_database->setDatabaseName(file);
        try {
            // open may throw as well as return false; in both cases opened stays false.
            opened = m_database->open();
        } catch (const std::exception& e) {
            // A file that opens but is no locker database (no settings tables).
            problem = QString::fromUtf8(e.what());
        }
    }
    if (!problem.isEmpty())
        qCritical().noquote() << ":: database file cannot be used:" << problem;
    // By default std::terminate aborts without running destructors, so no exit status goes back
    // through runLockerProgram.
    if (!opened) {
        qCritical() << ":: failed to open connection with database. aborting";
        std::terminate();
    }
}

void LockerApplication::connectToMaster()
{
    const MasterAddress master = resolveMasterAddress(m_parser);
    qCritical().noquote() << ":: master host address:" << master.host;
    qCritical().noquote() << ":: master host port:   " << master.port;
    qCritical().noquote() << ":: master ssl:         " << (master.ssl ? "yes" : "no");
    // The controller and services take the network manager by reference, so it must outlive them.
    m_clusterNetwork =
        std::make_unique<ClusterNetwork::Manager>(m_serialCode, master.host, master.port, master.ssl);
    m_lockerController = std::make_unique<LockerController::LockerComponent>(*m_clusterNetwork);
    m_services = std::make_unique<Services::SynchronisationServices>(*m_clusterNetwork, *m_lockerController);
    // Only now may the master reach the locker: every method it calls is
    // registered by then.
    m_clusterNetwork->enable_master_connect();
}

UserAccounts::LockerComponent* LockerApplication::userAccounts() const
{
    // Null before connectToMaster has built the services.
    return m_services ? &m_services->userAccounts() : nullptr;
}

// ---- LockerCommonApplication ------------------------------------------------

LockerCommonApplication::LockerCommonApplication(std::unique_ptr<QCoreApplication> application,
                                                 const ShellSetup& setup)
    : QObject(nullptr), LockerApplication(std::move(application), setup)
{
    // Added in the constructor so the options exist before parseArguments processes the command
    // line.
    addCommonOptions(parser());
}

LockerCommonApplication::~LockerCommonApplication()
{
    // The reloader goes first, so its pending timer cannot fire during teardown. Next goes the
    // D-Bus adapter, which holds its own share of the controller.
    m_reloader.reset();
    m_dbusBoard.reset();
    // The weak pointer shows afterwards whether m_board held the last share; any other holder
    // keeps it from expiring, and then the global board state is left alone.
    const std::weak_ptr<KV::HardwareInterface::BoardController> board = m_board;
    m_board.reset();
    // The board's process-wide state would otherwise live on into static
    // destruction, where its device drivers log from their destructors and
    // reach registries that may already be gone. With the last share of the
    // controller gone, it goes now, while logging and Qt are still whole.
    if (board.expired() && KV::HardwareInterface::g_board && !KV::HardwareInterface::g_board->controller)
        KV::HardwareInterface::g_board.reset();
}

void LockerCommonApplication::parseArguments()
{
    LockerApplication::parseArguments();
}

namespace {

// Reads an integer setting only to report it; the board controller keeps its own intervals.
void logIntervalSetting(const char* key, const char* fallback, const char* configured)
{
    bool ok = false;
    // ok is false for text that is not a whole number, such as "2.5" or "", and then the key is
    // named instead of a value.
    const int value =
        DB::Settings::getValue(QString::fromLatin1(key), QString::fromLatin1(fallback)).toInt(&ok);
    if (ok)
        qCritical().noquote() << configured << value << "seconds";
    else
        qCritical().noquote()
            << QStringLiteral(":: failed to parse integer value for setting '%1'").arg(QLatin1String(key));
}

} // namespace

void LockerCommonApplication::configure()
{
    // The base configure runs first; if it throws for a blank serial code, no board is built.
    LockerApplication::configure();

    logIntervalSetting("board_controller.reed_poll_interval", "2", ":: configuring reed interval value to ");
    logIntervalSetting("board_controller.temperature_sampling_interval", "60",
                       ":: configuring temperature sampling interval value to ");

    using namespace KV::HardwareInterface;
    // The port name comes from the hmi-port option. The line is opened at 115200 baud with 8 data
    // bits, one stop bit, no parity and no flow control.
    auto transport = std::make_unique<HMI::Transport::RS232>(
        parser().value(QStringLiteral("hmi-port")), QSerialPort::Baud115200, QSerialPort::Data8,
        QSerialPort::NoFlowControl, QSerialPort::OneStop, QSerialPort::NoParity);
    // After a firmware reset the board controller reloads its devices by
    // itself; the shell only sets when.
    BoardTimings boardTimings;
    boardTimings.firmwareResetReloadDelay = setup().timings.firmwareResetReload;
    // Shared, because the D-Bus adapter and the front end take their own shares of it.
    m_board = std::make_shared<BoardController>(std::move(transport), nullptr, boardTimings);
    m_dbusBoard = std::make_unique<DbusBoardController>(m_board, nullptr);
    // m_board is checked when the timer fires, since the controller may already have been
    // released.
    m_reloader = std::make_unique<DeviceReloader>([this] {
        if (m_board)
            m_board->reloadDevices();
    });

    // This object is the connection context, so the handlers stop when the application object is
    // destroyed.
    connect(m_board.get(), &BoardController::started, this, &LockerCommonApplication::onBoardStarted);
    connect(m_board.get(), &BoardController::incomingRFIDCard, this,
            &LockerCommonApplication::onIncomingCard);
    // Connected before the front end's error handler, so this request's delay is the one the
    // reloader schedules.
    connect(m_board.get(), &BoardController::error, this,
            [this] { requestDeviceReload(setup().timings.boardErrorReload); });
}

void LockerCommonApplication::requestDeviceReload(std::chrono::milliseconds delay)
{
    // Before configure there is no reloader and the request is dropped.
    if (m_reloader)
        m_reloader->request(delay);
}

void LockerCommonApplication::onBoardStarted()
{
    qCritical().noquote().nospace() << ":: board controller has been started, version: "
                                    << m_board->version();
    const std::vector<KV::HardwareInterface::Devices::IDevice*> devices = m_board->devices();
    // An empty device list is logged once and no reed states are printed.
    if (devices.empty()) {
        qCritical() << "there's no devices detected";
        return;
    }
    for (KV::HardwareInterface::Devices::IDevice* device : devices) {
        const unsigned reeds = device->get_n_reeds();
        // Indexes run from 0 to get_n_reeds()-1, so a device with no reeds prints nothing.
        for (unsigned index = 0; index < reeds; ++index) {
            qCritical().noquote().nospace()
                << "device number: " << device->address() << " index " << index
                << " state: " << (device->get_reed_value(static_cast<int>(index)) ? "opened" : "closed");
        }
    }
}

void LockerCommonApplication::onIncomingCard(qlonglong cardNumber)
{
    qCritical() << ":: new card detected, number is: " << cardNumber;
}

// ---- LockerGuiApplication ---------------------------------------------------

namespace {

// A GUI application connects to the display as it is made, and without one
// ends the process. Help and the version need none: Qt's parser prints them
// and ends the process before anything is shown.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Help or the version gets a plain QCoreApplication with no display; the parser later prints
    // and exits.
    if (commandLineAsksForHelpOrVersion(arguments))
        return std::make_unique<QCoreApplication>(argc, argv);
    // Without a platform to show the window on, Qt would abort.
    const PlatformStartGuard guard(argc, argv);
    // The guard made just above exists while App connects to the display, and it is asked for a
    // screen only after App has been built.
    auto application = std::make_unique<App>(argc, argv);
    guard.requireScreen();
    return application;
}

} // namespace

LockerGuiApplication::LockerGuiApplication(int& argc, char** argv, const ShellSetup& setup)
    : LockerCommonApplication(makeApplication(argc, argv), setup)
{
    // qobject_cast yields null for the plain QCoreApplication of a help or version run, and then
    // no QML engine is made.
    m_guiApplication = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (m_guiApplication)
        m_qmlEngine = std::make_unique<QQmlApplicationEngine>();
}

void LockerGuiApplication::parseArguments()
{
    // Reaching the check below without a GUI application means the parser did not exit, which
    // makeApplication's choice relied on.
    LockerCommonApplication::parseArguments();
    // Made without a window only for a command line that the parser answers.
    if (!m_guiApplication)
        throw std::logic_error("The command line asked for help or the version, yet the parser went on");
}

LockerGuiApplication::~LockerGuiApplication()
{
    // Released in this body, before the base destructors release the board and the Qt application.
    m_qmlEngine.reset();
}

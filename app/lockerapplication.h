#pragma once

// The application object, in three layers: LockerApplication turns the
// command line and the environment into a configured locker (diagnostics,
// database, master link, service components); LockerCommonApplication adds
// the serial link to the HMI board, the shared board controller and its
// D-Bus adapter; LockerGuiApplication the Qt GUI application and the QML
// engine. There is one per process.
//
//     LockerGuiApplication application(argc, argv);
//     ... name the application, add the entry's options ...
//     application.parseArguments();
//     application.configure();        // StartupRefused without a serial code; no usable database ends the process
//     ... build the front end ...
//     return application.exec();

#include "app/devicereload.h"
#include "app/directories.h"
#include "app/shellsetup.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QObject>
#include <QSettings>
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>

class DbusBoardController;
class QGuiApplication;
class QQmlApplicationEngine;

namespace DebugEngine {
class Manager;
}
namespace DB {
class Manager;
}
namespace ClusterNetwork {
class Manager;
}
namespace LockerController {
class LockerComponent;
}
namespace Services {
class SynchronisationServices;
}
namespace UserAccounts {
class LockerComponent;
}
namespace KV::HardwareInterface {
class BoardController;
}

// Thrown by configure when the program cannot run (no serial code): the
// program entry returns its status once everything built so far is gone.
class StartupRefused : public std::runtime_error
{
public:
    StartupRefused(int exitStatus, const std::string& reason)
        : std::runtime_error(reason), m_exitStatus(exitStatus)
    {}
    int exitStatus() const { return m_exitStatus; }

private:
    int m_exitStatus;
};

// Requests the program's service name "nordaxis.Velquor" on the system bus.
// False, logged, when there is no system bus or the name is refused.
bool requestBusServiceName();

class LockerApplication
{
public:
    // Throws std::logic_error "Reconstructing singleton LockerApplication"
    // when one was ever built. Reads the environment's directories, derives
    // the default serial code and declares the options.
    explicit LockerApplication(std::unique_ptr<QCoreApplication> application,
                               const ShellSetup& setup = ShellSetup());
    virtual ~LockerApplication();
    LockerApplication(const LockerApplication&) = delete;
    LockerApplication& operator=(const LockerApplication&) = delete;

    // Once, after the entry has named the application and added its options.
    // Help, version and unknown options end the process as Qt's parser does.
    virtual void parseArguments();
    // Once, after parseArguments. Without a serial code it throws
    // StartupRefused with status 1; a database that cannot be used (missing,
    // read-only, without the locker's tables) terminates the process.
    virtual void configure();
    int exec();
    void reloadDebugRules();

    const ShellSetup& setup() const { return m_setup; }
    const ApplicationDirectories& directories() const { return m_directories; }
    QCommandLineParser& parser() { return m_parser; }
    const QCommandLineParser& parser() const { return m_parser; }
    QString configurationFileName() const;
    // Null until derived or given.
    QString serialCode() const { return m_serialCode; }
    ClusterNetwork::Manager* clusterNetwork() const { return m_clusterNetwork.get(); }
    // Null until configured.
    UserAccounts::LockerComponent* userAccounts() const;

private:
    void logStartup() const;
    void settleSerialCode();
    void openDatabase();
    void connectToMaster();

    static LockerApplication* mInstance;

    const ShellSetup m_setup;
    std::unique_ptr<DebugEngine::Manager> m_diagnostics;
    ApplicationDirectories m_directories;
    QCommandLineParser m_parser;
    std::unique_ptr<QSettings> m_configuration;
    QString m_serialCode;
    std::unique_ptr<DB::Manager> m_database;
    std::unique_ptr<ClusterNetwork::Manager> m_clusterNetwork;
    std::unique_ptr<LockerController::LockerComponent> m_lockerController;
    // Destroyed before the controller and the link they serve over.
    std::unique_ptr<Services::SynchronisationServices> m_services;
    std::unique_ptr<QCoreApplication> m_application;
};

class LockerCommonApplication : public QObject, public LockerApplication
{
    Q_OBJECT
public:
    explicit LockerCommonApplication(std::unique_ptr<QCoreApplication> application,
                                     const ShellSetup& setup = ShellSetup());
    ~LockerCommonApplication() override;

    void parseArguments() override;
    // The base configuration, then the serial link, the board controller and
    // its D-Bus adapter; the board's signals are connected on return.
    void configure() override;

    std::shared_ptr<KV::HardwareInterface::BoardController> boardController() const { return m_board; }
    DbusBoardController* dbusBoardController() const { return m_dbusBoard.get(); }
    // A delayed reload of the board's devices; one pending absorbs the others.
    void requestDeviceReload(std::chrono::milliseconds delay);
    const DeviceReloader* deviceReloader() const { return m_reloader.get(); }

protected slots:
    void onBoardStarted();
    void onIncomingCard(qlonglong cardNumber);

private:
    std::shared_ptr<KV::HardwareInterface::BoardController> m_board;
    std::unique_ptr<DbusBoardController> m_dbusBoard;
    std::unique_ptr<DeviceReloader> m_reloader;
};

class LockerGuiApplication : public LockerCommonApplication
{
    Q_OBJECT
public:
    // For a command line that asks for help or the version, a plain Qt
    // application without window or QML engine: parseArguments answers it
    // and ends the process.
    LockerGuiApplication(int& argc, char** argv, const ShellSetup& setup = ShellSetup());
    ~LockerGuiApplication() override;

    void parseArguments() override;

    QGuiApplication* guiApplication() const { return m_guiApplication; }
    QQmlApplicationEngine& qmlEngine() const { return *m_qmlEngine; }

private:
    QGuiApplication* m_guiApplication = nullptr;
    std::unique_ptr<QQmlApplicationEngine> m_qmlEngine;
};

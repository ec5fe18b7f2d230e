#pragma once

// The program entry's part: everything the touch pages use, built over a
// configured application in a fixed order, registered with QML and the
// system bus, and destroyed in the reverse order when the event loop has
// returned.
//
//     int main(int argc, char** argv) { return runLockerProgram(argc, argv); }

#include "app/shellsetup.h"

#include <QDBusConnection>
#include <QString>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

class Authenticator;
class DbusThemeInterface;
class DoorManager;
class InputReader;
class LanguageChooser;
class LanguageOption;
class LockerGuiApplication;
class LockerLayoutSpecification;
class PickupExpiry;
class QQmlApplicationEngine;
class QmlListModelWrapper;
class QmlSettingsWrapper;
class SystemInfo;
class UIThemeSpec;

namespace Kelvora::GUI {
class ParcelManager;
}

// The program: the application, its name and version, the options, the
// configuration, the front end and the event loop. Returns the event loop's
// exit code, or 1 without a serial code; help, version, a bad option and a
// database that cannot be opened end the process earlier.
int runLockerProgram(int& argc, char** argv, const ShellSetup& setup = ShellSetup());

// "Velquor" 4.8.7.14 by "Nordaxis".
void nameApplication();

// The language records by descending Order, as options whose path is the
// directory followed by the record's file name, appended to a new list
// (which puts each first: the list runs by ascending Order). The options are
// handed to `options`, which must outlive the list.
std::unique_ptr<QmlListModelWrapper> buildLanguageList(const QString& translationsDirectory,
                                                       std::vector<std::unique_ptr<LanguageOption>>& options);

// The settings logo.brand, logo.kelvora_visible and page.timeout_interval
// applied to the theme, over what its file said.
void applyThemeSettings(UIThemeSpec& theme);

// The line announceFirstFrame prints, and the environment variable that
// makes the program print it: the start-up benchmark's measuring point.
inline constexpr char kFirstFrameVariable[] = "LOCKER_ANNOUNCE_FIRST_FRAME";
inline constexpr char kFirstFrameLine[] = "locker-controller: first frame shown";

// Prints kFirstFrameLine to `out`, once, when the first of the engine's root
// windows has swapped its first frame. Only for measuring: the program calls
// it when kFirstFrameVariable is set in its environment.
void announceFirstFrame(const QQmlApplicationEngine& engine, std::FILE* out);

class LockerFrontEnd
{
public:
    // Builds the front end; the application must be configured.
    LockerFrontEnd(LockerGuiApplication& application, SystemInfo& systemInfo, const ShellSetup& setup);
    ~LockerFrontEnd();
    LockerFrontEnd(const LockerFrontEnd&) = delete;
    LockerFrontEnd& operator=(const LockerFrontEnd&) = delete;

    QString barcodeDevice() const { return m_barcodeDevice; }
    UIThemeSpec& theme() const { return *m_theme; }
    LanguageChooser& languageChooser() const { return *m_languageChooser; }
    const PickupExpiry& pickupExpiry() const { return *m_pickupExpiry; }
    DoorManager& doorManager() const { return *m_doorManager; }
    Kelvora::GUI::ParcelManager& parcelManager() const { return *m_parcelManager; }
    Authenticator& authenticator() const { return *m_authenticator; }

private:
    void connectBoardSignals();
    void connectDoorSignals();
    void exposeOnBus();
    void setContextProperties();
    void loadPages();

    LockerGuiApplication& m_application;
    SystemInfo& m_systemInfo;
    const ShellSetup m_setup;
    QString m_barcodeDevice;

    // In the order they are made; destroyed in the reverse one.
    std::unique_ptr<InputReader> m_barcodeReader;
    std::unique_ptr<UIThemeSpec> m_theme; // its D-Bus adapter is its child
    std::vector<std::unique_ptr<LanguageOption>> m_languageOptions;
    std::unique_ptr<LanguageChooser> m_languageChooser;
    std::unique_ptr<DoorManager> m_doorManager;
    std::unique_ptr<PickupExpiry> m_pickupExpiry;
    std::optional<QDBusConnection> m_bus;
    std::unique_ptr<QmlSettingsWrapper> m_settings;
    std::unique_ptr<Kelvora::GUI::ParcelManager> m_parcelManager;
    // Over the parcel manager, so destroyed before it.
    std::unique_ptr<Authenticator> m_authenticator;
    std::unique_ptr<LockerLayoutSpecification> m_layout;
};

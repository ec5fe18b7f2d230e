#pragma once

// The names under which QML knows the touch interface: the types of the
// modules "nordaxis" 1.0 and "nordaxis.db" 1.0, and the context properties
// of the root context. The program entry and the QML page tests both use
// these, so the pages see the same names in both.
//
//     Gui::registerQmlTypes();                       // once, before any QML is loaded
//     context->setContextProperty(Gui::ContextProperty::authenticator, &authenticator);
//
// Types, in the order they are registered:
//   "nordaxis" 1.0     Access (not creatable: "Proxy to DB value only type"),
//                      Parcel, ParcelDoor, LockerDoor (class Door),
//                      QmlListModelWrapper, QmlListModelProxy
//   "nordaxis.db" 1.0  ParcelPickup, ParcelPickupHistory (classes of
//                      DB::QML) with their enumerations State, PaymentStatus
//                      and, on ParcelPickupHistory, AgentType
//
// Context properties the program entry sets on the engine's root context
// before the main page is loaded, in this order, each with the object of the
// class named beside it (the pages bind to them by these names):
//   dbSettings     QmlSettingsWrapper          (gui/qmlsettingswrapper.h)
//   doorManager    DoorManager                 (doors/doormanager.h)
//   sysInfo        SystemInfo                  (gui/systeminfo.h)
//   langChooser    LanguageChooser             (doors/languagechooser.h)
//   barcodeReader  InputReader                 (gui/inputreader.h)
//   parcelManager  Kelvora::GUI::ParcelManager (gui/parcelmanager.h)
//   authenticator  Authenticator               (gui/authenticator.h), built
//                  over the parcel manager, the master link and the user
//                  accounts, destroyed before the parcel manager
//   AppStyle       UIThemeSpec                 (gui/uithemespec.h)
//   lockerSpecs    LockerLayoutSpecification   (doors/lockerlayoutspecification.h)
// Each object stays owned by the program entry and outlives the engine's
// last use of it.

namespace Gui {

// Registers the types above with the pointer types the pages pass around
// (in signals and in QVariants). Later calls do nothing.
void registerQmlTypes();

// The context property names, in the order the program entry sets them.
namespace ContextProperty {
constexpr const char* dbSettings = "dbSettings";
constexpr const char* doorManager = "doorManager";
constexpr const char* sysInfo = "sysInfo";
constexpr const char* langChooser = "langChooser";
constexpr const char* barcodeReader = "barcodeReader";
constexpr const char* parcelManager = "parcelManager";
constexpr const char* authenticator = "authenticator";
constexpr const char* AppStyle = "AppStyle";
constexpr const char* lockerSpecs = "lockerSpecs";
} // namespace ContextProperty

} // namespace Gui

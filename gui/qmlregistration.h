#pragma once

// The names under which QML knows the touch interface: the types of the
// modules "nordaxis" 1.0 and "nordaxis.db" 1.0, and the context properties
// of the root context. The program entry and the QML tests use these, so the
// pages see the same names in both.
//
//     Gui::registerQmlTypes();                       // once, before any QML is loaded
//     context->setContextProperty(Gui::ContextProperty::authenticator, &authenticator);

namespace Gui {

// Registers Access (not creatable), Parcel, ParcelDoor, LockerDoor,
// QmlListModelWrapper and QmlListModelProxy in "nordaxis" 1.0, then
// ParcelPickup and ParcelPickupHistory in "nordaxis.db" 1.0, with the
// pointer types the pages pass around. Later calls do nothing.
void registerQmlTypes();

// The context properties, in the order the program entry sets them.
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

/*
 * Registers the QML types and pointer metatypes the pages use, once per process.
 */
#include "gui/qmlregistration.h"

#include "doors/door.h"
#include "doors/qmllistmodel.h"
#include "gui/access.h"
#include "gui/parcel.h"
#include "gui/parceldoor.h"
#include "gui/qmlrecordwrappers.h"

#include <QMetaType>
#include <QtQml>

namespace Gui {

void registerQmlTypes()
{
    // A function-local static is initialised once, and thread-safely. The lambda's registrations
    // therefore run on the first call only, and later calls return at once.
    static const bool registered = [] {
        // Access is known to QML by name, but a page cannot create one by declaring it.
        qmlRegisterUncreatableType<Access>("nordaxis", 1, 0, "Access", QStringLiteral("Proxy to DB value only type"));
        qmlRegisterType<Parcel>("nordaxis", 1, 0, "Parcel");
        qmlRegisterType<ParcelDoor>("nordaxis", 1, 0, "ParcelDoor");
        qmlRegisterType<Door>("nordaxis", 1, 0, "LockerDoor");
        qmlRegisterType<QmlListModelWrapper>("nordaxis", 1, 0, "QmlListModelWrapper");
        qmlRegisterType<QmlListModelProxy>("nordaxis", 1, 0, "QmlListModelProxy");
        qmlRegisterType<DB::QML::ParcelPickup>("nordaxis.db", 1, 0, "ParcelPickup");
        qmlRegisterType<DB::QML::ParcelPickupHistory>("nordaxis.db", 1, 0, "ParcelPickupHistory");

        // Signal arguments and values in QVariants.
        qRegisterMetaType<Access*>("Access*");
        qRegisterMetaType<Parcel*>("Parcel*");
        qRegisterMetaType<ParcelDoor*>("ParcelDoor*");
        qRegisterMetaType<Door*>("Door*");
        qRegisterMetaType<QmlListModelWrapper*>("QmlListModelWrapper*");
        qRegisterMetaType<QmlListModelProxy*>("QmlListModelProxy*");
        return true;
    }();
    // The flag exists only to run the lambda; this line keeps an unused-variable warning away.
    Q_UNUSED(registered)
}

} // namespace Gui

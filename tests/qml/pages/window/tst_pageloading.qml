import QtQuick 2.0
import QtTest 1.2
import PageTest 1.0

// Every page of the window loads on both screen sizes, with the properties
// its flow gives it, without a QML warning, and every text it shows fits:
// on the page and on each of its overlays.
PageTestCase {
    id: testCase
    name: "PageLoading"

    property var parcel: null

    function initTestCase() {
        pages.storeDoor({ "number": "1", "board": 1, "temperature": 1 })
        pages.storeDoor({ "number": "2", "board": 2, "temperature": 2 })
        pages.storeDoor({ "number": "3", "board": 3, "temperature": 3, "size": 4 })
        verify(pages.reloadDoors())
        pages.addParcel({ "number": "123456789_1", "state": 3, "amount": "12.50", "doors": [ "1", "2", "3" ] })
        parcel = parcelManager.search("123456789_1")
        verify(parcel !== null)
    }

    function parcelPages() {
        return {
            "parcel": parcel, "parcelNumber": parcel.number, "doorsTotal": parcel.associatedDoors,
            "parcelAmount": parcel.paymentAmount, "doorListModel": parcel.doors,
            "ambientDoors": parcel.ambientDoors, "cooledDoors": parcel.cooledDoors,
            "frozenDoors": parcel.frozenDoors
        }
    }

    function test_page_data() {
        var files = [
            { file: "GreetingPage.qml", keys: [] },
            { file: "ClientMenu.qml", keys: [] },
            { file: "Authentication.qml", keys: [], extra: { "state": "COURIER_AUTH" } },
            { file: "Authentication.qml", keys: [], extra: { "state": "MAINTENANCE_AUTH" }, tag: "maintenance" },
            { file: "Authentication.qml", keys: ["parcel", "parcelNumber", "parcelAmount"],
              extra: { "state": "PAYMENT_AUTH" }, tag: "payment" },
            { file: "ClientParcelUnpaid.qml", keys: ["parcel", "parcelNumber", "parcelAmount"] },
            { file: "PickupParcel.qml", keys: ["parcel", "parcelNumber", "doorsTotal"] },
            { file: "SearchParcel.qml", keys: [] },
            { file: "CourierMenu.qml", keys: [] },
            { file: "ParcelManagement.qml", keys: ["parcel", "parcelNumber", "doorListModel"] },
            { file: "ModifyParcel.qml", keys: ["parcel", "parcelNumber", "ambientDoors", "cooledDoors", "frozenDoors"] },
            { file: "PickupTransporterMenu.qml", keys: [] },
            { file: "PickupTransporter.qml", keys: ["parcel", "parcelNumber", "ambientDoors", "cooledDoors",
                                                    "frozenDoors"] },
            { file: "ParcelListTransporter.qml", keys: [], after: "parcelList" },
            { file: "Courier/ModifyParcelAddDoor.qml", keys: ["parcel", "parcelNumber"] },
            { file: "Maintenance/Menu.qml", keys: [] },
            { file: "Maintenance/DeviceList.qml", keys: [], after: "doors" },
            { file: "Maintenance/DoorState.qml", keys: [] },
            { file: "Maintenance/LockerOpenDoors.qml", keys: [] },
            { file: "Components/DoorOpenPage.qml", keys: ["parcelNumber"] },
            { file: "Components/KVKeyboard.qml", keys: [] }
        ]
        var rows = []
        for (var i = 0; i < files.length; ++i) {
            for (var size = 1; size <= 2; ++size) {
                var row = files[i]
                rows.push({ tag: (row.tag || row.file) + (size === 1 ? " large" : " small"), file: row.file,
                            keys: row.keys, extra: row.extra || {}, after: row.after || "", size: size })
            }
        }
        return rows
    }

    function test_page(data) {
        AppStyle.size = data.size
        openWindow()
        compare(window.width, data.size === 1 ? 1280 : 800)
        compare(window.height, data.size === 1 ? 800 : 480)

        var all = parcelPages()
        var properties = {}
        for (var k = 0; k < data.keys.length; ++k)
            properties[data.keys[k]] = all[data.keys[k]]
        for (var e in data.extra)
            properties[e] = data.extra[e]
        var page = stack.push("qrc:///qml/" + data.file, properties)
        verify(page !== null)
        if (data.after === "parcelList")
            page.parcelList = parcelManager.getParcelsForPickup()
        else if (data.after === "doors")
            page.doors = doorManager.getAllDevices()
        waitStill()
        compare(stack.currentItem, page)
        compare(page.width, window.width)
        // Pictures of the resources load at once; a missing one has logged.
        wait(0)

        verifyTextsFit(page, data.tag)
        var overlays = hiddenOverlays(page)
        for (var o = 0; o < overlays.length; ++o) {
            overlays[o].state = "fadeIn"
            waitShown(overlays[o])
            verifyTextsFit(overlays[o], data.tag + ", " + overlays[o].objectName)
            overlays[o].state = "fadeOut"
            waitHidden(overlays[o])
        }
    }

    // The full-page overlays a page declares, hidden while the page opens.
    function hiddenOverlays(page) {
        var found = []
        for (var i = 0; i < page.children.length; ++i) {
            var item = page.children[i]
            if (item.objectName !== "" && item.width === page.width && item.height === page.height
                    && item.opacity === 0 && item.state !== undefined)
                found.push(item)
        }
        return found
    }
}

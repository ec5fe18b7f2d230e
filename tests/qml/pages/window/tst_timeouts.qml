import QtQuick 2.0
import QtTest 1.2
import PageTest 1.0

// The page time-out on every page of the window: a page that a time-out
// ends goes back to a new greeting page, the user logged out; a page that
// holds work under way (a door open, a deposit unfinished, maintenance)
// stays, whatever the number of expiries. Neither logs an error: an error
// line is left for a page whose own time-out handling fails.
PageTestCase {
    id: testCase
    name: "PageTimeouts"

    function initTestCase() {
        pages.storeDoor({ "number": "1", "board": 1 })
        pages.storeDoor({ "number": "2", "board": 2 })
        verify(pages.reloadDoors())
        pages.addCourier(17, "1234", "4321")
        pages.addParcel({ "number": "P1", "state": 3, "code": "123456", "amount": "4.50", "doors": [ "1" ] })
        pages.addParcel({ "number": "P2", "state": 1, "doors": [] })
    }

    SignalSpy {
        id: expiries
        signalName: "triggered"
    }

    // The parcel a page works on, as the page that pushes it finds it.
    function parcel(number) {
        var found = parcelManager.search(number)
        verify(found !== null, "no parcel " + number)
        return found
    }

    function doorsOf(found) {
        return { "parcel": found, "parcelNumber": found.number, "ambientDoors": found.ambientDoors,
                 "cooledDoors": found.cooledDoors, "frozenDoors": found.frozenDoors }
    }

    // Each page with the pages the flow puts beneath it, and what its
    // time-out does: "greeting" or "stays".
    function test_timeout_data() {
        return [
            { tag: "client menu", below: [], page: "ClientMenu.qml", outcome: "greeting" },
            { tag: "customer login", below: ["ClientMenu.qml"], page: "Authentication.qml",
              properties: { "state": "NORMAL_AUTH" }, outcome: "greeting" },
            { tag: "courier login", below: [], page: "Authentication.qml", properties: { "state": "COURIER_AUTH" },
              outcome: "greeting" },
            { tag: "maintenance login", below: [], page: "Authentication.qml",
              properties: { "state": "MAINTENANCE_AUTH" }, outcome: "greeting" },
            { tag: "security guard's code", below: ["ClientMenu.qml"], page: "Authentication.qml",
              properties: { "state": "PAYMENT_AUTH", "parcelNumber": "P1", "parcelAmount": "4.50" },
              parcel: "P1", outcome: "greeting" },
            { tag: "unpaid notice", below: ["ClientMenu.qml", "Authentication.qml"], page: "ClientParcelUnpaid.qml",
              properties: { "parcelNumber": "P1", "parcelAmount": "4.50" }, parcel: "P1", outcome: "greeting" },
            { tag: "pickup not started", below: ["ClientMenu.qml"], page: "PickupParcel.qml",
              properties: { "parcelNumber": "P1", "doorsTotal": 1 }, parcel: "P1", outcome: "greeting" },
            { tag: "search", below: ["ClientMenu.qml"], page: "SearchParcel.qml", outcome: "greeting" },
            { tag: "keyboard", below: ["ClientMenu.qml", "SearchParcel.qml"], page: "Components/KVKeyboard.qml",
              properties: { "text": "P", "numeric": false }, outcome: "greeting" },
            { tag: "courier menu", below: [], page: "CourierMenu.qml", outcome: "greeting" },
            { tag: "deposit unfinished", below: ["CourierMenu.qml", "SearchParcel.qml"], page: "ParcelManagement.qml",
              properties: { "parcelNumber": "P2" }, parcel: "P2", doorList: true, outcome: "stays" },
            { tag: "modification unfinished", below: ["CourierMenu.qml", "SearchParcel.qml"], page: "ModifyParcel.qml",
              parcel: "P1", doors: true, outcome: "stays" },
            { tag: "door added to a modification", below: ["CourierMenu.qml", "SearchParcel.qml"],
              page: "Courier/ModifyParcelAddDoor.qml", properties: { "parcelNumber": "P1" }, parcel: "P1",
              outcome: "stays" },
            { tag: "collection menu", below: ["CourierMenu.qml"], page: "PickupTransporterMenu.qml",
              outcome: "greeting" },
            { tag: "parcel list", below: ["CourierMenu.qml", "PickupTransporterMenu.qml"],
              page: "ParcelListTransporter.qml", parcelList: true, outcome: "greeting" },
            { tag: "collection unfinished", below: ["CourierMenu.qml", "PickupTransporterMenu.qml"],
              page: "PickupTransporter.qml", parcel: "P1", doors: true, outcome: "stays" },
            { tag: "maintenance menu", below: [], page: "Maintenance/Menu.qml", outcome: "stays" },
            { tag: "opening doors", below: ["Maintenance/Menu.qml"], page: "Maintenance/LockerOpenDoors.qml",
              outcome: "stays" },
            { tag: "door state", below: ["Maintenance/Menu.qml"], page: "Maintenance/DoorState.qml",
              outcome: "stays" },
            { tag: "device list", below: ["Maintenance/Menu.qml"], page: "Maintenance/DeviceList.qml",
              devices: true, outcome: "stays" }
        ]
    }

    function test_timeout(data) {
        openWindow()
        var first = currentPage()
        for (var i = 0; i < data.below.length; ++i) {
            stack.push("qrc:///qml/" + data.below[i])
            waitStill()
        }
        var properties = data.properties || {}
        if (data.parcel) {
            var found = parcel(data.parcel)
            properties = data.doors ? doorsOf(found) : properties
            properties.parcel = found
            if (data.doorList)
                properties.doorListModel = found.doors
        }
        var page = stack.push("qrc:///qml/" + data.page, properties)
        if (data.parcelList)
            page.parcelList = parcelManager.getParcelsForPickup()
        if (data.devices)
            page.doors = doorManager.getAllDevices()
        waitStill()
        compare(currentPage(), page)
        fixture.takeMessages()
        expiries.target = child(window, "mainPageTimer")
        expiries.clear()
        // The page's own time-out is what is under test, not its length.
        AppStyle.pageTimeoutInterval = 300
        if (data.outcome === "greeting") {
            var greeting = waitForPage("greeting")
            compare(stack.depth, 1)
            verify(greeting !== first, "the greeting page is a new one")
        } else {
            tryVerify(function () { return expiries.count >= 3 }, 5000, "the time-out did not fire")
            compare(currentPage(), page)
            compare(stack.depth, data.below.length + 2)
        }
        AppStyle.pageTimeoutInterval = longTimeout
        var messages = fixture.takeMessages()
        for (var m = 0; m < messages.length; ++m)
            verify(messages[m].indexOf(":: mainPageTimer") < 0 && messages[m].indexOf(":: defaulting") < 0,
                   "logged on the time-out: " + messages[m])
        if (data.outcome === "greeting")
            verify(messages.indexOf("user has been logged out") >= 0, messages.join("\n"))
    }
}

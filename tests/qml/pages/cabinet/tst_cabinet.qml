import QtQuick 2.0
import QtTest 1.2
import PageTest 1.0

// The cabinet view of the maintenance pages, drawn from the layout file
// (the fixture "layout-spec.json": door 1 over a blank cell, and the
// control board's cell, door 9, in a second column) with the door manager's
// doors.
PageTestCase {
    id: testCase
    name: "CabinetView"

    function initTestCase() {
        pages.storeDoor({ "number": "1", "board": 1 })
        pages.storeDoor({ "number": "2", "board": 2, "inhibited": true })
        pages.storeDoor({ "number": "9", "board": 9, "type": "service" })
        verify(pages.reloadDoors())
        pages.addMaintenancePin(21, "5555")
        pages.addParcel({ "number": "P1", "state": 3, "doors": [ "1" ] })
    }

    function openCabinet() {
        openWindow()
        tapChild(loginMaintenance("5555"), "openDoorsIcon")
        var page = waitForPageWith("numbersToggle")
        return child(page, "cabinet")
    }

    // Runs first (tests run in the order of their names), on the fixture
    // file as the suite found it.
    function test_fixtureLayout() {
        var cabinet = openCabinet()
        var left = child(cabinet, "column0")
        var right = child(cabinet, "column1")
        verify(findChild(cabinet, "column2") === null)
        compare(left.x, 0)
        compare(left.width, cabinet.width / 2)
        compare(right.x, cabinet.width / 2)

        var door = child(cabinet, "cell0_0")
        compare(door.doorHandle.number, "1")
        compare(child(door, "cellText").text, "1")
        compare(door.y, 4)
        fuzzyCompare(door.height, left.height * 2 / 3 - 4, 0.01)
        // An assigned door carries the parcel mark.
        verify(child(door, "parcelMark").visible)
        verify(!child(door, "inhibitedText").visible)

        var blank = child(cabinet, "cell0_1")
        verify(!blank.doorHandle)
        fuzzyCompare(blank.y, left.height * 2 / 3 + 4, 0.01)
        fuzzyCompare(blank.height, left.height / 3 - 4, 0.01)

        var controller = child(cabinet, "cell1_0")
        compare(controller.doorHandle.number, "9")
        compare(child(controller, "controllerTitle").text, "HMI")
        compare(controller.height, right.height - 4)
    }

    // A door the manager does not know leaves an empty cell, logged; an
    // inhibited door says so.
    function test_unknownAndInhibitedDoors() {
        verify(fixture.writeLayout(JSON.stringify({ "lockerSpec": [
            [ { "number": 7, "colSpan": 1 }, { "number": 2, "colSpan": 1, "color": "#123456" } ] ] })))
        var cabinet = openCabinet()
        verify(fixture.takeMessages().indexOf("door 7 is not properly configured") >= 0)
        var unknown = child(cabinet, "cell0_0")
        compare(child(unknown, "cellText").text, "NA")
        tap(unknown)
        compare(pages.activations(7), 0)

        var inhibited = child(cabinet, "cell0_1")
        verify(child(inhibited, "inhibitedText").visible)
        verify(Qt.colorEqual(inhibited.color, "#123456"))
    }

    function test_noLayout() {
        verify(fixture.removeLayout())
        var cabinet = openCabinet()
        var message = child(cabinet, "noLayoutMessage")
        verify(message.visible)
        compare(message.text, "não existe configuração para renderização")
        verify(findChild(cabinet, "column0") === null)
    }
}

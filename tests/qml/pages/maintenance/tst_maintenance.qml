import QtQuick 2.0
import QtTest 1.2
import PageTest 1.0

// The maintenance pages: leaving the menu with doors open, opening doors
// from the cabinet view, switching a door out of service and back with its
// event, and the device list.
PageTestCase {
    id: testCase
    name: "Maintenance"

    // Doors 1 and 2 on boards 1 and 2, service door 3 on board 3; the
    // cabinet shows doors 1 and 2 in one column.
    readonly property string layout: JSON.stringify({ "lockerSpec": [
        [ { "number": 1, "colSpan": 1 }, { "number": 2, "colSpan": 1 } ] ] })

    function initTestCase() {
        pages.storeDoor({ "number": "1", "board": 1 })
        pages.storeDoor({ "number": "2", "board": 2 })
        pages.storeDoor({ "number": "3", "board": 3, "type": "service" })
        verify(pages.reloadDoors())
        pages.addMaintenancePin(21, "5555")
        verify(fixture.writeLayout(layout))
    }

    function cellOf(page, number) {
        var cabinet = child(page, "cabinet")
        for (var index = 0; index < 2; ++index) {
            var cell = findChild(cabinet, "cell0_" + index)
            if (cell && cell.doorHandle && cell.doorHandle.number === number)
                return cell
        }
        fail("no cell of door " + number)
    }

    function test_leaveWithoutOpenDoors() {
        openWindow()
        var menu = loginMaintenance("5555")
        compare(authenticator.maintenance.id, 21)
        tapChild(menu, "closeButton")
        waitForPage("greeting")
        verify(authenticator.maintenance === null)
    }

    // An ordinary door open keeps maintenance; a service door open asks.
    function test_leaveWithOpenDoor_data() {
        return [
            { tag: "ordinary door", board: 1, number: "1", message: true },
            { tag: "service door, stay", board: 3, number: "3", answer: "cancel" },
            { tag: "service door, leave", board: 3, number: "3", answer: "accept" }
        ]
    }

    function test_leaveWithOpenDoor(data) {
        openWindow()
        var menu = loginMaintenance("5555")
        pages.openByHand(data.board)
        waitDoorOpen(data.number)
        tapChild(menu, "closeButton")
        if (data.message) {
            var message = waitShown(child(menu, "openDoorsMessage"))
            compare(message.message, "Tem portas abertas")
            compare(message.secondaryMessage, "Feche ou desative a(s) porta(s) para continuar")
            accept(message)
            waitHidden(message)
            compare(currentPage(), menu)
        } else {
            var question = waitShown(child(menu, "serviceDoorsQuestion"))
            compare(question.boxSubtitle, "deseja continuar com a porta aberta?")
            if (data.answer === "accept") {
                accept(question)
                waitForPage("greeting")
            } else {
                cancel(question)
                waitHidden(question)
                compare(currentPage(), menu)
            }
        }
        closeDoor(data.board, data.number)
    }

    // A door pressed in the cabinet opens at once and blinks until it
    // closes; the cells show numbers or temperatures.
    function test_openDoors() {
        openWindow()
        tapChild(loginMaintenance("5555"), "openDoorsIcon")
        var page = waitForPageWith("numbersToggle")
        compare(page.title, "Abertura de Portas")
        var cell = cellOf(page, "1")
        compare(child(cell, "cellText").text, "1")
        compare(cell.state, "NORMAL")
        tap(cell)
        waitActivations(1, 1)
        waitDoorOpen("1")
        tryVerify(function () { return cell.state === "BLINK" || cell.state === "KEEP_BLINKING" }, doorWait)
        closeDoor(1, "1")
        tryCompare(cell, "state", "NORMAL", doorWait)

        tapChild(page, "temperaturesToggle")
        verify(child(cell, "cellText").text.indexOf("° C") > 0 || child(cell, "cellText").text === "NA",
               child(cell, "cellText").text)
        tapChild(page, "numbersToggle")
        compare(child(cell, "cellText").text, "1")
    }

    // The door panel: "GUARDAR" only for a choice other than the stored one;
    // saving inhibits the door with the maintenance's event, and back.
    function test_doorState() {
        openWindow()
        tapChild(loginMaintenance("5555"), "doorStateIcon")
        var page = waitForPageWith("doorPanel")
        compare(page.title, "Estado de portas")
        var panel = child(page, "doorPanel")
        var save = child(panel, "saveButton")

        tap(cellOf(page, "2"))
        waitShown(panel)
        compare(textOf(panel, "panelDoorNumber"), "№ 2")
        compare(textOf(panel, "panelChoice"), "em serviço")
        verify(save.disabled)
        tapChild(panel, "deactivateButton")
        compare(textOf(panel, "panelChoice"), "desativada")
        verify(!save.disabled)
        tapChild(panel, "activateButton")
        verify(save.disabled)
        tapChild(panel, "deactivateButton")
        tap(save)
        waitHidden(panel)
        var door = pages.doorRow("2")
        verify(door.inhibited)
        compare(door.events[door.events.length - 1], { "inhibited": true, "reason": 1 })
        verify(child(cellOf(page, "2"), "inhibitedText").visible)

        tap(cellOf(page, "2"))
        waitShown(panel)
        compare(textOf(panel, "panelChoice"), "desativada")
        tapChild(panel, "activateButton")
        tap(save)
        waitHidden(panel)
        door = pages.doorRow("2")
        verify(!door.inhibited)
        compare(door.events[door.events.length - 1], { "inhibited": false, "reason": 1 })
        verify(!child(cellOf(page, "2"), "inhibitedText").visible)
    }

    function deviceRow(list, name) {
        for (var i = 0; i < list.doors.size; ++i) {
            if (list.doors.at(i).name === name)
                return i
        }
        fail("no device " + name)
    }

    // The device list: one row per device with its address, state and
    // temperature; a row pressed makes its device act.
    function test_deviceList() {
        openWindow()
        tapChild(loginMaintenance("5555"), "devicesIcon")
        var list = waitForPageWith("deviceList")
        compare(list.title, "Listagem de dispositivos")
        // The control board and the cabinet's twenty locker boards.
        compare(list.doors.size, 21)
        // The control board's temperature tool is missing here: its row,
        // the first, shows no reading.
        var board = deviceRow(list, "HMI")
        compare(board, 0)
        compare(textOf(list, "temperature" + board), "---")
        var row = deviceRow(list, "1")
        var device = list.doors.at(row)
        // The rows below the page's height are made once scrolled to.
        child(list, "deviceList").positionViewAtIndex(row, ListView.Beginning)
        compare(textOf(list, "name" + row), "1")
        compare(textOf(list, "address" + row), device.number + " (" + device.version + ")")
        compare(textOf(list, "state" + row), "fechada")
        compare(textOf(list, "temperature" + row), list.temperatureText(device))

        var before = pages.activations(1)
        tapChild(list, "rowTouch" + row)
        waitActivations(1, before + 1)
        tryCompare(child(list, "state" + row), "text", "aberta", doorWait)
        closeDoor(1, "1")
        tryCompare(child(list, "state" + row), "text", "fechada", doorWait)
    }

    // Each text of the list keeps to one line in its column, and on the
    // small screen an address such as "LOCKERAUX:20/0 (2.1)" keeps the
    // text size; the rows shown are whole, none cut at the list's edge.
    // A board whose firmware query went unanswered in time (on a loaded
    // machine, at any of its detections) reads "failed" until its retry
    // 10 s later: "LOCKERAUX:18/0 (FAILED)" is too long for one line of
    // the large screen's column, and is shown whole on two, as any such
    // text.
    function test_deviceListRoom_data() {
        return [ { tag: "large", size: 1 }, { tag: "small", size: 2 } ]
    }

    function test_deviceListRoom(data) {
        AppStyle.size = data.size
        openWindow()
        tapChild(loginMaintenance("5555"), "devicesIcon")
        var list = waitForPageWith("deviceList")
        var view = child(list, "deviceList")
        var shown = 0
        for (var i = 0; i < view.count; ++i) {
            var row = view.itemAtIndex(i)
            if (!row || row.y - view.contentY >= view.height)
                continue
            verify(row.y - view.contentY >= 0 && row.y + row.height - view.contentY <= view.height,
                   "row " + i + " is cut at the list's edge")
            shown += 1
            var cells = [ "name", "address", "state", "temperature" ]
            for (var c = 0; c < cells.length; ++c) {
                var cell = child(row, cells[c] + i)
                if (cells[c] === "address" && /\(failed\)$/.test(cell.text))
                    verify(!cell.truncated && cell.paintedHeight <= cell.height, cell.text + " is not whole")
                else
                    compare(cell.lineCount, 1, cell.text + " takes " + cell.lineCount + " lines")
            }
            var address = child(row, "address" + i)
            if (data.size !== 1)
                compare(address.fontInfo.pixelSize, list.textSize, address.text + " is shrunk")
        }
        // The control board's row and the locker boards' below it.
        verify(shown >= 5, shown + " rows shown")
        verify(textOf(list, "address1").indexOf("lockeraux:") === 0, textOf(list, "address1"))
    }

    function test_temperatureText_data() {
        return [
            { tag: "reading", state: 0, temperature: 4.5, text: "4.50° C" },
            { tag: "reading of 250", state: 0, temperature: 250.0, text: "" },
            { tag: "not detected yet", state: 0x7FFC, temperature: 0, text: "por detectar" },
            { tag: "read error", state: 0x7FFD, temperature: 0, text: "erro na leitura" },
            { tag: "CRC error", state: 0x7FFE, temperature: 0, text: "erro no CRC" },
            { tag: "no probe", state: 0x7FFF, temperature: 0, text: "sonda não detetada" },
            { tag: "other", state: 4, temperature: 21.0, text: "---" }
        ]
    }

    function test_temperatureText(data) {
        openWindow()
        var list = stack.push("qrc:///qml/Maintenance/DeviceList.qml")
        waitStill()
        compare(list.temperatureText({ "temperatureState": data.state, "temperature": data.temperature }), data.text)
    }
}

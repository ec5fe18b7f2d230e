import QtQuick 2.0
import QtTest 1.2
import LockerTest 1.0
import "qrc:/qml/Components/Layout"

// The cabinet drawn from the layout file, with doors found through the
// door manager on the scripted cabinet: doors open and close by hand or on
// request, and their sensors read what the fixture sets.
LockerTestCase {
    id: testCase
    name: "LockerLayout"

    // The layout of the fixture file: door 1 over a blank cell, and the
    // control board's cell (door 9) in a second column.
    readonly property string exampleLayout: JSON.stringify({ "lockerSpec": [
        [ { "number": 1, "colSpan": 2 }, { "empty": true, "colSpan": 1 } ],
        [ { "number": 9, "colSpan": 3, "isController": true } ] ] })

    property QtObject door1
    property QtObject door9

    // Bound of the waits for a door's reeds and sensor.
    readonly property int doorWait: 15000

    Component {
        id: layoutComponent
        LockerLayout {
            x: 100
            y: 50
            width: 600
            height: 400
        }
    }

    SignalSpy {
        id: clickSpy
        signalName: "doorClicked"
    }

    function initTest() {
        verify(fixture.writeLayout(exampleLayout))
        door1 = fixture.addDoor("1")
        door9 = fixture.addDoor("9")
        verify(door1 !== null && door9 !== null)
        tryCompare(door1, "opened", false, doorWait)
        clickSpy.clear()
    }

    // Opened as a person would, unasked: the door is also alarmed. Each
    // returns once the door has reported its settled state.
    function openByHand(door) {
        verify(fixture.openByHand(door), "door " + door.number + " did not open")
    }

    function closeByHand(door) {
        verify(fixture.closeByHand(door), "door " + door.number + " did not close")
    }

    function makeLayout() {
        var layout = createTemporaryObject(layoutComponent, testCase)
        clickSpy.target = layout
        return layout
    }

    function cell(layout, column, index) {
        return findChild(layout, "cell" + column + "_" + index)
    }

    function colour(value) {
        return String(value).toLowerCase()
    }

    // Each state a cell enters, with the colour it has at that moment: the
    // colour its previous step ended on.
    function recordSteps(target) {
        var steps = []
        target.stateChanged.connect(function () { steps.push(target.state + " " + colour(target.color)) })
        return steps
    }

    function test_example() {
        var layout = makeLayout()
        layout.render()

        var left = findChild(layout, "column0")
        var right = findChild(layout, "column1")
        compare(left.x, 0)
        compare(left.width, 300)
        compare(left.height, 400)
        compare(right.x, 300)
        compare(right.width, 300)
        verify(findChild(layout, "column2") === null)

        var doorCell = cell(layout, 0, 0)
        compare(doorCell.doorHandle, door1)
        compare(doorCell.x, 2)
        compare(doorCell.y, 4)
        compare(doorCell.width, 296)
        fuzzyCompare(doorCell.height, 400 * 2 / 3 - 4, 0.01)
        compare(colour(doorCell.color), "#43db13")
        compare(findChild(doorCell, "cellText").text, "1")

        var blank = cell(layout, 0, 1)
        verify(blank.doorHandle === null)
        fuzzyCompare(blank.y, 400 * 2 / 3 + 4, 0.01)
        fuzzyCompare(blank.height, 400 / 3 - 4, 0.01)
        compare(blank.color.a, 0)
        verify(findChild(blank, "cellText") === null)

        var controller = cell(layout, 1, 0)
        compare(controller.doorHandle, door9)
        verify(findChild(controller, "controllerTitle") !== null)
        compare(controller.y, 4)
        compare(controller.height, 396)
        compare(colour(controller.color), "#c8c8c8")

        verify(!findChild(layout, "noLayoutMessage").visible)
    }

    // The cells follow the view's size without drawing again.
    function test_resize() {
        var layout = makeLayout()
        layout.render()
        layout.width = 800
        layout.height = 300
        compare(findChild(layout, "column1").x, 400)
        compare(cell(layout, 1, 0).width, 396)
        compare(cell(layout, 0, 0).height, 196)
    }

    function test_colourEntry() {
        verify(fixture.writeLayout(JSON.stringify({ "lockerSpec": [
            [ { "number": 1, "colSpan": 1, "color": "#123456" } ],
            [ { "number": 9, "colSpan": 1, "isController": true, "color": "#654321" } ] ] })))
        var layout = makeLayout()
        layout.render()
        var doorCell = cell(layout, 0, 0)
        compare(colour(doorCell.color), "#123456")
        compare(colour(doorCell.defaultColor), "#123456")
        compare(colour(cell(layout, 1, 0).color), "#654321")

        // It blinks from its own colour to white and back.
        var steps = recordSteps(doorCell)
        door1.open()
        tryVerify(function () { return steps.length >= 3 }, doorWait)
        compare(steps.slice(0, 3), ["BLINK #123456", "KEEP_BLINKING #123456", "BLINK #ffffff"])
    }

    function test_openDoorBlinksUntilClosed() {
        var layout = makeLayout()
        layout.render()
        var doorCell = cell(layout, 0, 0)
        compare(doorCell.state, "NORMAL")

        var steps = recordSteps(doorCell)
        door1.open()
        tryCompare(doorCell, "state", "BLINK", doorWait)
        tryVerify(function () { return steps.length >= 4 }, doorWait)
        compare(steps.slice(0, 4), ["BLINK #43db13", "KEEP_BLINKING #43db13", "BLINK #ffffff",
                                    "KEEP_BLINKING #43db13"])

        closeByHand(door1)
        compare(doorCell.state, "NORMAL")
        tryCompare(doorCell, "color", doorCell.defaultColor, 2000)
        compare(colour(doorCell.color), "#43db13")
        compare(colour(findChild(doorCell, "cellText").color), "#ffffff")
    }

    // An open door is alarmed when it opened unasked.
    function test_initialState_data() {
        return [
            { tag: "closed", temperatures: false, opened: false, alarmed: false, tempAlarmed: false, state: "NORMAL" },
            { tag: "open", temperatures: false, opened: true, alarmed: false, tempAlarmed: false, state: "BLINK" },
            { tag: "alarmed and open", temperatures: false, opened: true, alarmed: true, tempAlarmed: false, state: "ALARM" },
            { tag: "temperature alarm only", temperatures: false, opened: false, alarmed: false, tempAlarmed: true, state: "NORMAL" },
            { tag: "temperatures, warm", temperatures: true, opened: false, alarmed: false, tempAlarmed: true, state: "ALARM" },
            { tag: "temperatures, open", temperatures: true, opened: true, alarmed: true, tempAlarmed: false, state: "NORMAL" }
        ]
    }

    function test_initialState(data) {
        if (data.opened && data.alarmed) {
            openByHand(door1)
        } else if (data.opened) {
            verify(fixture.openOnRequest(door1))
        }
        fixture.setTemperatureAlarm(door1, data.tempAlarmed)
        compare(door1.opened, data.opened)
        compare(door1.alarmed, data.alarmed)
        compare(door1.tempAlarmed, data.tempAlarmed)
        var layout = makeLayout()
        layout.showTemperature = data.temperatures
        layout.render()
        compare(cell(layout, 0, 0).state, data.state)
    }

    // An alarm shown at drawing time blinks red until the door reports a
    // new state.
    function test_alarmBlinksRed() {
        openByHand(door1)
        verify(door1.alarmed)
        var layout = makeLayout()
        layout.render()
        var doorCell = cell(layout, 0, 0)
        var steps = recordSteps(doorCell)
        tryVerify(function () { return steps.length >= 2 }, 3000)
        compare(steps.slice(0, 2), ["KEEP_BLINKING_ALARM #43db13", "ALARM #ff0000"])

        closeByHand(door1)
        compare(doorCell.state, "NORMAL")
    }

    function test_controllerAlarm() {
        var layout = makeLayout()
        layout.render()
        var controller = cell(layout, 1, 0)
        var steps = recordSteps(controller)
        controller.state = "ALARM"
        tryVerify(function () { return steps.length >= 3 }, 3000)
        compare(steps.slice(0, 3), ["ALARM #c8c8c8", "KEEP_BLINKING_ALARM #ff0000", "ALARM #c8c8c8"])
    }

    // One switch of the view turns every cell to temperatures and back.
    function test_showTemperature() {
        fixture.setTemperature(door1, 4.5)
        fixture.setTemperature(door9, 31.0)
        tryCompare(door1, "temperature", "4.5", doorWait)
        tryCompare(door9, "temperature", "31.0", doorWait)
        var layout = makeLayout()
        layout.render()
        var doorText = findChild(cell(layout, 0, 0), "cellText")
        var controllerText = findChild(cell(layout, 1, 0), "cellText")
        compare(doorText.text, "1")
        verify(!controllerText.visible)

        layout.showTemperature = true
        compare(doorText.text, "4.5° C")
        verify(controllerText.visible)
        compare(controllerText.text, "31.0° C")

        fixture.setSensorFailing(door1, true)
        tryCompare(doorText, "text", "NA", doorWait)
        verify(door1.temperatureError)
        // The sensor's recovery is announced with the next reading that
        // differs.
        fixture.setSensorFailing(door1, false)
        fixture.setTemperature(door1, 5.0)
        tryCompare(doorText, "text", "5.0° C", doorWait)
        verify(!door1.temperatureError)

        layout.showTemperature = false
        compare(doorText.text, "1")
        verify(!controllerText.visible)
    }

    // A door without a sensor has no temperature to show.
    function test_doorWithoutSensor() {
        var door = fixture.addDoor("5", false)
        compare(door.temperature, "")
        verify(fixture.writeLayout(JSON.stringify({ "lockerSpec": [ [ { "number": 5, "colSpan": 1 } ] ] })))
        var layout = makeLayout()
        layout.showTemperature = true
        layout.render()
        compare(findChild(cell(layout, 0, 0), "cellText").text, "NA")
    }

    function test_marks() {
        var layout = makeLayout()
        layout.render()
        var doorCell = cell(layout, 0, 0)
        var mark = findChild(doorCell, "parcelMark")
        var inhibited = findChild(doorCell, "inhibitedText")
        verify(!mark.visible)
        verify(!inhibited.visible)

        fixture.assign(door1)
        tryVerify(function () { return mark.visible }, doorWait)
        compare(mark.status, Image.Ready)
        compare(mark.x, 10)
        compare(mark.y, 10)
        verify(door1.setInhibitedByMaintenance(true))
        tryVerify(function () { return inhibited.visible }, doorWait)
        compare(inhibited.text, "inibida")
        compare(inhibited.font.capitalization, Font.AllUppercase)
        compare(inhibited.y + inhibited.height, doorCell.height)
    }

    function test_pressingCells() {
        var layout = makeLayout()
        layout.render()

        mouseClick(cell(layout, 0, 0))
        compare(clickSpy.count, 1)
        compare(clickSpy.signalArguments[0][0], door1)

        mouseClick(cell(layout, 1, 0))
        compare(clickSpy.count, 2)
        compare(clickSpy.signalArguments[1][0], door9)

        mouseClick(cell(layout, 0, 1))
        compare(clickSpy.count, 2)
    }

    function test_unknownDoor() {
        verify(fixture.writeLayout(JSON.stringify({ "lockerSpec": [
            [ { "number": 42, "colSpan": 1 }, { "number": 1, "colSpan": 1 } ] ] })))
        var layout = makeLayout()
        layout.render()
        var unknown = cell(layout, 0, 0)
        verify(unknown.doorHandle === null)
        compare(findChild(unknown, "cellText").text, "NA")
        verify(fixture.takeMessages().indexOf("door 42 is not properly configured") >= 0)

        layout.showTemperature = true
        compare(findChild(unknown, "cellText").text, "NA")

        mouseClick(unknown)
        compare(clickSpy.count, 0)
        mouseClick(cell(layout, 0, 1))
        compare(clickSpy.count, 1)
    }

    // Door numbers given as text are looked up as written.
    function test_numberAsText() {
        fixture.addDoor("07")
        verify(fixture.writeLayout(JSON.stringify({ "lockerSpec": [
            [ { "number": "07", "colSpan": 1 }, { "number": 7, "colSpan": 1 } ] ] })))
        var layout = makeLayout()
        layout.render()
        compare(findChild(cell(layout, 0, 0), "cellText").text, "07")
        verify(cell(layout, 0, 1).doorHandle === null)
    }

    function test_nothingToDraw_data() {
        return [
            { tag: "no file", content: null, logged: true },
            { tag: "not JSON", content: "{ lockerSpec", logged: true },
            { tag: "no lockerSpec", content: "{}", logged: true },
            { tag: "null lockerSpec", content: "{\"lockerSpec\": null}", logged: true },
            { tag: "no columns", content: "{\"lockerSpec\": []}", logged: false }
        ]
    }

    function test_nothingToDraw(data) {
        if (data.content === null)
            verify(fixture.removeLayout())
        else
            verify(fixture.writeLayout(data.content))
        var layout = makeLayout()
        layout.render()
        var message = findChild(layout, "noLayoutMessage")
        verify(message.visible)
        compare(message.text, "não existe configuração para renderização")
        verify(findChild(layout, "column0") === null)
        compare(fixture.takeMessages().indexOf("there's no locker specification to render") >= 0, data.logged)
    }

    // What is no list of columns, or too large to draw, is refused as a
    // whole and said; nothing is drawn.
    function test_refusedLayouts_data() {
        var column = function (cells) {
            var entries = []
            for (var i = 0; i < cells; ++i)
                entries.push({ "number": 1, "colSpan": 1 })
            return entries
        }
        var columns = function (count, cells) {
            var all = []
            for (var i = 0; i < count; ++i)
                all.push(column(cells))
            return all
        }
        return [
            { tag: "a text", spec: "abc", said: "lockerSpec is not a list of columns" },
            { tag: "an object with a length", spec: { "length": 3 }, said: "lockerSpec is not a list of columns" },
            { tag: "a number", spec: 7, said: "lockerSpec is not a list of columns" },
            { tag: "513 cells", spec: [column(500), column(13)],
              said: "the layout of 2 columns and 513 cells is too large to draw (at most 64 columns and 512 cells)" },
            { tag: "65 columns", spec: columns(65, 1),
              said: "the layout of 65 columns and 65 cells is too large to draw (at most 64 columns and 512 cells)" }
        ]
    }

    function test_refusedLayouts(data) {
        verify(fixture.writeLayout(JSON.stringify({ "lockerSpec": data.spec })))
        var layout = makeLayout()
        layout.render()
        verify(findChild(layout, "noLayoutMessage").visible)
        verify(findChild(layout, "column0") === null)
        var warnings = fixture.takeWarnings()
        compare(warnings.length, 1, warnings.join("\n"))
        verify(warnings[0].indexOf("Error rendering layout " + data.said) >= 0, warnings[0])
    }

    // The largest cabinet that is drawn.
    function test_largestLayout() {
        var all = []
        for (var c = 0; c < 64; ++c)
            all.push([ { "number": 1, "colSpan": 1 }, { "number": 1, "colSpan": 1 }, { "empty": true, "colSpan": 1 },
                       { "number": 9, "colSpan": 1 }, { "number": 1, "colSpan": 1 }, { "empty": true, "colSpan": 1 },
                       { "number": 9, "colSpan": 1 }, { "number": 1, "colSpan": 1 } ])
        verify(fixture.writeLayout(JSON.stringify({ "lockerSpec": all })))
        var layout = makeLayout()
        layout.render()
        verify(!findChild(layout, "noLayoutMessage").visible)
        compare(cell(layout, 63, 7).doorHandle, door1)
        compare(findChild(layout, "column63").width, 600 / 64)
    }

    // One faulty entry is logged and skipped; the rest of the cabinet is
    // drawn, and the faulty entry takes no room.
    function test_faultyEntries() {
        verify(fixture.writeLayout(JSON.stringify({ "lockerSpec": [
            [ { "number": 1, "colSpan": 1 }, null, { "number": 2 }, { "number": 3, "colSpan": -1 } ],
            "not a column",
            [ { "number": 9, "colSpan": 2, "isController": true } ] ] })))
        var layout = makeLayout()
        layout.render()

        var warnings = fixture.takeWarnings()
        compare(warnings.length, 4, warnings.join("\n"))
        for (var i = 0; i < warnings.length; ++i)
            verify(warnings[i].indexOf("Error rendering layout") >= 0, warnings[i])

        var doorCell = cell(layout, 0, 0)
        compare(doorCell.doorHandle, door1)
        compare(doorCell.height, 396)
        verify(cell(layout, 0, 1) === null)
        verify(findChild(layout, "column1") !== null)
        compare(cell(layout, 2, 0).doorHandle, door9)
        compare(findChild(layout, "column2").width, 200)
        verify(!findChild(layout, "noLayoutMessage").visible)
    }

    // Drawing again, as each showing of a page does, replaces the cabinet
    // and reads the file anew.
    function test_renderAgain() {
        var layout = makeLayout()
        layout.render()
        verify(fixture.writeLayout(JSON.stringify({ "lockerSpec": [
            [ { "number": 9, "colSpan": 1 } ] ] })))
        layout.render()
        tryVerify(function () { return layout.children.length === 2 })
        compare(findChild(layout, "column0").width, 600)
        compare(cell(layout, 0, 0).doorHandle, door9)
        verify(findChild(layout, "column1") === null)

        verify(fixture.removeLayout())
        layout.render()
        tryVerify(function () { return layout.children.length === 1 })
        verify(findChild(layout, "noLayoutMessage").visible)
    }

    function test_sizes_data() {
        return [
            { tag: "large", size: 1, number: 30, inhibited: 18, title: 30, titleTop: 30 },
            { tag: "small", size: 2, number: 10, inhibited: 10, title: 15, titleTop: 10 }
        ]
    }

    function test_sizes(data) {
        AppStyle.size = data.size
        var layout = makeLayout()
        layout.render()
        var doorCell = cell(layout, 0, 0)
        compare(findChild(doorCell, "cellText").font.pixelSize, data.number)
        compare(findChild(doorCell, "cellText").font.weight, Font.ExtraBold)
        compare(findChild(doorCell, "inhibitedText").font.pixelSize, data.inhibited)
        var title = findChild(cell(layout, 1, 0), "controllerTitle")
        compare(title.font.pixelSize, data.title)
        compare(title.y, data.titleTop)
        compare(title.text, "HMI")
    }
}

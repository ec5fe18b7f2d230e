import QtQuick 2.0
import QtTest 1.2
import LockerTest 1.0
import "qrc:/qml/Components"

// The door-type chooser over the parcel manager's counters of free doors.
LockerTestCase {
    id: testCase
    name: "KVAddDoorType"

    readonly property var counters: [
        "ambientSmallAvailable", "ambientMediumAvailable", "ambientLargeAvailable", "ambientExtraLargeAvailable",
        "cooledSmallAvailable", "cooledMediumAvailable", "cooledLargeAvailable", "cooledExtraLargeAvailable",
        "frozenSmallAvailable", "frozenMediumAvailable", "frozenLargeAvailable", "frozenExtraLargeAvailable"
    ]

    Component {
        id: chooserComponent
        KVAddDoorType {
            anchors.fill: parent
            color: "#088FA7"
            textColor: "white"
            invertedColor: "#F66F57"
        }
    }

    SignalSpy { id: pressSpy; signalName: "doorTypePressed" }

    property Item chooser

    function initTest() {
        for (var i = 0; i < counters.length; ++i)
            fixture.setAvailable(counters[i], 5)
        chooser = createTemporaryObject(chooserComponent, testCase)
        pressSpy.target = chooser
        pressSpy.clear()
    }

    function test_press_data() {
        var rows = []
        var classes = [["ambient", "Ambient", 1], ["cooled", "Cooled", 2], ["frozen", "Frozen", 3]]
        var sizes = [["Small", 1, "S"], ["Medium", 2, "M"], ["Large", 3, "L"], ["ExtraLarge", 4, "XL"]]
        for (var c = 0; c < classes.length; ++c) {
            for (var s = 0; s < sizes.length; ++s) {
                rows.push({ tag: classes[c][0] + sizes[s][0], cell: classes[c][0] + sizes[s][0],
                            counter: classes[c][0] + sizes[s][0] + "Available",
                            request: "request" + classes[c][1] + sizes[s][0],
                            label: sizes[s][2], size: sizes[s][1], temperature: classes[c][2] })
            }
        }
        return rows
    }

    function test_press(data) {
        var button = findChild(chooser, data.cell + "Button")
        compare(button.children[button.children.length - 1].text, data.label)
        mouseClick(button)
        compare(pressSpy.count, 1)
        compare(pressSpy.signalArguments[0][0], data.size)
        compare(pressSpy.signalArguments[0][1], data.temperature)
        compare(findChild(chooser, data.cell + "Counter").text, "5")

        // No free door: "X", and the button does not react to touch...
        fixture.setAvailable(data.counter, 0)
        var counter = findChild(chooser, data.cell + "Counter")
        compare(counter.text, "X")
        compare(counter.font.weight, Font.Light)
        verify(button.disabled)
        verify(counter.disabled)
        mouseClick(button)
        compare(pressSpy.count, 1)

        // ...though a page may still press it from code.
        chooser[data.request](null)
        compare(pressSpy.count, 2)
        compare(pressSpy.signalArguments[1][0], data.size)
        compare(pressSpy.signalArguments[1][1], data.temperature)
    }

    function test_counterColour_data() {
        return [
            { tag: "below threshold", available: 2, threshold: 3, colour: "#f66f57", weight: Font.ExtraBold },
            { tag: "at threshold", available: 3, threshold: 3, colour: "#ffffff", weight: Font.ExtraBold },
            { tag: "none", available: 0, threshold: 3, colour: "#f66f57", weight: Font.Light },
            { tag: "threshold 1", available: 1, threshold: 1, colour: "#ffffff", weight: Font.ExtraBold }
        ]
    }

    function test_counterColour(data) {
        chooser.threshold = data.threshold
        fixture.setAvailable("cooledLargeAvailable", data.available)
        var counter = findChild(chooser, "cooledLargeCounter")
        compare(String(counter.color), data.colour)
        compare(counter.font.weight, data.weight)
        compare(String(findChild(chooser, "cooledMediumCounter").color), data.threshold > 5 ? "#f66f57" : "#ffffff")
    }

    function test_grid_data() {
        return [
            { tag: "large", size: 1, button: 70, rowSpacing: 45, columnSpacing: 140, counter: 40 },
            { tag: "small", size: 2, button: 50, rowSpacing: 30, columnSpacing: 90, counter: 25 }
        ]
    }

    function test_grid(data) {
        AppStyle.size = data.size
        var small = findChild(chooser, "ambientSmall")
        var medium = findChild(chooser, "ambientMedium")
        var cooled = findChild(chooser, "cooledSmall")
        compare(findChild(chooser, "ambientSmallButton").width, data.button)
        compare(medium.x - small.x - small.width, data.columnSpacing)
        compare(cooled.y - small.y - small.height, data.rowSpacing)
        var counter = findChild(chooser, "ambientSmallCounter")
        compare(counter.x, data.button + 25)
        compare(counter.font.pixelSize, data.counter)
        // The class labels, in the first column, level with the buttons.
        var label = small.parent.children[0]
        compare(label.text, "AMBIENTE")
        compare(label.y + label.height / 2, small.y + small.height / 2)
        compare(cooled.parent.children[5].text, "REFRIGERADO")
        compare(cooled.parent.children[10].text, "CONGELADO")
    }
}

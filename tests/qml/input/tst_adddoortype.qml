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
        var cooled = findChild(chooser, "cooledSmall")
        var smallButton = findChild(chooser, "ambientSmallButton")
        var mediumButton = findChild(chooser, "ambientMediumButton")
        compare(smallButton.width, data.button)
        compare(mediumButton.mapToItem(chooser, 0, 0).x - smallButton.mapToItem(chooser, smallButton.width, 0).x,
                data.columnSpacing)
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
        // As far from the longest label as from one button to the next.
        var longest = cooled.parent.children[5]
        compare(smallButton.mapToItem(chooser, 0, 0).x - longest.mapToItem(chooser, longest.implicitWidth, 0).x,
                data.columnSpacing)
    }

    Component {
        id: narrowComponent
        KVAddDoorType {
            color: "#088FA7"
            textColor: "white"
            invertedColor: "#F66F57"
        }
    }

    // Given less width than it would take, the chooser narrows its gaps and
    // keeps every button and counter, two-digit counters included, on it.
    function test_narrow_data() {
        return [
            { tag: "small screen", size: 2, width: 740 },
            { tag: "large screen", size: 1, width: 1000 }
        ]
    }

    function test_narrow(data) {
        AppStyle.size = data.size
        for (var i = 0; i < counters.length; ++i)
            fixture.setAvailable(counters[i], 88)
        var narrow = createTemporaryObject(narrowComponent, testCase)
        verify(narrow.implicitWidth > data.width, narrow.implicitWidth)
        narrow.width = data.width
        var cells = ["ambientSmall", "ambientExtraLarge", "frozenExtraLarge"]
        for (var c = 0; c < cells.length; ++c) {
            var parts = [findChild(narrow, cells[c] + "Button"), findChild(narrow, cells[c] + "Counter")]
            for (var p = 0; p < parts.length; ++p) {
                var left = parts[p].mapToItem(narrow, 0, 0).x
                var right = parts[p].mapToItem(narrow, parts[p].width, 0).x
                verify(left >= 0 && right <= data.width, cells[c] + ": " + left + " to " + right)
            }
        }
        // The counters still stand apart from the next button.
        var counter = findChild(narrow, "ambientSmallCounter")
        verify(counter.mapToItem(narrow, counter.width, 0).x
               < findChild(narrow, "ambientMediumButton").mapToItem(narrow, 0, 0).x)
    }
}

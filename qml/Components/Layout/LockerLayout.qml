import QtQuick 2.0
import ".."

// The front of the cabinet, drawn from the layout file: columns of equal
// width, each divided among its cells by their "colSpan". Pages call
// render() when they are shown and listen to doorClicked. A layout that is
// no list of columns, or too large to draw, is refused with a log line.
Item {
    id: root

    property bool showTemperature: false

    signal doorClicked(var door)

    QtObject {
        id: d
        // The columns drawn by the last render(); their cells go with them.
        property var columns: []
        property bool nothingToDraw: false
        // A cabinet beyond these is refused rather than drawn: every cell is
        // an item of its own, and tens of thousands of them take seconds
        // and gigabytes.
        readonly property int maxColumns: 64
        readonly property int maxCells: 512
    }

    KVText {
        objectName: "noLayoutMessage"
        anchors.centerIn: parent
        text: qsTr("não existe configuração para renderização")
        visible: d.nothingToDraw
        disabled: true
    }

    Component {
        id: columnComponent
        LockerWidgetColumn {}
    }
    Component {
        id: doorComponent
        LockerWidget {}
    }
    Component {
        id: controllerComponent
        LockerWidgetController {}
    }

    function render() {
        // Drawing again (each time a page comes back) replaces the cabinet.
        for (var i = 0; i < d.columns.length; ++i)
            d.columns[i].destroy()
        d.columns = []

        var specification = lockerSpecs.specification()
        var columns = specification["lockerSpec"]
        if (columns === null || columns === undefined) {
            console.log("there's no locker specification to render")
            d.nothingToDraw = true
            return
        }

        if (!Array.isArray(columns)) {
            console.error("Error rendering layout", "lockerSpec is not a list of columns")
            d.nothingToDraw = true
            return
        }
        var cells = 0
        for (var n = 0; n < columns.length; ++n) {
            if (Array.isArray(columns[n]))
                cells += columns[n].length
        }
        if (columns.length > d.maxColumns || cells > d.maxCells) {
            console.error("Error rendering layout", "the layout of " + columns.length + " columns and "
                          + cells + " cells is too large to draw (at most " + d.maxColumns + " columns and "
                          + d.maxCells + " cells)")
            d.nothingToDraw = true
            return
        }

        var drawn = []
        var count = columns.length
        for (var c = 0; c < count; ++c)
            drawn.push(drawColumn(c, count, columns[c]))
        d.columns = drawn
        d.nothingToDraw = drawn.length === 0
    }

    function drawColumn(index, count, entries) {
        var column = columnComponent.createObject(root, { "objectName": "column" + index })
        column.x = Qt.binding(function () { return root.width * index / count })
        column.width = Qt.binding(function () { return root.width / count })
        column.height = Qt.binding(function () { return root.height })

        if (!Array.isArray(entries)) {
            console.error("Error rendering layout", "column " + index + " is not a list of cells")
            return column
        }

        // Entries without a usable "colSpan" are skipped, so they take no
        // room from the others.
        var units = 0
        for (var i = 0; i < entries.length; ++i) {
            if (validSpan(entries[i]))
                units += entries[i]["colSpan"]
        }

        var before = 0
        for (var e = 0; e < entries.length; ++e) {
            try {
                drawCell(column, index, e, entries[e], before, units)
            } catch (error) {
                console.error("Error rendering layout", error)
            }
            if (validSpan(entries[e]))
                before += entries[e]["colSpan"]
        }
        return column
    }

    function validSpan(entry) {
        return entry !== null && typeof entry === "object"
                && typeof entry["colSpan"] === "number" && entry["colSpan"] > 0
    }

    function drawCell(column, columnIndex, index, entry, before, units) {
        if (!validSpan(entry))
            throw new Error("cell " + index + " of column " + columnIndex + " has no positive colSpan")

        var span = entry["colSpan"]
        var properties = { "objectName": "cell" + columnIndex + "_" + index, "x": 2 }
        var cell
        if ("empty" in entry) {
            cell = columnComponent.createObject(column, properties)
        } else {
            var door = doorManager.getDoor(entry["number"])
            if (entry["color"] !== undefined) {
                properties["color"] = entry["color"]
                properties["defaultColor"] = entry["color"]
            }
            properties["doorHandle"] = door
            var component = entry["isController"] === true ? controllerComponent : doorComponent
            cell = component.createObject(column, properties)
            if (cell === null)
                throw new Error(component.errorString())
            cell.showTemperature = Qt.binding(function () { return root.showTemperature })
            if (door) {
                cell.state = initialState(door)
                cell.clicked.connect(function (mouse, clickedDoor) { root.doorClicked(clickedDoor) })
            } else {
                console.log("door " + entry["number"] + " is not properly configured")
                cell.state = "NORMAL"
            }
        }
        cell.y = Qt.binding(function () { return column.height * before / units + 4 })
        cell.width = Qt.binding(function () { return column.width - 4 })
        cell.height = Qt.binding(function () { return column.height * span / units - 4 })
    }

    function initialState(door) {
        if (root.showTemperature)
            return door.tempAlarmed ? "ALARM" : "NORMAL"
        if (door.alarmed)
            return "ALARM"
        return door.opened ? "BLINK" : "NORMAL"
    }
}

import QtQuick 2.0

// The door-type chooser: one row per temperature class, one button per
// size, each with the number of free doors of that kind beside it. A kind
// without a free door cannot be chosen by touch. Given less width than it
// would take, the chooser narrows the gaps between its columns, so that
// every counter stays on it.
Item {
    id: root

    property int threshold: 3
    property color color: "white"
    property color textColor: "black"
    property color invertedColor: "black"

    // size: 1 S, 2 M, 3 L, 4 XL; temperature: 1 ambient, 2 cooled, 3 frozen.
    signal doorTypePressed(int size, int temperature)

    readonly property bool large: AppStyle.size === 1

    // Presses from code, whether or not the button is disabled.
    function requestAmbientSmall(mouse) { doorTypePressed(1, 1) }
    function requestAmbientMedium(mouse) { doorTypePressed(2, 1) }
    function requestAmbientLarge(mouse) { doorTypePressed(3, 1) }
    function requestAmbientExtraLarge(mouse) { doorTypePressed(4, 1) }
    function requestCooledSmall(mouse) { doorTypePressed(1, 2) }
    function requestCooledMedium(mouse) { doorTypePressed(2, 2) }
    function requestCooledLarge(mouse) { doorTypePressed(3, 2) }
    function requestCooledExtraLarge(mouse) { doorTypePressed(4, 2) }
    function requestFrozenSmall(mouse) { doorTypePressed(1, 3) }
    function requestFrozenMedium(mouse) { doorTypePressed(2, 3) }
    function requestFrozenLarge(mouse) { doorTypePressed(3, 3) }
    function requestFrozenExtraLarge(mouse) { doorTypePressed(4, 3) }

    QtObject {
        id: d
        readonly property int buttonSize: root.large ? 70 : 50
        readonly property int counterGap: 25
        readonly property int counterSize: root.large ? 40 : 25
        // A cell holds its button and its counter, with room for two digits
        // whatever the counter shows now, so the columns stay put.
        readonly property real counterRoom: counterGap + twoDigits.implicitWidth
        readonly property real cellWidth: buttonSize + counterRoom
        readonly property real labelWidth: Math.max(ambientLabel.implicitWidth, cooledLabel.implicitWidth,
                                                    frozenLabel.implicitWidth)
        // From one button to the next, the counter's room included.
        readonly property real buttonSpacing: root.large ? 140 : 90
        readonly property real widestGap: Math.max(0, buttonSpacing - counterRoom)
        // Everything but the gaps between the five columns; the label is
        // followed by as much room as a button's counter takes.
        readonly property real fixedWidth: labelWidth + counterRoom + 4 * cellWidth
        readonly property real gap: Math.max(0, Math.min(widestGap, (root.width - fixedWidth) / 4))
    }

    // Measures two digits as a counter shows them.
    KVText {
        id: twoDigits
        visible: false
        text: "88"
        font.pixelSize: d.counterSize
        font.weight: Font.ExtraBold
    }

    implicitWidth: d.fixedWidth + 4 * d.widestGap
    implicitHeight: grid.implicitHeight

    // As high as the buttons, so that the grid lines the label up with them.
    component ClassLabel: KVText {
        width: d.labelWidth + d.counterRoom
        height: d.buttonSize
        verticalAlignment: Text.AlignVCenter
        color: root.textColor
        disabled: true
    }

    // One size of one class: the button and its counter to the right.
    component DoorType: Item {
        id: cell
        property string sizeName
        property int available
        signal pressed(var mouse)

        width: Math.max(d.cellWidth, button.width + d.counterGap + counter.implicitWidth)
        height: button.height

        KVButton {
            id: button
            objectName: cell.objectName + "Button"
            width: d.buttonSize
            height: width
            showBorder: true
            border.color: root.textColor
            backgroundColor: root.color
            disabled: cell.available === 0
            onClicked: cell.pressed(mouse)

            KVText {
                anchors.centerIn: parent
                text: cell.sizeName
                color: root.textColor
                font.pixelSize: button.height / 1.80
                disabled: true
            }
        }

        KVText {
            id: counter
            objectName: cell.objectName + "Counter"
            anchors.left: button.right
            anchors.leftMargin: d.counterGap
            anchors.verticalCenter: button.verticalCenter
            text: cell.available === 0 ? qsTr("X") : cell.available
            font.pixelSize: d.counterSize
            font.weight: cell.available === 0 ? Font.Light : Font.ExtraBold
            color: cell.available < root.threshold ? root.invertedColor : root.textColor
            disabled: cell.available === 0
        }
    }

    Grid {
        id: grid
        anchors.centerIn: parent
        rows: 3
        columns: 5
        rowSpacing: root.large ? 45 : 30
        columnSpacing: d.gap

        ClassLabel { id: ambientLabel; text: qsTr("AMBIENTE") }
        DoorType {
            objectName: "ambientSmall"
            sizeName: qsTr("S")
            available: parcelManager.ambientSmallAvailable
            onPressed: root.requestAmbientSmall(mouse)
        }
        DoorType {
            objectName: "ambientMedium"
            sizeName: qsTr("M")
            available: parcelManager.ambientMediumAvailable
            onPressed: root.requestAmbientMedium(mouse)
        }
        DoorType {
            objectName: "ambientLarge"
            sizeName: qsTr("L")
            available: parcelManager.ambientLargeAvailable
            onPressed: root.requestAmbientLarge(mouse)
        }
        DoorType {
            objectName: "ambientExtraLarge"
            sizeName: qsTr("XL")
            available: parcelManager.ambientExtraLargeAvailable
            onPressed: root.requestAmbientExtraLarge(mouse)
        }

        ClassLabel { id: cooledLabel; text: qsTr("REFRIGERADO") }
        DoorType {
            objectName: "cooledSmall"
            sizeName: qsTr("S")
            available: parcelManager.cooledSmallAvailable
            onPressed: root.requestCooledSmall(mouse)
        }
        DoorType {
            objectName: "cooledMedium"
            sizeName: qsTr("M")
            available: parcelManager.cooledMediumAvailable
            onPressed: root.requestCooledMedium(mouse)
        }
        DoorType {
            objectName: "cooledLarge"
            sizeName: qsTr("L")
            available: parcelManager.cooledLargeAvailable
            onPressed: root.requestCooledLarge(mouse)
        }
        DoorType {
            objectName: "cooledExtraLarge"
            sizeName: qsTr("XL")
            available: parcelManager.cooledExtraLargeAvailable
            onPressed: root.requestCooledExtraLarge(mouse)
        }

        ClassLabel { id: frozenLabel; text: qsTr("CONGELADO") }
        DoorType {
            objectName: "frozenSmall"
            sizeName: qsTr("S")
            available: parcelManager.frozenSmallAvailable
            onPressed: root.requestFrozenSmall(mouse)
        }
        DoorType {
            objectName: "frozenMedium"
            sizeName: qsTr("M")
            available: parcelManager.frozenMediumAvailable
            onPressed: root.requestFrozenMedium(mouse)
        }
        DoorType {
            objectName: "frozenLarge"
            sizeName: qsTr("L")
            available: parcelManager.frozenLargeAvailable
            onPressed: root.requestFrozenLarge(mouse)
        }
        DoorType {
            objectName: "frozenExtraLarge"
            sizeName: qsTr("XL")
            available: parcelManager.frozenExtraLargeAvailable
            onPressed: root.requestFrozenExtraLarge(mouse)
        }
    }
}

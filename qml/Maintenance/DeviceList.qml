import QtQuick 2.0
import "../Components"

// The hardware as the door manager knows it: each locker board and the
// control board, with address, state and temperature. A row pressed makes
// its device act (opens its door, sounds the buzzer).
KVPage {
    id: root

    property QtObject doors: null

    color: AppStyle.housingParcelColor
    title: qsTr("Listagem de dispositivos")

    // Column bounds: three bars split the page into four columns. On the
    // small screen the addresses ("LOCKERAUX:20/0 (2.1)") take the room that
    // the short names and states leave, so that each keeps to one line at
    // the text size.
    readonly property int barWidth: 10
    readonly property real firstBar: large ? 240 : 110
    readonly property real secondBar: large ? 580 : 400
    readonly property real thirdBar: width - (large ? 430 : 230) - barWidth
    readonly property var columnLefts: [0, firstBar + barWidth, secondBar + barWidth, thirdBar + barWidth]
    readonly property var columnRights: [firstBar, secondBar, thirdBar, width]
    readonly property int textSize: large ? 46 : 16
    // A row every 60 / 40 px: a text 40 / 25 px high with 20 / 15 px
    // between rows. The row takes the whole step, so that a text that
    // needs two lines has them, and the touch has no gaps.
    readonly property int rowHeight: large ? 60 : 40
    // Room kept between a cell's text and the bars beside it.
    readonly property int cellPadding: large ? 8 : 4

    function pageInit() {}

    // Maintenance never times out.
    function pageClose() {}

    function temperatureText(device) {
        // The value first: reading it is what tells the control board's
        // entry whether it has a reading at all.
        var temperature = device.temperature
        switch (device.temperatureState) {
        case 0:
            return temperature < 200 ? qsTr("%1° C").arg(temperature.toFixed(2)) : ""
        case 0x7FFC:
            return qsTr("por detectar")
        case 0x7FFD:
            return qsTr("erro na leitura")
        case 0x7FFE:
            return qsTr("erro no CRC")
        case 0x7FFF:
            return qsTr("sonda não detetada")
        default:
            return qsTr("---")
        }
    }

    // A text centred in its column of the page, whatever row holds it; a
    // text too long for its column breaks into two lines or shrinks, and is
    // cut short only below a readable size.
    component ColumnText: KVText {
        property int column: 0
        x: root.columnLefts[column] + root.cellPadding
        width: root.columnRights[column] - root.columnLefts[column] - 2 * root.cellPadding
        height: parent ? parent.height : 0
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        font.pixelSize: root.textSize
        fontSizeMode: Text.Fit
        minimumPixelSize: root.large ? 16 : 9
        elide: Text.ElideRight
        disabled: true
    }

    Repeater {
        model: 3
        Rectangle {
            objectName: "bar" + index
            x: [root.firstBar, root.secondBar, root.thirdBar][index]
            anchors.top: headers.top
            anchors.bottom: root.contentBottom
            anchors.bottomMargin: 30
            width: root.barWidth
            radius: 5
            color: AppStyle.buttonShadowColor
        }
    }

    // Clear of the close button and the brand icon, whose corners the
    // first and last columns reach into.
    Item {
        id: headers
        y: Math.max(root.contentPaneId.y, root.cornersBottom) + 10
        width: root.width
        height: root.rowHeight

        ColumnText { objectName: "header0"; column: 0; text: "porta"; font.weight: Font.ExtraBold }
        ColumnText { objectName: "header1"; column: 1; text: "endereço"; font.weight: Font.ExtraBold }
        ColumnText { objectName: "header2"; column: 2; text: "estado"; font.weight: Font.ExtraBold }
        ColumnText { objectName: "header3"; column: 3; text: "temperatura"; font.weight: Font.ExtraBold }
    }

    ListView {
        objectName: "deviceList"
        anchors.top: headers.bottom
        // Whole rows down to 30 px above the page's bottom: the last one
        // shown is not cut.
        height: Math.max(0, Math.floor((root.height - 30 - y) / root.rowHeight)) * root.rowHeight
        width: root.width
        clip: true
        model: root.doors
        // A row spans the page, so that its cells lie in the page's columns
        // and the whole width takes its touch.
        delegate: Item {
            id: row
            readonly property QtObject device: model.item
            width: ListView.view.width
            height: root.rowHeight

            ColumnText { objectName: "name" + index; column: 0; text: row.device ? row.device.name : "" }
            ColumnText {
                objectName: "address" + index
                column: 1
                text: row.device ? qsTr("%1 (%2)").arg(row.device.number).arg(row.device.version) : ""
            }
            ColumnText {
                objectName: "state" + index
                column: 2
                text: row.device && row.device.opened ? qsTr("aberta") : qsTr("fechada")
            }
            ColumnText {
                objectName: "temperature" + index
                column: 3
                text: row.device ? root.temperatureText(row.device) : ""
            }
            MouseArea {
                objectName: "rowTouch" + index
                anchors.fill: parent
                onClicked: {
                    if (row.device)
                        row.device.activate()
                }
            }
        }
    }
}

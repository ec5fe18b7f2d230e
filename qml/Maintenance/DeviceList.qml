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

    // Column bounds: three bars split the page into four columns.
    readonly property int barWidth: 10
    readonly property real firstBar: large ? 240 : 160
    readonly property real secondBar: large ? 580 : 320
    readonly property real thirdBar: width - (large ? 430 : 240) - barWidth
    readonly property var columnCentres: [firstBar / 2,
        (firstBar + barWidth + secondBar) / 2,
        (secondBar + barWidth + thirdBar) / 2,
        (thirdBar + barWidth + width) / 2]
    readonly property int textSize: large ? 46 : 16

    function pageInit() {}

    // Maintenance never times out.
    function pageClose() {}

    function temperatureText(device) {
        switch (device.temperatureState) {
        case 0:
            return device.temperature < 200 ? qsTr("%1° C").arg(device.temperature.toFixed(2)) : ""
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

    // A text centred on a column of the page, whatever item holds it.
    component ColumnText: KVText {
        property int column: 0
        x: root.columnCentres[column] - (parent ? parent.x : 0) - width / 2
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        font.pixelSize: root.textSize
        disabled: true
    }

    Repeater {
        model: 3
        Rectangle {
            objectName: "bar" + index
            x: [root.firstBar, root.secondBar, root.thirdBar][index]
            anchors.top: root.contentTop
            anchors.bottom: root.contentBottom
            anchors.topMargin: 10
            anchors.bottomMargin: 30
            width: root.barWidth
            radius: 5
            color: AppStyle.buttonShadowColor
        }
    }

    Item {
        id: headers
        anchors.top: root.contentTop
        anchors.topMargin: 10
        width: root.width
        height: root.large ? 60 : 25

        ColumnText { column: 0; text: "porta"; font.weight: Font.ExtraBold }
        ColumnText { column: 1; text: "endereço"; font.weight: Font.ExtraBold }
        ColumnText { column: 2; text: "estado"; font.weight: Font.ExtraBold }
        ColumnText { column: 3; text: "temperatura"; font.weight: Font.ExtraBold }
    }

    ListView {
        objectName: "deviceList"
        anchors.top: headers.bottom
        anchors.topMargin: root.large ? 20 : 15
        anchors.bottom: root.contentBottom
        anchors.bottomMargin: 30
        width: root.width
        spacing: root.large ? 20 : 15
        clip: true
        model: root.doors
        delegate: Item {
            id: row
            readonly property QtObject device: model.item
            x: (ListView.view.width - width) / 2
            width: root.large ? 800 : 600
            height: root.large ? 40 : 25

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
            // The whole width of the page takes the row's touch.
            MouseArea {
                objectName: "rowTouch" + index
                x: -row.x
                width: root.width
                height: row.height
                onClicked: {
                    if (row.device)
                        row.device.activate()
                }
            }
        }
    }
}

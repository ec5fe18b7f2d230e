import QtQuick 2.0
import "../Components"
import "../Components/Layout"

// The cabinet as drawn on its front: a door pressed opens at once. The
// cells show the doors' numbers or their temperatures.
KVPage {
    id: root
    objectName: "MaintenanceMenu"

    color: AppStyle.addParcelColor
    title: qsTr("Abertura de Portas")

    function pageInit() {
        cabinet.render()
    }

    // Maintenance never times out.
    function pageClose() {}

    // A choice of what the cells show; the chosen one has a ring.
    component Toggle: KVButton {
        property bool selected: false
        height: root.large ? 70 : 50
        font.pixelSize: root.large ? 20 : 15
        showBorder: selected
    }

    Row {
        id: toggles
        anchors.horizontalCenter: root.contentHorizontalCenter
        anchors.top: root.contentTop
        anchors.topMargin: root.large ? 10 : 5
        spacing: 10

        readonly property real buttonWidth: Math.max(numbersToggle.textWidth, temperaturesToggle.textWidth) + 40

        Toggle {
            id: numbersToggle
            objectName: "numbersToggle"
            width: toggles.buttonWidth
            text: qsTr("N. da porta")
            selected: !cabinet.showTemperature
            onClicked: cabinet.showTemperature = false
        }
        Toggle {
            id: temperaturesToggle
            objectName: "temperaturesToggle"
            width: toggles.buttonWidth
            text: qsTr("Temperatura")
            selected: cabinet.showTemperature
            onClicked: cabinet.showTemperature = true
        }
    }

    LockerLayout {
        id: cabinet
        objectName: "cabinet"
        anchors.top: toggles.bottom
        anchors.bottom: root.contentBottom
        anchors.left: root.contentLeft
        anchors.right: root.contentRight
        anchors.topMargin: 20
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.bottomMargin: 30
        onDoorClicked: door.open()
    }
}

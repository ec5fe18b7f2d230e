import QtQuick 2.0
import "../Components"
import "../Components/Layout"

// Doors in and out of service: a door pressed in the cabinet opens a panel
// that switches it and stores the change.
KVPage {
    id: root

    color: AppStyle.modifyParcelColor
    title: qsTr("Estado de portas")
    description: qsTr("Escolha a porta que pretende alterar o estado")

    QtObject {
        id: d
        // The door of the panel, and whether the panel would put it out of
        // service.
        property QtObject door: null
        property bool inhibit: false
    }

    function pageInit() {
        cabinet.render()
    }

    // Maintenance never times out.
    function pageClose() {}

    function choose(door) {
        d.door = door
        d.inhibit = door.inhibited
        panel.state = "fadeIn"
    }

    function save() {
        var stored = false
        try {
            stored = d.door.setInhibitedByMaintenance(d.inhibit)
        } catch (error) {
            stored = false
        }
        // A change the store refused leaves the panel open, still offering
        // to save it.
        if (stored)
            panel.state = "fadeOut"
    }

    LockerLayout {
        id: cabinet
        objectName: "cabinet"
        anchors.top: root.contentTop
        anchors.bottom: root.contentBottom
        anchors.left: root.contentLeft
        anchors.right: root.contentRight
        anchors.topMargin: 20
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.bottomMargin: 30
        visible: panel.opacity === 0
        onDoorClicked: root.choose(door)
    }

    KVPage {
        id: panel
        objectName: "doorPanel"
        anchors.fill: parent
        opacity: 0
        color: root.color
        title: root.title
        buttonClick: function (mouse) { panel.state = "fadeOut" }

        Column {
            anchors.horizontalCenter: panel.contentHorizontalCenter
            anchors.verticalCenter: panel.contentVerticalCenter
            anchors.verticalCenterOffset: root.large ? -40 : -20
            spacing: root.large ? 15 : 8

            KVText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("porta selecionada")
                disabled: true
            }
            KVText {
                objectName: "panelDoorNumber"
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("№ %1").arg(d.door ? d.door.number : "")
                font.pixelSize: root.large ? 47 : 30
                font.weight: Font.ExtraBold
                disabled: true
            }
            KVText {
                objectName: "panelChoice"
                anchors.horizontalCenter: parent.horizontalCenter
                text: d.inhibit ? qsTr("desativada") : qsTr("em serviço")
                disabled: true
            }
            Item {
                width: 1
                height: root.large ? 30 : 15
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: root.large ? 100 : 66

                Column {
                    spacing: 10
                    KVButton {
                        objectName: "activateButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: root.large ? 70 : 50
                        height: width
                        source: "qrc:///icons/setaesq_70_Tarnvale.png"
                        imageTransform: Rotation {
                            origin.x: (root.large ? 70 : 50) / 2
                            origin.y: (root.large ? 70 : 50) / 2
                            angle: 180
                        }
                        disabled: !d.inhibit
                        onClicked: d.inhibit = false
                    }
                    KVText {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("Ativar")
                        disabled: true
                    }
                }
                Column {
                    spacing: 10
                    KVButton {
                        objectName: "deactivateButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: root.large ? 70 : 50
                        height: width
                        source: "qrc:///icons/xis_70_Tarnvale.png"
                        disabled: d.inhibit
                        onClicked: d.inhibit = true
                    }
                    KVText {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("Desativar")
                        disabled: true
                    }
                }
            }
        }

        KVImageTextButton {
            objectName: "saveButton"
            anchors.right: panel.right
            anchors.rightMargin: root.large ? 50 : 40
            anchors.bottom: panel.bottom
            anchors.bottomMargin: root.large ? 30 : 20
            width: root.large ? 60 : 40
            height: width
            source: "qrc:///icons/certo_60_Tarnvale.png"
            text: qsTr("GUARDAR")
            disabled: !d.door || d.inhibit === d.door.inhibited
            onClicked: root.save()
        }
    }
}

import QtQuick 2.0
import "../Components"

// What maintenance staff can do: open doors, switch doors in and out of
// service, list the devices. Leaving asks for open doors to be closed.
Rectangle {
    id: root
    objectName: "MaintenanceMenu"

    signal close()

    readonly property bool large: AppStyle.size === 1
    readonly property string exclamationImage: "qrc:///icons/exclamacao_150_Tarnvale.png"

    // Maintenance never times out.
    function pageClose() {}

    function leave() {
        if (doorManager.doorsOpened || doorManager.externalDoorsOpened) {
            openDoorsMessage.state = "fadeIn"
            return
        }
        if (doorManager.serviceDoorsOpened) {
            serviceDoorsQuestion.state = "fadeIn"
            return
        }
        root.close()
    }

    function showDevices() {
        var list = stackPage.push("qrc:///qml/Maintenance/DeviceList.qml")
        list.doors = doorManager.getAllDevices()
    }

    // One choice: an icon with its caption below, both taking the touch.
    component MenuEntry: Column {
        id: entry
        property string caption
        property string icon
        signal activated()
        spacing: 45
        KVButton {
            objectName: entry.objectName + "Icon"
            anchors.horizontalCenter: entry.horizontalCenter
            width: root.large ? 150 : 80
            height: width
            source: entry.icon
            onClicked: entry.activated()
        }
        KVText {
            objectName: entry.objectName + "Caption"
            anchors.horizontalCenter: entry.horizontalCenter
            width: root.large ? 380 : 240
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: entry.caption
            font.pixelSize: root.large ? 40 : 25
            font.weight: Font.ExtraBold
            onClicked: entry.activated()
        }
    }

    KVPage {
        id: page
        anchors.fill: parent
        color: AppStyle.primaryColor
        title: qsTr("Manutenção")
        description: qsTr("Selecione uma das opções")
        buttonClick: function (mouse) { root.leave() }

        Row {
            anchors.horizontalCenter: page.contentHorizontalCenter
            anchors.bottom: page.contentBottom
            anchors.bottomMargin: root.large ? 120 : 60
            spacing: root.large ? 20 : 10

            MenuEntry {
                objectName: "openDoors"
                caption: qsTr("Abertura de Portas")
                icon: "qrc:///icons/remover_150_Tarnvale.png"
                onActivated: stackPage.push("qrc:///qml/Maintenance/LockerOpenDoors.qml")
            }
            MenuEntry {
                objectName: "devices"
                caption: qsTr("listagem de dispositivos")
                icon: "qrc:///icons/listagem_150_Tarnvale.png"
                onActivated: root.showDevices()
            }
            MenuEntry {
                objectName: "doorState"
                caption: qsTr("Estado de portas")
                icon: "qrc:///icons/estadoportas_150_Tarnvale.png"
                onActivated: stackPage.push("qrc:///qml/Maintenance/DoorState.qml")
            }
        }
    }

    KVInformativeMessage {
        id: openDoorsMessage
        objectName: "openDoorsMessage"
        anchors.fill: parent
        opacity: 0
        color: page.color
        title: page.title
        imageSource: root.exclamationImage
        message: qsTr("Tem portas abertas")
        secondaryMessage: "Feche ou desative a(s) porta(s) para continuar"
        acceptButtonText: qsTr("aceitar")
        onClicked: state = "fadeOut"
    }

    KVMessageBox {
        id: serviceDoorsQuestion
        objectName: "serviceDoorsQuestion"
        anchors.fill: parent
        opacity: 0
        color: page.color
        title: page.title
        boxTitle: qsTr("Portas de serviço abertas.")
        boxSubtitle: qsTr("deseja continuar com a porta aberta?")
        onAccepted: root.close()
        onCancelled: state = "fadeOut"
    }
}

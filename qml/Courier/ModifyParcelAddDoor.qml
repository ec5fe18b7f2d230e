import QtQuick 2.0
import "../Components"

// Adds doors to a parcel being modified: each chosen kind gets a free door,
// which opens at once. A door that fails to open is given up for another of
// the same kind when one is free.
KVPage {
    id: root

    property QtObject parcel: null
    property string parcelNumber: ""
    // The door asked for last.
    property QtObject door: null
    property color invertedColor: AppStyle.modifyParcelInvColor

    // Both how long a door may stay open and how long the countdown after
    // the alarm runs.
    readonly property int openTime: dbSettings.getIntValue("door.open_exceed_time", 60000)
    readonly property string exclamationImage: "qrc:///icons/exclamacao_150_Tarnvale.png"

    color: AppStyle.modifyParcelColor
    title: qsTr("ALTERAR ENCOMENDA")
    subtitle: qsTr("ENCOMENDA %1").arg(parcelNumber)
    description: qsTr("SELECIONE O TIPO DE PORTA ONDE PRETENDE COLOCAR O(S) VOLUME(S)")

    QtObject {
        id: d
        // The door the door page reported last.
        property QtObject currentDoor: null
        // The message offers another door of this kind (a failed door), or
        // only goes away (an inhibited one).
        property bool offersAnotherDoor: false
        property int size: 0
        property int temperature: 0
    }

    function pageClose() {}

    // The counter of free doors of that kind.
    function available(size, temperature) {
        var classes = ["ambient", "cooled", "frozen"]
        var sizes = ["Small", "Medium", "Large", "ExtraLarge"]
        if (temperature < 1 || temperature > 3 || size < 1 || size > 4)
            return 0
        return parcelManager[classes[temperature - 1] + sizes[size - 1] + "Available"]
    }

    function exhaustedText(size, temperature) {
        var texts = [
            [qsTr("portas ambiente pequeno esgotadas, porfavor escolha outra configuração"),
             qsTr("portas ambiente medio esgotadas, porfavor escolha outra configuração"),
             qsTr("portas ambiente grande esgotadas, porfavor escolha outra configuração"),
             qsTr("portas ambiente muito grande esgotadas, porfavor escolha outra configuração")],
            [qsTr("portas frio pequeno esgotadas, porfavor escolha outra configuração"),
             qsTr("portas frio medio esgotadas, porfavor escolha outra configuração"),
             qsTr("portas frio grande esgotadas, porfavor escolha outra configuração"),
             qsTr("portas frio muito grande esgotadas, porfavor escolha outra configuração")],
            [qsTr("portas congelado pequeno esgotadas, porfavor escolha outra configuração"),
             qsTr("portas congelado medio esgotadas, porfavor escolha outra configuração"),
             qsTr("portas congelado grande esgotadas, porfavor escolha outra configuração"),
             qsTr("portas congelado muito grande esgotadas, porfavor escolha outra configuração")]
        ]
        var row = texts[temperature - 1]
        return row ? (row[size - 1] || "") : ""
    }

    function showMessage(text, secondary, buttonText, offersAnotherDoor) {
        message.message = text
        message.secondaryMessage = secondary
        message.acceptButtonText = buttonText
        d.offersAnotherDoor = offersAnotherDoor
        message.state = "fadeIn"
    }

    function requestDoor(size, temperature) {
        d.size = size
        d.temperature = temperature
        var requested = parcelManager.requestDoor(parcel, size, temperature)
        if (!requested) {
            // The counters were stale: none of that kind could be had.
            door = null
            parcelManager.refreshDoorCounters()
            showMessage(exhaustedText(size, temperature), "", qsTr("escolher outra porta"), true)
            return
        }
        door = requested
        door.open(openTime)
    }

    // Presses the chooser's button of that kind, as a courier would.
    function pressChooser(size, temperature) {
        var classes = ["Ambient", "Cooled", "Frozen"]
        var sizes = ["Small", "Medium", "Large", "ExtraLarge"]
        chooser["request" + classes[temperature - 1] + sizes[size - 1]](null)
    }

    function anotherDoor() {
        var failed = door
        var size = failed ? failed.size : d.size
        var temperature = failed ? failed.type : d.temperature
        if (failed) {
            failed.setInhibitedByCourierModification(true, false)
            failed.deleted = true
            parcel.removeDoor(failed)
            door = null
        }
        if (available(size, temperature) > 0)
            pressChooser(size, temperature)
        message.state = "fadeOut"
    }

    function doorOpened(parcelDoor) {
        doorPage.topMessage = qsTr("PORTA ABERTA")
        doorPage.bottomMessage = qsTr("introduza o volume e feche a porta para continuar")
        doorPage.parcelNumber = parcelNumber
        doorPage.doorNumber = parcelDoor.number
        doorPage.imageSource = "qrc:///icons/portaaberta_150_Tarnvale.png"
        doorPage.imageBackground = AppStyle.buttonShadowColor
        doorPage.imageEnableMargin = true
        doorPage.acceptButtonText = ""
        d.currentDoor = parcelDoor
        doorPage.state = "fadeIn"
    }

    function doorTimeExceeded(parcelDoor) {
        inhibitCountdown.restart()
        doorPage.topMessage = qsTr("alarme de porta aberta")
        doorPage.imageSource = exclamationImage
        doorPage.imageBackground = AppStyle.modifyParcelInvColor
        doorPage.imageEnableMargin = false
        doorPage.bottomMessage = qsTr("por favor feche a porta. caso a porta apresente problema técnico, deve selecionar inibir")
        doorPage.acceptButtonText = qsTr("inibir")
    }

    function doorClosed(parcelDoor) {
        if (!d.currentDoor || parcelDoor.number !== d.currentDoor.number) {
            console.log("a different door (number %1) was closed, ignoring...".arg(parcelDoor.number))
            return
        }
        inhibitCountdown.stop()
        message.state = "fadeOut"
        doorPage.state = "fadeOut"
    }

    function doorFailed(parcelDoor) {
        var target = door ? door : parcelDoor
        var size = target.size
        var temperature = target.type
        d.size = size
        d.temperature = temperature
        var secondary = available(size, temperature) === 0 ? exhaustedText(size, temperature)
                                                            : qsTr("O sistema irá escolher outra porta")
        doorPage.state = "fadeOut"
        showMessage(qsTr("Não foi possível abrir a porta № %1.").arg(parcelDoor.number), secondary,
                    qsTr("escolher outra porta"), true)
    }

    function inhibit(target, automatic) {
        target.setInhibitedByCourierModification(true, automatic)
        parcel.removeDoor(target)
        doorPage.state = "fadeOut"
        inhibitQuestion.state = "fadeOut"
        door = null
    }

    function countdownExpired() {
        var target = door
        if (!target)
            return
        inhibit(target, true)
        showMessage(qsTr("porta № %1.\n inibida automaticamente por não ter sido fechada").arg(target.number), "",
                    qsTr("continuar"), false)
    }

    Connections {
        target: root.parcel
        function onDoorOpened(parcelDoor) { root.doorOpened(parcelDoor) }
        function onDoorOpenedTimeExceeded(parcelDoor) { root.doorTimeExceeded(parcelDoor) }
        function onDoorClosed(parcelDoor) { root.doorClosed(parcelDoor) }
        function onDoorError(parcelDoor) { root.doorFailed(parcelDoor) }
    }

    Timer {
        id: inhibitCountdown
        objectName: "inhibitCountdown"
        interval: root.openTime
        onTriggered: root.countdownExpired()
    }

    KVAddDoorType {
        id: chooser
        objectName: "doorTypes"
        anchors.centerIn: root.contentPaneId
        anchors.verticalCenterOffset: root.large ? -30 : -20
        width: Math.min(implicitWidth, root.width - (root.large ? 60 : 40))
        color: root.color
        textColor: "white"
        invertedColor: AppStyle.modifyParcelInvColor
        onDoorTypePressed: root.requestDoor(size, temperature)
    }

    KVImageTextButton {
        objectName: "advanceButton"
        anchors.right: root.contentRight
        anchors.rightMargin: root.large ? 50 : 40
        anchors.bottom: root.contentBottom
        anchors.bottomMargin: root.large ? 30 : 20
        width: root.large ? 60 : 40
        height: width
        source: "qrc:///icons/certo_60_Tarnvale.png"
        text: qsTr("AVANÇAR")
        // Nothing is finished while an opening has not had its end.
        disabled: root.parcel !== null && root.parcel.openingDoors > 0
        onClicked: {
            if (stackPage.currentItem === root)
                stackPage.pop()
        }
    }

    DoorOpenPage {
        id: doorPage
        anchors.fill: parent
        opacity: 0
        color: root.color
        title: qsTr("alterar encomenda")
        subtitle: qsTr("encomenda %1").arg(root.parcelNumber)
        onClicked: {
            inhibitCountdown.restart()
            inhibitQuestion.state = "fadeIn"
        }
    }

    KVInformativeMessage {
        id: message
        objectName: "message"
        anchors.fill: parent
        opacity: 0
        color: root.color
        title: root.title
        subtitle: root.subtitle
        imageSource: root.exclamationImage
        onClicked: {
            if (d.offersAnotherDoor)
                root.anotherDoor()
            else
                state = "fadeOut"
        }
    }

    KVInhibitQuestion {
        id: inhibitQuestion
        objectName: "inhibitQuestion"
        anchors.fill: parent
        opacity: 0
        color: root.color
        title: qsTr("alarme de porta aberta")
        doorInHand: root.door
        description: qsTr("problemas tecnicos com a porta № %1").arg(inhibitQuestion.doorNumber)
        boxTitle: qsTr("inibir porta para continuar")
        buttonCancelText: qsTr("abrir")
        buttonAcceptedText: qsTr("inibir")
        buttonClick: function (mouse) {
            if (d.currentDoor && d.currentDoor.opened)
                inhibitCountdown.restart()
            inhibitQuestion.state = "fadeOut"
        }
        onCancelled: {
            if (inhibitQuestion.door)
                inhibitQuestion.door.open(root.openTime)
        }
        onAccepted: {
            inhibitCountdown.stop()
            if (inhibitQuestion.door)
                root.inhibit(inhibitQuestion.door, false)
        }
    }
}

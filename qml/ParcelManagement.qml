import QtQuick 2.0
import nordaxis.db 1.0
import "Components"

// A deposit: the courier (or a customer, as the fixed transporter) asks for
// a free door of a kind, puts the volumes in and closes it, door after door,
// then confirms. Each open door is supervised: an alarm when it stays open,
// an inhibition when it still does or when the courier declares it faulty.
KVPage {
    id: root
    objectName: "ParcelManagement"

    property QtObject parcel: null
    property string parcelNumber: ""
    property QtObject doorListModel: null
    // The door asked for or pressed last, until it closes or is given up.
    property QtObject door: null
    property int threshold: 3
    property bool proceedToEnd: false

    readonly property int openTime: dbSettings.getIntValue("courier.door.open_exceed_time", 60000)
    readonly property int inhibitTime: dbSettings.getIntValue("courier.door.open_exceed_time_inhibit", 60000)
    readonly property string exclamationImage: "qrc:///icons/exclamacao_150_Tarnvale.png"

    color: AppStyle.addParcelColor
    title: qsTr("Depositar Encomenda")
    subtitle: qsTr("Encomenda %1").arg(parcelNumber)
    description: qsTr("selecione o tipo de porta onde pretende colocar o(s) volume(s)")
    buttonVisible: !shown(confirmation) && !shown(message) && !shown(doorPage)

    QtObject {
        id: d
        // The door the door page reported last.
        property QtObject currentDoor: null
        // Set by any change of the overlays; cleared 2 s after all are hidden.
        property bool settling: false
    }

    // The parcel's stored state changes, counted, so that the page sees
    // whether the change it asked for was stored.
    property int stateChanges: 0

    function stored(change) {
        var before = stateChanges
        change()
        return stateChanges !== before
    }

    Connections {
        target: root.parcel
        function onParcelStateChanged() { root.stateChanges += 1 }
    }

    function pageInit() {
        parcelManager.refreshDoorCounters()
    }

    function pageClose() {
        if (message.done)
            stackPage.clear()
    }

    function shown(overlay) {
        return overlay.state === "fadeIn"
    }

    function transporterId() {
        return authenticator.transporter.id
    }

    function overlaysChanged() {
        d.settling = true
        if (!shown(confirmation) && !shown(message) && !shown(doorPage))
            settleTimer.restart()
        else
            settleTimer.stop()
    }

    function showMessage(text, secondary, image, buttonText, isDone) {
        message.message = text
        message.secondaryMessage = secondary
        message.imageSource = image
        message.acceptButtonText = buttonText
        message.done = isDone
        message.state = "fadeIn"
    }

    // The wording for a kind of door of which none is free.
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

    function requestDoor(size, temperature) {
        if (door)
            return
        if (parcel.state === ParcelPickup.State_New)
            parcel.setState(ParcelPickup.State_Loading, ParcelPickupHistory.AgentType_Transporter, transporterId())
        var requested = parcelManager.requestDoor(parcel, size, temperature)
        if (!requested) {
            // No door of that kind could be had after all: the counters
            // were stale.
            parcelManager.refreshDoorCounters()
            showMessage(exhaustedText(size, temperature), "", exclamationImage, qsTr("TENTAR NOVAMENTE"), false)
            return
        }
        door = requested
        door.open(openTime)
    }

    function reopen(usedDoor) {
        door = usedDoor
        usedDoor.open(openTime)
    }

    function finishPressed() {
        proceedToEnd = true
        if (doorManager.externalDoorsOpened)
            outerDoorMessage.state = "fadeIn"
        else
            confirmation.state = "fadeIn"
    }

    function confirmFinish() {
        if (!stored(function () {
            parcel.setState(ParcelPickup.State_Ready, ParcelPickupHistory.AgentType_Transporter, transporterId())
        })) {
            // Nothing was stored: the question stays, to be answered again.
            console.log("Courier menu: parcel № '%1': the deposit could not be stored".arg(parcelNumber))
            return
        }
        parcel.storeDoorTemperatures()
        confirmation.state = "fadeOut"
        showMessage(qsTr("ENCOMENDA ABASTECIDA COM SUCESSO!"), "", "qrc:///icons/certo_100_Tarnvale.png",
                    qsTr("continuar"), true)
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
        doorPage.imageBackground = AppStyle.addParcelInvColor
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
        door = null
        confirmation.state = "fadeIn"
    }

    function doorFailed(parcelDoor) {
        showMessage(qsTr("Não foi possível abrir a porta № %1.").arg(parcelDoor.number),
                    qsTr("se o erro persistir contacte o administrador"), exclamationImage,
                    qsTr("TENTAR NOVAMENTE"), false)
        doorPage.state = "fadeOut"
    }

    function inhibit(target, automatic) {
        target.setInhibitedByCourierDeposit(true, automatic)
        parcel.removeDoor(target)
        doorPage.state = "fadeOut"
        inhibitQuestion.state = "fadeOut"
        door = null
    }

    function countdownExpired() {
        var target = d.currentDoor
        if (!target)
            return
        inhibit(target, true)
        showMessage(qsTr("porta № %1.\n inibida automaticamente por não ter sido fechada").arg(target.number), "",
                    exclamationImage, qsTr("continuar"), false)
    }

    function outerDoorChanged(outerDoor) {
        var outerMessageWasShown = shown(outerDoorMessage)
        if (doorManager.externalDoorHasOpenDoors(outerDoor)) {
            doorPage.topMessage = qsTr("por favor feche esta porta antes de fechar a exterior")
            outerDoor.open()
        } else {
            outerDoorMessage.state = "fadeOut"
        }
        if (proceedToEnd && outerMessageWasShown && !doorManager.externalDoorsOpened) {
            outerDoorMessage.state = "fadeOut"
            confirmation.state = "fadeIn"
        }
    }

    // Once the deposit is recorded, later reports of its doors (a door
    // confirms its state a while after each opening) change nothing.
    Connections {
        target: message.done ? null : root.parcel
        function onDoorOpened(parcelDoor) { root.doorOpened(parcelDoor) }
        function onDoorOpenedTimeExceeded(parcelDoor) { root.doorTimeExceeded(parcelDoor) }
        function onDoorClosed(parcelDoor) { root.doorClosed(parcelDoor) }
        function onDoorError(parcelDoor) { root.doorFailed(parcelDoor) }
    }

    Connections {
        target: doorManager
        function onExternalDoorStateChanged(door) { root.outerDoorChanged(door) }
    }

    Timer {
        id: inhibitCountdown
        objectName: "inhibitCountdown"
        interval: root.inhibitTime
        onTriggered: root.countdownExpired()
    }

    Timer {
        id: settleTimer
        objectName: "settleTimer"
        interval: 2000
        onTriggered: d.settling = false
    }

    KVAddDoorType {
        id: chooser
        objectName: "doorTypes"
        anchors.horizontalCenter: root.contentHorizontalCenter
        anchors.top: root.contentTop
        anchors.topMargin: root.large ? 30 : 15
        width: Math.min(implicitWidth, root.width - (root.large ? 60 : 40))
        threshold: root.threshold
        color: AppStyle.buttonShadowColor
        textColor: AppStyle.textColor
        invertedColor: AppStyle.addParcelInvColor
        onDoorTypePressed: root.requestDoor(size, temperature)
    }

    Column {
        objectName: "usedDoors"
        anchors.left: root.contentLeft
        anchors.leftMargin: root.large ? 50 : 30
        anchors.bottom: root.contentBottom
        anchors.bottomMargin: root.large ? 30 : 20
        spacing: 10

        KVText {
            text: qsTr("PORTAS UTILIZADAS")
            font.pixelSize: root.large ? 27 : 18
            disabled: true
        }

        ListView {
            objectName: "usedDoorList"
            width: root.width * 0.6
            height: root.large ? 50 : 30
            orientation: ListView.Horizontal
            spacing: root.large ? 15 : 10
            clip: true
            model: root.doorListModel
            delegate: KVButton {
                objectName: "usedDoor" + (model.item ? model.item.number : "")
                width: root.large ? 45 : 25
                height: width
                showBorder: true
                text: model.item ? model.item.number : ""
                onClicked: root.reopen(model.item)
            }
        }
    }

    KVImageTextButton {
        objectName: "finishButton"
        anchors.right: root.contentRight
        anchors.rightMargin: root.large ? 50 : 40
        anchors.bottom: root.contentBottom
        anchors.bottomMargin: root.large ? 30 : 20
        width: root.large ? 60 : 40
        height: width
        source: "qrc:///icons/certo_60_Tarnvale.png"
        text: qsTr("concluir encomenda")
        // Nothing is finished while an opening has not had its end.
        disabled: !root.parcel || root.parcel.associatedDoors === 0 || d.settling || root.parcel.openingDoors > 0
        onClicked: root.finishPressed()
    }

    KVMessageBox {
        id: confirmation
        objectName: "finishConfirmation"
        anchors.fill: parent
        opacity: 0
        color: AppStyle.addParcelColor
        title: root.title
        subtitle: root.subtitle
        boxTitle: qsTr("Concluir Encomenda")
        boxSubtitle: qsTr("Confirma ter guardado todos os volumes desta encomenda")
        boxDescription: qsTr("Com a sua confirmação o cliente será notificado")
        onStateChanged: root.overlaysChanged()
        onAccepted: root.confirmFinish()
        onCancelled: {
            root.proceedToEnd = false
            state = "fadeOut"
        }
    }

    KVInformativeMessage {
        id: message
        objectName: "message"
        anchors.fill: parent
        opacity: 0
        color: AppStyle.addParcelColor
        title: root.title
        subtitle: root.subtitle

        property bool done: false

        onStateChanged: root.overlaysChanged()
        onClicked: {
            if (done) {
                if (stackPage.currentItem === root)
                    stackPage.pop()
            } else {
                state = "fadeOut"
            }
        }
    }

    KVInformativeMessage {
        id: outerDoorMessage
        objectName: "outerDoorMessage"
        anchors.fill: parent
        opacity: 0
        color: AppStyle.pickupTertiaryColor
        title: root.title
        subtitle: root.subtitle
        imageSource: root.exclamationImage
        message: qsTr("Por favor feche a porta de exterior para continuar")
    }

    DoorOpenPage {
        id: doorPage
        anchors.fill: parent
        opacity: 0
        onStateChanged: root.overlaysChanged()
        onClicked: {
            inhibitQuestion.state = "fadeIn"
            inhibitCountdown.stop()
        }
    }

    KVInhibitQuestion {
        id: inhibitQuestion
        objectName: "inhibitQuestion"
        anchors.fill: parent
        opacity: 0
        color: AppStyle.primaryColor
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
            root.door = null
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

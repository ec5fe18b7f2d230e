import QtQuick 2.0
import nordaxis.db 1.0
import "Components"

// A modification of a deposited parcel: the courier reopens doors to add or
// take out volumes, adds doors on the next page, and says which doors were
// left empty, which then leave the parcel.
KVPage {
    id: root
    objectName: "ModifyParcel"

    property QtObject parcel: null
    property string parcelNumber: ""
    // The door pressed last.
    property QtObject door: null
    property QtObject ambientDoors: null
    property QtObject cooledDoors: null
    property QtObject frozenDoors: null
    property color invertedColor: AppStyle.modifyParcelInvColor
    property bool markDeletion: false
    property var doorsForDeletion: []
    property bool anyDoorOpened: false

    readonly property int openTime: dbSettings.getIntValue("courier.door.open_exceed_time", 60000)
    readonly property int inhibitTime: dbSettings.getIntValue("courier.door.open_exceed_time_inhibit", 60000)
    readonly property string exclamationImage: "qrc:///icons/exclamacao_150_Tarnvale.png"

    color: AppStyle.modifyParcelColor
    title: qsTr("ALTERAR ENCOMENDA")
    subtitle: qsTr("ENCOMENDA %1").arg(parcelNumber)
    description: markDeletion ? qsTr("SELECIONE A PORTA QUE DEIXOU VAZIA")
                              : qsTr("SELECIONE A PORTA ONDE PRETENDE ALTERAR O(S) VOLUME(S)")
    buttonVisible: !shown(emptyDoorQuestion) && !shown(doorPage) && !shown(message)

    QtObject {
        id: d
        // Listening to the parcel's doors; the add-door page does while it
        // is open.
        property bool connected: false
        property bool advanceEnabled: false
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
        d.connected = true
        message.state = "fadeOut"
        inhibitQuestion.state = "fadeOut"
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

    function markedEmpty(parcelDoor) {
        return doorsForDeletion.indexOf(parcelDoor) >= 0
    }

    function showMessage(text, secondary, image, buttonText, isDone) {
        message.message = text
        message.secondaryMessage = secondary
        message.imageSource = image
        message.acceptButtonText = buttonText
        message.done = isDone
        message.state = "fadeIn"
    }

    function doorPressed(parcelDoor) {
        door = parcelDoor
        d.advanceEnabled = true
        if (markDeletion) {
            var marked = doorsForDeletion.slice()
            var at = marked.indexOf(parcelDoor)
            if (at >= 0)
                marked.splice(at, 1)
            else
                marked.push(parcelDoor)
            doorsForDeletion = marked
            return
        }
        anyDoorOpened = true
        parcelDoor.modified = true
        parcelDoor.open(openTime)
    }

    function addDoor() {
        d.advanceEnabled = true
        d.connected = false
        stackPage.push("qrc:///qml/Courier/ModifyParcelAddDoor.qml", { "parcel": parcel, "parcelNumber": parcelNumber })
    }

    function advance() {
        if (doorManager.externalDoorsOpened) {
            outerDoorMessage.state = "fadeIn"
            return
        }
        askToConclude()
    }

    function askToConclude() {
        if (!anyDoorOpened || markDeletion)
            closingQuestion.state = "fadeIn"
        else
            emptyDoorQuestion.state = "fadeIn"
    }

    function startMarking() {
        markDeletion = true
        emptyDoorQuestion.state = "fadeOut"
    }

    function conclude() {
        // The doors left empty are given up with the modification, stored
        // together with it.
        if (!stored(function () {
            parcel.setStateDeletingDoors(ParcelPickup.State_Modified, ParcelPickupHistory.AgentType_Transporter,
                                         transporterId(), doorsForDeletion)
        })) {
            // Nothing was stored: the question stays, to be answered again.
            console.log("Courier menu: parcel № '%1': the modification could not be stored".arg(parcelNumber))
            return
        }
        parcel.storeDoorTemperatures()
        closingQuestion.state = "fadeOut"
        showMessage(qsTr("ENCOMENDA ALTERADA COM SUCESSO!"), "", "qrc:///icons/certo_150_Tarnvale.png",
                    qsTr("aceitar"), true)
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

    // Any door closing counts: this page follows no door of its own.
    function doorClosed(parcelDoor) {
        inhibitCountdown.stop()
        doorPage.state = "fadeOut"
    }

    function doorFailed(parcelDoor) {
        console.log("error opening a door %1".arg(parcelDoor.number))
        showMessage(qsTr("Não foi possível abrir a porta № %1.").arg(parcelDoor.number),
                    qsTr("se o erro persistir, contacte o administrador"), exclamationImage,
                    qsTr("TENTAR NOVAMENTE"), false)
        doorPage.state = "fadeOut"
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
        if (outerMessageWasShown && !doorManager.externalDoorsOpened) {
            outerDoorMessage.state = "fadeOut"
            askToConclude()
        }
    }

    Connections {
        target: d.connected ? root.parcel : null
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

    // One row of doors of a temperature class.
    component DoorRow: Row {
        id: row
        property string label
        property QtObject doors: null
        spacing: root.large ? 30 : 20
        height: root.large ? 80 : 60

        // One width for the three labels, so the doors line up; a label
        // too long for it shrinks.
        KVText {
            anchors.verticalCenter: row.verticalCenter
            width: root.large ? 260 : 200
            text: row.label
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 14
            elide: Text.ElideRight
            disabled: true
        }
        ListView {
            objectName: row.objectName + "List"
            anchors.verticalCenter: row.verticalCenter
            width: root.width * 0.6
            height: row.height
            orientation: ListView.Horizontal
            spacing: root.large ? 25 : 15
            clip: true
            model: row.doors
            delegate: Item {
                id: cell
                readonly property QtObject parcelDoor: model.item
                width: doorButton.width + 20
                height: ListView.view.height
                KVButton {
                    id: doorButton
                    objectName: "door" + (cell.parcelDoor ? cell.parcelDoor.number : "")
                    anchors.centerIn: parent
                    width: root.large ? 60 : 50
                    height: width
                    showBorder: true
                    text: cell.parcelDoor ? cell.parcelDoor.number : ""
                    backgroundColor: cell.parcelDoor && cell.parcelDoor.modified && !root.markDeletion
                                     ? root.invertedColor : AppStyle.buttonShadowColor
                    disabled: root.markDeletion && !(cell.parcelDoor && cell.parcelDoor.modified)
                    onClicked: root.doorPressed(cell.parcelDoor)
                }
                Image {
                    objectName: doorButton.objectName + "EmptyMark"
                    anchors.centerIn: parent
                    width: doorButton.width + 20
                    height: width
                    source: "qrc:///icons/xis_sembola_80_Tarnvale.png"
                    visible: root.markedEmpty(cell.parcelDoor)
                }
            }
        }
    }

    Column {
        anchors.left: root.contentLeft
        anchors.leftMargin: root.large ? 80 : 40
        anchors.verticalCenter: root.contentVerticalCenter
        anchors.verticalCenterOffset: root.large ? -40 : -30
        spacing: root.large ? 10 : 5

        DoorRow {
            objectName: "ambientDoors"
            label: qsTr("AMBIENTE")
            doors: root.ambientDoors
        }
        DoorRow {
            objectName: "cooledDoors"
            label: qsTr("Refrigerado")
            doors: root.cooledDoors
        }
        DoorRow {
            objectName: "frozenDoors"
            label: qsTr("Congelado")
            doors: root.frozenDoors
        }
    }

    KVImageTextButton {
        objectName: "addDoorButton"
        anchors.left: root.contentLeft
        // Far enough from the edge for its label.
        anchors.leftMargin: Math.max(root.large ? 330 : 220, labelRoom + (root.large ? 50 : 40))
        anchors.bottom: root.contentBottom
        anchors.bottomMargin: root.large ? 30 : 20
        width: root.large ? 60 : 40
        height: width
        source: "qrc:///icons/xis_70_Tarnvale.png"
        imageTransform: Rotation {
            origin.x: (root.large ? 60 : 40) / 2
            origin.y: (root.large ? 60 : 40) / 2
            angle: 45
        }
        text: qsTr("ADICIONAR PORTA")
        visible: !root.markDeletion
        onClicked: root.addDoor()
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
        text: root.markDeletion ? qsTr("CONCLUIR ALTERAÇÃO") : qsTr("AVANÇAR")
        // Nothing is finished while an opening has not had its end.
        disabled: !d.advanceEnabled || (root.parcel !== null && root.parcel.openingDoors > 0)
        onClicked: root.advance()
    }

    KVMessageBox {
        id: emptyDoorQuestion
        objectName: "emptyDoorQuestion"
        anchors.fill: parent
        opacity: 0
        color: AppStyle.modifyParcelColor
        title: root.title
        subtitle: root.subtitle
        boxSubtitle: qsTr("NAS ALTERAÇÕES QUE REALIZOU,\nDEIXOU ALGUMA PORTA VAZIA?")
        onAccepted: root.startMarking()
        onCancelled: {
            state = "fadeOut"
            closingQuestion.state = "fadeIn"
        }
    }

    KVMessageBox {
        id: closingQuestion
        objectName: "closingQuestion"
        anchors.fill: parent
        opacity: 0
        color: AppStyle.modifyParcelColor
        title: root.title
        subtitle: root.subtitle
        boxTitle: qsTr("CONCLUIR ALTERAÇÃO")
        boxSubtitle: qsTr("CONFIRMA TER ALTERADO TUDO EM CONFORMIDADE?")
        onAccepted: root.conclude()
        onCancelled: state = "fadeOut"
    }

    KVInformativeMessage {
        id: message
        objectName: "message"
        anchors.fill: parent
        opacity: 0
        color: AppStyle.modifyParcelColor
        title: root.title
        subtitle: root.subtitle

        property bool done: false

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
        objectName: "closedDoorsNotice"
        anchors.fill: parent
        opacity: 0
        state: doorManager.doorsOpened ? "fadeIn" : "fadeOut"
        color: AppStyle.modifyParcelColor
        title: root.title
        subtitle: root.subtitle
        imageSource: root.exclamationImage
        message: qsTr("por favor feche todas as portas para continuar")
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
        color: AppStyle.modifyParcelColor
        title: qsTr("alterar encomenda")
        subtitle: qsTr("encomenda %1").arg(root.parcelNumber)
        onClicked: {
            inhibitCountdown.restart()
            inhibitQuestion.state = "fadeIn"
        }
    }

    KVInhibitQuestion {
        id: inhibitQuestion
        objectName: "inhibitQuestion"
        anchors.fill: parent
        opacity: 0
        color: AppStyle.modifyParcelColor
        title: qsTr("alarme de porta aberta")
        doorInHand: root.door
        description: qsTr("problemas tecnicos com a porta № %1").arg(inhibitQuestion.doorNumber)
        boxTitle: qsTr("inibir porta para continuar")
        buttonCancelText: qsTr("abrir")
        buttonAcceptedText: qsTr("inibir")
        buttonClick: function (mouse) {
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

import QtQuick 2.0
import nordaxis.db 1.0
import "Components"

// A courier takes a parcel back: every door of the parcel is opened on
// request and emptied; once all have been, the collection is confirmed and
// the parcel's doors are given up with it.
KVPage {
    id: root

    property QtObject parcel: null
    property string parcelNumber: ""
    // The door pressed last.
    property QtObject door: null
    property QtObject ambientDoors: null
    property QtObject cooledDoors: null
    property QtObject frozenDoors: null
    property color invertedColor: AppStyle.housingParcelInvColor
    // Every door pressed, in order, once per press.
    property var openedDoors: []
    // Different doors pressed, less the doors inhibited.
    property int nDoorsOpen: 0

    readonly property int openTime: dbSettings.getIntValue("courier.door.open_exceed_time", 60000)
    readonly property int inhibitTime: dbSettings.getIntValue("courier.door.open_exceed_time_inhibit", 60000)
    readonly property string exclamationImage: "qrc:///icons/exclamacao_150_Tarnvale.png"

    color: AppStyle.housingParcelColor
    title: qsTr("RECOLHER ENCOMENDA")
    subtitle: qsTr("ENCOMENDA %1").arg(parcelNumber)
    description: qsTr("SELECIONE A PORTA ONDE PRETENDE ALTERAR O(S) VOLUME(S)")
    buttonVisible: !shown(inhibitQuestion) && !shown(doorPage) && !shown(message)

    QtObject {
        id: d
        property bool connected: false
        // The door the door page reported last.
        property QtObject currentDoor: null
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

    function showMessage(text, secondary, image, buttonText, isDone) {
        message.message = text
        message.secondaryMessage = secondary
        message.imageSource = image
        message.acceptButtonText = buttonText
        message.done = isDone
        message.state = "fadeIn"
    }

    function doorPressed(parcelDoor) {
        // A door counts once, however often it is pressed.
        if (!parcelDoor.modified)
            nDoorsOpen += 1
        door = parcelDoor
        var pressed = openedDoors.slice()
        pressed.push(parcelDoor)
        openedDoors = pressed
        d.connected = true
        parcelDoor.modified = true
        parcelDoor.open(openTime)
    }

    function finishPressed() {
        if (doorManager.externalDoorsOpened)
            outerDoorMessage.state = "fadeIn"
        else
            closingQuestion.state = "fadeIn"
    }

    // The doors are given up only with the collection itself, stored
    // together with it: a courier who cancels the question keeps them.
    function conclude() {
        if (!stored(function () {
            parcel.setStateDeletingDoors(ParcelPickup.State_Deleted, ParcelPickupHistory.AgentType_Transporter,
                                         transporterId(), openedDoors)
        })) {
            // Nothing was stored: the question stays, to be answered again.
            console.log("Courier menu: parcel № '%1': the collection could not be stored".arg(parcelNumber))
            return
        }
        parcel.storeDoorTemperatures()
        closingQuestion.state = "fadeOut"
        showMessage(qsTr("ENCOMENDA RECOLHIDA COM SUCESSO!"), "", "qrc:///icons/certo_150_Tarnvale.png",
                    qsTr("continuar"), true)
    }

    function doorOpened(parcelDoor) {
        doorPage.topMessage = qsTr("PORTA ABERTA")
        doorPage.bottomMessage = qsTr("RECOLHA O(S) VOLUME(S) E FECHE A PORTA PARA CONTINUAR")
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
        doorPage.imageBackground = AppStyle.housingParcelInvColor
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
        console.log("error opening a door %1".arg(parcelDoor.number))
        showMessage(qsTr("Não foi possível abrir a porta № %1.").arg(parcelDoor.number),
                    qsTr("se o erro persistir, contacte o administrador"), exclamationImage,
                    qsTr("TENTAR NOVAMENTE"), false)
        doorPage.state = "fadeOut"
    }

    function inhibit(target, automatic) {
        nDoorsOpen -= 1
        target.setInhibitedByCourierPickup(true, automatic)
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
            closingQuestion.state = "fadeIn"
        }
    }

    // Once the collection is recorded, later reports of its doors (a door
    // confirms its state a while after each opening) change nothing.
    Connections {
        target: d.connected && !message.done ? root.parcel : null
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
        height: root.large ? 90 : 60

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
                    width: root.large ? 70 : 50
                    height: width
                    showBorder: true
                    text: cell.parcelDoor ? cell.parcelDoor.number : ""
                    backgroundColor: cell.parcelDoor && cell.parcelDoor.modified ? root.invertedColor
                                                                               : AppStyle.buttonShadowColor
                    onClicked: root.doorPressed(cell.parcelDoor)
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
        objectName: "finishButton"
        anchors.right: root.contentRight
        anchors.rightMargin: root.large ? 50 : 40
        anchors.bottom: root.contentBottom
        anchors.bottomMargin: root.large ? 30 : 20
        width: root.large ? 60 : 30
        height: width
        source: "qrc:///icons/certo_60_Tarnvale.png"
        text: qsTr("CONCLUIR RECOLHA")
        // Nothing is finished while an opening has not had its end.
        disabled: !root.parcel || root.nDoorsOpen !== root.parcel.associatedDoors || root.parcel.openingDoors > 0
        onClicked: root.finishPressed()
    }

    KVMessageBox {
        id: closingQuestion
        objectName: "closingQuestion"
        anchors.fill: parent
        opacity: 0
        color: AppStyle.housingParcelColor
        title: root.title
        subtitle: root.subtitle
        boxTitle: qsTr("CONCLUIR RECOLHA")
        boxSubtitle: qsTr("CONFIRMA TER RECOLHIDO TODOS OS VOLUMES DESTA ENCOMENDA?")
        onAccepted: root.conclude()
        onCancelled: state = "fadeOut"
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
        color: AppStyle.housingParcelColor
        title: qsTr("recolher encomenda")
        subtitle: qsTr("encomenda %1").arg(root.parcelNumber)
        onClicked: {
            inhibitCountdown.stop()
            inhibitQuestion.state = "fadeIn"
        }
    }

    KVInhibitQuestion {
        id: inhibitQuestion
        objectName: "inhibitQuestion"
        anchors.fill: parent
        opacity: 0
        color: AppStyle.housingParcelColor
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

    KVInformativeMessage {
        id: message
        objectName: "message"
        anchors.fill: parent
        opacity: 0
        color: AppStyle.housingParcelColor
        title: root.title
        subtitle: root.subtitle

        property bool done: false

        onClicked: {
            if (!done) {
                state = "fadeOut"
            } else if (stackPage.currentItem === root) {
                stackPage.pop()
                stackPage.pop()
            }
        }
    }
}

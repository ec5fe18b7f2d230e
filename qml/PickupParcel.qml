import QtQuick 2.0
import nordaxis.db 1.0
import "Components"

// The customer's pickup: after one question the parcel's doors open one
// after another, each once the previous one has closed and no door of the
// cabinet is open, and outer doors are closed in between where the next
// door lies behind another. A door that fails, or stays open, is inhibited
// and named at the end.
KVPage {
    id: root
    objectName: "CourierPickupParcel"

    property QtObject parcel: null
    property string parcelNumber: ""
    property int doorsTotal: 0
    property int nextDoorOpen: 0
    property bool started: false
    property var doorErrorList: []
    property QtObject externalDoor: null
    property int doorOpenExceedTime: dbSettings.getIntValue("pickup.door.open_exceed_time", 60000)
    property int doorOpenExceedTimeInhibit: dbSettings.getIntValue("pickup.door.open_exceed_time_inhibit", 60000)

    color: AppStyle.pickupPrimaryColor
    buttonVisible: false
    title: qsTr("LEVANTAMENTO DA SUA ENCOMENDA")
    subtitle: qsTr("ENCOMENDA %1").arg(parcelNumber)

    readonly property string exclamationImage: "qrc:///icons/exclamacao_150_Tarnvale.png"
    readonly property string openDoorImage: "qrc:///icons/portaaberta_150_Tarnvale.png"

    QtObject {
        id: d
        // The door the door page shows.
        property QtObject currentDoor: null
        // The door whose alarm the inhibit countdown runs for.
        property QtObject alarmDoor: null
        // A door of the cabinet was open when the next door was due.
        property bool waitingForCabinet: false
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
        console.log(":: starting parcel pickup: parcel number %1".arg(parcelNumber))
    }

    function pageClose() {
        if (!started || finish.done)
            stackPage.clear()
    }

    function sameDoor(a, b) {
        return a !== null && b !== null && a.number === b.number
    }

    function start() {
        started = true
        question.state = "fadeOut"
        openDelay.start()
    }

    function openNextDoor() {
        if (externalDoor && doorManager.externalDoorHasOpenDoors(externalDoor)) {
            finish.show(qsTr("Deve fechar todas as portas interiores antes de fechar a exterior."), "", "",
                        exclamationImage, "", false)
            externalDoor.open()
            return
        }
        if (doorManager.doorsOpened) {
            d.waitingForCabinet = true
            return
        }
        nextDoorOpen += 1
        console.log("parcel %1 opening next door at %2".arg(parcelNumber).arg(nextDoorOpen))
        if (nextDoorOpen > doorsTotal) {
            end()
            return
        }
        d.currentDoor = parcel.getDoor(nextDoorOpen)
        parcel.openDoor(nextDoorOpen, doorOpenExceedTime)
    }

    function doorOpening(door) {
        doorPage.imageSource = openDoorImage
        doorPage.imageBackground = AppStyle.buttonShadowColor
        doorPage.imageEnableMargin = true
        doorPage.topMessage = qsTr("Abrir porta...")
        doorPage.doorNumber = door.number
        doorPage.bottomMessage = ""
        doorPage.acceptButtonText = ""
        doorPage.state = "fadeIn"
    }

    function doorOpened(door) {
        doorPage.title = title
        doorPage.subtitle = subtitle
        doorPage.imageSource = openDoorImage
        doorPage.imageBackground = AppStyle.buttonShadowColor
        doorPage.imageEnableMargin = true
        doorPage.topMessage = qsTr("PORTA ABERTA")
        if (doorsTotal === 1)
            doorPage.bottomMessage = qsTr("<b>1/%1</b> PORTA").arg(doorsTotal)
        else
            doorPage.bottomMessage = qsTr("<b>%1/%2</b> PORTAS").arg(nextDoorOpen).arg(doorsTotal)
        doorPage.parcelNumber = parcelNumber
        doorPage.doorNumber = door.number
        doorPage.acceptButtonText = ""
        d.currentDoor = door
        var outer = door.externalDoor
        if (!externalDoor && outer)
            externalDoor = outer
        if (outer && sameDoor(outer, externalDoor))
            finish.hide()
        doorPage.state = "fadeIn"
    }

    function doorClosed(door) {
        if (!sameDoor(door, d.currentDoor)) {
            console.log("a different door (number %1) was closed, ignoring...".arg(door.number))
            return
        }
        proceed()
    }

    function doorTimeExceeded(door) {
        doorPage.title = title
        doorPage.subtitle = subtitle
        doorPage.topMessage = qsTr("alarme de porta aberta")
        doorPage.imageSource = exclamationImage
        doorPage.imageBackground = AppStyle.primaryInvColor
        doorPage.imageEnableMargin = false
        doorPage.bottomMessage = qsTr("por favor feche a porta. Caso a porta se encontre fechada clique em continuar")
        doorPage.acceptButtonText = qsTr("continuar")
        d.alarmDoor = door
        inhibitTimer.interval = doorOpenExceedTimeInhibit
        inhibitTimer.restart()
    }

    function doorFailed(door, automatic) {
        if (!door || !sameDoor(door, d.currentDoor)) {
            console.log("a different door (number %1) was closed, ignoring...".arg(door ? door.number : ""))
            return
        }
        var listed = false
        for (var i = 0; i < doorErrorList.length; ++i)
            listed = listed || doorErrorList[i].number === door.number
        if (!listed) {
            console.log("Current door: %1 and inhibiting it in client pickup".arg(door.number))
            door.setInhibitedByClient(true, automatic)
            var errors = doorErrorList.slice()
            errors.push(door)
            doorErrorList = errors
        }
        proceed()
    }

    // After the current door: on to the next one, once the outer door
    // allows it.
    function proceed() {
        inhibitTimer.stop()
        // The current door's alarm is over, closed or declared faulty: its
        // "continuar", touched as the closing arrives, would declare a
        // closed door faulty.
        doorPage.acceptButtonText = ""
        if (nextDoorOpen > doorsTotal) {
            end()
            return
        }
        doorPage.state = "fadeIn"
        var next = nextDoorOpen + 1 <= doorsTotal ? parcel.getDoor(nextDoorOpen + 1) : null
        var nextOuter = next ? next.externalDoor : null
        var known = externalDoor
        if (!known || sameDoor(nextOuter, known) || !known.opened) {
            openDelay.start()
        } else {
            console.log("External door needs to be closed in order to continue")
            finish.show(qsTr("Por favor feche a porta exterior para continuar"), "", "", exclamationImage, "", false)
        }
    }

    function end() {
        mainPageTimer.restart()
        if (externalDoor && externalDoor.opened) {
            console.log("External door needs to be closed in order to finished the pickup process")
            finish.show(qsTr("Por favor feche a porta exterior para continuar"), "", "", exclamationImage, "", false)
            return
        }
        var failed = doorErrorList.length > 0
        var recorded = stored(function () {
            parcel.setState(failed ? ParcelPickup.State_PickedUpError : ParcelPickup.State_PickedUp,
                            ParcelPickupHistory.AgentType_ParcelClient, 0)
        })
        if (recorded)
            parcel.storeDoorTemperatures()
        else
            console.log("parcel %1: the pickup could not be stored".arg(parcelNumber))
        doorPage.state = "fadeOut"
        // A pickup that could not be stored ends as one with errors.
        if (failed || !recorded) {
            var numbers = []
            for (var i = 0; i < doorErrorList.length; ++i)
                numbers.push(doorErrorList[i].number)
            finish.show(qsTr("ENCOMENDA RECOLHIDA COM ERRO!"),
                        qsTr("contacte assitência tecnica para resolver a situação"),
                        numbers.join(", "), openDoorImage, qsTr("continuar"), true)
        } else {
            finish.show(qsTr("ENCOMENDA RECOLHIDA COM SUCESSO!"), qsTr("OBRIGADO"), "", openDoorImage,
                        qsTr("continuar"), true)
        }
    }

    function outerDoorChanged(door) {
        // Only between the question and the end: before, nothing may open;
        // after, the pickup is recorded once.
        if (!started || finish.done)
            return
        externalDoor = door
        if (doorManager.externalDoorHasOpenDoors(door)) {
            finish.show(qsTr("Deve fechar todas as portas interiores antes de fechar a exterior."), "", "",
                        exclamationImage, "", false)
            door.open()
            return
        }
        finish.hide()
        if (!door.opened)
            proceed()
    }

    // Once the pickup is recorded, later reports of its doors (a door
    // confirms its state a while after each opening) change nothing.
    Connections {
        target: finish.done ? null : root.parcel
        function onDoorOpening(parcelDoor) { root.doorOpening(parcelDoor) }
        function onDoorOpened(parcelDoor) { root.doorOpened(parcelDoor) }
        function onDoorClosed(parcelDoor) { root.doorClosed(parcelDoor) }
        function onDoorError(parcelDoor) { root.doorFailed(parcelDoor, true) }
        function onDoorOpenedTimeExceeded(parcelDoor) { root.doorTimeExceeded(parcelDoor) }
    }

    Connections {
        target: doorManager
        function onExternalDoorStateChanged(door) { root.outerDoorChanged(door) }
        // The next door waits for every door of the cabinet to be closed.
        function onDoorsStateChanged() {
            if (d.waitingForCabinet && !doorManager.doorsOpened) {
                d.waitingForCabinet = false
                openDelay.start()
            }
        }
    }

    Timer {
        id: openDelay
        objectName: "openDelay"
        interval: 1000
        onTriggered: root.openNextDoor()
    }

    Timer {
        id: inhibitTimer
        objectName: "inhibitTimer"
        interval: root.doorOpenExceedTimeInhibit
        onTriggered: root.doorFailed(d.alarmDoor, true)
    }

    KVMessageBox {
        id: question
        objectName: "startQuestion"
        anchors.fill: parent
        state: "fadeIn"
        color: root.color
        title: root.title
        subtitle: root.subtitle
        boxTitle: root.doorsTotal === 1 ? qsTr("TEM 1 PORTA PARA ABRIR")
                                        : qsTr("TEM %1 PORTAS PARA ABRIR").arg(root.doorsTotal)
        boxSubtitle: qsTr("PRETENDE INICIAR O LEVANTAMENTO DA SUA ENCOMENDA?")
        onAccepted: root.start()
        onCancelled: {
            if (stackPage.currentItem === root)
                stackPage.pop()
        }
    }

    DoorOpenPage {
        id: doorPage
        anchors.fill: parent
        opacity: 0
        color: root.color
        title: root.title
        subtitle: root.subtitle
        parcelNumber: root.parcelNumber
        onClicked: {
            inhibitTimer.stop()
            root.doorFailed(d.alarmDoor, false)
        }
    }

    KVInformativeMessage {
        id: finish
        objectName: "finishMessage"
        anchors.fill: parent
        opacity: 0
        color: AppStyle.pickupTertiaryColor

        property bool done: false

        function show(primary, secondary, explanationText, image, buttonText, isDone) {
            message = primary
            secondaryMessage = secondary
            explanation = explanationText
            imageSource = image
            acceptButtonText = buttonText
            done = isDone
            state = "fadeIn"
        }

        function hide() {
            state = "fadeOut"
        }

        onClicked: {
            if (done && stackPage.currentItem === root)
                stackPage.pop()
        }
    }
}

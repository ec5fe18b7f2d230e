import QtQuick 2.0
import nordaxis.db 1.0
import "Components"

// Every login: the customer's pickup code, the courier's identifier and PIN,
// the maintenance code and the security guard's code that releases an
// unpaid parcel. The page's state says which; "BLOCKED" counts down a lock
// after too many refused attempts.
KVPage {
    id: root
    objectName: "authentication"

    property color invertedColor: AppStyle.primaryInvColor
    property QtObject parcel: null
    property string parcelNumber: ""
    property string parcelAmount: ""

    color: AppStyle.primaryColor
    state: "NORMAL_AUTH"
    buttonWidth: large ? 75 : 50
    buttonHeight: large ? 75 : 50
    buttonImage: "qrc:///icons/xis_70_Tarnvale.png"

    title: {
        switch (state) {
        case "COURIER_AUTH": return qsTr("Abastecimento")
        case "MAINTENANCE_AUTH": return qsTr("Manutenção")
        case "PAYMENT_AUTH": return qsTr("LEVANTAMENTO DA SUA ENCOMENDA")
        case "BLOCKED": return qsTr("Autenticação")
        default: return qsTr("Bem vindo ao Ponto de Recolha")
        }
    }
    subtitle: state === "PAYMENT_AUTH" ? qsTr("ENCOMENDA %1").arg(parcelNumber) : ""
    description: {
        switch (state) {
        case "COURIER_AUTH": return qsTr("introduza o seu número de identificação e pin")
        case "MAINTENANCE_AUTH": return qsTr("introduza a sua chave de manutenção")
        case "PAYMENT_AUTH": return ""
        case "BLOCKED": return qsTr("login bloqueado")
        default: return qsTr("introduza a sua chave de levantamento enviada por email/SMS")
        }
    }

    QtObject {
        id: d
        // The field the keypad types into.
        property Item focusedField: codeField
        // The state a block interrupted, to return to when it ends.
        property string stateBeforeBlock: "NORMAL_AUTH"
        property int countdown: 0
        // Ticks of the block countdown over the page's whole life.
        property int ticks: 0
    }

    // Entering a state shows its fields, emptied, with the first one ready
    // for the keypad.
    function applyState() {
        errorText.state = "fadeOut"
        errorTimer.stop()
        switch (state) {
        case "NORMAL_AUTH":
            codeField.text = ""
            d.focusedField = codeField
            break
        case "COURIER_AUTH":
            idField.text = ""
            pinField.text = ""
            d.focusedField = idField
            break
        case "MAINTENANCE_AUTH":
            maintenanceField.text = ""
            d.focusedField = maintenanceField
            break
        case "PAYMENT_AUTH":
            d.focusedField = paymentField
            break
        }
        if (state === "BLOCKED") {
            keypad.state = "fadeOut"
        } else {
            keypad.state = "fadeIn"
            fieldsFade.restart()
        }
        titleFade.restart()
    }

    onStateChanged: applyState()

    function pageInit() {
        applyState()
    }

    function showError() {
        errorText.state = "fadeIn"
        errorTimer.restart()
    }

    function clearSecrets() {
        pinField.text = ""
        maintenanceField.text = ""
        codeField.text = ""
    }

    // A parcel whose code was accepted, here or by the master's request.
    function doParcelAuthentication(acceptedParcel) {
        parcel = acceptedParcel
        parcelNumber = acceptedParcel.number
        parcelAmount = acceptedParcel.paymentAmount
        if (acceptedParcel.associatedDoors === 0) {
            noDoorsMessage.state = "fadeIn"
        } else if (acceptedParcel.state === ParcelPickup.State_Finished) {
            showError()
            codeField.text = ""
        } else if (acceptedParcel.paymentStatus === ParcelPickup.PaymentStatus_Paid) {
            console.log("Authenticator: parcel '%1' pick up by client and is already paid".arg(parcelNumber))
            stackPage.replace("qrc:///qml/PickupParcel.qml", {
                                  "parcel": acceptedParcel,
                                  "parcelNumber": parcelNumber,
                                  "doorsTotal": acceptedParcel.associatedDoors
                              })
        } else {
            console.log("Authenticator: parcel '%1' pick up by client and needs to be paid".arg(parcelNumber))
            stackPage.push("qrc:///qml/ClientParcelUnpaid.qml", {
                               "parcel": acceptedParcel,
                               "parcelNumber": parcelNumber,
                               "parcelAmount": parcelAmount
                           })
        }
        codeField.text = ""
    }

    function pay() {
        // The security guard's code counts only for a parcel that can be
        // read afresh.
        var freshParcel = parcelManager.search(parcelNumber)
        if (!freshParcel) {
            paymentField.text = ""
            showError()
            return
        }
        var access = authenticator.paymentCode(paymentField.text)
        if (!access) {
            paymentField.text = ""
            showError()
            return
        }
        freshParcel.setPaid(ParcelPickup.PaymentStatus_Paid, access)
        console.log("Authenticator: security code accepted, parcel № '%1' changed payment status to Paid."
                    .arg(parcelNumber))
        stackPage.replace("qrc:///qml/PickupParcel.qml", {
                              "parcel": freshParcel,
                              "parcelNumber": parcelNumber,
                              "doorsTotal": freshParcel.associatedDoors
                          })
        state = "NORMAL_AUTH"
    }

    function confirm() {
        errorText.state = "fadeOut"
        errorTimer.stop()
        // A character typed an instant ago still counts.
        pinField.commitRevealed()
        maintenanceField.commitRevealed()
        paymentField.commitRevealed()
        switch (state) {
        case "NORMAL_AUTH":
            // An empty field holds no code to check; codes shorter than
            // the field's six characters are sent.
            if (codeField.text !== "")
                authenticator.authenticateParcel(codeField.text)
            break
        case "COURIER_AUTH":
            authenticator.authenticateCourier(idField.text, pinField.text)
            break
        case "MAINTENANCE_AUTH":
            authenticator.authenticateMaintenance(maintenanceField.text)
            break
        case "PAYMENT_AUTH":
            pay()
            break
        }
    }

    function blockedText() {
        return qsTr("login bloqueado por excesso de tentativas, faltam %1 segundos").arg(d.countdown)
    }

    function block(secondsRemaining) {
        console.log("Authenticator: login blocked too many tries")
        d.countdown = secondsRemaining
        blockedMessage.text = blockedText()
        if (state !== "BLOCKED") {
            d.stateBeforeBlock = state
            state = "BLOCKED"
        }
        if (!blockTimer.running)
            blockTimer.start()
    }

    function tick() {
        d.ticks += 1
        d.countdown = Math.max(0, d.countdown - 1)
        blockedMessage.text = blockedText()
        if (d.countdown === 0) {
            blockTimer.stop()
            state = d.stateBeforeBlock
        } else if (d.ticks > 5) {
            blockTimer.stop()
            if (stackPage.currentItem === root)
                stackPage.pop()
        }
    }

    function scanned(value) {
        switch (state) {
        case "NORMAL_AUTH":
            codeField.text = value
            confirm()
            break
        case "COURIER_AUTH":
            if (d.focusedField === idField) {
                idField.text = value
                d.focusedField = pinField
            } else if (d.focusedField === pinField) {
                pinField.text = value
                confirm()
            }
            break
        case "PAYMENT_AUTH":
        case "MAINTENANCE_AUTH":
            d.focusedField.text = value
            confirm()
            break
        }
    }

    Connections {
        target: authenticator
        function onAuthenticatedParcel(acceptedParcel) { root.doParcelAuthentication(acceptedParcel) }
        function onAuthenticated() {
            console.log("Authenticator: courier '%1' accepted".arg(idField.text))
            stackPage.replace("qrc:///qml/CourierMenu.qml")
            idField.text = ""
            root.clearSecrets()
        }
        function onAuthenticatedMaintenace() {
            console.log("Authenticator: entered maintenance mode")
            stackPage.replace("qrc:///qml/Maintenance/Menu.qml")
            root.clearSecrets()
        }
        function onAuthenticationFailed() {
            var reason
            switch (root.state) {
            case "COURIER_AUTH": reason = "failed login for courier '%1'".arg(idField.text); break
            case "MAINTENANCE_AUTH": reason = "invalid maintenance code"; break
            case "PAYMENT_AUTH": reason = "invalid security guard code"; break
            default: reason = "invalid client OTP"
            }
            console.log("Authenticator: " + reason)
            root.showError()
            root.clearSecrets()
        }
        function onTooManyRetries(secondsRemaining) { root.block(secondsRemaining) }
    }

    Connections {
        target: barcodeReader
        function onNextInput(value) {
            if (stackPage.currentItem !== root)
                return
            try {
                root.scanned(value)
            } catch (error) {
            }
            mainPageTimer.restart()
        }
    }

    NumberAnimation {
        id: titleFade
        target: root
        property: "titleOpacity"
        from: 0
        to: 1
        duration: 380
        easing.type: Easing.InOutQuad
    }

    NumberAnimation {
        id: fieldsFade
        target: fields
        property: "opacity"
        from: 0
        to: 1
        duration: 380
        easing.type: Easing.InOutQuad
    }

    KVText {
        id: errorText
        objectName: "errorText"
        anchors.horizontalCenter: keypad.horizontalCenter
        anchors.bottom: keypad.top
        anchors.bottomMargin: root.large ? 25 : 10
        text: qsTr("Não autorizado, tente novamente")
        color: AppStyle.primaryInvColor
        font.pixelSize: root.large ? 30 : 20
        font.weight: Font.ExtraBold
        opacity: 0
        disabled: true
    }

    Timer {
        id: errorTimer
        objectName: "errorTimer"
        interval: 10000
        onTriggered: errorText.state = "fadeOut"
    }

    Timer {
        id: blockTimer
        objectName: "blockTimer"
        interval: 1000
        repeat: true
        onTriggered: root.tick()
    }

    KVKeypad {
        id: keypad
        objectName: "keypad"
        anchors.left: root.contentLeft
        anchors.leftMargin: root.width / (root.large ? 4.84 : 5.84)
        anchors.verticalCenter: root.contentVerticalCenter
        btnWidth: root.large ? 80 : 50
        btnHeight: root.large ? 80 : 50
        onNumberPressed: d.focusedField.appendText(value)
        onBackspace: d.focusedField.removeLastText()
        onClearAll: d.focusedField.text = ""
    }

    // A field's label: white, or the page's inverted colour while the field
    // takes the keypad.
    component FieldLabel: KVText {
        property Item field: null
        anchors.verticalCenter: parent.verticalCenter
        color: d.focusedField === field ? root.invertedColor : "white"
        disabled: true
    }

    // Takes the focus for the field it lies over.
    component FocusTouch: MouseArea {
        property Item field: null
        anchors.fill: parent
        onClicked: d.focusedField = field
    }

    Column {
        id: fields
        objectName: "fields"
        anchors.left: keypad.right
        anchors.leftMargin: root.large ? 100 : 60
        anchors.verticalCenter: keypad.verticalCenter
        spacing: root.large ? 30 : 15
        visible: root.state !== "BLOCKED"

        readonly property int fieldWidth: root.large ? 250 : 200
        readonly property int fieldHeight: root.large ? 50 : 40

        Item {
            width: fields.fieldWidth
            height: fields.fieldHeight
            visible: root.state === "NORMAL_AUTH"
            KVTextInput {
                id: codeField
                objectName: "codeField"
                anchors.fill: parent
                maximumLength: 6
                focusedColor: root.invertedColor
                state: d.focusedField === codeField ? "focusIn" : "focusOut"
            }
            FocusTouch { field: codeField }
        }

        Item {
            width: fields.fieldWidth
            height: fields.fieldHeight
            visible: root.state === "COURIER_AUTH"
            FieldLabel {
                anchors.right: idField.left
                anchors.rightMargin: 10
                field: idField
                text: qsTr("ID")
            }
            KVTextInput {
                id: idField
                objectName: "idField"
                anchors.fill: parent
                maximumLength: 10
                focusedColor: root.invertedColor
                state: d.focusedField === idField ? "focusIn" : "focusOut"
            }
            FocusTouch { field: idField }
        }

        Item {
            width: fields.fieldWidth
            height: fields.fieldHeight
            visible: root.state === "COURIER_AUTH"
            FieldLabel {
                anchors.right: pinField.left
                anchors.rightMargin: 10
                field: pinField
                text: qsTr("PIN")
            }
            KVPasswordBox {
                id: pinField
                objectName: "pinField"
                anchors.fill: parent
                maximumLength: 10
                focusedColor: root.invertedColor
                state: d.focusedField === pinField ? "focusIn" : "focusOut"
            }
            FocusTouch { field: pinField }
        }

        Item {
            width: fields.fieldWidth
            height: fields.fieldHeight
            visible: root.state === "MAINTENANCE_AUTH"
            KVPasswordBox {
                id: maintenanceField
                objectName: "maintenanceField"
                anchors.fill: parent
                maximumLength: 6
                focusedColor: root.invertedColor
                state: d.focusedField === maintenanceField ? "focusIn" : "focusOut"
            }
            FocusTouch { field: maintenanceField }
        }

        // The amount beside its label, or under it where the page's edge
        // leaves no room beside it.
        Item {
            id: paymentLine
            objectName: "paymentLine"
            readonly property int spacing: 20
            readonly property bool beside: paymentLabel.implicitWidth + spacing + paymentAmount.implicitWidth
                                           <= root.width - fields.x - (root.large ? 30 : 20)
            visible: root.state === "PAYMENT_AUTH"
            width: beside ? paymentLabel.width + spacing + paymentAmount.width
                          : Math.max(paymentLabel.width, paymentAmount.width)
            height: beside ? Math.max(paymentLabel.height, paymentAmount.height)
                           : paymentLabel.height + paymentAmount.height
            KVText {
                id: paymentLabel
                y: paymentLine.beside ? (paymentLine.height - height) / 2 : 0
                text: qsTr("CÓDIGO DE DESBLOQUEIO")
                disabled: true
            }
            KVText {
                id: paymentAmount
                objectName: "paymentAmount"
                x: paymentLine.beside ? paymentLabel.width + paymentLine.spacing : 0
                y: paymentLine.beside ? (paymentLine.height - height) / 2 : paymentLabel.height
                text: qsTr("%1 €").arg(root.parcelAmount)
                color: "red"
                font.pixelSize: root.large ? 50 : 40
                disabled: true
            }
        }

        Item {
            width: fields.fieldWidth
            height: fields.fieldHeight
            visible: root.state === "PAYMENT_AUTH"
            KVPasswordBox {
                id: paymentField
                objectName: "paymentField"
                anchors.fill: parent
                maximumLength: 6
                focusedColor: root.invertedColor
                state: d.focusedField === paymentField ? "focusIn" : "focusOut"
            }
            FocusTouch { field: paymentField }
        }

        KVButton {
            objectName: "confirmButton"
            anchors.horizontalCenter: fields.horizontalCenter
            width: root.large ? 70 : 50
            height: width
            source: "qrc:///icons/certo_75_Tarnvale.png"
            onClicked: root.confirm()
        }
    }

    Column {
        objectName: "blocked"
        anchors.centerIn: root.contentPaneId
        spacing: root.large ? 30 : 15
        visible: root.state === "BLOCKED"

        KVButton {
            anchors.horizontalCenter: parent.horizontalCenter
            width: root.large ? 150 : 90
            height: width
            source: "qrc:///icons/exclamacao_150_Tarnvale.png"
        }
        KVText {
            id: blockedMessage
            objectName: "blockedMessage"
            width: root.width - (root.large ? 200 : 100)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: root.invertedColor
            font.weight: Font.ExtraBold
            disabled: true
        }
    }

    KVInformativeMessage {
        id: noDoorsMessage
        objectName: "noDoorsMessage"
        anchors.fill: parent
        opacity: 0
        color: root.color
        title: root.title
        subtitle: root.subtitle
        imageSource: "qrc:///icons/exclamacao_150_Tarnvale.png"
        message: qsTr("A sua encomenda não tem portas associadas.")
        secondaryMessage: qsTr("Por favor dirija-se ao vigilante para resolver a situação")
        acceptButtonText: qsTr("sair")
        onClicked: {
            if (stackPage.currentItem === root)
                stackPage.pop()
        }
    }
}

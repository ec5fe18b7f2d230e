import QtQuick 2.0
import nordaxis.db 1.0
import "Components"

// The customer's choice: deposit a parcel announced by the master, or pick
// one up.
KVPage {
    id: root
    objectName: "ClientPickupMenu"

    color: AppStyle.primaryColor
    title: qsTr("Cliente")
    description: qsTr("Selecione uma das opções")

    // The transporter under which customers deposit.
    readonly property string depositTransporter: "99999999"

    function pageClose() {
        stackPage.clear()
    }

    function startDeposit() {
        var search = stackPage.push("qrc:///qml/SearchParcel.qml", {
                                        "color": AppStyle.addParcelColor,
                                        "invertedColor": AppStyle.addParcelInvColor,
                                        "title": qsTr("Depositar encomenda"),
                                        "description": qsTr("Introduza o número da encomenda")
                                    })
        search.found.connect(function (parcel) { root.depositFound(search, parcel) })
    }

    function depositFound(search, parcel) {
        var number = parcel.number
        if (parcel.state === ParcelPickup.State_New || parcel.state === ParcelPickup.State_Loading) {
            console.log("Courier menu: parcel № '%1': entered provisioning".arg(number))
            authenticator.authenticateCourierWithoutPin(depositTransporter)
            // Without that transporter no state change could name an agent.
            if (!authenticator.transporter) {
                refuse(search, number, qsTr("Não autorizado, tente novamente"))
                return
            }
            stackPage.push("qrc:///qml/ParcelManagement.qml", {
                               "parcel": parcel,
                               "parcelNumber": number,
                               "doorListModel": parcel.doors
                           })
            return
        }
        if (parcel.state === ParcelPickup.State_Ready || parcel.state === ParcelPickup.State_Modified)
            refuse(search, number, qsTr("Encomenda já se encontra depositada"))
        else
            refuse(search, number, qsTr("Encomenda não encontrada"))
    }

    function refuse(search, number, text) {
        search.notFound = text
        search.showNotFound()
        console.log("Courier menu: parcel № '%1': %2".arg(number).arg(text))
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
            width: root.large ? 150 : 100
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

    Row {
        anchors.horizontalCenter: root.contentHorizontalCenter
        anchors.bottom: root.contentBottom
        anchors.bottomMargin: root.large ? 120 : 60
        spacing: root.large ? 250 : 150

        MenuEntry {
            objectName: "deposit"
            caption: qsTr("Depósito")
            icon: "qrc:///icons/depositar_150_Tarnvale.png"
            onActivated: root.startDeposit()
        }
        MenuEntry {
            objectName: "pickup"
            caption: qsTr("Levantamento")
            icon: "qrc:///icons/alterar_150_Tarnvale.png"
            onActivated: stackPage.push("qrc:///qml/Authentication.qml", { "state": "NORMAL_AUTH" })
        }
    }
}

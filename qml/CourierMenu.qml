import QtQuick 2.0
import nordaxis.db 1.0
import "Components"

// The courier's choice after logging in: deposit, modify or collect.
KVPage {
    id: root
    objectName: "CourierPickupMenu"

    color: AppStyle.primaryColor
    title: qsTr("Abastecimento")
    description: qsTr("Selecione uma das opções")

    function pageClose() {
        stackPage.clear()
    }

    function openSearch(colour, invertedColour, searchTitle, handler) {
        var search = stackPage.push("qrc:///qml/SearchParcel.qml", {
                                        "color": colour,
                                        "invertedColor": invertedColour,
                                        "title": searchTitle,
                                        "description": qsTr("Introduza o número da encomenda")
                                    })
        search.found.connect(function (parcel) { handler(search, parcel) })
    }

    function refuse(search, number, text) {
        search.notFound = text
        search.showNotFound()
        console.log("Courier menu: parcel № '%1': %2".arg(number).arg(text))
    }

    function depositFound(search, parcel) {
        var number = parcel.number
        switch (parcel.state) {
        case ParcelPickup.State_New:
        case ParcelPickup.State_Loading:
            console.log("Courier menu: parcel № '%1': entered provisioning".arg(number))
            stackPage.push("qrc:///qml/ParcelManagement.qml", {
                               "parcel": parcel,
                               "parcelNumber": number,
                               "doorListModel": parcel.doors
                           })
            break
        case ParcelPickup.State_Ready:
        case ParcelPickup.State_Modified:
            refuse(search, number, qsTr("Encomenda já se encontra depositada"))
            break
        default:
            refuse(search, number, qsTr("Encomenda não encontrada"))
        }
    }

    function modificationFound(search, parcel) {
        var number = parcel.number
        switch (parcel.state) {
        case ParcelPickup.State_Ready:
        case ParcelPickup.State_Modified:
            console.log("Courier menu: parcel № '%1': entered modification".arg(number))
            stackPage.push("qrc:///qml/ModifyParcel.qml", {
                               "parcel": parcel,
                               "parcelNumber": number,
                               "ambientDoors": parcel.ambientDoors,
                               "cooledDoors": parcel.cooledDoors,
                               "frozenDoors": parcel.frozenDoors
                           })
            break
        case ParcelPickup.State_New:
        case ParcelPickup.State_Loading:
            refuse(search, number, qsTr("Encomenda ainda não foi depositada"))
            break
        case ParcelPickup.State_Deleted:
            refuse(search, number, qsTr("Encomenda já foi recolhida"))
            break
        case ParcelPickup.State_Finished:
        case ParcelPickup.State_PickedUp:
            refuse(search, number, qsTr("Encomenda já foi recolhida pelo cliente"))
            break
        default:
            refuse(search, number, qsTr("Encomenda não encontrada"))
        }
    }

    // One choice: an icon with its caption below, both taking the touch.
    component MenuEntry: Column {
        id: entry
        property string caption
        property string icon
        property int captionSize: root.large ? 40 : 25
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
            font.pixelSize: entry.captionSize
            font.weight: Font.ExtraBold
            onClicked: entry.activated()
        }
    }

    Row {
        anchors.horizontalCenter: root.contentHorizontalCenter
        anchors.bottom: root.contentBottom
        anchors.bottomMargin: root.large ? 120 : 60
        spacing: root.large ? 20 : 10

        MenuEntry {
            objectName: "deposit"
            caption: qsTr("Depositar encomenda")
            icon: "qrc:///icons/depositar_150_Tarnvale.png"
            onActivated: root.openSearch(AppStyle.addParcelColor, AppStyle.addParcelInvColor,
                                         qsTr("Depositar encomenda"), root.depositFound)
        }
        MenuEntry {
            objectName: "modify"
            caption: qsTr("Alterar encomenda")
            icon: "qrc:///icons/alterar_150_Tarnvale.png"
            onActivated: root.openSearch(AppStyle.modifyParcelColor, AppStyle.modifyParcelInvColor,
                                         qsTr("Alterar encomenda"), root.modificationFound)
        }
        MenuEntry {
            objectName: "collect"
            caption: qsTr("Recolher encomenda")
            captionSize: root.large ? 40 : 22
            icon: "qrc:///icons/remover_150_Tarnvale.png"
            onActivated: stackPage.push("qrc:///qml/PickupTransporterMenu.qml")
        }
    }
}

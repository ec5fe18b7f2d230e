import QtQuick 2.0
import nordaxis.db 1.0
import "Components"

// A courier's collection: find the parcel by its number, typed or scanned,
// or pick it from the list of parcels that may be collected.
KVPage {
    id: root

    property color invertedColor: AppStyle.housingParcelInvColor

    color: AppStyle.housingParcelColor
    title: qsTr("RECOLHER ENCOMENDA")
    description: qsTr("INTRODUZA O NÚMERO DA ENCOMENDA")

    function pageClose() {
        stackPage.clear()
    }

    function openSearch() {
        var search = stackPage.push("qrc:///qml/SearchParcel.qml", {
                                        "color": AppStyle.housingParcelColor,
                                        "invertedColor": AppStyle.housingParcelInvColor,
                                        "title": qsTr("recolher encomenda"),
                                        "description": qsTr("Introduza o número da encomenda")
                                    })
        search.found.connect(function (parcel) { root.found(search, parcel) })
    }

    function found(search, parcel) {
        var number = parcel.number
        var text
        switch (parcel.state) {
        case ParcelPickup.State_New:
        case ParcelPickup.State_Loading:
        case ParcelPickup.State_Ready:
        case ParcelPickup.State_Modified:
            console.log("Courier menu: parcel № '%1': entered courier pick up".arg(number))
            stackPage.push("qrc:///qml/PickupTransporter.qml", {
                               "parcel": parcel,
                               "parcelNumber": number,
                               "ambientDoors": parcel.ambientDoors,
                               "cooledDoors": parcel.cooledDoors,
                               "frozenDoors": parcel.frozenDoors
                           })
            return
        case ParcelPickup.State_Finished:
        case ParcelPickup.State_PickedUp:
            text = qsTr("Encomenda já foi recolhida pelo cliente")
            break
        case ParcelPickup.State_Deleted:
            text = qsTr("Encomenda foi recolhida")
            break
        default:
            text = qsTr("Encomenda não encontrada")
        }
        search.notFound = text
        search.showNotFound()
        console.log("Courier menu: parcel № '%1': %2".arg(number).arg(text))
    }

    function openList() {
        var list = stackPage.push("qrc:///qml/ParcelListTransporter.qml")
        list.parcelList = parcelManager.getParcelsForPickup()
        list.color = root.color
        list.invertedColor = root.invertedColor
    }

    // A choice: a large button with its caption below, both taking the touch.
    component Choice: Column {
        id: choice
        property string caption
        property string icon
        signal activated()
        spacing: root.large ? 20 : 10
        KVButton {
            objectName: choice.objectName + "Icon"
            anchors.horizontalCenter: choice.horizontalCenter
            width: root.large ? 150 : 100
            height: width
            source: choice.icon
            onClicked: choice.activated()
        }
        KVText {
            objectName: choice.objectName + "Caption"
            anchors.horizontalCenter: choice.horizontalCenter
            text: choice.caption
            font.pixelSize: root.large ? 24 : 18
            font.weight: Font.ExtraBold
            onClicked: choice.activated()
        }
    }

    Row {
        anchors.centerIn: root.contentPaneId
        spacing: root.large ? 150 : 100

        Choice {
            objectName: "keyboard"
            caption: qsTr("Teclado")
            icon: "qrc:///icons/teclado_150_Tarnvale.png"
            onActivated: root.openSearch()
        }
        Choice {
            objectName: "list"
            caption: qsTr("Listagem")
            icon: "qrc:///icons/listagem_150_Tarnvale.png"
            onActivated: root.openList()
        }
    }
}

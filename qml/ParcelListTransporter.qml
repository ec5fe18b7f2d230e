import QtQuick 2.0
import "Components"

// The parcels a courier may collect, one row each, chosen with the arrows.
KVPage {
    id: root

    property QtObject parcelList: null
    property color invertedColor: AppStyle.housingParcelInvColor

    color: AppStyle.housingParcelColor
    title: qsTr("RECOLHER ENCOMENDA")
    description: qsTr("SELECIONE A ENCOMENDA")

    readonly property int rowHeight: large ? 40 : 30
    readonly property bool empty: parcelListView.count === 0

    function pageClose() {
        stackPage.clear()
    }

    function collect() {
        var parcel = parcelList ? parcelList.at(parcelListView.currentIndex) : null
        if (!parcel)
            return
        console.log("Courier menu: parcel № '%1': courier pick up".arg(parcel.number))
        stackPage.push("qrc:///qml/PickupTransporter.qml", {
                           "parcel": parcel,
                           "parcelNumber": parcel.number,
                           "ambientDoors": parcel.ambientDoors,
                           "cooledDoors": parcel.cooledDoors,
                           "frozenDoors": parcel.frozenDoors
                       })
    }

    KVButton {
        objectName: "upButton"
        anchors.horizontalCenter: parcelListView.horizontalCenter
        anchors.bottom: parcelListView.top
        anchors.bottomMargin: 10
        width: root.large ? 55 : 40
        height: width
        source: "qrc:///icons/seta_55_Tarnvale.png"
        imageTransform: Rotation { origin.x: (root.large ? 55 : 40) / 2; origin.y: (root.large ? 55 : 40) / 2; angle: 90 }
        visible: !root.empty
        onClicked: parcelListView.decrementCurrentIndex()
    }

    ListView {
        id: parcelListView
        objectName: "parcelList"
        anchors.horizontalCenter: root.contentHorizontalCenter
        anchors.verticalCenter: root.contentVerticalCenter
        width: root.large ? 600 : 300
        height: (root.rowHeight + spacing) * (root.large ? 8 : 5) - spacing
        spacing: 5
        clip: true
        interactive: false
        model: root.parcelList
        // The highlight follows the current row with a spring.
        highlight: Rectangle {
            objectName: "rowHighlight"
            width: parcelListView.width
            height: root.rowHeight
            color: AppStyle.buttonShadowColor
            radius: 80
            y: parcelListView.currentItem ? parcelListView.currentItem.y : 0
            Behavior on y { SpringAnimation { spring: 3; damping: 0.2 } }
        }
        highlightFollowsCurrentItem: false
        delegate: Item {
            width: ListView.view.width
            height: root.rowHeight
            KVText {
                objectName: "parcelNumber" + index
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                elide: Text.ElideLeft
                text: model.item ? model.item.number : ""
                font.pixelSize: root.large ? 40 : 25
                font.weight: Font.ExtraBold
                disabled: true
            }
        }

        KVText {
            objectName: "noData"
            anchors.centerIn: parent
            text: qsTr("Sem dados para mostrar")
            visible: root.empty
            disabled: true
        }
    }

    KVButton {
        objectName: "downButton"
        anchors.horizontalCenter: parcelListView.horizontalCenter
        anchors.top: parcelListView.bottom
        anchors.topMargin: 10
        width: root.large ? 55 : 40
        height: width
        source: "qrc:///icons/seta_55_Tarnvale.png"
        imageTransform: Rotation { origin.x: (root.large ? 55 : 40) / 2; origin.y: (root.large ? 55 : 40) / 2; angle: -90 }
        visible: !root.empty
        onClicked: parcelListView.incrementCurrentIndex()
    }

    KVButton {
        objectName: "forwardButton"
        anchors.left: parcelListView.right
        anchors.leftMargin: 40
        anchors.verticalCenter: parcelListView.verticalCenter
        width: root.large ? 70 : 50
        height: width
        source: "qrc:///icons/certo_75_Tarnvale.png"
        visible: !root.empty
        onClicked: root.collect()
    }
}

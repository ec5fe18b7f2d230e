import QtQuick 2.0
import "Components"

// Over the authentication page: a parcel that must be paid is released by
// the security guard's code, which the authentication page then asks for.
KVPage {
    id: root
    objectName: "clientParcelUnpaid"

    property QtObject parcel: null
    property string parcelNumber: ""
    property string parcelAmount: ""
    property color invertedColor: AppStyle.primaryInvColor

    color: AppStyle.primaryColor
    buttonVisible: false
    title: qsTr("LEVANTAMENTO DA SUA ENCOMENDA")
    subtitle: qsTr("ENCOMENDA %1").arg(parcelNumber)

    function pageClose() {
        stackPage.clear()
    }

    KVMessageBox {
        id: question
        objectName: "unpaidQuestion"
        anchors.fill: parent
        state: "fadeIn"
        color: root.color
        title: root.title
        subtitle: root.subtitle
        boxTitle: qsTr("PEDIR CÓDIGO DE DESBLOQUEIO")
        boxSubtitle: qsTr("POR FAVOR DIRIJA-SE AO VIGILANTE PARA EFETUAR O PAGAMENTO DA ENCOMENDA")
        buttonAcceptedSource: "qrc:///icons/vigilante_100_Tarnvale.png"
        onAccepted: {
            if (stackPage.currentItem !== root)
                return
            stackPage.pop()
            stackPage.currentItem.state = "PAYMENT_AUTH"
        }
        onCancelled: {
            if (stackPage.currentItem === root)
                stackPage.pop()
        }
    }
}

import QtQuick 2.0
import "qrc:/qml/Components"

KVInformativeMessage {
    color: AppStyle.addParcelColor
    title: "depositar encomenda"
    subtitle: "encomenda 123456789_1"
    imageSource: "qrc:///icons/certo_150_Tarnvale.png"
    message: "ENCOMENDA ABASTECIDA COM SUCESSO!"
    secondaryMessage: "O cliente será notificado"
    acceptButtonText: "continuar"
}

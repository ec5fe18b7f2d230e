import QtQuick 2.0
import "qrc:/qml/Components"

KVMessageBox {
    color: AppStyle.addParcelColor
    title: "depositar encomenda"
    boxTitle: "Concluir Encomenda"
    boxSubtitle: "Confirma ter guardado todos os volumes desta encomenda"
    boxDescription: "Com a sua confirmação o cliente será notificado"
    buttonCancelText: "cancelar"
    buttonAcceptedText: "confirmar"
}

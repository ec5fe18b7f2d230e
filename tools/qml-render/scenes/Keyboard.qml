import QtQuick 2.0
import "qrc:/qml/Components"

KVKeyboard {
    text: "Rua das Flores"
}

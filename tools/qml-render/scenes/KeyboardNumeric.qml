import QtQuick 2.0
import "qrc:/qml/Components"

KVKeyboard {
    text: "12.5"
    numeric: true
    numericExtraButtons: true
}

/*
 * Serves the D-Bus slots of the board-debug object. A debug command must first pass the caller
 * check, then goes to the shared board controller. Any exception is logged, and for a call made
 * over the bus it is also returned to the caller as a failed error.
 */
#include "gui/dbusboardcontroller.h"

#include "hardware/board/boardcontroller.h"

#include <QDBusError>
#include <QDebug>

#include <exception>
#include <utility>

DbusBoardController::DbusBoardController(std::shared_ptr<KV::HardwareInterface::BoardController> board,
                                         QObject* parent)
    : QObject(parent), m_board(std::move(board))
{}

DbusBoardController::~DbusBoardController() = default;

bool DbusBoardController::open(int)
{
    return false;
}

void DbusBoardController::debugCommand(QString text)
{
    try {
        if (!m_callers.admits(*this, "debugCommand"))
            return;
        // The constructor accepts a null controller; such a command is logged and dropped.
        if (!m_board) {
            qCritical() << "[DbusBoardController::debugCommand] no board controller, not sent:" << text;
            return;
        }
        m_board->sendDebugCommand(std::move(text));
    } catch (const std::exception& e) {
        qCritical() << "[DbusBoardController::debugCommand] failed:" << e.what();
        if (calledFromDBus())
            sendErrorReply(QDBusError::Failed, QString::fromUtf8(e.what()));
    }
}

QStringList DbusBoardController::list()
{
    return QStringList();
}

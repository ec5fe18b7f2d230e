#pragma once

// The object "/devices" on the system bus, for service tools: raw debug
// frames to the HMI board (root and the program's user only). `open` and
// `list` answer without touching the hardware.

#include "gui/dbuscallercheck.h"

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace KV::HardwareInterface {
class BoardController;
}

class DbusBoardController : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "nordaxis.Velquor.manager1")

public:
    DbusBoardController(std::shared_ptr<KV::HardwareInterface::BoardController> board, QObject* parent);
    ~DbusBoardController() override;

    // Besides root, the one user whose debug commands are served (the
    // process's effective user by default).
    void setProgramUser(uint uid) { m_callers.setProgramUser(uid); }

public slots:
    // Opens nothing: false for every id.
    bool open(int id);
    // Sends the text to the HMI board as one raw frame; the board's answer
    // is not reported.
    void debugCommand(QString text);
    // Always empty.
    QStringList list();

private:
    std::shared_ptr<KV::HardwareInterface::BoardController> m_board;
    DbusCallerCheck m_callers;
};

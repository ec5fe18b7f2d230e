#pragma once

// The D-Bus methods that send raw frames to the board or read files on the
// program's behalf answer only root and the user the program runs as; the
// bus policy shipped with the program admits the same two users. A call made
// directly (from QML or C++, not over the bus) is the program's own.

#include <QDBusContext>

class DbusCallerCheck
{
public:
    // The program's user is the process's effective user.
    DbusCallerCheck();

    uint programUser() const { return m_programUid; }
    void setProgramUser(uint uid) { m_programUid = uid; }

    // True when the call being served may go on. Otherwise the call is
    // answered with an access-denied error, the refusal is logged with
    // `method`, and the caller must return without acting.
    bool admits(const QDBusContext& context, const char* method) const;

private:
    uint m_programUid;
};

#pragma once

// The locker's serial code when the command line gives none: the content of
// the serial-code file; else the processor serial of a Raspberry Pi
// ("RPI:" for a BCM27xx, "RPI3:" for a BCM28xx); else
// "LinuxMachineId:" and the machine id. Null when none of them is there. A
// file that is empty or blank, holds a NUL byte, or is no regular file,
// counts as absent; a serial-code file that counts so is logged with the
// reason.

#include "app/shellsetup.h"

#include <QString>

QString deriveSerialCode(const SerialCodeSources& sources);

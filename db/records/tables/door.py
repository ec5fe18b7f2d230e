from model import *

TABLE = Table(
    name="Door",
    comment="One lockable door of the cabinet.",
    columns=[
        Column("Id", INT, key=True),
        Column("Number", STRING, not_null=True, unique=True),
        # Not NULL in practice (the save always writes it) but never required:
        # a door may be stored before its type is known.
        Column("Type", ENUM, enum="DoorType"),
        Column("Temperature", ENUM, enum="TemperatureType", not_null=True),
        Column("Size", ENUM, enum="DoorSize", not_null=True),
        Column("IsInhibited", BOOL),
        Column("Priority", INT),
        Column("TemperatureSensorAddress", STRING),
        # The outer door through which this door is reached; a plain number,
        # the door manager follows it.
        Column("ExternalDoorId", INT, optional=True),
    ],
    enums=[
        Enumeration("DoorType", [(1, "Internal"), (2, "External"), (3, "Controller")]),
        Enumeration("TemperatureType", [(1, "Ambient"), (2, "Cold"), (3, "Frozen")]),
        Enumeration("DoorSize", [(1, "Small"), (2, "Medium"), (3, "Big"), (4, "Large")]),
    ],
    # Only an update of a stored door is a change the master has to learn.
    journal=Journal("MainJournalDoor", "RefDoorId", on_create=False, on_update=True, on_remove=False),
    key_has_json=True,
    handwritten_includes=["<functional>"],
    handwritten=[
        "bool IsAssignedToParcel();",
        "static void getAvailableDoors(std::function<void(unsigned int, unsigned int, unsigned int)> callback);",
        "static int getFreeDoor(unsigned int size, unsigned int temperature);",
        "static int getFreeDoorExternalDoorHint(unsigned int size, unsigned int temperature, int externalDoorId);",
        "static std::unique_ptr<DB::Door> getDoorByAddress(int address);",
    ],
)

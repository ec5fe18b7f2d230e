from model import *

TABLE = Table(
    name="Access",
    comment="The credentials a person logs in with; each row is completed by one PIN table.",
    columns=[
        # The master gives the keys; the locker never assigns one.
        Column("Id", INT, key=True, required=True),
        Column("Type", ENUM, enum="AccessType", not_null=True, required=False, read_only=True),
        # The user lives on the master only.
        Column("UserId", INT, not_null=True, external_key="UserPk"),
        Column("CreatedAt", DATETIME, not_null=True, auto_time="create"),
        Column("UpdatedAt", DATETIME, not_null=True, auto_time="update"),
    ],
    enums=[
        Enumeration("AccessType", [(1, "LockerTransporterPin"), (2, "LockerSecurityPin"),
                                   (3, "LockerMaintenancePin")]),
    ],
    abstract=True,
    subclasses=[
        Subclass("LockerTransporterPin", 1),
        Subclass("LockerSecurityPin", 2),
        Subclass("LockerMaintenancePin", 3),
    ],
    key_has_json=True,
)

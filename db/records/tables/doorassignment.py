from model import *

TABLE = Table(
    name="DoorAssignment",
    comment="A door is taken while it has a row here that is not soft-deleted.",
    columns=[
        Column("Id", INT, key=True),
        Column("Type", ENUM, enum="DoorAssignmentType", not_null=True, required=False, read_only=True),
        # No SQL reference: soft-deleted assignments outlive their door.
        Column("DoorId", INT, not_null=True, index=True, references="Door"),
        Column("IsDeleted", BOOL, not_null=True, required=False),
        Column("CreatedAt", DATETIME, not_null=True, auto_time="create"),
        Column("UpdatedAt", DATETIME, not_null=True, auto_time="update"),
        Column("DeletedAt", DATETIME),
    ],
    enums=[Enumeration("DoorAssignmentType", [(3, "ParcelDoorAssignment")])],
    autoincrement=True,
    soft_delete=True,
    abstract=True,
    # Its one kind: a door given to a parcel pickup.
    subclasses=[Subclass("ParcelDoorAssignment", 3)],
    key_has_json=True,
)

from model import *

TABLE = Table(
    name="Event",
    comment="Door events pushed to the master; each row is completed by one event table.",
    columns=[
        Column("Id", INT, key=True),
        Column("Type", ENUM, enum="EventType", not_null=True, required=False, read_only=True),
        Column("IsRead", BOOL),
        # The events service pushes the rows holding 0: a NULL would never be
        # pushed.
        Column("IsSynced", BOOL, not_null=True, required=False, sql_default="DEFAULT 0"),
        Column("CreatedAt", DATETIME, not_null=True, auto_time="create"),
        Column("UpdatedAt", DATETIME, not_null=True, auto_time="update"),
    ],
    enums=[Enumeration("EventType", [(1, "OpenDoorEvent"), (2, "InhibitedDoorEvent")])],
    autoincrement=True,
    abstract=True,
    subclasses=[Subclass("OpenDoorEvent", 1), Subclass("InhibitedDoorEvent", 2)],
    handwritten_includes=["<functional>"],
    handwritten=["static void getAllNotSynced(std::function<void(std::unique_ptr<DB::Event>)> callback);"],
)

from model import *

TABLE = Table(
    name="ClusterNode",
    comment="The nodes of the cluster the locker belongs to; node 1 is the master.",
    columns=[
        # Node ids are handed out by the cluster, never by SQLite.
        Column("Id", INT, key=True, required=True),
        # The master's own database identity; NULL until the first key exchange.
        Column("DatabaseKey", STRING),
        Column("CreatedAt", DATETIME, not_null=True, auto_time="create"),
        Column("SessionBeginAt", DATETIME),
        Column("SessionEndAt", DATETIME),
        Column("SessionDisconnected", BOOL),
        Column("SessionTimedOut", BOOL),
    ],
)

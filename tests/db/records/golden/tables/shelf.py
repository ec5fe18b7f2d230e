from model import *

# A small table with one of each feature the schema writer knows.
TABLE = Table(
    name="Shelf",
    comment="A shelf of the golden test.",
    columns=[
        Column("Id", INT, key=True),
        Column("Label", STRING, not_null=True, unique=True),
        Column("Kind", ENUM, enum="ShelfKind", not_null=True),
        Column("Width", FLOAT),
        Column("Depth", INT, optional=True, index=True),
        Column("IsDeleted", BOOL, not_null=True, required=False),
        Column("DeletedAt", DATETIME),
        Column("Photo", BYTES),
    ],
    enums=[Enumeration("ShelfKind", [(1, "Open"), (2, "Closed")])],
    autoincrement=True,
    soft_delete=True,
    key_has_json=True,
)

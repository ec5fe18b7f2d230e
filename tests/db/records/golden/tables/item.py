from model import *

# An abstract root with two kinds, only one of them described: the other's
# rows are unknown to this build.
TABLE = Table(
    name="Item",
    columns=[
        Column("Id", INT, key=True),
        Column("Type", ENUM, enum="ItemKind", not_null=True, required=False, read_only=True),
        # ... and then its items, taken from the items' own association cursor.
        Column("ShelfId", INT, not_null=True, index=True, references="Shelf", cascade_rank=2,
               cascade_via_association=True),
        Column("IsDeleted", BOOL, not_null=True, required=False),
        Column("CreatedAt", DATETIME, not_null=True, auto_time="create"),
        Column("UpdatedAt", DATETIME, not_null=True, auto_time="update"),
        Column("DeletedAt", DATETIME),
    ],
    enums=[Enumeration("ItemKind", [(1, "BookItem"), (2, "ToolItem")])],
    autoincrement=True,
    soft_delete=True,
    abstract=True,
    subclasses=[Subclass("BookItem", 1), Subclass("ToolItem", 2)],
    key_has_json=True,
)

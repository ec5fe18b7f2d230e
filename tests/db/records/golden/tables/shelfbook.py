from model import *

TABLE = Table(
    name="ShelfBook",
    columns=[
        Column("ShelfId", INT, key=True, not_null=True, references="Shelf"),
        Column("Isbn", STRING, key=True, not_null=True),
    ],
)

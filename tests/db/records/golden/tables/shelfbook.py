from model import *

TABLE = Table(
    name="ShelfBook",
    columns=[
        # Hard-removing a shelf removes its books first, through getAllBooks.
        Column("ShelfId", INT, key=True, not_null=True, references="Shelf", cascade_rank=1,
               reverse_alias="getAllBooks"),
        Column("Isbn", STRING, key=True, not_null=True),
    ],
)

from model import *

TABLE = Table(
    name="BookItem",
    base="Item",
    columns=[
        Column("RefItemId", INT, key=True),
        Column("Title", STRING, not_null=True),
    ],
)

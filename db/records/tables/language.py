from model import *

TABLE = Table(
    name="Language",
    comment="The interface languages the chooser offers; delivered with the database file.",
    columns=[
        Column("Id", INT, key=True),
        Column("Filename", STRING, not_null=True),
        Column("Label", STRING, not_null=True),
        Column("Order", INT, not_null=True, unique=True),
    ],
)

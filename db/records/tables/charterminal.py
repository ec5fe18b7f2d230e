from model import *

TABLE = Table(
    name="CharTerminal",
    comment="Character terminals by their integer address.",
    columns=[
        Column("Id", INT, key=True),
        Column("Address", INT, not_null=True, unique=True),
    ],
)

from model import *

# A key/value table: schema only, no record class. The database manager reads
# its table of this name whenever it opens a database, so the golden database
# has it too.
TABLE = Table(
    name="DatabaseManagerSettings",
    columns=[
        Column("Key", STRING, key=True, not_null=True),
        Column("Value", STRING),
    ],
    record=False,
)

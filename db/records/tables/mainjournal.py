from model import *

TABLE = Table(
    name="MainJournal",
    comment="The local change journal pushed to the master; ids are never reused.",
    columns=[
        Column("Id", INT64, key=True),
        Column("CreatedAt", DATETIME, not_null=True, sql_type="TEXT", auto_time="create"),
    ],
    autoincrement=True,
    key_has_json=True,
    dirty_accessors=False,
    handwritten=[
        "static long long getMinimumId();",
        "static long long getMaximumId();",
    ],
)

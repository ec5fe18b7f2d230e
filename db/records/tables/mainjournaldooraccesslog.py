from model import *

TABLE = Table(
    name="MainJournalDoorAccessLog",
    comment="Journal entries that record a change of a door access-log row. The row may be gone.",
    columns=[
        Column("RefMainJournalId", INT64, key=True, not_null=True, references="MainJournal"),
        # A plain number: a removal is journaled for a row that no longer exists.
        Column("RefDoorAccessLogId", INT, key=True, not_null=True),
    ],
    journal_link_for="DoorAccessLog",
    journal_link_rank=2,
    dirty_accessors=False,
    clean_copies=True,
)

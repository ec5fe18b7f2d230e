from model import *

TABLE = Table(
    name="MainJournalParcelPickupHistory",
    comment="Journal entries that record a change of a pickup's history row. The row may be gone.",
    columns=[
        Column("RefMainJournalId", INT64, key=True, not_null=True, references="MainJournal"),
        # A plain number: a hard-removed history row keeps its link rows.
        Column("RefParcelPickupHistoryId", INT, key=True, not_null=True),
    ],
    journal_link_for="ParcelPickupHistory",
    journal_link_rank=4,
    dirty_accessors=False,
    clean_copies=True,
)

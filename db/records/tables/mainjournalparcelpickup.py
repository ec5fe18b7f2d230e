from model import *

TABLE = Table(
    name="MainJournalParcelPickup",
    comment="Journal entries that record a change of a parcel pickup. The pickup may be gone.",
    columns=[
        Column("RefMainJournalId", INT64, key=True, not_null=True, references="MainJournal"),
        # A plain number: a hard-removed pickup keeps its link rows.
        Column("RefParcelPickupId", INT, key=True, not_null=True),
    ],
    journal_link_for="ParcelPickup",
    journal_link_rank=3,
    dirty_accessors=False,
    clean_copies=True,
)

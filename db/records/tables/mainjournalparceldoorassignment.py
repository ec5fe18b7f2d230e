from model import *

TABLE = Table(
    name="MainJournalParcelDoorAssignment",
    comment="Journal entries that record a change of a parcel-door assignment. The assignment may be gone.",
    columns=[
        Column("RefMainJournalId", INT64, key=True, not_null=True, references="MainJournal"),
        # A plain number: a hard-removed assignment keeps its link rows.
        Column("RefParcelDoorAssignmentId", INT, key=True, not_null=True),
    ],
    journal_link_for="ParcelDoorAssignment",
    journal_link_rank=6,
    dirty_accessors=False,
    clean_copies=True,
)

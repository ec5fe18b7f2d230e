"""The vocabulary of the table descriptions.

Every file in db/records/tables/ builds one `Table` from these classes and
names it TABLE. The generator reads nothing else: the schema and the record
classes both come from these objects, so a table is described exactly once.
"""

from dataclasses import dataclass, field
from typing import List, Optional, Tuple


# Value kinds of a column, as the record holds them in memory.
INT = "int"
INT64 = "int64"
FLOAT = "float"
BOOL = "bool"
STRING = "string"
DATETIME = "datetime"
BYTES = "bytes"
ENUM = "enum"

_DEFAULT_SQL_TYPE = {
    INT: "INTEGER",
    INT64: "INTEGER",
    FLOAT: "REAL",
    BOOL: "INTEGER",
    STRING: "TEXT",
    DATETIME: "DATETIME",
    BYTES: "BLOB",
    ENUM: "INTEGER",
}


@dataclass
class Enumeration:
    """A database enumeration: stored as its value, named in JSON."""

    name: str  # C++ name inside namespace DB, e.g. "DoorType"
    members: List[Tuple[int, str]]  # (stored value, JSON name) in table order


@dataclass
class Column:
    name: str
    kind: str
    # For ENUM columns: the enumeration's name (declared by some table).
    enum: Optional[str] = None
    # Part of the primary key (in declaration order of the key columns).
    key: bool = False
    # NOT NULL in the table. For text, date-time and byte columns the setter
    # also refuses a null value. Key columns never hold NULL.
    not_null: bool = False
    # A new record must have this column's dirty bit set before its first
    # save. Defaults to not_null for non-key columns; on a single integer key
    # it means the key is always given, never assigned by SQLite.
    required: Optional[bool] = None
    # The record holds an optional (std::experimental::optional) for a
    # nullable number or enumeration.
    optional: bool = False
    # Own SQL declaration type when it differs from the kind's default.
    sql_type: Optional[str] = None
    # Extra SQL after the type (e.g. "DEFAULT 0"); rarely needed.
    sql_default: Optional[str] = None
    # A unique index: the record gets getRecordViaIndex<Name>.
    unique: bool = False
    # A plain index: the record gets getAllViaIndex<Name>.
    index: bool = False
    # Foreign key in the record's sense (no SQL REFERENCES clause is written:
    # the program enables no foreign-key enforcement and removes dependants
    # itself). Names the referenced table; its key column is implied.
    references: Optional[str] = None
    # The key of a record that only the master stores, by its key class in
    # db/keys.h ("UserPk"): the key accessors and findBy<Relation>, but no
    # record getter, association or reverse accessor.
    external_key: Optional[str] = None
    # Name of the relation for accessor names; defaults to the column name
    # without its final "Id" (DoorId -> Door).
    relation: Optional[str] = None
    # Whether the referenced record lists this table among its reverse
    # accessors (getAll<Child>Via<Relation>).
    reverse: bool = True
    # Hard-removing the referenced row hard-removes the rows of this table
    # first; rank orders the dependants' kinds (lower first).
    cascade_rank: Optional[int] = None
    # A second name of the parent's reverse accessor, with its own tag (the
    # door's getAllLocks); the parent's cascade walks the rows through it.
    reverse_alias: Optional[str] = None
    # The parent's cascade takes these rows from this record's
    # getAllVia<Relation>Association cursor instead of its reverse accessor
    # (the door's events).
    cascade_via_association: bool = False
    # Set to the current time on insert ("create") or on insert and update
    # ("update") unless the caller set it.
    auto_time: Optional[str] = None
    # A key column whose setter is not generated (the subclass "Type").
    read_only: bool = False
    # Whether the relation has its findBy<Relation>: every reference, to a
    # described table or to an external key, has one unless told otherwise.
    find_by: Optional[bool] = None

    def __post_init__(self):
        if self.kind == ENUM and not self.enum:
            raise ValueError(f"column {self.name}: an enumeration column names its enumeration")
        if self.required is None:
            self.required = self.not_null and not self.key
        if self.references and self.external_key:
            raise ValueError(f"column {self.name}: a column refers to a described table or to an external key")
        if (self.references or self.external_key) and self.relation is None:
            self.relation = self.name[:-2] if self.name.endswith("Id") else self.name
        if self.find_by is None:
            self.find_by = bool(self.references or self.external_key)
        elif not (self.references or self.external_key):
            raise ValueError(f"column {self.name}: findBy needs a reference")

    @property
    def declared_sql_type(self) -> str:
        return self.sql_type or _DEFAULT_SQL_TYPE[self.kind]


@dataclass
class Index:
    columns: List[str]
    unique: bool = False
    name: Optional[str] = None


@dataclass
class Journal:
    """How a record writes the change journal (MainJournal + link table)."""

    link_table: str  # e.g. "MainJournalDoor"
    link_column: str  # e.g. "RefDoorId"
    on_create: bool = True
    on_update: bool = True
    on_remove: bool = True
    # The journal entry's commit record of a save says "created" (the door's
    # does); otherwise all three of its flags are false. The journal's
    # listeners look only at its key.
    commit_created: bool = True


@dataclass
class Member:
    """A hand-written data member of a record, declared after its persisted
    flag and copied with it (its type copies itself). The default
    constructor sets it up with init when one is given."""

    type: str
    name: str
    init: Optional[str] = None


@dataclass
class Subclass:
    """A concrete table of a class-table inheritance rooted at this table."""

    table: str
    type_value: int


@dataclass
class Table:
    name: str
    columns: List[Column]
    enums: List[Enumeration] = field(default_factory=list)
    indexes: List[Index] = field(default_factory=list)
    # The key is assigned by SQLite's AUTOINCREMENT sequence: ids are never
    # reused, and the master can set the sequence.
    autoincrement: bool = False
    journal: Optional[Journal] = None
    # IsDeleted/DeletedAt columns: removal is soft by default.
    soft_delete: bool = False
    # The root of a class-table inheritance: not instantiable itself.
    abstract: bool = False
    subclasses: List[Subclass] = field(default_factory=list)
    # For a subclass table: the base table; its first key column holds the
    # base row's Id.
    base: Optional[str] = None
    # A change-journal link table: composite key, written once, no per-column
    # dirty accessors.
    journal_link_for: Optional[str] = None
    # The link table's place in the journal's removal cascade.
    journal_link_rank: Optional[int] = None
    # False for tables that have no record class (the key/value settings).
    record: bool = True
    # Per-column dirty accessors (dirtyC() and dirtyC(bool)); the change
    # journal and its link records have none.
    dirty_accessors: bool = True
    # A copy starts without dirty bits, and an assignment keeps the target's
    # own: a copy of a new record must be given its columns again before it
    # can be saved (the journal link records, the door's excepted).
    clean_copies: bool = False
    # The key class has a JSON form, a finder and debug printers.
    key_has_json: bool = False
    # Declarations of hand-written members, added to the class as written;
    # their definitions live beside the description (tables/<name>.cpp).
    handwritten: List[str] = field(default_factory=list)
    # Includes the hand-written declarations need.
    handwritten_includes: List[str] = field(default_factory=list)
    # Hand-written data members (private), copied with the record.
    members: List[Member] = field(default_factory=list)
    # A hand-written private member function, void name(), that every save
    # which writes calls after the row and its journal rows are written (a
    # new record is persisted by then) and before the validate-after and
    # after-save callbacks, inside the save's transaction.
    save_step: Optional[str] = None
    # Short comment written above the table in the schema.
    comment: Optional[str] = None

    def __post_init__(self):
        names = [c.name for c in self.columns]
        if len(set(names)) != len(names):
            raise ValueError(f"table {self.name}: duplicate column")
        if not any(c.key for c in self.columns):
            raise ValueError(f"table {self.name}: no key column")
        if len(self.columns) > 32:
            raise ValueError(f"table {self.name}: the dirty mask holds 32 columns")
        for index in self.indexes:
            for column in index.columns:
                if column not in names:
                    raise ValueError(f"table {self.name}: index on unknown column {column}")
        if self.autoincrement:
            key = self.key_columns
            if len(key) != 1 or key[0].kind not in (INT, INT64):
                raise ValueError(f"table {self.name}: AUTOINCREMENT needs one integer key column")
            if key[0].required:
                raise ValueError(f"table {self.name}: AUTOINCREMENT assigns the key the caller gives")
        if self.soft_delete and not {"IsDeleted", "DeletedAt"} <= set(names):
            raise ValueError(f"table {self.name}: soft delete needs IsDeleted and DeletedAt")

    @property
    def key_columns(self) -> List[Column]:
        return [c for c in self.columns if c.key]

    def column(self, name: str) -> Column:
        for c in self.columns:
            if c.name == name:
                return c
        raise KeyError(f"table {self.name}: no column {name}")

    def all_indexes(self) -> List[Index]:
        """Declared indexes plus those that columns ask for, in column order."""
        result = []
        for c in self.columns:
            if c.unique:
                result.append(Index([c.name], unique=True))
            elif c.index:
                result.append(Index([c.name]))
        result.extend(self.indexes)
        return result

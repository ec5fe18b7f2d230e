"""Loads the table descriptions of a directory."""

import importlib.util
import os
import sys

from model import Table


def load_tables(directory):
    """Every TABLE of the *.py files in `directory`, sorted by table name.

    Cross-table facts are checked here, where all tables are known: an
    enumeration is declared once, a reference names a described table, a
    journal names a described link table and its column, a link table has its
    rank, an abstract root's kinds are values of its kind enumeration under
    their own names, hand-written data members and save steps stay out of
    inheritance, and no two dependants of a parent share a cascade rank.
    Each refusal names the description and its fault.
    """
    here = os.path.dirname(os.path.abspath(__file__))
    if here not in sys.path:
        sys.path.insert(0, here)
    tables = []
    for file_name in sorted(os.listdir(directory)):
        if not file_name.endswith(".py") or file_name.startswith("_"):
            continue
        path = os.path.join(directory, file_name)
        spec = importlib.util.spec_from_file_location("table_" + file_name[:-3], path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        table = getattr(module, "TABLE", None)
        if not isinstance(table, Table):
            raise ValueError(f"{path}: defines no TABLE")
        table.source_file = path
        tables.append(table)
    tables.sort(key=lambda t: t.name)
    check(tables)
    return tables


def fault(table, text):
    """A description error that names the file and the table."""
    source = os.path.basename(getattr(table, "source_file", "") or "") or "description"
    return ValueError(f"{source} (table {table.name}): {text}")


def check(tables):
    by_name = {}
    for table in tables:
        if table.name in by_name:
            raise ValueError(f"table {table.name} is described twice")
        by_name[table.name] = table
    enums = {}
    for table in tables:
        for enum in table.enums:
            if enum.name in enums:
                raise ValueError(f"enumeration {enum.name} is declared twice")
            enums[enum.name] = enum
    for table in tables:
        for column in table.columns:
            if column.enum and column.enum not in enums:
                raise ValueError(f"{table.name}.{column.name}: unknown enumeration {column.enum}")
            if column.references and column.references not in by_name:
                raise ValueError(f"{table.name}.{column.name}: references undescribed table {column.references}")
        if table.base and table.base not in by_name:
            raise ValueError(f"{table.name}: undescribed base table {table.base}")
    for table in tables:
        check_journal(table, by_name)
        check_kinds(table, by_name, enums)
    check_cascade_ranks(tables)
    return by_name, enums


def check_journal(table, by_name):
    """The save writes the journal's link row by its table and column, and the
    journal's removal walks the link tables by rank: both must exist."""
    journal = table.journal
    if journal:
        link = by_name.get(journal.link_table)
        if link is None:
            raise fault(table, f"its journal names the link table {journal.link_table}, which is not described")
        if journal.link_column not in [c.name for c in link.columns]:
            raise fault(table, f"its journal link table {link.name} has no column {journal.link_column}")
    if table.journal_link_for and table.journal_link_rank is None:
        raise fault(table, "a journal link table needs journal_link_rank, its place in the journal's removal")


def check_kinds(table, by_name, enums):
    """A kind is built, stored and removed by its value in the root's kind
    enumeration, and named in JSON by that value's name."""
    if table.abstract:
        kind_columns = [c for c in table.columns if c.read_only and c.enum]
        if len(kind_columns) != 1:
            raise fault(table, "an abstract root needs exactly one read-only enumeration column, its kind")
        enum = enums[kind_columns[0].enum]
        names = dict(enum.members)
        for sub in table.subclasses:
            if sub.type_value not in names:
                raise fault(table, f"subclass {sub.table} has the value {sub.type_value}, "
                                   f"which {enum.name} does not list")
            if names[sub.type_value] != sub.table:
                raise fault(table, f"subclass {sub.table} has the value {sub.type_value}, "
                                   f"which {enum.name} names {names[sub.type_value]}")
    if (table.abstract or table.base) and (table.members or table.save_step):
        raise fault(table, "hand-written data members and save steps belong to records without inheritance")
    if table.base:
        root = by_name[table.base]
        if not root.abstract or table.name not in [s.table for s in root.subclasses]:
            raise fault(table, f"its base {root.name} does not list it among its subclasses")


def check_cascade_ranks(tables):
    """A parent removes its dependants kind after kind by rank; two kinds of
    one rank would leave the order to chance."""
    ranks = {}
    for table in tables:
        for column in table.columns:
            if column.references is None or column.cascade_rank is None:
                continue
            key = (column.references, column.cascade_rank)
            if key in ranks:
                other, other_column = ranks[key]
                raise fault(table, f"{table.name}.{column.name} and {other.name}.{other_column.name} both "
                                   f"take cascade rank {column.cascade_rank} under {column.references}")
            ranks[key] = (table, column)

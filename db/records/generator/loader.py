"""Loads the table descriptions of a directory."""

import importlib.util
import os
import sys

from model import Table


def load_tables(directory):
    """Every TABLE of the *.py files in `directory`, sorted by table name.

    Cross-table facts are checked here, where all tables are known: an
    enumeration is declared once, a reference names a described table, a
    journal names its link table.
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
    return by_name, enums

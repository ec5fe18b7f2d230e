#!/usr/bin/env python3
"""Generates the schema and the record classes from the table descriptions.

    generate.py --tables DIR --schema FILE
    generate.py --tables DIR --records OUTDIR
    generate.py --tables DIR --list-records

Files are rewritten only when their text changes, so a rebuild after an edit
recompiles only the records whose generated text moved.
"""

import argparse
import os
import sys

# The descriptions are imported as modules; keep the source tree free of
# byte-code caches.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from loader import load_tables  # noqa: E402
import schema  # noqa: E402


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tables", required=True, help="directory of the table descriptions")
    parser.add_argument("--schema", help="write the SQL schema to this file")
    parser.add_argument("--records", help="write the record classes into this directory")
    parser.add_argument("--list-records", action="store_true", help="print the base names of the record files")
    args = parser.parse_args(argv)

    tables = load_tables(args.tables)
    if args.schema:
        write_if_changed(args.schema, schema.schema_sql(tables))
    if args.records or args.list_records:
        import records

        generated = records.generate(tables)
        if args.list_records:
            print(";".join(sorted(generated)))
        if args.records:
            for base_name, (header, source) in generated.items():
                write_if_changed(os.path.join(args.records, base_name + ".h"), header)
                write_if_changed(os.path.join(args.records, base_name + ".cpp"), source)
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Class-table inheritance: an abstract root record and its concrete kinds.

The root's table holds what every kind has, including the kind column
`Type`; each concrete kind adds a table whose first key column holds the root
row's `Id`. The root loads rows by joining every described kind's table and
builds the kind whose joined row is present; a kind that is not described is
not known to this build, so its rows count as "unknown concrete instance".
"""

import os

import cpp
from cpp import cpp_string, lower_first, quote
from model import ENUM
from records import PAD_ALL, PAD_FIND, Record, block, file_base, indented, sql_literal


class InheritanceRecord(Record):
    """What the root and its kinds share: one integer key (the root's Id), a
    live-row condition when the root soft-deletes, and flags-aware finders."""

    chained_binds = True
    inline_json_key = True

    def soft(self):
        """Whether the rows are soft-deleted (the root's table says)."""
        raise NotImplementedError

    def column_ref(self, name):
        """A root column as the record's own finder statements name it."""
        raise NotImplementedError

    def live_condition(self):
        """The condition that keeps soft-deleted rows out, after the other conditions."""
        return f" and {quote(self.builder_table())}.`IsDeleted` = 0"

    def find_by_pk(self):
        """findByPk(id): the record of its kind; soft-deleted ones only when asked."""
        n = self.name
        arg = lower_first(self.key[0].name)
        out = [f"std::unique_ptr<{n}> {n}::findByPk({self.key_params()}, Flags flags)", "{"]
        out.append(f"    SqlQuery query({self.tag('findByPk')});")
        if self.soft():
            out.append("    QString sql = QString::fromUtf8(kFindByPkSql);")
            out.append("    if (!flags.test(Flag::IncludeDeleted))")
            out.append(f"        sql += QLatin1String({cpp_string(self.live_condition())});")
            out.append("    query.prepare(sql);")
        else:
            out.append("    (void)flags;")
            out.append("    query.prepare(kFindByPkSql);")
        out.append(f'    query.bindValue(":{arg}", {arg}).exec();')
        out += ["    if (!query.hasRecords())", "        return {};", f"    return {self.find_by_pk_read()};", "}", ""]
        return out

    def find_by_relation(self, c, p, select_from, column=None):
        """findBy<Relation>(parent key): the record whose column c names the
        parent; column is how the statement names c (a root column by default)."""
        n = self.name
        out = [f"std::unique_ptr<{n}> {n}::findBy{c.relation}(const {p.key_class}& key, Flags flags)", "{"]
        out.append(f'    SqlQuery query("DB::DoorAssignment::findBy{c.relation}");')
        sql = f"{select_from} WHERE {column or self.column_ref(c.name)} = :Id"
        live = f" AND {self.column_ref('IsDeleted')} = 0"
        out += self.prepare_live_or_all(sql, live, self.soft())
        out.append(f'    query.bindValue(":Id", key.{p.key_field}).exec();')
        out += ["    if (!query.hasRecords())", "        return {};"]
        out += [f"    return findByPk(query.value<{cpp.value_type(self.key[0])}>(0), flags);", "}", ""]
        return out


class AbstractRecord(InheritanceRecord):
    """The root record of an inheritance (DB::DoorAssignment)."""

    def __init__(self, table, schema):
        super().__init__(table, schema)
        self.kinds = schema.described_subclasses(table)
        self.kind_column = next(c for c in self.cols if c.read_only)

    # --------------------------------------------------------------- texts
    def kind_condition(self):
        values = ", ".join(str(v) for v, _ in self.kinds)
        return f"{quote(self.name)}.{quote(self.kind_column.name)} in ({values})"

    def join_clause(self, sub):
        return (
            f"{quote(sub.name)} ON {quote(sub.name)}.{quote(sub.key_columns[0].name)} = "
            f"{quote(self.name)}.{quote(self.key[0].name)}"
        )

    def all_select_items(self):
        items = [f"{quote(self.name)}.{quote(c.name)}" for c in self.cols]
        for _, sub in self.kinds:
            items += [f"{quote(sub.name)}.{quote(c.name)}" for c in sub.columns]
        return items

    def builder_select_items(self):
        return self.all_select_items()

    def builder_left_joins(self):
        return [self.join_clause(sub) for _, sub in self.kinds]

    def builder_initial_conditions(self):
        return [self.kind_condition()]

    def soft(self):
        return self.t.soft_delete

    def column_ref(self, name):
        return quote(name)

    def find_by_pk_read(self):
        return "readRow(query, Loader::FindByPk)"

    def soft_condition(self, qualified):
        if not self.t.soft_delete:
            return ""
        return f" and {quote(self.name)}.`IsDeleted` = 0" if qualified else " and `IsDeleted` = 0"

    # -------------------------------------------------------------- header
    def header_class(self):
        t = self.t
        n = self.name
        out = []
        out.append(f"// The abstract root of the {n} kinds; every record handed out is of a")
        out.append("// concrete kind.")
        out += self.class_opening(n, "Object")
        out += self.header_nested_types(field_comment=False)
        out.append(f"    ~{n}() override;")
        out.append("")
        out.append("    void restore_state(const Internal::Transaction::ObjectRestore& snapshot) override;")
        out.append("    virtual QJsonObject getPropertiesAsJson() const = 0;")
        out.append("    virtual void setPropertiesFromJson(const QJsonObject& object) = 0;")
        out.append("    virtual void save(SaveType saveType = SaveType::Default) = 0;")
        out.append("    virtual void remove() = 0;")
        out.append("    virtual void remove(RemoveMode mode) = 0;")
        out.append("")
        out += self.header_key_accessors()
        for c in self.cols:
            out += self.header_column(c)
        out += self.header_relations()
        out.append("    // A new, empty record of the kind the JSON value names.")
        out.append(f"    static std::unique_ptr<{n}> createFromJsonTypeField(const QJsonValue& value);")
        out.append(f"    static std::unique_ptr<{n}> createFromJson(const QJsonObject& object);")
        out.append("")
        out += self.header_finders()
        out.append("    // Removal of whichever kind the record is, inside the caller's transaction.")
        if t.soft_delete:
            out.append(f"    static void remove_soft({n}& record, QDateTime time);")
        out.append(f"    static void remove_hard({n}& record, QDateTime time);")
        out.append("")
        out += self.header_callback_registration()
        out += self.header_handwritten(comment=False)
        out.append("protected:")
        out.append(f"    {n}();")
        out.append(f"    {n}(const {n}& other);")
        out.append(f"    {n}& operator=(const {n}& other);")
        out.append("")
        out += ["    bool m_persisted = false;", "    quint32 m_dirty = 0;"]
        out += self.header_members(self.cols)
        out.append("")
        out.append("private:")
        out.append(f"    friend class {n}QueryBuilder;")
        out.append("    enum class Loader")
        out.append("    {")
        out.append("        FindByPk,")
        out.append("        GetAll,")
        out.append("        QueryResult,")
        out.append("    };")
        out.append(f"    static std::unique_ptr<{n}> readRow(SqlQuery& query, Loader loader);")
        out.append(f"    static RowLoader<{n}> getAllLoader();")
        out.append(f"    static RowLoader<{n}> queryResultLoader();")
        out.append("};")
        out.append("")
        return out

    @property
    def finder_comments(self):
        if not self.t.soft_delete:
            return {"getRecordsCount": "Rows of every kind, also of kinds this build does not describe."}
        return {
            "findNextByPk": "The next and first live records; soft-deleted rows are always skipped.",
            "getRecordsCount": "Live rows of every kind.",
        }

    def header_index_finders(self):
        """Every indexed column of the root names one record (its unique index finder)."""
        return [
            f"    static std::unique_ptr<{self.name}> getRecordViaIndex{self.index_name(c)}({cpp.param(c)} value, Flags flags = Flags());"
            for c in self.cols
            if c.unique or c.index
        ]

    def header_commit_info(self):
        # The root has no commit record of its own: its kinds' stand for it.
        return []

    # -------------------------------------------------------------- source
    def source_includes(self):
        includes = {'"db/common.h"', '"db/guards.h"', '"db/records/support.h"', '"db/sqlquery.h"'}
        includes |= {f'"db/records/{file_base(child)}.h"' for child, _ in self.s.children(self.t)}
        includes |= {f'"db/records/{file_base(sub)}.h"' for _, sub in self.kinds}
        return includes

    def source_commit_info(self):
        # The root has no commit record of its own: its kinds' stand for it.
        return []

    def source_members(self):
        parts = [self.source_statements(), self.source_key(), self.source_lifecycle()]
        parts += [self.source_column(c) for c in self.cols]
        parts += [self.source_relations(), self.source_factories(), self.source_rows(), self.source_finders()]
        parts += [self.source_remove(), self.source_callbacks(), self.source_builder()]
        return [line for part in parts for line in part]

    def source_statements(self):
        n = self.name
        qn = quote(n)
        k = self.key[0].name
        sel = ", ".join(self.all_select_items())
        joins_find = "".join(f"\n{PAD_FIND}LEFT JOIN {self.join_clause(sub)}" for _, sub in self.kinds)
        joins_all = "".join(f"\n{PAD_ALL}LEFT JOIN {self.join_clause(sub)}" for _, sub in self.kinds)
        out = self.statement(
            "kFindByPkSql",
            f"SELECT {sel}\n{PAD_FIND}FROM {qn}{joins_find}\n{PAD_FIND}WHERE {qn}.{quote(k)} = :{lower_first(k)} and "
            + self.kind_condition(),
        )
        after = f"{quote(k)} > :{k}"
        next_where = f"{qn}.`IsDeleted` = 0 AND ({after})" if self.t.soft_delete else after
        out += self.statement(
            "kFindNextByPkSql",
            f"SELECT {quote(k)}\n{PAD_FIND}FROM {qn}\n{PAD_FIND}WHERE {next_where}\n"
            f"{PAD_FIND}ORDER BY {quote(k)} ASC\n{PAD_FIND}LIMIT 1",
        )
        soft_where = f" WHERE {qn}.`IsDeleted` = 0" if self.t.soft_delete else ""
        out += self.statement("kFindNextSql", f"SELECT {quote(k)}\n{PAD_FIND}FROM {qn}{soft_where}\n{PAD_FIND}LIMIT 1")
        out += self.bound_statements(quote(k), qn, f"{quote(k)} ASC", f"{quote(k)} DESC")
        count_where = " WHERE `IsDeleted` = 0" if self.t.soft_delete else ""
        out += self.statement("kRecordsCountSql", f"SELECT COUNT(*) FROM {qn}{count_where}")
        out += self.statement(
            "kGetAllSql", f"SELECT {sel}\n{PAD_ALL}FROM {qn}{joins_all}\n{PAD_ALL}WHERE {self.kind_condition()}\n    "
        )
        # No lookup statements: its index and relation finders write their own,
        # which leave out soft-deleted rows unless asked.
        get_all = self.get_all_sql_function(self.cols, self.soft_condition(True) or None, takes_flags=True)
        return self.statements_namespace(out, get_all)

    def source_lifecycle(self):
        n = self.name
        out = [f"{n}::{n}() = default;", ""]
        out += self.copy_operations()
        out += [f"{n}::~{n}() = default;", ""]
        out += self.key_accessors()
        # Only the root's bits of a kind's snapshot are the root's.
        out += self.restore_state(f"state.dirtyMask & 0x{(1 << len(self.cols)) - 1:x}u")
        out += self.save_callback_info_constructor()
        return out

    def source_relations(self):
        # Forward relations of the root select live rows unless asked for all,
        # and load with the caller's flags.
        n = self.name
        out = []
        for c, p in self.foreign_keys():
            out += self.forward_accessors(c, p, c.relation)
            if c.find_by:
                out += self.find_by_relation(c, p, f"SELECT {quote(self.key[0].name)} FROM {quote(n)}")
            if p.record:
                out += self.association(c)
        out += self.source_reverse_accessors()
        return out

    def source_factories(self):
        n = self.name
        out = []
        out.append(f"std::unique_ptr<{n}> {n}::createFromJsonTypeField(const QJsonValue& value)")
        out.append("{")
        out.append("    const QString name = value.isString() ? value.toString() : QString();")
        for _, sub in self.kinds:
            out.append(f"    if (name == QLatin1String({cpp_string(sub.name)}))")
            out.append(f"        return {sub.name}::create();")
        out.append("    throw BaseError(QStringLiteral(\"Unknown Type '%1'\").arg(name).toStdString());")
        out.append("}")
        out.append("")
        out.append(f"std::unique_ptr<{n}> {n}::createFromJson(const QJsonObject& object)")
        out.append("{")
        out.append(f"    return createFromJsonTypeField(object.value({cpp_string(self.kind_column.name)}));")
        out.append("}")
        out.append("")
        return out

    def source_rows(self):
        n = self.name
        out = []
        if self.kinds:
            out.append(f"std::unique_ptr<{n}> {n}::readRow(SqlQuery& query, Loader loader)")
        else:
            out.append(f"std::unique_ptr<{n}> {n}::readRow(SqlQuery&, Loader loader)")
        out.append("{")
        out.append("    const int which = static_cast<int>(loader);")
        if self.kinds:
            out.append(f"    std::unique_ptr<{n}> record;")
        else:
            out.append("    // No kind of this build is described: every row is of an unknown kind.")
        # Each kind's columns follow the root's in join order; the kind is
        # chosen by its joined row, the last joined kind first.
        offsets = []
        offset = len(self.cols)
        for _, sub in self.kinds:
            offsets.append((sub, offset))
            offset += len(sub.columns)
        first = True
        for sub, offset in reversed(offsets):
            out.append(f"    {'if' if first else 'else if'} (!query.isNull({offset})) {{")
            out.append(f"        auto concrete = std::make_unique<{sub.name}>();")
            for i, c in enumerate(sub.columns):
                if c.key:
                    continue
                out.append(f"        concrete->m_{c.name} = {cpp.read_column(c, offset + i)};")
            texts = ", ".join(
                cpp_string(f"[DB::Object::LifeCycle {sub.name}::{suffix}]")
                for suffix in ("findByPk()", "getAll()", f"QueryBuilder<{n}>::next()")
            )
            out.append(f"        static const char* const lifeCycle[] = {{{texts}}};")
            out.append("        record = std::move(concrete);")
            out.append("        record->m_persisted = true;")
            for i, c in enumerate(self.cols):
                out.append(f"        record->m_{c.name} = {cpp.read_column(c, i)};")
            k = self.key[0].name
            out.append(f'        Records::life_cycle(lifeCycle[which], record.get(), "Pk:", "{k} =", record->m_{k});')
            out.append("        return record;")
            out.append("    }")
            first = False
        errors = ", ".join(
            cpp_string(f"[DB::{n}::{where}] Error, found unknown concrete instance")
            for where in ("findByPk", "getAll", "QueryResult")
        )
        out.append(f"    static const char* const errors[] = {{{errors}}};")
        out.append("    Records::unknown_concrete_instance(errors[which]);")
        out.append("}")
        out.append("")
        out += self.row_loaders("readRow(query, Loader::GetAll)", "readRow(query, Loader::QueryResult)")
        return out

    def source_finders(self):
        out = self.source_key_finders()
        out += self.count_and_get_all(flags_in_sql=True)
        for c in self.cols:
            if c.unique or c.index:
                out += self.record_via_index(c)
        return out

    def prepare_index_query(self, c):
        sql = f"SELECT {quote(self.key[0].name)} FROM {quote(self.name)} WHERE {quote(c.name)} = :{c.name}"
        out = self.prepare_live_or_all(sql, self.soft_condition(False), self.soft())
        return out + [f'    query.bindValue(":{c.name}", value).exec();']

    def source_remove(self):
        n = self.name
        out = []
        for mode in ("soft", "hard") if self.t.soft_delete else ("hard",):
            if self.kinds:
                out.append(f"void {n}::remove_{mode}({n}& record, QDateTime time)")
            else:
                out.append(f"void {n}::remove_{mode}({n}&, QDateTime)")
            out.append("{")
            for value, sub in self.kinds:
                out.append(f"    if (static_cast<int>(record.m_{self.kind_column.name}) == {value}) {{")
                out.append(f"        if (auto* concrete = dynamic_cast<{sub.name}*>(&record)) {{")
                out.append(f"            {sub.name}::remove_{mode}(*concrete, time);")
                out.append("            return;")
                out.append("        }")
                out.append("    }")
            out.append('    throw BaseError("Internal error: found unknown concrete instance");')
            out.append("}")
            out.append("")
        return out


class ConcreteRecord(InheritanceRecord):
    """A concrete kind of an abstract root (DB::ParcelDoorAssignment)."""

    def __init__(self, table, schema):
        super().__init__(table, schema)
        self.root = schema.tables[table.base]
        self.root_rec = AbstractRecord(self.root, schema)
        self.kind_value = next(s.type_value for s in self.root.subclasses if s.table == table.name)
        self.ref = self.key[0]  # the key column that holds the root's Id
        self.own = [c for c in self.cols if not c.key]
        self.base_cols = self.root.columns
        self.rid = self.root.key_columns[0]
        # The kind's key class holds the root row's Id.
        self.key = [self.rid]
        self.single_key = True
        self.field_cols = self.base_cols + self.own

    def own_bit(self, column):
        return f"0x{1 << self.own.index(column):x}u"

    def combined_mask(self):
        return f"(m_dirty | (m_ownDirty << {len(self.base_cols)}))"

    def header(self):
        t = self.t
        n = self.name
        r = self.root.name
        h = ["#pragma once", ""]
        h.append(f"// Record of the table {t.name}, a kind of {r}, generated by db/records/generator")
        h.append(f"// from the description {os.path.basename(t.source_file)}. Do not edit: change the description instead.")
        h.append("")
        h.append(f'#include "db/records/{file_base(self.root)}.h"')
        includes = set()
        for c in self.own:
            if c.references and c.references not in (t.name, r):
                includes.add(f'"db/records/{c.references.lower()}.h"')
            if c.external_key:
                includes.add('"db/keys.h"')
            if c.kind == ENUM and self.s.enum_owner(c.enum) is not t:
                includes.add(f'"db/records/{self.s.enum_owner(c.enum).name.lower()}.h"')
        includes |= {i for i in t.handwritten_includes if not i.startswith("<")}
        h += [f"#include {i}" for i in sorted(includes)]
        h.append("")
        h.append("#include <QDateTime>")
        h.append("#include <QJsonObject>")
        h.append("")
        std = {"<functional>", "<memory>", "<vector>"} | {i for i in t.handwritten_includes if i.startswith("<")}
        h += [f"#include {i}" for i in sorted(std)]
        h.append("")
        h += self.header_enums()
        h.append("namespace DB {")
        h.append("")
        h.append(f"class {n};")
        h.append(f"class {n}QueryBuilder;")
        h.append("")
        h += self.header_key()
        h += self.class_opening(n, r)
        h.append("    // The root's columns, then its own, for the query builder.")
        h += self.header_field_enum(self.field_cols)
        h.append(f"    using Callback = std::function<void(std::unique_ptr<{n}>)>;")
        h.append("")
        h += self.header_kind_save_callback_info()
        h.append(f"    using CommitCallbackInfo = {r}::CommitCallbackInfo;")
        h += self.header_callback_aliases()
        h.append("")
        h += self.header_construction()
        h.append("    // A new, empty record when the JSON value names this kind.")
        h.append(f"    static std::unique_ptr<{n}> createFromJsonTypeField(const QJsonValue& value);")
        h.append(f"    static std::unique_ptr<{n}> createFromJson(const QJsonObject& object);")
        h.append("")
        h.append("    bool dirty() const override { return m_dirty != 0 || m_ownDirty != 0; }")
        h.append("    void restore_state(const Internal::Transaction::ObjectRestore& snapshot) override;")
        h.append("")
        for c in self.own:
            h += self.header_column(c)
        h.append(f"    {n}Pk getPk() const {{ return {n}Pk(m_{self.rid.name}); }}")
        h.append(f"    operator {n}Pk() const {{ return getPk(); }}")
        h.append("")
        h += self.header_own_relations()
        h.append("    QJsonObject getPropertiesAsJson() const override;")
        h.append("    void setPropertiesFromJson(const QJsonObject& object) override;")
        h.append("")
        h += self.header_kind_finders()
        h.append("    void save(SaveType saveType = SaveType::Default) override;")
        h.append("    void remove() override;")
        h.append("    void remove(RemoveMode mode) override;")
        if self.soft():
            h.append(f"    static void remove_soft({n}& record, QDateTime time);")
        h.append(f"    static void remove_hard({n}& record, QDateTime time);")
        h.append("")
        h += self.header_callback_registration()
        h += self.header_handwritten()
        h.append("private:")
        h.append(f"    friend class {r};")
        h.append(f"    friend class {n}QueryBuilder;")
        h += self.header_row_loaders()
        h += ["", "    quint32 m_ownDirty = 0;"]
        h += self.header_members(self.own)
        h.append("};")
        h.append("")
        h += self.header_builder()
        h += ["} // namespace DB", ""]
        h += self.header_internal()
        return "\n".join(h) + "\n"

    def header_kind_save_callback_info(self):
        """SaveCallbackInfo: the root's flags, which the root's callbacks read
        from this same object, then one flag for each column of its own."""
        r = self.root.name
        lines = [
            "    // The columns a save writes (or wrote): the root's, as the root's",
            "    // callbacks read them from this same object, then its own.",
            f"    struct SaveCallbackInfo : {r}::SaveCallbackInfo",
            "    {",
            "        SaveCallbackInfo(quint32 rootMask, quint32 ownMask);",
        ]
        return lines + [f"        bool {c.name} : 1;" for c in self.own] + ["    };"]

    def header_commit_info(self):
        return self.commit_info_class(
            f"// The commit record of a stored change of one {self.name}; it stands for the {self.root.name} too.",
            cpp.value_type(self.rid),
        )

    def dirty_bit(self, column):
        """A kind's own columns have their own mask, above the root's in snapshots."""
        return "m_ownDirty", self.own_bit(column)

    def run_both(self, event, args_base, args_own):
        r = self.root.name
        return [
            f"    for (const auto& callback : internal::{r}::callbacks_{event})",
            f"        callback({args_base});",
            f"    for (const auto& callback : internal::{self.name}::callbacks_{event})",
            f"        callback({args_own});",
        ]

    system_includes = ["#include <utility>"]

    def source_includes(self):
        includes = {'"db/common.h"', '"db/guards.h"', '"db/records/support.h"', '"db/sqlquery.h"'}
        if self.t.journal:
            includes.add('"db/records/mainjournal.h"')
        return includes

    def source_callback_alias(self):
        return []

    def source_commit_info(self):
        """The kind's commit record calls its own commit callbacks, then the root's."""
        r = self.root.name
        out = []
        for which in ("before", "after"):
            out += block(f"""
                void ObjectCommitInfo::call_{which}_commit() const
                {{
                    const ::DB::{r}::CommitCallbackInfo info{{key, created, updated, removed}};
                    // Its own callbacks first, then the root's.
                    for (const auto& callback : callbacks_{which}_commit)
                        callback(info);
                    for (const auto& callback : ::DB::internal::{r}::callbacks_{which}_commit)
                        callback(info);
                }}
                """) + [""]
        return out

    def source_members(self):
        parts = [self.kind_statements(), self.source_key(), self.source_lifecycle()]
        parts += [self.source_column(c) for c in self.own]
        parts += [self.own_relations(), self.source_json(), self.source_rows(), self.kind_finders()]
        parts += [self.source_save(), self.source_remove(), self.source_callbacks(), self.source_builder()]
        return [line for part in parts for line in part]

    def source_lifecycle(self):
        """Construction (with its kind's Type), copy, life cycle, snapshots."""
        n = self.name
        r = self.root.name
        kind = self.root_rec.kind_column
        out = [f"{n}::{n}()", "{", f"    m_{kind.name} = static_cast<DB::{kind.enum}>({self.kind_value});", "}", ""]
        out += self.copy_operations(base=r, masks=("m_ownDirty",), columns=self.own)
        out += self.life_cycle_members()
        out += block(f"""
            void {n}::restore_state(const Internal::Transaction::ObjectRestore& snapshot)
            {{
                // The snapshot holds both masks: the root's bits, then its own above them.
                {r}::restore_state(snapshot);
                const auto& state = static_cast<const Internal::Transaction::StateRestore&>(snapshot);
                m_ownDirty = state.dirtyMask >> {len(self.base_cols)};
            }}
            """) + [""]
        out += self.kind_save_callback_info_constructor()
        out += self.kind_factories()
        return out

    def kind_save_callback_info_constructor(self):
        n, r = self.name, self.root.name
        own_mask = "quint32 ownMask" if self.own else "quint32"
        inits = [f"{r}::SaveCallbackInfo(rootMask)"] + [f"{c.name}((ownMask & {self.own_bit(c)}) != 0)" for c in self.own]
        return [
            f"{n}::SaveCallbackInfo::SaveCallbackInfo(quint32 rootMask, {own_mask})",
            "    : " + ",\n      ".join(inits),
            "{",
            "}",
            "",
        ]

    def kind_factories(self):
        """createFromJsonTypeField and createFromJson: a new record when the
        JSON value names this kind, compared as written."""
        n = self.name
        return block(f"""
            std::unique_ptr<{n}> {n}::createFromJsonTypeField(const QJsonValue& value)
            {{
                const QString name = value.isString() ? value.toString() : QString();
                if (name != QLatin1String({cpp_string(n)}))
                    throw BaseError(QStringLiteral("Unknown Type '%1'").arg(name).toStdString());
                return create();
            }}

            std::unique_ptr<{n}> {n}::createFromJson(const QJsonObject& object)
            {{
                return createFromJsonTypeField(object.value({cpp_string(self.root_rec.kind_column.name)}));
            }}
            """) + [""]

    def json_columns(self):
        return self.base_cols + self.own

    def source_save(self):
        """save(): the root's row and the kind's row, inserted together or
        updated by their own dirty masks; the root's callbacks run first."""
        n = self.name
        r = self.root.name
        j = self.t.journal
        out = [f"void {n}::save(SaveType saveType)", "{"]
        out += [f"    ObjectView<{r}> baseView(this);", f"    ObjectView<const {r}> constBaseView(this);"]
        out += [f"    ObjectView<{n}> view(this);", f"    ObjectView<const {n}> constView(this);"]
        out.append("    const bool creating = !m_persisted;")
        out += self.run_both("before_save", "baseView", "view")
        out.append("    if (creating) {")
        out += indented(self.run_both("before_create", "baseView", "view"))
        out.append("    } else {")
        out += indented(self.run_both("before_update", "baseView", "view"))
        out += ["        if (m_dirty == 0 && m_ownDirty == 0)", "            return;", "    }"]
        out.append("    const SaveCallbackInfo before(m_dirty, m_ownDirty);")
        out += self.run_both("validate_before", "constBaseView, before", "constView, before")
        out.append("")
        out.append(f'    Transaction transaction(creating ? "db_{n}_save_create" : "db_{n}_save_update");')
        out.append(f"    Internal::Transaction::record_snapshot(this, creating, {self.combined_mask()});")
        out.append(f"    SqlQuery query({self.tag('save')});")
        out.append("    const QDateTime now = QDateTime::currentDateTimeUtc();")
        out.append("    if (creating) {")
        out += indented(self.kind_insert())
        out.append("    } else {")
        out += indented(self.kind_update())
        out.append("    }")
        out += ["    const SaveCallbackInfo written(m_dirty, m_ownDirty);", "    m_dirty = 0;", "    m_ownDirty = 0;", "    m_persisted = true;"]
        journal = j and (j.on_create or j.on_update)
        if journal:
            cond = "!in_dbsync()"
            if not (j.on_create and j.on_update):
                cond += " && creating" if j.on_create else " && !creating"
            # A creation's entry names its time :CreatedAt, an update's :createdAt.
            time = None if j.on_create and j.on_update else ("CreatedAt" if j.on_create else "createdAt")
            out += self.journal_entry(cond, f"m_{self.rid.name}", time)
        out += self.run_both("validate_after", "constBaseView, written", "constView, written")
        out.append("    if (creating) {")
        out += indented(self.run_both("after_create", "baseView, written", "view, written"))
        out.append("    } else {")
        out += indented(self.run_both("after_update", "baseView, written", "view, written"))
        out.append("    }")
        out += self.run_both("after_save", "baseView, written", "view, written")
        out += self.commit_record(f"m_{self.rid.name}", "creating", "!creating", "false")
        if journal:
            out += self.journal_commit("    ")
        out += ["    transaction.commit();", "}", ""]
        return out

    def kind_insert(self):
        """The root's row (its Id assigned unless given), then the kind's row
        with that Id. A root row that INSERT OR IGNORE skipped is another
        record's: no kind row is joined to it."""
        rq, nq = quote(self.root.name), quote(self.name)
        rid = self.rid
        root_bit = self.root_rec.bit
        out = []
        if rid.required:
            out += [f"    if (!(m_dirty & {root_bit(rid)}))", '        throw BaseError("Missing primary key field values during save");']
        out += self.auto_time_sets(self.base_cols, ("create", "update"), root_bit)
        out += self.required_checks(self.base_cols, "m_dirty", root_bit)
        out += self.required_checks(self.own, "m_ownDirty", self.own_bit)
        out.append("")
        out.append('    const QString insert = saveType == SaveType::InsertOrIgnore ? "INSERT OR IGNORE" : "INSERT";')

        def insert_into(table, names, holders, pad, indent):
            return sql_literal(f" INTO {table} ({', '.join(names)})\n{' ' * pad}VALUES ({', '.join(holders)})", indent)

        nk = [c for c in self.base_cols if not c.key]
        all_names = [quote(c.name) for c in self.base_cols]
        all_holders = [":" + c.name for c in self.base_cols]
        if rid.required:
            out.append(f"    query.prepare(insert + {insert_into(rq, all_names, all_holders, 36, 27)});")
            out += self.bind_members(self.base_cols)
            out.append("    query.exec();")
            out.append("    const bool rootWritten = query.numRowsAffected() != 0;")
        else:
            with_key = insert_into(rq, all_names, all_holders, 40, 38)
            without_key = insert_into(rq, [quote(c.name) for c in nk], [":" + c.name for c in nk], 40, 38)
            out.append(f"    const bool keyGiven = (m_dirty & {root_bit(rid)}) != 0;")
            out.append("    query.prepare(insert + (keyGiven")
            out.append(f"                                ? {with_key}")
            out.append(f"                                : {without_key}));")
            out += ["    if (keyGiven)", f'        query.bindValue(":{rid.name}", m_{rid.name});']
            out += self.bind_members(nk)
            out.append("    query.exec();")
            out.append("    const bool rootWritten = query.numRowsAffected() != 0;")
            out += self.take_assigned_key(rid, "!rootWritten")
        own_names = [quote(c.name) for c in [self.ref] + self.own]
        own_holders = [":" + rid.name] + [":" + c.name for c in self.own]
        out.append("    if (rootWritten) {")
        out.append(f"        query.prepare(insert + {insert_into(nq, own_names, own_holders, 36, 31)});")
        out.append(f'        query.bindValue(":{rid.name}", m_{rid.name});')
        out += ["    " + line for line in self.bind_members(self.own)]
        out.append("        query.exec();")
        out.append("    }")
        return out

    def kind_update(self):
        """The dirty columns of the root's row, then those of the kind's row."""
        rid = self.rid
        out = self.auto_time_sets(self.base_cols, ("update",), self.root_rec.bit)
        out += self.dirty_columns_update(
            self.root.name, "m_dirty", self.root_rec.bit, self.base_cols, self.key, [c for c in self.base_cols if not c.key]
        )
        if self.own:
            out += self.dirty_columns_update(self.name, "m_ownDirty", self.own_bit, self.own, [self.ref], self.own)
        return out

    def dirty_columns_update(self, table, mask, bit, columns, key, bound):
        """UPDATE of one table's dirty columns, when any is dirty; the key
        column is matched against the root's Id."""
        rid = self.rid.name
        out = [f"    if ({mask} != 0) {{", f'        std::string sql = "UPDATE {quote(table)} SET";', '        const char* separator = "";']
        for c in columns:
            out += indented(block(f"""
                if ({mask} & {bit(c)}) {{
                    sql += separator;
                    sql += {cpp_string(self.update_assignment(c, columns))};
                    separator = ",";
                }}
                """), "        ")
        out.append(f'        sql += " WHERE {quote(key[0].name)} = :{rid}";')
        out.append("        query.prepare(QString::fromStdString(sql));")
        out.append(f'        query.bindValue(":{rid}", m_{rid});')
        for c in bound:
            out += [f"        if ({mask} & {bit(c)})", f'            query.bindValue(":{c.name}", m_{c.name});']
        out += ["        query.exec();", "    }"]
        return out

    def source_remove(self):
        """remove(), remove(mode) and the soft and hard removals of the kind's rows."""
        n = self.name
        r = self.root.name
        rid = self.rid
        soft = self.root.soft_delete
        out = [f"void {n}::remove()", "{", f"    remove(RemoveMode::{'SOFT' if soft else 'HARD'});", "}", ""]
        out += self.remove_by_mode(soft_delete=soft)
        if soft:
            out += [f"void {n}::remove_soft({n}& record, QDateTime time)", "{"]
            out += self.kind_check()
            out += [f"    ObjectView<const {r}> baseView(&record);", f"    ObjectView<const {n}> view(&record);"]
            out += self.run_both("before_remove", "baseView, RemoveMode::SOFT, time", "view, RemoveMode::SOFT, time")
            out += ["    record.setDeletedAt(time);", "    record.setIsDeleted(true);", "    record.save(SaveType::Default);"]
            out += self.run_both("after_remove", "baseView, RemoveMode::SOFT, time", "view, RemoveMode::SOFT, time")
            out += ["}", ""]
        out += [f"void {n}::remove_hard({n}& record, QDateTime time)", "{"]
        out += self.kind_check()
        out += [f"    ObjectView<const {r}> baseView(&record);", f"    ObjectView<const {n}> view(&record);"]
        out += self.run_both("before_remove", "baseView, RemoveMode::HARD, time", "view, RemoveMode::HARD, time")
        out.append(
            f"    Internal::Transaction::record_snapshot(&record, false, record.m_dirty | (record.m_ownDirty << {len(self.base_cols)}));"
        )
        out.append(f"    SqlQuery query({self.tag('remove(HARD)')});")
        for table, column in ((r, rid.name), (n, self.ref.name)):
            out.append(
                f'    query.prepare("DELETE FROM {quote(table)} WHERE {quote(column)} = :{rid.name}")'
                f'.bindValue(":{rid.name}", record.m_{rid.name}).exec();'
            )
        j = self.t.journal
        if j and j.on_remove:
            out += self.journal_entry_of_removal(f"record.m_{rid.name}")
        out += self.commit_record(f"record.m_{rid.name}", "false", "false", "true")
        out += self.run_both("after_remove", "baseView, RemoveMode::HARD, time", "view, RemoveMode::HARD, time")
        out += ["}", ""]
        return out

    def kind_check(self):
        """Loading picks the class by the row that exists, removal goes by
        Type: a record whose Type names another kind is not removed as this one."""
        kind = self.root_rec.kind_column.name
        return [
            f"    if (static_cast<int>(record.m_{kind}) != {self.kind_value})",
            '        throw BaseError("Internal error: found unknown concrete instance");',
        ]

    # ------------------------------------------------- the kind's own queries
    # A kind's finders, getAll and builder join only its own table (INNER
    # JOIN) and select only its own kind.

    def kind_condition(self):
        return f"{quote(self.root.name)}.{quote(self.root_rec.kind_column.name)} in ({self.kind_value})"

    def inner_join(self):
        return self.root_rec.join_clause(self.t)

    def builder_table(self):
        return self.root.name

    def builder_inner_joins(self):
        return [self.inner_join()]

    def builder_initial_conditions(self):
        return [self.kind_condition()]

    def builder_select_items(self):
        return [f"{quote(self.root.name)}.{quote(c.name)}" for c in self.base_cols] + [
            f"{quote(self.name)}.{quote(c.name)}" for c in self.cols
        ]

    def builder_columns(self):
        """Field 0, the key, names the kind's key column; the other root
        columns the root's table."""
        root = [(f"{quote(self.root.name)}.{quote(c.name)}", c) for c in self.base_cols]
        root[self.base_cols.index(self.rid)] = (f"{quote(self.name)}.{quote(self.ref.name)}", self.rid)
        return root + [(f"{quote(self.name)}.{quote(c.name)}", c) for c in self.own]

    def builder_soft_delete(self):
        return self.root.soft_delete

    @property
    def callback_scope(self):
        return f"internal::{self.name}::"

    def soft(self):
        return self.root.soft_delete

    def column_ref(self, name):
        return f"{quote(self.root.name)}.{quote(name)}"

    def header_own_relations(self):
        out = []
        for c, p in self.foreign_keys(self.own):
            out += self.header_forward_accessors(c, p, c.relation)
            out += self.header_relation_finders(c, p, c.relation if c.find_by else None)
            out.append("")
        return out

    def header_kind_finders(self):
        out = self.header_key_finders()
        for c, p in self.foreign_keys(self.base_cols):
            out += self.header_relation_finders(c, p, c.relation if c.find_by else None)
        out += self.header_own_index_finders()
        out.append("")
        return out

    def header_own_index_finders(self):
        """The finders of the kind's own unique and indexed columns."""
        n = self.name
        out = []
        for c in self.own:
            name = self.index_name(c)
            if c.unique:
                out.append(f"    static std::unique_ptr<{n}> getRecordViaIndex{name}({cpp.param(c)} value, Flags flags = Flags());")
            elif c.index:
                out.append(f"    static QueryResult<{n}> getAllViaIndex{name}({cpp.param(c)} value, Flags flags = Flags());")
                out.append(
                    f"    static void getAllViaIndex{name}({cpp.param(c)} value, const Callback& callback, Flags flags = Flags());"
                )
        return out

    def own_select_from(self):
        """The select of the kind's keys by one of its own columns: from its
        table alone, or joined to the root when the root soft-deletes (the
        live condition is then added unless the caller asks for all)."""
        rq, nq, ref = quote(self.root.name), quote(self.name), quote(self.ref.name)
        if self.soft():
            return f"SELECT {nq}.{ref} FROM {rq} INNER JOIN {self.inner_join()}"
        return f"SELECT {ref} FROM {nq}"

    def own_column_ref(self, column):
        return f"{quote(self.name)}.{quote(column.name)}" if self.soft() else quote(column.name)

    def kind_statements(self):
        n = self.name
        rq, nq = quote(self.root.name), quote(n)
        ref, rid = self.ref.name, self.rid.name
        sel = ", ".join(self.builder_select_items())
        join = f"INNER JOIN {self.inner_join()}"
        live = f"{rq}.`IsDeleted` = 0" if self.soft() else ""
        out = self.statement(
            "kFindByPkSql",
            f"SELECT {sel}\n{PAD_FIND}FROM {rq}\n{PAD_FIND}{join}\n{PAD_FIND}WHERE {rq}.{quote(rid)} = :{lower_first(rid)}"
            f" and {self.kind_condition()}",
        )
        if live:
            # Soft-deleted rows are skipped: the root's row decides.
            out += self.statement(
                "kFindNextByPkSql",
                f"SELECT {nq}.{quote(ref)}\n{PAD_FIND}FROM {rq}\n{PAD_FIND}{join}\n{PAD_FIND}WHERE {live} AND "
                f"{nq}.{quote(ref)} > :{rid}\n{PAD_FIND}ORDER BY {nq}.{quote(ref)} ASC\n{PAD_FIND}LIMIT 1",
            )
            out += self.statement(
                "kFindNextSql",
                f"SELECT {nq}.{quote(ref)}\n{PAD_FIND}FROM {rq}\n{PAD_FIND}{join}\n{PAD_FIND}WHERE {live}\n{PAD_FIND}LIMIT 1",
            )
        else:
            out += self.statement(
                "kFindNextByPkSql",
                f"SELECT {quote(ref)}\n{PAD_FIND}FROM {nq}\n{PAD_FIND}WHERE {quote(ref)} > :{rid}\n"
                f"{PAD_FIND}ORDER BY {quote(ref)} ASC\n{PAD_FIND}LIMIT 1",
            )
            out += self.statement("kFindNextSql", f"SELECT {quote(ref)}\n{PAD_FIND}FROM {nq}\n{PAD_FIND}LIMIT 1")
        out += self.bound_statements(quote(ref), nq, f"{quote(ref)} ASC", f"{quote(ref)} DESC")
        count_from = f"{rq} {join} WHERE {live}" if live else nq
        out += self.statement("kRecordsCountSql", f"SELECT COUNT(*) FROM {count_from}")
        out += self.statement(
            "kGetAllSql", f"SELECT {sel}\n{PAD_ALL}FROM {rq}\n{PAD_ALL}{join}\n{PAD_ALL}WHERE {self.kind_condition()}\n    "
        )
        get_all = self.get_all_sql_function(self.field_cols, (" and " + live) if self.soft() else None, takes_flags=True)
        return self.statements_namespace(out, get_all)

    def own_relations(self):
        """The relations of the kind's own foreign keys: accessors, findBy and association."""
        out = []
        for c, p in self.foreign_keys(self.own):
            out += self.forward_accessors(c, p, c.relation)
            if c.find_by:
                out += self.find_by_relation(c, p, self.own_select_from(), self.own_column_ref(c))
            if p.record:
                out += self.association(c)
        return out

    def row_columns(self):
        """The root's columns first, then the kind's own after its key column."""
        nb = len(self.base_cols)
        own = [(c, nb + i) for i, c in enumerate(self.cols) if not c.key]
        return list(zip(self.base_cols, range(nb))) + own

    def row_key_indexes(self):
        return [len(self.base_cols)]

    def kind_finders(self):
        out = self.source_key_finders()
        out += self.count_and_get_all(flags_in_sql=True)
        select_from = f"SELECT {quote(self.name)}.{quote(self.ref.name)} FROM {quote(self.root.name)} INNER JOIN {self.inner_join()}"
        for c, p in self.foreign_keys(self.base_cols):
            if c.find_by:
                out += self.find_by_relation(c, p, select_from)
            if p.record:
                out += self.association(c)
        out += self.own_index_finders()
        return out

    def own_index_finders(self):
        """getRecordViaIndex<Column> and getAllViaIndex<Column> of the kind's own columns."""
        n = self.name
        out = []
        for c in self.own:
            if c.unique:
                out += self.record_via_index(c)
            elif c.index:
                name = self.index_name(c)
                out += block(f"""
                    QueryResult<{n}> {n}::getAllViaIndex{name}({cpp.param(c)} value, Flags flags)
                    {{
                        auto query = std::make_unique<SqlQuery>({self.tag('getAllViaIndex' + name)});
                    """)
                out += ["    " + line for line in self.prepare_index_query(c, "query->")]
                out += block(f"""
                        RowLoader<{n}> load = [flags](SqlQuery& query) -> std::unique_ptr<{n}> {{
                            if (!query.next())
                                return {{}};
                            auto record = findByPk(query.value<int>(0), flags);
                            if (!record)
                                Records::existing_object_not_found();
                            return record;
                        }};
                        return QueryResult<{n}>(std::move(load), std::move(query));
                    }}

                    void {n}::getAllViaIndex{name}({cpp.param(c)} value, const Callback& callback, Flags flags)
                    {{
                        auto result = getAllViaIndex{name}(value, flags);
                        while (auto record = result.next())
                            callback(std::move(record));
                    }}
                    """) + [""]
        return out

    def prepare_index_query(self, c, query="query."):
        sql = f"{self.own_select_from()} WHERE {self.own_column_ref(c)} = :{c.name}"
        live = f" AND {self.column_ref('IsDeleted')} = 0"
        out = self.prepare_live_or_all(sql, live, self.soft())
        if query != "query.":
            out = [line.replace("query.prepare", query + "prepare") for line in out]
        return out + [f'    {query}bindValue(":{c.name}", value).exec();']

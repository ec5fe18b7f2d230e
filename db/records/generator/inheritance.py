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
from model import INT, INT64
from records import PAD_ALL, PAD_FIND, Record, file_base, sql_literal


class AbstractRecord(Record):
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
        out.append(f"class {n} : public Object")
        out.append("{")
        out.append("    Q_OBJECT")
        out.append("")
        out.append("public:")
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
        out.append(f"    {n}Pk getPk() const;")
        out.append(f"    operator {n}Pk() const {{ return getPk(); }}")
        out.append("    QJsonValue getPkAsJson() const;")
        out.append("")
        for c in self.cols:
            out += self.header_column(c)
        out += self.header_relations()
        out.append("    // A new, empty record of the kind the JSON value names.")
        out.append(f"    static std::unique_ptr<{n}> createFromJsonTypeField(const QJsonValue& value);")
        out.append(f"    static std::unique_ptr<{n}> createFromJson(const QJsonObject& object);")
        out.append("")
        out += self.header_finders()
        out.append("    // Removal of whichever kind the record is, inside the caller's transaction.")
        out.append(f"    static void remove_soft({n}& record, QDateTime time);")
        out.append(f"    static void remove_hard({n}& record, QDateTime time);")
        out.append("")
        for event, alias, _ in self.callback_types():
            out.append(f"    static void add_callback_{event}({alias} callback);")
        out.append("")
        if t.handwritten:
            out += ["    " + d for d in t.handwritten]
            out.append("")
        out.append("protected:")
        out.append(f"    {n}();")
        out.append(f"    {n}(const {n}& other);")
        out.append(f"    {n}& operator=(const {n}& other);")
        out.append("")
        out.append("    bool m_persisted = false;")
        out.append("    quint32 m_dirty = 0;")
        for c in self.cols:
            init = cpp.initializer(c)
            out.append(f"    {cpp.value_type(c)} m_{c.name}" + (f" = {init};" if init else ";"))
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

    def header_finders(self):
        n = self.name
        out = []
        out.append(f"    static std::unique_ptr<{n}> findByPk({self.key_params()}, Flags flags = Flags());")
        out.append(f"    static std::unique_ptr<{n}> findByPk(const QJsonObject& object, Flags flags = Flags());")
        out.append(f"    static std::unique_ptr<{n}> findByPk(const {n}Pk& key, Flags flags = Flags());")
        out.append("    // The next and first live records; soft-deleted rows are always skipped.")
        out.append(f"    static std::unique_ptr<{n}> findNextByPk({self.key_params()});")
        out.append(f"    static std::unique_ptr<{n}> findNextByPk(const {n}Pk& key);")
        out.append(f"    static std::unique_ptr<{n}> findNext();")
        out.append(f"    static {n}Pk getMinimumPk();")
        out.append(f"    static {n}Pk getMaximumPk();")
        out.append("    // Live rows of every kind.")
        out.append("    static long long getRecordsCount();")
        out.append("    static void getAll(const Callback& callback, const std::vector<OrderByField>& orderBy, int limit,")
        out.append("                       int offset, Flags flags = Flags());")
        out.append("    static void getAll(const Callback& callback, Flags flags = Flags());")
        out.append(
            f"    static QueryResult<{n}> getAll(const std::vector<OrderByField>& orderBy, int limit, int offset, Flags flags = Flags());"
        )
        for c in self.cols:
            if c.unique or c.index:
                out.append(
                    f"    static std::unique_ptr<{n}> getRecordViaIndex{self.index_name(c)}({cpp.param(c)} value, Flags flags = Flags());"
                )
        out.append("")
        return out

    def header_internal(self):
        n = self.name
        out = [f"namespace DB::internal::{n} {{", ""]
        for event, alias, _ in self.callback_types():
            out.append(f"extern std::vector<::DB::{n}::{alias}> callbacks_{event};")
        out.append("")
        out.append(f"}} // namespace DB::internal::{n}")
        return out

    # -------------------------------------------------------------- source
    def source(self):
        t = self.t
        n = self.name
        s = []
        s.append(f'#include "db/records/{file_base(t)}.h"')
        s.append("")
        includes = {'"db/common.h"', '"db/guards.h"', '"db/records/support.h"', '"db/sqlquery.h"'}
        for child, _ in self.s.children(t):
            includes.add(f'"db/records/{file_base(child)}.h"')
        for _, sub in self.kinds:
            includes.add(f'"db/records/{file_base(sub)}.h"')
        for inc in sorted(includes):
            s.append("#include " + inc)
        s.append("")
        s.append("#include <QJsonObject>")
        s.append("")
        s.append("#include <stdexcept>")
        s.append("#include <utility>")
        s.append("")
        s.append(f"namespace DB::internal::{n} {{")
        s.append("")
        for event, alias, _ in self.callback_types():
            s.append(f"std::vector<::DB::{n}::{alias}> callbacks_{event};")
        s.append("")
        s.append(f"}} // namespace DB::internal::{n}")
        s.append("")
        s.append("namespace DB {")
        s.append("")
        s.append(f"namespace callbacks = internal::{n};")
        s.append("")
        s += self.source_statements()
        s += self.source_key()
        s += self.source_lifecycle()
        for c in self.cols:
            s += self.source_column(c)
        s += self.source_relations()
        s += self.source_factories()
        s += self.source_rows()
        s += self.source_finders()
        s += self.source_remove()
        s += self.source_callbacks()
        s += self.source_builder()
        s.append("} // namespace DB")
        return "\n".join(s) + "\n"

    def source_statements(self):
        n = self.name
        qn = quote(n)
        k = self.key[0].name
        sel = ", ".join(self.all_select_items())
        joins_find = "".join(f"\n{PAD_FIND}LEFT JOIN {self.join_clause(sub)}" for _, sub in self.kinds)
        joins_all = "".join(f"\n{PAD_ALL}LEFT JOIN {self.join_clause(sub)}" for _, sub in self.kinds)
        out = ["namespace {", ""]
        out += self.statement(
            "kFindByPkSql",
            f"SELECT {sel}\n{PAD_FIND}FROM {qn}{joins_find}\n{PAD_FIND}WHERE {qn}.{quote(k)} = :{lower_first(k)} and "
            + self.kind_condition(),
        )
        soft = f"{qn}.`IsDeleted` = 0 AND " if self.t.soft_delete else ""
        out += self.statement(
            "kFindNextByPkSql",
            f"SELECT {quote(k)}\n{PAD_FIND}FROM {qn}\n{PAD_FIND}WHERE {soft}({quote(k)} > :{k})\n"
            f"{PAD_FIND}ORDER BY {quote(k)} ASC\n{PAD_FIND}LIMIT 1",
        )
        soft_where = f" WHERE {qn}.`IsDeleted` = 0" if self.t.soft_delete else ""
        out += self.statement("kFindNextSql", f"SELECT {quote(k)}\n{PAD_FIND}FROM {qn}{soft_where}\n{PAD_FIND}LIMIT 1")
        out += self.statement("kMinimumPkSql", f"SELECT {quote(k)} FROM {qn} ORDER BY {quote(k)} ASC LIMIT 1")
        out += self.statement("kMaximumPkSql", f"SELECT {quote(k)} FROM {qn} ORDER BY {quote(k)} DESC LIMIT 1")
        count_where = " WHERE `IsDeleted` = 0" if self.t.soft_delete else ""
        out += self.statement("kRecordsCountSql", f"SELECT COUNT(*) FROM {qn}{count_where}")
        out += self.statement(
            "kGetAllSql", f"SELECT {sel}\n{PAD_ALL}FROM {qn}{joins_all}\n{PAD_ALL}WHERE {self.kind_condition()}\n    "
        )
        for c in self.cols:
            if c.unique or c.index:
                out += self.statement(f"kIndex{c.name}Sql", f"SELECT {quote(k)} FROM {qn} WHERE {quote(c.name)} = :{c.name}")
            if c.references and self.s.has_record(self.parent_of(c)):
                out += self.statement(f"kFindBy{c.relation}Sql", f"SELECT {quote(k)} FROM {qn} WHERE {quote(c.name)} = :Id")
        out.append("")
        out += self.get_all_sql_function(self.cols, self.soft_condition(True) or None, takes_flags=True)
        out.append("} // namespace")
        out.append("")
        return out

    def source_lifecycle(self):
        n = self.name
        out = []
        out.append(f"{n}::{n}() = default;")
        out.append("")
        out += self.copy_operations()
        out.append(f"{n}::~{n}() = default;")
        out.append("")
        out.append(f"{n}Pk {n}::getPk() const")
        out.append("{")
        out.append(f"    return {n}Pk({self.key_members()});")
        out.append("}")
        out.append("")
        out.append(f"QJsonValue {n}::getPkAsJson() const")
        out.append("{")
        out.append("    QJsonObject object;")
        for k in self.key:
            out.append(f"    object.insert({cpp_string(k.name)}, get{k.name}AsJson());")
        out.append("    return object;")
        out.append("}")
        out.append("")
        out.append(f"void {n}::restore_state(const Internal::Transaction::ObjectRestore& snapshot)")
        out.append("{")
        out.append("    const auto& state = static_cast<const Internal::Transaction::StateRestore&>(snapshot);")
        out.append("    m_persisted = state.persisted;")
        out.append(f"    m_dirty = state.dirtyMask & 0x{(1 << len(self.cols)) - 1:x}u;")
        out.append("}")
        out.append("")
        out.append(f"{n}::SaveCallbackInfo::SaveCallbackInfo(quint32 mask)")
        inits = [f"{c.name}((mask & {self.bit(c)}) != 0)" for c in self.cols]
        out.append("    : " + ",\n      ".join(inits))
        out.append("{")
        out.append("}")
        out.append("")
        return out

    def source_relations(self):
        # Forward relations of the root select live rows unless asked for all,
        # and load with the caller's flags.
        n = self.name
        out = []
        for c in self.cols:
            if not c.references:
                continue
            p = self.parent_of(c)
            ppk = p.name + "Pk"
            pkey = p.key_columns[0]
            rel = c.relation
            out += self.forward_accessors(c, p, rel)
            out.append(f"std::unique_ptr<{n}> {n}::findBy{rel}(const {ppk}& key, Flags flags)")
            out.append("{")
            out.append(f'    SqlQuery query("DB::DoorAssignment::findBy{rel}");')
            base = f"SELECT {quote(self.key[0].name)} FROM {quote(n)} WHERE {quote(c.name)} = :Id"
            if self.t.soft_delete:
                out.append("    if (flags.test(Flag::IncludeDeleted))")
                out.append(f"        query.prepare({cpp_string(base)});")
                out.append("    else")
                out.append(f"        query.prepare({cpp_string(base + ' AND `IsDeleted` = 0')});")
            else:
                out.append(f"    query.prepare({cpp_string(base)});")
            out.append(f'    query.bindValue(":Id", key.{pkey.name}).exec();')
            out.append("    if (!query.hasRecords())")
            out.append("        return {};")
            out.append(f"    return findByPk(query.value<{cpp.value_type(self.key[0])}>(0), flags);")
            out.append("}")
            out.append("")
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
            out.append(f"        return std::make_unique<{sub.name}>();")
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
        offset = len(self.cols)
        first = True
        for _, sub in self.kinds:
            key_at = offset
            out.append(f"    {'if' if first else 'else if'} (!query.isNull({key_at})) {{")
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
            offset += len(sub.columns)
        errors = ", ".join(
            cpp_string(f"[DB::{n}::{where}] Error, found unknown concrete instance")
            for where in ("findByPk", "getAll", "QueryResult")
        )
        out.append(f"    static const char* const errors[] = {{{errors}}};")
        out.append("    Records::unknown_concrete_instance(errors[which]);")
        out.append("}")
        out.append("")
        for fn, loader in (("getAllLoader", "GetAll"), ("queryResultLoader", "QueryResult")):
            out.append(f"RowLoader<{n}> {n}::{fn}()")
            out.append("{")
            out.append(f"    return [](SqlQuery& query) -> std::unique_ptr<{n}> {{")
            out.append("        if (!query.next())")
            out.append("            return {};")
            out.append(f"        return readRow(query, Loader::{loader});")
            out.append("    };")
            out.append("}")
            out.append("")
        return out

    def source_finders(self):
        n = self.name
        k = self.key[0]
        kt = cpp.value_type(k)
        out = []
        out.append(f"std::unique_ptr<{n}> {n}::findByPk({self.key_params()}, Flags flags)")
        out.append("{")
        out.append(f"    SqlQuery query({self.tag('findByPk')});")
        if self.t.soft_delete:
            out.append("    QString sql = QString::fromUtf8(kFindByPkSql);")
            out.append("    if (!flags.test(Flag::IncludeDeleted))")
            out.append(f"        sql += QLatin1String({cpp_string(self.soft_condition(True))});")
            out.append("    query.prepare(sql);")
        else:
            out.append("    (void)flags;")
            out.append("    query.prepare(kFindByPkSql);")
        out.append(f'    query.bindValue(":{lower_first(k.name)}", {lower_first(k.name)}).exec();')
        out.append("    if (!query.hasRecords())")
        out.append("        return {};")
        out.append("    return readRow(query, Loader::FindByPk);")
        out.append("}")
        out.append("")
        out.append(f"std::unique_ptr<{n}> {n}::findByPk(const QJsonObject& object, Flags flags)")
        out.append("{")
        conv = "json_to_int64" if k.kind == INT64 else "json_to_int"
        out.append(f"    return findByPk(Records::{conv}(common::getValue(object, {cpp_string(k.name)})), flags);")
        out.append("}")
        out.append("")
        out.append(f"std::unique_ptr<{n}> {n}::findByPk(const {n}Pk& key, Flags flags)")
        out.append("{")
        out.append(f"    return findByPk(key.{k.name}, flags);")
        out.append("}")
        out.append("")
        out.append(f"std::unique_ptr<{n}> {n}::findNextByPk({self.key_params()})")
        out.append("{")
        out.append(f"    SqlQuery query({self.tag('findNextByPk')});")
        out.append(f'    query.prepare(kFindNextByPkSql).bindValue(":{k.name}", {lower_first(k.name)}).exec();')
        out += self.load_first_key_row(raise_missing=True)
        out.append("}")
        out.append("")
        out.append(f"std::unique_ptr<{n}> {n}::findNextByPk(const {n}Pk& key)")
        out.append("{")
        out.append(f"    return findNextByPk(key.{k.name});")
        out.append("}")
        out.append("")
        out.append(f"std::unique_ptr<{n}> {n}::findNext()")
        out.append("{")
        out.append(f"    SqlQuery query({self.tag('findNext')});")
        out.append("    query.prepare(kFindNextSql).exec();")
        out += self.load_first_key_row(raise_missing=True)
        out.append("}")
        out.append("")
        for which in ("Minimum", "Maximum"):
            out.append(f"{n}Pk {n}::get{which}Pk()")
            out.append("{")
            out.append(f"    SqlQuery query({self.tag('get' + which + 'Pk')});")
            out.append(f"    query.prepare(k{which}PkSql).exec().first();")
            out.append(f"    return {n}Pk(query.value<{kt}>(0));")
            out.append("}")
            out.append("")
        out += self.count_and_get_all(flags_in_sql=True)
        for c in self.cols:
            if not (c.unique or c.index):
                continue
            name = self.index_name(c)
            out.append(f"std::unique_ptr<{n}> {n}::getRecordViaIndex{name}({cpp.param(c)} value, Flags flags)")
            out.append("{")
            out.append(f"    SqlQuery query({self.tag('getRecordViaIndex' + name)});")
            base = f"SELECT {quote(k.name)} FROM {quote(n)} WHERE {quote(c.name)} = :{c.name}"
            if self.t.soft_delete:
                out.append("    if (flags.test(Flag::IncludeDeleted))")
                out.append(f"        query.prepare({cpp_string(base)});")
                out.append("    else")
                out.append(f"        query.prepare({cpp_string(base + self.soft_condition(False))});")
            else:
                out.append(f"    query.prepare({cpp_string(base)});")
            out.append(f'    query.bindValue(":{c.name}", value).exec();')
            out += self.load_first_key_row(raise_missing=True, flags="flags")
            out.append("}")
            out.append("")
        return out

    def source_remove(self):
        n = self.name
        out = []
        for mode in ("soft", "hard"):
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


class ConcreteRecord(Record):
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
        for c in self.own:
            if c.references and c.references not in (t.name, r):
                h.append(f'#include "db/records/{c.references.lower()}.h"')
        h.append("")
        h.append("#include <QDateTime>")
        h.append("#include <QJsonObject>")
        h.append("")
        h.append("#include <functional>")
        h.append("#include <memory>")
        h.append("#include <vector>")
        h.append("")
        h.append("namespace DB {")
        h.append("")
        h.append(f"class {n};")
        h.append(f"class {n}QueryBuilder;")
        h.append("")
        h += self.header_key()
        h.append(f"class {n} : public {r}")
        h.append("{")
        h.append("    Q_OBJECT")
        h.append("")
        h.append("public:")
        h.append("    // The root's columns, then its own, for the query builder.")
        h.append("    enum class Field")
        h.append("    {")
        h += [f"        {c.name} = {i}," for i, c in enumerate(self.field_cols)]
        h.append("    };")
        h.append(f"    using Callback = std::function<void(std::unique_ptr<{n}>)>;")
        h.append("")
        h.append("    // The columns of its own table that a save writes (or wrote).")
        h.append("    struct SaveCallbackInfo")
        h.append("    {")
        h.append("        explicit SaveCallbackInfo(quint32 mask);")
        h += [f"        bool {c.name} : 1;" for c in self.own]
        h.append("    };")
        h.append(f"    using CommitCallbackInfo = {r}::CommitCallbackInfo;")
        for _, alias, typ in self.callback_types():
            if typ:
                h.append(f"    using {alias} = {typ};")
        h.append("")
        h.append(f"    {n}();")
        h.append(f"    {n}(const {n}& other);")
        h.append(f"    {n}& operator=(const {n}& other);")
        h.append(f"    ~{n}() override;")
        h.append("")
        h.append(f"    static std::unique_ptr<{n}> create();")
        h.append(f"    {n}* m_clone() const override;")
        h.append(f"    std::unique_ptr<{n}> clone() const {{ return std::unique_ptr<{n}>(m_clone()); }}")
        h.append("")
        h.append("    bool dirty() const override { return m_dirty != 0 || m_ownDirty != 0; }")
        h.append("    void restore_state(const Internal::Transaction::ObjectRestore& snapshot) override;")
        h.append("")
        for c in self.own:
            h += self.header_column(c).copy()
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
        h.append(f"    static void remove_soft({n}& record, QDateTime time);")
        h.append(f"    static void remove_hard({n}& record, QDateTime time);")
        h.append("")
        for event, alias, _ in self.callback_types():
            h.append(f"    static void add_callback_{event}({alias} callback);")
        h.append("")
        h.append("private:")
        h.append(f"    friend class {r};")
        h.append(f"    friend class {n}QueryBuilder;")
        h.append(f"    static std::unique_ptr<{n}> readRow(SqlQuery& query, const char* errorText, const char* lifeCycleText);")
        h.append(f"    static RowLoader<{n}> getAllLoader();")
        h.append(f"    static RowLoader<{n}> queryResultLoader();")
        h.append("")
        h.append("    quint32 m_ownDirty = 0;")
        for c in self.own:
            init = cpp.initializer(c)
            h.append(f"    {cpp.value_type(c)} m_{c.name}" + (f" = {init};" if init else ";"))
        h.append("};")
        h.append("")
        h += self.header_builder()
        h.append("} // namespace DB")
        h.append("")
        h.append(f"namespace DB::internal::{n} {{")
        h.append("")
        for event, alias, _ in self.callback_types():
            h.append(f"extern std::vector<::DB::{n}::{alias}> callbacks_{event};")
        h.append("")
        h.append(f"// The commit record of a stored change of one {n}; it stands for the {r} too.")
        h.append(
            f"class ObjectCommitInfo : public ::DB::Internal::Transaction::KeyedObjectCommitInfo<{cpp.value_type(self.rid)}>"
        )
        h.append("{")
        h.append("public:")
        h.append("    using KeyedObjectCommitInfo::KeyedObjectCommitInfo;")
        h.append("    void call_before_commit() const override;")
        h.append("    void call_after_commit() const override;")
        h.append("};")
        h.append("")
        h.append(f"}} // namespace DB::internal::{n}")
        return "\n".join(h) + "\n"

    def header_column(self, c):
        out = []
        out.append(f"    {cpp.value_type(c)} get{c.name}() const {{ return m_{c.name}; }}")
        out.append(f"    QJsonValue get{c.name}AsJson() const;")
        out.append(f"    bool dirty{c.name}() const {{ return (m_ownDirty & {self.own_bit(c)}) != 0; }}")
        out.append(f"    void dirty{c.name}(bool dirty);")
        out.append(f"    void set{c.name}({cpp.param(c)} value);")
        out.append(f"    void set{c.name}FromJson(const QJsonValue& value);")
        out.append("")
        return out

    def callback_types(self):
        return super().callback_types()

    def run_both(self, event, args_base, args_own):
        r = self.root.name
        return [
            f"    for (const auto& callback : internal::{r}::callbacks_{event})",
            f"        callback({args_base});",
            f"    for (const auto& callback : internal::{self.name}::callbacks_{event})",
            f"        callback({args_own});",
        ]

    def source(self):
        t = self.t
        n = self.name
        r = self.root.name
        rq, nq = quote(r), quote(n)
        s = [f'#include "db/records/{file_base(t)}.h"', ""]
        includes = {'"db/common.h"', '"db/guards.h"', '"db/records/support.h"', '"db/sqlquery.h"'}
        if t.journal:
            includes.add('"db/records/mainjournal.h"')
        for inc in sorted(includes):
            s.append("#include " + inc)
        s.append("")
        s.append("#include <utility>")
        s.append("")
        s.append(f"namespace DB::internal::{n} {{")
        s.append("")
        for event, alias, _ in self.callback_types():
            s.append(f"std::vector<::DB::{n}::{alias}> callbacks_{event};")
        s.append("")
        for which in ("before", "after"):
            s.append(f"void ObjectCommitInfo::call_{which}_commit() const")
            s.append("{")
            s.append(f"    const ::DB::{r}::CommitCallbackInfo info{{key, created, updated, removed}};")
            s.append("    // Its own callbacks first, then the root's.")
            s.append(f"    for (const auto& callback : callbacks_{which}_commit)")
            s.append("        callback(info);")
            s.append(f"    for (const auto& callback : ::DB::internal::{r}::callbacks_{which}_commit)")
            s.append("        callback(info);")
            s.append("}")
            s.append("")
        s.append(f"}} // namespace DB::internal::{n}")
        s.append("")
        s.append("namespace DB {")
        s.append("")
        s += self.kind_statements()
        s += self.source_key()
        s.append(f"{n}::{n}()")
        s.append("{")
        s.append(f"    m_{self.root_rec.kind_column.name} = static_cast<DB::{self.root_rec.kind_column.enum}>({self.kind_value});")
        s.append("}")
        s.append("")
        s.append(f"{n}::{n}(const {n}& other)")
        inits = [f"{r}(other)", "m_ownDirty(other.m_ownDirty)"] + [f"m_{c.name}(other.m_{c.name})" for c in self.own]
        s.append("    : " + ",\n      ".join(inits))
        s.append("{")
        s.append("}")
        s.append("")
        s.append(f"{n}& {n}::operator=(const {n}& other)")
        s.append("{")
        s.append(f"    {r}::operator=(other);")
        s.append("    m_ownDirty = other.m_ownDirty;")
        for c in self.own:
            s.append(f"    m_{c.name} = other.m_{c.name};")
        s.append("    return *this;")
        s.append("}")
        s.append("")
        s.append(f"{n}::~{n}()")
        s.append("{")
        s.append(f'    Records::life_cycle("[DB::Object::LifeCycle {n}::~{n}]", this);')
        s.append("}")
        s.append("")
        s.append(f"std::unique_ptr<{n}> {n}::create()")
        s.append("{")
        s.append(f"    auto record = std::make_unique<{n}>();")
        s.append(f'    Records::life_cycle("[DB::Object::LifeCycle {n}::create()]", record.get());')
        s.append("    return record;")
        s.append("}")
        s.append("")
        s.append(f"{n}* {n}::m_clone() const")
        s.append("{")
        s.append(f"    auto* copy = new {n}(*this);")
        s.append(f'    Records::life_cycle("[DB::Object::LifeCycle {n}::clone()]", copy);')
        s.append("    return copy;")
        s.append("}")
        s.append("")
        s.append(f"void {n}::restore_state(const Internal::Transaction::ObjectRestore& snapshot)")
        s.append("{")
        s.append("    // The snapshot holds both masks: the root's bits, then its own above them.")
        s.append(f"    {r}::restore_state(snapshot);")
        s.append("    const auto& state = static_cast<const Internal::Transaction::StateRestore&>(snapshot);")
        s.append(f"    m_ownDirty = state.dirtyMask >> {len(self.base_cols)};")
        s.append("}")
        s.append("")
        s.append(f"{n}::SaveCallbackInfo::SaveCallbackInfo(quint32 mask)")
        s.append("    : " + ",\n      ".join(f"{c.name}((mask & {self.own_bit(c)}) != 0)" for c in self.own))
        s.append("{")
        s.append("}")
        s.append("")
        for c in self.own:
            s += self.own_column(c)
        s += self.own_relations()
        s += self.source_json()
        s += self.kind_rows()
        s += self.kind_finders()
        s += self.source_save()
        s += self.source_remove()
        s += self.source_callbacks()
        s += self.source_builder()
        s.append("} // namespace DB")
        return "\n".join(s) + "\n"

    def own_column(self, c):
        n = self.name
        out = []
        out.append(f"QJsonValue {n}::get{c.name}AsJson() const")
        out.append("{")
        out.append(f"    return {cpp.to_json(c, 'm_' + c.name)};")
        out.append("}")
        out.append("")
        out.append(f"void {n}::dirty{c.name}(bool dirty)")
        out.append("{")
        out.append("    if (dirty)")
        out.append(f"        m_ownDirty |= {self.own_bit(c)};")
        out.append("    else")
        out.append(f"        m_ownDirty &= ~{self.own_bit(c)};")
        out.append("}")
        out.append("")
        out.append(f"void {n}::set{c.name}({cpp.param(c)} value)")
        out.append("{")
        val = "value"
        if c.kind == "datetime":
            out.append("    const QDateTime normalized = TypeTraits<QDateTime>::normalized(value);")
            val = "normalized"
        out.append(f"    if (m_persisted && Records::same(m_{c.name}, {val}))")
        out.append("        return;")
        if c.not_null and cpp.is_nullable_value(c):
            out.append(f"    if ({cpp.null_test(c, val)})")
            out.append(f"        throw NotNullPropertyError({cpp_string(n)}, {cpp_string(c.name)});")
        if c.kind == "enum" and not c.optional:
            out.append(f"    enum_check({val});")
        out.append(f"    m_{c.name} = {val};")
        out.append(f"    m_ownDirty |= {self.own_bit(c)};")
        out.append("}")
        out.append("")
        out.append(f"void {n}::set{c.name}FromJson(const QJsonValue& value)")
        out.append("{")
        out.append(f"    set{c.name}({cpp.from_json(c, 'value')});")
        out.append("}")
        out.append("")
        return out

    def source_json(self):
        n = self.name
        out = []
        out.append(f"QJsonObject {n}::getPropertiesAsJson() const")
        out.append("{")
        out.append("    QJsonObject object;")
        for c in self.base_cols + self.own:
            out.append(f"    object.insert({cpp_string(c.name)}, get{c.name}AsJson());")
        out.append("    return object;")
        out.append("}")
        out.append("")
        out.append(f"void {n}::setPropertiesFromJson(const QJsonObject& object)")
        out.append("{")
        for c in self.base_cols + self.own:
            if c.read_only:
                continue
            cond = f"object.contains({cpp_string(c.name)})"
            if c.key:
                cond = "!m_persisted && " + cond
            out.append(f"    if ({cond})")
            out.append(f"        set{c.name}FromJson(common::getValue(object, {cpp_string(c.name)}));")
        out.append("}")
        out.append("")
        return out

    def padded(self, columns, c):
        width = max(len(x.name) for x in columns)
        return " " + quote(c.name).ljust(width + 2) + " = :" + c.name.ljust(width)

    def source_save(self):
        n = self.name
        r = self.root.name
        rq, nq = quote(r), quote(n)
        rid = self.rid
        j = self.t.journal
        out = []
        out.append(f"void {n}::save(SaveType saveType)")
        out.append("{")
        out.append(f"    ObjectView<{r}> baseView(this);")
        out.append(f"    ObjectView<const {r}> constBaseView(this);")
        out.append(f"    ObjectView<{n}> view(this);")
        out.append(f"    ObjectView<const {n}> constView(this);")
        out.append("    const bool creating = !m_persisted;")
        out += self.run_both("before_save", "baseView", "view")
        out.append("    if (creating) {")
        out += ["    " + l for l in self.run_both("before_create", "baseView", "view")]
        out.append("    } else {")
        out += ["    " + l for l in self.run_both("before_update", "baseView", "view")]
        out.append("        if (m_dirty == 0 && m_ownDirty == 0)")
        out.append("            return;")
        out.append("    }")
        out += self.run_both(
            "validate_before", f"constBaseView, {r}::SaveCallbackInfo(m_dirty)", "constView, SaveCallbackInfo(m_ownDirty)"
        )
        out.append("")
        out.append(f'    Transaction transaction(creating ? "db_{n}_save_create" : "db_{n}_save_update");')
        out.append(f"    Internal::Transaction::record_snapshot(this, creating, {self.combined_mask()});")
        out.append(f"    SqlQuery query({self.tag('save')});")
        out.append("    const QDateTime now = QDateTime::currentDateTimeUtc();")
        out.append("    if (creating) {")
        for c in self.base_cols:
            if c.auto_time in ("create", "update"):
                out.append(f"        if (!(m_dirty & {self.root_rec.bit(c)}))")
                out.append(f"            set{c.name}(now);")
        for c in self.base_cols:
            if c.required:
                out.append(f"        if (!(m_dirty & {self.root_rec.bit(c)}))")
                out.append(f"            Records::missing_field_value({cpp_string(n)}, {cpp_string(c.name)});")
        for c in self.own:
            if c.required:
                out.append(f"        if (!(m_ownDirty & {self.own_bit(c)}))")
                out.append(f"            Records::missing_field_value({cpp_string(n)}, {cpp_string(c.name)});")
        out.append("")
        out.append('        const QString insert = saveType == SaveType::InsertOrIgnore ? "INSERT OR IGNORE" : "INSERT";')
        base_with = ", ".join(quote(c.name) for c in self.base_cols)
        base_with_v = ", ".join(":" + c.name for c in self.base_cols)
        nk = [c for c in self.base_cols if not c.key]
        base_wo = ", ".join(quote(c.name) for c in nk)
        base_wo_v = ", ".join(":" + c.name for c in nk)
        pad = " " * 40
        out.append(f"        const bool keyGiven = (m_dirty & {self.root_rec.bit(rid)}) != 0;")
        out.append("        query.prepare(insert + (keyGiven")
        out.append(f"                                    ? {sql_literal(f' INTO {rq} ({base_with})' + chr(10) + pad + f'VALUES ({base_with_v})', 38)}")
        out.append(f"                                    : {sql_literal(f' INTO {rq} ({base_wo})' + chr(10) + pad + f'VALUES ({base_wo_v})', 38)}));")
        out.append("        if (keyGiven)")
        out.append(f'            query.bindValue(":{rid.name}", m_{rid.name});')
        for c in nk:
            out.append(f'        query.bindValue(":{c.name}", m_{c.name});')
        out.append("        query.exec();")
        conv = "toLongLong()" if rid.kind == INT64 else "toInt()"
        out.append("        if (!keyGiven) {")
        out.append("            if (query.numRowsAffected() == 0) {")
        out.append("                // SQLite skipped the row (INSERT OR IGNORE): nothing was created,")
        out.append("                // and the connection's last id names some other row.")
        out.append("                transaction.commit();")
        out.append("                return;")
        out.append("            }")
        out.append(f"            m_{rid.name} = query.lastInsertId().{conv};")
        out.append("        }")
        own_cols = [self.ref] + self.own
        own_names = ", ".join(quote(c.name) for c in own_cols)
        own_vals = ", ".join([":" + rid.name] + [":" + c.name for c in self.own])
        out.append(
            f"        query.prepare(insert + {sql_literal(f' INTO {nq} ({own_names})' + chr(10) + ' ' * 36 + f'VALUES ({own_vals})', 33)});"
        )
        out.append(f'        query.bindValue(":{rid.name}", m_{rid.name});')
        for c in self.own:
            out.append(f'        query.bindValue(":{c.name}", m_{c.name});')
        out.append("        query.exec();")
        out.append("    } else {")
        for c in self.base_cols:
            if c.auto_time == "update":
                out.append(f"        if (!(m_dirty & {self.root_rec.bit(c)}))")
                out.append(f"            set{c.name}(now);")
        out.append("        if (m_dirty != 0) {")
        out.append(f'            std::string sql = "UPDATE {rq} SET";')
        out.append('            const char* separator = "";')
        for c in self.base_cols:
            out.append(f"            if (m_dirty & {self.root_rec.bit(c)}) {{")
            out.append(f"                sql += separator;")
            out.append(f"                sql += {cpp_string(self.padded(self.base_cols, c))};")
            out.append('                separator = ",";')
            out.append("            }")
        out.append(f'            sql += " WHERE {quote(rid.name)} = :{rid.name}";')
        out.append("            query.prepare(QString::fromStdString(sql));")
        out.append(f'            query.bindValue(":{rid.name}", m_{rid.name});')
        for c in nk:
            out.append(f"            if (m_dirty & {self.root_rec.bit(c)})")
            out.append(f'                query.bindValue(":{c.name}", m_{c.name});')
        out.append("            query.exec();")
        out.append("        }")
        if self.own:
            out.append("        if (m_ownDirty != 0) {")
            out.append(f'            std::string sql = "UPDATE {nq} SET";')
            out.append('            const char* separator = "";')
            for c in self.own:
                out.append(f"            if (m_ownDirty & {self.own_bit(c)}) {{")
                out.append("                sql += separator;")
                out.append(f"                sql += {cpp_string(self.padded(self.own, c))};")
                out.append('                separator = ",";')
                out.append("            }")
            out.append(f'            sql += " WHERE {quote(self.ref.name)} = :{rid.name}";')
            out.append("            query.prepare(QString::fromStdString(sql));")
            out.append(f'            query.bindValue(":{rid.name}", m_{rid.name});')
            for c in self.own:
                out.append(f"            if (m_ownDirty & {self.own_bit(c)})")
                out.append(f'                query.bindValue(":{c.name}", m_{c.name});')
            out.append("            query.exec();")
            out.append("        }")
        out.append("    }")
        out.append(f"    const {r}::SaveCallbackInfo baseWritten(m_dirty);")
        out.append("    const SaveCallbackInfo written(m_ownDirty);")
        out.append("    m_dirty = 0;")
        out.append("    m_ownDirty = 0;")
        out.append("    m_persisted = true;")
        journal = j and (j.on_create or j.on_update)
        if journal:
            cond = "!in_dbsync()"
            if not (j.on_create and j.on_update):
                cond += " && creating" if j.on_create else " && !creating"
            out.append("    long long journalId = 0;")
            out.append(f"    const bool journaled = {cond};")
            out.append("    if (journaled) {")
            out += self.journal_write("        ", id_member=f"m_{rid.name}")
            out.append("    }")
        out += self.run_both("validate_after", "constBaseView, baseWritten", "constView, written")
        out.append("    if (creating) {")
        out += ["    " + l for l in self.run_both("after_create", "baseView, baseWritten", "view, written")]
        out.append("    } else {")
        out += ["    " + l for l in self.run_both("after_update", "baseView, baseWritten", "view, written")]
        out.append("    }")
        out += self.run_both("after_save", "baseView, baseWritten", "view, written")
        out.append(f"    Internal::Transaction::add_commited_record(std::make_unique<internal::{n}::ObjectCommitInfo>(")
        out.append(f"        m_{rid.name}, creating, !creating, false));")
        if journal:
            out += self.journal_commit("    ")
        out.append("    transaction.commit();")
        out.append("}")
        out.append("")
        return out

    def source_remove(self):
        n = self.name
        r = self.root.name
        rid = self.rid
        soft = self.root.soft_delete
        out = []
        out.append(f"void {n}::remove()")
        out.append("{")
        out.append(f"    remove(RemoveMode::{'SOFT' if soft else 'HARD'});")
        out.append("}")
        out.append("")
        out.append(f"void {n}::remove(RemoveMode mode)")
        out.append("{")
        out.append("    Records::check_removable(m_persisted);")
        out.append("    if (mode == RemoveMode::SOFT) {")
        if soft:
            out.append(f'        Transaction transaction("db_{n}_remove_soft");')
            out.append("        ForeignKey foreignKeys(false);")
            out.append("        remove_soft(*this, QDateTime::currentDateTimeUtc());")
            out.append("        transaction.commit();")
            out.append("        return;")
        else:
            out.append("        Records::soft_remove_not_supported();")
        out.append("    }")
        out.append("    if (mode != RemoveMode::HARD)")
        out.append("        Records::unknown_remove_mode();")
        out.append(f'    Transaction transaction("db_{n}_remove_hard");')
        out.append("    ForeignKey foreignKeys(false);")
        out.append("    remove_hard(*this, QDateTime::currentDateTimeUtc());")
        out.append("    transaction.commit();")
        out.append("}")
        out.append("")
        out.append(f"void {n}::remove_soft({n}& record, QDateTime time)")
        out.append("{")
        if soft:
            out.append(f"    ObjectView<const {r}> baseView(&record);")
            out.append(f"    ObjectView<const {n}> view(&record);")
            out += self.run_both("before_remove", "baseView, RemoveMode::SOFT, time", "view, RemoveMode::SOFT, time")
            out.append("    record.setDeletedAt(time);")
            out.append("    record.setIsDeleted(true);")
            out.append("    record.save(SaveType::Default);")
            out += self.run_both("after_remove", "baseView, RemoveMode::SOFT, time", "view, RemoveMode::SOFT, time")
        else:
            out.append("    (void)record;")
            out.append("    (void)time;")
            out.append("    Records::soft_remove_not_supported();")
        out.append("}")
        out.append("")
        out.append(f"void {n}::remove_hard({n}& record, QDateTime time)")
        out.append("{")
        out.append(f"    ObjectView<const {r}> baseView(&record);")
        out.append(f"    ObjectView<const {n}> view(&record);")
        out += self.run_both("before_remove", "baseView, RemoveMode::HARD, time", "view, RemoveMode::HARD, time")
        out.append(
            f"    Internal::Transaction::record_snapshot(&record, false, record.m_dirty | (record.m_ownDirty << {len(self.base_cols)}));"
        )
        out.append(f"    SqlQuery query({self.tag('remove(HARD)')});")
        out.append(
            f'    query.prepare("DELETE FROM {quote(r)} WHERE {quote(rid.name)} = :{rid.name}").bindValue(":{rid.name}", record.m_{rid.name}).exec();'
        )
        out.append(
            f'    query.prepare("DELETE FROM {quote(n)} WHERE {quote(self.ref.name)} = :{rid.name}").bindValue(":{rid.name}", record.m_{rid.name}).exec();'
        )
        j = self.t.journal
        if j and j.on_remove:
            out.append("    if (!in_dbsync()) {")
            out.append("        long long journalId = 0;")
            out.append("        const QDateTime& now = time;")
            out += self.journal_write("        ", id_member=f"record.m_{rid.name}")
            out.append("    }")
        out.append(f"    Internal::Transaction::add_commited_record(std::make_unique<internal::{n}::ObjectCommitInfo>(")
        out.append(f"        record.m_{rid.name}, false, false, true));")
        out += self.run_both("after_remove", "baseView, RemoveMode::HARD, time", "view, RemoveMode::HARD, time")
        out.append("}")
        out.append("")
        return out

    def source_callbacks(self):
        n = self.name
        out = []
        for event, alias, _ in self.callback_types():
            out.append(f"void {n}::add_callback_{event}({alias} callback)")
            out.append("{")
            out.append(f"    internal::{n}::callbacks_{event}.push_back(std::move(callback));")
            out.append("}")
            out.append("")
        return out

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
        return [(f"{quote(self.root.name)}.{quote(c.name)}", c) for c in self.base_cols] + [
            (f"{quote(self.name)}.{quote(c.name)}", c) for c in self.own
        ]

    def builder_soft_delete(self):
        return self.root.soft_delete

    def soft(self):
        return self.root.soft_delete

    def header_own_relations(self):
        out = []
        for c in self.own:
            if not c.references:
                continue
            p = self.s.tables[c.references]
            ppk = p.name + "Pk"
            rel = c.relation
            out.append(f"    std::unique_ptr<{p.name}> get{rel}(Flags flags = Flags()) const;")
            out.append(f"    {ppk} get{rel}Pk() const;")
            out.append(f"    QJsonValue get{rel}PkAsJson() const;")
            out.append(f"    void set{rel}Pk(const {ppk}& key);")
            if p.key_has_json:
                out.append(f"    void set{rel}PkFromJson(const QJsonValue& value);")
            out.append(
                f"    static QueryResult<{self.name}> getAllVia{rel}Association({cpp.param(c)} value, Flags flags = Flags());"
            )
            out.append("")
        return out

    def header_kind_finders(self):
        n = self.name
        k = self.rid
        p = f"{cpp.param(k)} {lower_first(k.name)}"
        out = []
        out.append(f"    static std::unique_ptr<{n}> findByPk({p}, Flags flags = Flags());")
        out.append(f"    static std::unique_ptr<{n}> findByPk(const QJsonObject& object, Flags flags = Flags());")
        out.append(f"    static std::unique_ptr<{n}> findByPk(const {n}Pk& key, Flags flags = Flags());")
        out.append(f"    static std::unique_ptr<{n}> findNextByPk({p});")
        out.append(f"    static std::unique_ptr<{n}> findNextByPk(const {n}Pk& key);")
        out.append(f"    static std::unique_ptr<{n}> findNext();")
        out.append(f"    static {n}Pk getMinimumPk();")
        out.append(f"    static {n}Pk getMaximumPk();")
        out.append("    static long long getRecordsCount();")
        out.append("    static void getAll(const Callback& callback, const std::vector<OrderByField>& orderBy, int limit,")
        out.append("                       int offset, Flags flags = Flags());")
        out.append("    static void getAll(const Callback& callback, Flags flags = Flags());")
        out.append(
            f"    static QueryResult<{n}> getAll(const std::vector<OrderByField>& orderBy, int limit, int offset, Flags flags = Flags());"
        )
        for c in self.base_cols:
            if c.references:
                pk = c.references + "Pk"
                out.append(f"    static std::unique_ptr<{n}> findBy{c.relation}(const {pk}& key, Flags flags = Flags());")
                out.append(
                    f"    static QueryResult<{n}> getAllVia{c.relation}Association({cpp.param(c)} value, Flags flags = Flags());"
                )
        out.append("")
        return out

    def kind_statements(self):
        n = self.name
        rq, nq = quote(self.root.name), quote(n)
        ref, rid = self.ref.name, self.rid.name
        sel = ", ".join(self.builder_select_items())
        join = f"INNER JOIN {self.inner_join()}"
        live = f"{rq}.`IsDeleted` = 0" if self.soft() else ""
        out = ["namespace {", ""]
        out += self.statement(
            "kFindByPkSql",
            f"SELECT {sel}\n{PAD_FIND}FROM {rq}\n{PAD_FIND}{join}\n{PAD_FIND}WHERE {rq}.{quote(rid)} = :{lower_first(rid)}"
            f" and {self.kind_condition()}",
        )
        next_where = f"{live} AND {nq}.{quote(ref)} > :{rid}" if live else f"{nq}.{quote(ref)} > :{rid}"
        out += self.statement(
            "kFindNextByPkSql",
            f"SELECT {nq}.{quote(ref)}\n{PAD_FIND}FROM {rq}\n{PAD_FIND}{join}\n{PAD_FIND}WHERE {next_where}\n"
            f"{PAD_FIND}ORDER BY {nq}.{quote(ref)} ASC\n{PAD_FIND}LIMIT 1",
        )
        live_line = f"\n{PAD_FIND}WHERE {live}" if live else ""
        out += self.statement(
            "kFindNextSql", f"SELECT {nq}.{quote(ref)}\n{PAD_FIND}FROM {rq}\n{PAD_FIND}{join}{live_line}\n{PAD_FIND}LIMIT 1"
        )
        out += self.statement("kMinimumPkSql", f"SELECT {quote(ref)} FROM {nq} ORDER BY {quote(ref)} ASC LIMIT 1")
        out += self.statement("kMaximumPkSql", f"SELECT {quote(ref)} FROM {nq} ORDER BY {quote(ref)} DESC LIMIT 1")
        live_where = f" WHERE {live}" if live else ""
        out += self.statement("kRecordsCountSql", f"SELECT COUNT(*) FROM {rq} {join}{live_where}")
        out += self.statement(
            "kGetAllSql", f"SELECT {sel}\n{PAD_ALL}FROM {rq}\n{PAD_ALL}{join}\n{PAD_ALL}WHERE {self.kind_condition()}\n    "
        )
        out.append("")
        out += self.get_all_sql_function(self.field_cols, (" and " + live) if self.soft() else None, takes_flags=True)
        out.append("} // namespace")
        out.append("")
        return out

    def own_relations(self):
        n = self.name
        out = []
        for c in self.own:
            if not c.references:
                continue
            p = self.s.tables[c.references]
            ppk = p.name + "Pk"
            pkey = p.key_columns[0]
            rel = c.relation
            out += self.forward_accessors(c, p, rel)
            out += self.association(c)
        return out

    def kind_rows(self):
        n = self.name
        nb = len(self.base_cols)
        out = []
        out.append(f"std::unique_ptr<{n}> {n}::readRow(SqlQuery& query, const char* errorText, const char* lifeCycleText)")
        out.append("{")
        out.append(f"    if (query.isNull({nb}))")
        out.append("        Records::unknown_concrete_instance(errorText);")
        out.append(f"    auto record = std::make_unique<{n}>();")
        out.append("    record->m_persisted = true;")
        for i, c in enumerate(self.base_cols):
            out.append(f"    record->m_{c.name} = {cpp.read_column(c, i)};")
        for i, c in enumerate(self.cols):
            if c.key:
                continue
            out.append(f"    record->m_{c.name} = {cpp.read_column(c, nb + i)};")
        rid = self.rid.name
        out.append(f'    Records::life_cycle(lifeCycleText, record.get(), "Pk:", "{rid} =", record->m_{rid});')
        out.append("    return record;")
        out.append("}")
        out.append("")
        for fn, err, life in (
            ("getAllLoader", f"[DB::{n}::getAll] Error, found unknown concrete instance", f"[DB::Object::LifeCycle {n}::getAll()]"),
            (
                "queryResultLoader",
                f"[DB::{n}::QueryResult] Error, found unknown concrete instance",
                f"[DB::Object::LifeCycle {n}::QueryBuilder<{n}>::next()]",
            ),
        ):
            out.append(f"RowLoader<{n}> {n}::{fn}()")
            out.append("{")
            out.append(f"    return [](SqlQuery& query) -> std::unique_ptr<{n}> {{")
            out.append("        if (!query.next())")
            out.append("            return {};")
            out.append(f"        return readRow(query, {cpp_string(err)}, {cpp_string(life)});")
            out.append("    };")
            out.append("}")
            out.append("")
        return out

    def kind_finders(self):
        n = self.name
        r = self.root.name
        rq = quote(r)
        k = self.rid
        kt = cpp.value_type(k)
        arg = lower_first(k.name)
        out = []
        out.append(f"std::unique_ptr<{n}> {n}::findByPk({cpp.param(k)} {arg}, Flags flags)")
        out.append("{")
        out.append(f"    SqlQuery query({self.tag('findByPk')});")
        if self.soft():
            out.append("    QString sql = QString::fromUtf8(kFindByPkSql);")
            out.append("    if (!flags.test(Flag::IncludeDeleted))")
            out.append(f"        sql += QLatin1String({cpp_string(f' and {rq}.`IsDeleted` = 0')});")
            out.append("    query.prepare(sql);")
        else:
            out.append("    (void)flags;")
            out.append("    query.prepare(kFindByPkSql);")
        out.append(f'    query.bindValue(":{arg}", {arg}).exec();')
        out.append("    if (!query.hasRecords())")
        out.append("        return {};")
        out.append(
            f'    return readRow(query, "[DB::{n}::findByPk] Error, found unknown concrete instance", '
            f'"[DB::Object::LifeCycle {n}::findByPk()]");'
        )
        out.append("}")
        out.append("")
        out.append(f"std::unique_ptr<{n}> {n}::findByPk(const QJsonObject& object, Flags flags)")
        out.append("{")
        conv = "json_to_int64" if k.kind == INT64 else "json_to_int"
        out.append(f"    return findByPk(Records::{conv}(common::getValue(object, {cpp_string(k.name)})), flags);")
        out.append("}")
        out.append("")
        out.append(f"std::unique_ptr<{n}> {n}::findByPk(const {n}Pk& key, Flags flags)")
        out.append("{")
        out.append(f"    return findByPk(key.{k.name}, flags);")
        out.append("}")
        out.append("")
        out.append(f"std::unique_ptr<{n}> {n}::findNextByPk({cpp.param(k)} {arg})")
        out.append("{")
        out.append(f"    SqlQuery query({self.tag('findNextByPk')});")
        out.append(f'    query.prepare(kFindNextByPkSql).bindValue(":{k.name}", {arg}).exec();')
        out += self.first_key_row("Flags()", raise_missing=True)
        out.append("}")
        out.append("")
        out.append(f"std::unique_ptr<{n}> {n}::findNextByPk(const {n}Pk& key)")
        out.append("{")
        out.append(f"    return findNextByPk(key.{k.name});")
        out.append("}")
        out.append("")
        out.append(f"std::unique_ptr<{n}> {n}::findNext()")
        out.append("{")
        out.append(f"    SqlQuery query({self.tag('findNext')});")
        out.append("    query.prepare(kFindNextSql).exec();")
        out += self.first_key_row("Flags()", raise_missing=True)
        out.append("}")
        out.append("")
        for which in ("Minimum", "Maximum"):
            out.append(f"{n}Pk {n}::get{which}Pk()")
            out.append("{")
            out.append(f"    SqlQuery query({self.tag('get' + which + 'Pk')});")
            out.append(f"    query.prepare(k{which}PkSql).exec().first();")
            out.append(f"    return {n}Pk(query.value<{kt}>(0));")
            out.append("}")
            out.append("")
        out += self.count_and_get_all(flags_in_sql=True)
        for c in self.base_cols:
            if not c.references:
                continue
            p = self.s.tables[c.references]
            pkey = p.key_columns[0]
            rel = c.relation
            out.append(f"std::unique_ptr<{n}> {n}::findBy{rel}(const {rel}Pk& key, Flags flags)".replace(f"{rel}Pk", f"{p.name}Pk"))
            out.append("{")
            out.append(f'    SqlQuery query("DB::DoorAssignment::findBy{rel}");')
            base = (
                f"SELECT {quote(self.name)}.{quote(self.ref.name)} FROM {rq} INNER JOIN {self.inner_join()} "
                f"WHERE {rq}.{quote(c.name)} = :Id"
            )
            if self.soft():
                out.append("    if (flags.test(Flag::IncludeDeleted))")
                out.append(f"        query.prepare({cpp_string(base)});")
                out.append("    else")
                out.append(f"        query.prepare({cpp_string(base + f' AND {rq}.`IsDeleted` = 0')});")
            else:
                out.append(f"    query.prepare({cpp_string(base)});")
            out.append(f'    query.bindValue(":Id", key.{pkey.name}).exec();')
            out.append("    if (!query.hasRecords())")
            out.append("        return {};")
            out.append(f"    return findByPk(query.value<{kt}>(0), flags);")
            out.append("}")
            out.append("")
            out += self.association(c)
        return out

    def first_key_row(self, flags, raise_missing):
        out = ["    if (!query.hasRecords())", "        return {};"]
        out.append(f"    auto record = findByPk(query.value<{cpp.value_type(self.rid)}>(0), {flags});")
        if raise_missing:
            out.append("    if (!record)")
            out.append("        Records::existing_object_not_found();")
        out.append("    return record;")
        return out

// The debug-rules file parser and the evaluation of the rules it yields.
//
// Input: the file's bytes, up to the first zero byte; after it, zero-byte
// separated, the category asked for and the labels on the thread's stack.

#include "fuzzsupport.h"

#include "diagnostics/debugrules.h"

#include <QList>

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::initialise();
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const int end = bytes.indexOf('\0');
    const QByteArray file = end < 0 ? bytes : bytes.left(end);
    const DebugEngine::DebugRules rules = DebugEngine::DebugRules::parse(file);

    // The context holds pointers: keep the texts alive while it is asked.
    QList<QByteArray> parts = end < 0 ? QList<QByteArray>() : bytes.mid(end + 1).split('\0');
    const QByteArray category = parts.isEmpty() ? QByteArray("DB::Transaction") : parts.takeFirst();
    DebugEngine::Manager::Context context;
    context.category = category.constData();
    for (const QByteArray& label : parts)
        context.labels.push_back(label.constData());
    (void)rules.evaluate(context, {});
    (void)rules.evaluate(context, [](const DebugEngine::Manager::Context&) { return DebugEngine::Bits(1); });
    context.labels.clear();
    (void)rules.evaluate(context, {});
    return 0;
}

#pragma once

// The debug-rules file: category patterns that switch debug output on,
// globally or only under labels that begin with a section name.

#include "diagnostics/debugengine.h"

#include <QByteArray>

#include <map>
#include <string>
#include <vector>

namespace DebugEngine {

struct DebugRules
{
    // Patterns that apply under any labels, in file order.
    std::vector<std::string> top_level;
    // Section name -> patterns that apply while a label beginning with the
    // name is on the thread's label stack. A section named twice in the file
    // holds the patterns of both places.
    std::map<std::string, std::vector<std::string>> sections;

    // Lines are taken byte for byte: nothing is trimmed, so a carriage return
    // of a CR LF file stays part of its line.
    static DebugRules parse(const QByteArray& content);

    // 3 when a pattern matches the context, otherwise the fallback's answer
    // (0 without fallback). Allocates nothing.
    Bits evaluate(const Manager::Context& context, const Manager::EvalFunction& fallback) const;
};

} // namespace DebugEngine

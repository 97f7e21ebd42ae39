// Readable GoogleTest messages for JUCE's text types.
#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

namespace juce
{
// GoogleTest finds this overload through the argument's namespace, so it must stay in juce.
inline void PrintTo (const String& text, std::ostream* os)
{
    *os << '"' << text.replace ("\n", "\\n").replace ("\r", "\\r").toStdString() << '"';
}

// An empty list prints as "{ }", two entries as { "a", "b" }.
inline void PrintTo (const StringArray& lines, std::ostream* os)
{
    *os << "{";
    for (int i = 0; i < lines.size(); ++i)
    {
        *os << (i == 0 ? " " : ", ");
        PrintTo (lines[i], os);
    }
    *os << " }";
}
} // namespace juce

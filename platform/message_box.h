// The platform's message box. A server has no interactive desktop, so the box is a
// line on standard error: it never waits for anyone and returns at once. Safe from any
// thread; one message is one write, so messages from several threads do not mix.
#pragma once

#include <string_view>

namespace lumo {

// Writes "caption: text" and a line break to standard error (just the text when the
// caption is empty). Failures to write are ignored.
void MessageBox(std::string_view text, std::string_view caption = "lumoweb");

}  // namespace lumo

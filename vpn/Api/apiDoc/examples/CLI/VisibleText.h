#pragma once
// Text from the gateway or the agent made safe to print: every control
// character but the tab becomes a visible escape ("\n", "\r", "\x1b",
// "\u009b" for the UTF-8 form of a C1 control), so no such text can move
// the cursor, change the terminal or start a line of its own choosing.
#include <string>

std::string VisibleText(const std::string& text);

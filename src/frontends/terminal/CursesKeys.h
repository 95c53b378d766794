// The keys curses reads, as the terminal wizard takes them.
#pragma once

#include "frontends/terminal/WizardKeys.h"

namespace ui {

// The next key typed, without waiting; false when there is none. An Escape with a key right
// behind it is that key with Alt held.
bool ReadKey(Key& key);

} // namespace ui

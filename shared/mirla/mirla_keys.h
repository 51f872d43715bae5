// Qt keys as the Windows virtual-key codes the player library understands.
#pragma once

#include <Qt>

namespace mirla {

// The virtual-key code of a Qt key (US keyboard layout for the symbol keys;
// keypad keys when the keypad modifier is set), or 0 when it has none.
int windowsVirtualKey(int qtKey, Qt::KeyboardModifiers modifiers);

}  // namespace mirla

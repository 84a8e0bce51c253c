// On a system with no window system of ours the window mode has nothing to
// show: the palette is printed as text instead (vennick-host palette).
#include <stdexcept>

#include "palette_window.h"

namespace palette_window {

int Show(const std::vector<TButton>&, const TInspect&) {
  throw std::runtime_error("--window: no window system here; 'palette' prints the palette as text");
}

}  // namespace palette_window

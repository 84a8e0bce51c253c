// The window of vennick-host's window mode (palette --window): the palette as
// a development environment shows it, with a tab per page and on each a
// button per class, showing the class's palette picture and hinting its
// name, and beside it an inspector with the published properties of a
// component created through the class reference. What the window is known by
// (its class, its controls' identifiers, the inspector's columns) is here
// too, for the test that reads it from another process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace palette_window {

inline constexpr char WindowClass[] = "VennickPalette";
inline constexpr char WindowTitle[] = "vennick-host palette";

enum ControlId : int {
  IdPages = 100,        // the tab control
  IdInspected,          // the inspector's title: the class of the component shown
  IdInspector,          // the inspector, a list in report view
  IdFirstButton = 200,  // then one identifier per class, in palette order
};

// The inspector's columns.
inline constexpr const char* Columns[] = {"Property", "Type", "Value", "Default"};

// One class on the palette: its page, its name and its picture as the
// package's BITMAP resource holds it (a device-independent bitmap: header,
// colour table, pixels).
struct TButton {
  std::string Page;
  std::string ClassName;
  std::vector<std::uint8_t> Picture;
};

// One published property of a component, in the inspector's columns.
struct TProperty {
  std::string Name;
  std::string Type;
  std::string Value;
  std::string Default;  // empty when the property declares none
};

// Creates a component of the class of Buttons[Index] through its class
// reference (the one made before is destroyed first) and lists its
// published properties.
using TInspect = std::function<std::vector<TProperty>(std::size_t Index)>;

// Shows the window, with the inspector on the first class of the first page,
// until it is closed; the exit status then. On a system without windows, a
// std::runtime_error says so.
int Show(const std::vector<TButton>& Buttons, const TInspect& Inspect);

}  // namespace palette_window

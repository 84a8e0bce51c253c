// Basic types of the class library, spelled the way the class library spells them.
#pragma once

#include <cstdint>

// 8-bit text held by value.
#include "ansistring.h"

// Windows' macros of our names set aside up to end_windows_names.h, below
// everything this header includes.
#include "begin_windows_names.h"

using Integer = std::int32_t;
using Cardinal = std::uint32_t;
using Word = std::uint16_t;
using Byte = std::uint8_t;

// Window handles are opaque pointers, declared the way Windows declares them
// (STRICT), so that the real windows.h can stand beside this header.
struct HWND__;
typedef HWND__* HWND;

// Module handles (a loaded package or resource module).
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;

// The message record that reaches a window method. Every field is 32 bits wide.
struct TMessage {
  Cardinal Msg = 0;
  Cardinal WParam = 0;
  Integer LParam = 0;
  Integer Result = 0;
};

constexpr Cardinal WM_NULL = 0x0000;
constexpr Cardinal WM_TIMER = 0x0113;
constexpr Cardinal WM_USER = 0x0400;

#include "end_windows_names.h"

// The class library's memory manager: every block of the library's own
// strings and of its objects (TObject and what derives from it) is
// allocated, grown and freed here and nowhere else, so that one manager can
// serve every module of a process. A program linked with run-time packages,
// and every package it loads, calls the one manager of its class-library
// package, as the class library's own run-time packages share theirs; so a
// block made in one module may be released in another: an object that the
// program creates and the package's destructor releases, a text that the
// package builds and the program drops. A program linked statically has its
// own, as it has its own class library.
#pragma once

#include <cstddef>

// A block of at least Size bytes, not cleared; std::bad_alloc when the
// system has no room for it.
void* GetMem(std::size_t Size);

// Makes the block P (from GetMem, or null for a new one) Size bytes long,
// keeping its first bytes; P then names the block, which may have moved. A
// large block grows in place or moves its pages, not its bytes. When there
// is no room, std::bad_alloc, and P is still the old block, untouched.
void ReallocMem(void*& P, std::size_t Size);

// Gives back a block from GetMem or ReallocMem; null is ignored.
void FreeMem(void* P) noexcept;

// How many blocks of this manager are in use: what shows which manager made
// and released a block.
long AllocMemCount();

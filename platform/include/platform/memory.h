// The class library's memory manager: every block of a class-library object
// (TObject and what derives from it) comes from it, and the class library's
// string is meant to take its blocks from it too. A program linked with
// run-time packages, and every package it loads, calls the one manager of its
// class-library package, as the class library's own run-time packages share
// theirs; so a block made in one module may be released in another: an
// object that the program creates and the package's destructor releases, a
// text that the package builds and the program drops. A program linked
// statically has its own, as it has its own class library.
#pragma once

#include <cstddef>

// A block of Size bytes (at least one), aligned for any type; throws
// std::bad_alloc when there is no memory.
void* GetMem(std::size_t Size);
// The block P grown or shrunk to Size bytes, its contents kept up to the
// smaller size; it may move. A null P makes a new block; a Size of 0
// releases P and returns null. Throws std::bad_alloc, with P left as it was,
// when there is no memory.
void* ReallocMem(void* P, std::size_t Size);
// Releases a block of GetMem or ReallocMem; a null P does nothing.
void FreeMem(void* P) noexcept;

// How many blocks of this manager are in use: what a test reads to see which
// manager made and released a block.
long AllocMemCount();

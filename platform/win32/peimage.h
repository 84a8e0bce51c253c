// The resources of a PE image (a Windows module file), read from the file
// itself by ranges, every size and offset checked against the file before
// it is used (peimage.cpp). The reader knows nothing of where the bytes
// come from, so that it runs on every system (the fuzz target reads it
// natively).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/packages.h"

namespace peimage {

// Bytes read by ranges: a file, or a block in memory.
class TSource {
 public:
  virtual ~TSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads Count bytes at Offset, which lie within Size(); false when the
  // system could not read them.
  virtual bool Read(std::uint64_t Offset, std::size_t Count, Byte* Out) = 0;
};

class TMemorySource : public TSource {
 public:
  TMemorySource(const Byte* Data, std::size_t Size) : FData(Data), FSize(Size) {}
  std::uint64_t Size() const override { return FSize; }
  bool Read(std::uint64_t Offset, std::size_t Count, Byte* Out) override;

 private:
  const Byte* FData;
  std::size_t FSize;
};

// Reads every resource of the image in the order of its resource directory
// (types, then names, then languages), with its bytes. False, with a
// one-line reason in Error and no resources, when the file is no PE image or
// any part that leads to a resource lies outside it; also when the directory
// reaches one of its tables twice (a real one never does, and sharing them
// would multiply the resources beyond what the file holds) or its resources
// together, with their names, hold more bytes than the file.
bool ReadResources(TSource& File, std::vector<TResource>& Resources, AnsiString& Error);

}  // namespace peimage

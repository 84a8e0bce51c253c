// What the host decodes of a package's resources: the manifest (resource
// PACKAGEINFO), the description and the palette picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ManifestUnit {
  std::uint8_t Flags = 0;  // contains entries only
  std::uint8_t Hash = 0;
  std::string Name;
};

struct Manifest {
  std::uint32_t Flags = 0;
  std::vector<ManifestUnit> Requires;
  std::vector<ManifestUnit> Contains;
};

// Reads nothing beyond the bytes given; on malformed input returns false
// with the reason in Error.
bool DecodeManifest(const std::vector<std::uint8_t>& Data, Manifest& Out, std::string& Error);
// "never build, producer 3, package" and so on.
std::string DescribePackageFlags(std::uint32_t Flags);
std::string DescribeUnitFlags(std::uint8_t Flags);

// The description (resource DESCRIPTION): UTF-16LE text up to its zero
// character or the end of the bytes; characters beyond 7 bits read as '?'.
std::string DecodeDescription(const std::vector<std::uint8_t>& Data);

// The palette picture (a BITMAP resource: a device-independent bitmap) as a
// .bmp file: the file header, which points at the pixels past the bitmap's
// header, its colour masks and its colour table, then the bitmap's bytes.
// False, with the reason in Error, when those do not lie within the bytes.
bool PictureFile(const std::vector<std::uint8_t>& Bitmap, std::vector<std::uint8_t>& File, std::string& Error);

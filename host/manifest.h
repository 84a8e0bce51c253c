// The package manifest (resource PACKAGEINFO), decoded.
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

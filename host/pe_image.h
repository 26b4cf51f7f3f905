// Host side: reads what a host can learn from a module file without loading
// it: its exports with ordinals, the DLLs it imports and its version resource.
// Plain file parsing, so it works in either build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vadhost {

struct PeExport {
  std::string name;  // empty for an export by ordinal only
  uint32_t ordinal = 0;
};

struct PeImage {
  bool is32BitDll = false;
  uint32_t entryPointRva = 0;  // the attach/detach entry, relative to the load address
  std::vector<PeExport> exports;
  std::vector<std::string> imports;  // DLL names as written in the import table
  bool hasVersion = false;
  uint16_t fileVersion[4] = {};
  uint16_t productVersion[4] = {};
  std::string fileVersionText;  // the string table's "FileVersion"
  std::string productVersionText;
};

// False with a reason when the file is not a readable PE image.
bool ReadPeImage(const std::string& path, PeImage* image, std::string* error);

std::string VersionText(const uint16_t version[4]);

}  // namespace vadhost

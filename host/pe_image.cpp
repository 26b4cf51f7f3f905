#include "host/pe_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vadhost {
namespace {

// Bounds-checked little-endian reads from the file image; out-of-range reads
// yield zero and mark the image broken instead of reading past the end.
struct Bytes {
  std::vector<uint8_t> data;
  bool broken = false;
  uint32_t U32(size_t at) {
    if (at + 4 > data.size()) return broken = true, 0;
    uint32_t value;
    std::memcpy(&value, &data[at], 4);
    return value;
  }
  uint16_t U16(size_t at) {
    if (at + 2 > data.size()) return broken = true, 0;
    return static_cast<uint16_t>(data[at] | data[at + 1] << 8);
  }
  std::string Text(size_t at) {
    std::string text;
    while (at < data.size() && data[at] && text.size() < 512) text += static_cast<char>(data[at++]);
    if (at >= data.size()) broken = true;
    return text;
  }
};

struct Section {
  uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

}  // namespace

std::string VersionText(const uint16_t version[4]) {
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
         std::to_string(version[2]) + "." + std::to_string(version[3]);
}

bool ReadPeImage(const std::string& path, PeImage* image, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return *error = "cannot open " + path, false;
  Bytes b{std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {})};
  if (b.U16(0) != 0x5A4D) return *error = path + ": not a PE image (no MZ header)", false;
  const uint32_t pe = b.U32(0x3C);
  if (b.U32(pe) != 0x00004550) return *error = path + ": not a PE image (no PE signature)", false;
  const uint16_t machine = b.U16(pe + 4);
  const uint16_t sectionCount = b.U16(pe + 6);
  const uint16_t optionalSize = b.U16(pe + 20);
  const uint16_t characteristics = b.U16(pe + 22);
  const size_t optional = pe + 24;
  image->is32BitDll = machine == 0x14C && (characteristics & 0x2000) && b.U16(optional) == 0x10B;
  if (!image->is32BitDll) return *error = path + ": not a 32-bit x86 DLL", false;
  image->entryPointRva = b.U32(optional + 16);

  std::vector<Section> sections;
  for (size_t s = 0, at = optional + optionalSize; s < sectionCount; ++s, at += 40) {
    sections.push_back({b.U32(at + 12), b.U32(at + 8), b.U32(at + 20), b.U32(at + 16)});
  }
  auto offsetOf = [&](uint32_t rva) -> size_t {
    for (const Section& s : sections) {
      const uint32_t size = std::max(s.virtualSize, s.rawSize);
      if (rva >= s.virtualAddress && rva < s.virtualAddress + size)
        return rva - s.virtualAddress + s.rawOffset;
    }
    return b.data.size();  // reads there fail the bounds check
  };
  auto directory = [&](int index) { return b.U32(optional + 96 + 8 * index); };

  if (uint32_t rva = directory(0)) {
    const size_t dir = offsetOf(rva);
    const uint32_t base = b.U32(dir + 16), functionCount = b.U32(dir + 20);
    const uint32_t nameCount = b.U32(dir + 24);
    const size_t names = offsetOf(b.U32(dir + 32)), ordinals = offsetOf(b.U32(dir + 36));
    std::vector<std::string> byIndex(functionCount < 65536 ? functionCount : 0);
    for (uint32_t i = 0; i < nameCount && !b.broken; ++i) {
      const uint16_t index = b.U16(ordinals + 2 * i);
      if (index < byIndex.size()) byIndex[index] = b.Text(offsetOf(b.U32(names + 4 * i)));
    }
    const size_t functions = offsetOf(b.U32(dir + 28));
    for (uint32_t i = 0; i < byIndex.size() && !b.broken; ++i) {
      if (b.U32(functions + 4 * i) != 0) image->exports.push_back({byIndex[i], base + i});
    }
  }

  if (uint32_t rva = directory(1)) {
    for (size_t at = offsetOf(rva); !b.broken && b.U32(at + 12) != 0; at += 20) {
      image->imports.push_back(b.Text(offsetOf(b.U32(at + 12))));
    }
  }

  // Version resource: the first RT_VERSION (16) entry, three levels down.
  if (uint32_t rva = directory(2)) {
    const size_t root = offsetOf(rva);
    auto findEntry = [&](size_t dir, uint32_t id, bool any) -> uint32_t {
      const uint16_t named = b.U16(dir + 12), ids = b.U16(dir + 14);
      for (uint32_t i = 0; i < uint32_t(named) + ids && !b.broken; ++i) {
        const size_t entry = dir + 16 + 8 * i;
        if (any || b.U32(entry) == id) return b.U32(entry + 4);
      }
      return 0;
    };
    uint32_t level = findEntry(root, 16, false);
    for (int depth = 0; depth < 2 && (level & 0x80000000); ++depth) {
      level = findEntry(root + (level & 0x7FFFFFFF), 0, true);
    }
    if (level && !(level & 0x80000000)) {
      const size_t entry = root + level;
      const size_t data = offsetOf(b.U32(entry));
      const uint32_t size = b.U32(entry + 4);
      // VS_VERSIONINFO: header, L"VS_VERSION_INFO", padding, VS_FIXEDFILEINFO.
      const size_t fixed = (data + 6 + 32 + 3) & ~size_t(3);
      if (size > 0 && b.U32(fixed) == 0xFEEF04BD) {
        image->hasVersion = true;
        const uint32_t words[4] = {b.U32(fixed + 8), b.U32(fixed + 12), b.U32(fixed + 16),
                                   b.U32(fixed + 20)};
        for (int i = 0; i < 2; ++i) {
          image->fileVersion[2 * i] = words[i] >> 16;
          image->fileVersion[2 * i + 1] = words[i] & 0xFFFF;
          image->productVersion[2 * i] = words[2 + i] >> 16;
          image->productVersion[2 * i + 1] = words[2 + i] & 0xFFFF;
        }
        // The string table: look for the UTF-16 keys and read the value after each.
        auto valueOf = [&](const std::string& key) {
          std::string wide;
          for (char c : key) wide += c, wide += '\0';
          const auto begin = b.data.begin() + std::min(data, b.data.size());
          const auto end = b.data.begin() + std::min(data + size, b.data.size());
          auto found = std::search(begin, end, wide.begin(), wide.end());
          if (found == end) return std::string();
          size_t at = (found - b.data.begin()) + wide.size() + 2;  // key and its zero
          at = (at + 3) & ~size_t(3);
          std::string value;
          while (at + 1 < b.data.size() && b.U16(at) != 0 && value.size() < 256) {
            value += static_cast<char>(b.U16(at));
            at += 2;
          }
          return value;
        };
        image->fileVersionText = valueOf("FileVersion");
        image->productVersionText = valueOf("ProductVersion");
      }
    }
  }
  if (b.broken) return *error = path + ": truncated or malformed PE tables", false;
  return true;
}

}  // namespace vadhost

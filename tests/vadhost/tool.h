// Runs the vadhost program beside the test program and reads what it left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/vadhost/core/wav.h"

namespace vadhost_test {

struct ToolResult {
  int status = -1;
  std::string out, err;
};

// Where the test program, vadhost and the modules are.
std::filesystem::path ProgramDirectory();

// Runs "vadhost <arguments>" in `directory` (created if missing), stdout
// and stderr captured; `stdinFile`, when not empty, is fed to standard input.
// `producer`, when given, is a command and "|" put in front.
ToolResult RunTool(const std::filesystem::path& directory, const std::string& arguments,
                   const std::string& stdinFile = "", const std::string& producer = "");

// Runs "vadhost <arguments>" in `directory` with `file` (in that directory)
// fed through a pipe to standard input, as another program's output would be
// (redirected on Windows, see tool.cpp).
ToolResult RunPiped(const std::filesystem::path& directory, const std::string& file,
                    const std::string& arguments);

#ifndef _WIN32
// In a forked child whose standard streams are set: closes every other
// descriptor (a pipe's other end would keep it open) and becomes
// "vadhost <arguments>"; exit status 127 if that fails.
[[noreturn]] void ExecTool(const std::vector<std::string>& arguments);
#endif

// A fresh empty directory for one test, under the current directory.
std::filesystem::path FreshDirectory(const std::string& name);

std::string ReadText(const std::filesystem::path& path);
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
vadhost::Wav ReadWav(const std::filesystem::path& path);

// A little-endian word of a file's bytes.
uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at);
// The body of the first chunk `id` of a whole WAV file (cut at the end of
// the file), or none.
std::vector<uint8_t> ChunkBody(const std::vector<uint8_t>& file, const std::string& id);
// The "data" chunk of a whole WAV file with final sizes.
std::vector<uint8_t> DataBytes(const std::vector<uint8_t>& file);

// The largest value of a file's samples: integer codes, 1.0 for floats.
inline double FullScale(vadhost::WavEncoding encoding) {
  switch (encoding) {
    case vadhost::WavEncoding::Pcm8: return 127;
    case vadhost::WavEncoding::Pcm16: return 32767;
    case vadhost::WavEncoding::Pcm24: return 8388607;
    case vadhost::WavEncoding::Pcm32: return 2147483647;
    default: return 1.0;
  }
}

// Makes `link` a symbolic link to `target` (as written, relative to the
// link's folder); under Wine, whose Windows calls cannot, through the Unix
// ln. False with the reason in `error`.
bool MakeSymlink(const std::string& target, const std::filesystem::path& link, std::string* error);
// Removes the symbolic link `link` itself.
void RemoveSymlink(const std::filesystem::path& link);
// Every file and folder below `directory` with the files' bytes, to see
// that nothing was made or changed.
std::map<std::string, std::vector<uint8_t>> Listing(const std::filesystem::path& directory);

// Names of the temporaries (".tmp" in the name) anywhere below `directory`.
std::vector<std::string> Temporaries(const std::filesystem::path& directory);

// Compares `text` with golden/<name>; VADHOST_UPDATE_GOLDEN=1 rewrites it.
void ExpectGolden(const std::string& name, const std::string& text);

}  // namespace vadhost_test

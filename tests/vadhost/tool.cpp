/*
 * Starts the vadhost binary that lies beside the running test program and turns what it leaves
 * into values a test can compare. RunTool builds one shell command, sends both output streams to
 * files in the working directory, then reads and deletes them, so a later listing shows only what
 * the command itself left; RunPiped goes through it with a producer in front or a redirected file.
 * The chunk helpers walk raw bytes without the WAV parser, so a header can be checked
 * independently of the code that ReadWav calls. Two runs at once in one directory would overwrite
 * each other's captures.
 */
#include "tests/vadhost/tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#endif

namespace vadhost_test {
namespace fs = std::filesystem;

#ifndef _WIN32
void ExecTool(const std::vector<std::string>& arguments) {
  const std::string tool = (ProgramDirectory() / "vadhost").string();
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  // The array borrows the buffers of `arguments`; execv does not write through the pointers, and
  // it finds the end by the null entry.
  std::vector<char*> argv{const_cast<char*>("vadhost")};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(tool.c_str(), argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and stream flushing inherited
  // from the test program, which would otherwise run in the child too.
  _exit(127);
}
#endif

fs::path ProgramDirectory() {
#ifdef _WIN32
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return fs::path(std::string(path, length)).parent_path();
#else
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the string is cut by the returned length; a failure (-1)
  // becomes an empty path.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  return fs::path(std::string(path, length > 0 ? static_cast<size_t>(length) : 0)).parent_path();
#endif
}

fs::path FreshDirectory(const std::string& name) {
  const fs::path directory = fs::current_path() / "vadhost-test-files" / name;
  // Files of an earlier run would otherwise count as this run's output. Two tests sharing a name
  // would wipe each other's files.
  fs::remove_all(directory);
  fs::create_directories(directory);
  return directory;
}

ToolResult RunPiped(const fs::path& directory, const std::string& file,
                    const std::string& arguments) {
#ifdef _WIN32
  // Wine's cmd has no binary-safe way to write a file into a pipe ("type"
  // drops bytes): the file is redirected instead, so the length is known.
  return RunTool(directory, arguments, file);
#else
  // The pipe binds tighter than &&, so the shell changes directory first and cat finds `file`
  // there.
  return RunTool(directory, arguments, "", "cat " + file + " | ");
#endif
}

ToolResult RunTool(const fs::path& directory, const std::string& arguments,
                   const std::string& stdinFile, const std::string& producer) {
  fs::create_directories(directory);
#ifdef _WIN32
  const fs::path tool = ProgramDirectory() / "vadhost.exe";
#else
  const fs::path tool = ProgramDirectory() / "vadhost";
#endif
  const fs::path out = directory / "tool-stdout.txt", err = directory / "tool-stderr.txt";
#ifdef _WIN32
  std::string command =
      "cd /d " + directory.string() + " && " + producer + tool.string() + " " + arguments;
#else
  std::string command =
      "cd " + directory.string() + " && " + producer + tool.string() + " " + arguments;
#endif
  if (!stdinFile.empty()) command += " < " + stdinFile;
  // The redirections bind to the last command of the pipeline. If `arguments` itself ends in "|
  // tee x", the captured output and the status are those of tee. The capture paths are resolved
  // after the cd, so `directory` has to be absolute, as FreshDirectory returns it.
  command += " > " + out.string() + " 2> " + err.string();
#ifdef _WIN32
  // Through the wide-character call, so that non-ASCII file names arrive intact.
  const int raw = _wsystem(fs::u8path(command).wstring().c_str());
#else
  const int raw = std::system(command.c_str());
#endif
  ToolResult result;
#ifdef _WIN32
  result.status = raw;
#else
  // Exit statuses run from 0 to 255, so -1 cannot be mistaken for one.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  result.out = ReadText(out);
  result.err = ReadText(err);
  fs::remove(out);
  fs::remove(err);
  return result;
}

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. A file that
  // cannot be opened reads as empty text.
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // cmd.exe and the Windows C runtime write text lines with CR LF.
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF goes: "a\r\nb\rc" becomes "a\nb\rc".
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
  }
  return plain;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

vadhost::Wav ReadWav(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  vadhost::Wav wav;
  std::string error;
  // Not fatal: after a failed parse the caller still gets `wav` and goes on.
  EXPECT_TRUE(vadhost::ParseWav(bytes.data(), bytes.size(), path.string(), &wav, &error)) << error;
  return wav;
}

#ifdef _WIN32
namespace {

// Under Wine, runs the Unix program `program` with `arguments` and then
// `paths`, each passed on as its Unix path; false elsewhere. Wine's start
// passes quotes on as they are: no argument may hold a space.
bool RunUnix(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<fs::path>& paths) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  // Wine's kernel32 exports this name and the Windows one does not, so a null pointer means there
  // is no Unix side to call.
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!unixName) return false;
  std::string command = "start /wait /unix " + program;
  for (const std::string& argument : arguments) command += " " + argument;
  for (const fs::path& path : paths) {
    char* name = unixName(fs::absolute(path).wstring().c_str());
    if (!name) return false;
    command += std::string(" ") + name;
    HeapFree(GetProcessHeap(), 0, name);
  }
  // The status is dropped: true means only that the command was issued, so callers watch the file
  // system for the effect.
  _wsystem(fs::u8path(command).wstring().c_str());
  return true;
}

// Waits (up to a minute) until `path` exists, or no longer does: Wine's
// start does not wait for a Unix program.
bool WaitUntilExists(const fs::path& path, bool exists) {
  for (int i = 0; i < 6000; ++i) {
    std::error_code ignored;
    if (fs::exists(path, ignored) == exists) return true;
    Sleep(10);
  }
  return false;
}

}  // namespace
#endif

bool MakeSymlink(const std::string& target, const fs::path& link, std::string* error) {
  std::error_code failed;
  fs::create_symlink(target, link, failed);
#ifdef _WIN32
  if (failed && RunUnix("/bin/ln", {"-s", target}, {link}) && WaitUntilExists(link, true))
    failed.clear();
#endif
  // exists follows the link, so `target` has to be there already; a dangling link counts as a
  // failure.
  if (!failed && !fs::exists(link, failed)) failed = std::make_error_code(std::errc::no_link);
  if (failed) *error = link.string() + ": cannot make a symbolic link: " + failed.message();
  return !failed;
}

void RemoveSymlink(const fs::path& link) {
#ifdef _WIN32
  // Wine removes what the link leads to, not the link.
  if (RunUnix("/bin/rm", {"-f"}, {link}) && WaitUntilExists(link, false)) return;
#endif
  fs::remove(link);
}

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
  // The top byte is made unsigned before the shift, since 0xFF << 24 does not fit an int. Nothing
  // checks the range: `at` + 3 must lie inside `bytes`.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<uint32_t>(bytes[at + 3]) << 24;
}

namespace {

// The offset of the first chunk `id` of a whole WAV file, or the file's size.
size_t ChunkAt(const std::vector<uint8_t>& file, const std::string& id) {
  // Chunks start after the 12 bytes of "RIFF", the size and the form name.
  for (size_t at = 12; at + 8 <= file.size();) {
    if (std::string(file.begin() + at, file.begin() + at + 4) == id) return at;
    const uint32_t size = Le32(file, at + 4);
    // A size of 3 moves on by 8 + 3 + 1 pad byte. A placeholder of 0xFFFFFFFF is cut to what is
    // left, which ends the loop.
    at += 8 + std::min<size_t>(size, file.size() - at - 8) + (size & 1);
  }
  return file.size();
}

}  // namespace

std::vector<uint8_t> ChunkBody(const std::vector<uint8_t>& file, const std::string& id) {
  const size_t at = ChunkAt(file, id);
  // A chunk that was found has 8 header bytes before the end, so size() can only mean absent. An
  // empty chunk gives the same result as an absent one.
  if (at == file.size()) return {};
  return {file.begin() + at + 8,
          file.begin() + at + 8 + std::min<size_t>(Le32(file, at + 4), file.size() - at - 8)};
}

std::vector<uint8_t> DataBytes(const std::vector<uint8_t>& file) {
  const size_t at = ChunkAt(file, "data");
  if (at == file.size()) {
    ADD_FAILURE() << "no data chunk";
    return {};
  }
  // ChunkBody would quietly cut an oversized chunk; this makes a placeholder size fail.
  EXPECT_LE(at + 8 + Le32(file, at + 4), file.size());
  return ChunkBody(file, "data");
}

std::map<std::string, std::vector<uint8_t>> Listing(const fs::path& directory) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    // Keys use forward slashes on every platform. A folder and an empty file both map to no bytes.
    files[fs::relative(entry.path(), directory).generic_string()] =
        entry.is_regular_file() ? ReadBytes(entry.path()) : std::vector<uint8_t>{};
  }
  return files;
}

std::vector<std::string> Temporaries(const fs::path& directory) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (entry.path().filename().string().find(".tmp") != std::string::npos)
      found.push_back(entry.path().string());
  }
  return found;
}

void ExpectGolden(const std::string& name, const std::string& text) {
  const fs::path golden = fs::path(VADHOST_GOLDEN_DIR) / name;
  if (const char* update = std::getenv("VADHOST_UPDATE_GOLDEN"); update && *update == '1') {
    // The temporary stream is closed at the end of this statement, so the comparison below already
    // reads the new text.
    std::ofstream(golden, std::ios::binary) << text;
  }
  EXPECT_EQ(ReadText(golden), text)
      << "differs from " << golden.string() << " (VADHOST_UPDATE_GOLDEN=1 rewrites it)";
}

}  // namespace vadhost_test

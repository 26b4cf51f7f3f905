// The three exports, the effect object they create and the module file itself.
#include <algorithm>
#include <cctype>

#include "host/pe_image.h"
#include "tests/support.h"

namespace vadtest {
namespace {

TEST(GetInfoEffect, WritesTwelveNameBytesSeventyFiveAndFourInfoWords) {
  uint8_t name[16];
  // Every byte and word starts as all ones, so anything the export leaves alone is still
  // recognisable: the four bytes after the 12-byte name must come back as 0xFF.
  std::memset(name, 0xFF, sizeof name);
  int32_t infoCode = 0;
  uint32_t info[5] = {~0u, ~0u, ~0u, ~0u, ~0u};
  const SlotOutcome outcome =
      vadhost::CallExport(reinterpret_cast<const void*>(TheModule().getInfoEffect),
                          {Word(name), Word(&infoCode), Word(info)});
  EXPECT_TRUE(outcome.Clean()) << outcome.Problems();
  EXPECT_EQ(0, std::memcmp(name, vadhost::EffectName, 12));
  EXPECT_EQ(0, std::memcmp(name + 12, "\xFF\xFF\xFF\xFF", 4));
  EXPECT_EQ(infoCode, vadhost::InfoCode);
  for (size_t i = 0; i < std::size(vadhost::InfoWords); ++i) {
    const vadhost::ExpectedInfoWord& word = vadhost::InfoWords[i];
    // A word the table marks as not written must still hold the ~0u it was given, so a stray write
    // fails here as surely as a wrong value.
    EXPECT_EQ(info[i], word.written ? uint32_t(word.value) : ~0u) << "info word " << i;
  }
}

TEST(GetInfoEffect, NullInfoStillWritesNameAndCode) {
  // Eleven letters and the terminating zero fill the array exactly, so all 12 bytes differ from
  // zeroed memory and none lies beyond the name.
  char name[12] = "xxxxxxxxxxx";
  int32_t infoCode = 0;
  TheModule().getInfoEffect(name, &infoCode, nullptr);
  EXPECT_EQ(0, std::memcmp(name, vadhost::EffectName, 12));
  EXPECT_EQ(infoCode, vadhost::InfoCode);
}

TEST(LoadEffect, StoresItsArgumentsAndTheCreationValues) {
  // The pairs cover zero, a small negative and both ends of the 32-bit range. The minimum is
  // spelled -2147483647 - 1 because 2147483648 does not fit an int literal.
  for (auto [valueA, valueB] : {std::pair{0, 0}, {-1, -2147483647 - 1}, {123456, 2147483647}}) {
    const SlotOutcome outcome =
        vadhost::CallExport(reinterpret_cast<const void*>(TheModule().loadEffect),
                            {Word(RecordingHost::Callback()), Word(valueA), Word(valueB)});
    EXPECT_TRUE(outcome.Clean()) << outcome.Problems();
    auto* effect = reinterpret_cast<VelmEffect*>(outcome.result);
    // The checks below read through this pointer, so a null result has to end the test here.
    ASSERT_NE(effect, nullptr);
    for (const vadhost::ExpectedMember& member : vadhost::LoadEffectMembers) {
      EXPECT_EQ(
          vadhost::MemberValue(member, effect),
          vadhost::ExpectedMemberValue(member, Word(RecordingHost::Callback()), valueA, valueB))
          << member.name;
    }
    EXPECT_EQ(At<int32_t>(effect, offsets::vadFlag), 0);
    EXPECT_EQ(At<double>(effect, offsets::smoothing), 0.75);
    EXPECT_EQ(At<double>(effect, offsets::threshold), 4.0);
    EXPECT_EQ(At<void*>(effect, offsets::frameBuffer), nullptr);
    EXPECT_EQ(At<void*>(effect, offsets::delayBuffer), nullptr);
    // No slot was called in between, so this unloads an effect whose two buffer pointers are still
    // null.
    const SlotOutcome unload = vadhost::CallExport(
        reinterpret_cast<const void*>(TheModule().unloadEffect), {Word(effect)});
    EXPECT_TRUE(unload.Clean()) << unload.Problems();
    EXPECT_EQ(unload.result, 1u);
  }
  // No RecordingHost exists in this test although its callback was handed over. The count is read
  // after all three pairs, so it covers both loading and unloading.
  EXPECT_EQ(vadhost::StrayRequestCount(), 0) << "an export called the host";
}

TEST(LoadEffect, TwoEffectsAreDistinctAndKeepTheirOwnHosts) {
  RecordingHost first, second;
  VelmEffect* a = first.Create(TheModule());
  VelmEffect* b = second.Create(TheModule());
  ASSERT_NE(a, b);
  // One request from the first effect and two different ones from the second: if they shared a
  // host, both the codes and the counts below would be wrong.
  Call(a, vad::SlotHook6, {});
  Call(b, vad::SlotHook7, {});
  Call(b, vad::SlotHook7, {});
  EXPECT_EQ(first.Codes(), std::vector<int32_t>{vad::RequestSignal129});
  EXPECT_EQ(second.Codes(), (std::vector<int32_t>{vad::RequestSignal130, vad::RequestSignal130}));
  EXPECT_EQ(first.requests[0].effect, a);
  EXPECT_EQ(second.requests[0].effect, b);
  // Forget is given each pointer while its effect still exists; after unloadEffect the pointer
  // must not be used.
  first.Forget(a);
  second.Forget(b);
  TheModule().unloadEffect(a);
  TheModule().unloadEffect(b);
}

TEST(UnLoadEffect, ReturnsOneForNullAndSendsNothing) {
  const SlotOutcome outcome =
      vadhost::CallExport(reinterpret_cast<const void*>(TheModule().unloadEffect), {0u});
  EXPECT_TRUE(outcome.Clean()) << outcome.Problems();
  EXPECT_EQ(outcome.result, 1u);
}

TEST(UnLoadEffect, FreesBuffersOfAnEffectThatWasNeverReleased) {
  // The leak checker of the native build fails the run if this leaks.
  RecordingHost host;
  VelmEffect* effect = host.Create(TheModule());
  Call(effect, vad::SlotInit, {});
  // Drops whatever was recorded up to here, so the final check sees only requests sent while
  // unloading.
  host.requests.clear();
  host.Forget(effect);
  EXPECT_EQ(TheModule().unloadEffect(effect), 1);
  EXPECT_TRUE(host.requests.empty());
}

// The module file as a host sees it: Windows builds only.
class ModuleFile : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so each test may rely on a filled
  // image. The reader's error becomes the skip reason.
  void SetUp() override {
    std::string error;
    if (!vadhost::ReadPeImage(TheModule().Path(), &image, &error)) GTEST_SKIP() << error;
  }
  vadhost::PeImage image;
};

TEST_F(ModuleFile, ExportsExactlyTheThreeFunctionsByPlainNameAndOrdinal) {
  std::vector<std::pair<std::string, uint32_t>> exports, expected;
  for (const auto& e : image.exports) exports.emplace_back(e.name, e.ordinal);
  for (const auto& e : vadhost::ExpectedExports) expected.emplace_back(e.name, e.ordinal);
  // Pairs sort by name and then ordinal, so table order does not matter, while a missing, extra or
  // renumbered export still makes the vectors differ.
  std::sort(exports.begin(), exports.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(exports, expected);
}

TEST_F(ModuleFile, ImportsOnlyWindowsSystemDlls) {
  const std::vector<std::string> system = {"kernel32.dll", "msvcrt.dll", "user32.dll",
                                           "advapi32.dll", "ntdll.dll"};
  // With an empty list the loop below would check nothing and pass.
  EXPECT_FALSE(image.imports.empty());
  // Taken by value, so lowering the case leaves the image's own list unchanged: "KERNEL32.dll" is
  // compared as "kernel32.dll".
  for (std::string dll : image.imports) {
    std::transform(dll.begin(), dll.end(), dll.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    const bool apiSet = dll.rfind("api-ms-win-", 0) == 0;
    EXPECT_TRUE(apiSet || std::find(system.begin(), system.end(), dll) != system.end())
        << "imports " << dll;
  }
}

TEST_F(ModuleFile, AttachDetachEntryReturnsTrueForEveryReasonAndRemovesItsArguments) {
  // An entry address of zero would turn the calls below into jumps to the start of the module's
  // headers.
  ASSERT_NE(image.entryPointRva, 0u);
  const auto* base = static_cast<const uint8_t*>(TheModule().Handle());
  for (uint32_t reason :
       {0u, 1u, 2u, 3u, 77u}) {  // detach, attach, thread attach and detach, unknown
    // The module is already loaded; its entry is called again directly, at the load address plus
    // the relative address from the file, with the module, the reason and a zero reserved
    // argument.
    const SlotOutcome outcome =
        vadhost::CallExport(base + image.entryPointRva, {Word(base), reason, 0});
    EXPECT_TRUE(outcome.Clean()) << outcome.Problems();
    EXPECT_EQ(outcome.result, 1u) << "reason " << reason;
  }
}

TEST_F(ModuleFile, CarriesVersion2304) {
  // The fields below mean something only when a version was found.
  ASSERT_TRUE(image.hasVersion);
  // The numeric versions and the version strings are separate entries in the resource, so one can
  // be updated without the other; all four must agree.
  EXPECT_EQ(vadhost::VersionText(image.fileVersion), vadhost::ModuleVersion);
  EXPECT_EQ(vadhost::VersionText(image.productVersion), vadhost::ModuleVersion);
  EXPECT_EQ(image.fileVersionText, vadhost::ModuleVersion);
  EXPECT_EQ(image.productVersionText, vadhost::ModuleVersion);
}

}  // namespace
}  // namespace vadtest

// vadhost info against what the module declares when a host asks it
// directly, and against the golden text a reviewer can read.
#include <gtest/gtest.h>

#include <cstring>

#include "host/module.h"
#include "host/raw_call.h"
#include "host/recording_host.h"
#include "tests/vadhost/tool.h"

namespace vadhost_test {
namespace {

namespace fs = std::filesystem;

TEST(Info, MatchesTheDeclaredRecordsAndTheGoldenText) {
  const fs::path directory = FreshDirectory("info");
  const ToolResult info = RunTool(directory, "info");
  ASSERT_EQ(info.status, 0) << info.err;

  // The module's own declarations, recorded by a host that asks it directly.
  std::string error;
  const auto module = vadhost::Module::Open(vadhost::Module::DefaultPath(), &error);
  ASSERT_TRUE(module) << error;
  vadhost::RecordingHost host;
  vad::VelmEffect* effect = host.Create(*module);
  ASSERT_TRUE(effect);
  ASSERT_TRUE(vadhost::CallSlot(effect, vad::SlotDeclareParameters, {}).Clean());
  ASSERT_EQ(host.requests.size(), 3u);
  size_t lastAt = 0;
  for (const vadhost::RecordedRequest& request : host.requests) {
    vad::ParameterDecl decl;
    std::memcpy(&decl, request.record.data(), sizeof decl);
    const std::string line = "  id " + std::to_string(decl.paramId) + " \"" + decl.paramName +
                             "\": value type " + std::to_string(decl.valueType) + ", " +
                             std::to_string(decl.valueSize) + " bytes, flags " +
                             std::to_string(decl.flagA) + " " + std::to_string(decl.flagB) +
                             ", request index " + std::to_string(request.index);
    const size_t at = info.out.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    EXPECT_GE(at, lastAt) << "declarations out of order";  // in the order declared
    lastAt = at;
    if (decl.paramId == vad::ParamThreshold) {
      vad::RangeInfo range;
      std::memcpy(&range, request.descriptor.data(), sizeof range);
      char text[64];
      std::snprintf(text, sizeof text, ", range %g to %g (flag %u)\n", range.minValue,
                    range.maxValue, range.rangeFlag);
      EXPECT_NE(info.out.find(line + text), std::string::npos) << text;
    }
  }
  host.Forget(effect);
  module->unloadEffect(effect);

  // The first two lines name the module file and its version resource, which
  // differ between the builds; the rest is the same in both.
  const size_t second = info.out.find('\n', info.out.find('\n') + 1);
  const std::string versionLine =
      info.out.substr(info.out.find('\n') + 1, second - info.out.find('\n') - 1);
#ifdef _WIN32
  EXPECT_EQ(versionLine, "version: file 2.3.0.4, product 2.3.0.4");
#else
  EXPECT_EQ(versionLine.substr(0, 14), "version: none ");
#endif
  ExpectGolden("info.txt", info.out.substr(second + 1));
}

}  // namespace
}  // namespace vadhost_test

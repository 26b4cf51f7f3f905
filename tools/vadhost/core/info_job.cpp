// vadhost info: what a host learns about the module before it runs audio:
// its name and info words, version resource, parameters, pins and formats.
#include "tools/vadhost/core/info_job.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "effect/sample_format.h"
#include "host/module.h"
#include "host/pe_image.h"
#include "host/raw_call.h"
#include "host/recording_host.h"
#include "tools/vadhost/core/exit_status.h"

namespace vadhost {
namespace {

// A text field of a record, up to its zero byte or its end.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// The record must hold at least a whole ParameterDecl; Info checks its size before calling.
// Records and descriptors are byte vectors, so they are copied into structs rather than cast.
void PrintDeclaration(const RecordedRequest& request) {
  vad::ParameterDecl decl;
  std::memcpy(&decl, request.record.data(), sizeof decl);
  std::printf("  id %d \"%s\": value type %d, %d bytes, flags %u %u, request index %d",
              decl.paramId, Field(decl.paramName, sizeof decl.paramName).c_str(), decl.valueType,
              decl.valueSize, decl.flagA, decl.flagB, request.index);
  const std::vector<uint8_t>& d = request.descriptor;
  int32_t tag = 0;
  // A descriptor shorter than 8 bytes leaves the tag at 0. The branches below also check the full
  // struct size before copying, so a known tag on a short descriptor is printed by number only.
  if (d.size() >= 8) std::memcpy(&tag, d.data(), 4);
  if (tag == vad::TagRangeInfo && d.size() >= sizeof(vad::RangeInfo)) {
    vad::RangeInfo range;
    std::memcpy(&range, d.data(), sizeof range);
    std::printf(", range %g to %g (flag %u)\n", range.minValue, range.maxValue, range.rangeFlag);
  } else if (tag == vad::TagLabelList && d.size() >= sizeof(vad::LabelList)) {
    vad::LabelList labels;
    std::memcpy(&labels, d.data(), sizeof labels);
    std::printf(", labels \"%s\", \"%s\"\n", Field(labels.labels[0], vad::ParamTextSize).c_str(),
                Field(labels.labels[1], vad::ParamTextSize).c_str());
  } else {
    // The first text has no conversion, so printf ignores the extra argument when there is no
    // descriptor.
    std::printf(d.empty() ? ", no descriptor\n" : ", descriptor of tag %d\n", tag);
  }
}

const char* FormatName(uint32_t word) {
  switch (vad::ClassifyFormat(word)) {
    case vad::FormatDouble: return "double";
    case vad::FormatInt16: return "int16";
    case vad::FormatInt32: return "int32";
    case vad::FormatFloat: return "float";
    case vad::FormatNone: break;
  }
  return "none";
}

}  // namespace

// Goes from what needs no effect (path, version, info words) to what needs a live one (name,
// parameters, pins, formats). A module that does not open or makes no effect ends the report
// early; a slot call with problems only changes the exit status.
int Info(const InfoOptions& options) {
  const std::string& modulePath = options.module;
  std::string error;
  const std::string path = modulePath.empty() ? Module::DefaultPath() : modulePath;
  const std::unique_ptr<Module> module = Module::Open(path, &error);
  if (!module) {
    std::fprintf(stderr, "vadhost: %s\n", error.c_str());
    return ExitBadInput;
  }
  std::printf("module: %s\n", path.c_str());
  PeImage image;
  // A missing or unreadable version is reported as part of the listing and does not fail the
  // command.
  if (!ReadPeImage(path, &image, &error)) {
    std::printf("version: none (%s)\n", error.c_str());
  } else if (!image.hasVersion) {
    std::printf("version: none (no version resource)\n");
  } else {
    std::printf("version: file %s, product %s\n", VersionText(image.fileVersion).c_str(),
                VersionText(image.productVersion).c_str());
  }

  // GetInfoEffect; infoC is the host's, so a marker shows whether it was kept.
  char name[16];
  // With every byte set to 0xFF, a zero byte found later was written by the module and is not left
  // over from here.
  std::memset(name, 0xFF, sizeof name);
  int32_t infoCode = 0;
  vad::EffectInfo info{};
  info.infoC = 0x7E57C0DE;
  module->getInfoEffect(name, &infoCode, &info);
  // Reading stops after 12 bytes even if the module wrote no terminator.
  std::printf("GetInfoEffect: name \"%s\", info code %d\n", Field(name, 12).c_str(), infoCode);
  std::printf("  info words: %d input pin(s), %d output pin(s), infoC %s, infoD %d, infoE %d\n",
              info.infoA, info.infoB, info.infoC == 0x7E57C0DE ? "left to the host" : "overwritten",
              info.infoD, info.infoE);

  RecordingHost host;
  vad::VelmEffect* effect = host.Create(*module);
  if (!effect) {
    std::fprintf(stderr, "vadhost: %s: LoadEffect returned no effect\n", path.c_str());
    return ExitBadInput;
  }
  bool clean = true;
  // Each slot call goes through here. Problems go to stderr with the slot number and clear
  // `clean`, but the result is still returned, so one bad slot does not hide the rest of the
  // report.
  auto call = [&](int slot, std::initializer_list<uint32_t> words) {
    const SlotOutcome outcome = CallSlot(effect, slot, words);
    if (!outcome.Clean()) {
      std::fprintf(stderr, "vadhost: %s: slot %d: %s\n", path.c_str(), slot,
                   outcome.Problems().c_str());
      clean = false;
    }
    return outcome.result;
  };

  call(vad::SlotGetName, {Word(name)});
  std::printf("GetName: \"%s\"\n", Field(name, 12).c_str());

  // The module answers by making requests that the host records, so this call must come before the
  // loop over host.requests.
  call(vad::SlotDeclareParameters, {});
  std::printf("parameters (in the order declared):\n");
  for (const RecordedRequest& request : host.requests) {
    // Other requests are in the same list. The exact size match is what lets PrintDeclaration copy
    // the record unchecked.
    if (request.code == vad::RequestDeclareParameter &&
        request.record.size() == sizeof(vad::ParameterDecl)) {
      PrintDeclaration(request);
    }
  }
  double threshold = 0;
  // Starting values show through when the module writes nothing: a printed decision of -1 means
  // the variable was left alone.
  int32_t decision = -1;
  call(vad::SlotGetParameter, {Word(vad::ParamThreshold), Word(&threshold)});
  call(vad::SlotGetParameter, {Word(vad::ParamVadStatus), Word(&decision)});
  std::printf("  values now: ratio %g, decision %d\n", threshold, decision);

  std::printf("pins:\n");
  // A fixed list, not built from the pin counts the module reported above.
  const struct {
    int32_t direction, index;
    const char* side;
  } pins[] = {{vad::DirectionInput, 0, "input"},
              {vad::DirectionOutput, 0, "output"},
              {vad::DirectionOutput, 1, "output"}};
  for (const auto& pin : pins) {
    // Zeroed for each pin, so a name the module does not fill in prints as empty and not as the
    // previous pin's.
    char pinName[32] = {};
    call(vad::SlotGetPinName, {Word(pin.index), Word(pin.direction), Word(pinName)});
    std::printf("  %s %d: \"%s\"\n", pin.side, pin.index, Field(pinName, sizeof pinName).c_str());
  }

  std::printf("proposed formats (host block length %d):\n", host.blockLength);
  for (int32_t direction : {vad::DirectionInput, vad::DirectionOutput}) {
    // Fresh and zeroed for each direction, so no field of the input's answer can appear in the
    // output's line.
    vad::PinBuffer pin{};
    const int32_t result =
        static_cast<int32_t>(call(vad::SlotGetPinFormat, {0, Word(direction), Word(&pin)}));
    std::printf("  %s: format 0x%X (%s), isInput %u, sampleCount %d, blockLength %d, result %d\n",
                direction == vad::DirectionInput ? "input" : "output", pin.format,
                FormatName(pin.format), pin.isInput, pin.sampleCount, pin.blockLength, result);
  }
  // The host must let go of the effect while the pointer is still valid; after unloadEffect
  // nothing may use it.
  host.Forget(effect);
  module->unloadEffect(effect);
  return clean ? 0 : ExitBadInput;
}

}  // namespace vadhost

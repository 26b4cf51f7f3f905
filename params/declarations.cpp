// DeclareParameters: the three parameters as the host learns them.
#include <cstring>

#include "effect/plugin.h"

namespace vad {
namespace {

struct Declaration {
  const char* name;
  int32_t paramId;
  int32_t requestIndex;  // equals the id for the first two, but is 0 for "Pin Type"
  uint8_t flagA;         // the host may set it
  uint8_t flagB;         // only the effect changes it
  int32_t valueType;
  int32_t valueSize;
};

constexpr Declaration ParameterSet[] = {
    {"Threshold Dedcision", ParamThreshold, 1, 1, 0, ValueTypeRatio, sizeof(double)},
    {"VAD Status", ParamVadStatus, 0, 0, 1, ValueTypeStatus, sizeof(int32_t)},
    {"Pin Type", ParamPinType, 0, 1, 0, ValueTypePinFormat, sizeof(PinBuffer)},
};

constexpr double ThresholdMax = 100.0;
constexpr double ThresholdMin = 0.0;

}  // namespace

void PlugIn::DeclareParameters() {
  for (const Declaration& row : ParameterSet) {
    ParameterDecl decl;
    RangeInfo range;
    LabelList labels;
    std::memset(&decl, 0, sizeof decl);
    std::strcpy(decl.paramName, row.name);
    decl.flagA = row.flagA;
    decl.flagB = row.flagB;
    decl.valueType = row.valueType;
    decl.valueSize = row.valueSize;
    decl.paramId = row.paramId;
    if (row.paramId == ParamThreshold) {
      std::memset(&range, 0, sizeof range);
      range.tag = TagRangeInfo;
      range.byteSize = sizeof range;
      range.rangeFlag = 1;
      range.maxValue = ThresholdMax;
      range.minValue = ThresholdMin;
      decl.descriptor = &range;
    } else if (row.paramId == ParamVadStatus) {
      std::memset(&labels, 0, sizeof labels);
      labels.tag = TagLabelList;
      labels.byteSize = sizeof labels;
      std::strcpy(labels.labels[0], "Data Present");
      std::strcpy(labels.labels[1], "No Data");
      decl.descriptor = &labels;
    }
    Request(RequestDeclareParameter, row.requestIndex, &decl);
  }
}

}  // namespace vad

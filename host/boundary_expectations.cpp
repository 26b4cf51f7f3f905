/*
 * Turns rows of the expectation tables into values a check can compare: 32-bit words for members
 * and returned EAX values, and byte images for the parameter records. The actual and the expected
 * member value are both widened to 32 bits, so they compare directly whatever the member's size.
 * The record images start as zeros and are filled at fixed offsets, so a byte that no line sets is
 * expected to be zero.
 */
#include "host/boundary_expectations.h"

#include <cstring>

namespace vadhost {

namespace {

template <typename T>
void Put(std::vector<uint8_t>& bytes, size_t at, T value) {
  // The argument's type sets the width written, one byte for a flag and eight for 100.0, so
  // changing a field's type also changes which bytes it covers.
  std::memcpy(&bytes[at], &value, sizeof value);
}

void Text(std::vector<uint8_t>& bytes, size_t at, const char* text) {
  // The terminator is not copied; the zeros already in the vector end the text.
  std::memcpy(&bytes[at], text, std::strlen(text));
}

}  // namespace

uint32_t MemberValue(const ExpectedMember& member, const void* object) {
  uint32_t value = 0;  // little-endian: a one-byte member is the low byte
  std::memcpy(&value, static_cast<const uint8_t*>(object) + member.offset, member.size);
  return value;
}

uint32_t ExpectedMemberValue(const ExpectedMember& member, uint32_t callback, int32_t valueA,
                             int32_t valueB) {
  switch (member.source) {
    case ExpectedMember::Callback: return callback;
    case ExpectedMember::ValueA: return static_cast<uint32_t>(valueA);
    case ExpectedMember::ValueB: return static_cast<uint32_t>(valueB);
    case ExpectedMember::Fixed: break;
  }
  return static_cast<uint32_t>(member.fixed);
}

bool IsExpectedResult(const ExpectedSlotResult& expected, uint32_t eax, int32_t answer,
                      const void* object, int32_t direction) {
  switch (expected.kind) {
    case ResultNone: return true;
    case ResultFixed: return eax == static_cast<uint32_t>(expected.value);
    // An EAX of 0x12345601 passes for 1, since the upper three bytes are ignored.
    case ResultTruth: return (eax & 0xFF) == static_cast<uint32_t>(expected.value);
    case ResultHostAnswer: return eax == static_cast<uint32_t>(answer);
    case ResultObject: return eax == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
    case ResultByDirection:
      // Direction 2 wants 0xFFFFFFFF in EAX, which the signed cast reads as -1.
      return static_cast<int32_t>(eax) == (direction == 0 || direction == 1 ? direction : -1);
  }
  return false;
}

std::vector<uint8_t> DeclarationBytes(const ExpectedParameter& parameter) {
  std::vector<uint8_t> bytes(300, 0);
  Text(bytes, 0, parameter.name);
  Put(bytes, 280, parameter.flagA);
  Put(bytes, 281, parameter.flagB);
  Put(bytes, 284, parameter.valueType);
  Put(bytes, 288, parameter.valueSize);
  Put(bytes, 292, parameter.paramId);
  return bytes;
}

std::vector<uint8_t> DescriptorBytes(const ExpectedParameter& parameter) {
  std::vector<uint8_t> bytes;
  switch (parameter.descriptor) {
    case ExpectedParameter::Range:  // the upper end first
      bytes.assign(32, 0);
      Put<int32_t>(bytes, 0, 1);
      Put<int32_t>(bytes, 4, 32);
      Put<uint8_t>(bytes, 8, 1);
      Put(bytes, 16, 100.0);
      Put(bytes, 24, 0.0);
      break;
    case ExpectedParameter::Labels:
      bytes.assign(572, 0);
      Put<int32_t>(bytes, 0, 4);
      Put<int32_t>(bytes, 4, 572);
      Text(bytes, 8, "Data Present");
      Text(bytes, 288, "No Data");
      break;
    case ExpectedParameter::NoDescriptor: break;
  }
  return bytes;
}

}  // namespace vadhost

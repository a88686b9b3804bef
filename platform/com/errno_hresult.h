#pragma once
// Failures that carry the operating system's error number (errno), so that
// whoever gets the HRESULT can say the system's reason (a full disk, a
// folder that cannot be written).

#include "platform/com/com.h"

constexpr HRESULT kFacilityErrno = 0x7E;

constexpr HRESULT HResultFromErrno(int error) {
  return static_cast<HRESULT>(0x80000000u | (static_cast<unsigned>(kFacilityErrno) << 16) |
                              (static_cast<unsigned>(error) & 0xFFFFu));
}

// The error number of a failure made by HResultFromErrno; 0 for every other HRESULT.
constexpr int ErrnoFromHResult(HRESULT hr) {
  return FAILED(hr) && ((static_cast<unsigned>(hr) >> 16) & 0x7FFFu) == static_cast<unsigned>(kFacilityErrno)
             ? static_cast<int>(static_cast<unsigned>(hr) & 0xFFFFu)
             : 0;
}

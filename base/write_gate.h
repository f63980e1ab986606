// Whether a volume may still be written, and why not: the rule every writing backend follows.
//
// Contract:
//  1. The gate closes once and stays closed; the first reason is the one kept and reported.
//  2. Refuse: writing was never safe (read-only media, a mounted device, a damaged layout); the
//     volume is analysed read-only and the reason is shown when it opens.
//  3. Fail: writing stopped during the run (a failed write, another program writing the
//     volume). The reason is also kept as the run's fault, which the front end reports as an
//     error once the volume is closed.
#pragma once

#include <cstdint>
#include <string>

namespace zorbinax {

class WriteGate {
 public:
  bool IsOpen() const { return reason_.empty(); }
  // The code a refused write answers with and the reason; 0 and "" while the gate is open.
  uint32_t Code() const { return code_; }
  const std::string& Reason() const { return reason_; }
  // Why writing stopped during the run; "" when it did not.
  const std::string& Fault() const { return fault_; }

  void Refuse(uint32_t code, const std::string& reason) {
    if (!reason_.empty()) return;
    code_ = code;
    reason_ = reason;
  }
  void Fail(uint32_t code, const std::string& reason) {
    if (fault_.empty() && reason_.empty()) fault_ = reason;
    Refuse(code, reason);
  }

 private:
  uint32_t code_ = 0;
  std::string reason_;
  std::string fault_;
};

}  // namespace zorbinax

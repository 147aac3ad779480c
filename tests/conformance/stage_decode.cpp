// Decoding: every valid module decodes, every malformed one is rejected,
// except where the decoder is lenient on purpose (below).
#include <iterator>

#include "conformance/stages.h"
#include "wasm/decoder.h"

namespace corvane::conformance {
namespace {

// Names are decoded as lenient UTF-8 on purpose: a malformed byte sequence
// in a name becomes '?' instead of failing the module. A malformed module
// whose expected failure text is listed here may be accepted and is counted
// under the leniency that explains it; any other accepted malformed module
// fails the test.
struct Leniency {
  const char* text;  // the script's expected failure text
  const char* why;
};
constexpr Leniency kLeniencies[] = {
    {"malformed UTF-8 encoding", "lenient UTF-8 in names"},
};

const Leniency* find_leniency(const std::string& text) {
  for (const Leniency& l : kLeniencies) {
    if (text == l.text) return &l;
  }
  return nullptr;
}

class DecodeStage final : public Stage {
 public:
  std::string name() const override { return "decode"; }

  void check(const SuiteModule& m, const Decoded& decoded, Report& report) override {
    report.note_stage(name());
    switch (m.expect) {
      case Expect::Valid:
        if (decoded.ok()) {
          report.count(name(), "valid modules decoded");
          // Decoding is deterministic: a second run, on several threads,
          // gives the same record.
          auto again = wasm::decode(m.bytes, 7);
          if (!again.ok() || !(again.value() == decoded.value())) {
            report.fail(name(), m, "a second decoding gave a different record");
          }
        } else {
          report.fail(name(), m, "decoding failed: " + decoded.error().message);
        }
        break;
      case Expect::Malformed:
        if (!decoded.ok()) {
          report.count(name(), "malformed modules rejected");
          // Bodies decoded on several threads fail with the same message.
          if (auto again = wasm::decode(m.bytes, 7); again.ok() || again.error().message != decoded.error().message) {
            report.fail(name(), m, "decoding on several threads gave another outcome");
          }
        } else if (const Leniency* l = find_leniency(m.text)) {
          report.count(name(), std::string("malformed modules accepted: ") + l->why);
        } else {
          report.fail(name(), m, "malformed module accepted");
        }
        break;
      case Expect::Invalid:
        // Judged by module validation; the decoder rejects only the
        // out-of-range lane immediates among them.
        report.count(name(), decoded.ok() ? "invalid modules decoded"
                                          : "invalid modules rejected by the decoder");
        break;
    }
  }
};

}  // namespace

std::unique_ptr<Stage> make_decode_stage() { return std::make_unique<DecodeStage>(); }

}  // namespace corvane::conformance

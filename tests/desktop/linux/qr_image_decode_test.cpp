// The panel's QR pictures read by a real decoder (zbarimg from zbar-tools): texts of many
// lengths and kinds, every version from 1 to 40, every error-correction level.
#include "desktop/qr_encoder.hpp"
#include "desktop/qr_image.hpp"
#include "desktop/qr_test_cases.hpp"
#include "platform/child_process.hpp"
#include "platform/program_search.hpp"
#include "support/cannot_run.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace zs::desktop {
namespace {

using namespace std::chrono_literals;

// What one zbarimg run gave. An empty status never equals 0, so a run without an exit code fails
// the check.
struct Decoded {
  std::optional<int> status;
  std::string output;
};

// Collects the output until it ends or 20 seconds pass, then waits up to 5 seconds for the exit
// code. Reading comes first because a child blocked on a full pipe would never exit.
Decoded zbar_read(const std::filesystem::path& zbarimg, const std::filesystem::path& png) {
  auto child = platform::start_child_process(zbarimg, {"--nodbus", "--raw", "-q", png.string()});
  Decoded d;
  std::array<char, 8192> buf{};
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto n = child->read_for(buf, 1s);
    // No value means nothing arrived within this second, so the deadline is checked again; a count
    // of zero means the output has ended.
    if (!n) continue;
    if (*n == 0) break;
    d.output.append(buf.data(), *n);
  }
  d.status = child->wait_for(5s);
  return d;
}

class qr_image_decode : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture, so the directory and the file counter also start
  // afresh.
  void SetUp() override {
    const auto found = platform::find_program("zbarimg");
    if (!found) ZS_CANNOT_RUN("zbarimg (zbar-tools) is not installed");
    zbarimg_ = *found;
  }

  // Writes the picture, decodes it and expects exactly `text` back.
  void expect_read_back(const std::vector<std::uint8_t>& png, const std::string& text, const std::string& label) {
    // The counter gives each picture of a test its own file name.
    const auto file = dir_.write("qr-" + std::to_string(count_++) + ".png", png);
    const Decoded d = zbar_read(zbarimg_, file);
    EXPECT_EQ(d.status, 0) << label;
    // zbarimg ends the raw text with a newline. On a mismatch only the two sizes are printed, not
    // texts of thousands of bytes.
    EXPECT_TRUE(d.output == text + "\n") << label << ": " << text.size() << " bytes in, " << d.output.size()
                                         << " bytes out";
  }

  std::filesystem::path zbarimg_;
  test::TempDir dir_{"zs-qr-decode-"};
  int count_ = 0;
};

TEST_F(qr_image_decode, texts_of_many_lengths_and_kinds) {
  std::vector<std::pair<std::string, std::string>> texts = {
      {"one byte", "a"},
      {"numeric", "0123456789012345678901234567890123456789"},
      {"alphanumeric", "HTTP://192.168.1.20:8000/CONNECT $%*+-./"},
      {"address", qr_target_address("192.168.1.20", "8000")},
      {"longest address", qr_target_address("192.168.100.200", "65535")},
  };
  // The lengths sit around limits: 14 bytes fill version 1 and 62 fill version 4 at MEDIUM, and
  // 2331 is the byte limit of version 40, where a 12-bit ECI header leaves 2330.
  for (const std::size_t n : {2, 13, 14, 15, 62, 63, 100, 255, 256, 257, 500, 1000, 1500, 2000, 2200, 2330}) {
    texts.emplace_back(std::to_string(n) + " bytes of UTF-8", qr_test::utf8(n));
  }
  // 5596 digits are the most that version 40 holds at MEDIUM.
  texts.emplace_back("long digits", std::string(5596, '7'));
  for (const auto& [label, text] : texts) expect_read_back(qr_png(text), text, label);
}

// The version grows with the text: each version filled to its last byte at level MEDIUM.
TEST_F(qr_image_decode, every_version) {
  for (int v = QR_MIN_VERSION; v <= QR_MAX_VERSION; ++v) {
    // The longest UTF-8 text of this version (the ECI header takes a little room).
    std::size_t n = qr_capacity(v, QrEcc::MEDIUM, QrMode::BYTE);
    // Sets only an upper version limit, so it answers whether v or a smaller version can hold the
    // text. The search starts at the plain byte capacity and steps down: with an ECI header,
    // version 1 goes from 14 bytes to 13.
    auto fits = [v](std::size_t len) {
      try {
        (void)qr_encode(qr_test::utf8(len), {.max_version = v});
        return true;
      } catch (const std::runtime_error&) {
        return false;
      }
    };
    while (!fits(n)) --n;
    const std::string text = qr_test::utf8(n);
    // Encoded again without a limit, so the encoder must arrive at v by itself.
    const QrCode code = qr_encode(text);
    ASSERT_EQ(code.version(), v) << text.size();
    expect_read_back(qr_png(code), text, "version " + std::to_string(v));
  }
}

TEST_F(qr_image_decode, every_level_and_mask) {
  const std::string text = qr_target_address("10.0.0.7", "8000");
  for (const QrEcc ecc : {QrEcc::LOW, QrEcc::MEDIUM, QrEcc::QUARTILE, QrEcc::HIGH}) {
    for (int mask = 0; mask < 8; ++mask) {
      // Without the boost off, this short text could be raised to a higher level than the one
      // under test.
      const QrCode code = qr_encode(text, {.ecc = ecc, .boost_ecc = false, .mask = mask});
      expect_read_back(qr_png(code), text,
                       "level " + std::to_string(static_cast<int>(ecc)) + " mask " + std::to_string(mask));
    }
  }
}

}  // namespace
}  // namespace zs::desktop

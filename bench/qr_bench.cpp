// The panel's QR picture for one typical connect address: the symbol alone, and the whole
// path the panel takes when the address changes (symbol, PNG, base64).
#include "desktop/qr_encoder.hpp"
#include "desktop/qr_image.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string kAddress = zs::desktop::qr_target_address("192.168.1.20", "8000");

void BM_qr_encode_typical_address(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zs::desktop::qr_encode(kAddress));
}
BENCHMARK(BM_qr_encode_typical_address)->Unit(benchmark::kMicrosecond);

void BM_qr_png_base64_typical_address(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zs::desktop::qr_png_base64(kAddress));
}
BENCHMARK(BM_qr_png_base64_typical_address)->Unit(benchmark::kMicrosecond);

}  // namespace

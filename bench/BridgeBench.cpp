// How long the bridge takes to carry large messages each way: a byte buffer to the page (Base64
// in the callback script), the gateway's list form of a body, and a byte buffer from the page.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "platform/foundation/Base64.h"
#include "platform/shell/BridgeCommand.h"
#include "platform/shell/BridgeResult.h"

using platform::shell::BridgeCommand;
using platform::shell::BridgeResult;
using platform::shell::BridgeStatus;

namespace {

// Gives repeatable contents: byte i is i * 131 + 7 modulo 256, so the start is 7, 138, 13. As 131
// is odd, all 256 values occur before the pattern repeats.
std::vector<uint8_t> bytes(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
  return b;
}

// The buffer is made before the loop, so its filling stays out of the time.
void ByteBufferToPage(benchmark::State& state) {
  auto data = bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto script = BridgeResult::withArrayBuffer(BridgeStatus::OK, data).callbackScript("Gateway123");
    benchmark::DoNotOptimize(script);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Building the list is timed too, as it is part of this form's cost. Each byte becomes a decimal
// number of one to three digits, about 2.57 on average for this pattern, before separators.
void ByteListToPage(benchmark::State& state) {
  auto data = bytes(static_cast<size_t>(state.range(0)));
  size_t scriptBytes = 0;
  for (auto _ : state) {
    nlohmann::json list = nlohmann::json::array();
    for (uint8_t b : data) list.push_back(static_cast<unsigned>(b));
    auto script = BridgeResult::withDictionary(BridgeStatus::OK, {{"statusCode", 200}, {"body", list}})
                      .callbackScript("Gateway123");
    scriptBytes = script.size();
    benchmark::DoNotOptimize(script);
  }
  // Counts body bytes, not script length, so the throughput compares directly with
  // ByteBufferToPage.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.counters["script_bytes_per_body_byte"] = static_cast<double>(scriptBytes) / static_cast<double>(state.range(0));
}

// Encoding and message building come before the loop; only the parsing into a command is timed.
void ByteBufferFromPage(benchmark::State& state) {
  std::string encoded = platform::foundation::base64Encode(bytes(static_cast<size_t>(state.range(0))));
  nlohmann::json message = {"Echo1", "Echo", "echo", {{{"vdrType", "ArrayBuffer"}, {"data", encoded}}}};
  for (auto _ : state) {
    auto command = BridgeCommand::fromJson(message);
    benchmark::DoNotOptimize(command);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// 1 KiB shows mostly the fixed cost of a message, 1 MiB the cost per byte.
BENCHMARK(ByteBufferToPage)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(ByteListToPage)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(ByteBufferFromPage)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK_MAIN();

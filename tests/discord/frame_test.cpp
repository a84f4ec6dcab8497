/*
 * Checks the framing functions and make_nonce against MemoryEndpoint, an in-memory DiscordEndpoint
 * that records writes and replays scripted input. A frame is an 8-byte header, opcode then length,
 * each as a 32-bit little-endian number, followed by the JSON payload written compactly with
 * sorted keys; header builds the expected bytes. The tests cover short and zero writes, the
 * inclusive MAX_PAYLOAD_BYTES limit on both sides, how many input bytes each read failure
 * consumed, and the nonce format.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "discord/client/discord_client.h"

namespace tolvin {
namespace {

using nlohmann::json;

// An endpoint in memory: records what is written, hands out scripted input.
class MemoryEndpoint final : public DiscordEndpoint {
 public:
  // Every byte write_some accepted, in order.
  std::string written;
  int write_calls = 0;
  std::size_t max_write = SIZE_MAX;  // a short write accepts at most this much
  // When set, every write_some accepts 0 bytes.
  bool accept_nothing = false;
  std::string input;
  // How much of input has been handed out; the failure tests compare it to the bytes each failure
  // consumed.
  std::size_t read_pos = 0;
  std::optional<std::string> read_error;  // after the input runs out

  void set_deadline(Instant) override {}  // never blocks
  void abort() override {}                // nothing ever waits

  // Counts every call, even refused ones, so a test can prove nothing was attempted.
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    ++write_calls;
    if (accept_nothing) return Result<std::size_t>::ok(0);
    std::size_t n = std::min(bytes.size(), max_write);
    written.append(reinterpret_cast<const char*>(bytes.data()), n);
    return Result<std::size_t>::ok(n);
  }
  Result<std::size_t> read_some(std::span<std::uint8_t> bytes) override {
    // The error appears only once input is used up. Without one, reads at the end return 0, which
    // read_frame reports as "failed to fill whole buffer".
    if (read_pos == input.size() && read_error) return Result<std::size_t>::err(*read_error);
    std::size_t n = std::min(bytes.size(), input.size() - read_pos);
    std::memcpy(bytes.data(), input.data() + read_pos, n);
    read_pos += n;
    return Result<std::size_t>::ok(n);
  }
};

// Opcode, then length, least significant byte first: header(1, 2) is the bytes 01 00 00 00 02 00
// 00 00.
std::string header(std::uint32_t opcode, std::uint32_t length) {
  std::string h;
  for (std::uint32_t v : {opcode, length})
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return h;
}

// A JSON string whose compact text is exactly `bytes` long.
json payload_of_size(std::size_t bytes) { return json(std::string(bytes - 2, 'x')); }

// Keys come out sorted at every level, and "ё" is written as raw UTF-8, not escaped; header and
// body go out in one write call.
TEST(WriteFrame, WritesLittleEndianHeaderAndCompactSortedPayloadInOneCall) {
  MemoryEndpoint pipe;
  json payload = {{"v", 1}, {"client_id", "1234567890123456789"}, {"nested", {{"b", 1}, {"a", "ё"}}}};
  ASSERT_TRUE(write_frame(pipe, Opcode::Frame, payload));
  std::string body = R"({"client_id":"1234567890123456789","nested":{"a":"ё","b":1},"v":1})";
  EXPECT_EQ(pipe.written, header(1, static_cast<std::uint32_t>(body.size())) + body);
  EXPECT_EQ(pipe.write_calls, 1);
}

// With at most 3 bytes per call, the 10-byte frame (8 header, "{}") takes calls of 3, 3, 3 and 1.
// A call that accepts 0 bytes ends in an error rather than a retry loop.
TEST(WriteFrame, RepeatsShortWritesAndFailsOnAZeroWrite) {
  MemoryEndpoint pipe;
  pipe.max_write = 3;
  ASSERT_TRUE(write_frame(pipe, Opcode::Close, json::object()));
  EXPECT_EQ(pipe.written, header(2, 2) + "{}");

  MemoryEndpoint stuck;
  stuck.accept_nothing = true;
  auto st = write_frame(stuck, Opcode::Close, json::object());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "failed to write whole buffer");
}

// Exactly MAX_PAYLOAD_BYTES is sent; one byte more fails before any write_some call.
TEST(WriteFrame, PayloadLimitIsInclusive) {
  MemoryEndpoint at_limit;
  ASSERT_TRUE(write_frame(at_limit, Opcode::Frame, payload_of_size(MAX_PAYLOAD_BYTES)));
  EXPECT_EQ(at_limit.written.size(), 8 + MAX_PAYLOAD_BYTES);
  EXPECT_EQ(at_limit.written.substr(0, 8), header(1, MAX_PAYLOAD_BYTES));

  MemoryEndpoint over;
  auto st = write_frame(over, Opcode::Frame, payload_of_size(MAX_PAYLOAD_BYTES + 1));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "payload too large");
  EXPECT_EQ(over.write_calls, 0);
}

// The opcode comes back as read (7 is not validated), and a body of exactly MAX_PAYLOAD_BYTES is
// read in full.
TEST(ReadFrame, ReturnsOpcodeAsReadAndTheWholeBody) {
  MemoryEndpoint pipe;
  std::string big(MAX_PAYLOAD_BYTES, 'a');
  pipe.input = header(7, 2) + "{}" + header(1, MAX_PAYLOAD_BYTES) + big;
  auto first = read_frame(pipe);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first.value().opcode, 7u);
  EXPECT_EQ(first.value().payload, "{}");
  auto second = read_frame(pipe);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second.value().payload, big);
}

// consumed is read_pos after the failure: e.g. a 10-byte announced body with only "{}" behind it
// consumes 8 header bytes plus 2.
struct ReadFailure {
  const char* name;
  std::string input;
  std::optional<std::string> system_error;
  std::string expected;
  std::size_t consumed;
};

TEST(ReadFrame, FailuresNameTheStepThatFailed) {
  const std::vector<ReadFailure> cases = {
      {"end of stream before any header", "", std::nullopt, "read header: failed to fill whole buffer", 0},
      {"end of stream inside the header", header(1, 2).substr(0, 5), std::nullopt,
       "read header: failed to fill whole buffer", 5},
      {"system error in the header", "", "Connection reset by peer (os error 104)",
       "read header: Connection reset by peer (os error 104)", 0},
      {"announced length over the limit", header(1, MAX_PAYLOAD_BYTES + 1) + "{}", std::nullopt,
       "discord frame too large", 8},
      {"body shorter than announced", header(1, 10) + "{}", std::nullopt,
       "read body: failed to fill whole buffer", 10},
      {"system error in the body", header(1, 10) + "{}", "Broken pipe (os error 32)",
       "read body: Broken pipe (os error 32)", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryEndpoint pipe;
    pipe.input = c.input;
    pipe.read_error = c.system_error;
    auto r = read_frame(pipe);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
    EXPECT_EQ(pipe.read_pos, c.consumed);  // an oversized body is never read
  }
}

TEST(Nonce, HasTheShapeTpNanosecondsPid) {
  std::string a = make_nonce();
  std::string b = make_nonce();
  std::string pid = std::to_string(::getpid());
  for (const auto& n : {a, b}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(n.rfind("tp-", 0), 0u);
    auto dash = n.rfind('-');
    EXPECT_EQ(n.substr(dash + 1), pid);
    // The digits between "tp-" and the last dash.
    std::string ns = n.substr(3, dash - 3);
    ASSERT_FALSE(ns.empty());
    EXPECT_TRUE(std::all_of(ns.begin(), ns.end(), ::isdigit));
    EXPECT_GE(ns.size(), 19u);  // nanoseconds since 1970, not seconds or ms
  }
}

}  // namespace
}  // namespace tolvin

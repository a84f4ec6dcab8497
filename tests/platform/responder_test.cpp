/*
 * Tests Responder, which hands one answer, an ok flag with a text, to the callback it was made
 * with. Copies share that answer, so only the first resolve or reject counts, even from another
 * thread. A Responder that is dropped unanswered rejects with a fixed text. Sink collects the
 * answers in order.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/desktop/desktop_app.h"

namespace tolvin::platform {
namespace {

struct Sink {
  std::vector<std::pair<bool, std::string>> answers;
  Responder make() {
    return Responder([this](bool ok, std::string payload) { answers.emplace_back(ok, std::move(payload)); });
  }
};

TEST(Responder, TheFirstAnswerWinsAcrossCopiesAndThreads) {
  Sink sink;
  {
    Responder r = sink.make();
    Responder copy = r;
    // The copy resolves first on its own thread; the reject and resolve on the original that
    // follow are ignored.
    std::thread([copy]() mutable { copy.resolve(nlohmann::json{{"b", 1}, {"a", "é"}}); }).join();
    r.reject("too late");
    r.resolve(nullptr);
  }
  ASSERT_EQ(sink.answers.size(), 1u);
  // nlohmann::json keeps object keys sorted, so "a" comes before "b" whatever order they were
  // given in.
  EXPECT_EQ(sink.answers[0], std::pair(true, std::string(R"({"a":"é","b":1})")));
}

TEST(Responder, RecordsKeepTheirOrderAndAnUnansweredCallIsRejected) {
  Sink sink;
  {
    nlohmann::ordered_json record;
    record["theme"] = "tolvin";
    record["discordEnabled"] = true;
    // resolve_ordered keeps the insertion order, "theme" before "discordEnabled". The temporary
    // Responder dies here already answered.
    sink.make().resolve_ordered(record);
    // Never answered: when it leaves scope it gives the second, rejected answer.
    Responder forgotten = sink.make();
  }
  ASSERT_EQ(sink.answers.size(), 2u);
  EXPECT_EQ(sink.answers[0].second, R"({"theme":"tolvin","discordEnabled":true})");
  EXPECT_FALSE(sink.answers[1].first);
  EXPECT_EQ(sink.answers[1].second, "the command gave no answer");
}

}  // namespace
}  // namespace tolvin::platform
